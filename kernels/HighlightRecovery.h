// Camera-space highlight work right after the black and white levels: with recovery on, clipped channels
// are rebuilt from the unclipped ones and the camera's white; with recovery off, pixels approaching the
// clip level are only blended towards the white.
#ifndef LUMIVAR_KERNELS_HIGHLIGHT_RECOVERY_H
#define LUMIVAR_KERNELS_HIGHLIGHT_RECOVERY_H

#include "ComputeDefines.h"
#include "ComputeTypes.h"
#include "CUDAMaths.h"
#include "ComputeFunctions.h"

#define RAW_WHITE_LEVEL_NORMALISED 1.0f
#define RAW_CLIP_LEVEL_EPSILON 0.01f
// With white at 1.0 the clip level is 0.99. The other levels are fractions of it: 0.70 for
// correction, and 0.2475 and 0.495 as blend starts in recovery.
#define RAW_CLIP_LEVEL_NORMALISED (RAW_WHITE_LEVEL_NORMALISED - RAW_CLIP_LEVEL_EPSILON)
#define HIGHLIGHT_CORRECTION_STOPS_UNDER (RAW_CLIP_LEVEL_NORMALISED * 0.70710678f)
#define HIGHLIGHT_RECOVERY_STOPS_UNDER (RAW_CLIP_LEVEL_NORMALISED * 0.25f)
#define HIGHLIGHT_RECOVERY_BLEND_STOPS_UNDER (RAW_CLIP_LEVEL_NORMALISED * 0.5f)
#define HIGHLIGHT_RECOVERY_CHANNEL_FEATHER_STOPS 1.0f
#define HIGHLIGHT_RECOVERY_EPSILON 0.001f

// Rebuilds channels c1 and c2 from the reference channel u.
PRIVATE half3 SynthesiseTwoChannels(half3 rgb, half3 W, int c1, int c2, int u)
{
    half eps = make_half(HIGHLIGHT_RECOVERY_EPSILON);
    half ru = IndexHalf3(rgb, u);
    half scale = ru / fmax(eps, IndexHalf3(W, u));
    // S is the white rescaled so that its channel u equals the pixel's, the colour a white surface
    // would have at this brightness.
    half3 S = W * scale;
    // Rebuilt channels never fall below S, and channel u keeps its measured value.
    half3 out = SetIndexHalf3(fmax(rgb, S), u, ru);
    half r1 = IndexHalf3(rgb, c1);
    half r2 = IndexHalf3(rgb, c2);
    half s1 = IndexHalf3(S, c1);
    half s2 = IndexHalf3(S, c2);
    // When a rebuilt channel exceeds its white-based estimate, both rebuilt channels move 60 % of
    // the way towards their estimates times k, the mean of the two overshoot ratios.
    if (r1 > s1 || r2 > s2) {
        half k = (r1 / fmax(eps, s1) + r2 / fmax(eps, s2)) * make_half(0.5f);
        out = SetIndexHalf3(out, c1, IndexHalf3(out, c1) * make_half(0.4f) + s1 * k * make_half(0.6f));
        out = SetIndexHalf3(out, c2, IndexHalf3(out, c2) * make_half(0.4f) + s2 * k * make_half(0.6f));
    }
    // As the reference channel climbs from 0.2475 to the clip level, the result fades fully to W.
    half t = smoothstep(make_half(HIGHLIGHT_RECOVERY_STOPS_UNDER), make_half(RAW_CLIP_LEVEL_NORMALISED), ru);
    return mix(out, W, t);
}

