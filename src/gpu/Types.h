#pragma once

#include <cstdint>

#include "kernels/ComputeTypes.h"

namespace velkor::lumivar::gpu {

// The framework that drives a device. Our contexts report 2 or 3; 1 is a host framework for which
// there is no backend (only a host context reports it).
enum eComputeApi : uint32_t {
    COMPUTE_API_HOST_OTHER = 1,
    COMPUTE_API_OPENCL = 2,
    COMPUTE_API_CUDA = 3,
};

// How kernels use a memory object.
enum eMemoryDeviceAccess : uint32_t {
    MEMORY_DEVICE_ACCESS_READ = 0,
    MEMORY_DEVICE_ACCESS_WRITE = 1,
    MEMORY_DEVICE_ACCESS_READ_WRITE = 2,
};

// How the host may touch a memory object.
enum MemoryHostAccess : uint32_t {
    MEMORY_HOST_ACCESS_UNSPECIFIED = 0,
    MEMORY_HOST_ACCESS_READ_ONLY = 1,
    MEMORY_HOST_ACCESS_WRITE_ONLY = 2,
    MEMORY_HOST_ACCESS_NONE = 3,
};

// Where a memory object lives.
enum eMemoryLocation : uint32_t {
    MEMORY_LOCATION_DEVICE = 0,
    MEMORY_LOCATION_HOST_ALLOCATED = 1, // allocated by the runtime in host-accessible space
    MEMORY_LOCATION_HOST_USE = 2,       // the caller's host memory
};

// A program build option; a request passes a set of them.
enum eBuildOption : uint32_t {
    BUILD_OPTION_FAST_MATH = 0,
};

} // namespace velkor::lumivar::gpu
