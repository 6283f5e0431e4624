#pragma once

#include "core/Codec.h"
#include "core/Types.h"
#include "premiere-pro/ImporterLumivar/IImporter.h"

#include "platform/premiere-sdk/ImporterSdk.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkor::lumivar::gpu {
class IHostContext;
}

namespace velkor::lumivar::vuzavoraziv {

// One supported format as selector 14 reports it.
struct HostFormatEntry {
    eContainer container = CONTAINER_DNG;
    std::string name;
    std::string shortName;
};

// The seams through which the handlers reach the engine. Real by default; tests install fakes so the
// handlers run in-process without decoders or a GPU.
struct PluginHooks {
    // A new importer for the plug-in file and its folder.
    std::function<std::unique_ptr<IImporter>(const std::filesystem::path& modulePath,
                                             const std::filesystem::path& moduleFolder)>
        createImporter;
    // The supported formats, given the plug-in folder.
    std::function<std::vector<HostFormatEntry>(const std::filesystem::path& moduleFolder)> supportedFormats;
    // The host's GPU device, made from the standard parameters (empty when none is usable).
    std::function<std::shared_ptr<gpu::IHostContext>(prsdk::imStdParms* stdParms)> createHostGpuContext;
    // Selector 1's release of the process-wide library and host GPU context; true when a host context
    // was held (the device suite is then released).
    std::function<bool()> shutdown;
    // Selector 39: while neither the process-wide library nor a host GPU context exists, makes the
    // host context with the factory and keeps it, all under one lock, so files opened at once acquire
    // the host's device suite once.
    std::function<void(const std::function<std::shared_ptr<gpu::IHostContext>()>& create)> ensureHostGpuContext;
    // The plug-in file's path.
    std::function<std::filesystem::path()> modulePath;
};

// The default hooks (the engine's own).
[[nodiscard]] PluginHooks DefaultPluginHooks();
// The hooks in force; tests replace them and restore the defaults afterwards.
PluginHooks& Hooks();
void SetHooks(PluginHooks hooks);

// The selector handlers; no instances, no state of their own.
class Plugin final {
public:
    Plugin() = delete;

    // Dispatches one call of the importer entry. Never throws: an exception becomes a channel-1 line
    // naming the selector and the exception, and result 2.
    static i32 Entry(i32 selector, prsdk::imStdParms* stdParms, void* param1, void* param2);

    static i32 SDKInit(prsdk::imStdParms* stdParms, prsdk::ImportInfoRecord* info);
    static i32 SDKShutdown(prsdk::imStdParms* stdParms);
    static i32 SDKQuietFile(void** fileRef);
    static i32 SDKCloseFile(prsdk::imStdParms* stdParms, void** fileRef, prsdk::MemHandle privateData);
    static i32 SDKGetIndFormat(i32 index, prsdk::IndFormatRecord* record);
    static i32 SDKImportAudio7(prsdk::imImportAudioRec7* record);
    static i32 SDKGetIndPixelFormat(i32 index, prsdk::IndPixelFormatRecord* record);
    static i32 SDKGetInfo8(prsdk::imStdParms* stdParms, prsdk::FileAccessRecord* access, prsdk::FileInfoRecord* info);
    static i32 SDKOpenFile8(prsdk::imStdParms* stdParms, void** fileRef, prsdk::imFileOpenRec8* record);
    static i32 SDKPreferredFrameSize(prsdk::PreferredFrameSizeRecord* record);
    static i32 SDKCreateAsyncImporter(prsdk::imStdParms* stdParms, prsdk::AsyncImporterCreateRecord* record);
    static i32 SDKGetSourceVideo(prsdk::SourceVideoRecord* record);
    static i32 SDKGetTimeInfo8(void* fileRef, prsdk::TimeInfoRecord* record);
    static i32 SDKPerformSourceSettingsCommand(prsdk::FileAccessRecord* access,
                                               prsdk::SourceSettingsCommandRecord* command);

    // Writes the record's frames into the per-channel float buffers.
    static void CopyAudioToHost(const std::vector<u8>& samples, prsdk::imImportAudioRec7* record,
                                const PluginPrivateData* privateData, const AudioStreamInfo& stream);
};

// The timecode text of selector 52: two-digit fields, ":" or, drop-frame, ";" between every pair.
[[nodiscard]] std::string TimecodeText(u32 hours, u32 minutes, u32 seconds, u32 frames, bool dropFrame);
// A path of the editor as narrow text; nothing when it is not valid UTF-16 (a lone surrogate).
[[nodiscard]] std::optional<std::string> NarrowString(const char16_t* text);
// The duration field of the file-info record: frames times the rate denominator; the rate is reduced
// by its gcd first when the product does not fit 32 bits, and saturated when it still does not.
struct DurationField {
    u32 duration;
    u32 rateNum;
    u32 rateDen;
    bool saturated;
};
[[nodiscard]] DurationField ComputeDuration(u64 frameCount, u32 rateNum, u32 rateDen);

} // namespace velkor::lumivar::vuzavoraziv
