/*
 * Gives the base decoder's Decode, which reports ERROR_NOT_SUPPORTED and ignores its arguments.
 */
#include "io/aac/AacDecoder.h"

namespace velkor::lumivar::io::aac {

core::eError AacDecoder::Decode(const PacketSource&, u64, u64, std::vector<u8>*) {
    return core::ERROR_NOT_SUPPORTED;
}

} // namespace velkor::lumivar::io::aac
