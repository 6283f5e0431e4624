// Platform detection, precision policy and the macros that let one kernel text compile both as
// OpenCL C 1.2 and as CUDA (NVRTC). Shared code stays in the common subset of the two languages:
// no references, templates, overloading, default arguments or recursion; vector literals, swizzles and
// conversions only through make_*, GET_* and convert_*; comparisons of vectors only as select masks;
// an 'f' on every float literal (pocl has fp64, so a stray double compiles there and fails elsewhere).
#ifndef LUMIVAR_KERNELS_COMPUTE_DEFINES_H
#define LUMIVAR_KERNELS_COMPUTE_DEFINES_H

#if defined(__OPENCL_VERSION__)
// Detection checks OpenCL first. When neither platform macro is set, as in a host compiler,
// everything below is skipped up to the final guard, so including this header there defines
// nothing but the guard.
#define COMPUTE_PLATFORM_OPENCL 1
#elif defined(__CUDA_ARCH__) || defined(__CUDACC_RTC__)
#define COMPUTE_PLATFORM_CUDA 1
#endif

#if defined(COMPUTE_PLATFORM_OPENCL) || defined(COMPUTE_PLATFORM_CUDA)

// ---------------------------------------------------------------------------------------------- OpenCL
#if defined(COMPUTE_PLATFORM_OPENCL)

#if defined(cl_khr_fp16) && defined(COMPUTE_ALLOW_FP16)
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
#define SUPPORTS_NATIVE_HALF_PRECISION 1
// With fp16 enabled, the scalar form converts. The vector forms are OpenCL vector literals, which
// take either one scalar to broadcast or components that add up to the vector width.
#define make_half(x) convert_half(x)
#define make_half2(...) ((half2)(__VA_ARGS__))
#define make_half3(...) ((half3)(__VA_ARGS__))
#define make_half4(...) ((half4)(__VA_ARGS__))
#else
// The host never defines COMPUTE_ALLOW_FP16: OpenCL kernels always compute in 32-bit float.
#define half float
// Half vector types, half conversions and half image reads and writes all become their float
// versions, so shared code written in half compiles unchanged.
#define half2 float2
#define half3 float3
#define half4 float4
#define half8 float8
#define convert_half convert_float
#define convert_half2 convert_float2
#define convert_half3 convert_float3
#define convert_half4 convert_float4
#define read_imageh read_imagef
#define write_imageh write_imagef
#define make_half(x) ((float)(x))
#define make_half2(...) ((float2)(__VA_ARGS__))
#define make_half3(...) ((float3)(__VA_ARGS__))
#define make_half4(...) ((float4)(__VA_ARGS__))
#endif

// Each make_* is an OpenCL vector literal. One scalar fills every component, and a smaller vector
// can be combined with scalars, as the 3D reads below do with (float4)((coord), 0.0f).
#define make_float2(...) ((float2)(__VA_ARGS__))
#define make_float3(...) ((float3)(__VA_ARGS__))
#define make_float4(...) ((float4)(__VA_ARGS__))
#define make_int2(...) ((int2)(__VA_ARGS__))
#define make_int3(...) ((int3)(__VA_ARGS__))
#define make_int4(...) ((int4)(__VA_ARGS__))
#define make_uint2(...) ((uint2)(__VA_ARGS__))
#define make_uint3(...) ((uint3)(__VA_ARGS__))
#define make_uint4(...) ((uint4)(__VA_ARGS__))
#define make_uchar3(...) ((uchar3)(__VA_ARGS__))
#define make_uchar4(...) ((uchar4)(__VA_ARGS__))
#define make_ushort2(...) ((ushort2)(__VA_ARGS__))
#define make_ushort3(...) ((ushort3)(__VA_ARGS__))
#define make_ushort4(...) ((ushort4)(__VA_ARGS__))
#define make_short2(...) ((short2)(__VA_ARGS__))
#define make_short3(...) ((short3)(__VA_ARGS__))
#define make_short4(...) ((short4)(__VA_ARGS__))

// Each sampler value is one bit mask combining coordinate mode, clamp-to-edge addressing and
// filter, passed as the sampler argument of read_imagef. Normalised coordinates run from 0 to 1
// across the image; pixel coordinates are in texels.
#define SAMPLER_NORMALIZED_CLAMP_TO_EDGE_LINEAR (CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_LINEAR)
#define SAMPLER_NORMALIZED_CLAMP_TO_EDGE_POINT (CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST)
#define SAMPLER_PIXEL_CLAMP_TO_EDGE_LINEAR (CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_LINEAR)
#define SAMPLER_PIXEL_CLAMP_TO_EDGE_POINT (CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST)

// The cast from size_t to int keeps index arithmetic with int coordinates signed.
#define GLOBAL_ID_X ((int)get_global_id(0))
#define GLOBAL_ID_Y ((int)get_global_id(1))
// Only this branch defines the global-offset macros.
#define GLOBAL_ID_OFFSET_X ((int)get_global_offset(0))
#define GLOBAL_ID_OFFSET_Y ((int)get_global_offset(1))

