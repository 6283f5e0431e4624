/*
 * Answers the host's importer calls. Entry switches on the selector, hands each call to a static
 * handler, and turns any exception into an error result. A file is opened, described, queried for
 * formats, frame sizes, audio, timecode and source settings, and then closed. Open creates the
 * importer through the hooks and registers it; close removes it and frees the per-file block. That
 * block, a host handle of PluginPrivateData, carries the importer pointer and the host suites
 * between calls.
 */
#include "premiere-pro/ImporterLumivar/Plugin.h"

#include "clip/IClip.h"
#include "core/Logger.h"
#include "core/Metadata.h"
#include "core/ProductInfo.h"
#include "core/Utf16.h"
#include "gpu/IHostContext.h"
#include "premiere-pro/ImporterLumivar/HostFormats.h"
#include "premiere-pro/ImporterLumivar/HostResult.h"
#include "premiere-pro/ImporterLumivar/ImporterRegistry.h"
#include "premiere-pro/ImporterLumivar/PluginSuites.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <numeric>
#include <span>
#include <stdexcept>

namespace velkor::lumivar::vuzavoraziv {

using core::Logger;

namespace {

PluginHooks& HookStorage() {
    // Never destroyed: handlers may run from other statics' destructors at exit.
    static auto* hooks = new PluginHooks(DefaultPluginHooks());
    return *hooks;
}

// Acquires into a slot only when it is empty, keeping the pointer only on success, so that repeated
// descriptions of a file hold each suite once and a failed acquire leaves no host garbage behind.
template <typename Suite>
void AcquireInto(prsdk::BasicSuite* basic, const char* name, i32 version, const Suite*& slot) {
    if (slot)
        return;
    const void* suite = nullptr;
    // A nonzero result or a null suite leaves the slot empty, so ReleaseSlot later skips it.
    if (basic->AcquireSuite(name, version, &suite) == 0 && suite)
        slot = static_cast<const Suite*>(suite);
}

// Releases only a filled slot that has a basic suite to release it through; the slot is cleared
// either way, so a second release does nothing.
template <typename Suite>
void ReleaseSlot(prsdk::BasicSuite* basic, const char* name, i32 version, const Suite*& slot) {
    if (slot && basic)
        basic->ReleaseSuite(name, version);
    slot = nullptr;
}

// CloseFile calls this before disposing the handle, because the slots live inside that handle.
void ReleaseSuites(PluginPrivateData* p) {
    prsdk::BasicSuite* basic = p->basicSuite;
    ForEachSuiteSlot(p, [basic](const char* name, i32 version, auto& slot) { ReleaseSlot(basic, name, version, slot); });
}

// Zero-fills the field and copies at most capacity minus one bytes, so the text stays terminated:
// with capacity 8, "abcdefghij" becomes "abcdefg".
void CopyText(char* field, size_t capacity, const std::string& text) {
    std::memset(field, 0, capacity);
    std::memcpy(field, text.data(), std::min(text.size(), capacity - 1));
}

} // namespace

PluginHooks& Hooks() { return HookStorage(); }
// Assigns into the one stored object, so a reference taken earlier from Hooks sees the new hooks.
void SetHooks(PluginHooks hooks) { HookStorage() = std::move(hooks); }

std::string TimecodeText(u32 hours, u32 minutes, u32 seconds, u32 frames, bool dropFrame) {
    const char* separator = dropFrame ? ";" : ":";
    // Pads single digits only: 1, 2, 3, 4 with drop frame give "01;02;03;04", and 125 hours stays
    // "125".
    auto two = [](u32 v) {
        std::string s = std::to_string(v);
        return s.size() < 2 ? "0" + s : s;
    };
    return two(hours) + separator + two(minutes) + separator + two(seconds) + separator + two(frames);
}

std::optional<std::string> NarrowString(const char16_t* text) {
    if (!text)
        return std::nullopt;
    std::u16string_view view(text);
    auto narrow = core::ToUtf8(view, core::eTextMode::TEXT_MODE_STRICT);
    // A failed conversion yields nothing, so the open handler logs an invalid path and keeps its
    // error result.
    if (!narrow)
        return std::nullopt;
    const auto nul = narrow->find('\0');
    if (nul != std::string::npos)
        narrow->resize(nul);
    return narrow;
}

DurationField ComputeDuration(u64 frameCount, u32 rateNum, u32 rateDen) {
    // The 128-bit product cannot overflow for any u64 frame count times u32 denominator, so the
    // fit test is exact.
    const unsigned __int128 product = static_cast<unsigned __int128>(frameCount) * rateDen;
    if (product <= std::numeric_limits<u32>::max())
        return {static_cast<u32>(product), rateNum, rateDen, false};
    // gcd(0, 0) is 0; the guards then keep the rate as given instead of dividing by zero.
    const u32 divisor = std::gcd(rateNum, rateDen);
    const u32 num = divisor ? rateNum / divisor : rateNum;
    const u32 den = divisor ? rateDen / divisor : rateDen;
    // Example: 100000000 frames at 30000/1000 give 1e11, too big; the gcd of 1000 reduces the rate
    // to 30/1 and the duration to 100000000, which fits.
    const unsigned __int128 reduced = static_cast<unsigned __int128>(frameCount) * den;
    if (reduced <= std::numeric_limits<u32>::max())
        return {static_cast<u32>(reduced), num, den, false};
    // Still too big: the duration is pinned at the u32 maximum with the reduced rate, and the flag
    // lets the caller log it.
    return {std::numeric_limits<u32>::max(), num, den, true};
}

// ---- entry ------------------------------------------------------------------------------------------

i32 Plugin::Entry(i32 selector, prsdk::imStdParms* stdParms, void* param1, void* param2) {
    // Every handler runs inside this try, so no C++ exception crosses back into the host; a throw
    // ends in result 2.
    try {
        switch (selector) {
        case prsdk::SELECTOR_INIT:
            return SDKInit(stdParms, static_cast<prsdk::ImportInfoRecord*>(param1));
        case prsdk::SELECTOR_SHUTDOWN:
            return SDKShutdown(stdParms);
        case prsdk::SELECTOR_QUIET_FILE:
            return SDKQuietFile(static_cast<void**>(param1));
        case prsdk::SELECTOR_CLOSE_FILE:
            return SDKCloseFile(stdParms, static_cast<void**>(param1), static_cast<prsdk::MemHandle>(param2));
        case prsdk::SELECTOR_GET_IND_FORMAT:
            return SDKGetIndFormat(static_cast<i32>(reinterpret_cast<intptr_t>(param1)),
                                   static_cast<prsdk::IndFormatRecord*>(param2));
        case prsdk::SELECTOR_23:
        case prsdk::SELECTOR_24:
            return 0;
        case prsdk::SELECTOR_IMPORT_AUDIO7:
            return SDKImportAudio7(static_cast<prsdk::imImportAudioRec7*>(param2));
        case prsdk::SELECTOR_GET_IND_PIXEL_FORMAT:
            return SDKGetIndPixelFormat(static_cast<i32>(reinterpret_cast<intptr_t>(param1)),
                                        static_cast<prsdk::IndPixelFormatRecord*>(param2));
        case prsdk::SELECTOR_36:
            return 101;
        case prsdk::SELECTOR_GET_INFO8:
            return SDKGetInfo8(stdParms, static_cast<prsdk::FileAccessRecord*>(param1),
                               static_cast<prsdk::FileInfoRecord*>(param2));
        case prsdk::SELECTOR_OPEN_FILE8:
            return SDKOpenFile8(stdParms, static_cast<void**>(param1), static_cast<prsdk::imFileOpenRec8*>(param2));
        case prsdk::SELECTOR_PREFERRED_FRAME_SIZE:
            return SDKPreferredFrameSize(static_cast<prsdk::PreferredFrameSizeRecord*>(param1));
        case prsdk::SELECTOR_CREATE_ASYNC_IMPORTER:
            return SDKCreateAsyncImporter(stdParms, static_cast<prsdk::AsyncImporterCreateRecord*>(param1));
        case prsdk::SELECTOR_GET_SOURCE_VIDEO:
            return SDKGetSourceVideo(static_cast<prsdk::SourceVideoRecord*>(param2));
        case prsdk::SELECTOR_GET_TIME_INFO8:
            return SDKGetTimeInfo8(param1, static_cast<prsdk::TimeInfoRecord*>(param2));
        case prsdk::SELECTOR_58:
            return -1;
        case prsdk::SELECTOR_PERFORM_SOURCE_SETTINGS_COMMAND:
            return SDKPerformSourceSettingsCommand(static_cast<prsdk::FileAccessRecord*>(param1),
                                                   static_cast<prsdk::SourceSettingsCommandRecord*>(param2));
        default:
            return 3;
        }
    } catch (const std::exception& e) {
        Logger::LogError("Exception in xImportEntry, selector " + std::to_string(selector) + ": " + e.what());
    } catch (...) {
        Logger::LogError("Exception in xImportEntry, selector " + std::to_string(selector) + ": unknown exception");
    }
    return 2;
}

// ---- selectors --------------------------------------------------------------------------------------

i32 Plugin::SDKInit(prsdk::imStdParms* stdParms, prsdk::ImportInfoRecord* info) {
    Logger::LogInfo("Plugin::SDKInit");
    // Stays 0 when the basic suite or the app-info suite is missing, which selects 100 below.
    u32 appId = 0;
    if (prsdk::BasicSuite* basic = BasicSuiteOf(stdParms)) {
        const void* suite = nullptr;
        if (basic->AcquireSuite(prsdk::APP_INFO_SUITE, prsdk::APP_INFO_SUITE_VERSION, &suite) == 0 && suite) {
            // The suite is used for this one query and released at once, so init holds no suite
            // afterwards.
            static_cast<const prsdk::AppInfoSuite*>(suite)->GetAppInfo(0, &appId);
            basic->ReleaseSuite(prsdk::APP_INFO_SUITE, prsdk::APP_INFO_SUITE_VERSION);
        }
    }
    if (!info)
        return 0;
    info->field8 = 1;
    info->field12 = 1;
    info->field36 = 0;
    info->field40 = 0;
    info->field48 = 0;
    // The only field that depends on the host: 0 when the app id is APP_ID_FXTC, otherwise 100.
    info->field52 = appId == prsdk::APP_ID_FXTC ? 0 : 100;
    info->field64 = 1;
    // Set only for interface version 6 or later; for older hosts the field is left as given.
    if (stdParms && stdParms->interfaceVer >= 6)
        info->field72 = 1;
    info->field145 = 1;
    return 0;
}

i32 Plugin::SDKShutdown(prsdk::imStdParms* stdParms) {
    Logger::LogInfo("Plugin::SDKShutdown");
    const bool heldHostContext = Hooks().shutdown ? Hooks().shutdown() : false;
    // The device suite is held only by a host GPU context; release it only then.
    if (heldHostContext)
        if (prsdk::BasicSuite* basic = BasicSuiteOf(stdParms))
            basic->ReleaseSuite(prsdk::GPU_DEVICE_SUITE, prsdk::GPU_DEVICE_SUITE_VERSION);
    return 0;
}

i32 Plugin::SDKQuietFile(void** fileRef) {
    Logger::LogInfo("Plugin::SDKQuietFile");
    if (fileRef && *fileRef) {
        auto* importer = static_cast<IImporter*>(*fileRef);
        // A closed importer is skipped, so quieting a file after close does nothing.
        if (importer->IsOpen())
            importer->Quiet(false);
    }
    return 0;
}

i32 Plugin::SDKCloseFile(prsdk::imStdParms* stdParms, void** fileRef, prsdk::MemHandle privateData) {
    Logger::LogInfo("Plugin::SDKCloseFile");
    PluginPrivateData* p = PrivateOf(privateData);
    IImporter* importer = fileRef && *fileRef ? static_cast<IImporter*>(*fileRef) : nullptr;
    // After a failed open the file reference was never written: the importer lives in the block.
    if (!importer && p)
        importer = p->importer;
    if (importer) {
        // Closed before leaving the registry, so the close runs while the registry's share still
        // keeps the importer alive.
        if (importer->IsOpen())
            importer->Close(true);
        // The registry's share goes; an asynchronous operation still running keeps the importer alive
        // until it returns, and later ones find the file closed.
        ImporterRegistry::Remove(importer);
        // Both references are cleared, so a later call with this file reference or block finds no
        // importer instead of a freed one.
        if (fileRef)
            *fileRef = nullptr;
        if (p && p->importer == importer)
            p->importer = nullptr;
    }
    // Suites are released before the handle is disposed, because their slots live in the block.
    if (p) {
        ReleaseSuites(p);
        if (prsdk::MemoryFuncs* mem = MemOf(stdParms); mem && mem->DisposeHandle)
            mem->DisposeHandle(privateData);
    }
    return 0;
}

i32 Plugin::SDKGetIndFormat(i32 index, prsdk::IndFormatRecord* record) {
    Logger::LogInfo("Plugin::SDKGetIndFormat");
    const auto formats = Hooks().supportedFormats(Hooks().modulePath().parent_path());
    // With 3 formats, indexes 0 to 2 fill the record and index 3 returns 301, as do a negative
    // index and a null record.
    if (index < 0 || static_cast<size_t>(index) >= formats.size() || !record)
        return 301;
    const HostFormatEntry& entry = formats[static_cast<size_t>(index)];
    record->fileType = ContainerFileType(entry.container);
    record->flags = 0xE000;
    record->field8 = 0;
    CopyText(record->name, sizeof record->name, entry.name);
    CopyText(record->shortName, sizeof record->shortName, entry.shortName);
    CopyText(record->extension, sizeof record->extension, ContainerExtension(entry.container));
    return 0;
}

void Plugin::CopyAudioToHost(const std::vector<u8>& samples, prsdk::imImportAudioRec7* record,
                             const PluginPrivateData* p, const AudioStreamInfo& stream) {
    const u64 channels = stream.channels;
    // record->size is taken as a frame count: 1024 frames of stereo 24-bit audio need 1024 x 2 x 3
    // = 6144 bytes, and any fewer leave the host buffers untouched.
    const u64 frames = record->size;
    // Every format but 16- and 24-bit counts as 4 bytes, which covers both 32-bit integer and
    // float.
    const u64 bytesPerSample = stream.sampleFormat == AUDIO_FORMAT_INT16_LE   ? 2
                               : stream.sampleFormat == AUDIO_FORMAT_INT24_LE ? 3
                                                                              : 4;
    // Never read past the samples the track delivered.
    if (channels == 0 || samples.size() < frames * channels * bytesPerSample)
        return;
    // The integer formats are converted by the host's audio suite; without one in the block, they
    // write nothing.
    const prsdk::AudioSuite* audio = p ? p->audioSuite : nullptr;
    switch (stream.sampleFormat) {
    case AUDIO_FORMAT_INT16_LE:
        if (audio) audio->ConvertInt16(samples.data(), record->buffers, u32(channels), u32(frames));
        break;
    case AUDIO_FORMAT_INT24_LE:
        if (audio) audio->ConvertInt24(samples.data(), record->buffers, u32(channels), u32(frames));
        break;
    case AUDIO_FORMAT_INT32_LE:
        if (audio) audio->ConvertInt32(samples.data(), record->buffers, u32(channels), u32(frames));
        break;
    case AUDIO_FORMAT_FLOAT32:
        // Splits interleaved floats into one buffer per channel; memcpy reads each value without
        // needing float alignment in the byte vector.
        for (u64 i = 0; i < frames; ++i) {
            for (u64 c = 0; c < channels; ++c) {
                float v;
                std::memcpy(&v, samples.data() + (i * channels + c) * 4, 4);
                record->buffers[c][i] = v;
            }
        }
        break;
    default:
        break;
    }
}

i32 Plugin::SDKImportAudio7(prsdk::imImportAudioRec7* record) {
    if (!record)
        return 2;
    PluginPrivateData* p = PrivateOf(record->privateData);
    // The importer comes from the block, not from the file reference, so audio works only once
    // open has stored it there.
    IImporter* importer = p ? p->importer : nullptr;
    if (!importer)
        return 2;
    const auto streams = importer->GetAudioStreams();
    // Only the first audio stream is used, and its format must be one the host accepts, else 3.
    if (streams.empty() || !audio::IsAcceptedAudioFormat(streams[0].sampleFormat))
        return 3;
    const AudioStreamInfo stream = streams[0];
    std::optional<u64> position;
    // A negative host position leaves the position empty.
    if (record->position >= 0)
        position = static_cast<u64>(record->position);
    // The stream is captured by value; record and p are captured as pointers and must stay valid
    // while ImportAudio runs.
    return importer->ImportAudio(
        0, record->size, [record, p, stream](const std::vector<u8>& samples) { CopyAudioToHost(samples, record, p, stream); },
        position);
}

i32 Plugin::SDKGetIndPixelFormat(i32 index, prsdk::IndPixelFormatRecord* record) {
    Logger::LogInfo("Plugin::SDKGetIndPixelFormat");
    if (!record)
        return 2;
    PluginPrivateData* p = PrivateOf(record->privateData);
    IImporter* importer = p ? p->importer : nullptr;
    if (!importer)
        return 2;
    const auto streams = importer->GetVideoStreams();
    if (streams.empty())
        return 32;
    if (index < 0 || static_cast<size_t>(index) >= streams.size())
        return 301;
    const auto& stream = streams[static_cast<size_t>(index)];
    record->pixelFormat = HostPixelFormat(stream.format, stream.alpha);
    // A format HostPixelFormat cannot map comes back as PIXEL_FORMAT_badf; the record keeps it,
    // but the result is 3.
    return record->pixelFormat == prsdk::PIXEL_FORMAT_badf ? 3 : 0;
}

i32 Plugin::SDKGetInfo8(prsdk::imStdParms* stdParms, prsdk::FileAccessRecord* access, prsdk::FileInfoRecord* info) {
    Logger::LogInfo("Plugin::SDKGetInfo8");
    if (!access || !info)
        return 32;
    auto* importer = static_cast<IImporter*>(access->fileRef);
    if (!importer)
        return 32;

    info->field194 = 0;
    info->field214 = 1;
    info->field54 = 1;
    // Set only when the importer also implements the async interface and reports itself async.
    auto* async = dynamic_cast<IAsyncImporter*>(importer);
    info->isAsync = async && async->IsAsync() ? 1 : 0;

    const std::u16string matchName = u"AE." + std::u16string(core::ProductInfo::SourceSettingsMatchName);
    std::memset(info->matchName, 0, sizeof info->matchName);
    // The field is zeroed first, then at most 255 UTF-16 units are copied, so a shorter name ends
    // in zeros.
    std::memcpy(info->matchName, matchName.data(), std::min<size_t>(matchName.size(), 255) * sizeof(char16_t));

    prsdk::MemoryFuncs* mem = MemOf(stdParms);
    if (!mem)
        return 32;
    // A block is allocated and zeroed only when the host passed none; an existing block keeps its
    // importer and filled suite slots.
    if (!info->privateData) {
        info->privateData = mem->NewHandle(sizeof(PluginPrivateData));
        if (info->privateData && *info->privateData)
            std::memset(*info->privateData, 0, sizeof(PluginPrivateData));
    }
    if (!info->privateData || !*info->privateData)
        return 4;
    // Locked for the rest of the handler; nothing between here and the unlock at the end returns
    // early.
    mem->LockHandle(info->privateData);
    PluginPrivateData* p = PrivateOf(info->privateData);
    p->memFuncs = mem;
    p->basicSuite = BasicSuiteOf(stdParms);
    if (prsdk::BasicSuite* basic = p->basicSuite) {
        ForEachSuiteSlot(p, [basic](const char* name, i32 version, auto& slot) { AcquireInto(basic, name, version, slot); });
    }

    const auto video = importer->GetVideoStreams();
    if (!video.empty()) {
        const VideoStreamInfo& s = video[0];
        info->hasVideo = 1;
        if (p->stringSuite)
            p->stringSuite->AllocateFromUTF8(s.codecName.c_str(), &info->codecName);
        info->codec = s.codecFourCC;
        info->width = s.width;
        info->height = s.height;
        info->depth = s.bitsPerPixel;
        info->field31 = 0;
        info->alphaType = s.alpha ? 1 : 5;
        info->field18 = 0;
        info->pixelAspectNum = s.pixelAspectNum;
        info->pixelAspectDen = s.pixelAspectDen;
        // Duration and rate are taken together, since a reduced rate must pair with its reduced
        // duration.
        const DurationField d = ComputeDuration(s.frameCount, s.rateNum, s.rateDen);
        if (d.saturated)
            Logger::LogInfo("Duration of " + std::to_string(s.frameCount) + " frames does not fit, saturated");
        info->rateNum = d.rateNum;
        info->rateDen = d.rateDen;
        info->duration = d.duration;
        info->field32 = 0;
    } else {
        info->hasVideo = 0;
    }

    info->hasAudio = 0;
    const auto audio = importer->GetAudioStreams();
    // Audio is reported only for the first stream, and only in a format the host accepts;
    // otherwise hasAudio stays 0.
    if (!audio.empty() && audio::IsAcceptedAudioFormat(audio[0].sampleFormat)) {
        info->channels = static_cast<u32>(audio[0].channels);
        info->sampleRate = static_cast<float>(audio[0].sampleRate);
        info->sampleType = *HostSampleType(audio[0].sampleFormat);
        info->sampleFrames = audio[0].sampleFrames;
        info->hasAudio = 1;
    }
    // 32 only when the file has no streams at all; an audio stream in a format the host does not
    // accept still gives 0.
    const i32 result = video.empty() && audio.empty() ? 32 : 0;

    p->importerId = info->importerId;

    if (!info->prefs && mem->NewPtr) {
        void* block = mem->NewPtr(sizeof(ImporterPrefs));
        if (block) {
            info->prefs = block;
            mem->LockHandle(reinterpret_cast<prsdk::MemHandle>(block));
            // Zeroed whole: projects store every byte, and the empty settings are all zero.
            std::memset(block, 0, sizeof(ImporterPrefs));
            mem->UnlockHandle(reinterpret_cast<prsdk::MemHandle>(block));
        }
    }
    mem->UnlockHandle(info->privateData);
    return result;
}

i32 Plugin::SDKOpenFile8(prsdk::imStdParms* stdParms, void** fileRef, prsdk::imFileOpenRec8* record) {
    Logger::LogInfo("Plugin::SDKOpenFile8");
    if (!record)
        return 2;
    PluginHooks& hooks = Hooks();
    // Both hooks must exist; the host GPU context is set up before any importer is created or
    // opened.
    if (hooks.ensureHostGpuContext && hooks.createHostGpuContext)
        hooks.ensureHostGpuContext([&] { return hooks.createHostGpuContext(stdParms); });

    IImporter* importer = nullptr;
    PluginPrivateData* p = PrivateOf(record->privateData);
    // A block from an earlier open means a reopen: its importer is closed and reused, not
    // replaced.
    if (p) {
        importer = p->importer;
        if (importer && importer->IsOpen())
            importer->Close(false);
    } else {
        prsdk::MemoryFuncs* mem = MemOf(stdParms);
        if (!mem || !mem->NewHandle)
            return 4;
        prsdk::MemHandle handle = mem->NewHandle(sizeof(PluginPrivateData));
        if (!handle || !*handle)
            return 4;
        // Zeroed so the importer and every suite slot start null, which the checks below and
        // AcquireInto rely on.
        std::memset(*handle, 0, sizeof(PluginPrivateData));
        record->privateData = handle;
        p = PrivateOf(handle);
    }
    if (!importer) {
        const std::filesystem::path modulePath = hooks.modulePath();
        // A null factory result stays null through Add and gives 9 below; otherwise the registry
        // owns the importer, and the block keeps its raw pointer.
        importer = ImporterRegistry::Add(hooks.createImporter(modulePath, modulePath.parent_path()));
        p->importer = importer;
    }
    if (!importer)
        return 9;

    // Stays 31 when the path is not valid UTF-16, and the importer is then not opened.
    i32 result = 31;
    if (auto path = NarrowString(record->path))
        result = importer->Open(*path);
    else
        Logger::LogError("Path of the file to open is not valid UTF-16");
    if (result == 0) {
        // File references are written only on success; after a failed open, close finds the
        // importer through the block.
        if (fileRef)
            *fileRef = importer;
        record->fileRef = importer;
        if (clip::IClip* clip = importer->GetClip())
            record->fileType = ContainerFileType(clip->Container());
    }
    // Written whatever the result, so the host gets open info on failure too.
    record->openInfo = importer->GetOpenInfo();
    return result;
}

i32 Plugin::SDKPreferredFrameSize(prsdk::PreferredFrameSizeRecord* record) {
    Logger::LogInfo("Plugin::SDKPreferredFrameSize");
    if (!record)
        return 2;
    PluginPrivateData* p = PrivateOf(record->privateData);
    IImporter* importer = p ? p->importer : nullptr;
    if (!importer)
        return 2;
    if (!importer->IsValid())
        return 6;
    const auto streams = importer->GetVideoStreams();
    if (streams.empty())
        return 5;
    const auto sizes = importer->GetPreferredFrameSizes(streams[0]);
    if (record->index < 0 || static_cast<size_t>(record->index) >= sizes.size())
        return 5;
    const auto& size = sizes[static_cast<size_t>(record->index)];
    record->width = size.first;
    record->height = size.second;
    // 24 while more sizes follow, 0 on the last: with 3 sizes, indexes 0 and 1 return 24 and index
    // 2 returns 0.
    return static_cast<size_t>(record->index) + 1 < sizes.size() ? 24 : 0;
}

i32 Plugin::SDKGetTimeInfo8(void* fileRef, prsdk::TimeInfoRecord* record) {
    Logger::LogInfo("Plugin::SDKGetTimeInfo8");
    auto* importer = static_cast<IImporter*>(fileRef);
    if (!importer || !record)
        return 12;
    clip::IClip* clip = importer->GetClip();
    const std::optional<Timecode> timecode =
        clip && clip->Metadata() ? clip->Metadata()->StartTimecode() : std::nullopt;
    // A missing clip, metadata or start timecode ends in 12, the same result as when the host did
    // not ask for timecode.
    if (!timecode || record->wantTimecode != 1)
        return 12;
    const std::string text = TimecodeText(timecode->hours, timecode->minutes, timecode->seconds, timecode->frames,
                                          timecode->dropFrame);
    // The text and its NUL must fit: "01:02:03:04" needs 12 bytes.
    if (text.size() >= sizeof record->timecode) {
        Logger::LogInfo("Warning, timecode string too long: '" + text + "' for SDKGetTimeInfo8");
        return 12;
    }
    std::memcpy(record->timecode, text.c_str(), text.size() + 1);
    return 0;
}

i32 Plugin::SDKPerformSourceSettingsCommand(prsdk::FileAccessRecord* access,
                                            prsdk::SourceSettingsCommandRecord* command) {
    auto* importer = access ? static_cast<IImporter*>(access->fileRef) : nullptr;
    if (!importer || !command)
        return 32;
    const auto audio = importer->GetAudioStreams();
    const auto video = importer->GetVideoStreams();
    if (audio.empty() && video.empty())
        return 32;
    if (video.empty())
        return 0;
    // The size must match exactly, so a buffer of any other size gets 99 and is not written.
    if (command->dataSize != sizeof(SourceSettingsData) || !command->data)
        return 99;
    auto* data = static_cast<SourceSettingsData*>(command->data);
    // Every byte written: the reply is stored, so no byte may be left over from the host's buffer.
    SourceSettingsClipInfo clipInfo;
    std::memset(&clipInfo, 0, sizeof clipInfo);
    // A metadata failure is only logged; the zeroed record is still copied out.
    if (importer->GetMetadata(clipInfo) != 0)
        Logger::LogError("Failed to get metadata in Plugin::SDKPerformSourceSettingsCommand");
    std::memcpy(&data->clip, &clipInfo, sizeof clipInfo);
    RawParameters defaults;
    // The defaults are copied out even on failure, and their result is what the command returns.
    const i32 result = importer->GetDefaultRawParameters(defaults);
    if (result != 0)
        Logger::LogError("Failed to get raw parameters in Plugin::SDKPerformSourceSettingsCommand");
    std::memcpy(data->rawParameters, &defaults, sizeof defaults);
    return result;
}

} // namespace velkor::lumivar::vuzavoraziv
