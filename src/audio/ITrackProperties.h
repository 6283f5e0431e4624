#pragma once

#include "audio/AudioFormat.h"

#include <cstdint>
#include <vector>

namespace velkor::lumivar::audio {

// The description of one stream of audio samples. All counts are in sample frames.
class ITrackProperties {
public:
    virtual ~ITrackProperties() = default;
    [[nodiscard]] virtual eAudioCodec Codec() const = 0;
    [[nodiscard]] virtual uint64_t Channels() const = 0;
    [[nodiscard]] virtual uint64_t BitsPerSample() const = 0;
    // Frames per second.
    [[nodiscard]] virtual uint64_t SampleRate() const = 0;
    [[nodiscard]] virtual eAudioFormat SampleFormat() const = 0;
    // Frames the track offers.
    [[nodiscard]] virtual uint64_t SampleCount() const = 0;
    // For WAV the file's index among the folder's accepted audio files; for QuickTime the index into
    // the reader's audio track properties.
    [[nodiscard]] virtual uint64_t TrackIndex() const = 0;
};

// The second base of the AAC track classes.
class ITrackPropertiesAAC {
public:
    virtual ~ITrackPropertiesAAC() = default;
    // The AudioSpecificConfig.
    [[nodiscard]] virtual const std::vector<uint8_t>& DecoderConfig() const = 0;
    // The serialised elementary-stream descriptor.
    [[nodiscard]] virtual const std::vector<uint8_t>& EsDescriptor() const = 0;
    [[nodiscard]] virtual uint64_t PrimingSamples() const = 0;
};

} // namespace velkor::lumivar::audio
