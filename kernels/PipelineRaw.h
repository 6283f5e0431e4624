// The development chains and the bodies of the four entry kernels. PipelineRaw.cl and PipelineRaw.cu
// differ only in their signatures' tails and in how a work item finds its position; both take their
// parameter lists from the macros below, so the two languages and the host's argument table cannot drift.
//
// Defines: LINEARIZE adds the linearisation table; BAYER_XGGX selects the demosaic for tiles with the
// greens on the anti-diagonal (blue or red top-left), anything else the one with greens on the diagonal.
#ifndef LUMIVAR_KERNELS_PIPELINE_RAW_H
#define LUMIVAR_KERNELS_PIPELINE_RAW_H

#include "ComputeDefines.h"
#include "ComputeTypes.h"
#include "CUDAMaths.h"
#include "ComputeMaths.h"
#include "ComputeRandom.h"
#include "ComputeFunctions.h"
#include "Debayer.h"
#include "HighlightRecovery.h"
#include "RollOff.h"
#include "ToneMapOperator.h"
#include "Gamma.h"

// Each work item develops one 2x2 block of output pixels, which the bodies below write at work * 2
// in output coordinates.
#define WORK_UNIT_SIZE make_int2(2, 2)
// Scene-linear pivot of the contrast step. ProcessRgb scales it by the normalised camera white,
// ProcessMono uses it as is, and a value at the pivot does not move.
#define MIDDLE_GREY 0.18f

// ------------------------------------------------------------------------------- parameter lists
// Indices 0 to 9.
#define PIPELINE_COMMON_PARAMS                                                                            \
    IMAGE2D_READ_ONLY(float) rawImage, int frameIndex, float2 blackWhiteLevel, float exposure,            \
        float exposureBlacks, float exposureShadows, float exposureHighlights, float contrast,            \
        int toneMappingOperator, int gamma
// Every ARGS list must name the same parameters in the same order as its PARAMS list, because the
// bodies forward to one another through these pairs.
#define PIPELINE_COMMON_ARGS                                                                              \
    rawImage, frameIndex, blackWhiteLevel, exposure, exposureBlacks, exposureShadows, exposureHighlights, \
        contrast, toneMappingOperator, gamma

// The LUT kernels insert logToDisplay here (index 10).
#define PIPELINE_LUT_PARAMS IMAGE3D_READ_ONLY(float4) logToDisplay

// In the non-LUT bodies this list follows the common list directly; in the LUT bodies it comes
// after logToDisplay and lutSize. Both chains take their dither controls from here.
#define PIPELINE_OUTPUT_PARAMS                                                                            \
    int downsample, DEVICE uchar* output, int2 outputDimensions, int outputStridePixels, int outputFormat, \
        float3 outputBlackWhiteMaxLevel, int imageFlip, int dither, float halfDitherIntensity,            \
        IMAGE1D_READ_ONLY(float) ditherIntensityTable
#define PIPELINE_OUTPUT_ARGS                                                                              \
    downsample, output, outputDimensions, outputStridePixels, outputFormat, outputBlackWhiteMaxLevel,     \
        imageFlip, dither, halfDitherIntensity, ditherIntensityTable

// Only the Bayer bodies take these, after the output list. ditherSaturationTable is read only by
// the colour dither in ProcessRgb, and bayerRedBlueOrder only by ReadBayerQuad.
#define PIPELINE_BAYER_PARAMS                                                                             \
    IMAGE1D_READ_ONLY(float) ditherSaturationTable, int highlightRecovery, float3 cameraWhite,            \
        float3 cameraWhiteNormalised, float3 rawLuminanceWeights, float saturation, Matrix4x4 rawToDisplay, \
        int shadowRollOff, int highlightRollOff, int gamutCompression, int bayerRedBlueOrder
#define PIPELINE_BAYER_ARGS                                                                               \
    ditherSaturationTable, highlightRecovery, cameraWhite, cameraWhiteNormalised, rawLuminanceWeights,    \
        saturation, rawToDisplay, shadowRollOff, highlightRollOff, gamutCompression, bayerRedBlueOrder

#if defined(LINEARIZE)
// Each macro begins with its own comma, so it can follow a signature's last parameter directly.
// Without LINEARIZE both expand to nothing, and the table drops out of every signature and call.
#define PIPELINE_LINEARIZE_PARAMS , IMAGE2D_READ_ONLY(float) linearizeTable, float linearizeTableRange
#define PIPELINE_LINEARIZE_ARGS , linearizeTable, linearizeTableRange
#else
#define PIPELINE_LINEARIZE_PARAMS
#define PIPELINE_LINEARIZE_ARGS
#endif

