// Display-space tone work: the highlights, blacks and shadows adjustments, the SDR tone-mapping operator
// with the highlight roll-off, and the Rec.709 gamut compression.
#ifndef LUMIVAR_KERNELS_TONE_MAP_OPERATOR_H
#define LUMIVAR_KERNELS_TONE_MAP_OPERATOR_H

#include "ComputeDefines.h"
#include "ComputeTypes.h"
#include "CUDAMaths.h"
#include "ComputeFunctions.h"
#include "RollOff.h"

#define SDR_TONEMAP_LATTITUDE_BOOST 1.0f
#define SDR_TONEMAP_MONO_LATTITUDE_BOOST 2.5f
#define LOG_TONEMAP_MAX 0.5f
#define TONE_SHIFT_CLIP 2.0f
#define TONE_SHIFT_SHADOW_PIVOT1 0.015f
#define TONE_SHIFT_SHADOW_PIVOT2 0.05f
#define TONE_SHIFT_SHADOW_PIVOT3 0.14f
#define TONE_SHIFT_SHADOW_PIVOT2_STRENGTH 0.7f
#define TONE_SHIFT_SHADOW_PIVOT3_STRENGTH 0.6f
#define TONE_SHIFT_HIGHLIGHT_FEATHER1_START 0.03125f
#define TONE_SHIFT_HIGHLIGHT_FEATHER1_END 0.75f
#define TONE_SHIFT_HIGHLIGHT_FEATHER2_START 0.015625f
#define TONE_SHIFT_HIGHLIGHT_FEATHER2_END 0.375f
#define TONE_SHIFT_HIGHLIGHT_FEATHER2_STRENGTH 0.7f

// Values under the pivot are scaled by 2^ev; from the pivot up they are remapped linearly so that the
// pivot moves to pivot x 2^ev while TONE_SHIFT_CLIP stays.
PRIVATE half ToneShiftValue(half x, half pivot, half g)
{
    half clip = make_half(TONE_SHIFT_CLIP);
    return x < pivot ? x * g : pivot * g + (x - pivot) / (clip - pivot) * (clip - pivot * g);
}

PRIVATE half3 ToneShiftPixel(half3 v, half pivot, half g)
{
    return make_half3(ToneShiftValue(v.x, pivot, g), ToneShiftValue(v.y, pivot, g), ToneShiftValue(v.z, pivot, g));
}

PRIVATE RGBHalf4 ToneShift(RGBHalf4 quad, float pivot, float ev)
{
    half g = exp2(make_half(ev));
    half hp = make_half(pivot);
    for (int i = 0; i < 4; i++)
        quad.p[i] = ToneShiftPixel(quad.p[i], hp, g);
    return quad;
}

PRIVATE half4 ToneShiftMono(half4 v, float pivot, float ev)
{
    half g = exp2(make_half(ev));
    half hp = make_half(pivot);
    return make_half4(ToneShiftValue(v.x, hp, g), ToneShiftValue(v.y, hp, g), ToneShiftValue(v.z, hp, g),
                      ToneShiftValue(v.w, hp, g));
}

// Each pixel blends between unchanged and scaled by 2^ev, weighted by a smoothstep of its
// luminance: no change below start, full gain above end. One weight per pixel scales all three
// channels alike.
PRIVATE RGBHalf4 ToneShiftFeather(RGBHalf4 quad, float ev, half4 luminance4, float start, float end)
{
    half g = exp2(make_half(ev));
    for (int i = 0; i < 4; i++) {
        half t = smoothstep(make_half(start), make_half(end), IndexHalf4(luminance4, i));
        quad.p[i] = mix(quad.p[i], quad.p[i] * g, t);
    }
    return quad;
}

// The mono blend is keyed on the value itself instead of on a luminance.
PRIVATE half ToneShiftFeatherValue(half v, half g, half start, half end)
{
    return mix(v, v * g, smoothstep(start, end, v));
}

