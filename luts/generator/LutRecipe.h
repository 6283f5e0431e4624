/*
 * Builds each lattice point of a built-in LUT in double precision. LutEntry decodes the three
 * encoded channels with DecodeCurve, moves them to linear Rec.709 with ColorSpaceToRec709, and
 * hands them to RenderRec709. ColorSpaceToRec709 multiplies the Rec.709 matrix from
 * XYZD65ToColorSpace by the inverse of the source space's matrix, so every gamut passes through
 * XYZ D65. EncodeCurve is the forward reference: DecodeCurve calls it only to find each piecewise
 * curve's encoded breakpoint. The detail namespace repeats the kernel chain's SDR tone map, low
 * highlight roll-off and gamut compression with their parameters hard-coded, and no function keeps
 * any state.
 */
#pragma once
// The recipe of the built-in LUTs, in double precision: decode a camera log signal with the analytic
// inverse of the plug-in's encoding curve, move the camera gamut to linear Rec.709 through the
// plug-in's XYZ(D65) matrices, and render for display the way the development chain does for
// Rec.709 output with default settings (SDR tone mapping with low highlight roll-off, Rec.709 gamut
// compression, the plug-in's Rec.709 curve). Developing a clip with log curve G in gamut G and then
// this LUT therefore approximates developing it straight to Rec.709.
//
// Header-only so that the build-time generator and the tests share it.

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace velkor::lumivar::luts {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>; // rows

// Numbers of the shared colour-space and curve enumerations used here.
enum eRecipeColorSpace : int {
    // These numbers must match the shared enumeration. XYZD65ToColorSpace gives the Rec.709 matrix
    // for 0 and for any number not listed.
    RECIPE_REC709 = 0, RECIPE_REC2020 = 1, RECIPE_AWG = 2, RECIPE_RWG = 3, RECIPE_BMDWG = 4,
    RECIPE_SGAMUT3CINE = 5, RECIPE_CINEMAGAMUT = 6, RECIPE_DGAMUT = 7, RECIPE_VGAMUT = 8,
    RECIPE_AP1 = 9, RECIPE_FILMGEN1 = 10, RECIPE_APPLEWG = 11,
};
// Values 1 and 2 have no entry here, so they, like any unlisted number, fall to the identity
// default in EncodeCurve and DecodeCurve.
enum eRecipeGamma : int {
    RECIPE_GAMMA_REC709 = 0, RECIPE_GAMMA_LOGC3 = 3, RECIPE_GAMMA_LOG3G10 = 4, RECIPE_GAMMA_FILMGEN5 = 5,
    RECIPE_GAMMA_SLOG3 = 6, RECIPE_GAMMA_CLOG2 = 7, RECIPE_GAMMA_DLOG = 8, RECIPE_GAMMA_VLOG = 9,
    RECIPE_GAMMA_NLOG = 10, RECIPE_GAMMA_ACESCCT = 11, RECIPE_GAMMA_FILMGEN1 = 12, RECIPE_GAMMA_APPLELOG2 = 13,
};

// Matrices are row-major: each output component is the dot product of one row with v.
inline Vec3 Mul(const Mat3& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Mul(a, b) applied to a vector equals applying b first and then a.
inline Mat3 Mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

// Divides the adjugate by the determinant. Only an exactly zero determinant throws, so a nearly
// singular matrix yields very large entries.
inline Mat3 Inverse(const Mat3& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (det == 0.0) {
        throw std::runtime_error("singular matrix");
    }
    const double s = 1.0 / det;
    return {Vec3{(m[1][1] * m[2][2] - m[1][2] * m[2][1]) * s, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * s,
                 (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * s},
            Vec3{(m[1][2] * m[2][0] - m[1][0] * m[2][2]) * s, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * s,
                 (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * s},
            Vec3{(m[1][0] * m[2][1] - m[1][1] * m[2][0]) * s, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * s,
                 (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * s}};
}

// XYZ (D65) to each colour space's linear RGB, as the development chain uses them.
inline Mat3 XYZD65ToColorSpace(int space) {
    // The default covers RECIPE_REC709 and any unlisted space with the Rec.709 matrix.
    switch (space) {
    case RECIPE_REC2020:
        return {Vec3{1.7166512, -0.3556708, -0.2533663}, Vec3{-0.6666843, 1.6164812, 0.0157685},
                Vec3{0.0176399, -0.0427706, 0.9421031}};
    case RECIPE_AWG:
        return {Vec3{1.7890660, -0.4825340, -0.2000760}, Vec3{-0.6398490, 1.3964000, 0.1944320},
                Vec3{-0.0415320, 0.0823350, 0.8788680}};
    case RECIPE_RWG:
        return {Vec3{1.4128070, -0.1775230, -0.1517710}, Vec3{-0.4862030, 1.2906970, 0.1574010},
                Vec3{-0.0371390, 0.2863760, 0.6876800}};
    case RECIPE_BMDWG:
        return {Vec3{1.8663820, -0.5183970, -0.2346100}, Vec3{-0.6003420, 1.3781490, 0.1767320},
                Vec3{0.0024520, 0.0864000, 0.8369430}};
    case RECIPE_SGAMUT3CINE:
        return {Vec3{1.8467790, -0.5259861, -0.2105452}, Vec3{-0.4441532, 1.2594429, 0.1494000},
                Vec3{0.0408554, 0.0156409, 0.8682073}};
    case RECIPE_CINEMAGAMUT:
        return {Vec3{1.4898182, -0.2608959, -0.1424265}, Vec3{-0.4581666, 1.2616278, 0.1596236},
                Vec3{-0.0703497, 0.2215577, 0.7761816}};
    case RECIPE_DGAMUT:
        return {Vec3{1.7257000, -0.4314000, -0.1917000}, Vec3{-0.6025000, 1.3906000, 0.1671000},
                Vec3{-0.0156000, 0.0905000, 0.8489000}};
    case RECIPE_VGAMUT:
        return {Vec3{1.5890120, -0.3132040, -0.1809650}, Vec3{-0.5340530, 1.3960110, 0.1024580},
                Vec3{0.0111790, 0.0031940, 0.9055350}};
    case RECIPE_AP1: {
        // AP1 after the D65-to-ACES-white adaptation.
        const Mat3 ap1{Vec3{1.6410234, -0.3248033, -0.2364247}, Vec3{-0.6636629, 1.6153315, 0.0167564},
                       Vec3{0.0117219, -0.0082844, 0.9883949}};
        const Mat3 adapt{Vec3{1.0130301, 0.0061053, -0.0149710}, Vec3{0.0076982, 0.9981650, -0.0050320},
                         Vec3{-0.0028413, 0.0046852, 0.9245070}};
        // Because of the multiplication order, adapt acts on the XYZ values before ap1.
        return Mul(ap1, adapt);
    }
    case RECIPE_FILMGEN1:
        return {Vec3{1.6340555, -0.3689108, -0.1684324}, Vec3{-0.2976789, 1.1644570, 0.1095132},
                Vec3{0.0151839, 0.3433782, 0.5961562}};
    case RECIPE_APPLEWG:
        return {Vec3{1.7268435, -0.4753860, -0.1523360}, Vec3{-0.5704962, 1.3864728, 0.1430215},
                Vec3{0.0177152, 0.0327153, 0.8727243}};
    default:
        return {Vec3{3.2409699, -1.5373832, -0.4986108}, Vec3{-0.9692436, 1.8759675, 0.0415551},
                Vec3{0.0556301, -0.2039770, 1.0569715}};
    }
}

// Linear RGB of the colour space to linear Rec.709.
inline Mat3 ColorSpaceToRec709(int space) {
    // The inverse takes the space's RGB to XYZ, and the Rec.709 matrix takes XYZ on to Rec.709.
    // Rec.709 and unlisted spaces therefore give the identity up to rounding.
    return Mul(XYZD65ToColorSpace(RECIPE_REC709), Inverse(XYZD65ToColorSpace(space)));
}

// The encoding curves as the chain computes them (in double here).
inline double EncodeCurve(int gamma, double x) {
    // Unlisted gamma values pass x through unchanged. Several curves keep a linear or mirrored
    // piece below their breakpoint so that negative scene values still encode; Apple Log 2 instead
    // floors at 0 for x at or below -0.05641088.
    switch (gamma) {
    case RECIPE_GAMMA_REC709:
        // For example, x = 0.18 encodes to 1.09929682680944 × 0.18^(1/2.2) - 0.0993 ≈ 0.405.
        return x < 0.018053968510807 ? 4.5 * x : 1.09929682680944 * std::pow(x, 1.0 / 2.2) - (1.09929682680944 - 1.0);
    case RECIPE_GAMMA_LOGC3:
        return !(x > 0.010591) ? 5.367655 * x + 0.092809 : 0.247190 * std::log10(5.555556 * x + 0.052272) + 0.385537;
    case RECIPE_GAMMA_LOG3G10: {
        const double y = x + 0.01;
        return y < 0 ? y * 15.1927 : 0.224282 * std::log10(y * 155.975327 + 1.0);
    }
    case RECIPE_GAMMA_FILMGEN5:
        return x < 0.005 ? 8.283605932402494 * x + 0.09246575342465753
                         : 0.08692876065491224 * std::log(x + 0.005494072432257808) + 0.5300133392291939;
    case RECIPE_GAMMA_SLOG3:
        return !(x >= 0.01125) ? (x * (171.2102946929 - 95.0) / 0.01125 + 95.0) / 1023.0
                               : (420.0 + std::log10((x + 0.01) / (0.18 + 0.01)) * 261.5) / 1023.0;
    case RECIPE_GAMMA_CLOG2: {
        const double y = x / 0.9;
        return y < 0 ? -0.24136077 * std::log10(1.0 - 87.099375 * y) + 0.092864125
                     : 0.24136077 * std::log10(87.099375 * y + 1.0) + 0.092864125;
    }
    case RECIPE_GAMMA_DLOG:
        return x <= 0.0078 ? 6.025 * x + 0.0929 : std::log10(x * 0.9892 + 0.0108) * 0.256663 + 0.584555;
    case RECIPE_GAMMA_VLOG:
        return x < 0.01 ? 5.6 * x + 0.125 : 0.241514 * std::log10(x + 0.00873) + 0.598206;
    case RECIPE_GAMMA_NLOG:
        return !(x > 0.328) ? (650.0 / 1023.0) * std::cbrt(x + 0.0075) : (150.0 / 1023.0) * std::log(x) + 619.0 / 1023.0;
    case RECIPE_GAMMA_ACESCCT:
        return x <= 0.0078125 ? 10.5402377416545 * x + 0.0729055341958355 : (std::log2(x) + 9.72) / 17.52;
    case RECIPE_GAMMA_FILMGEN1:
        return x <= 0.004999977151237935 ? 4.969340550061595 * x + 0.03538815027497705
                                         : std::log(x + 0.03251848397268609) * 0.1864420102390252 + 0.6723093484094137;
    case RECIPE_GAMMA_APPLELOG2: {
        const double t = std::max(x + 0.05641088, 0.0);
        return x < 0.01 ? 47.28711236 * t * t : 0.08550479 * std::log2(x + 0.00964052) + 0.69336945;
    }
    default:
        return x;
    }
}

// The analytic inverse of EncodeCurve. The piece is chosen by the encoded value at the curve's
// breakpoint (the value the curve gives there), since some published pieces do not meet exactly
// (N-Log's by 1.3e-4, D-Log's by 2e-6).
inline double DecodeCurve(int gamma, double e) {
    // Decoding 0.405 with RECIPE_GAMMA_REC709 takes the power piece, ((0.405 + 0.0993) /
    // 1.0993)^2.2 ≈ 0.18, which undoes the EncodeCurve example. Unlisted gamma values return e
    // unchanged.
    switch (gamma) {
    case RECIPE_GAMMA_LOGC3: {
        const double cut = EncodeCurve(gamma, 0.010591);
        return e > cut ? (std::pow(10.0, (e - 0.385537) / 0.247190) - 0.052272) / 5.555556 : (e - 0.092809) / 5.367655;
    }
    case RECIPE_GAMMA_LOG3G10: {
        // Splits at e = 0, the encoding of x = -0.01, so no breakpoint call is needed.
        const double y = e < 0 ? e / 15.1927 : (std::pow(10.0, e / 0.224282) - 1.0) / 155.975327;
        return y - 0.01;
    }
    case RECIPE_GAMMA_FILMGEN5: {
        const double cut = EncodeCurve(gamma, 0.005);
        return e < cut ? (e - 0.09246575342465753) / 8.283605932402494
                       : std::exp((e - 0.5300133392291939) / 0.08692876065491224) - 0.005494072432257808;
    }
    case RECIPE_GAMMA_SLOG3: {
        const double cut = EncodeCurve(gamma, 0.01125);
        return e >= cut ? std::pow(10.0, (e * 1023.0 - 420.0) / 261.5) * (0.18 + 0.01) - 0.01
                        : (e * 1023.0 - 95.0) * 0.01125 / (171.2102946929 - 95.0);
    }
    case RECIPE_GAMMA_CLOG2: {
        // 0.092864125 is the encoding of 0 on both pieces, so the split sits there and the
        // mirrored piece decodes to negative values. The final 0.9 undoes the input scaling.
        const double y = e < 0.092864125 ? -(std::pow(10.0, (0.092864125 - e) / 0.24136077) - 1.0) / 87.099375
                                         : (std::pow(10.0, (e - 0.092864125) / 0.24136077) - 1.0) / 87.099375;
        return y * 0.9;
    }
    case RECIPE_GAMMA_DLOG: {
        const double cut = EncodeCurve(gamma, 0.0078);
        return e <= cut ? (e - 0.0929) / 6.025 : (std::pow(10.0, (e - 0.584555) / 0.256663) - 0.0108) / 0.9892;
    }
    case RECIPE_GAMMA_VLOG: {
        const double cut = EncodeCurve(gamma, 0.01);
        return e < cut ? (e - 0.125) / 5.6 : std::pow(10.0, (e - 0.598206) / 0.241514) - 0.00873;
    }
    case RECIPE_GAMMA_NLOG: {
        const double cut = EncodeCurve(gamma, 0.328);
        // Above the cut the log piece inverts directly. Below it, cubing e * 1023 / 650 undoes the
        // cube root, so e = 0 decodes to -0.0075.
        if (e > cut) {
            return std::exp((e - 619.0 / 1023.0) * 1023.0 / 150.0);
        }
        const double t = e * 1023.0 / 650.0;
        return t * t * t - 0.0075;
    }
    case RECIPE_GAMMA_ACESCCT: {
        const double cut = EncodeCurve(gamma, 0.0078125);
        return e <= cut ? (e - 0.0729055341958355) / 10.5402377416545 : std::exp2(e * 17.52 - 9.72);
    }
    case RECIPE_GAMMA_FILMGEN1: {
        const double cut = EncodeCurve(gamma, 0.004999977151237935);
        return e <= cut ? (e - 0.03538815027497705) / 4.969340550061595
                        : std::exp((e - 0.6723093484094137) / 0.1864420102390252) - 0.03251848397268609;
    }
    case RECIPE_GAMMA_APPLELOG2: {
        const double cut = EncodeCurve(gamma, 0.01);
        // Below the cut, the square root of the clamped e inverts the squared piece, so any e at
        // or below 0 decodes to -0.05641088, the x at which that piece reaches 0.
        return e >= cut ? std::exp2((e - 0.69336945) / 0.08550479) - 0.00964052
                        : std::sqrt(std::max(e, 0.0) / 47.28711236) - 0.05641088;
    }
    case RECIPE_GAMMA_REC709: {
        const double cut = EncodeCurve(gamma, 0.018053968510807);
        return e < cut ? e / 4.5 : std::pow((e + 0.09929682680944) / 1.09929682680944, 2.2);
    }
    default:
        return e;
    }
}

namespace detail {

inline double Smoothstep(double a, double b, double x) {
    // A Hermite step on t clamped to [0, 1]; a must differ from b.
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

inline double Luminance709(const Vec3& v) { return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]; }

// SDR tone mapping (one stop of latitude boost, Reinhard on luminance) with the low highlight roll-off.
inline Vec3 ToneMapSDRWithLowRollOff(Vec3 v) {
    // The factor 2 is the one-stop boost that SDR_TONEMAP_LATTITUDE_BOOST gives in the kernel
    // chain.
    Vec3 exposed{v[0] * 2.0, v[1] * 2.0, v[2] * 2.0};
    const double l = Luminance709(exposed);
    const double mapped = l / (l + 1.0);
    // Scaling each channel by mapped / l sets the luminance to mapped while keeping the channel
    // ratios. Black skips this step, which avoids dividing by zero.
    if (l != 0.0) {
        for (double& c : exposed) {
            c = c * mapped / l;
        }
    }
    // These are the low roll-off values, 0.25 and 2^0.25 with power 0.5, as HighlightRollOffParams
    // sets them for ROLL_OFF_LOW.
    const double under = 0.25, over = std::exp2(0.25), power = 0.5, strength = 1.0;
    const double m = std::clamp(std::pow(Smoothstep(under, over, mapped), power) * strength, 0.0, 1.0);
    // Blends each channel towards the mapped luminance. A grey input of 0.25 becomes 0.5 when
    // exposed and maps to 1/3 in every channel; the blend leaves it unchanged because it already
    // equals the target.
    for (double& c : exposed) {
        c = c + m * (mapped - c);
    }
    return exposed;
}

// Uses the same threshold and limit as GetGamut709CompressParams. Testing d < th here and d >= th
// in the kernels agree, because both branches give th at the breakpoint.
inline Vec3 Gamut709Compression(Vec3 v) {
    const double th = 1.0 - 0.10;
    const double dl = 1.0 + 0.2;
    const double s = (1.0 - th) / std::sqrt(std::max(1.001, dl) - 1.0);
    const double ac = std::max({v[0], v[1], v[2]});
    for (double& c : v) {
        const double d = ac == 0.0 ? 0.0 : (ac - c) / std::fabs(ac);
        const double cd = d < th ? d : s * std::sqrt(d - th + s * s / 4.0) - s * std::sqrt(s * s / 4.0) + th;
        c = ac - cd * std::fabs(ac);
    }
    return v;
}

} // namespace detail

// Display-linear Rec.709 to the Rec.709 display signal, as the chain renders with default settings.
inline Vec3 RenderRec709(const Vec3& linear) {
    // Negatives are clamped before tone mapping, and each encoded channel is clamped to [0, 1] at
    // the end, as RenderRec709WithChainModel also does.
    Vec3 v{std::max(linear[0], 0.0), std::max(linear[1], 0.0), std::max(linear[2], 0.0)};
    v = detail::ToneMapSDRWithLowRollOff(v);
    v = detail::Gamut709Compression(v);
    for (double& c : v) {
        c = std::clamp(EncodeCurve(RECIPE_GAMMA_REC709, c), 0.0, 1.0);
    }
    return v;
}

// One lattice point of the LUT for a log signal (curve gamma in colour space space).
inline Vec3 LutEntry(int space, int gamma, const Vec3& encoded) {
    // Each channel is decoded separately before the gamut matrix, so the matrix works on
    // scene-linear values. An unlisted gamma leaves the lattice values as they are.
    const Vec3 scene{DecodeCurve(gamma, encoded[0]), DecodeCurve(gamma, encoded[1]), DecodeCurve(gamma, encoded[2])};
    return RenderRec709(Mul(ColorSpaceToRec709(space), scene));
}

} // namespace velkor::lumivar::luts
