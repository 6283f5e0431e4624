// Noisy flat patches from mid grey up to the clip level, developed on pocl and by the reference model:
// every component beyond +-2 codes must be one of the known jumps of the development's formulas (green
// tie, the Rec.709 step, a tied maximum in highlight recovery), each checked against the model's other
// side. Patches like these (a colour chart's) meet those jumps; any other difference is a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "KernelRunner.h"
#include "reference/KnownDifferences.h"

using namespace velkor::lumivar;
using namespace velkor::lumivar::test;

namespace {

struct Counts {
    size_t compared = 0, greenTies = 0, curveSteps = 0, maximumTies = 0, beyond = 0;
    std::string worst;
};

// A 64 x 64 12-bit mosaic: level (fraction of white) times a per-colour gain, with uniform noise.
reference::RawImage NoisyPatch(double level, double noise, uint32_t seed)
{
    reference::RawImage raw;
    raw.width = 64;
    raw.height = 64;
    uint32_t state = seed;
    for (int y = 0; y < raw.height; ++y)
        for (int x = 0; x < raw.width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int colour = (y & 1) * 2 + (x & 1);
            const double gain = colour == 3 ? 0.9 : (colour == 0 ? 0.7 : 1.0);
            const double v = level * gain * (1.0 + noise * (double((state >> 8) % 2001) / 1000.0 - 1.0));
            raw.samples.push_back(uint16_t(std::clamp(std::round(v * 4095.0), 0.0, 4095.0)));
        }
    return raw;
}

void Compare(const KernelCase& c, Counts& counts)
{
    const auto& a = c.args;
    const auto got = RunKernelCase(SharedEnv(), SharedPrograms(), c);
    const int w = a.outputDimensions[0], h = a.outputDimensions[1];
    for (int wy = 0; wy < h / 2; ++wy)
        for (int wx = 0; wx < w / 2; ++wx) {
            const auto r = reference::DevelopQuad<float>(c.raw, wx, wy, a);
            const bool tie = reference::QuadHasGreenTie(c.raw, a, wx, wy);
            for (int i = 0; i < 4; ++i) {
                const int x = wx * 2 + (i & 1), y = wy * 2 + (i >> 1);
                for (int k = 0; k < 3; ++k) { // BGRX16: component k is channel 2 - k
                    const int channel = 2 - k;
                    uint16_t g = 0;
                    std::memcpy(&g, got.data() + (size_t(y) * size_t(a.outputStridePixels) + size_t(x)) * 8 + size_t(k) * 2, 2);
                    const int want = int(reference::OutputCode(r.final[size_t(i)][size_t(channel)], 65535.0f));
                    ++counts.compared;
                    if (std::abs(int(g) - want) <= 2)
                        continue;
                    if (tie)
                        ++counts.greenTies;
                    else if (reference::OtherSideOfTheRec709Step(r.linear[size_t(i)], r.encoded[size_t(i)], channel, g, a))
                        ++counts.curveSteps;
                    else if (reference::OtherTiedMaximumInHighlightRecovery(c.raw, a, x, y, channel, g))
                        ++counts.maximumTies;
                    else if (counts.beyond++ == 0) {
                        std::ostringstream s;
                        s << "(" << x << ", " << y << ") channel " << channel << ": kernel " << g << ", model " << want;
                        counts.worst = s.str();
                    }
                }
            }
        }
}

// Camera white, weights and matrix of a real camera (a strongly coloured white: red and blue raw values
// meet near the same level, as on a grey chart patch).
KernelCase PatchCase(reference::RawImage raw, reference::Layout layout, int gamma, float exposure)
{
    KernelCase c;
    c.raw = std::move(raw);
    auto& a = c.args;
    a.layout = layout;
    a.blackWhiteLevel = {0.0f, 4095.0f / 65535.0f};
    a.exposure = exposure;
    a.gamma = gamma;
    a.cameraWhite = {2.47747564f, 1.46235418f, 1.0f};
    a.cameraWhiteNormalised = {1.0f, 0.590259731f, 0.403636634f};
    a.rawLuminanceWeights = {0.18054989f, 0.64854604f, 0.170904085f};
    a.rawToDisplay = {{{4.36923361f, -0.878079236f, 0.158686757f},
                       {-0.551506758f, 1.61804414f, -0.705224752f},
                       {-0.0472113565f, -0.548144341f, 2.61981368f}}};
    a.outputDimensions = {c.raw.width, c.raw.height};
    a.outputStridePixels = c.raw.width;
    a.outputFormat = 9; // BGRX16
    return c;
}

} // namespace

TEST(KnownDifferencesPocl, NoisyPatchesDifferOnlyAtTheFormulasJumps)
{
    Counts counts;
    uint32_t seed = 1;
    for (int gamma : {99, 0})
        for (auto layout : {reference::Layout::BlueTopLeft, reference::Layout::GreenTopLeft})
            for (int n = 0; n < 2; ++n)
                for (int step = 0; step < 12; ++step) {
                    const double noise = gamma == 0 ? (n ? 0.1 : 0.3) : (n ? 0.002 : 0.02);
                    // Linear: mid grey to clip, through the highlight recovery blend. Rec.709: dark patches
                    // whose display values straddle the curve's breakpoint.
                    const double level = gamma == 0 ? 0.004 + 0.0015 * step : 0.3 + 0.7 * step / 11.0;
                    Compare(PatchCase(NoisyPatch(level, noise, seed++), layout, gamma, 1.0f), counts);
                }
    EXPECT_EQ(counts.beyond, 0u) << "components beyond +-2 codes not at a known jump, first " << counts.worst;
    // The patches meet the tied maximum (the kernels see red and blue one ulp apart where the model sees
    // them equal): without its rule this test fails.
    EXPECT_GT(counts.maximumTies, 0u);
    std::cout << counts.compared << " components: " << counts.greenTies << " at green ties, " << counts.curveSteps
              << " across the Rec.709 step, " << counts.maximumTies << " at a tied maximum in highlight recovery\n";
}
