/*
 * Maps each raw sample layout to its GPU image format and its host bytes per pixel through a
 * single switch, so the two public lookups cannot disagree about a layout.
 */
#include "core/RawLayout.h"

#include <stdexcept>

namespace velkor::lumivar {

namespace {

struct Layout {
    eFormat format;
    u32 bytesPerPixel;
};

Layout LayoutOf(eRawFormat format) {
    switch (format) {
    case RAW_FORMAT_LINEAR_8:
    case RAW_FORMAT_CFA_8: return {FORMAT_R8, 1};
    case RAW_FORMAT_LINEAR_16:
    case RAW_FORMAT_CFA_16:
    case RAW_FORMAT_SINGLE_16: return {FORMAT_R16, 2};
    case RAW_FORMAT_RGBA_16: return {FORMAT_RGBA16, 8};
    // Any value not listed, including an integer cast to the enumeration, throws here instead of
    // yielding a zero-byte layout.
    default: throw std::runtime_error("Unhandled Raw format");
    }
}

} // namespace

eFormat RawFormatToGpuFormat(eRawFormat format) { return LayoutOf(format).format; }

u32 RawFormatBytesPerPixel(eRawFormat format) { return LayoutOf(format).bytesPerPixel; }

} // namespace velkor::lumivar
