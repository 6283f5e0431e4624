// Luminance, format conversion, flip, downsampling, the output stage and the film-texture dither.
#ifndef LUMIVAR_KERNELS_COMPUTE_FUNCTIONS_H
#define LUMIVAR_KERNELS_COMPUTE_FUNCTIONS_H

#include "ComputeDefines.h"
#include "ComputeTypes.h"
#include "CUDAMaths.h"
#include "ComputeMaths.h"
#include "ComputeRandom.h"

// Since log2(65536) = 16, these two constants make DitherTablePosition map luminance 0 to 0 and
// luminance 1 to 1. For example, luminance 0.5 gives log2(32768.5) / 16, about 0.94.
#define DITHER_LUT_EXPOSURE_RANGE 65536.0f
#define DITHER_LUT_LOGARITHMIC_RANGE 16.0f

// These index a vector at run time through a select chain, which works on both OpenCL vectors and
// CUDA structs. Any index past the range returns the last component: z for the three-wide form, w
// for the four-wide forms.
PRIVATE half IndexHalf3(half3 v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }
PRIVATE half IndexHalf4(half4 v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : (i == 2 ? v.z : v.w)); }
PRIVATE uchar IndexUchar4(uchar4 v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : (i == 2 ? v.z : v.w)); }
PRIVATE ushort IndexUshort4(ushort4 v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : (i == 2 ? v.z : v.w)); }

// Returns a copy with component i replaced; an index outside 0 to 2 returns v unchanged.
PRIVATE half3 SetIndexHalf3(half3 v, int i, half x)
{
    return make_half3(i == 0 ? x : v.x, i == 1 ? x : v.y, i == 2 ? x : v.z);
}

// Computes one luminance per pixel of the quad by narrowing the weights to half and dotting them
// with each pixel's RGB.
PRIVATE half4 Luminance(RGBHalf4 quad, float3 weights)
{
    half3 w = make_half3(weights);
    return make_half4(dot(quad.p[0], w), dot(quad.p[1], w), dot(quad.p[2], w), dot(quad.p[3], w));
}

PRIVATE half4 Luminance709(RGBHalf4 quad) { return Luminance(quad, LUMINANCE_WEIGHTS_709); }

// Scales all three channels by new / old, which keeps their ratios; for example, (0.2, 0.4, 0.1)
// with old 0.3 and new 0.6 gives (0.4, 0.8, 0.2). A zero old luminance returns the colour
// unchanged instead of dividing by zero.
PRIVATE half3 ModifyLuminance(half3 rgb, half oldLuminance, half newLuminance)
{
    return oldLuminance == make_half(0.0f) ? rgb : rgb * (newLuminance / oldLuminance);
}

PRIVATE RGBHalf4 ModifyLuminance4(RGBHalf4 quad, half4 oldLuminance, half4 newLuminance)
{
    quad.p[0] = ModifyLuminance(quad.p[0], oldLuminance.x, newLuminance.x);
    quad.p[1] = ModifyLuminance(quad.p[1], oldLuminance.y, newLuminance.y);
    quad.p[2] = ModifyLuminance(quad.p[2], oldLuminance.z, newLuminance.z);
    quad.p[3] = ModifyLuminance(quad.p[3], oldLuminance.w, newLuminance.w);
    return quad;
}

// Only FORMAT_CONVERT_RGB_BGR changes anything, swapping red and blue in every pixel; any other
// value returns the quad as it came.
PRIVATE RGBHalf4 ConvertFormat(RGBHalf4 quad, int conversion)
{
    if (conversion == FORMAT_CONVERT_RGB_BGR) {
        for (int i = 0; i < 4; i++)
            quad.p[i] = make_half3(quad.p[i].z, quad.p[i].y, quad.p[i].x);
    }
    return quad;
}

// Mirrors within the image: x becomes width − 1 − x, so at width 1920, x = 0 maps to 1919. An
// unknown flip value leaves the coordinate as it is.
PRIVATE int2 ApplyImageFlipI(int2 coord, int2 dimensions, int flip)
{
    if (flip == IMAGE_FLIP_X || flip == IMAGE_FLIP_XY)
        coord.x = dimensions.x - 1 - coord.x;
    if (flip == IMAGE_FLIP_Y || flip == IMAGE_FLIP_XY)
        coord.y = dimensions.y - 1 - coord.y;
    return coord;
}

