/*
 * Gets one frame's header from the ProRes RAW library into a zero-filled 64-byte record, reads its
 * fields at fixed little-endian offsets, and supplies small conversions of those fields: CFA code
 * to pattern, crop margins to even values, and gain to exposure stops.
 */
#include "io/prraw/FrameHeader.h"

#include "core/ByteView.h"
#include "io/prraw/PRRawLibrary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velkor::lumivar::io::prraw {

FrameHeader ParseFrameHeaderRecord(std::span<const u8, FRAME_HEADER_RECORD_BYTES> record) {
    const core::ByteView view(record.data(), record.size(), core::eByteOrder::LITTLE_ENDIAN_ORDER);
    FrameHeader header;
    for (size_t i = 0; i < 4; ++i) {
        header.cropMargins[i] = view.U8(i);
    }
    header.cfaCode = view.U8(4);
    // Byte 5 is skipped, and bytes 58 to 63 are never read.
    header.whiteLevel = view.U16(6);
    header.redGain = view.F32(8);
    header.blueGain = view.F32(12);
    for (size_t i = 0; i < 9; ++i) {
        header.matrix[i] = view.F32(16 + 4 * i);
    }
    header.gain = view.F32(52);
    header.temperature = view.U16(56);
    return header;
}

bool ReadFrameHeader(const u8* data, size_t size, FrameHeader& header) {
    const PRRawFunctions* functions = Functions();
    // The library takes the frame size as 32 bits, so larger frames are refused rather than
    // truncated.
    if (!functions || !data || size > std::numeric_limits<u32>::max()) {
        return false;
    }
    // Zero-filled: a library that writes fewer bytes leaves zeros, never stale memory.
    std::array<u8, FRAME_HEADER_RECORD_BYTES> record{};
    if (functions->GetFrameHeaderMetadata(data, static_cast<u32>(size), record.data()) != 0) {
        return false;
    }
    header = ParseFrameHeaderRecord(record);
    return true;
}

std::optional<eCfaPattern> CfaPatternFromCode(u8 code) {
    switch (code) {
    case 0: return CFA_PATTERN_RGGB;
    case 1: return CFA_PATTERN_GRBG;
    case 2: return CFA_PATTERN_GBRG;
    case 3: return CFA_PATTERN_BGGR;
    default: return std::nullopt;
    }
}

eCfaPattern CfaPatternFromCodeOrThrow(u8 code) {
    if (const auto pattern = CfaPatternFromCode(code)) {
        return *pattern;
    }
    throw std::runtime_error("Unsupported CFA pattern for ProRes RAW");
}

std::array<u8, 4> EvenCropMargins(const std::array<u8, 4>& margins) {
    std::array<u8, 4> even{};
    for (size_t i = 0; i < 4; ++i) {
        const int m = margins[i];
        // Odd margins gain one: 7 becomes 8, 254 stays 254, and 255 would become 256, so it is
        // capped at 254.
        even[i] = static_cast<u8>(std::min(254, m + (m & 1)));
    }
    return even;
}

std::optional<float> ExposureFromGain(float gain) {
    // A gain of 2 gives 1 stop; a gain of 0 gives -inf and a negative gain gives NaN, and both are
    // rejected below.
    const float stops = std::log2(gain);
    if (!std::isfinite(stops)) {
        return std::nullopt;
    }
    return stops;
}

} // namespace velkor::lumivar::io::prraw
