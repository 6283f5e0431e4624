/*
 * Types and enumerations shared by the host and the kernels.
 *
 * This header compiles three ways: as host C++ (core/Vocabulary.h and gpu/Types.h include it), as
 * OpenCL C and as CUDA source through the run-time compiler. The shared part uses only plain C
 * constructs so that all three accept it, and each enumeration is written once here so that the
 * numbers cannot drift between the settings record and the kernels.
 *
 * On the host every enumeration has the fixed underlying type u32, so every stored 32-bit value (for
 * instance from a record the host application hands back) is a valid object of the type. OpenCL C
 * has no fixed underlying types; there the enumerations are plain C enums and travel as 32-bit
 * integers in the kernel arguments. Kernel-only types belong behind a guard that host C++ never sees
 * (float4, half3 and the like do not compile as host code).
 */
#ifndef LUMIVAR_KERNELS_COMPUTE_TYPES_H
#define LUMIVAR_KERNELS_COMPUTE_TYPES_H

#if defined(__OPENCL_VERSION__) || defined(__CUDACC__) || defined(__CUDACC_RTC__)
// Kernel side: plain enumerations (OpenCL C has no fixed underlying types).
#define COMPUTE_ENUM_BASE
#define COMPUTE_NAMESPACE_BEGIN
#define COMPUTE_NAMESPACE_END
#else
// Host side: every enumeration is a u32, so every stored 32-bit value is a valid object.
#define COMPUTE_HOST_CXX 1
#include <cstdint>
#define COMPUTE_ENUM_BASE : std::uint32_t
#define COMPUTE_NAMESPACE_BEGIN namespace velkor::lumivar {
#define COMPUTE_NAMESPACE_END }
#endif

COMPUTE_NAMESPACE_BEGIN

typedef enum eColorSpace COMPUTE_ENUM_BASE {
    COLOR_SPACE_REC709 = 0,
    COLOR_SPACE_REC2020 = 1,
    COLOR_SPACE_ALEXAWIDEGAMUT = 2,
    COLOR_SPACE_REDWIDEGAMUT = 3,
    COLOR_SPACE_BLACKMAGICWIDEGAMUT = 4,
    COLOR_SPACE_SONYSGAMUT3CINE = 5,
    COLOR_SPACE_CANONCINEMAGAMUT = 6,
    COLOR_SPACE_DJIDGAMUT = 7,
    COLOR_SPACE_PANASONICVGAMUT = 8,
    COLOR_SPACE_ACESAP1 = 9,
    COLOR_SPACE_FILMGEN1 = 10,
    COLOR_SPACE_APPLEWIDEGAMUT = 11
} eColorSpace;

typedef enum eGamma COMPUTE_ENUM_BASE {
    GAMMA_REC709 = 0,
    GAMMA_REC2020_HLG = 1,
    GAMMA_SRGB = 2,
    GAMMA_LOGC3 = 3,
    GAMMA_LOG3G10 = 4,
    GAMMA_FILMGEN5 = 5,
    GAMMA_SLOG3 = 6,
    GAMMA_CLOG2 = 7,
    GAMMA_DLOG = 8,
    GAMMA_VLOG = 9,
    GAMMA_NLOG = 10,
    GAMMA_ACESCCT = 11,
    GAMMA_FILMGEN1 = 12,
    GAMMA_APPLELOG2 = 13
} eGamma;

typedef enum eToneMappingOperator COMPUTE_ENUM_BASE {
    TONE_MAP_NONE = 0,
    TONE_MAP_SDR = 1
} eToneMappingOperator;

typedef enum eHighlightRecovery COMPUTE_ENUM_BASE {
    HIGHLIGHT_RECOVERY_OFF = 0,
    HIGHLIGHT_RECOVERY_ON = 1
} eHighlightRecovery;

typedef enum eRollOff COMPUTE_ENUM_BASE {
    ROLL_OFF_NONE = 0,
    ROLL_OFF_LOW = 1,
    ROLL_OFF_MEDIUM = 2,
    ROLL_OFF_HIGH = 3
} eRollOff;

