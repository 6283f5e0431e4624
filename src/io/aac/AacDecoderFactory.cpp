/*
 * Builds every AAC decoder as an AacStreamDecoder that opens its codec through
 * MakeLibavAacBackend, so the choice of codec implementation is made here.
 */
#include "io/aac/AacDecoderFactory.h"

#include "io/aac/AacStreamDecoder.h"
#include "io/aac/LibavAacBackend.h"

namespace velkor::lumivar::io::aac {

std::unique_ptr<IAudioDecoder> CreateAacDecoder(const audio::ITrackProperties& track, u8 payloadType) {
    return std::make_unique<AacStreamDecoder>(track, payloadType, MakeLibavAacBackend);
}

} // namespace velkor::lumivar::io::aac
