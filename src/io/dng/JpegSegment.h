#pragma once

#include "core/Error.h"

#include <cstdint>

namespace velkor::lumivar::io::dng {

// Decodes one lossless JPEG (Huffman, predictive) segment of a DNG strip or tile into its
// dims[0] x dims[1] rectangle of native-order 16-bit samples at out, whose rows lie outStride samples
// apart (0: dims[0], rows back to back). The JPEG's samples (rows of X pixels of Ns interleaved
// samples) fill the rectangle row by row. Returns ERROR_NONE, ERROR_FAILED (malformed markers or
// tables), ERROR_READ_FAILED (the scan needs bits the segment does not hold) or
// ERROR_DECODED_SIZE_MISMATCH (the JPEG's sample count differs from the segment's; nothing written).
[[nodiscard]] core::eError DecodeLosslessJpegSegment(uint16_t* out, const uint8_t* data, uint64_t size,
                                                     const uint32_t* dims, uint64_t outStride = 0);

// Decodes one DCT-coded 12-bit segment (through DCMTK's IJG 12-bit codec) into its dims[0] x dims[1]
// rectangle at out (rows outStride samples apart, 0: dims[0]); when bitsPerSample exceeds 12 the
// samples are shifted up to that depth. Returns ERROR_NONE, ERROR_READ_FAILED (the stream cannot be
// read) or ERROR_DECODED_SIZE_MISMATCH (a precision other than 12, or a decoded size other than the
// segment's; nothing written).
[[nodiscard]] core::eError DecodeJpegSegment(uint16_t* out, const uint8_t* data, uint64_t size,
                                             const uint32_t* dims, uint32_t bitsPerSample, uint64_t outStride = 0);

// What a bounded scan of a JPEG stream's markers finds about its frame header.
struct JpegFrameInfo {
    bool found = false;     // a SOFn marker with a readable header was met
    uint8_t marker = 0;     // its code (0xC0 to 0xCF except C4, C8, CC)
    uint8_t precision = 0;  // P
    uint16_t lines = 0;     // Y
    uint16_t samplesPerLine = 0; // X
    uint8_t components = 0; // Nf
    [[nodiscard]] bool Lossless() const { return marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF; }
};

// Walks the markers of a JPEG stream up to its first SOFn without reading past size bytes.
[[nodiscard]] JpegFrameInfo ScanJpegFrameHeader(const uint8_t* data, uint64_t size);

namespace detail {
// Test hook: false routes every scan through the general row loop instead of the specialised ones.
void SetLosslessFastPaths(bool enabled);
} // namespace detail

} // namespace velkor::lumivar::io::dng
