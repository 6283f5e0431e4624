#pragma once

// What the synchronous read and the cache workers both work out from one DNG frame file.

#include "core/Metadata.h"
#include "core/Types.h"

#include <optional>

namespace velkor::lumivar::io::dng {
class ReaderDNG;
}

namespace velkor::lumivar::decoders {

// The layout a frame file's samples decode to, worked out from the file alone. Throws
// "Unsupported DNG compression" for a compression other than none or JPEG.
[[nodiscard]] eRawFormat FrameLayout(const io::dng::ReaderDNG& reader);

// The first TimeCodes value of the file's first directory as a little-endian word. A short entry
// (fewer than four bytes present) is zero-padded rather than read past its end.
[[nodiscard]] std::optional<u32> TimeCodeWord(const io::dng::ReaderDNG& reader);

} // namespace velkor::lumivar::decoders
