#pragma once

#include <cstddef>
#include <cstdint>

namespace velkor::lumivar::io::dng {

// Unpacks one row of `count` samples of 10, 12 or 14 bits stored as a big-endian bit stream (the
// first sample in the most significant bits of the first byte). The row holds ceil(count x bits / 8)
// bytes; nothing beyond them is read.
void UnpackRow10(const uint8_t* in, uint16_t* out, size_t count);
void UnpackRow12(const uint8_t* in, uint16_t* out, size_t count);
void UnpackRow14(const uint8_t* in, uint16_t* out, size_t count);

// Copies 16-bit samples stored in the other byte order, swapping each.
void CopySwapped16(const uint8_t* in, uint16_t* out, size_t count);

} // namespace velkor::lumivar::io::dng
