/*
 * Derives two facts from one DNG frame file's reader: the raw layout its samples decode to, and
 * the TimeCodes word of its first directory.
 */
#include "decoders/DngFrame.h"

#include "io/dng/ReaderDNG.h"

#include <algorithm>
#include <stdexcept>

namespace velkor::lumivar::decoders {

namespace {

constexpr uint16_t kTagTimeCodes = 51043;
constexpr i32 kCompressionNone = 1;
constexpr i32 kCompressionJpeg = 7;

} // namespace

// Uncompressed samples take 8 or 16 bits according to their depth, while JPEG-compressed ones
// always take 16. A 12-bit uncompressed CFA frame gives RAW_FORMAT_CFA_16.
eRawFormat FrameLayout(const io::dng::ReaderDNG& reader) {
    const bool linear = reader.IsLinearRaw();
    const u64 bits = reader.BitsPerSample();
    switch (reader.Compression()) {
    case kCompressionNone:
        if (linear) {
            return bits > 8 ? RAW_FORMAT_LINEAR_16 : RAW_FORMAT_LINEAR_8;
        }
        return bits <= 8 ? RAW_FORMAT_CFA_8 : RAW_FORMAT_CFA_16;
    case kCompressionJpeg: return linear ? RAW_FORMAT_LINEAR_16 : RAW_FORMAT_CFA_16;
    default: throw std::runtime_error("Unsupported DNG compression");
    }
}

std::optional<u32> TimeCodeWord(const io::dng::ReaderDNG& reader) {
    const io::dng::IfdEntry* entry = reader.Entry(io::dng::ReaderDNG::eDirectory::IFD0, kTagTimeCodes);
    if (entry == nullptr || entry->count < 1 || !entry->readable || entry->value.empty()) {
        return std::nullopt;
    }
    // Byte i goes to bits 8i upward, so the bytes 01 02 give 0x0201.
    u32 word = 0;
    const size_t n = std::min<size_t>(4, entry->value.size());
    for (size_t i = 0; i < n; ++i) {
        word |= static_cast<u32>(entry->value[i]) << (8 * i);
    }
    return word;
}

} // namespace velkor::lumivar::decoders