// PRIVATE makes helpers static inline so each stays local to the kernel program. DEVICE tags
// pointer parameters with the global address space.
#define KERNEL __kernel
#define PRIVATE static inline
#define DEVICE __global
#define RESTRICT restrict
#define CONSTANT __constant

// The element type T is dropped because OpenCL image types are untyped, so it only documents what
// the kernel reads.
#define IMAGE1D_READ_ONLY(T) __read_only image1d_t
#define IMAGE2D_READ_ONLY(T) __read_only image2d_t
#define IMAGE3D_READ_ONLY(T) __read_only image3d_t

// Reads: pixel coordinates are ints (2D, point), normalised coordinates floats (1D and 3D, linear).
#define READ1F_IMAGE1D(image, sampler, coord) (read_imagef((image), (sampler), (float)(coord)).x)
// The coordinate is passed as given, so the 2D read needs an int2 already. The 3D reads widen a
// float3 to the float4 that read_imagef expects, with w set to 0. Every single-channel read keeps
// only the first component.
#define READ1F_IMAGE2D(image, sampler, coord) (read_imagef((image), (sampler), (coord)).x)
#define READ1F_IMAGE3D(image, sampler, coord) (read_imagef((image), (sampler), (float4)((coord), 0.0f)).x)
#define READ3F_IMAGE3D(image, sampler, coord) (read_imagef((image), (sampler), (float4)((coord), 0.0f)).xyz)
// The half reads return the float read results as they are.
#define READ1H_IMAGE1D(image, sampler, coord) READ1F_IMAGE1D(image, sampler, coord)
#define READ1H_IMAGE2D(image, sampler, coord) READ1F_IMAGE2D(image, sampler, coord)
#define READ1H_IMAGE3D(image, sampler, coord) READ1F_IMAGE3D(image, sampler, coord)
#define READ3H_IMAGE3D(image, sampler, coord) READ3F_IMAGE3D(image, sampler, coord)

#define AS_UINT(x) as_uint(x)

#endif // COMPUTE_PLATFORM_OPENCL

// ------------------------------------------------------------------------------------------------ CUDA
#if defined(COMPUTE_PLATFORM_CUDA)

#include "cuda_fp16.h"

// Every CUDA build takes the native-half path, with the half type coming from cuda_fp16.h.
#define SUPPORTS_NATIVE_HALF_PRECISION 1

// These sampler values are placeholders; the CUDA read macros never use their sampler argument.
#define SAMPLER_NORMALIZED_CLAMP_TO_EDGE_LINEAR 0
#define SAMPLER_NORMALIZED_CLAMP_TO_EDGE_POINT 0
#define SAMPLER_PIXEL_CLAMP_TO_EDGE_LINEAR 0
#define SAMPLER_PIXEL_CLAMP_TO_EDGE_POINT 0

// The global id is rebuilt from block and thread indices, with no launch offset. For example,
// block 3 with a block width of 16 and thread 5 gives 3 × 16 + 5 = 53.
#define GLOBAL_ID_X ((int)(blockIdx.x * blockDim.x + threadIdx.x))
#define GLOBAL_ID_Y ((int)(blockIdx.y * blockDim.y + threadIdx.y))

// extern "C" keeps the kernel name unmangled, so the host can look the kernel up by its plain
// name.
#define KERNEL extern "C" __global__
#define PRIVATE static __device__ __forceinline__
#define DEVICE
#define RESTRICT __restrict__
// Constant tables become file-scope device constants, which is why this form carries static and
// const.
#define CONSTANT static __device__ const

// Every image dimension becomes the same texture-object handle, so nothing checks at compile time
// that a 1D read is given a 1D texture.
#define IMAGE1D_READ_ONLY(T) cudaTextureObject_t
#define IMAGE2D_READ_ONLY(T) cudaTextureObject_t
#define IMAGE3D_READ_ONLY(T) cudaTextureObject_t

// The texture objects carry their own filtering: 2D point with pixel coordinates, 1D and 3D linear with
// normalised coordinates, all clamped.
#define READ1F_IMAGE1D(image, sampler, coord) (tex1D<float>((image), (float)(coord)))
// Integer pixel coordinates are converted to floats. With unnormalised point sampling CUDA reads
// texel floor(x), so x = 3 reads texel 3.
#define READ1F_IMAGE2D(image, sampler, coord) (tex2D<float>((image), (float)((coord).x), (float)((coord).y)))
#define READ1F_IMAGE3D(image, sampler, coord) (tex3D<float>((image), (coord).x, (coord).y, (coord).z))
// tex3D<float4> returns four channels, and GET_XYZ keeps the first three as a float3.
#define READ3F_IMAGE3D(image, sampler, coord) GET_XYZ(tex3D<float4>((image), (coord).x, (coord).y, (coord).z))
// The half reads narrow the float read result with make_half or make_half3.
#define READ1H_IMAGE1D(image, sampler, coord) make_half(READ1F_IMAGE1D(image, sampler, coord))
#define READ1H_IMAGE2D(image, sampler, coord) make_half(READ1F_IMAGE2D(image, sampler, coord))
#define READ1H_IMAGE3D(image, sampler, coord) make_half(READ1F_IMAGE3D(image, sampler, coord))
#define READ3H_IMAGE3D(image, sampler, coord) make_half3(READ3F_IMAGE3D(image, sampler, coord))

