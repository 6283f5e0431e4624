// CPU reference model of the raw development kernels, written from the behaviour they must have and
// sharing no code with them. Templated on the scalar of the development chain: float models the
// OpenCL kernels, _Float16 the CUDA half chain (g++ rounds every _Float16 operation to half). The stages
// that run in float on both backends (downsampling sums, dither noise, gamut compression, LUT
// coordinates, output levels and conversion) stay float here too. Textures are sampled in software:
// point with clamp for the raw image and the linearisation table, normalised linear with clamp and
// texel-centre arithmetic for the dither tables and the 3D LUT.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace velkor::lumivar::reference {

// Components can be reached by name or by index; any index other than 0 or 1 reads or writes z.
template <class T> struct V3 {
    T x{}, y{}, z{};
    T operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
};

// Each component result is cast back to T, so the _Float16 chain rounds after every single
// operation, as the half kernels do.
template <class T> V3<T> operator+(V3<T> a, V3<T> b) { return {T(a.x + b.x), T(a.y + b.y), T(a.z + b.z)}; }
template <class T> V3<T> operator-(V3<T> a, V3<T> b) { return {T(a.x - b.x), T(a.y - b.y), T(a.z - b.z)}; }
template <class T> V3<T> operator*(V3<T> a, V3<T> b) { return {T(a.x * b.x), T(a.y * b.y), T(a.z * b.z)}; }
template <class T> V3<T> operator*(V3<T> a, T s) { return {T(a.x * s), T(a.y * s), T(a.z * s)}; }
template <class T> V3<T> operator*(T s, V3<T> a) { return {T(s * a.x), T(s * a.y), T(s * a.z)}; }
template <class T> V3<T> operator/(V3<T> a, T s) { return {T(a.x / s), T(a.y / s), T(a.z / s)}; }
template <class T> V3<T> operator-(V3<T> a, T s) { return {T(a.x - s), T(a.y - s), T(a.z - s)}; }
template <class T> V3<T> operator+(V3<T> a, T s) { return {T(a.x + s), T(a.y + s), T(a.z + s)}; }

template <class T> V3<T> Splat(T s) { return {s, s, s}; }
template <class T> V3<T> ToT(const std::array<float, 3>& v) { return {T(v[0]), T(v[1]), T(v[2])}; }
template <class T> std::array<float, 3> ToF(V3<T> v) { return {float(v.x), float(v.y), float(v.z)}; }

// These go through float so one code path serves both scalars; std::fmax and std::fmin return the
// other operand when one of them is NaN.
template <class T> T Max(T a, T b) { return T(std::fmax(float(a), float(b))); }
template <class T> T Min(T a, T b) { return T(std::fmin(float(a), float(b))); }
template <class T> T Abs(T a) { return T(std::fabs(float(a))); }
template <class T> T Clamp(T v, T lo, T hi) { return Min(Max(v, lo), hi); }
// The half chain fuses mix into one operation; float keeps the two roundings of OpenCL's mix.
template <class T> T Mix(T a, T b, T t)
{
    if constexpr (sizeof(T) == 2)
        return T(std::fma(float(t), float(T(b - a)), float(a)));
    else
        return T(a + T(t * T(b - a)));
}
template <class T> V3<T> Mix(V3<T> a, V3<T> b, T t) { return {Mix(a.x, b.x, t), Mix(a.y, b.y, t), Mix(a.z, b.z, t)}; }
template <class T> T SmoothStep(T a, T b, T x)
{
    // The normalised position is clamped to [0, 1] before the cubic 3y^2 - 2y^3. For example, a =
    // 0, b = 1, x = 0.5 gives 0.25 * 2 = 0.5. With a == b, an x above a gives +inf, clamped to 1,
    // and x == a gives NaN, which fmax turns into 0.
    T y = Clamp(T(T(x - a) / T(b - a)), T(0.0f), T(1.0f));
    return T(T(y * y) * T(T(3.0f) - T(T(2.0f) * y)));
}
// The sum is taken in a fixed order, x then y then z, with a rounding to T after each product and
// each sum, so the half chain's last bits follow this exact order.
template <class T> T Dot(V3<T> a, V3<T> b) { return T(T(T(a.x * b.x) + T(a.y * b.y)) + T(a.z * b.z)); }
template <class T> V3<T> Max(V3<T> a, T s) { return {Max(a.x, s), Max(a.y, s), Max(a.z, s)}; }
template <class T> V3<T> Max(V3<T> a, V3<T> b) { return {Max(a.x, b.x), Max(a.y, b.y), Max(a.z, b.z)}; }
// Functions the half chain evaluates through float.
template <class T> T Pow(T a, T b) { return T(std::pow(float(a), float(b))); }
template <class T> T Log2(T a) { return T(std::log2(float(a))); }
template <class T> T Log10(T a) { return T(std::log10(float(a))); }
template <class T> T Ln(T a) { return T(std::log(float(a))); }
template <class T> T Sqrt(T a) { return T(std::sqrt(float(a))); }
template <class T> T Exp2(T a) { return T(std::exp2(float(a))); }

// ----------------------------------------------------------------------------------------- noise
inline uint32_t Rand1D(uint32_t x)
{
    // Integer hash of one 32-bit word. The multiplications wrap modulo 2^32, so each seed maps to
    // one reproducible value.
    uint32_t v = (x ^ 61u) ^ (x >> 16);
    v *= 9u;
    v ^= v << 4;
    v *= 0x27d4eb2du;
    v ^= v >> 15;
    return v;
}
// The hashes are nested: x is hashed, xored into y and hashed, then xored into z and hashed.
// Rand4D mixes in a fourth word the same way.
inline uint32_t Rand3D(uint32_t x, uint32_t y, uint32_t z) { return Rand1D(z ^ Rand1D(y ^ Rand1D(x))); }
inline uint32_t Rand4D(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return Rand1D(w ^ Rand3D(x, y, z)); }
// Divides by 2^32 - 1 to map the hash into [0, 1]. In float the largest hashes round up to
// 4294967296, so the result can be exactly 1.
inline float RandUnit(uint32_t h) { return float(h) / float(4294967295u); }

// ------------------------------------------------------------------------------------- textures
struct RawImage {
    int width = 0;
    int height = 0;
    float range = 65535.0f; // 255 for 8-bit samples
    std::vector<uint16_t> samples;
    // Point sampling with clamp to edge, so x = -2 reads column 0. The code is divided by range,
    // so 65535 in a 16-bit image gives 1.0. Needs width and height above 0 and samples holding
    // width * height codes.
    float Read(int x, int y) const
    {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return float(samples[size_t(y) * size_t(width) + size_t(x)]) / range;
    }
};

// The weight of a linear texture fetch: CUDA's texture units keep it in 9-bit fixed point with 8
// fractional bits (so 1 is exact); OpenCL's float weight otherwise.
inline float FilterWeight(float a, bool fixedPoint)
{
    // For example, a = 0.3 gives round(76.8) / 256 = 77 / 256, about 0.30078, in fixed point,
    // while the float path keeps 0.3.
    return fixedPoint ? std::round(a * 256.0f) / 256.0f : a;
}

// The CUDA kernels compute in half precision and fetch through CUDA's texture units: the half chain
// of the model (its only 16-bit type) takes their fixed-point filter weights too.
template <class T> inline constexpr bool kCudaTextureWeights = sizeof(T) == 2;

