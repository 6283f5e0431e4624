#include "io/aac/AacDecoderFactory.h"

#include "io/aac/AacDecoder.h"

namespace velkor::lumivar::io::aac {

std::unique_ptr<IAudioDecoder> CreateAacDecoder(const audio::ITrackProperties&, u8) {
    // No AAC codec is wired in yet: the base decoder reports ERROR_DECODER_NOT_CREATED and refuses to
    // decode, so AAC tracks answer codes instead of sound.
    return std::make_unique<AacDecoder>();
}

} // namespace velkor::lumivar::io::aac
