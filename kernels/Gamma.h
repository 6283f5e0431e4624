// The fourteen output encodings (display curves, hybrid log-gamma, camera log curves, ACEScct) and the
// 3D LUT lookup. Every curve is two pieces, both computed and one selected per component, so a value
// outside a piece's domain does no harm. Constants are held in the working precision of the chain.
#ifndef LUMIVAR_KERNELS_GAMMA_H
#define LUMIVAR_KERNELS_GAMMA_H

#include "ComputeDefines.h"
#include "ComputeTypes.h"
#include "CUDAMaths.h"
#include "ComputeFunctions.h"

// Every curve constant goes through make_half, so coefficients and thresholds are rounded to half
// before use.
#define GH(x) make_half(x)

// BT.709's form with the exponent 1/2.2 rather than 0.45.
PRIVATE half Gamma709(half x)
{
    half lin = GH(4.5f) * x;
    half curve = GH(1.09929682680944f) * pow(x, GH(1.0f / 2.2f)) - (GH(1.09929682680944f) - GH(1.0f));
    // Values below the threshold, negatives included, take the linear piece, so the pow of a
    // negative number is never returned.
    return x < GH(0.018053968510807f) ? lin : curve;
}

PRIVATE half GammaSRGB(half x)
{
    half lin = GH(12.92f) * x;
    half curve = GH(1.055f) * pow(x, GH(1.0f / 2.4f)) - GH(0.055f);
    // At the threshold 0.0031308 the linear piece gives 0.0404 and the curve takes over.
    return x < GH(0.0031308f) ? lin : curve;
}

// BT.2100 HLG with E = x x 1.1088 / 12.
PRIVATE half Gamma2020HLG(half x)
{
    // The clamp bounds e to 0..13.3056, so negative input encodes to 0 and x = 12 encodes to
    // roughly 1.02. At e = 1 both pieces give 0.5 (0.17883 x ln 0.71533 + 0.55991), so the switch
    // is continuous.
    half e = clamp(x, GH(0.0f), GH(12.0f)) * GH(1.1088f);
    half lin = sqrt(e) * GH(0.5f);
    half curve = GH(0.17883277f) * log(e - GH(0.28466892f)) + GH(0.55991073f);
    return e <= GH(1.0f) ? lin : curve;
}

PRIVATE half GammaLogC3(half x)
{
    half lin = GH(5.367655f) * x + GH(0.092809f);
    half curve = GH(0.247190f) * log10(GH(5.555556f) * x + GH(0.052272f)) + GH(0.385537f);
    // x = 0 encodes to the linear offset 0.092809; the log piece applies only above 0.010591.
    return x > GH(0.010591f) ? curve : lin;
}

PRIVATE half GammaLog3G10(half x)
{
    // The 0.01 offset moves black: x = -0.01 encodes to 0, and x = 0 encodes to 0.224282 x
    // log10(2.55975), about 0.0916.
    half y = x + GH(0.01f);
    half lin = y * GH(15.1927f);
    half curve = GH(0.224282f) * log10(y * GH(155.975327f) + GH(1.0f));
    return y < GH(0.0f) ? lin : curve;
}

PRIVATE half GammaBlackmagicFilmG5(half x)
{
    half lin = GH(8.283605932402494f) * x + GH(0.09246575342465753f);
    half curve = GH(0.08692876065491224f) * log(x + GH(0.005494072432257808f)) + GH(0.5300133392291939f);
    return x < GH(0.005f) ? lin : curve;
}

PRIVATE half GammaSLog3(half x)
{
    // The code-value form is divided by 1023. x = 0 gives 95 / 1023, about 0.093, and x = 0.01125
    // reaches 171.21 / 1023, where the log piece takes over.
    half lin = (x * GH((171.2102946929f - 95.0f) / 0.01125f) + GH(95.0f)) / GH(1023.0f);
    half curve = (GH(420.0f) + log10((x + GH(0.01f)) / GH(0.18f + 0.01f)) * GH(261.5f)) / GH(1023.0f);
    return x >= GH(0.01125f) ? curve : lin;
}

PRIVATE half GammaCLog2(half x)
{
    // The negative piece mirrors the positive one about 0.092864125, so both give that value at x
    // = 0 and negative input stays finite.
    half y = x / GH(0.9f);
    half lin = GH(-0.24136077f) * log10(GH(1.0f) - GH(87.099375f) * y) + GH(0.092864125f);
    half curve = GH(0.24136077f) * log10(GH(87.099375f) * y + GH(1.0f)) + GH(0.092864125f);
    return y < GH(0.0f) ? lin : curve;
}

