// Desaturation towards neutral in the shadows (camera space, before exposure) and in the highlights
// (display space, with or after tone mapping), in three strengths.
#ifndef LUMIVAR_KERNELS_ROLL_OFF_H
#define LUMIVAR_KERNELS_ROLL_OFF_H

#include "ComputeDefines.h"
#include "ComputeTypes.h"
#include "CUDAMaths.h"
#include "ComputeFunctions.h"

#define WHITE_CLIP_LEVEL_NORMALISED 1.0f
#define ROLL_OFF_DEFAULT_HIGHLIGHT ROLL_OFF_MEDIUM
#define ROLL_OFF_DEFAULT_SHADOW ROLL_OFF_MEDIUM

PRIVATE RollOffParams MakeRollOffParams(float under, float over, float power, float strength)
{
    RollOffParams p;
    p.UnderLevel = make_half(under * WHITE_CLIP_LEVEL_NORMALISED);
    p.OverLevel = make_half(over * WHITE_CLIP_LEVEL_NORMALISED);
    p.Power = make_half(power);
    p.Strength = make_half(strength);
    return p;
}

// Levels are 2^stops: 2^-2, 2^-2.5 and 2^0.25.
PRIVATE RollOffParams HighlightRollOffParams(int level)
{
    if (level == ROLL_OFF_LOW)
        return MakeRollOffParams(0.25f, 1.18920712f, 0.5f, 1.0f);
    if (level == ROLL_OFF_HIGH)
        return MakeRollOffParams(0.17677670f, 1.18920712f, 0.3f, 1.0f);
    return MakeRollOffParams(0.17677670f, 1.18920712f, 0.4f, 1.0f);
}

// Levels are 2^-9, 2^-10, 2^-6, 2^-11 and 2^-7.5.
PRIVATE RollOffParams ShadowRollOffParams(int level)
{
    if (level == ROLL_OFF_LOW)
        return MakeRollOffParams(0.0f, 0.001953125f, 0.5f, 1.0f);
    if (level == ROLL_OFF_HIGH)
        return MakeRollOffParams(0.0009765625f, 0.015625f, 0.5f, 1.0f);
    return MakeRollOffParams(0.00048828125f, 0.0055242717f, 0.5f, 1.0f);
}

// The smoothstep is 0 at or below UnderLevel and 1 at or above OverLevel. A Power below 1 lifts
// the middle: halfway with Power 0.5 gives 0.5^0.5 ≈ 0.71, before Strength and the clamp to [0,
// 1].
PRIVATE half RollOffAmount(RollOffParams p, half luminance)
{
    half m = pow(smoothstep(p.UnderLevel, p.OverLevel, luminance), p.Power) * p.Strength;
    return clamp(m, make_half(0.0f), make_half(1.0f));
}

// Here the amount weights the original colour. Below UnderLevel a pixel becomes fully neutral at
// Wn * L, above OverLevel it is unchanged, and ModifyLuminance then targets luminance L.
PRIVATE RGBHalf4 ShadowRollOff(RGBHalf4 quad, float3 cameraWhiteNormalised, half4 rawLuminance4,
                               float3 rawLuminanceWeights, int level)
{
    RollOffParams p = ShadowRollOffParams(level);
    half3 Wn = make_half3(cameraWhiteNormalised);
    half3 w = make_half3(rawLuminanceWeights);
    for (int i = 0; i < 4; i++) {
        half L = IndexHalf4(rawLuminance4, i);
        half m = RollOffAmount(p, L);
        half3 pixel = mix(Wn * L, quad.p[i], m);
        quad.p[i] = ModifyLuminance(pixel, dot(pixel, w), L);
    }
    return quad;
}

// The opposite weighting to the shadows: the amount weights grey at the pixel's own luminance, so
// pixels at or above OverLevel become fully neutral.
PRIVATE RGBHalf4 HighlightRollOff709(RGBHalf4 quad, half4 luminance4, int level)
{
    RollOffParams p = HighlightRollOffParams(level);
    for (int i = 0; i < 4; i++) {
        half L = IndexHalf4(luminance4, i);
        quad.p[i] = mix(quad.p[i], make_half3(L), RollOffAmount(p, L));
    }
    return quad;
}

#endif
