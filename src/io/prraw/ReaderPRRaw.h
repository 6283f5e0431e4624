#pragma once

#include "core/Metadata.h"
#include "core/Rational.h"
#include "io/IReaderQuickTime.h"
#include "io/prraw/FrameHeader.h"
#include "io/quicktime/Movie.h"

#include <atomic>
#include <span>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velkor::lumivar::io::prraw {

class PRRawDecompressionSession;

// The timecode of a timecode track's sample: a big-endian frame number (with or without the counter
// flag) at the entry's rate, drop frame by its flag; empty for a sample shorter than 4 bytes.
[[nodiscard]] std::optional<Timecode> TimecodeOfSample(const quicktime::TimecodeSampleDescriptionAtom& entry,
                                                       std::span<const u8> sample);

// Reads a ProRes RAW .mov: finds its video, audio and timecode tracks, reads video samples for the
// decoder, PCM straight from the file, AAC packets for an audio decoder, and the values the clip's
// metadata and colour profile are built from.
//
// Threads: reads of the file are serialised by the reader mutex; the lazily filled values are each
// filled once (std::call_once), so workers may ask for them at once after a reopen; the reader's own
// decoder (for calls that bring none) is made under a lock and used under its own mutex.
class ReaderPRRaw final : public IReaderQuickTime {
public:
    enum eTrackKind { TRACK_VIDEO = 0, TRACK_AUDIO = 1, TRACK_TIMECODE = 2 };
    // Codec values besides decoders::eCodec's.
    static constexpr i32 CODEC_NONE = -1;
    static constexpr i32 CODEC_OTHER = -2;
    static constexpr i32 CODEC_SHORT = -3;

    using QuickTimeMetadataMap = std::map<std::string, quicktime::MetadataValue>;

    // Throws std::runtime_error "Invalid .MOV/Mp4 file or path" when the file cannot be opened, and
    // the container's errors when it is malformed.
    explicit ReaderPRRaw(const std::filesystem::path& path);
    // The same over any byte source (tests, fuzzing).
    ReaderPRRaw(std::unique_ptr<quicktime::IByteSource> source, const std::filesystem::path& path);
    ~ReaderPRRaw() override;

    [[nodiscard]] bool IsValid() const override;
    [[nodiscard]] core::eError DecodeAudioFrames(IAudioDecompressionSession* session, u64 first, u64 track,
                                                 std::vector<u8>& out, u64 count) override;
    [[nodiscard]] core::eError ReadAudioFrames(u64 first, u64 track, std::vector<u8>& out, u64 count) override;
    [[nodiscard]] core::eError DecodeVideoFrame(u64 frame, std::vector<u8>& out, u64* rowBytes,
                                                decoders::FrameInfo* info,
                                                IVideoDecompressionSession* session) override;
    [[nodiscard]] const std::vector<std::unique_ptr<audio::ITrackProperties>>& AudioTrackProperties() override;
    [[nodiscard]] std::optional<Timecode> StartTimecode() override;
    [[nodiscard]] bool ContainsTimecode() override;

    void DiscoverTracks();
    [[nodiscard]] glm::ivec2 Dimensions();
    [[nodiscard]] maths::Rational FrameRate() const;
    [[nodiscard]] u64 FrameCount() const;
    [[nodiscard]] eRawFormat RawFormat();
    [[nodiscard]] eCfaPattern CfaPattern();
    [[nodiscard]] u16 WhiteLevel();
    // log2 of the header gain; 0 when that is not finite.
    [[nodiscard]] float BaselineExposure();
    // Whether the header gain gives a usable exposure.
    [[nodiscard]] bool HasExposure();
    [[nodiscard]] glm::ivec2 CropSize();
    [[nodiscard]] glm::ivec2 CropOrigin();
    [[nodiscard]] glm::mat3 ColorMatrix();
    [[nodiscard]] glm::vec3 WhiteBalanceGains();
    [[nodiscard]] u32 ColorTemperature();
    [[nodiscard]] std::string CameraName();
    [[nodiscard]] const QuickTimeMetadataMap& QuickTimeMetadata();
    [[nodiscard]] const std::vector<u8>& FirstFrame();
    [[nodiscard]] i32 Codec() const { return mVideoCodec; }
    [[nodiscard]] eAudioCodec AudioCodec() const { return mAudioCodec; }
    [[nodiscard]] const std::filesystem::path& Path() const { return mPath; }
    [[nodiscard]] const quicktime::Movie& Movie() const { return *mMovie; }

private:
    [[nodiscard]] const FrameHeader& Header();
    [[nodiscard]] quicktime::Track* TrackOf(eTrackKind kind) const;
    void BuildAudioTrackProperties();

    std::unique_ptr<quicktime::Movie> mMovie;
    std::filesystem::path mPath;
    std::unordered_map<int, quicktime::Track*> mTracks;
    i32 mVideoCodec = CODEC_NONE;
    eAudioCodec mAudioCodec = AUDIO_CODEC_NONE;
    std::mutex mMutex;  // the reader mutex: every read of the file

    std::once_flag mMetadataOnce;
    QuickTimeMetadataMap mMetadata;
    std::once_flag mFirstFrameOnce;
    std::vector<u8> mFirstFrame;
    std::once_flag mHeaderOnce;
    FrameHeader mHeader;
    glm::ivec2 mDimensions{0, 0};
    std::once_flag mRawFormatOnce;
    std::once_flag mTemperatureOnce;
    u32 mTemperature = 0;
    std::once_flag mTimecodeOnce;
    std::optional<Timecode> mStartTimecode;
    std::atomic<bool> mTimecodeFailed{false};
    std::once_flag mAudioOnce;
    std::vector<std::unique_ptr<audio::ITrackProperties>> mAudioProperties;
    u32 mPcmSwapBytes = 0;  // 3 or 4: big-endian samples swapped as they are read

    std::mutex mOwnSessionCreateMutex;
    std::mutex mOwnSessionDecodeMutex;
    std::unique_ptr<PRRawDecompressionSession> mOwnSession;
};

} // namespace velkor::lumivar::io::prraw
