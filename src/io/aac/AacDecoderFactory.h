#pragma once

#include "audio/ITrackProperties.h"
#include "core/Types.h"
#include "io/IAudioDecoder.h"

#include <functional>
#include <memory>

namespace velkor::lumivar::io::aac {

// Makes the AAC decoder for a track (whose properties are also an audio::ITrackPropertiesAAC) and an
// AAC payload type (0: raw AAC). The one place that chooses the decoder implementation.
[[nodiscard]] std::unique_ptr<IAudioDecoder> CreateAacDecoder(const audio::ITrackProperties& track, u8 payloadType);

// The shape of CreateAacDecoder, for callers that take a decoder maker (tests pass scripted decoders).
using AacDecoderFactory = std::function<std::unique_ptr<IAudioDecoder>(const audio::ITrackProperties&, u8)>;

} // namespace velkor::lumivar::io::aac
