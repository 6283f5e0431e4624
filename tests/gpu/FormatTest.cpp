/*
 * Pins the eFormat helpers. For every value from -1 to 14, the channel count, bits per channel and
 * bytes per pixel must match the table. Values without a shape must make all three helpers throw
 * runtime_error with one shared message. A second test fixes the numbers of three named formats
 * and the 4-byte size of the enums the kernels share with the host.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "gpu/ContextUseGuard.h"
#include "gpu/Format.h"

namespace velkor::lumivar::gpu {
namespace {

struct FormatRow {
    int value;
    int channels; // -1: throws
    int bits;
    int bytes;
};

// Every value from -1 to 14: 0, 2 and the values outside 0..13 have no shape.
const FormatRow kFormats[] = {
    {-1, -1, -1, -1}, {0, -1, -1, -1}, {1, 4, 8, 4},  {2, -1, -1, -1}, {3, 4, 8, 4},   {4, 4, 8, 4},
    {5, 3, 8, 3},     {6, 1, 8, 1},    {7, 4, 16, 8}, {8, 4, 16, 8},   {9, 4, 16, 8},  {10, 4, 16, 8},
    {11, 4, 16, 8},   {12, 3, 16, 6},  {13, 1, 16, 2}, {14, -1, -1, -1},
};

// Taking a function pointer lets one helper check each of the three getters. FAIL inside the try
// reports a value that returned instead of throwing.
void ExpectUnhandled(uint32_t (*function)(eFormat), eFormat format) {
    try {
        (void)function(format);
        FAIL() << "format " << static_cast<int>(format) << " accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Unhandled GPU format");
    }
}

TEST(GpuFormat, ShapesOfEveryValue) {
    for (const FormatRow& row : kFormats) {
        SCOPED_TRACE(row.value);
        // -1 goes through uint32_t first, so the enum receives 0xFFFFFFFF, far outside the named
        // values.
        const auto format = static_cast<eFormat>(static_cast<uint32_t>(row.value));
        if (row.channels < 0) {
            ExpectUnhandled(&GetChannelCount, format);
            ExpectUnhandled(&GetBitsPerChannel, format);
            ExpectUnhandled(&GetBytesPerPixel, format);
            continue;
        }
        EXPECT_EQ(GetChannelCount(format), static_cast<uint32_t>(row.channels));
        EXPECT_EQ(GetBitsPerChannel(format), static_cast<uint32_t>(row.bits));
        EXPECT_EQ(GetBytesPerPixel(format), static_cast<uint32_t>(row.bytes));
    }
}

TEST(GpuFormat, KernelNamesCarryTheHostNumbers) {
    EXPECT_EQ(FORMAT_ARGB8, 0u);
    EXPECT_EQ(FORMAT_BGRX16, 9u);
    EXPECT_EQ(FORMAT_R16, 13u);
    static_assert(sizeof(eFormat) == 4);
    static_assert(sizeof(eComputeApi) == 4 && sizeof(eMemoryDeviceAccess) == 4 && sizeof(MemoryHostAccess) == 4 &&
                  sizeof(eMemoryLocation) == 4 && sizeof(eBuildOption) == 4);
}

} // namespace
} // namespace velkor::lumivar::gpu
