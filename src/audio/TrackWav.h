#pragma once

#include "audio/ITrack.h"
#include "audio/WavFile.h"

#include <filesystem>

namespace velkor::lumivar::audio {

// One WAV, BW64 or RF64 file of a CinemaDNG folder as an audio track. Samples are handed over as
// they lie in the file (little-endian, interleaved), without conversion.
class TrackWav final : public ITrack {
public:
    // Opens the file; a file the reader refuses raises std::runtime_error.
    TrackWav(uint64_t trackIndex, const std::filesystem::path& path);

    [[nodiscard]] eAudioCodec Codec() const override { return AUDIO_CODEC_LPCM; }
    [[nodiscard]] uint64_t Channels() const override { return mFile.Channels(); }
    [[nodiscard]] uint64_t BitsPerSample() const override { return mFile.BitsPerSample(); }
    [[nodiscard]] uint64_t SampleRate() const override { return mFile.SampleRate(); }
    // 1, 5 or 7 for integer PCM with 16, 24 or 32 container bits, 16 for 32-bit IEEE float, else -1.
    [[nodiscard]] eAudioFormat SampleFormat() const override { return mFormat; }
    [[nodiscard]] uint64_t SampleCount() const override { return mFile.FrameCount(); }
    [[nodiscard]] uint64_t TrackIndex() const override { return mTrackIndex; }

    // The format tag that says how samples are coded (see WavFile::EffectiveFormatTag).
    [[nodiscard]] uint16_t EffectiveFormatTag() const { return mFile.EffectiveFormatTag(); }

    core::eError Read(uint64_t count, std::optional<uint64_t>& position, Sink sink) override;

private:
    const uint64_t mTrackIndex;
    uint64_t mCursor = 0;
    std::vector<uint8_t> mBuffer;
    const WavFile mFile;
    const eAudioFormat mFormat;
};

// The sample format of a WAV file's effective format tag and container bits.
[[nodiscard]] eAudioFormat WavSampleFormat(uint16_t effectiveFormatTag, uint64_t bitsPerSample);

} // namespace velkor::lumivar::audio
