#pragma once

#include "audio/ITrackProperties.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velkor::lumivar::audio {

// The properties of a PCM track of a QuickTime file, as the container reader found them.
class TrackPropertiesQuickTime : public ITrackProperties {
public:
    TrackPropertiesQuickTime(eAudioCodec codec, uint64_t channels, uint64_t bitsPerSample, uint64_t sampleRate,
                             eAudioFormat format, uint64_t sampleCount, uint64_t trackIndex)
        : mCodec(codec), mChannels(channels), mBitsPerSample(bitsPerSample), mSampleRate(sampleRate),
          mFormat(format), mSampleCount(sampleCount), mTrackIndex(trackIndex) {}

    [[nodiscard]] eAudioCodec Codec() const override { return mCodec; }
    [[nodiscard]] uint64_t Channels() const override { return mChannels; }
    [[nodiscard]] uint64_t BitsPerSample() const override { return mBitsPerSample; }
    [[nodiscard]] uint64_t SampleRate() const override { return mSampleRate; }
    [[nodiscard]] eAudioFormat SampleFormat() const override { return mFormat; }
    [[nodiscard]] uint64_t SampleCount() const override { return mSampleCount; }
    [[nodiscard]] uint64_t TrackIndex() const override { return mTrackIndex; }

protected:
    void SetSampleCount(uint64_t count) { mSampleCount = count; }

private:
    eAudioCodec mCodec;
    uint64_t mChannels;
    uint64_t mBitsPerSample;
    uint64_t mSampleRate;
    eAudioFormat mFormat;
    uint64_t mSampleCount;
    uint64_t mTrackIndex;
};

// The first entry of a track's edit list, as far as the AAC priming needs it.
struct FirstEdit {
    int64_t mediaTime = 0;         // in the track's media time scale; -1 is an empty edit
    uint32_t mediaTimeScale = 0;
};

// The properties of an AAC track of a QuickTime file. The decoder delivers 32-bit float, so the
// format is always 16; the frame count excludes the encoder's priming frames.
class TrackPropertiesQuickTimeAAC final : public TrackPropertiesQuickTime, public ITrackPropertiesAAC {
public:
    // The usual AAC encoder delay when the file does not say otherwise.
    static constexpr uint64_t DEFAULT_PRIMING = 2112;

    // totalFrames: the track's media duration in frames of sampleRate (priming included).
    TrackPropertiesQuickTimeAAC(uint64_t channels, uint64_t bitsPerSample, uint64_t sampleRate,
                                std::vector<uint8_t> decoderConfig, std::vector<uint8_t> esDescriptor,
                                std::optional<FirstEdit> firstEdit, uint64_t totalFrames, uint64_t trackIndex)
        : TrackPropertiesQuickTime(AUDIO_CODEC_AAC, channels, bitsPerSample, sampleRate, AUDIO_FORMAT_FLOAT32, 0,
                                   trackIndex),
          mDecoderConfig(std::move(decoderConfig)), mEsDescriptor(std::move(esDescriptor)),
          mPriming(Priming(sampleRate, firstEdit)) {
        SetSampleCount(totalFrames > mPriming ? totalFrames - mPriming : 0);
    }

    [[nodiscard]] const std::vector<uint8_t>& DecoderConfig() const override { return mDecoderConfig; }
    [[nodiscard]] const std::vector<uint8_t>& EsDescriptor() const override { return mEsDescriptor; }
    [[nodiscard]] uint64_t PrimingSamples() const override { return mPriming; }

    // Only the first edit counts: its media time, in frames of the sample rate, is the priming.
    // A media time of 0 (or an empty edit) leaves the default.
    [[nodiscard]] static uint64_t Priming(uint64_t sampleRate, const std::optional<FirstEdit>& firstEdit) {
        if (sampleRate == 0 || !firstEdit || firstEdit->mediaTime <= 0 || firstEdit->mediaTimeScale == 0) {
            return DEFAULT_PRIMING;
        }
        // 128-bit: a 64-bit media time times a rate can exceed 64 bits.
        const unsigned __int128 numerator =
            static_cast<unsigned __int128>(sampleRate) * static_cast<uint64_t>(firstEdit->mediaTime);
        const unsigned __int128 scale = firstEdit->mediaTimeScale;
        const unsigned __int128 rounded = (numerator + scale / 2) / scale;
        if (rounded == 0 || rounded > UINT64_MAX) {
            return DEFAULT_PRIMING;
        }
        return static_cast<uint64_t>(rounded);
    }

private:
    std::vector<uint8_t> mDecoderConfig;
    std::vector<uint8_t> mEsDescriptor;
    uint64_t mPriming;
};

} // namespace velkor::lumivar::audio
