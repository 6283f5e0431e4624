#pragma once

#include "io/IAudioDecompressionSession.h"

#include <memory>

namespace velkor::lumivar::io::aac {

// The decompression session of one AAC track: owns its decoder for the track's life.
class AacDecompressionSession final : public IAudioDecompressionSession {
public:
    explicit AacDecompressionSession(std::unique_ptr<IAudioDecoder> decoder) : mDecoder(std::move(decoder)) {}

    [[nodiscard]] eAudioCodec Codec() const override { return AUDIO_CODEC_AAC; }
    [[nodiscard]] IAudioDecoder* Decoder() override { return mDecoder.get(); }
    // The held decoder's status; ERROR_DECODER_NOT_CREATED without one.
    [[nodiscard]] core::eError Status() const override {
        return mDecoder ? mDecoder->Status() : core::ERROR_DECODER_NOT_CREATED;
    }

private:
    std::unique_ptr<IAudioDecoder> mDecoder;
};

} // namespace velkor::lumivar::io::aac