// ------------------------------------------------------------------------------------ reading
// Input position: half the crop origin (unscaled) twice, plus the work coordinate scaled by the factor.
PRIVATE int2 InputPosition(int2 work, int2 offset, int downsample)
{
    // With a factor of 1, offset (10, 4) and work (3, 1) give (20, 8) + (6, 2) = (26, 10), the raw
    // position this work item reads from.
    return offset * 2 + work * (2 * DownsampleFactor(downsample));
}

// The preprocessor picks the routine, so each compiled program contains one demosaic and no
// per-pixel branch on the pattern.
PRIVATE RGBHalf4 DebayerAt(IMAGE2D_READ_ONLY(float) rawImage, int2 p PIPELINE_LINEARIZE_PARAMS)
{
#if defined(LINEARIZE)
#if defined(BAYER_XGGX)
    return LineariseDebayerBGGR(rawImage, p, linearizeTable, linearizeTableRange);
#else
    return LineariseDebayerGBRG(rawImage, p, linearizeTable, linearizeTableRange);
#endif
#else
#if defined(BAYER_XGGX)
    return DebayerBGGR(rawImage, p);
#else
    return DebayerGBRG(rawImage, p);
#endif
#endif
}

// With DOWNSAMPLE_HALF, the tiles at p, p + (2, 0), p + (0, 2) and p + (2, 2) cover a 4x4 input
// block. Downsample reduces each tile to a single pixel, which becomes q.p[0] to q.p[3] in that
// order.
PRIVATE RGBHalf4 ReadBayerQuad(IMAGE2D_READ_ONLY(float) rawImage, int2 p, int downsample,
                               int bayerRedBlueOrder PIPELINE_LINEARIZE_PARAMS)
{
    RGBHalf4 q;
    if (downsample == DOWNSAMPLE_NONE) {
        q = DebayerAt(rawImage, p PIPELINE_LINEARIZE_ARGS);
    } else if (downsample == DOWNSAMPLE_HALF) {
        q.p[0] = Downsample(DebayerAt(rawImage, p PIPELINE_LINEARIZE_ARGS));
        q.p[1] = Downsample(DebayerAt(rawImage, p + make_int2(2, 0) PIPELINE_LINEARIZE_ARGS));
        q.p[2] = Downsample(DebayerAt(rawImage, p + make_int2(0, 2) PIPELINE_LINEARIZE_ARGS));
        q.p[3] = Downsample(DebayerAt(rawImage, p + make_int2(2, 2) PIPELINE_LINEARIZE_ARGS));
    } else {
        // Any other downsample value reads nothing and zeroes the quad, so the chain still runs on
        // defined values.
        for (int i = 0; i < 4; i++)
            q.p[i] = make_half3(make_half(0.0f));
    }
    // The reorder happens here, before ProcessRgb, so that camera white, the luminance weights and
    // the colour matrix all see the reordered channels.
    if (bayerRedBlueOrder == BAYER_ORDER_RB)
        q = ConvertFormat(q, FORMAT_CONVERT_RGB_BGR);
    return q;
}

// Point sampling with clamp-to-edge, so positions past the border read the nearest edge pixel. The
// LINEARIZE build goes through LineariseSample and the table instead.
PRIVATE half MonoSample(IMAGE2D_READ_ONLY(float) rawImage, int2 p PIPELINE_LINEARIZE_PARAMS)
{
#if defined(LINEARIZE)
    return LineariseSample(rawImage, p, linearizeTable, linearizeTableRange);
#else
    return READ1H_IMAGE2D(rawImage, SAMPLER_PIXEL_CLAMP_TO_EDGE_POINT, p);
#endif
}

// Packs the tile's pixels in the order (0, 0), (1, 0), (0, 1), (1, 1) as x, y, z, w, the same
// corner order ReadMonoQuad uses for its four downsampled tiles.
PRIVATE half4 MonoTile(IMAGE2D_READ_ONLY(float) rawImage, int2 p PIPELINE_LINEARIZE_PARAMS)
{
    return make_half4(MonoSample(rawImage, p PIPELINE_LINEARIZE_ARGS),
                      MonoSample(rawImage, p + make_int2(1, 0) PIPELINE_LINEARIZE_ARGS),
                      MonoSample(rawImage, p + make_int2(0, 1) PIPELINE_LINEARIZE_ARGS),
                      MonoSample(rawImage, p + make_int2(1, 1) PIPELINE_LINEARIZE_ARGS));
}

