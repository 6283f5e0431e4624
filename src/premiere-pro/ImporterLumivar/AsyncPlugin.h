#pragma once

#include "core/Types.h"
#include "premiere-pro/ImporterLumivar/IImporter.h"
#include "premiere-pro/ImporterLumivar/PluginRecords.h"

#include "platform/premiere-sdk/ImporterSdk.h"

#include <array>
#include <memory>

namespace velkor::lumivar::vuzavoraziv {

// The asynchronous importer's private data: made by selector 46 on the plug-in's own heap, handed back
// by the host with every asynchronous request, freed by the asynchronous close.
struct AsyncPrivateData {
    // A host handle holding a byte copy of the file's private data, taken at creation.
    prsdk::MemHandle handle = nullptr;
    // The memory functions that made the handle, which dispose it.
    prsdk::MemoryFuncs* memFuncs = nullptr;
    // The file's importer, weakly: the file may be closed (selector 9) before this importer is.
    std::weak_ptr<IImporter> importer;
    // Which frame suites this importer acquired for itself (in ForEachFrameSuiteSlot order).
    std::array<bool, 6> acquired{};
    // The importer's asynchronous open was made (and is closed with this importer).
    bool asyncOpened = false;
};

// The asynchronous importer's entry and its handlers; no instances, no state of their own.
class AsyncPlugin final {
public:
    AsyncPlugin() = delete;

    // Dispatches one call. Never throws: an exception becomes a channel-1 line naming the selector
    // and the exception, and result 2.
    static i32 Entry(i32 selector, void* param);

    static i32 OnInitiateAsyncRead(prsdk::AsyncInitiateRecord* record);
    static i32 OnGetFrame(prsdk::SourceVideoRecord* record);
    static i32 OnFlush(AsyncPrivateData* data);
    static i32 OnClose(AsyncPrivateData* data);
};

} // namespace velkor::lumivar::vuzavoraziv
