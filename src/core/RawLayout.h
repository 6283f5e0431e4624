#pragma once

// The one table from a raw sample layout to the GPU image format that holds it and the bytes one
// pixel takes in a decoded host frame. The DNG reader sizes its output by it, the decoder instances
// create their raw images and check frames against it.

#include "core/Metadata.h"
#include "core/Types.h"
#include "kernels/ComputeTypes.h"

namespace velkor::lumivar {

// R8 for the 8-bit layouts, R16 for the 16-bit single-sample ones, RGBA16 for four 16-bit channels.
// Throws std::runtime_error "Unhandled Raw format" for any other value.
[[nodiscard]] eFormat RawFormatToGpuFormat(eRawFormat format);

// 1, 2 or 8; throws "Unhandled Raw format" for any other value.
[[nodiscard]] u32 RawFormatBytesPerPixel(eRawFormat format);

} // namespace velkor::lumivar