typedef enum eDither COMPUTE_ENUM_BASE {
    DITHER_NONE = 0,
    DITHER_ANALOGUE = 1,
    DITHER_DIGITAL = 2
} eDither;

typedef enum eGamutCompression COMPUTE_ENUM_BASE {
    GAMUT_COMPRESSION_OFF = 0,
    GAMUT_COMPRESSION_ON = 1
} eGamutCompression;

typedef enum eImageFlip COMPUTE_ENUM_BASE {
    IMAGE_FLIP_NONE = 0,
    IMAGE_FLIP_X = 1,
    IMAGE_FLIP_Y = 2,
    IMAGE_FLIP_XY = 3
} eImageFlip;

typedef enum eDownsample COMPUTE_ENUM_BASE {
    DOWNSAMPLE_NONE = 0,
    DOWNSAMPLE_HALF = 1,
    DOWNSAMPLE_QUARTER = 2
} eDownsample;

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

// Kernel-only enumerations and records: they need the platform macros of ComputeDefines.h, which the
// kernel headers include first; the header on its own gives the shared enumerations only.
#if defined(COMPUTE_PLATFORM_OPENCL) || defined(COMPUTE_PLATFORM_CUDA)
typedef enum eRGBChannel {
    RGB_CHANNEL_UNSET = -1,
    RGB_CHANNEL_RED = 0,
    RGB_CHANNEL_GREEN = 1,
    RGB_CHANNEL_BLUE = 2
} eRGBChannel;

typedef enum eBayerRedBlueOrder {
    BAYER_ORDER_RB = 0,
    BAYER_ORDER_BR = 1
} eBayerRedBlueOrder;

typedef enum eFormatConversion {
    FORMAT_CONVERT_NONE = 0,
    FORMAT_CONVERT_RGB_BGR = 1
} eFormatConversion;

#if defined(COMPUTE_PLATFORM_CUDA)
typedef struct __align__(8) half3 {
    half x, y, z;
} half3;
typedef struct __align__(8) half4 {
    half x, y, z, w;
} half4;
#endif

// A 2 x 2 quad of colours: top-left, top-right, bottom-left, bottom-right.
typedef struct RGBHalf4 {
    half3 p[4];
} RGBHalf4;
typedef struct RGBHalf8 {
    half3 p[8];
} RGBHalf8;
typedef struct RGBUShort4 {
    ushort3 p[4];
} RGBUShort4;
typedef struct RGBFloat4 {
    float3 p[4];
} RGBFloat4;

// A 3 x 3 colour matrix occupies the xyz of the first three rows; row i gives output component i.
typedef struct Matrix4x4 {
    float4 row0;
    float4 row1;
    float4 row2;
    float4 row3;
} Matrix4x4;

typedef struct QuadRGB {
    float3 topLeft, topRight, bottomLeft, bottomRight;
} QuadRGB;
typedef struct QuadRGBHalf {
    half3 topLeft, topRight, bottomLeft, bottomRight;
} QuadRGBHalf;
typedef struct YUV420Quad {
    float4 Y;
    float2 UV;
} YUV420Quad;
typedef struct YUV422Pair {
    float4 YUYV;
} YUV422Pair;
typedef struct YUV422Quad {
    float4 Y;
    float4 UVUV;
} YUV422Quad;
typedef struct RGB444Quad {
    float4 RGB_R, GB_RG, B_RGB;
} RGB444Quad;

typedef struct RollOffParams {
    half UnderLevel;
    half OverLevel;
    half Power;
    half Strength;
} RollOffParams;

typedef struct GamutCompressParams {
    float Threshold;
    float3 MaxCMY;
} GamutCompressParams;
#endif

COMPUTE_NAMESPACE_END

#endif /* LUMIVAR_KERNELS_COMPUTE_TYPES_H */
