// Small raw scenes and development arguments for the kernel tests and the benchmark.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "reference/PipelineModel.h"

namespace velkor::lumivar::test {

enum class Cfa { RGGB, BGGR, GBRG, GRBG, Mono };

inline const char* CfaName(Cfa c)
{
    switch (c) {
    case Cfa::RGGB: return "RGGB";
    case Cfa::BGGR: return "BGGR";
    case Cfa::GBRG: return "GBRG";
    case Cfa::GRBG: return "GRBG";
    default: return "Mono";
    }
}

// Colour (0 red, 1 green, 2 blue) of the mosaic site (x, y).
inline int CfaColour(Cfa c, int x, int y)
{
    const int i = (y & 1) * 2 + (x & 1);
    static const int tl[4][4] = {{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 2, 0, 1}, {1, 0, 2, 1}};
    return tl[int(c)][i];
}

inline reference::Layout CfaLayout(Cfa c)
{
    if (c == Cfa::Mono)
        return reference::Layout::Mono;
    return (c == Cfa::RGGB || c == Cfa::BGGR) ? reference::Layout::BlueTopLeft : reference::Layout::GreenTopLeft;
}

// BAYER_ORDER_RB (0) for the patterns served by exchanging red and blue.
inline int CfaRedBlueOrder(Cfa c)
{
    return (c == Cfa::RGGB || c == Cfa::GRBG) ? 0 : (c == Cfa::Mono ? -1 : 1);
}

// A scene relative to white (1.0): smooth gradients in each channel, a vertical edge, a clipped patch
// and a patch above white. Values are kept off exact ties.
inline std::array<double, 3> SceneColour(int x, int y, int w, int h)
{
    double u = (x + 0.37) / w, v = (y + 0.61) / h;
    std::array<double, 3> c = {0.03 + 0.55 * u + 0.12 * v, 0.05 + 0.35 * v + 0.25 * u * u, 0.04 + 0.3 * (1 - u) * v};
    if (x >= w / 3 && x < w / 3 + 3) // a vertical edge band
        c = {c[0] * 0.35, c[1] * 0.4, c[2] * 0.45};
    if (x >= w - w / 4 && y < h / 4) // clipped patch: red and green over white
        c = {1.08, 1.03, 0.62};
    if (x < w / 5 && y >= h - h / 5) // everything over white
        c = {1.2, 1.15, 1.1};
    return c;
}

// Mosaics the scene into codes between black and white (code = black + value x (white - black), clamped
// to maxCode).
inline reference::RawImage MakeRaw(Cfa cfa, int w, int h, double black, double white, double maxCode, float range)
{
    reference::RawImage raw;
    raw.width = w;
    raw.height = h;
    raw.range = range;
    raw.samples.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            auto c = SceneColour(x, y, w, h);
            double value = cfa == Cfa::Mono ? 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2] : c[size_t(CfaColour(cfa, x, y))];
            double code = std::min(maxCode, std::max(0.0, black + value * (white - black)));
            raw.samples[size_t(y) * size_t(w) + size_t(x)] = uint16_t(std::lround(code));
        }
    return raw;
}

// Colour arguments of a plausible camera: rawToDisplay and the whites and weights that follow from it.
struct ColourArgs {
    std::array<std::array<float, 3>, 3> rawToDisplay;
    std::array<float, 3> cameraWhite, cameraWhiteNormalised, rawLuminanceWeights;
};

inline std::array<std::array<double, 3>, 3> Inverse3(const std::array<std::array<double, 3>, 3>& m)
{
    const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
                 hh = m[2][1], i = m[2][2];
    const double det = a * (e * i - f * hh) - b * (d * i - f * g) + c * (d * hh - e * g);
    return {{{(e * i - f * hh) / det, (c * hh - b * i) / det, (b * f - c * e) / det},
             {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
             {(d * hh - e * g) / det, (b * g - a * hh) / det, (a * e - b * d) / det}}};
}

inline ColourArgs PlausibleCamera()
{
    const std::array<std::array<double, 3>, 3> m = {{{1.72, -0.55, -0.17}, {-0.21, 1.48, -0.27}, {0.02, -0.49, 1.47}}};
    // Camera RGB of display white: inverse(M) x (1, 1, 1), scaled like a daylight raw (green strongest).
    auto inv = Inverse3(m);
    std::array<double, 3> white{};
    for (int r = 0; r < 3; r++)
        white[size_t(r)] = inv[size_t(r)][0] + inv[size_t(r)][1] + inv[size_t(r)][2];
    const double mn = std::min({white[0], white[1], white[2]}), mx = std::max({white[0], white[1], white[2]});
    std::array<double, 3> w{};
    for (int r = 0; r < 3; r++)
        w[size_t(r)] = inv[size_t(r)][0] * 0.2126 + inv[size_t(r)][1] * 0.7152 + inv[size_t(r)][2] * 0.0722;
    const double sum = w[0] + w[1] + w[2];
    ColourArgs c;
    for (int r = 0; r < 3; r++) {
        for (int k = 0; k < 3; k++)
            c.rawToDisplay[size_t(r)][size_t(k)] = float(m[size_t(r)][size_t(k)]);
        c.cameraWhite[size_t(r)] = float(white[size_t(r)] / mn);
        c.cameraWhiteNormalised[size_t(r)] = float(white[size_t(r)] / mx);
        c.rawLuminanceWeights[size_t(r)] = float(w[size_t(r)] / sum);
    }
    return c;
}

// The texture tables of the pipeline (intensity in 1/65535 units, strength 1).
inline std::vector<uint16_t> DitherIntensity(int type)
{
    static const double analogue[16] = {0, 0, 0, 0, 0, 0, 0.003, 0.016, 0.064, 0.054, 0.044, 0.034, 0.024, 0.014, 0.004, 0};
    static const double digital[16] = {0.010, 0.011, 0.012, 0.013, 0.014, 0.015, 0.016, 0.017,
                                       0.018, 0.019, 0.020, 0.021, 0.022, 0.023, 0.024, 0};
    std::vector<uint16_t> t(16);
    for (int i = 0; i < 16; i++)
        t[size_t(i)] = uint16_t((type == 1 ? analogue[i] : digital[i]) * 65535.0);
    return t;
}

inline std::vector<uint16_t> DitherSaturation(int type)
{
    if (type == 1)
        return std::vector<uint16_t>(16, 13107);
    return {42597, 42597, 42597, 42597, 42597, 42597, 39321, 38665, 38010, 37354, 36699, 36044, 35388, 34733, 34078, 33422};
}

// An N-point 3D LUT from a function of (r, g, b), red fastest.
template <class F> reference::Lut3D MakeLut(int n, F f)
{
    reference::Lut3D lut;
    lut.n = n;
    lut.rgba.resize(size_t(n) * size_t(n) * size_t(n) * 4);
    size_t i = 0;
    for (int b = 0; b < n; b++)
        for (int g = 0; g < n; g++)
            for (int r = 0; r < n; r++) {
                auto c = f(double(r) / (n - 1), double(g) / (n - 1), double(b) / (n - 1));
                for (int k = 0; k < 3; k++)
                    lut.rgba[i++] = uint16_t(std::lround(std::clamp(c[size_t(k)], 0.0, 1.0) * 65535.0));
                lut.rgba[i++] = 0;
            }
    return lut;
}

} // namespace velkor::lumivar::test
