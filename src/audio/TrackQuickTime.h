#pragma once

#include "audio/ITrack.h"
#include "audio/TrackPropertiesQuickTime.h"
#include "io/aac/AacDecoderFactory.h"

#include <memory>

namespace velkor::lumivar::clip {
class IClipQuickTime;
}
namespace velkor::lumivar::io {
class IReaderQuickTime;
class IAudioDecompressionSession;
}

namespace velkor::lumivar::audio {

// A PCM track of a QuickTime file, read through the clip's container reader. The reader hands over
// samples in the track's reported format (big-endian 24-bit samples already swapped), so the bytes
// pass through untouched.
class TrackQuickTime : public ITrack {
public:
    // Copies every property value and shares the clip.
    TrackQuickTime(const ITrackProperties& properties, std::shared_ptr<clip::IClipQuickTime> clip);

    // Asks the reader again (it may be reopened after the clip was quieted); an index beyond its
    // audio tracks raises std::out_of_range.
    [[nodiscard]] eAudioCodec Codec() const override;
    [[nodiscard]] uint64_t Channels() const override { return mChannels; }
    [[nodiscard]] uint64_t BitsPerSample() const override { return mBitsPerSample; }
    [[nodiscard]] uint64_t SampleRate() const override { return mSampleRate; }
    [[nodiscard]] eAudioFormat SampleFormat() const override { return mFormat; }
    [[nodiscard]] uint64_t SampleCount() const override { return mSampleCount; }
    [[nodiscard]] uint64_t TrackIndex() const override { return mTrackIndex; }

    // Answers the reader's result after handing the buffer to sink, whatever that result was.
    core::eError Read(uint64_t count, std::optional<uint64_t>& position, Sink sink) override;

protected:
    // Takes an empty position from the cursor and moves the cursor past this read.
    uint64_t Advance(uint64_t count, std::optional<uint64_t>& position);
    // Grows (never shrinks) the sample buffer to count frames of frameBytes.
    void Reserve(uint64_t count, uint64_t frameBytes);
    // A share of the clip's reader, opened again when the clip was quieted; raises when the clip has
    // none. Held for the whole call, so a quiet on another thread cannot close the reader under it.
    [[nodiscard]] std::shared_ptr<io::IReaderQuickTime> Reader() const;

    std::vector<uint8_t> mBuffer;

private:
    const eAudioCodec mCodec;
    const uint64_t mChannels;
    const uint64_t mBitsPerSample;
    const uint64_t mSampleRate;
    const eAudioFormat mFormat;
    const uint64_t mSampleCount;
    const uint64_t mTrackIndex;
    uint64_t mCursor = 0;
    std::shared_ptr<clip::IClipQuickTime> mClip;
};

// An AAC track of a QuickTime file, decoded to 32-bit float frames. The decompression session is made
// on the first read, with a decoder from the factory for this track and AAC payload type 0 (raw),
// and kept for the track's life.
class TrackQuickTimeAAC final : public TrackQuickTime, public ITrackPropertiesAAC {
public:
    TrackQuickTimeAAC(const TrackPropertiesQuickTimeAAC& properties, std::shared_ptr<clip::IClipQuickTime> clip,
                      io::aac::AacDecoderFactory decoderFactory = io::aac::CreateAacDecoder);
    ~TrackQuickTimeAAC() override;

    [[nodiscard]] const std::vector<uint8_t>& DecoderConfig() const override { return mDecoderConfig; }
    [[nodiscard]] const std::vector<uint8_t>& EsDescriptor() const override { return mEsDescriptor; }
    [[nodiscard]] uint64_t PrimingSamples() const override { return mPriming; }

    // Only a start at or after the end answers 12: the decoder zero-fills frames past the end.
    core::eError Read(uint64_t count, std::optional<uint64_t>& position, Sink sink) override;

private:
    const std::vector<uint8_t> mDecoderConfig;
    const std::vector<uint8_t> mEsDescriptor;
    const uint64_t mPriming;
    io::aac::AacDecoderFactory mDecoderFactory;
    std::unique_ptr<io::IAudioDecompressionSession> mSession;
};

} // namespace velkor::lumivar::audio