// Normalised coordinate, linear filtering, clamp to edge, entries of 1/65535.
inline float SampleLinear1D(const std::vector<uint16_t>& table, float coord, bool fixedPointWeights = false)
{
    // This uses texel-centre arithmetic. With n = 16 and coord 0.5, u = 7.5, so the result is the
    // mean of entries 7 and 8. Coord 0 gives u = -0.5, and both indices clamp to entry 0. The
    // table must not be empty.
    const int n = int(table.size());
    float u = coord * float(n) - 0.5f;
    float f = std::floor(u);
    float a = FilterWeight(u - f, fixedPointWeights);
    int i0 = std::clamp(int(f), 0, n - 1);
    int i1 = std::clamp(int(f) + 1, 0, n - 1);
    return (1.0f - a) * (float(table[size_t(i0)]) / 65535.0f) + a * (float(table[size_t(i1)]) / 65535.0f);
}

// Cube of n^3 texels of four 16-bit codes each. Texel clamps each index to the edge and returns
// only the first three codes, scaled to [0, 1].
struct Lut3D {
    int n = 0;
    std::vector<uint16_t> rgba; // red fastest, then green, then blue
    std::array<float, 3> Texel(int x, int y, int z) const
    {
        x = std::clamp(x, 0, n - 1);
        y = std::clamp(y, 0, n - 1);
        z = std::clamp(z, 0, n - 1);
        // For example, with n = 33, texel (1, 2, 3) starts at element (3 * 1089 + 2 * 33 + 1) * 4
        // = 13336.
        const size_t i = (size_t(z) * size_t(n) * size_t(n) + size_t(y) * size_t(n) + size_t(x)) * 4;
        return {float(rgba[i]) / 65535.0f, float(rgba[i + 1]) / 65535.0f, float(rgba[i + 2]) / 65535.0f};
    }
    // Trilinear at a normalised coordinate.
    std::array<float, 3> Sample(std::array<float, 3> c, bool fixedPointWeights = false) const
    {
        float u[3], a[3];
        int i[3];
        for (int k = 0; k < 3; k++) {
            // Same texel-centre mapping per axis as SampleLinear1D. floor sends a u below 0 to
            // index -1, and Texel clamps that index to 0.
            u[k] = c[size_t(k)] * float(n) - 0.5f;
            float f = std::floor(u[k]);
            a[k] = FilterWeight(u[k] - f, fixedPointWeights);
            i[k] = int(f);
        }
        std::array<float, 3> r{0, 0, 0};
        for (int dz = 0; dz < 2; dz++)
            for (int dy = 0; dy < 2; dy++)
                for (int dx = 0; dx < 2; dx++) {
                    // Each corner weight is a product of one weight per axis, so the eight weights
                    // sum to 1 up to rounding, and a constant LUT returns its constant.
                    float w = (dx ? a[0] : 1.0f - a[0]) * (dy ? a[1] : 1.0f - a[1]) * (dz ? a[2] : 1.0f - a[2]);
                    auto t = Texel(i[0] + dx, i[1] + dy, i[2] + dz);
                    for (int k = 0; k < 3; k++)
                        r[size_t(k)] += w * t[size_t(k)];
                }
        return r;
    }
};

// ------------------------------------------------------------------------------------- kernel args
enum class Layout { Mono, BlueTopLeft, GreenTopLeft };