// Single-channel counterpart of ReadBayerQuad: one full-resolution tile, four
// DownsampleMono-reduced tiles over a 4x4 block for DOWNSAMPLE_HALF, and zeros for any other
// value.
PRIVATE half4 ReadMonoQuad(IMAGE2D_READ_ONLY(float) rawImage, int2 p, int downsample PIPELINE_LINEARIZE_PARAMS)
{
    if (downsample == DOWNSAMPLE_NONE)
        return MonoTile(rawImage, p PIPELINE_LINEARIZE_ARGS);
    if (downsample == DOWNSAMPLE_HALF)
        return make_half4(DownsampleMono(MonoTile(rawImage, p PIPELINE_LINEARIZE_ARGS)),
                          DownsampleMono(MonoTile(rawImage, p + make_int2(2, 0) PIPELINE_LINEARIZE_ARGS)),
                          DownsampleMono(MonoTile(rawImage, p + make_int2(0, 2) PIPELINE_LINEARIZE_ARGS)),
                          DownsampleMono(MonoTile(rawImage, p + make_int2(2, 2) PIPELINE_LINEARIZE_ARGS)));
    return make_half4(make_half(0.0f));
}

// -------------------------------------------------------------------------------------- chains
PRIVATE RGBHalf4 ProcessRgb(RGBHalf4 q, int2 position, int frameIndex, float2 blackWhiteLevel, float exposure,
                            float exposureBlacks, float exposureShadows, float exposureHighlights, float contrast,
                            int toneMappingOperator, int gamma, int dither, float halfDitherIntensity,
                            IMAGE1D_READ_ONLY(float) ditherIntensityTable, IMAGE1D_READ_ONLY(float) ditherSaturationTable,
                            int highlightRecovery, float3 cameraWhite, float3 cameraWhiteNormalised,
                            float3 rawLuminanceWeights, float saturation, Matrix4x4 rawToDisplay, int shadowRollOff,
                            int highlightRollOff, int gamutCompression)
{
    // Maps the black level to 0 and the white level to 1. For example, black 0.0625 and white 1.0
    // turn 0.53125 into (0.53125 - 0.0625) / 0.9375 = 0.5. White must be above black, and samples
    // below black become negative.
    half black = make_half(blackWhiteLevel.x);
    half range = make_half(blackWhiteLevel.y) - black;
    for (int i = 0; i < 4; i++)
        q.p[i] = (q.p[i] - black) / range;

    // Exactly one of the two runs, on normalised values that have not been exposed yet. Recovery
    // takes the unnormalised cameraWhite; the correction takes the normalised one.
    if (highlightRecovery == HIGHLIGHT_RECOVERY_ON)
        q = HighlightRecovery4(q, cameraWhite);
    else
        q = HighlightCorrect4(q, cameraWhiteNormalised);

    // This runs before exposure, so the fixed levels in ShadowRollOffParams refer to normalised
    // sensor values rather than to the exposed image.
    if (shadowRollOff != ROLL_OFF_NONE)
        q = ShadowRollOff(q, cameraWhiteNormalised, Luminance(q, rawLuminanceWeights), rawLuminanceWeights,
                          shadowRollOff);

    half hExposure = make_half(exposure);
    q = RGBHalf4Scale(q, hExposure);
    // This post-exposure luminance is reused by saturation, dither and the highlights step; only
    // the contrast step recomputes it.
    half4 rawLuminance = Luminance(q, rawLuminanceWeights);

    half3 Wn = make_half3(cameraWhiteNormalised);
    // Each pixel moves away from or towards the camera-white grey of its own luminance, and
    // ModifyLuminance then targets luminance L again. Saturation 0 collapses a pixel to Wn * L;
    // exactly 1 skips the step.
    if (saturation != 1.0f) {
        half s = make_half(saturation);
        half3 w = make_half3(rawLuminanceWeights);
        for (int i = 0; i < 4; i++) {
            half L = IndexHalf4(rawLuminance, i);
            half3 neutral = Wn * L;
            half3 pixel = neutral + (q.p[i] - neutral) * s;
            q.p[i] = ModifyLuminance(pixel, dot(pixel, w), L);
        }
    }

    // Each channel moves away from its pivot channel: with c = 0.5 and a pivot of 0.18, 0.36
    // becomes 0.45, 0.09 becomes 0.045, and 0.18 stays. Luminance is then recomputed for the
    // dither and highlights steps.
    if (contrast != 0.0f) {
        half c = make_half(contrast);
        half3 pivot = Wn * make_half(MIDDLE_GREY);
        for (int i = 0; i < 4; i++)
            q.p[i] = q.p[i] - (pivot - q.p[i]) * c;
        rawLuminance = Luminance(q, rawLuminanceWeights);
    }

    // Converts to display space and clamps negatives, so every later step sees non-negative
    // display values.
    for (int i = 0; i < 4; i++)
        q.p[i] = fmax(Matrix3x3MulHalf3(q.p[i], rawToDisplay), make_half(0.0f));

    // Dividing by hExposure removes the exposure gain from the luminance that drives the dither
    // tables. The whole step is skipped at zero intensity.
    if (halfDitherIntensity > 0.0f)
        q = Dither(q, rawLuminance / hExposure, position, frameIndex, halfDitherIntensity, dither,
                   ditherIntensityTable, ditherSaturationTable);

    // The highlights step is keyed on the camera-space luminance above, not on display values.
    // Blacks and shadows work per channel, and the three run in this fixed order.
    q = AdjustHighlights(q, exposureHighlights, rawLuminance);
    q = AdjustBlacks(q, exposureBlacks);
    q = AdjustShadows(q, exposureShadows);

    // Tone mapping, roll-off and gamut compression apply only to the Rec.709 and sRGB curves; any
    // other gamma goes straight to ApplyGamma. With no operator, a requested roll-off runs on its
    // own against Rec.709 luminance.
    if (gamma == GAMMA_REC709 || gamma == GAMMA_SRGB) {
        if (toneMappingOperator == TONE_MAP_NONE && highlightRollOff != ROLL_OFF_NONE)
            q = HighlightRollOff709(q, Luminance709(q), highlightRollOff);
        else
            q = ToneMapAndHighlightRollOff(q, toneMappingOperator, highlightRollOff);
        if (gamutCompression == GAMUT_COMPRESSION_ON)
            q = Gamut709Compression(q);
    }
    return ApplyGamma(q, gamma);
}

