/*
 * Serves the host's asynchronous importer: an entry point that dispatches initiate, flush,
 * get-frame and close selectors for one asynchronous reader created per open file. Creation copies
 * the file's private data into a new host handle and acquires its own reference to each frame
 * suite. It also looks up the importer, opens it for asynchronous use, and registers Entry and the
 * AsyncPrivateData with the host. Each later selector reaches the importer through a weak
 * reference, so a closed file yields 2, and a non-asynchronous importer yields 1. Close calls
 * AsyncClose only after a matching AsyncOpen, then frees exactly the suites, handle and holder
 * that creation made.
 */
#include "premiere-pro/ImporterLumivar/AsyncPlugin.h"

#include "core/Logger.h"
#include "premiere-pro/ImporterLumivar/FrameRoad.h"
#include "premiere-pro/ImporterLumivar/ImporterRegistry.h"
#include "premiere-pro/ImporterLumivar/Plugin.h"
#include "premiere-pro/ImporterLumivar/PluginSuites.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace velkor::lumivar::vuzavoraziv {

using core::Logger;

namespace {

// The importer of an asynchronous request, held for the request; null when the file is closed.
std::shared_ptr<IImporter> ImporterOf(const AsyncPrivateData* data) { return data ? data->importer.lock() : nullptr; }

// The importer of a request that needs an asynchronous one: 0, or 2 when the file is closed and 1
// when its importer is not asynchronous.
i32 FindAsync(const AsyncPrivateData* data, std::shared_ptr<IImporter>& held, IAsyncImporter*& async) {
    held = ImporterOf(data);
    if (!held)
        return 2;
    async = dynamic_cast<IAsyncImporter*>(held.get());
    return async ? 0 : 1;
}

// A frame-road kind whose three trailing members are left empty, used only to test the host's
// cache before a read starts.
const FrameRoadKind& InitiateKind() {
    static const FrameRoadKind kind{"AsyncPlugin::OnInitiateAsyncRead", "InitiateAsyncRead", 3, {}, {}, {}};
    return kind;
}

const FrameRoadKind& GetFrameKind() {
    static const FrameRoadKind kind{
        "AsyncPlugin::OnGetFrame", "AsyncReadVideoFrame", 3,
        [](prsdk::SourceVideoRecord& r, PluginPrivateData*& p, std::shared_ptr<IImporter>& importer) -> i32 {
            const auto* data = static_cast<const AsyncPrivateData*>(r.privateData);
            IAsyncImporter* async = nullptr;
            if (const i32 found = FindAsync(data, importer, async); found != 0)
                return found;
            p = PrivateOf(data->handle);
            return p ? 0 : 2;
        },
        [](IImporter& importer, u64 frame, u64 stream, decoders::eIntent intent) {
            // An importer that is not asynchronous skips the wait.
            if (auto* async = dynamic_cast<IAsyncImporter*>(&importer))
                async->AwaitAsyncFrame(frame, stream, intent);
        },
        [](IImporter&, IFrameUnit& unit, u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
           decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample) {
            return unit.AsyncReadVideoFrame(frame, stream, output, format, rowBytes, info, intent, downsample);
        }};
    return kind;
}

// Drops what a creation made so far: the acquired suites, the handle and the holder.
void FreeAsyncPrivateData(AsyncPrivateData* data) {
    // Only suites whose acquired flag is set are released. The index follows the same slot order
    // as creation, so both walks must use ForEachFrameSuiteSlot.
    if (PluginPrivateData* copy = PrivateOf(data->handle)) {
        if (prsdk::BasicSuite* basic = copy->basicSuite) {
            int index = 0;
            ForEachFrameSuiteSlot(copy, [&](const char* name, i32 version, auto&) {
                if (data->acquired[static_cast<size_t>(index++)])
                    basic->ReleaseSuite(name, version);
            });
        }
    }
    // The handle is disposed only when memory functions were recorded; creation clears them when
    // NewHandle returned null.
    if (data->handle && data->memFuncs && data->memFuncs->DisposeHandle)
        data->memFuncs->DisposeHandle(data->handle);
    delete data;
}

} // namespace