// The defaults give a BlueTopLeft Bayer input with no downsampling, an identity display matrix,
// highlight recovery, curve 0 and format 9, which has four 16-bit components in BGR order
// according to FormatComponents, FormatBits and FormatBgr.
struct KernelArgs {
    Layout layout = Layout::BlueTopLeft;
    bool bayerKernel = true; // false: the single-channel kernel (also for a Bayer layout)
    int frameIndex = 0;
    // These are in normalised sample units. Both chains divide by white minus black, so equal
    // levels divide by zero.
    std::array<float, 2> blackWhiteLevel{0.0f, 1.0f};
    float exposure = 1.0f;
    float exposureBlacks = 0.0f;
    float exposureShadows = 0.0f;
    float exposureHighlights = 0.0f;
    float contrast = 0.0f;
    // 1 applies ToneMapSDR, but only on the curves ProcessRgb tone-maps (0 and 2). With 0, only
    // the highlight roll-off remains.
    int toneMappingOperator = 1;
    // Selector for Gamma. 0 is the Rec.709 curve that kRec709Beta describes, 2 the sRGB curve that
    // ZscaleTest compares, and any unlisted value passes through unchanged.
    int gamma = 0;
    // 0 develops each 2 x 2 raw quad. 1 averages a whole debayered quad into each output pixel,
    // and DevelopQuad doubles the read step for it.
    int downsample = 0;
    std::array<int, 2> outputDimensions{0, 0};
    int outputStridePixels = 0;
    // Codes 1 to 6 are 8-bit and 7 to 13 are 16-bit; WritePixel writes only the four-component
    // ones.
    int outputFormat = 9;
    // OutputLevels maps v to (v * (white - black) + black) * max. For example, 0.5 with {0.0625,
    // 0.92, 1} gives 0.49125.
    std::array<float, 3> outputBlackWhiteMaxLevel{0.0f, 1.0f, 1.0f};
    // 1 mirrors x, 2 mirrors y, 3 mirrors both.
    int imageFlip = 0;
    // 1 scales each value by 2^noise; any other value adds the noise. Dither runs only while
    // halfDitherIntensity is above 0.
    int dither = 0;
    float halfDitherIntensity = 0.0f;
    // Both tables are indexed by luminance through DitherTablePosition. They are all zero by
    // default, so the noise amplitude and saturation are zero.
    std::vector<uint16_t> ditherIntensityTable = std::vector<uint16_t>(16, 0);
    std::vector<uint16_t> ditherSaturationTable = std::vector<uint16_t>(16, 0);
    // 1 rebuilds clipped channels with HighlightRecovery. Any other value blends toward the
    // normalised camera white with HighlightCorrect.
    int highlightRecovery = 1;
    std::array<float, 3> cameraWhite{1, 1, 1};
    std::array<float, 3> cameraWhiteNormalised{1, 1, 1};
    std::array<float, 3> rawLuminanceWeights{0.2126f, 0.7152f, 0.0722f};
    float saturation = 1.0f;
    std::array<std::array<float, 3>, 3> rawToDisplay{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    int shadowRollOff = 0;
    int highlightRollOff = 1;
    int gamutCompression = 1;
    // 0 swaps the first and third components after debayering.
    int bayerRedBlueOrder = 0;
    int highlightTiedMaximum = -1; // model only: see HighlightRecovery
    const std::vector<uint16_t>* linearizeTable = nullptr; // exact lookup table (padded by the model)
    // Scale from a normalised sample to a table index in ReadSample; the default indexes a 16-bit
    // table by the raw code.
    float linearizeTableRange = 65535.0f;
    const Lut3D* lut = nullptr;
    // Origin in units of two raw pixels; DevelopQuad doubles it into raw coordinates.
    std::array<int, 2> offset{0, 0};
};

// The four pixels of one work item, in the order top-left, top-right, bottom-left, bottom-right,
// which is how Develop places them with i & 1 and i >> 1.
template <class T> using Quad = std::array<V3<T>, 4>;

// ------------------------------------------------------------------------------------ demosaic
template <class T> T SynthesiseGreen(T c, T gA, T gB, T gL, T gR, T cA, T cB, T cL, T cR)
{
    // H and V add the green difference to the second derivative of the centre colour in each
    // direction, and the estimate along the smaller one wins. For example, flat colour with gL =
    // gR = 0.5 gives H = 0, while gA = 0.4 and gB = 0.6 give V = 0.2, so the horizontal estimate
    // 0.5 is returned.
    T dA = T(c - cA), dB = T(c - cB), dL = T(c - cL), dR = T(c - cR);
    T H = Abs(T(T(gL - gR) + Abs(T(dL + dR))));
    T V = Abs(T(T(gA - gB) + Abs(T(dA + dB))));
    T vertical = T(T(T(gA + gB) * T(0.5f)) + T(T(dA + dB) * T(0.25f)));
    T horizontal = T(T(T(gL + gR) * T(0.5f)) + T(T(dL + dR) * T(0.25f)));
    // An exact tie returns the mean of both estimates, (gA + gB + gL + gR) / 4 + (dA + dB + dL +
    // dR) / 8. GreenTie detects this case on integer codes.
    if (H == V)
        return T(T(T(T(T(gA + gB) + gL) + gR) * T(0.25f)) + T(T(T(T(dA + dB) + dL) + dR) * T(0.125f)));
    return H > V ? vertical : horizontal;
}

template <class T> T SynthesiseOpposite(T G, T gA, T gB, T gL, T gR, T oTL, T oTR, T oBL, T oBR)
{
    // Each diagonal sample is weighted by the inverse distance between the centre green and the
    // mean of the two greens beside that corner. eps caps a perfect match at a weight of 10000
    // instead of dividing by zero. The weights are then normalised by their sum.
    const T eps = T(0.0001f);
    T e[4] = {T(T(gA + gL) * T(0.5f)), T(T(gA + gR) * T(0.5f)), T(T(gB + gL) * T(0.5f)), T(T(gR + gB) * T(0.5f))};
    T w[4];
    for (int i = 0; i < 4; i++)
        w[i] = T(T(1.0f) / Max(eps, Abs(T(G - e[i]))));
    T sum = T(T(T(w[0] + w[1]) + w[2]) + w[3]);
    T o[4] = {oTL, oTR, oBL, oBR};
    T r = T(T(w[0] / sum) * o[0]);
    for (int i = 1; i < 4; i++)
        r = T(r + T(T(w[i] / sum) * o[i]));
    return r;
}

// (vertical, horizontal)
template <class T> std::array<T, 2> SynthesiseNonGreen(T g, T tl, T tr, T bl, T br, T above, T below, T left, T right)
{
    // wV is the north side's share of the two vertical differences. For example, nd = 0.3 and sd =
    // 0.1 give wV = 0.75, so the result is above + 0.75 * (below - above). When both differences
    // are zero, wV is 0 and the sample above (or to the left) is taken.
    const T eps = T(0.0001f);
    T north = T(T(tl + tr) * T(0.5f)), south = T(T(bl + br) * T(0.5f));
    T nd = Abs(T(north - g)), sd = Abs(T(south - g));
    T wV = Clamp(T(nd / Max(eps, T(nd + sd))), T(0.0f), T(1.0f));
    T west = T(T(tl + bl) * T(0.5f)), east = T(T(tr + br) * T(0.5f));
    T wd = Abs(T(west - g)), ed = Abs(T(east - g));
    T wH = Clamp(T(wd / Max(eps, T(wd + ed))), T(0.0f), T(1.0f));
    return {T(above + T(wV * T(below - above))), T(left + T(wH * T(right - left)))};
}

// s(dx, dy) for dx, dy in -2..3.
template <class T> struct Window {
    // 6 x 6 samples around the quad's top-left site; offsets -2 to 3 cover the two-sample reach of
    // both columns and rows of the quad.
    T v[6][6];
    T operator()(int dx, int dy) const { return v[dy + 2][dx + 2]; }
};

// The top-left sample goes into the third component and the bottom-right one into the first.
// ReadBayerQuad swaps the two when bayerRedBlueOrder is 0.
template <class T> Quad<T> DebayerBlueTopLeft(const Window<T>& s)
{
    Quad<T> q;
    T g = SynthesiseGreen(s(0, 0), s(0, -1), s(0, 1), s(-1, 0), s(1, 0), s(0, -2), s(0, 2), s(-2, 0), s(2, 0));
    T r = SynthesiseOpposite(g, s(0, -1), s(0, 1), s(-1, 0), s(1, 0), s(-1, -1), s(1, -1), s(-1, 1), s(1, 1));
    q[0] = {r, g, s(0, 0)};
    auto a = SynthesiseNonGreen(s(1, 0), s(0, -1), s(2, -1), s(0, 1), s(2, 1), s(1, -1), s(1, 1), s(0, 0), s(2, 0));
    q[1] = {a[0], s(1, 0), a[1]};
    auto b = SynthesiseNonGreen(s(0, 1), s(-1, 0), s(1, 0), s(-1, 2), s(1, 2), s(0, 0), s(0, 2), s(-1, 1), s(1, 1));
    // At (0, 1) the left and right neighbours share the first component's sites and the ones above
    // and below the third component's, so the pair goes in reversed compared with (1, 0).
    q[2] = {b[1], s(0, 1), b[0]};
    T g2 = SynthesiseGreen(s(1, 1), s(1, 0), s(1, 2), s(0, 1), s(2, 1), s(1, -1), s(1, 3), s(-1, 1), s(3, 1));
    T b2 = SynthesiseOpposite(g2, s(1, 0), s(1, 2), s(0, 1), s(2, 1), s(0, 0), s(2, 0), s(0, 2), s(2, 2));
    q[3] = {s(1, 1), g2, b2};
    return q;
}

// Green sits at (0, 0) and (1, 1). The sample at (1, 0) goes into the third component and the one
// at (0, 1) into the first.
template <class T> Quad<T> DebayerGreenTopLeft(const Window<T>& s)
{
    Quad<T> q;
    auto a = SynthesiseNonGreen(s(0, 0), s(-1, -1), s(1, -1), s(-1, 1), s(1, 1), s(0, -1), s(0, 1), s(-1, 0), s(1, 0));
    q[0] = {a[0], s(0, 0), a[1]};
    T g = SynthesiseGreen(s(1, 0), s(1, -1), s(1, 1), s(0, 0), s(2, 0), s(1, -2), s(1, 2), s(-1, 0), s(3, 0));
    T r = SynthesiseOpposite(g, s(1, -1), s(1, 1), s(0, 0), s(2, 0), s(0, -1), s(2, -1), s(0, 1), s(2, 1));
    q[1] = {r, g, s(1, 0)};
    T g2 = SynthesiseGreen(s(0, 1), s(0, 0), s(0, 2), s(-1, 1), s(1, 1), s(0, -1), s(0, 3), s(-2, 1), s(2, 1));
    T b2 = SynthesiseOpposite(g2, s(0, 0), s(0, 2), s(-1, 1), s(1, 1), s(-1, 0), s(1, 0), s(-1, 2), s(1, 2));
    q[2] = {s(0, 1), g2, b2};
    auto b = SynthesiseNonGreen(s(1, 1), s(0, 0), s(2, 0), s(0, 2), s(2, 2), s(1, 0), s(1, 2), s(0, 1), s(2, 1));
    q[3] = {b[1], s(1, 1), b[0]};
    return q;
}

// One raw sample as the kernels read it: normalised, or through the linearisation table.
template <class T> T ReadSample(const RawImage& raw, int x, int y, const KernelArgs& a)
{
    // With a table, the sample is rounded to the nearest index over linearizeTableRange. For
    // example, range 4095 and sample 0.5 give int(2047.5 + 0.5) = 2048. An index past the end
    // reads the last entry, and an empty table gives 0.
    float s = raw.Read(x, y);
    if (!a.linearizeTable)
        return T(s);
    const auto& table = *a.linearizeTable;
    int v = std::clamp(int(s * a.linearizeTableRange + 0.5f), 0, 65535);
    uint16_t e = table.empty() ? 0 : table[size_t(std::min<int>(v, int(table.size()) - 1))];
    return T(float(e) / 65535.0f);
}

template <class T> Window<T> ReadWindow(const RawImage& raw, int px, int py, const KernelArgs& a)
{
    Window<T> w;
    for (int dy = -2; dy <= 3; dy++)
        for (int dx = -2; dx <= 3; dx++)
            w.v[dy + 2][dx + 2] = ReadSample<T>(raw, px + dx, py + dy, a);
    return w;
}

template <class T> V3<T> DownsampleQuad(const Quad<T>& q)
{
    // The sum is taken in float whatever T is, and quartered only once at the end.
    float s[3] = {0, 0, 0};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 3; k++)
            s[k] += float(q[size_t(i)][k]);
    return {T(s[0] * 0.25f), T(s[1] * 0.25f), T(s[2] * 0.25f)};
}