// Follows ProcessRgb's order without highlight recovery, roll-offs, saturation, the matrix or
// gamut compression. Contrast pivots on plain MIDDLE_GREY, and each value keys its own highlights
// adjustment.
PRIVATE half4 ProcessMono(half4 v, int2 position, int frameIndex, float2 blackWhiteLevel, float exposure,
                          float exposureBlacks, float exposureShadows, float exposureHighlights, float contrast,
                          int toneMappingOperator, int gamma, int dither, float halfDitherIntensity,
                          IMAGE1D_READ_ONLY(float) ditherIntensityTable)
{
    half black = make_half(blackWhiteLevel.x);
    half range = make_half(blackWhiteLevel.y) - black;
    v = (v - black) / range;
    v = v * make_half(exposure);
    if (contrast != 0.0f)
        v = v - (make_half4(make_half(MIDDLE_GREY)) - v) * make_half(contrast);
    if (halfDitherIntensity > 0.0f)
        v = DitherMono(v, position, frameIndex, halfDitherIntensity, dither, ditherIntensityTable);
    v = AdjustHighlightsMono(v, exposureHighlights);
    v = AdjustBlacksMono(v, exposureBlacks);
    v = AdjustShadowsMono(v, exposureShadows);
    if ((gamma == GAMMA_REC709 || gamma == GAMMA_SRGB) && toneMappingOperator != TONE_MAP_NONE)
        v = ToneMapMono(v, toneMappingOperator);
    return ApplyGammaMono(v, gamma);
}

// ------------------------------------------------------------------------------------- bodies
PRIVATE RGBHalf4 DevelopBayer(int2 work, int2 offset, PIPELINE_COMMON_PARAMS, PIPELINE_OUTPUT_PARAMS,
                              PIPELINE_BAYER_PARAMS PIPELINE_LINEARIZE_PARAMS)
{
    int2 position = InputPosition(work, offset, downsample);
    RGBHalf4 q = ReadBayerQuad(rawImage, position, downsample, bayerRedBlueOrder PIPELINE_LINEARIZE_ARGS);
    return ProcessRgb(q, position, frameIndex, blackWhiteLevel, exposure, exposureBlacks, exposureShadows,
                      exposureHighlights, contrast, toneMappingOperator, gamma, dither, halfDitherIntensity,
                      ditherIntensityTable, ditherSaturationTable, highlightRecovery, cameraWhite,
                      cameraWhiteNormalised, rawLuminanceWeights, saturation, rawToDisplay, shadowRollOff,
                      highlightRollOff, gamutCompression);
}

