// The segment decoders: 2 bytes of width, 2 of height (the top bit of the width routes the segment to
// the DCT decoder, the top bit of the height chooses its 16-bit frame depth), then the segment.
// A lossless segment is decoded twice, by the fast row decoders and by the step-by-step reference,
// which must agree on the result and on every sample written.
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
    if (dct) {
        (void)io::dng::DecodeJpegSegment(out.data(), segment, n, dims, deep ? 16 : 12);
    } else {
        const core::eError fast = io::dng::DecodeLosslessJpegSegment(out.data(), segment, n, dims);
        std::vector<uint16_t> reference(out.size());
        io::dng::detail::SetLosslessFastPaths(false);
        const core::eError slow = io::dng::DecodeLosslessJpegSegment(reference.data(), segment, n, dims);
        io::dng::detail::SetLosslessFastPaths(true);
        if (fast != slow || out != reference) __builtin_trap();
    }
    (void)io::dng::ScanJpegFrameHeader(segment, n);
    return 0;
}
