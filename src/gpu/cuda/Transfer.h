#pragma once

#include <cstddef>
#include <cstdint>

#include <glm/vec3.hpp>

#include "gpu/cuda/Runtime.h"

namespace velkor::lumivar::gpu::cuda {

// Dimensions below zero count as zero.
[[nodiscard]] inline size_t Extent(int value) { return static_cast<size_t>(value < 0 ? 0 : value); }

// A copy of a whole 3D array from or to tightly packed host memory (rows, then slices); the caller
// sets the host address.
[[nodiscard]] inline CUDA_MEMCPY3D WholeArrayCopy(CUarray array, const glm::ivec3& dimensions, uint32_t bytesPerPixel,
                                                  bool toArray) {
    CUDA_MEMCPY3D copy{};
    const size_t rowBytes = Extent(dimensions.x) * bytesPerPixel;
    if (toArray) {
        copy.srcMemoryType = CU_MEMORYTYPE_HOST;
        copy.srcPitch = rowBytes;
        copy.srcHeight = Extent(dimensions.y);
        copy.dstMemoryType = CU_MEMORYTYPE_ARRAY;
        copy.dstArray = array;
    } else {
        copy.srcMemoryType = CU_MEMORYTYPE_ARRAY;
        copy.srcArray = array;
        copy.dstMemoryType = CU_MEMORYTYPE_HOST;
        copy.dstPitch = rowBytes;
        copy.dstHeight = Extent(dimensions.y);
    }
    copy.WidthInBytes = rowBytes;
    copy.Height = Extent(dimensions.y);
    copy.Depth = Extent(dimensions.z);
    return copy;
}

} // namespace velkor::lumivar::gpu::cuda