i32 Plugin::SDKCreateAsyncImporter(prsdk::imStdParms* stdParms, prsdk::AsyncImporterCreateRecord* record) {
    Logger::LogInfo("Plugin::SDKCreateAsyncImporter");
    const PluginPrivateData* file = record ? PrivateOf(record->privateData) : nullptr;
    prsdk::MemoryFuncs* mem = MemOf(stdParms);
    // Without the file's private data or the host's allocator there is nothing to copy, so
    // creation fails with 2.
    if (!file || !mem || !mem->NewHandle)
        return 2;

    auto* data = new (std::nothrow) AsyncPrivateData;
    if (!data)
        return 2;
    data->memFuncs = mem;
    data->handle = mem->NewHandle(sizeof(PluginPrivateData));
    // A handle whose block is null still exists, so memFuncs is kept and FreeAsyncPrivateData
    // disposes it.
    if (!data->handle || !*data->handle) {
        if (!data->handle)
            data->memFuncs = nullptr; // nothing to dispose
        FreeAsyncPrivateData(data);
        return 2;
    }
    // A byte copy, so the copy's suite slots start out pointing to the file's suites.
    std::memcpy(*data->handle, file, sizeof(PluginPrivateData));
    PluginPrivateData* copy = PrivateOf(data->handle);

    // References of this importer's own, so that its close releases exactly what it acquired. The
    // copy's slots already hold the file's pointers, so each suite is acquired whatever the slot holds.
    if (prsdk::BasicSuite* basic = copy->basicSuite) {
        int index = 0;
        ForEachFrameSuiteSlot(copy, [&](const char* name, i32 version, auto& slot) {
            const void* suite = nullptr;
            // A suite counts as acquired only when the call returns 0 and yields a non-null
            // pointer; otherwise the slot keeps the file's pointer.
            const bool acquired = basic->AcquireSuite(name, version, &suite) == 0 && suite;
            data->acquired[static_cast<size_t>(index++)] = acquired;
            if (acquired)
                slot = static_cast<std::remove_reference_t<decltype(slot)>>(suite);
        });
    }

    const std::shared_ptr<IImporter> importer = ImporterRegistry::Find(copy->importer);
    // Stored without ownership: selectors lock it per call, and a closed file makes it empty.
    data->importer = importer;
    if (auto* async = dynamic_cast<IAsyncImporter*>(importer.get())) {
        // asyncOpened records the open, so close calls AsyncClose only for an importer that was
        // opened here.
        async->AsyncOpen();
        data->asyncOpened = true;
    }
    record->entry = &AsyncPlugin::Entry;
    record->asyncPrivateData = data;
    return 0;
}

i32 AsyncPlugin::Entry(i32 selector, void* param) {
    // No exception may cross into the host: any exception is logged and the selector returns 2. An
    // unknown selector returns 1.
    try {
        switch (selector) {
        case prsdk::ASYNC_SELECTOR_INITIATE:
            return OnInitiateAsyncRead(static_cast<prsdk::AsyncInitiateRecord*>(param));
        case prsdk::ASYNC_SELECTOR_FLUSH:
            return OnFlush(static_cast<AsyncPrivateData*>(param));
        case prsdk::ASYNC_SELECTOR_GET_FRAME:
            return OnGetFrame(static_cast<prsdk::SourceVideoRecord*>(param));
        case prsdk::ASYNC_SELECTOR_CLOSE:
            return OnClose(static_cast<AsyncPrivateData*>(param));
        default:
            return 1;
        }
    } catch (const std::exception& e) {
        Logger::LogError("Exception in AsyncPlugin::Entry, selector " + std::to_string(selector) + ": " + e.what());
    } catch (...) {
        Logger::LogError("Exception in AsyncPlugin::Entry, selector " + std::to_string(selector) + ": unknown exception");
    }
    return 2;
}

i32 AsyncPlugin::OnInitiateAsyncRead(prsdk::AsyncInitiateRecord* record) {
    if (!record)
        return 2;
    const auto* data = static_cast<const AsyncPrivateData*>(record->asyncPrivateData);
    std::shared_ptr<IImporter> importer;
    IAsyncImporter* async = nullptr;
    if (const i32 found = FindAsync(data, importer, async); found != 0)
        return found;
    const PluginPrivateData* p = PrivateOf(data->handle);
    if (!p)
        return 2;

    // The host's cache is asked into a slot of our own: an initiate hands the host no frame.
    prsdk::PPixHandle cachedFrame = nullptr;
    const prsdk::SourceVideoRecord& video = record->video;
    const FrameRoadStart start = StartFrameRoad(InitiateKind(), video, *p, *importer, &cachedFrame);
    if (start.result != 0)
        return start.result;
    if (start.cached) {
        // The frame is ready in the host's cache: nothing to prepare, and our reference goes back.
        if (cachedFrame)
            p->ppixSuite->Dispose(cachedFrame);
        return 0;
    }
    // The stream's first frame number plus the relative frame from the road gives the absolute
    // frame to prepare.
    return async->InitiateAsyncRead(start.stream.firstFrameNumber + static_cast<u64>(start.frame),
                                    static_cast<u64>(video.stream), IntentOfKind(video.kind));
}

i32 AsyncPlugin::OnGetFrame(prsdk::SourceVideoRecord* record) { return RunFrameRoad(GetFrameKind(), record); }

i32 AsyncPlugin::OnFlush(AsyncPrivateData* data) {
    std::shared_ptr<IImporter> importer;
    IAsyncImporter* async = nullptr;
    if (const i32 found = FindAsync(data, importer, async); found != 0)
        return found;
    async->AsyncFlush();
    return 0;
}

i32 AsyncPlugin::OnClose(AsyncPrivateData* data) {
    // A null holder has nothing to free and still counts as closed.
    if (!data)
        return 0;
    // A closed file: only this importer's own memory and suites are left to free.
    if (const std::shared_ptr<IImporter> importer = ImporterOf(data); importer && data->asyncOpened)
        if (auto* async = dynamic_cast<IAsyncImporter*>(importer.get()))
            async->AsyncClose();
    FreeAsyncPrivateData(data);
    return 0;
}

} // namespace velkor::lumivar::vuzavoraziv