template <class T> Quad<T> ReadBayerQuad(const RawImage& raw, int px, int py, const KernelArgs& a)
{
    auto debayer = [&](int x, int y) {
        Window<T> w = ReadWindow<T>(raw, x, y, a);
        return a.layout == Layout::BlueTopLeft ? DebayerBlueTopLeft(w) : DebayerGreenTopLeft(w);
    };
    Quad<T> q;
    if (a.downsample == 0) {
        q = debayer(px, py);
    } else if (a.downsample == 1) {
        // Each output pixel is the mean of one whole debayered quad. The four quads start two raw
        // pixels apart, so one work item reads a 4 x 4 raw block.
        q[0] = DownsampleQuad(debayer(px, py));
        q[1] = DownsampleQuad(debayer(px + 2, py));
        q[2] = DownsampleQuad(debayer(px, py + 2));
        q[3] = DownsampleQuad(debayer(px + 2, py + 2));
    } else {
        for (auto& p : q)
            p = Splat(T(0.0f));
    }
    // Swaps the first and third components of all four pixels after debayering, including the
    // downsampled ones.
    if (a.bayerRedBlueOrder == 0)
        for (auto& p : q)
            std::swap(p.x, p.z);
    return q;
}

template <class T> std::array<T, 4> ReadMonoQuad(const RawImage& raw, int px, int py, const KernelArgs& a)
{
    auto tile = [&](int x, int y) {
        return std::array<T, 4>{ReadSample<T>(raw, x, y, a), ReadSample<T>(raw, x + 1, y, a),
                                ReadSample<T>(raw, x, y + 1, a), ReadSample<T>(raw, x + 1, y + 1, a)};
    };
    // Sums the four values in float before the single cast back to T, the same way DownsampleQuad
    // does.
    auto mean = [](const std::array<T, 4>& t) {
        return T((float(t[0]) + float(t[1]) + float(t[2]) + float(t[3])) * 0.25f);
    };
    if (a.downsample == 0)
        return tile(px, py);
    if (a.downsample == 1)
        return {mean(tile(px, py)), mean(tile(px + 2, py)), mean(tile(px, py + 2)), mean(tile(px + 2, py + 2))};
    return {T(0.0f), T(0.0f), T(0.0f), T(0.0f)};
}

// ------------------------------------------------------------------------------- highlight work
template <class T> V3<T> With(V3<T> v, int i, T x)
{
    v[i] = x;
    return v;
}

// S is the white W scaled so that its u component equals rgb[u], with the divisor floored at
// 0.001. Channels c1 and c2 are raised to at least S. If either input still exceeds S, both are
// pulled 60% toward S times their mean overshoot k. The result fades to W as rgb[u] rises from
// 0.2475 to 0.99.
template <class T> V3<T> SynthesiseTwoChannels(V3<T> rgb, V3<T> W, int c1, int c2, int u)
{
    const T eps = T(0.001f);
    T scale = T(rgb[u] / Max(eps, W[u]));
    V3<T> S = W * scale;
    // The reference channel u keeps its input value; only the other two are raised to S.
    V3<T> out = With(Max(rgb, S), u, rgb[u]);
    if (rgb[c1] > S[c1] || rgb[c2] > S[c2]) {
        T k = T(T(T(rgb[c1] / Max(eps, S[c1])) + T(rgb[c2] / Max(eps, S[c2]))) * T(0.5f));
        out = With(out, c1, T(T(out[c1] * T(0.4f)) + T(T(S[c1] * k) * T(0.6f))));
        out = With(out, c2, T(T(out[c2] * T(0.4f)) + T(T(S[c2] * k) * T(0.6f))));
    }
    return Mix(out, W, SmoothStep(T(0.99f * 0.25f), T(0.99f), rgb[u]));
}

template <class T> V3<T> SynthesiseOneChannel(V3<T> rgb, V3<T> W, int c, int u1, int u2)
{
    const T eps = T(0.001f);
    // mid is the larger unclipped channel, or u1 on a tie. f rises from 0 at d = -0.5 to 1 at d =
    // 0.5. f = 1 keeps the rebuild anchored on u2, so the smaller unclipped channel anchors once
    // the ratio passes the square root of 2, and equal channels contribute half each.
    int mid = rgb[u1] < rgb[u2] ? u2 : u1;
    V3<T> Ws = W * T(W[mid] / Max(eps, rgb[mid]));
    T d = Log2(T(rgb[u1] / Max(eps, rgb[u2])));
    T f = SmoothStep(T(-0.5f), T(0.5f), d);
    V3<T> two = Mix(SynthesiseTwoChannels(rgb, W, c, u2, u1), SynthesiseTwoChannels(rgb, W, c, u1, u2), f);
    return Mix(two, Ws, SmoothStep(Min(rgb[mid], Ws[mid]), T(0.99f), rgb[mid]));
}

// tiedMaximum >= 0: that channel holds the maximum when it is within float rounding of it. Where two
// channels tie for the maximum the choice of the synthesised channel jumps, so the kernels' last bits can
// pick the other one; a test asks the model for that choice with this.
template <class T> V3<T> HighlightRecovery(V3<T> rgb, V3<T> W, int tiedMaximum = -1)
{
    const T clip = T(0.99f);
    int clipped[3], unclipped[3], nc = 0, nu = 0;
    for (int k = 0; k < 3; k++)
        (rgb[k] >= clip ? clipped[nc++] : unclipped[nu++]) = k;
    if (nc == 0) {
        T M = Max(Max(rgb.x, rgb.y), rgb.z);
        // On a tie the first channel in x, y, z order wins; for example, (0.6, 0.6, 0.2) picks 0.
        int ch = M == rgb.x ? 0 : (M == rgb.y ? 1 : 2);
        // The override applies only when the chosen channel is within 1e-5 of M, relative to M.
        if (tiedMaximum >= 0 && tiedMaximum < 3 && float(M - rgb[tiedMaximum]) <= float(M) * 1e-5f)
            ch = tiedMaximum;
        // o1 and o2 are the other two channels in index order: ch 0 gives 1 and 2, ch 1 gives 0
        // and 2, ch 2 gives 0 and 1.
        int o1 = ch == 0 ? 1 : 0, o2 = ch == 2 ? 1 : 2;
        // With no clipped channel, recovery fades in only as M rises from 0.495 to 0.99; a pixel
        // whose maximum is at or below 0.495 comes back unchanged.
        return Mix(rgb, SynthesiseOneChannel(rgb, W, ch, o1, o2), SmoothStep(T(0.99f * 0.5f), clip, M));
    }
    if (nc == 1)
        return SynthesiseOneChannel(rgb, W, clipped[0], unclipped[0], unclipped[1]);
    if (nc == 2)
        return SynthesiseTwoChannels(rgb, W, clipped[0], clipped[1], unclipped[0]);
    // All three channels are at or above 0.99, so the pixel becomes the camera white.
    return W;
}

