#pragma once

#include "io/dng/ReaderDNG.h"
#include "maths/color/ProfileDNG.h"

namespace velkor::lumivar::io::dng {

// The colour tags of IFD0 for the DNG profile. Raises "Invalid TIFF read request, tag N not present"
// for a matrix tag that is required and absent or shorter than nine values. An AsShotNeutral with
// fewer than three values, or an AsShotWhiteXY with fewer than two, counts as absent.
[[nodiscard]] maths::color::DngColorTags ReadDngColorTags(const ReaderDNG& reader);

} // namespace velkor::lumivar::io::dng
