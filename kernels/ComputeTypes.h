// Types and enumerations shared by the host and the kernels. This header compiles as host C++, as
// OpenCL C and as CUDA source: the enumerations carry the same numbers on both sides.
#ifndef LUMIVAR_KERNELS_COMPUTE_TYPES_H
#define LUMIVAR_KERNELS_COMPUTE_TYPES_H

#if defined(__OPENCL_VERSION__) || defined(__CUDACC__) || defined(__CUDACC_RTC__)
// Kernel side: plain enumerations (OpenCL C has no fixed underlying types).
#define COMPUTE_ENUM_BASE
#define COMPUTE_NAMESPACE_BEGIN
#define COMPUTE_NAMESPACE_END
#else
// Host side: every enumeration is a u32, so every stored 32-bit value is a valid object.
#include <cstdint>
#define COMPUTE_ENUM_BASE : std::uint32_t
#define COMPUTE_NAMESPACE_BEGIN namespace velkor::lumivar {
#define COMPUTE_NAMESPACE_END }
#endif

COMPUTE_NAMESPACE_BEGIN

// Pixel formats of images and output buffers.
typedef enum eFormat COMPUTE_ENUM_BASE {
    FORMAT_ARGB8 = 0,
    FORMAT_BGRA8 = 1,
    FORMAT_BGRX8 = 2,
    FORMAT_RGBA8 = 3,
    FORMAT_RGBX8 = 4,
    FORMAT_RGB8 = 5,
    FORMAT_R8 = 6,
    FORMAT_ARGB16 = 7,
    FORMAT_BGRA16 = 8,
    FORMAT_BGRX16 = 9,
    FORMAT_RGBA16 = 10,
    FORMAT_RGBX16 = 11,
    FORMAT_RGB16 = 12,
    FORMAT_R16 = 13
} eFormat;

COMPUTE_NAMESPACE_END

#endif