PRIVATE half GammaDLog(half x)
{
    half lin = GH(6.025f) * x + GH(0.0929f);
    half curve = log10(x * GH(0.9892f) + GH(0.0108f)) * GH(0.256663f) + GH(0.584555f);
    // x = 0 encodes to 0.0929 on the linear piece.
    return x <= GH(0.0078f) ? lin : curve;
}

PRIVATE half GammaVLog(half x)
{
    half lin = GH(5.6f) * x + GH(0.125f);
    half curve = GH(0.241514f) * log10(x + GH(0.00873f)) + GH(0.598206f);
    // x = 0 encodes to 0.125.
    return x < GH(0.01f) ? lin : curve;
}

PRIVATE half GammaNLog(half x)
{
    // The curve's cube root is real below zero too, where pow has no value.
    half t = x + GH(0.0075f);
    half root = pow(fabs(t), GH(1.0f / 3.0f));
    half lin = GH(650.0f / 1023.0f) * (t < GH(0.0f) ? -root : root);
    // x = 0 gives t = 0.0075, a cube root near 0.196 and an encoded value near 0.124. log(x) for x
    // <= 0 is computed but not selected.
    half curve = GH(150.0f / 1023.0f) * log(x) + GH(619.0f / 1023.0f);
    return x > GH(0.328f) ? curve : lin;
}

PRIVATE half GammaACEScct(half x)
{
    half lin = GH(10.5402377416545f) * x + GH(0.0729055341958355f);
    half curve = (log2(x) + GH(9.72f)) / GH(17.52f);
    // At the threshold 2^-7 both pieces give 0.15525: (-7 + 9.72) / 17.52 on the curve and 10.5402
    // x 0.0078125 + 0.0729 on the line.
    return x <= GH(0.0078125f) ? lin : curve;
}

PRIVATE half GammaBlackmagicFilmG1(half x)
{
    half lin = GH(4.969340550061595f) * x + GH(0.03538815027497705f);
    half curve = log(x + GH(0.03251848397268609f)) * GH(0.1864420102390252f) + GH(0.6723093484094137f);
    return x <= GH(0.004999977151237935f) ? lin : curve;
}

// The linear piece's offset is x - r0 with r0 = -0.05641088.
PRIVATE half GammaAppleLog2(half x)
{
    // Inputs at or below -0.05641088 encode to 0; above that point the quadratic rises until the
    // log piece takes over at 0.01.
    half t = fmax(x + GH(0.05641088f), GH(0.0f));
    half lin = GH(47.28711236f) * t * t;
    half curve = GH(0.08550479f) * log2(x + GH(0.00964052f)) + GH(0.69336945f);
    return x < GH(0.01f) ? lin : curve;
}

// Generates two fixed-curve functions per encoding: one for a quad of RGB pixels and a Mono one
// for four single-channel values. Each component is encoded on its own.
#define GAMMA_QUAD_FORMS(Name, Fn)                                                                        \
    PRIVATE RGBHalf4 Name(RGBHalf4 quad)                                                                  \
    {                                                                                                     \
        for (int i = 0; i < 4; i++)                                                                       \
            quad.p[i] = make_half3(Fn(quad.p[i].x), Fn(quad.p[i].y), Fn(quad.p[i].z));                    \
        return quad;                                                                                      \
    }                                                                                                     \
    PRIVATE half4 Name##Mono(half4 v) { return make_half4(Fn(v.x), Fn(v.y), Fn(v.z), Fn(v.w)); }

GAMMA_QUAD_FORMS(ApplyGamma709, Gamma709)
GAMMA_QUAD_FORMS(ApplyGamma2020HLG, Gamma2020HLG)
GAMMA_QUAD_FORMS(ApplyGammaSRGB, GammaSRGB)
GAMMA_QUAD_FORMS(ApplyGammaLogC3, GammaLogC3)
GAMMA_QUAD_FORMS(ApplyGammaLog3G10, GammaLog3G10)
GAMMA_QUAD_FORMS(ApplyGammaBlackmagicFilmG5, GammaBlackmagicFilmG5)
GAMMA_QUAD_FORMS(ApplyGammaSLog3, GammaSLog3)
GAMMA_QUAD_FORMS(ApplyGammaCLog2, GammaCLog2)
GAMMA_QUAD_FORMS(ApplyGammaDLog, GammaDLog)
GAMMA_QUAD_FORMS(ApplyGammaVLog, GammaVLog)
GAMMA_QUAD_FORMS(ApplyGammaNLog, GammaNLog)
GAMMA_QUAD_FORMS(ApplyGammaACEScct, GammaACEScct)
GAMMA_QUAD_FORMS(ApplyGammaBlackmagicFilmG1, GammaBlackmagicFilmG1)
GAMMA_QUAD_FORMS(ApplyGammaAppleLog2, GammaAppleLog2)