PRIVATE half4 ToneShiftFeatherMono(half4 v, float ev, float start, float end)
{
    half g = exp2(make_half(ev));
    half s = make_half(start);
    half e = make_half(end);
    return make_half4(ToneShiftFeatherValue(v.x, g, s, e), ToneShiftFeatherValue(v.y, g, s, e),
                      ToneShiftFeatherValue(v.z, g, s, e), ToneShiftFeatherValue(v.w, g, s, e));
}

// Both passes are keyed on the same luminance: 70% of ev over the lower, wider range, then full
// ev. A pixel above 0.75 gets 2^(1.7 ev) in total, so ev -1 scales it by about 0.31.
PRIVATE RGBHalf4 AdjustHighlights(RGBHalf4 quad, float ev, half4 luminance4)
{
    quad = ToneShiftFeather(quad, ev * TONE_SHIFT_HIGHLIGHT_FEATHER2_STRENGTH, luminance4,
                            TONE_SHIFT_HIGHLIGHT_FEATHER2_START, TONE_SHIFT_HIGHLIGHT_FEATHER2_END);
    return ToneShiftFeather(quad, ev, luminance4, TONE_SHIFT_HIGHLIGHT_FEATHER1_START, TONE_SHIFT_HIGHLIGHT_FEATHER1_END);
}

// Unlike the colour version, the second pass is keyed on values the first pass has already
// changed.
PRIVATE half4 AdjustHighlightsMono(half4 v, float ev)
{
    v = ToneShiftFeatherMono(v, ev * TONE_SHIFT_HIGHLIGHT_FEATHER2_STRENGTH, TONE_SHIFT_HIGHLIGHT_FEATHER2_START,
                             TONE_SHIFT_HIGHLIGHT_FEATHER2_END);
    return ToneShiftFeatherMono(v, ev, TONE_SHIFT_HIGHLIGHT_FEATHER1_START, TONE_SHIFT_HIGHLIGHT_FEATHER1_END);
}

PRIVATE half AdjustBlacksValue(half x, half adjust)
{
    return x + clamp(make_half(1.0f) - x, make_half(0.0f), make_half(1.0f)) * adjust;
}

PRIVATE RGBHalf4 AdjustBlacks(RGBHalf4 quad, float adjust)
{
    half a = make_half(adjust);
    for (int i = 0; i < 4; i++)
        quad.p[i] = make_half3(AdjustBlacksValue(quad.p[i].x, a), AdjustBlacksValue(quad.p[i].y, a),
                               AdjustBlacksValue(quad.p[i].z, a));
    return quad;
}

PRIVATE half4 AdjustBlacksMono(half4 v, float adjust)
{
    half a = make_half(adjust);
    return make_half4(AdjustBlacksValue(v.x, a), AdjustBlacksValue(v.y, a), AdjustBlacksValue(v.z, a),
                      AdjustBlacksValue(v.w, a));
}

// Three stacked shifts with rising pivots and falling strength, each leaving TONE_SHIFT_CLIP
// fixed. A value that stays below all three pivots is scaled by 2^(2.3 ev) in total.
PRIVATE RGBHalf4 AdjustShadows(RGBHalf4 quad, float ev)
{
    quad = ToneShift(quad, TONE_SHIFT_SHADOW_PIVOT1, ev);
    quad = ToneShift(quad, TONE_SHIFT_SHADOW_PIVOT2, ev * TONE_SHIFT_SHADOW_PIVOT2_STRENGTH);
    return ToneShift(quad, TONE_SHIFT_SHADOW_PIVOT3, ev * TONE_SHIFT_SHADOW_PIVOT3_STRENGTH);
}

PRIVATE half4 AdjustShadowsMono(half4 v, float ev)
{
    v = ToneShiftMono(v, TONE_SHIFT_SHADOW_PIVOT1, ev);
    v = ToneShiftMono(v, TONE_SHIFT_SHADOW_PIVOT2, ev * TONE_SHIFT_SHADOW_PIVOT2_STRENGTH);
    return ToneShiftMono(v, TONE_SHIFT_SHADOW_PIVOT3, ev * TONE_SHIFT_SHADOW_PIVOT3_STRENGTH);
}

