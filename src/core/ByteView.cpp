/*
 * Implements ByteView's out-of-line reads. The range checks throw ByteViewError with the offset,
 * count and view size in the message. The integer read assembles bytes in the view's byte order,
 * and the float and text reads are built on it.
 */
#include "core/ByteView.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velkor::lumivar::core {

void ByteView::Check(size_t offset, size_t count) const {
    if (!Has(offset, count))
        throw ByteViewError("read of " + std::to_string(count) + " bytes at " + std::to_string(offset) +
                            " leaves data of " + std::to_string(mSize) + " bytes");
}

void ByteView::CheckArray(size_t offset, size_t count, size_t itemSize) const {
    // HasArray rejects a count times itemSize that would overflow before the range test, so a huge
    // count fails here instead of wrapping.
    if (!HasArray(offset, count, itemSize))
        throw ByteViewError("read of " + std::to_string(count) + " items of " + std::to_string(itemSize) +
                            " bytes at " + std::to_string(offset) + " leaves data of " + std::to_string(mSize) +
                            " bytes");
}

// Assembles the given number of bytes (2, 3, 4 or 8 from the callers) into the low bits. Bytes 12
// 34 read as 0x1234 big-endian and as 0x3412 little-endian.
uint64_t ByteView::Read(size_t offset, size_t width) const {
    Check(offset, width);
    uint64_t value = 0;
    if (mOrder == eByteOrder::BIG_ENDIAN_ORDER) {
        for (size_t i = 0; i < width; ++i)
            value = (value << 8) | mData[offset + i];
    } else {
        for (size_t i = width; i-- > 0;)
            value = (value << 8) | mData[offset + i];
    }
    return value;
}

// bit_cast reinterprets the already ordered 32-bit pattern, so the byte order applies to floats as
// well.
float ByteView::F32(size_t offset) const { return std::bit_cast<float>(U32(offset)); }

double ByteView::F64(size_t offset) const { return std::bit_cast<double>(U64(offset)); }

std::string ByteView::Text(size_t offset, size_t count) const {
    const auto bytes = Bytes(offset, count);
    // The whole range is checked even when a NUL ends the text early. With no NUL, all count bytes
    // are kept.
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    return std::string(bytes.begin(), end);
}

} // namespace velkor::lumivar::core