PRIVATE half3 SynthesiseOneChannel(half3 rgb, half3 W, int c, int u1, int u2)
{
    half eps = make_half(HIGHLIGHT_RECOVERY_EPSILON);
    // mid is the brighter of the two reference channels, with u1 chosen on a tie.
    int mid = IndexHalf3(rgb, u1) < IndexHalf3(rgb, u2) ? u2 : u1;
    half rmid = IndexHalf3(rgb, mid);
    half3 Ws = W * (IndexHalf3(W, mid) / fmax(eps, rmid));
    // d is the ratio of u1 to u2 in stops. f is 0 below -0.5 and 1 above +0.5, so near-equal
    // channels blend both two-channel rebuilds instead of switching reference abruptly.
    half d = log2(IndexHalf3(rgb, u1) / fmax(eps, IndexHalf3(rgb, u2)));
    half f = smoothstep(make_half(-0.5f * HIGHLIGHT_RECOVERY_CHANNEL_FEATHER_STOPS),
                        make_half(0.5f * HIGHLIGHT_RECOVERY_CHANNEL_FEATHER_STOPS), d);
    half3 two = mix(SynthesiseTwoChannels(rgb, W, c, u2, u1), SynthesiseTwoChannels(rgb, W, c, u1, u2), f);
    // t stays 0 unless Ws[mid] lies below rmid; then it rises to 1 as rmid nears the clip level.
    half t = smoothstep(fmin(rmid, IndexHalf3(Ws, mid)), make_half(RAW_CLIP_LEVEL_NORMALISED), rmid);
    return mix(two, Ws, t);
}

PRIVATE half3 SynthesiseThreeChannels(half3 W) { return W; }

PRIVATE half3 HighlightRecovery(half3 rgb, half3 W)
{
    half clip = make_half(RAW_CLIP_LEVEL_NORMALISED);
    int clipped[3];
    int unclipped[3];
    int nc = 0;
    int nu = 0;
    // Channels at or above 0.99 count as clipped. Both lists keep index order, so clipped[0] is
    // the lowest clipped index.
    for (int k = 0; k < 3; k++) {
        if (IndexHalf3(rgb, k) >= clip)
            clipped[nc++] = k;
        else
            unclipped[nu++] = k;
    }
    if (nc == 0) {
        half M = fmax(fmax(rgb.x, rgb.y), rgb.z);
        // Ties go to red, then to green. o1 and o2 are the other two indices in order; for example
        // ch = 1 gives 0 and 2.
        int ch = M == rgb.x ? 0 : (M == rgb.y ? 1 : 2);
        int o1 = ch == 0 ? 1 : 0;
        int o2 = ch == 2 ? 1 : 2;
        // Pixels with no clipped channel fade into the one-channel rebuild as their brightest
        // channel goes from 0.495 up to the clip level.
        half t = smoothstep(make_half(HIGHLIGHT_RECOVERY_BLEND_STOPS_UNDER), clip, M);
        return mix(rgb, SynthesiseOneChannel(rgb, W, ch, o1, o2), t);
    }
    if (nc == 1)
        return SynthesiseOneChannel(rgb, W, clipped[0], unclipped[0], unclipped[1]);
    if (nc == 2)
        return SynthesiseTwoChannels(rgb, W, clipped[0], clipped[1], unclipped[0]);
    // With all three channels clipped, no measured channel is left, so the pixel becomes the
    // camera white.
    return SynthesiseThreeChannels(W);
}

PRIVATE half3 HighlightCorrect(half3 rgb, half3 Wn)
{
    half lo = make_half(HIGHLIGHT_CORRECTION_STOPS_UNDER);
    half hi = make_half(RAW_CLIP_LEVEL_NORMALISED);
    // The strongest channel sets the blend. One channel at 0.845, midway between 0.70 and 0.99,
    // already moves the whole pixel half way to Wn.
    half b = fmax(fmax(smoothstep(lo, hi, rgb.x), smoothstep(lo, hi, rgb.y)), smoothstep(lo, hi, rgb.z));
    return mix(rgb, Wn, b);
}

PRIVATE RGBHalf4 HighlightRecovery4(RGBHalf4 quad, float3 cameraWhite)
{
    // The white is converted to half once and shared by all four pixels.
    half3 W = make_half3(cameraWhite);
    for (int i = 0; i < 4; i++)
        quad.p[i] = HighlightRecovery(quad.p[i], W);
    return quad;
}

PRIVATE RGBHalf4 HighlightCorrect4(RGBHalf4 quad, float3 cameraWhiteNormalised)
{
    half3 Wn = make_half3(cameraWhiteNormalised);
    for (int i = 0; i < 4; i++)
        quad.p[i] = HighlightCorrect(quad.p[i], Wn);
    return quad;
}

#endif