// This is the same mirroring in unsigned arithmetic, so coordinates must be below the dimensions;
// a larger one would wrap around instead of going negative.
PRIVATE uint2 ApplyImageFlip(uint2 coord, uint2 dimensions, int flip)
{
    if (flip == IMAGE_FLIP_X || flip == IMAGE_FLIP_XY)
        coord.x = dimensions.x - 1u - coord.x;
    if (flip == IMAGE_FLIP_Y || flip == IMAGE_FLIP_XY)
        coord.y = dimensions.y - 1u - coord.y;
    return coord;
}

// The mean is summed in float.
PRIVATE half3 Downsample(RGBHalf4 quad)
{
    // Four half values near the half maximum of 65504 could overflow if added in half. In float,
    // four values of 60000 sum to 240000 and average back to 60000.
    float3 sum = convert_float3(quad.p[0]) + convert_float3(quad.p[1]) + convert_float3(quad.p[2]) +
                 convert_float3(quad.p[3]);
    return make_half3(sum * 0.25f);
}

PRIVATE half DownsampleMono(half4 v)
{
    float sum = convert_float(v.x) + convert_float(v.y) + convert_float(v.z) + convert_float(v.w);
    return make_half(sum * 0.25f);
}

PRIVATE int DownsampleFactor(int downsample)
{
    // DOWNSAMPLE_HALF gives 2 and DOWNSAMPLE_QUARTER gives 4; any other value gives 1.
    return downsample == DOWNSAMPLE_HALF ? 2 : (downsample == DOWNSAMPLE_QUARTER ? 4 : 1);
}

// Returns a row-major index with the stride counted in pixels, not bytes; for example, (5, 2) at
// stride 1920 is 3845.
PRIVATE int CoordToIndex(int2 coord, int stride) { return coord.y * stride + coord.x; }

// ------------------------------------------------------------------------------------ output stage
PRIVATE int FormatComponentCount(int format)
{
    // Unknown formats give 0 components, and WriteQuad writes only when the count is 4.
    switch (format) {
    case FORMAT_BGRA8:
    case FORMAT_RGBA8:
    case FORMAT_RGBX8:
    case FORMAT_ARGB16:
    case FORMAT_BGRA16:
    case FORMAT_BGRX16:
    case FORMAT_RGBA16:
    case FORMAT_RGBX16:
        return 4;
    case FORMAT_RGB8:
    case FORMAT_RGB16:
        return 3;
    case FORMAT_R8:
    case FORMAT_R16:
        return 1;
    default:
        return 0;
    }
}

PRIVATE int FormatBitDepth(int format)
{
    // Unknown formats give 0, and WritePixel treats every value other than 8 as 16-bit.
    switch (format) {
    case FORMAT_BGRA8:
    case FORMAT_RGBA8:
    case FORMAT_RGBX8:
    case FORMAT_RGB8:
    case FORMAT_R8:
        return 8;
    case FORMAT_ARGB16:
    case FORMAT_BGRA16:
    case FORMAT_BGRX16:
    case FORMAT_RGBA16:
    case FORMAT_RGBX16:
    case FORMAT_RGB16:
    case FORMAT_R16:
        return 16;
    default:
        return 0;
    }
}

PRIVATE int FormatIsBgr(int format)
{
    // WriteQuad swaps red and blue only for these three formats.
    return format == FORMAT_BGRA8 || format == FORMAT_BGRA16 || format == FORMAT_BGRX16;
}

// (value x (white - black) + black) x max, in float.
PRIVATE RGBFloat4 ApplyBlackWhiteMaxLevel(RGBHalf4 quad, float3 blackWhiteMax)
{
    RGBFloat4 r;
    for (int i = 0; i < 4; i++)
        r.p[i] = (convert_float3(quad.p[i]) * (blackWhiteMax.y - blackWhiteMax.x) + blackWhiteMax.x) * blackWhiteMax.z;
    return r;
}

PRIVATE float4 ApplyBlackWhiteMaxLevelMono(half4 v, float3 blackWhiteMax)
{
    // Applies the same levels to four mono values at once.
    return (convert_float4(v) * (blackWhiteMax.y - blackWhiteMax.x) + blackWhiteMax.x) * blackWhiteMax.z;
}