PRIVATE half4 DevelopMono(int2 work, int2 offset, PIPELINE_COMMON_PARAMS, PIPELINE_OUTPUT_PARAMS PIPELINE_LINEARIZE_PARAMS)
{
    int2 position = InputPosition(work, offset, downsample);
    half4 v = ReadMonoQuad(rawImage, position, downsample PIPELINE_LINEARIZE_ARGS);
    return ProcessMono(v, position, frameIndex, blackWhiteLevel, exposure, exposureBlacks, exposureShadows,
                       exposureHighlights, contrast, toneMappingOperator, gamma, dither, halfDitherIntensity,
                       ditherIntensityTable);
}

// Develops one work item and writes its 2x2 quad at work * 2, passing dimensions, stride, format
// and flip on to WriteQuad.
PRIVATE void ProcessBayerBody(int2 work, int2 offset, PIPELINE_COMMON_PARAMS, PIPELINE_OUTPUT_PARAMS,
                              PIPELINE_BAYER_PARAMS PIPELINE_LINEARIZE_PARAMS)
{
    RGBHalf4 q = DevelopBayer(work, offset, PIPELINE_COMMON_ARGS, PIPELINE_OUTPUT_ARGS,
                              PIPELINE_BAYER_ARGS PIPELINE_LINEARIZE_ARGS);
    WriteQuad(ApplyBlackWhiteMaxLevel(q, outputBlackWhiteMaxLevel), output, work * 2, outputDimensions,
              outputStridePixels, outputFormat, imageFlip);
}

// Same as ProcessBayerBody, but the 3D LUT is applied after the whole chain and before the output
// levels, so it receives gamma-encoded values.
PRIVATE void ProcessBayerLUTBody(int2 work, int2 offset, PIPELINE_COMMON_PARAMS, PIPELINE_LUT_PARAMS, int lutSize,
                                 PIPELINE_OUTPUT_PARAMS, PIPELINE_BAYER_PARAMS PIPELINE_LINEARIZE_PARAMS)
{
    RGBHalf4 q = DevelopBayer(work, offset, PIPELINE_COMMON_ARGS, PIPELINE_OUTPUT_ARGS,
                              PIPELINE_BAYER_ARGS PIPELINE_LINEARIZE_ARGS);
    q = ApplyLUT(q, logToDisplay, lutSize);
    WriteQuad(ApplyBlackWhiteMaxLevel(q, outputBlackWhiteMaxLevel), output, work * 2, outputDimensions,
              outputStridePixels, outputFormat, imageFlip);
}

PRIVATE void ProcessBody(int2 work, int2 offset, PIPELINE_COMMON_PARAMS, PIPELINE_OUTPUT_PARAMS PIPELINE_LINEARIZE_PARAMS)
{
    half4 v = DevelopMono(work, offset, PIPELINE_COMMON_ARGS, PIPELINE_OUTPUT_ARGS PIPELINE_LINEARIZE_ARGS);
    WriteQuadMono(ApplyBlackWhiteMaxLevelMono(v, outputBlackWhiteMaxLevel), output, work * 2, outputDimensions,
                  outputStridePixels, outputFormat, imageFlip);
}

// ApplyLUTMono returns an RGBHalf4, so this mono body writes with WriteQuad rather than
// WriteQuadMono.
PRIVATE void ProcessLUTBody(int2 work, int2 offset, PIPELINE_COMMON_PARAMS, PIPELINE_LUT_PARAMS, int lutSize,
                            PIPELINE_OUTPUT_PARAMS PIPELINE_LINEARIZE_PARAMS)
{
    half4 v = DevelopMono(work, offset, PIPELINE_COMMON_ARGS, PIPELINE_OUTPUT_ARGS PIPELINE_LINEARIZE_ARGS);
    RGBHalf4 q = ApplyLUTMono(v, logToDisplay, lutSize);
    WriteQuad(ApplyBlackWhiteMaxLevel(q, outputBlackWhiteMaxLevel), output, work * 2, outputDimensions,
              outputStridePixels, outputFormat, imageFlip);
}

#endif