// A gamma outside 0 to 13 leaves the values linear.
PRIVATE half GammaEncode(half x, int gamma)
{
    switch (gamma) {
    case GAMMA_REC709: return Gamma709(x);
    case GAMMA_REC2020_HLG: return Gamma2020HLG(x);
    case GAMMA_SRGB: return GammaSRGB(x);
    case GAMMA_LOGC3: return GammaLogC3(x);
    case GAMMA_LOG3G10: return GammaLog3G10(x);
    case GAMMA_FILMGEN5: return GammaBlackmagicFilmG5(x);
    case GAMMA_SLOG3: return GammaSLog3(x);
    case GAMMA_CLOG2: return GammaCLog2(x);
    case GAMMA_DLOG: return GammaDLog(x);
    case GAMMA_VLOG: return GammaVLog(x);
    case GAMMA_NLOG: return GammaNLog(x);
    case GAMMA_ACESCCT: return GammaACEScct(x);
    case GAMMA_FILMGEN1: return GammaBlackmagicFilmG1(x);
    case GAMMA_APPLELOG2: return GammaAppleLog2(x);
    default: return x;
    }
}

// Picks the curve per component at run time; the results match the fixed forms generated above,
// which know their curve in advance.
PRIVATE RGBHalf4 ApplyGamma(RGBHalf4 quad, int gamma)
{
    for (int i = 0; i < 4; i++)
        quad.p[i] = make_half3(GammaEncode(quad.p[i].x, gamma), GammaEncode(quad.p[i].y, gamma),
                               GammaEncode(quad.p[i].z, gamma));
    return quad;
}

PRIVATE half4 ApplyGammaMono(half4 v, int gamma)
{
    return make_half4(GammaEncode(v.x, gamma), GammaEncode(v.y, gamma), GammaEncode(v.z, gamma),
                      GammaEncode(v.w, gamma));
}

// ---------------------------------------------------------------------------------------------- LUT
// The .cube convention: input c lands on lattice position c x (N - 1), so an identity table is the
// identity. The normalised coordinate (c x (N - 1) + 0.5) / N is computed in float on both backends.
PRIVATE float LutCoordinate(float c, float n) { return (c * (n - 1.0f) + 0.5f) / n; }

PRIVATE half3 LutSample(half3 rgb, IMAGE3D_READ_ONLY(float4) lut, float n)
{
    float3 c = convert_float3(rgb);
    float3 coord = make_float3(LutCoordinate(c.x, n), LutCoordinate(c.y, n), LutCoordinate(c.z, n));
    // The clamped linear sampler interpolates between neighbouring cells, and inputs outside 0..1
    // stay on the edge cells. Only the xyz of the texel is kept.
    return make_half3(READ3F_IMAGE3D(lut, SAMPLER_NORMALIZED_CLAMP_TO_EDGE_LINEAR, coord));
}

PRIVATE RGBHalf4 ApplyLUT(RGBHalf4 quad, IMAGE3D_READ_ONLY(float4) lut, int lutSize)
{
    float n = convert_float(lutSize);
    for (int i = 0; i < 4; i++)
        quad.p[i] = LutSample(quad.p[i], lut, n);
    return quad;
}

PRIVATE RGBHalf4 ApplyLUTMono(half4 v, IMAGE3D_READ_ONLY(float4) lut, int lutSize)
{
    float n = convert_float(lutSize);
    RGBHalf4 quad;
    // Each grey value is looked up as (v, v, v), so a mono quad comes out in colour from the
    // table's neutral axis.
    quad.p[0] = LutSample(make_half3(v.x), lut, n);
    quad.p[1] = LutSample(make_half3(v.y), lut, n);
    quad.p[2] = LutSample(make_half3(v.z), lut, n);
    quad.p[3] = LutSample(make_half3(v.w), lut, n);
    return quad;
}

#undef GH

#endif
