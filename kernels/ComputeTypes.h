/*
 * Types shared by the host and the GPU kernels.
 *
 * This header is compiled three ways: as host C++ (included by core/Vocabulary.h), as OpenCL C and as
 * CUDA source through the run-time compiler. Only plain C constructs are used in the shared part so
 * that all three accept it. Enumerations that cross the host/kernel boundary live here once, so the
 * numbers cannot drift between the settings record and the kernels.
 *
 * On the host every enumeration gets the fixed underlying type u32, so any stored 32-bit value
 * (for instance from a record handed back by the host application) is a valid object of the type.
 * OpenCL C has no fixed underlying types; there the enumerations are plain C enums and travel as
 * 32-bit integers in the kernel arguments.
 */
#ifndef LUMIVAR_KERNELS_COMPUTE_TYPES_H
#define LUMIVAR_KERNELS_COMPUTE_TYPES_H

#if !defined(__OPENCL_VERSION__) && !defined(__CUDACC__) && !defined(__CUDACC_RTC__) && !defined(__CUDA_ARCH__)
#define COMPUTE_HOST_CXX 1
#endif

#ifdef COMPUTE_HOST_CXX
#include <cstdint>
#define COMPUTE_ENUM_BASE : std::uint32_t
#define COMPUTE_HOST_NAMESPACE_BEGIN namespace velkor { namespace lumivar {
#define COMPUTE_HOST_NAMESPACE_END } }
#else
#define COMPUTE_ENUM_BASE
#define COMPUTE_HOST_NAMESPACE_BEGIN
#define COMPUTE_HOST_NAMESPACE_END
#endif

COMPUTE_HOST_NAMESPACE_BEGIN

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

COMPUTE_HOST_NAMESPACE_END

#endif /* LUMIVAR_KERNELS_COMPUTE_TYPES_H */
