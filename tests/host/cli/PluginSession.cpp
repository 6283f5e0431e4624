/*
 * Drives an importer plug-in loaded from a shared library by calling its single entry point with
 * selectors. Load opens the library, runs the init selector and lists the file formats it offers.
 * Open then opens a clip and fills mReport with its description, time code, pixel formats,
 * preferred sizes and a clip record taken from the source-settings command. Frames come from
 * Frame, or from CreateAsync followed by Initiate, AsyncFrame, Flush and CloseAsync, all built on
 * FrameRecord, and ReadAudio pulls interleaved audio. Frame and audio calls need a successful
 * Open, which needs Load; Close and Unload clear their state, so repeating either does nothing
 * more.
 */
#include "host/cli/PluginSession.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velkor::lumivar::hostcli {

namespace {

// Byte sizes used as they stand: the settings record handed to the plug-in, the buffer for the
// source-settings command, the offset of the clip record in that buffer, and a cap on the clip
// path length in UTF-16 units.
constexpr uint32_t kSettingsRecordBytes = 8400;
constexpr uint32_t kSourceSettingsBytes = 16608;
constexpr size_t kClipRecordAt = 8392;
constexpr uint64_t kMaxClipPathUnits = 4096;

// Stops at the first NUL or at size, so fixed-size fields need no terminator.
std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Anything outside printable ASCII becomes '?'.
char Printable(uint32_t byte) { return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?'; }

} // namespace

// Lowest byte first: 0x64636261 gives "abcd", whereas CharacterText below gives "dcba".
std::string MemoryOrderText(uint32_t code) {
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += Printable((code >> (8 * i)) & 0xFF);
    return text;
}

std::string CharacterText(uint32_t code) {
    std::string text;
    for (int i = 3; i >= 0; --i)
        text += Printable((code >> (8 * i)) & 0xFF);
    return text;
}

// Closing precedes unloading because Close calls into the plug-in's entry point, which Unload
// clears.
PluginSession::~PluginSession() {
    Close();
    Unload();
}

bool PluginSession::Load(const std::filesystem::path& pluginFile, std::string& error) {
    // Kept mapped after dlclose: the plug-in's never-destroyed statics stay reachable at exit.
    mModule = dlopen(pluginFile.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!mModule) {
        const char* why = dlerror();
        error = "cannot load the plug-in file " + pluginFile.string() + ": " + (why ? why : "unknown error");
        return false;
    }
    mEntry = reinterpret_cast<Entry>(dlsym(mModule, prsdk::IMPORT_ENTRY_NAME));
    if (!mEntry) {
        error = "the plug-in file " + pluginFile.string() + " exports no " + prsdk::IMPORT_ENTRY_NAME;
        Unload();
        return false;
    }
    prsdk::ImportInfoRecord init{};
    // mInitialised is set only after init succeeds, so Unload sends shutdown only to a plug-in
    // that started.
    if (const prsdk::i32 result = mEntry(prsdk::SELECTOR_INIT, mHost.StdParms(), &init, nullptr); result != 0) {
        error = "the plug-in refused to start (selector 0 answered " + std::to_string(result) + ")";
        Unload();
        return false;
    }
    mInitialised = true;
    // Formats are asked for by index 0 to 63, the index passed as a pointer-sized value; the first
    // nonzero answer ends the list.
    for (intptr_t index = 0; index < 64; ++index) {
        prsdk::IndFormatRecord format{};
        if (mEntry(prsdk::SELECTOR_GET_IND_FORMAT, mHost.StdParms(), reinterpret_cast<void*>(index), &format) != 0)
            break;
        mFormats.push_back({format.fileType, Text(format.name, sizeof format.name),
                            Text(format.shortName, sizeof format.shortName),
                            Text(format.extension, sizeof format.extension)});
    }
    return true;
}

bool PluginSession::Open(const std::filesystem::path& clip, std::string& error) {
    if (!mEntry) {
        error = "the plug-in is not loaded";
        return false;
    }
    std::error_code ignored;
    // A failed absolute() yields an empty path and the path as given is used; mPath must outlive
    // mOpen.path, which points into it.
    const std::filesystem::path absolute = std::filesystem::absolute(clip, ignored);
    mPath = (absolute.empty() ? clip : absolute).u16string();
    mOpen = {};
    mOpen.path = mPath.c_str();
    auto* std = mHost.StdParms();
    if (const prsdk::i32 result = mEntry(prsdk::SELECTOR_OPEN_FILE8, std, &mFileRef, &mOpen); result != 0) {
        error = "the plug-in cannot open " + clip.string() + " (selector 39 answered " + std::to_string(result) +
                "; see the plug-in's log)";
        // A failed open may still have left a private block: close releases it.
        Close();
        return false;
    }
    mReport.fileType = mOpen.fileType;

    // Reused below for the source-settings command.
    prsdk::FileAccessRecord access{};
    access.fileType = mOpen.fileType;
    access.path = mPath.c_str();
    access.fileRef = mFileRef;
    prsdk::FileInfoRecord info{};
    info.privateData = mOpen.privateData;
    info.importerId = 1;
    if (const prsdk::i32 result = mEntry(prsdk::SELECTOR_GET_INFO8, std, &access, &info); result != 0) {
        error = "the plug-in cannot describe " + clip.string() + " (selector 37 answered " + std::to_string(result) + ")";
        Close();
        return false;
    }
    // The preferences block is handed to mHost and kept as mPrefs, the default prefs for
    // FrameRecord and the base for StoredRecordWithDefaults.
    if (info.prefs) {
        mHost.AdoptBlock(info.prefs);
        mPrefs = info.prefs;
    }
    mReport.hasVideo = info.hasVideo != 0;
    mReport.hasAudio = info.hasAudio != 0;
    mReport.width = info.width;
    mReport.height = info.height;
    mReport.depth = info.depth;
    mReport.codec = info.codec;
    uint64_t stringId = 0;
    // The first 8 bytes of codecName are read as a 1-based index into the host's strings, e.g. 3
    // picks Strings()[2]; 0 or an out-of-range value leaves codecName as it was.
    std::memcpy(&stringId, info.codecName.bytes, sizeof stringId);
    if (stringId >= 1 && stringId <= mHost.Strings().size())
        mReport.codecName = mHost.Strings()[stringId - 1];
    mReport.alpha = info.alphaType == 1;
    mReport.pixelAspectNum = info.pixelAspectNum;
    mReport.pixelAspectDen = info.pixelAspectDen;
    mReport.rateNum = info.rateNum;
    mReport.rateDen = info.rateDen;
    mReport.duration = info.duration;
    // Audio fields stay at their defaults when the clip has no audio.
    if (mReport.hasAudio) {
        mReport.channels = info.channels;
        mReport.sampleRate = info.sampleRate;
        mReport.sampleType = info.sampleType;
        mReport.sampleFrames = info.sampleFrames;
    }

    prsdk::TimeInfoRecord time{};
    time.wantTimecode = 1;
    // A failed time-info call only leaves the time code empty.
    if (mEntry(prsdk::SELECTOR_GET_TIME_INFO8, std, mFileRef, &time) == 0)
        mReport.timecode = Text(time.timecode, sizeof time.timecode);

    for (intptr_t index = 0; index < 64; ++index) {
        prsdk::IndPixelFormatRecord pixel{};
        pixel.privateData = mOpen.privateData;
        if (mEntry(prsdk::SELECTOR_GET_IND_PIXEL_FORMAT, std, reinterpret_cast<void*>(index), &pixel) != 0)
            break;
        mReport.pixelFormats.push_back(pixel.pixelFormat);
    }

    // A result of 0 records the size and stops, 24 records it and asks for the next index,
    // anything else stops without recording: answers 24, 24, 0 give three sizes.
    for (int32_t index = 0; index < 64; ++index) {
        prsdk::PreferredFrameSizeRecord size{};
        size.privateData = mOpen.privateData;
        size.index = index;
        const prsdk::i32 result = mEntry(prsdk::SELECTOR_PREFERRED_FRAME_SIZE, std, &size, nullptr);
        if (result != 0 && result != 24)
            break;
        mReport.preferredSizes.emplace_back(size.width, size.height);
        if (result == 0)
            break;
    }

    std::vector<unsigned char> settings(kSourceSettingsBytes);
    prsdk::SourceSettingsCommandRecord command{settings.data(), kSourceSettingsBytes};
    mReport.sourceSettingsResult = mEntry(prsdk::SELECTOR_PERFORM_SOURCE_SETTINGS_COMMAND, std, &access, &command);
    // The clip record holds a 4-byte codec, a 4-byte raw format, an 8-byte unit count and the
    // UTF-16 path from byte 16; with the cap the path ends by byte 8392+16+8192 = 16600, inside
    // the buffer. The bytes before the record are kept as defaultSettings.
    if (mReport.sourceSettingsResult == 0 && mReport.hasVideo) {
        const unsigned char* record = settings.data() + kClipRecordAt;
        uint64_t units = 0;
        std::memcpy(&mReport.recordCodec, record, 4);
        std::memcpy(&mReport.recordRawFormat, record + 4, 4);
        std::memcpy(&units, record + 8, 8);
        units = std::min(units, kMaxClipPathUnits);
        mReport.recordPath.resize(units);
        std::memcpy(mReport.recordPath.data(), record + 16, units * 2);
        mReport.haveClipRecord = true;
        mReport.defaultSettings.assign(settings.begin(), settings.begin() + kClipRecordAt);
    }
    return true;
}

// Starts from the full stored record in mPrefs and overwrites its leading bytes with the defaults,
// keeping the stored tail; empty without prefs or a captured clip record. mPrefs must hold at
// least kSettingsRecordBytes.
std::vector<uint8_t> PluginSession::StoredRecordWithDefaults() const {
    if (!mPrefs || mReport.defaultSettings.size() != kClipRecordAt)
        return {};
    const auto* stored = static_cast<const uint8_t*>(mPrefs);
    std::vector<uint8_t> record(stored, stored + kSettingsRecordBytes);
    std::copy(mReport.defaultSettings.begin(), mReport.defaultSettings.end(), record.begin());
    return record;
}

// Builds the time and prefs shared by Frame, Initiate and AsyncFrame; the caller adds the frame
// format, output and private data.
bool PluginSession::FrameRecord(uint64_t index, const std::vector<uint8_t>& prefs, prsdk::SourceVideoRecord& video,
                                std::string& error) const {
    if (!mEntry || !mFileRef) {
        error = "no clip is open";
        return false;
    }
    if (mReport.rateNum == 0 || mReport.rateDen == 0) {
        error = "the clip reports no frame rate";
        return false;
    }
    int64_t ticks = 0;
    (void)mHost.GetTicksPerSecond(&ticks);
    // The editor asks for frame k at k times its (truncated) frame duration in ticks.
    const __int128 divisor = static_cast<__int128>(mReport.rateDen) * ticks / mReport.rateNum;
    const __int128 time = divisor * index;
    if (time > INT64_MAX) {
        error = "frame " + std::to_string(index) + " lies beyond the host's time range";
        return false;
    }
    video = {};
    video.time = static_cast<int64_t>(time);
    // With no caller prefs the stored block and its fixed size are used; the record's field is
    // non-const, hence the cast.
    video.prefs = prefs.empty() ? mPrefs : const_cast<uint8_t*>(prefs.data());
    video.prefsSize = prefs.empty() ? kSettingsRecordBytes : static_cast<uint32_t>(prefs.size());
    return true;
}

std::string PluginSession::FrameFailure(uint64_t index, uint32_t width, uint32_t height, int selector,
                                        prsdk::i32 result) {
    return "the plug-in did not develop frame " + std::to_string(index) + " at " + std::to_string(width) + "x" +
           std::to_string(height) + " (selector " + std::to_string(selector) + " answered " + std::to_string(result) +
           "; see the plug-in's log)";
}

prsdk::PPixHandle PluginSession::Frame(uint64_t index, uint32_t width, uint32_t height,
                                       const std::vector<uint8_t>& prefs, std::string& error) {
    prsdk::SourceVideoRecord video{};
    if (!FrameRecord(index, prefs, video, error))
        return nullptr;
    // Every frame is requested as BGRX at the caller's size, the layout FromBottomUpBgrx reads.
    prsdk::FrameFormat format{width, height, prsdk::PIXEL_FORMAT_Bgrx};
    prsdk::PPixHandle out = nullptr;
    video.privateData = mOpen.privateData;
    video.frameFormat = &format;
    video.outFrame = &out;
    const prsdk::i32 result = mEntry(prsdk::SELECTOR_GET_SOURCE_VIDEO, mHost.StdParms(), nullptr, &video);
    // A frame returned alongside a failure code is released so nothing is left held.
    if (result != 0 || !out) {
        error = FrameFailure(index, width, height, prsdk::SELECTOR_GET_SOURCE_VIDEO, result);
        if (out)
            mHost.ReleaseFrame(out);
        return nullptr;
    }
    return out;
}

bool PluginSession::CreateAsync(std::string& error) {
    if (!mEntry || !mFileRef) {
        error = "no clip is open";
        return false;
    }
    // Only one asynchronous importer per session; CloseAsync must run before another is made.
    if (mAsyncEntry) {
        error = "the clip's asynchronous importer exists already";
        return false;
    }
    prsdk::AsyncImporterCreateRecord create{};
    create.privateData = mOpen.privateData;
    const prsdk::i32 result = mEntry(prsdk::SELECTOR_CREATE_ASYNC_IMPORTER, mHost.StdParms(), &create, nullptr);
    // Success needs a zero result plus both the entry and its private data.
    if (result != 0 || !create.entry || !create.asyncPrivateData) {
        error = "the plug-in made no asynchronous importer (selector 46 answered " + std::to_string(result) + ")";
        return false;
    }
    mAsyncEntry = create.entry;
    mAsyncData = create.asyncPrivateData;
    return true;
}

prsdk::i32 PluginSession::Initiate(uint64_t index, uint32_t width, uint32_t height, const std::vector<uint8_t>& prefs) {
    std::string ignored;
    prsdk::AsyncInitiateRecord initiate{};
    // Any setup failure answers -1 and the error text is dropped.
    if (!mAsyncEntry || !FrameRecord(index, prefs, initiate.video, ignored))
        return -1;
    // The frame format lives for the call only: an initiate keeps no pointer into the record.
    prsdk::FrameFormat format{width, height, prsdk::PIXEL_FORMAT_Bgrx};
    prsdk::PPixHandle unused = nullptr;
    initiate.asyncPrivateData = mAsyncData;
    initiate.video.frameFormat = &format;
    initiate.video.outFrame = &unused;
    return mAsyncEntry(prsdk::ASYNC_SELECTOR_INITIATE, &initiate);
}

prsdk::PPixHandle PluginSession::AsyncFrame(uint64_t index, uint32_t width, uint32_t height,
                                            const std::vector<uint8_t>& prefs, std::string& error) {
    if (!mAsyncEntry) {
        error = "no asynchronous importer";
        return nullptr;
    }
    prsdk::SourceVideoRecord video{};
    if (!FrameRecord(index, prefs, video, error))
        return nullptr;
    prsdk::FrameFormat format{width, height, prsdk::PIXEL_FORMAT_Bgrx};
    prsdk::PPixHandle out = nullptr;
    // Same as Frame, but through the asynchronous entry and with its private data.
    video.privateData = mAsyncData;
    video.frameFormat = &format;
    video.outFrame = &out;
    const prsdk::i32 result = mAsyncEntry(prsdk::ASYNC_SELECTOR_GET_FRAME, &video);
    if (result != 0 || !out) {
        error = FrameFailure(index, width, height, prsdk::ASYNC_SELECTOR_GET_FRAME, result);
        if (out)
            mHost.ReleaseFrame(out);
        return nullptr;
    }
    return out;
}

// Answers -1 when no asynchronous importer exists.
prsdk::i32 PluginSession::Flush() { return mAsyncEntry ? mAsyncEntry(prsdk::ASYNC_SELECTOR_FLUSH, mAsyncData) : -1; }

prsdk::i32 PluginSession::CloseAsync() {
    if (!mAsyncEntry)
        return 0;
    const prsdk::i32 result = mAsyncEntry(prsdk::ASYNC_SELECTOR_CLOSE, mAsyncData);
    // Cleared whatever the result, so a second call returns 0 without calling the plug-in.
    mAsyncEntry = nullptr;
    mAsyncData = nullptr;
    return result;
}

AudioRead PluginSession::ReadAudio(uint32_t chunkFrames, uint64_t maxFrames) {
    AudioRead read;
    // A channel count from a damaged file must not size the buffers.
    constexpr uint32_t kMaxChannels = 64;
    if (!mEntry || !mFileRef || !mReport.hasAudio || mReport.channels == 0 || mReport.channels > kMaxChannels ||
        chunkFrames == 0) {
        read.result = -1;
        return read;
    }
    // Reads at most the clip's frame count: 10000 frames in chunks of 4096 go as 4096, 4096, then
    // 1808.
    const uint64_t total = std::min(maxFrames, mReport.sampleFrames);
    std::vector<std::vector<float>> channels(mReport.channels, std::vector<float>(chunkFrames));
    std::vector<float*> buffers(mReport.channels);
    for (size_t c = 0; c < channels.size(); ++c)
        buffers[c] = channels[c].data();
    while (read.sampleFrames < total) {
        const auto size = static_cast<uint32_t>(std::min<uint64_t>(chunkFrames, total - read.sampleFrames));
        prsdk::imImportAudioRec7 audio{};
        // Position 0 starts at the clip's beginning; -1 on later chunks continues from where the
        // last one ended.
        audio.position = read.chunks == 0 ? 0 : -1;
        audio.size = size;
        audio.buffers = buffers.data();
        audio.privateData = mOpen.privateData;
        read.result = mEntry(prsdk::SELECTOR_IMPORT_AUDIO7, mHost.StdParms(), mFileRef, &audio);
        // A failing chunk ends the read with its result kept, along with the samples from earlier
        // chunks.
        if (read.result != 0)
            break;
        // Interleaves frame by frame, one value per channel in channel order, while tracking the
        // largest absolute value.
        for (uint32_t i = 0; i < size; ++i) {
            for (const auto& channel : channels) {
                read.samples.push_back(channel[i]);
                read.peak = std::max(read.peak, std::fabs(channel[i]));
            }
        }
        ++read.chunks;
        read.sampleFrames += size;
    }
    return read;
}

void PluginSession::Close() {
    (void)CloseAsync();
    // Does nothing when nothing is open, which also makes repeated calls harmless.
    if (!mEntry || (!mFileRef && !mOpen.privateData))
        return;
    auto* std = mHost.StdParms();
    // With a file reference the file is quieted and opened again into mOpen before the close call,
    // which receives mOpen's private data.
    if (mFileRef) {
        (void)mEntry(prsdk::SELECTOR_QUIET_FILE, std, &mFileRef, nullptr);
        (void)mEntry(prsdk::SELECTOR_OPEN_FILE8, std, &mFileRef, &mOpen);
    }
    (void)mEntry(prsdk::SELECTOR_CLOSE_FILE, std, &mFileRef, mOpen.privateData);
    // Both are cleared even if close failed, so later calls see no open clip.
    mFileRef = nullptr;
    mOpen.privateData = nullptr;
}

void PluginSession::Unload() {
    // Shutdown goes only to a plug-in whose init succeeded; dlclose leaves the mapping in place
    // because of RTLD_NODELETE.
    if (mEntry && mInitialised)
        (void)mEntry(prsdk::SELECTOR_SHUTDOWN, mHost.StdParms(), nullptr, nullptr);
    mInitialised = false;
    mEntry = nullptr;
    if (mModule)
        dlclose(mModule);
    mModule = nullptr;
}

} // namespace velkor::lumivar::hostcli
