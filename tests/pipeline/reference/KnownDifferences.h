// Where the kernels and the reference model may legitimately differ by more than a few codes: points
// where the development's formulas jump, so that the last bits of two correct float implementations
// pick different sides. Tests comparing the kernels with the model identify exactly these components
// (and check the kernels' value against the model's other side where possible) instead of allowing a
// count of differences.
#pragma once

#include "PipelineModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace velkor::lumivar::reference {

// Whether the green value the debayer synthesises at the site (x, y) is an exact tie between its
// horizontal and vertical gradients, worked out in integer codes. At a tie the model takes the mean of
// both estimates, while the kernels' last-bit rounding (the sampler's code-to-float conversion) may
// put them on either side: a large, legitimate difference. Real noisy frames have a few such sites.
inline bool GreenTie(const RawImage& raw, const std::vector<uint16_t>* table, int x, int y) {
    auto s = [&](int dx, int dy) -> int64_t {
        const int cx = std::clamp(x + dx, 0, raw.width - 1), cy = std::clamp(y + dy, 0, raw.height - 1);
        const uint16_t v = raw.samples[size_t(cy) * size_t(raw.width) + size_t(cx)];
        return table ? (*table)[std::min<size_t>(v, table->size() - 1)] : v;
    };
    const int64_t h = std::abs(s(-1, 0) - s(1, 0) + std::abs(2 * s(0, 0) - s(-2, 0) - s(2, 0)));
    const int64_t v = std::abs(s(0, -1) - s(0, 1) + std::abs(2 * s(0, 0) - s(0, -2) - s(0, 2)));
    return h == v;
}

// Whether any green the work item (wx, wy) synthesises is such a tie.
inline bool QuadHasGreenTie(const RawImage& raw, const KernelArgs& a, int wx, int wy) {
    if (!a.bayerKernel || a.layout == Layout::Mono) {
        return false;
    }
    const int factor = a.downsample == 1 ? 2 : 1;
    const int px = a.offset[0] * 2 + wx * 2 * factor, py = a.offset[1] * 2 + wy * 2 * factor;
    const auto* table = a.linearizeTable;
    for (int by = py; by < py + 2 * factor; by += 2) {
        for (int bx = px; bx < px + 2 * factor; bx += 2) {
            const bool blueTopLeft = a.layout == Layout::BlueTopLeft;
            if (blueTopLeft ? GreenTie(raw, table, bx, by) || GreenTie(raw, table, bx + 1, by + 1)
                            : GreenTie(raw, table, bx + 1, by) || GreenTie(raw, table, bx, by + 1)) {
                return true;
            }
        }
    }
    return false;
}

// Whether a component beyond +-2 codes is the kernel developing on the other side of the Rec.709 step.
// That curve jumps at beta from 0.0812429 (linear segment) down to 0.0779784 (power segment): 214 codes
// at full scale, 107 at the importer's level. Where the model's display-linear value lies within float
// rounding of beta, the kernels' last bits (fast maths contracts and reorders the display matrix and the
// tone map) decide the segment, a legitimate difference of the whole step. Excused only when the value
// is within 1e-4 relative of beta (the chain's measured deviation there is below 4e-6) and the kernel's
// code is, within +-2, the model's pixel encoded through the other segment.
inline bool OtherSideOfTheRec709Step(const V3<float>& linear, const V3<float>& encoded, int component,
                              uint16_t got, const KernelArgs& a) {
    if (a.gamma != 0) { // Rec.709
        return false;
    }
    const float x = linear[component];
    if (std::fabs(x - kRec709Beta) > 1e-4f * kRec709Beta) {
        return false;
    }
    V3<float> other = encoded;
    other[component] = Rec709OtherSegment(x);
    const auto final = FinishPixel(other, a);
    const int scale = FormatBits(a.outputFormat) == 8 ? 255 : 65535;
    return std::abs(int(OutputCode(final[size_t(component)], float(scale))) - int(got)) <= 2;
}

// Whether a component beyond +-2 codes is the kernel synthesising another channel in highlight recovery.
// Without a clipped channel, recovery rebuilds the channel holding the maximum (the first in R, G, B
// order on a tie), blended in from 0.495 to 0.99; the result jumps where two channels tie for the
// maximum, and a tie the model sees exactly the kernels may see one float ulp apart (fast maths fuses the
// green-site interpolation). Excused only when the model, told to take one of the channels within 1e-5
// of the maximum, gives the kernel's code within +-2.
inline bool OtherTiedMaximumInHighlightRecovery(const RawImage& raw, const KernelArgs& a, int x, int y,
                                         int component, uint16_t got) {
    if (!a.bayerKernel || a.layout == Layout::Mono || a.highlightRecovery != 1) {
        return false;
    }
    const int scale = FormatBits(a.outputFormat) == 8 ? 255 : 65535;
    for (int channel = 0; channel < 3; ++channel) {
        KernelArgs other = a;
        other.highlightTiedMaximum = channel;
        const auto r = DevelopQuad<float>(raw, x / 2, y / 2, other);
        const auto& final = r.final[size_t((y & 1) * 2 + (x & 1))];
        if (std::abs(int(OutputCode(final[size_t(component)], float(scale))) - int(got)) <= 2) {
            return true;
        }
    }
    return false;
}

} // namespace velkor::lumivar::reference
