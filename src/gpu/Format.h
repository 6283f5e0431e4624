#pragma once

#include <cstdint>

#include "gpu/Types.h"

namespace velkor::lumivar::gpu {

// Channel count, bits per channel and bytes per pixel of a format. Formats 0 and 2 and any value
// outside 0..13 throw std::runtime_error "Unhandled GPU format". Formats 7 and 9 have sizes (kernels
// write output buffers in them) although no backend makes an image in them.
[[nodiscard]] uint32_t GetChannelCount(eFormat format);
[[nodiscard]] uint32_t GetBitsPerChannel(eFormat format);
[[nodiscard]] uint32_t GetBytesPerPixel(eFormat format);

} // namespace velkor::lumivar::gpu
