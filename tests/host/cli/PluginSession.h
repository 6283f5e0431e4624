#pragma once

// One clip opened through the plug-in file as the editor opens it, on a test host in pocl mode:
// load (0, then 14 until 301), open (39 → 37 → 52 → 27 until 301 → 45 until 0/5 → 66), frames
// (47 at index × the truncated frame divisor), audio (25 in chunks, then continuing with -1), close (8 → 39 on the same handle → 9) and unload
// (1, then the file is let go); the asynchronous importer (46, then initiate 0, get-frame 3, flush 2
// and close 4 on its own entry). Every step reports a failure as text; nothing here throws.

#include "host/lib/TestHost.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velkor::lumivar::hostcli {

struct FormatEntry {
    uint32_t fileType = 0;
    std::string name;
    std::string shortName;
    std::string extension;
};

// What the plug-in reports about an opened clip.
struct ClipReport {
    uint32_t fileType = 0;
    bool hasVideo = false;
    bool hasAudio = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t codec = 0;
    std::string codecName;
    bool alpha = false;
    uint32_t pixelAspectNum = 0;
    uint32_t pixelAspectDen = 0;
    uint32_t rateNum = 0;
    uint32_t rateDen = 0;
    uint32_t duration = 0;
    uint32_t channels = 0;
    float sampleRate = 0;
    uint32_t sampleType = 0;
    uint64_t sampleFrames = 0;
    std::optional<std::string> timecode;
    std::vector<uint32_t> pixelFormats;
    std::vector<std::pair<uint32_t, uint32_t>> preferredSizes;
    // The clip record of the source-settings command (absent when the command failed).
    bool haveClipRecord = false;
    uint32_t recordCodec = 0;
    uint32_t recordRawFormat = 0;
    std::u16string recordPath;
    int32_t sourceSettingsResult = 0;
    // The clip's default settings record from the same command (bytes 0 to 8391; empty when it failed):
    // the metadata's values with the clip's .as-shot sidecars applied, what the editor starts from.
    std::vector<uint8_t> defaultSettings;

    // Frames in the clip: the duration field is the frame count times the rate denominator.
    [[nodiscard]] uint64_t FrameCount() const { return rateDen ? duration / rateDen : 0; }
};

// What reading the start of the audio through selector 25 gave.
struct AudioRead {
    int chunks = 0;           // chunks answered with 0
    uint64_t sampleFrames = 0;
    float peak = 0;           // largest magnitude over all channels
    std::vector<float> samples; // what the chunks delivered, interleaved again frame by frame
    int32_t result = 0;       // the first non-zero answer, else 0
};

class PluginSession final {
public:
    explicit PluginSession(testhost::TestHost& host) : mHost(host) {}
    ~PluginSession();
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    // dlopen, selector 0 and the format list.
    [[nodiscard]] bool Load(const std::filesystem::path& pluginFile, std::string& error);
    [[nodiscard]] const std::vector<FormatEntry>& Formats() const { return mFormats; }

    // Opens a clip and asks everything the editor asks before its first frame.
    [[nodiscard]] bool Open(const std::filesystem::path& clip, std::string& error);
    [[nodiscard]] const ClipReport& Report() const { return mReport; }

    // One developed frame (index from the clip's start) at the given size, with a stored settings
    // record (empty: the record selector 37 made). Returns the host frame (the caller releases it
    // through the host) or null with the selector's result in error.
    [[nodiscard]] prsdk::PPixHandle Frame(uint64_t index, uint32_t width, uint32_t height,
                                          const std::vector<uint8_t>& prefs, std::string& error);

    // The asynchronous importer of the open clip, as the editor drives it during playback: 46 makes it,
    // initiate announces a frame, get-frame develops it (on any thread, several at once), flush drops
    // what is queued and close ends it (Close() closes it first). The results are the plug-in's.
    [[nodiscard]] bool CreateAsync(std::string& error);
    [[nodiscard]] bool HasAsync() const { return mAsyncEntry != nullptr; }
    [[nodiscard]] prsdk::i32 Initiate(uint64_t index, uint32_t width, uint32_t height, const std::vector<uint8_t>& prefs);
    [[nodiscard]] prsdk::PPixHandle AsyncFrame(uint64_t index, uint32_t width, uint32_t height,
                                               const std::vector<uint8_t>& prefs, std::string& error);
    prsdk::i32 Flush();
    prsdk::i32 CloseAsync();

    // The stored settings record the editor keeps for a newly imported clip: the record selector 37
    // made with the default settings of selector 66 in its first 8392 bytes. Empty when either is
    // missing.
    [[nodiscard]] std::vector<uint8_t> StoredRecordWithDefaults() const;

    // Selector 25 as the editor calls it: the first chunk from position 0, the next ones with -1
    // (continue where the last ended), each at most `chunkFrames`, together at most `maxFrames`.
    [[nodiscard]] AudioRead ReadAudio(uint32_t chunkFrames, uint64_t maxFrames);

    // 8 → 39 → 9 on the open clip, then 1 and the file let go. Safe to call more than once.
    void Close();
    void Unload();

private:
    using Entry = prsdk::i32 (*)(prsdk::i32, prsdk::imStdParms*, void*, void*);

    // The request record of frame `index` (its private data left to the caller); false with the reason
    // when the clip has no such time.
    [[nodiscard]] bool FrameRecord(uint64_t index, const std::vector<uint8_t>& prefs, prsdk::SourceVideoRecord& video,
                                   std::string& error) const;
    [[nodiscard]] static std::string FrameFailure(uint64_t index, uint32_t width, uint32_t height, int selector,
                                                  prsdk::i32 result);

    testhost::TestHost& mHost;
    void* mModule = nullptr;
    Entry mEntry = nullptr;
    bool mInitialised = false;
    std::vector<FormatEntry> mFormats;
    std::u16string mPath;
    void* mFileRef = nullptr;
    prsdk::imFileOpenRec8 mOpen{};
    void* mPrefs = nullptr;
    ClipReport mReport;
    prsdk::AsyncEntryFunc mAsyncEntry = nullptr;
    void* mAsyncData = nullptr;
};

// "Bgrx" for a pixel format (bytes in memory order), "cDNG" for a file type or codec (characters
// from the most significant byte); non-printable bytes as '?'.
[[nodiscard]] std::string MemoryOrderText(uint32_t code);
[[nodiscard]] std::string CharacterText(uint32_t code);

} // namespace velkor::lumivar::hostcli