template <class T> V3<T> HighlightCorrect(V3<T> rgb, V3<T> Wn)
{
    // The blend weight is the largest per-channel smoothstep between 0.99 / sqrt(2), about 0.700,
    // and 0.99, so a single channel near clip pulls the whole pixel toward Wn.
    T lo = T(0.99f * 0.70710678f), hi = T(0.99f);
    T b = Max(Max(SmoothStep(lo, hi, rgb.x), SmoothStep(lo, hi, rgb.y)), SmoothStep(lo, hi, rgb.z));
    return Mix(rgb, Wn, b);
}

// under and over are the smoothstep edges. RollOffAmount raises the step to power, multiplies it
// by strength and clamps the result to [0, 1].
struct RollOffParams {
    float under, over, power, strength;
};
// Level 1 and level 3 have their own sets; every other level, 0 included, gets the middle set.
inline RollOffParams HighlightRollOffParams(int level)
{
    if (level == 1)
        return {0.25f, 1.18920712f, 0.5f, 1.0f};
    if (level == 3)
        return {0.17677670f, 1.18920712f, 0.3f, 1.0f};
    return {0.17677670f, 1.18920712f, 0.4f, 1.0f};
}
inline RollOffParams ShadowRollOffParams(int level)
{
    if (level == 1)
        return {0.0f, 0.001953125f, 0.5f, 1.0f};
    if (level == 3)
        return {0.0009765625f, 0.015625f, 0.5f, 1.0f};
    return {0.00048828125f, 0.0055242717f, 0.5f, 1.0f};
}
template <class T> T RollOffAmount(RollOffParams p, T L)
{
    // For example, highlight level 1 with L = 0.7196, midway between 0.25 and 1.1892, gives a
    // smoothstep of 0.5 and an amount of 0.5^0.5 = 0.7071.
    T m = T(Pow(SmoothStep(T(p.under), T(p.over), L), T(p.power)) * T(p.strength));
    return Clamp(m, T(0.0f), T(1.0f));
}
template <class T> V3<T> ModifyLuminance(V3<T> rgb, T oldL, T newL)
{
    // Scaling every component by newL / oldL keeps the channel ratios. A zero oldL returns the
    // pixel unchanged.
    return oldL == T(0.0f) ? rgb : rgb * T(newL / oldL);
}

// ------------------------------------------------------------------------------------ tone work
template <class T> T ToneShiftValue(T x, T pivot, T g)
{
    // Below the pivot the value is multiplied by g. From the pivot up, the range pivot..2 maps
    // linearly onto pivot * g..2, so the curve is continuous and 2 stays fixed. For example, pivot
    // 0.05 and g = 2 take 1.025 to 0.1 + 0.5 * 1.9 = 1.05.
    const T clip = T(2.0f);
    return x < pivot ? T(x * g) : T(T(pivot * g) + T(T(T(x - pivot) / T(clip - pivot)) * T(clip - T(pivot * g))));
}
template <class T> V3<T> ToneShift(V3<T> v, float pivot, float ev)
{
    T g = Exp2(T(ev)), p = T(pivot);
    return {ToneShiftValue(v.x, p, g), ToneShiftValue(v.y, p, g), ToneShiftValue(v.z, p, g)};
}
template <class T> V3<T> ToneShiftFeather(V3<T> v, float ev, T L, float start, float end)
{
    T g = Exp2(T(ev));
    return Mix(v, v * g, SmoothStep(T(start), T(end), L));
}
template <class T> T ToneShiftFeatherMono(T v, float ev, float start, float end)
{
    T g = Exp2(T(ev));
    return Mix(v, T(v * g), SmoothStep(T(start), T(end), v));
}
// Adds a times (1 - x), clamped to [0, 1], so the full offset applies at x = 0 and none at x >= 1.
// For example, a = 0.02 and x = 0.5 give 0.51.
template <class T> T AdjustBlacksValue(T x, T a) { return T(x + T(Clamp(T(T(1.0f) - x), T(0.0f), T(1.0f)) * a)); }

template <class T> V3<T> Luminance(V3<T> p, const std::array<float, 3>& w) { return Splat(Dot(p, ToT<T>(w))); }
template <class T> T LuminanceOf(V3<T> p, const std::array<float, 3>& w) { return Dot(p, ToT<T>(w)); }
inline const std::array<float, 3> kRec709Weights{0.2126f, 0.7152f, 0.0722f};

// Pulls the pixel toward the grey of luminance L by the roll-off amount for level.
template <class T> V3<T> HighlightRollOff709(V3<T> p, T L, int level)
{
    return Mix(p, Splat(L), RollOffAmount(HighlightRollOffParams(level), L));
}

// Returns the tone-mapped pixel; mappedL receives L / (L + 1).
template <class T> V3<T> ToneMapSDR(V3<T> p, float boost, T* mappedL = nullptr)
{
    // For example, boost 1 and a pixel of luminance 0.5 give L = 1 and Lm = 0.5, so every channel
    // is halved back to the input.
    V3<T> e = p * Exp2(T(boost));
    T L = LuminanceOf(e, kRec709Weights);
    T Lm = T(L / T(L + T(1.0f)));
    if (mappedL)
        *mappedL = Lm;
    return ModifyLuminance(e, L, Lm);
}

template <class T> V3<T> ToneMapAndHighlightRollOff(V3<T> p, int op, int rollOff)
{
    // With no roll-off, operator 1 tone-maps and any other operator passes the pixel through.
    if (rollOff == 0)
        return op == 1 ? ToneMapSDR(p, 1.0f) : p;
    // Here the roll-off is driven by the mapped luminance L / (L + 1); an operator other than 1
    // returns the pixel unchanged.
    if (op == 1) {
        T Lm;
        V3<T> t = ToneMapSDR(p, 1.0f, &Lm);
        return HighlightRollOff709(t, Lm, rollOff);
    }
    return p;
}

inline float GamutCompressDistance(float d, float th, float s)
{
    // Distances below th pass through. Above th a square-root curve starts at exactly th, because
    // at d = th its two square-root terms cancel.
    return d >= th ? s * std::sqrt(d - th + s * s / 4.0f) - s * std::sqrt(s * s / 4.0f) + th : d;
}
template <class T> V3<T> Gamut709Compression(V3<T> p)
{
    float v[3] = {float(p.x), float(p.y), float(p.z)};
    float th = 1.0f - 0.10f, dl = 1.0f + 0.2f;
    // With th = 0.9 and dl = 1.2, s = 0.1 / sqrt(0.2), about 0.2236. A distance of 1.2 then
    // compresses to 0.125 - 0.025 + 0.9 = 1.0, so dl lands on the boundary. The max with 1.001
    // keeps the root positive.
    float s = (1.0f - th) / std::sqrt(std::max(1.001f, dl) - 1.0f);
    float ac = std::max(std::max(v[0], v[1]), v[2]);
    float aac = std::fabs(ac);
    V3<T> r;
    for (int k = 0; k < 3; k++) {
        // Each channel's distance below the largest channel is taken relative to its absolute
        // value, so the largest channel stays put. A zero maximum sets all three channels to 0.
        float d = ac == 0.0f ? 0.0f : (ac - v[k]) / aac;
        r[k] = T(ac - GamutCompressDistance(d, th, s) * aac);
    }
    return r;
}