// Scales to the integer range and clamps in float before the conversion toward zero: a NaN becomes 0
// (tested on the bits, which fast maths cannot fold away), infinities and out-of-range values clamp.
PRIVATE float OutputComponent(float v, float scale)
{
    float x = v * scale;
    // With the sign cleared, a NaN lies above the infinity pattern 0x7f800000, while infinity
    // itself equals it and is clamped on the next line.
    x = (AS_UINT(x) & 0x7fffffffu) > 0x7f800000u ? 0.0f : x;
    // Clamps to [0, scale]. At 8 bits, 1.2 gives 306 and clamps to 255, −0.1 clamps to 0, and
    // 0.999 gives 254.745, which the caller's conversion truncates to 254.
    return fmin(fmax(x, 0.0f), scale);
}

PRIVATE void WritePixel(DEVICE uchar* output, int index, float3 c, int bitDepth)
{
    // The byte buffer is reinterpreted as four-component pixels of uchar or ushort, with index
    // counted in pixels, so it needs 4- or 8-byte alignment. The fourth component is always
    // written as 0.
    if (bitDepth == 8) {
        DEVICE uchar4* out8 = (DEVICE uchar4*)output;
        out8[index] = make_uchar4(convert_uchar(OutputComponent(c.x, 255.0f)), convert_uchar(OutputComponent(c.y, 255.0f)),
                                  convert_uchar(OutputComponent(c.z, 255.0f)), convert_uchar(0));
    } else {
        DEVICE ushort4* out16 = (DEVICE ushort4*)output;
        out16[index] = make_ushort4(convert_ushort(OutputComponent(c.x, 65535.0f)),
                                    convert_ushort(OutputComponent(c.y, 65535.0f)),
                                    convert_ushort(OutputComponent(c.z, 65535.0f)), convert_ushort(0));
    }
}

PRIVATE void WriteQuad(RGBFloat4 quad, DEVICE uchar* output, int2 position, int2 dimensions, int stridePixels,
                       int format, int flip)
{
    // Only four-component formats are written; three-component, one-component and unknown formats
    // return with nothing stored.
    if (FormatComponentCount(format) != 4)
        return;
    int bitDepth = FormatBitDepth(format);
    int bgr = FormatIsBgr(format);
    for (int i = 0; i < 4; i++) {
        // Quad element i lies at offset (i & 1, i >> 1) from the top-left position: 0 → (0, 0), 1
        // → (1, 0), 2 → (0, 1), 3 → (1, 1). The flip is applied afterwards and no bounds are
        // checked, so position + (1, 1) must lie inside the image.
        int2 p = ApplyImageFlipI(position + make_int2(i & 1, i >> 1), dimensions, flip);
        float3 c = bgr ? make_float3(quad.p[i].z, quad.p[i].y, quad.p[i].x) : quad.p[i];
        WritePixel(output, CoordToIndex(p, stridePixels), c, bitDepth);
    }
}

PRIVATE void WriteQuadMono(float4 v, DEVICE uchar* output, int2 position, int2 dimensions, int stridePixels,
                           int format, int flip)
{
    RGBFloat4 quad;
    // Each mono value is broadcast to a grey RGB pixel and written through the colour path.
    quad.p[0] = make_float3(v.x);
    quad.p[1] = make_float3(v.y);
    quad.p[2] = make_float3(v.z);
    quad.p[3] = make_float3(v.w);
    WriteQuad(quad, output, position, dimensions, stridePixels, format, flip);
}

// ------------------------------------------------------------------------------------------- dither
// Position of a luminance on the 16-stop axis of the texture tables, as a normalised coordinate.
PRIVATE float DitherTablePosition(half luminance)
{
    return log2(convert_float(luminance) * (DITHER_LUT_EXPOSURE_RANGE - 1.0f) + 1.0f) / DITHER_LUT_LOGARITHMIC_RANGE;
}

PRIVATE half3 DitherApply(half3 value, float3 noise, int type)
{
    float3 v = convert_float3(value);
    // DITHER_ANALOGUE treats the noise as stops and multiplies by 2^noise, so noise 1 doubles the
    // value and −1 halves it. Any other type adds the noise directly.
    if (type == DITHER_ANALOGUE)
        v = make_float3(v.x * exp2(noise.x), v.y * exp2(noise.y), v.z * exp2(noise.z));
    else
        v = v + noise;
    return make_half3(v);
}

