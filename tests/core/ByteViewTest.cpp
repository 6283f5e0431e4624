/*
 * Pins the byte-order, bounds and cursor rules of ByteView and ByteReader over a fixed eight-byte
 * buffer. A view reads little-endian unless told otherwise, and WithOrder and Sub read the same
 * bytes under a chosen order or range. Any read that would cross the end is refused with
 * ByteViewError, including one where offset plus count overflows.
 */
#include "core/ByteView.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

using namespace velkor::lumivar::core;

namespace {

// Ascending values make each expected integer show which bytes were read and in what order.
constexpr std::array<uint8_t, 8> kBytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

TEST(ByteView, ReadsBothByteOrders) {
    const ByteView little(kBytes.data(), kBytes.size());
    const ByteView big = little.WithOrder(eByteOrder::BIG_ENDIAN_ORDER);
    EXPECT_EQ(little.U16(0), 0x0201);
    EXPECT_EQ(big.U16(0), 0x0102);
    // Bytes 1 to 3 read little-endian, 0x02, 0x03 and 0x04, give 0x040302.
    EXPECT_EQ(little.U24(1), 0x040302u);
    EXPECT_EQ(big.U32(4), 0x05060708u);
    EXPECT_EQ(little.U64(0), 0x0807060504030201ull);
    EXPECT_EQ(big.I16(0), 0x0102);
}

TEST(ByteView, RefusesEveryReadThatLeavesTheView) {
    const ByteView view(kBytes.data(), kBytes.size());
    struct Row { size_t offset, count; const char* why; };
    const Row rows[] = {
        {8, 1, "one past the end"},
        {7, 2, "straddles the end"},
        {SIZE_MAX, 2, "offset overflows"},
        {2, SIZE_MAX, "count overflows with the offset"},
    };
    for (const auto& row : rows) {
        EXPECT_FALSE(view.Has(row.offset, row.count)) << row.why;
        EXPECT_THROW((void)view.Sub(row.offset, row.count), ByteViewError) << row.why;
    }
    EXPECT_THROW((void)view.U32(6), ByteViewError);
    // SIZE_MAX / 2 elements of four bytes each overflow the byte count, and that must be refused
    // rather than wrap.
    EXPECT_THROW(view.CheckArray(0, SIZE_MAX / 2, 4), ByteViewError);
    // An empty view at exactly the end is allowed.
    EXPECT_NO_THROW((void)view.Sub(8, 0));
}

TEST(ByteView, SubViewsAreBoundedByTheirOwnSize) {
    const ByteView view(kBytes.data(), kBytes.size(), eByteOrder::BIG_ENDIAN_ORDER);
    const ByteView sub = view.Sub(2, 4);
    EXPECT_EQ(sub.Order(), eByteOrder::BIG_ENDIAN_ORDER);
    EXPECT_EQ(sub.U32(0), 0x03040506u);
    EXPECT_THROW((void)sub.U8(4), ByteViewError);
}

TEST(ByteReader, AdvancesAndStopsAtTheEnd) {
    ByteReader reader(ByteView(kBytes.data(), kBytes.size()));
    EXPECT_EQ(reader.U8(), 0x01);
    // The U16 reads bytes 1 and 2 little-endian, so Take(4) then covers bytes 3 to 6 and leaves
    // one byte.
    EXPECT_EQ(reader.U16(), 0x0302);
    const ByteView taken = reader.Take(4);
    EXPECT_EQ(taken.U8(3), 0x07);
    EXPECT_EQ(reader.Remaining(), 1u);
    EXPECT_THROW((void)reader.U16(), ByteViewError);
    EXPECT_EQ(reader.Position(), 7u) << "a refused read does not move the cursor";
}

TEST(ByteView, TextStopsAtNul) {
    const char text[] = {'a', 'p', 'r', 'n', 0, 'x'};
    const ByteView view(text, sizeof text);
    EXPECT_EQ(view.Text(0, 6), "aprn");
    EXPECT_EQ(view.Text(0, 3), "apr");
}

} // namespace