// ---------------------------------------------------------------------------------------- curves
template <class T> T Gamma(T x, int gamma)
{
    // Each constant is rounded to float before being converted to T. For example, the sRGB case 2
    // takes x = 0.5 to 1.055 * 0.5^(1/2.4) - 0.055, about 0.7354.
    auto H = [](double v) { return T(float(v)); };
    switch (gamma) {
    case 0: return x < H(0.018053968510807) ? T(H(4.5) * x) : T(T(H(1.09929682680944) * Pow(x, H(1.0f / 2.2f))) - T(H(1.09929682680944) - H(1.0)));
    case 1: {
        // x is clamped to [0, 12] first, so negative input encodes as 0.
        T e = T(Clamp(x, H(0.0), H(12.0)) * H(1.1088));
        return e <= H(1.0) ? T(Sqrt(e) * H(0.5)) : T(T(H(0.17883277) * Ln(T(e - H(0.28466892)))) + H(0.55991073));
    }
    case 2: return x < H(0.0031308) ? T(H(12.92) * x) : T(T(H(1.055) * Pow(x, H(1.0f / 2.4f))) - H(0.055));
    case 3: return x > H(0.010591) ? T(T(H(0.247190) * Log10(T(T(H(5.555556) * x) + H(0.052272)))) + H(0.385537)) : T(T(H(5.367655) * x) + H(0.092809));
    case 4: {
        T y = T(x + H(0.01));
        return y < H(0.0) ? T(y * H(15.1927)) : T(H(0.224282) * Log10(T(T(y * H(155.975327)) + H(1.0))));
    }
    case 5: return x < H(0.005) ? T(T(H(8.283605932402494) * x) + H(0.09246575342465753)) : T(T(H(0.08692876065491224) * Ln(T(x + H(0.005494072432257808)))) + H(0.5300133392291939));
    case 6: return x >= H(0.01125) ? T(T(H(420.0) + T(Log10(T(T(x + H(0.01)) / H(0.18f + 0.01f))) * H(261.5))) / H(1023.0))
                                   : T(T(T(x * H((171.2102946929f - 95.0f) / 0.01125f)) + H(95.0)) / H(1023.0));
    case 7: {
        T y = T(x / H(0.9));
        return y < H(0.0) ? T(T(H(-0.24136077) * Log10(T(H(1.0) - T(H(87.099375) * y)))) + H(0.092864125))
                          : T(T(H(0.24136077) * Log10(T(T(H(87.099375) * y) + H(1.0)))) + H(0.092864125));
    }
    case 8: return x <= H(0.0078) ? T(T(H(6.025) * x) + H(0.0929)) : T(T(Log10(T(T(x * H(0.9892)) + H(0.0108))) * H(0.256663)) + H(0.584555));
    case 9: return x < H(0.01) ? T(T(H(5.6) * x) + H(0.125)) : T(T(H(0.241514) * Log10(T(x + H(0.00873)))) + H(0.598206));
    case 10: {
        T t = T(x + H(0.0075));
        // The cube root is taken of the absolute value and the sign restored afterwards, since pow
        // of a negative base with a fractional exponent gives NaN.
        T root = Pow(Abs(t), H(1.0f / 3.0f));
        return x > H(0.328) ? T(T(H(150.0f / 1023.0f) * Ln(x)) + H(619.0f / 1023.0f)) : T(H(650.0f / 1023.0f) * (t < H(0.0) ? T(H(0.0) - root) : root));
    }
    case 11: return x <= H(0.0078125) ? T(T(H(10.5402377416545) * x) + H(0.0729055341958355)) : T(T(Log2(x) + H(9.72)) / H(17.52));
    case 12: return x <= H(0.004999977151237935) ? T(T(H(4.969340550061595) * x) + H(0.03538815027497705)) : T(T(Ln(T(x + H(0.03251848397268609))) * H(0.1864420102390252)) + H(0.6723093484094137));
    case 13: {
        // t is floored at 0 before being squared on the lower branch.
        T t = Max(T(x + H(0.05641088)), H(0.0));
        return x < H(0.01) ? T(T(H(47.28711236) * t) * t) : T(T(H(0.08550479) * Log2(T(x + H(0.00964052)))) + H(0.69336945));
    }
    default: return x;
    }
}

// The Rec.709 curve (exponent 1/2.2 with the BT.2020 alpha and beta) is discontinuous at beta: the linear
// segment ends at 4.5 * beta = 0.0812429, the power segment starts at 0.0779784 (214 codes in 16 bits).
// A value within a few float ulps of beta lands on either side depending on the last bits of the chain
// before it, so two correct float implementations can differ by the whole step there.
inline constexpr float kRec709Beta = 0.018053968510807f;

// The Rec.709 encoding of x through the segment the curve did NOT take for x.
template <class T> T Rec709OtherSegment(T x)
{
    // Same comparison as Gamma case 0 with the branches exchanged. At x = beta, Gamma(beta, 0)
    // takes the power segment, about 0.078, while this returns 4.5 * beta, about 0.0812.
    auto H = [](double v) { return T(float(v)); };
    return x < H(0.018053968510807) ? T(T(H(1.09929682680944) * Pow(x, H(1.0f / 2.2f))) - T(H(1.09929682680944) - H(1.0)))
                                    : T(H(4.5) * x);
}

// --------------------------------------------------------------------------------------- dither
inline float DitherTablePosition(float L) { return std::log2(L * 65535.0f + 1.0f) / 16.0f; }

template <class T> V3<T> DitherPixel(V3<T> v, T L, int cx, int cy, const KernelArgs& a)
{
    // The table position log2(L * 65535 + 1) / 16 is 0 at L = 0 and 1 at L = 1, so each of the 16
    // table entries spans one doubling of the 16-bit code.
    float p = DitherTablePosition(float(L));
    float amp = SampleLinear1D(a.ditherIntensityTable, p, kCudaTextureWeights<T>) * a.halfDitherIntensity;
    float sat = SampleLinear1D(a.ditherSaturationTable, p, kCudaTextureWeights<T>);
    float n[3];
    for (uint32_t k = 0; k < 3; k++)
        n[k] = -amp + RandUnit(Rand4D(uint32_t(cx), uint32_t(cy), uint32_t(a.frameIndex), k)) * (amp - -amp);
    float mono = (n[0] + n[1] + n[2]) / 3.0f;
    V3<T> r;
    for (int k = 0; k < 3; k++) {
        // sat blends each channel's noise between the three-channel mean (sat = 0 gives monochrome
        // noise) and its own draw (sat = 1).
        float nk = mono + (n[k] - mono) * sat;
        float x = float(v[k]);
        // Mode 1 treats the noise as stops, so the factor is 2^nk; other modes add nk directly.
        r[k] = T(a.dither == 1 ? x * std::exp2(nk) : x + nk);
    }
    return r;
}

