#pragma once

#include "audio/AudioFormat.h"
#include "core/Error.h"
#include "io/IAudioDecoder.h"

namespace velkor::lumivar::io {

// One compressed-audio decoder for one track.
class IAudioDecompressionSession {
public:
    virtual ~IAudioDecompressionSession() = default;
    [[nodiscard]] virtual eAudioCodec Codec() const = 0;
    [[nodiscard]] virtual IAudioDecoder* Decoder() = 0;
    // The held decoder's status.
    [[nodiscard]] virtual core::eError Status() const = 0;
};

} // namespace velkor::lumivar::io
