#pragma once

#include "audio/AudioFormat.h"

#include <cstdint>
#include <vector>

namespace velkor::lumivar::audio {

// The format of one stream of audio: what a container reader hands out and every track answers.
class ITrackProperties {
public:
    virtual ~ITrackProperties() = default;
    [[nodiscard]] virtual eAudioCodec Codec() const = 0;
    [[nodiscard]] virtual uint64_t Channels() const = 0;
    [[nodiscard]] virtual uint64_t BitsPerSample() const = 0;
    [[nodiscard]] virtual uint64_t SampleRate() const = 0;       // frames per second
    [[nodiscard]] virtual eAudioFormat SampleFormat() const = 0;
    [[nodiscard]] virtual uint64_t SampleCount() const = 0;      // frames the track offers
    [[nodiscard]] virtual uint64_t TrackIndex() const = 0;
};

// What an AAC track adds: the AudioSpecificConfig, the elementary-stream descriptor as stored in the
// file, and the encoder's priming frames at the start of the decoded stream.
class ITrackPropertiesAAC {
public:
    virtual ~ITrackPropertiesAAC() = default;
    [[nodiscard]] virtual const std::vector<uint8_t>& DecoderConfig() const = 0;
    [[nodiscard]] virtual const std::vector<uint8_t>& EsDescriptor() const = 0;
    [[nodiscard]] virtual uint64_t PrimingSamples() const = 0;
};

} // namespace velkor::lumivar::audio