// Reinhard on the Rec.709 luminance: chromaticity stays, luminance L becomes L / (L + 1).
PRIVATE RGBHalf4 ToneMapSDRWithLuminance(RGBHalf4 quad, float boost, half4* mappedLuminance)
{
    quad = RGBHalf4Scale(quad, exp2(make_half(boost)));
    half4 L = Luminance709(quad);
    half4 Lm = L / (L + make_half(1.0f));
    *mappedLuminance = Lm;
    return ModifyLuminance4(quad, L, Lm);
}

PRIVATE RGBHalf4 ToneMapSDR(RGBHalf4 quad, float boost)
{
    half4 Lm;
    return ToneMapSDRWithLuminance(quad, boost, &Lm);
}

// Applies the same curve per value; ToneMapMono calls it with a 2.5-stop boost, about 5.66x.
PRIVATE half4 ToneMapSDRMono(half4 v, float boost)
{
    half4 e = v * exp2(make_half(boost));
    return e / (e + make_half(1.0f));
}

// The roll-off is keyed on the mapped luminance, so its levels refer to display values.
PRIVATE RGBHalf4 ToneMapSDRAndHighlightRollOff(RGBHalf4 quad, float boost, int level)
{
    half4 Lm;
    quad = ToneMapSDRWithLuminance(quad, boost, &Lm);
    return HighlightRollOff709(quad, Lm, level);
}

PRIVATE RGBHalf4 ToneMap(RGBHalf4 quad, int op)
{
    return op == TONE_MAP_SDR ? ToneMapSDR(quad, SDR_TONEMAP_LATTITUDE_BOOST) : quad;
}

PRIVATE half4 ToneMapMono(half4 v, int op)
{
    return op == TONE_MAP_SDR ? ToneMapSDRMono(v, SDR_TONEMAP_MONO_LATTITUDE_BOOST) : v;
}

// When a roll-off is requested, only the SDR operator is handled; any other operator returns the
// quad without tone mapping or roll-off.
PRIVATE RGBHalf4 ToneMapAndHighlightRollOff(RGBHalf4 quad, int op, int rollOff)
{
    if (rollOff == ROLL_OFF_NONE)
        return ToneMap(quad, op);
    if (op == TONE_MAP_SDR)
        return ToneMapSDRAndHighlightRollOff(quad, SDR_TONEMAP_LATTITUDE_BOOST, rollOff);
    return quad;
}

PRIVATE GamutCompressParams GetGamut709CompressParams(void)
{
    GamutCompressParams p;
    p.Threshold = 0.10f;
    p.MaxCMY = make_float3(0.2f, 0.2f, 0.2f);
    return p;
}

// Identity below th. Above th it follows a parabola that meets the identity at d = th, where the
// two square-root terms cancel.
PRIVATE float GamutCompressDistance(float d, float th, float s)
{
    return d >= th ? s * sqrt(d - th + s * s / 4.0f) - s * sqrt(s * s / 4.0f) + th : d;
}

// Parabolic compression of the inverse RGB ratios, in float.
PRIVATE half3 Gamut709CompressPixel(half3 pixel, GamutCompressParams params)
{
    float3 v = convert_float3(pixel);
    float th = 1.0f - params.Threshold;
    float dl = 1.0f + params.MaxCMY.x;
    float s = (1.0f - th) / sqrt(fmax(1.001f, dl) - 1.0f);
    float ac = fmax(fmax(v.x, v.y), v.z);
    float aac = fabs(ac);
    float3 d = ac == 0.0f ? make_float3(0.0f) : (make_float3(ac) - v) / aac;
    float3 cd = make_float3(GamutCompressDistance(d.x, th, s), GamutCompressDistance(d.y, th, s),
                            GamutCompressDistance(d.z, th, s));
    return make_half3(make_float3(ac) - cd * aac);
}

PRIVATE RGBHalf4 Gamut709Compression(RGBHalf4 quad)
{
    GamutCompressParams params = GetGamut709CompressParams();
    for (int i = 0; i < 4; i++)
        quad.p[i] = Gamut709CompressPixel(quad.p[i], params);
    return quad;
}

#endif