#define AS_UINT(x) __float_as_uint(x)

// OpenCL built-in names are mapped onto CUDA float functions and intrinsics, so shared code can
// use the OpenCL spellings throughout. native_log2 and native_powr become the fast, lower-accuracy
// intrinsics.
#define fmax fmaxf
#define fmin fminf
#define mix lerp
#define fract fracf
#define pow powf
#define clz __clz
#define native_log2 __log2f
#define native_powr __powf

// Scalar conversions are C casts, which truncate floats toward zero like OpenCL's default
// convert_*; for example, 2.9f becomes 2.
#define convert_float(x) ((float)(x))
#define convert_int(x) ((int)(x))
#define convert_uint(x) ((unsigned int)(x))
#define convert_ushort(x) ((unsigned short)(x))
#define convert_uchar(x) ((unsigned char)(x))
// Vector conversions are defined for CUDA only for these types, so any other vector convert_*
// compiles only as OpenCL.
#define convert_float2 make_float2
#define convert_float3 make_float3
#define convert_float4 make_float4
#define convert_half2 make_half2
#define convert_half3 make_half3
#define convert_half4 make_half4
#define convert_int2 make_int2
#define convert_ushort4 make_ushort4
#define convert_uchar4 make_uchar4

// These are OpenCL's short unsigned type names, which CUDA lacks.
typedef unsigned char uchar;
typedef unsigned short ushort;
typedef unsigned int uint;

#endif // COMPUTE_PLATFORM_CUDA

// ------------------------------------------------------------------------------------------- swizzles
#if defined(COMPUTE_PLATFORM_OPENCL)
#define GET_XYZ(v) ((v).xyz)
#define GET_ZYX(v) ((v).zyx)
#define GET_XY(v) ((v).xy)
#define GET_ZX(v) ((v).zx)
#define GET_WY(v) ((v).wy)
#define GET_XZ(v) ((v).xz)
#define GET_YW(v) ((v).yw)
#define GET_ZW(v) ((v).zw)
#define GET_XXX(v) ((v).xxx)
#define GET_YYY(v) ((v).yyy)
#define GET_ZZZ(v) ((v).zzz)
#define GET_WWW(v) ((v).www)
#else
// CUDA vectors are plain structs without swizzles, so these forms build new vectors component by
// component. They always produce float vectors, whatever the input type.
#define GET_XYZ(v) make_float3((v).x, (v).y, (v).z)
#define GET_ZYX(v) make_float3((v).z, (v).y, (v).x)
#define GET_XY(v) make_float2((v).x, (v).y)
#define GET_ZX(v) make_float2((v).z, (v).x)
#define GET_WY(v) make_float2((v).w, (v).y)
#define GET_XZ(v) make_float2((v).x, (v).z)
#define GET_YW(v) make_float2((v).y, (v).w)
#define GET_ZW(v) make_float2((v).z, (v).w)
#define GET_XXX(v) make_float3((v).x, (v).x, (v).x)
#define GET_YYY(v) make_float3((v).y, (v).y, (v).y)
#define GET_ZZZ(v) make_float3((v).z, (v).z, (v).z)
#define GET_WWW(v) make_float3((v).w, (v).w, (v).w)
#endif

// ------------------------------------------------------------------------------------------ constants
#define LUMINANCE_WEIGHTS_709 make_float3(0.2126f, 0.7152f, 0.0722f)
// 4095 is 2^12 − 1, the largest 12-bit code value.
#define CLIP_LEVEL_12BIT 4095
#define YUV_COEFFICIENTS_REC709_ABC make_float3(0.2126f, 0.7152f, 0.0722f)
// For Rec. 709 the DE pair is 2 × (1 − C) and 2 × (1 − A): 2 × (1 − 0.0722) = 1.8556 and 2 × (1 −
// 0.2126) = 1.5748.
#define YUV_COEFFICIENTS_REC709_DE make_float2(1.8556f, 1.5748f)
#define YUV_COEFFICIENTS_REC2020_ABC make_float3(0.2627f, 0.6780f, 0.0593f)
#define YUV_COEFFICIENTS_REC2020_DE make_float2(1.8814f, 1.4747f)

#endif // kernel platforms

#endif