PRIVATE RGBHalf4 Dither(RGBHalf4 quad, half4 luminance, int2 coord, int frameIndex, float halfDitherIntensity,
                        int type, IMAGE1D_READ_ONLY(float) intensityTable, IMAGE1D_READ_ONLY(float) saturationTable)
{
    // Each pixel's own luminance picks its entry in both tables, and the clamp-to-edge sampler
    // holds positions above 1 at the last entry.
    float4 p = make_float4(DitherTablePosition(luminance.x), DitherTablePosition(luminance.y),
                           DitherTablePosition(luminance.z), DitherTablePosition(luminance.w));
    // The intensity table gives the noise amplitude a, scaled by halfDitherIntensity, and the
    // noise for each pixel is drawn between −a and a.
    float4 a = make_float4(READ1F_IMAGE1D(intensityTable, SAMPLER_NORMALIZED_CLAMP_TO_EDGE_LINEAR, p.x),
                           READ1F_IMAGE1D(intensityTable, SAMPLER_NORMALIZED_CLAMP_TO_EDGE_LINEAR, p.y),
                           READ1F_IMAGE1D(intensityTable, SAMPLER_NORMALIZED_CLAMP_TO_EDGE_LINEAR, p.z),
                           READ1F_IMAGE1D(intensityTable, SAMPLER_NORMALIZED_CLAMP_TO_EDGE_LINEAR, p.w)) *
               halfDitherIntensity;
    // The saturation table is read at the same positions and passed to the random generator along
    // with the range.
    float4 s = make_float4(READ1F_IMAGE1D(saturationTable, SAMPLER_NORMALIZED_CLAMP_TO_EDGE_LINEAR, p.x),
                           READ1F_IMAGE1D(saturationTable, SAMPLER_NORMALIZED_CLAMP_TO_EDGE_LINEAR, p.y),
                           READ1F_IMAGE1D(saturationTable, SAMPLER_NORMALIZED_CLAMP_TO_EDGE_LINEAR, p.z),
                           READ1F_IMAGE1D(saturationTable, SAMPLER_NORMALIZED_CLAMP_TO_EDGE_LINEAR, p.w));
    // The top-right pixel takes the coordinate one row down and the bottom-left the one a column right.
    RGBFloat4 noise = RGBImageRand2DMinMax4(coord, coord + make_int2(0, 1), coord + make_int2(1, 0),
                                            coord + make_int2(1, 1), convert_uint(frameIndex), -a, a, s);
    for (int i = 0; i < 4; i++)
        quad.p[i] = DitherApply(quad.p[i], noise.p[i], type);
    return quad;
}

PRIVATE half DitherApplyMono(half value, float noise, int type)
{
    float v = convert_float(value);
    // Uses the same analogue-or-additive rule as DitherApply, on a single value.
    v = type == DITHER_ANALOGUE ? v * exp2(noise) : v + noise;
    return make_half(v);
}

PRIVATE half4 DitherMono(half4 v, int2 coord, int frameIndex, float halfDitherIntensity, int type,
                         IMAGE1D_READ_ONLY(float) intensityTable)
{
    // For mono data the pixel value itself sets the table position, and no saturation table is
    // read.
    float4 p = make_float4(DitherTablePosition(v.x), DitherTablePosition(v.y), DitherTablePosition(v.z),
                           DitherTablePosition(v.w));
    float4 a = make_float4(READ1F_IMAGE1D(intensityTable, SAMPLER_NORMALIZED_CLAMP_TO_EDGE_LINEAR, p.x),
                           READ1F_IMAGE1D(intensityTable, SAMPLER_NORMALIZED_CLAMP_TO_EDGE_LINEAR, p.y),
                           READ1F_IMAGE1D(intensityTable, SAMPLER_NORMALIZED_CLAMP_TO_EDGE_LINEAR, p.z),
                           READ1F_IMAGE1D(intensityTable, SAMPLER_NORMALIZED_CLAMP_TO_EDGE_LINEAR, p.w)) *
               halfDitherIntensity;
    float4 noise = MonoImageRand2DMinMax4(coord, coord + make_int2(0, 1), coord + make_int2(1, 0),
                                          coord + make_int2(1, 1), convert_uint(frameIndex), -a, a);
    return make_half4(DitherApplyMono(v.x, noise.x, type), DitherApplyMono(v.y, noise.y, type),
                      DitherApplyMono(v.z, noise.z, type), DitherApplyMono(v.w, noise.w, type));
}

#endif