template <class T> T DitherMonoValue(T v, int cx, int cy, const KernelArgs& a)
{
    float p = DitherTablePosition(float(v));
    float amp = SampleLinear1D(a.ditherIntensityTable, p, kCudaTextureWeights<T>) * a.halfDitherIntensity;
    // The mono value uses a three-word seed without a channel word, so its noise differs from
    // every channel of the RGB path at the same seed.
    float n = -amp + RandUnit(Rand3D(uint32_t(cx), uint32_t(cy), uint32_t(a.frameIndex))) * (amp - -amp);
    float x = float(v);
    return T(a.dither == 1 ? x * std::exp2(n) : x + n);
}

// Seed coordinates in quad order: c, c + (0, 1), c + (1, 0), c + (1, 1).
inline std::array<int, 2> DitherSeed(int cx, int cy, int i)
{
    static const int d[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    return {cx + d[i][0], cy + d[i][1]};
}

// ---------------------------------------------------------------------------------------- chains
// beforeCurve, when given, receives the display-linear values the transfer curve takes.
template <class T> Quad<T> ProcessRgb(Quad<T> q, int px, int py, const KernelArgs& a, Quad<T>* beforeCurve = nullptr)
{
    // Normalises so the black level maps to 0 and the white level to 1.
    const T black = T(a.blackWhiteLevel[0]);
    const T range = T(T(a.blackWhiteLevel[1]) - black);
    for (auto& p : q)
        p = (p - black) / range;
    // Highlight recovery runs on the normalised values before any exposure, so the 0.99 clip tests
    // see the sensor's scale.
    for (auto& p : q)
        p = a.highlightRecovery == 1 ? HighlightRecovery(p, ToT<T>(a.cameraWhite), a.highlightTiedMaximum)
                                     : HighlightCorrect(p, ToT<T>(a.cameraWhiteNormalised));
    const V3<T> Wn = ToT<T>(a.cameraWhiteNormalised);
    const V3<T> w = ToT<T>(a.rawLuminanceWeights);
    // Dark pixels are pulled toward the neutral Wn * L; the amount rises from 0 below under to 1
    // above over. Luminance is then restored to L, so only the chroma changes.
    if (a.shadowRollOff != 0) {
        RollOffParams params = ShadowRollOffParams(a.shadowRollOff);
        for (auto& p : q) {
            T L = Dot(p, w);
            V3<T> pixel = Mix(Wn * L, p, RollOffAmount(params, L));
            p = ModifyLuminance(pixel, Dot(pixel, w), L);
        }
    }
    const T exposure = T(a.exposure);
    for (auto& p : q)
        p = p * exposure;
    // These luminances are taken after exposure. Saturation restores them, contrast recomputes
    // them, and the dither and highlight feathers read them.
    std::array<T, 4> rawL;
    for (int i = 0; i < 4; i++)
        rawL[size_t(i)] = Dot(q[size_t(i)], w);
    if (a.saturation != 1.0f) {
        const T s = T(a.saturation);
        for (int i = 0; i < 4; i++) {
            // The neutral point is the white at the pixel's luminance. With s = 0 the pixel
            // becomes that grey; the luminance is restored afterwards either way.
            V3<T> neutral = Wn * rawL[size_t(i)];
            V3<T> pixel = neutral + (q[size_t(i)] - neutral) * s;
            q[size_t(i)] = ModifyLuminance(pixel, Dot(pixel, w), rawL[size_t(i)]);
        }
    }
    if (a.contrast != 0.0f) {
        const T c = T(a.contrast);
        V3<T> pivot = Wn * T(0.18f);
        for (int i = 0; i < 4; i++) {
            // This pushes each component away from the 0.18 * Wn pivot. For example, c = 0.5 and a
            // component of 0.36 with Wn = 1 give 0.36 + 0.5 * 0.18 = 0.45.
            q[size_t(i)] = q[size_t(i)] - (pivot - q[size_t(i)]) * c;
            rawL[size_t(i)] = Dot(q[size_t(i)], w);
        }
    }
    for (auto& p : q) {
        V3<T> d;
        // Each output component is the dot product with one row of rawToDisplay; negative results
        // are then clamped to 0.
        for (int r = 0; r < 3; r++)
            d[r] = Dot(p, ToT<T>(a.rawToDisplay[size_t(r)]));
        p = Max(d, T(0.0f));
    }
    if (a.halfDitherIntensity > 0.0f)
        for (int i = 0; i < 4; i++) {
            auto seed = DitherSeed(px, py, i);
            // The seed uses the raw origin of the quad, and the luminance is divided back by the
            // exposure, so the table position follows the unexposed level.
            q[size_t(i)] = DitherPixel(q[size_t(i)], T(rawL[size_t(i)] / exposure), seed[0], seed[1], a);
        }
    for (int i = 0; i < 4; i++) {
        V3<T>& p = q[size_t(i)];
        // Two highlight feathers are applied in turn: 0.7 of the shift over a wide low band, then
        // the full shift over a higher band.
        p = ToneShiftFeather(p, a.exposureHighlights * 0.7f, rawL[size_t(i)], 0.015625f, 0.375f);
        p = ToneShiftFeather(p, a.exposureHighlights, rawL[size_t(i)], 0.03125f, 0.75f);
    }
    for (auto& p : q) {
        T adj = T(a.exposureBlacks);
        p = {AdjustBlacksValue(p.x, adj), AdjustBlacksValue(p.y, adj), AdjustBlacksValue(p.z, adj)};
        // Three shadow pivots with decreasing gains, each continuous at its pivot.
        p = ToneShift(p, 0.015f, a.exposureShadows);
        p = ToneShift(p, 0.05f, a.exposureShadows * 0.7f);
        p = ToneShift(p, 0.14f, a.exposureShadows * 0.6f);
    }
    // Tone mapping, roll-off and gamut compression apply only to curves 0 and 2. Operator 0 with
    // roll-off uses the pixel's Rec.709 luminance; every other case goes through
    // ToneMapAndHighlightRollOff.
    if (a.gamma == 0 || a.gamma == 2) {
        for (auto& p : q) {
            if (a.toneMappingOperator == 0 && a.highlightRollOff != 0)
                p = HighlightRollOff709(p, LuminanceOf(p, kRec709Weights), a.highlightRollOff);
            else
                p = ToneMapAndHighlightRollOff(p, a.toneMappingOperator, a.highlightRollOff);
            if (a.gamutCompression == 1)
                p = Gamut709Compression(p);
        }
    }
    // The display-linear values the curve receives are recorded here; OtherSideOfTheRec709Step
    // tests them against beta.
    if (beforeCurve)
        *beforeCurve = q;
    for (auto& p : q)
        p = {Gamma(p.x, a.gamma), Gamma(p.y, a.gamma), Gamma(p.z, a.gamma)};
    return q;
}

// Same order as ProcessRgb but per value, with no recovery, shadow roll-off, saturation, matrix or
// gamut compression. The highlight feathers use the value itself. On curves 0 and 2, operator 1
// maps e / (e + 1) with e = x * 2^2.5.
template <class T>
std::array<T, 4> ProcessMono(std::array<T, 4> v, int px, int py, const KernelArgs& a,
                             std::array<T, 4>* beforeCurve = nullptr)
{
    const T black = T(a.blackWhiteLevel[0]);
    const T range = T(T(a.blackWhiteLevel[1]) - black);
    for (int i = 0; i < 4; i++) {
        T x = T(T(v[size_t(i)] - black) / range);
        x = T(x * T(a.exposure));
        if (a.contrast != 0.0f)
            x = T(x - T(T(T(0.18f) - x) * T(a.contrast)));
        if (a.halfDitherIntensity > 0.0f) {
            auto seed = DitherSeed(px, py, i);
            x = DitherMonoValue(x, seed[0], seed[1], a);
        }
        x = ToneShiftFeatherMono(x, a.exposureHighlights * 0.7f, 0.015625f, 0.375f);
        x = ToneShiftFeatherMono(x, a.exposureHighlights, 0.03125f, 0.75f);
        x = AdjustBlacksValue(x, T(a.exposureBlacks));
        T g1 = Exp2(T(a.exposureShadows)), g2 = Exp2(T(a.exposureShadows * 0.7f)), g3 = Exp2(T(a.exposureShadows * 0.6f));
        x = ToneShiftValue(x, T(0.015f), g1);
        x = ToneShiftValue(x, T(0.05f), g2);
        x = ToneShiftValue(x, T(0.14f), g3);
        if ((a.gamma == 0 || a.gamma == 2) && a.toneMappingOperator == 1) {
            T e = T(x * Exp2(T(2.5f)));
            x = T(e / T(e + T(1.0f)));
        }
        if (beforeCurve)
            (*beforeCurve)[size_t(i)] = x;
        v[size_t(i)] = Gamma(x, a.gamma);
    }
    return v;
}

// ---------------------------------------------------------------------------------------- output
inline int FormatComponents(int f)
{
    // An unknown format code gives 0 components and 0 bits.
    switch (f) {
    case 1: case 3: case 4: case 7: case 8: case 9: case 10: case 11: return 4;
    case 5: case 12: return 3;
    case 6: case 13: return 1;
    default: return 0;
    }
}
inline int FormatBits(int f) { return (f >= 1 && f <= 6) ? 8 : ((f >= 7 && f <= 13) ? 16 : 0); }
inline bool FormatBgr(int f) { return f == 1 || f == 8 || f == 9; }

// Clamp in float with NaN as 0, then toward zero.
inline uint32_t OutputCode(float v, float scale)
{
    // The value is clamped and then truncated toward zero, so 0.99999 * 255 = 254.997 writes 254.
    // NaN and negatives write 0, and values above 1 write scale.
    float x = v * scale;
    if (std::isnan(x))
        return 0;
    x = std::fmin(std::fmax(x, 0.0f), scale);
    return uint32_t(x);
}

template <class T> std::array<float, 3> OutputLevels(V3<T> p, const KernelArgs& a)
{
    const auto& l = a.outputBlackWhiteMaxLevel;
    return {(float(p.x) * (l[1] - l[0]) + l[0]) * l[2], (float(p.y) * (l[1] - l[0]) + l[0]) * l[2],
            (float(p.z) * (l[1] - l[0]) + l[0]) * l[2]};
}

inline void WritePixel(std::vector<uint8_t>& out, int x, int y, std::array<float, 3> c, const KernelArgs& a)
{
    // Formats with other than four components leave out untouched.
    if (FormatComponents(a.outputFormat) != 4)
        return;
    // Flips use the full output dimensions, so with a width of 8, x = 0 is written at 7.
    if (a.imageFlip == 1 || a.imageFlip == 3)
        x = a.outputDimensions[0] - 1 - x;
    if (a.imageFlip == 2 || a.imageFlip == 3)
        y = a.outputDimensions[1] - 1 - y;
    if (FormatBgr(a.outputFormat))
        std::swap(c[0], c[2]);
    // The stride is in pixels; out must hold at least 4 bytes per pixel for 8-bit formats and 8
    // bytes for 16-bit ones. The fourth component is written as 0.
    const size_t index = size_t(y) * size_t(a.outputStridePixels) + size_t(x);
    if (FormatBits(a.outputFormat) == 8) {
        uint8_t px[4] = {uint8_t(OutputCode(c[0], 255.0f)), uint8_t(OutputCode(c[1], 255.0f)),
                         uint8_t(OutputCode(c[2], 255.0f)), 0};
        std::memcpy(out.data() + index * 4, px, 4);
    } else {
        uint16_t px[4] = {uint16_t(OutputCode(c[0], 65535.0f)), uint16_t(OutputCode(c[1], 65535.0f)),
                          uint16_t(OutputCode(c[2], 65535.0f)), 0};
        std::memcpy(out.data() + index * 8, px, 8);
    }
}

// The encoded (pre-LUT) values of one work item, for reporting.
template <class T> struct QuadResult {
    // final holds the three values before OutputCode; KnownDifferences compares codes made from
    // them.
    Quad<T> linear; // display-linear, before the transfer curve
    Quad<T> encoded;
    std::array<std::array<float, 3>, 4> final; // after LUT and output levels
};

// An encoded pixel through the LUT (if any) and the output levels.
template <class T> std::array<float, 3> FinishPixel(V3<T> p, const KernelArgs& a)
{
    if (a.lut) {
        const float n = float(a.lut->n);
        std::array<float, 3> c = ToF(p);
        for (auto& x : c)
            x = (x * (n - 1.0f) + 0.5f) / n;
        auto s = a.lut->Sample(c, kCudaTextureWeights<T>);
        p = {T(s[0]), T(s[1]), T(s[2])};
    }
    return OutputLevels(p, a);
}

template <class T> QuadResult<T> DevelopQuad(const RawImage& raw, int wx, int wy, const KernelArgs& a)
{
    // Downsample 1 doubles the raw step per work item and 2 quadruples it.
    const int factor = a.downsample == 1 ? 2 : (a.downsample == 2 ? 4 : 1);
    const int px = a.offset[0] * 2 + wx * 2 * factor;
    const int py = a.offset[1] * 2 + wy * 2 * factor;
    QuadResult<T> r;
    // Without the Bayer kernel the mono path runs even on a Bayer layout, and each value is
    // splatted to all three components.
    if (a.bayerKernel) {
        r.encoded = ProcessRgb(ReadBayerQuad<T>(raw, px, py, a), px, py, a, &r.linear);
    } else {
        std::array<T, 4> linear{};
        auto v = ProcessMono(ReadMonoQuad<T>(raw, px, py, a), px, py, a, &linear);
        for (int i = 0; i < 4; i++) {
            r.encoded[size_t(i)] = Splat(v[size_t(i)]);
            r.linear[size_t(i)] = Splat(linear[size_t(i)]);
        }
    }
    for (int i = 0; i < 4; i++)
        r.final[size_t(i)] = FinishPixel(r.encoded[size_t(i)], a);
    return r;
}

// Develops the whole output as the kernels do: one work item per 2 x 2 output quad.
template <class T> void Develop(const RawImage& raw, const KernelArgs& a, std::vector<uint8_t>& out)
{
    // Integer halving drops an odd last row or column. out must already be sized for the output.
    for (int wy = 0; wy < a.outputDimensions[1] / 2; wy++)
        for (int wx = 0; wx < a.outputDimensions[0] / 2; wx++) {
            auto r = DevelopQuad<T>(raw, wx, wy, a);
            for (int i = 0; i < 4; i++)
                WritePixel(out, wx * 2 + (i & 1), wy * 2 + (i >> 1), r.final[size_t(i)], a);
        }
}

} // namespace velkor::lumivar::reference
