/*
 * Maps each GPU format to its channel count and bits per channel in one switch. The three public
 * queries all read their answer from that switch, and a format it lacks throws.
 */
#include "gpu/Format.h"

#include <stdexcept>

namespace velkor::lumivar::gpu {

namespace {

struct FormatShape {
    uint32_t channels;
    uint32_t bits;
};

FormatShape Shape(eFormat format) {
    switch (format) {
    case FORMAT_BGRA8:
    case FORMAT_RGBA8:
    case FORMAT_RGBX8:
        return {4, 8};
    case FORMAT_RGB8:
        return {3, 8};
    case FORMAT_R8:
        return {1, 8};
    case FORMAT_ARGB16:
    case FORMAT_BGRA16:
    case FORMAT_BGRX16:
    case FORMAT_RGBA16:
    case FORMAT_RGBX16:
        return {4, 16};
    case FORMAT_RGB16:
        return {3, 16};
    case FORMAT_R16:
        return {1, 16};
    default:
        throw std::runtime_error("Unhandled GPU format");
    }
}

} // namespace

uint32_t GetChannelCount(eFormat format) { return Shape(format).channels; }

uint32_t GetBitsPerChannel(eFormat format) { return Shape(format).bits; }

uint32_t GetBytesPerPixel(eFormat format) {
    const FormatShape shape = Shape(format);
    // Bytes per pixel come out whole: FORMAT_RGB16 gives 3 x 16 / 8 = 6, and FORMAT_R8 gives 1 x 8
    // / 8 = 1.
    return shape.channels * shape.bits / 8;
}

} // namespace velkor::lumivar::gpu
