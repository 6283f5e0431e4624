// The segment decoders: 2 bytes of width, 2 of height (the top bit of the width routes the segment to
// the DCT decoder, the top bit of the height chooses its 16-bit frame depth), then the segment.
#include "io/dng/JpegSegment.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace velkor::lumivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const bool dct = data[0] & 0x80;
    const bool deep = data[2] & 0x80;
    const uint32_t dims[2] = {static_cast<uint32_t>((data[0] & 0x7F) << 8 | data[1]),
                              static_cast<uint32_t>((data[2] & 0x7F) << 8 | data[3])};
    if (uint64_t{dims[0]} * dims[1] > (1u << 22)) return 0;
    std::vector<uint16_t> out(size_t{dims[0]} * dims[1] + 1);
    const uint8_t* segment = data + 4;
    const uint64_t n = size - 4;
    if (dct) (void)io::dng::DecodeJpegSegment(out.data(), segment, n, dims, deep ? 16 : 12);
    else (void)io::dng::DecodeLosslessJpegSegment(out.data(), segment, n, dims);
    (void)io::dng::ScanJpegFrameHeader(segment, n);
    return 0;
}
