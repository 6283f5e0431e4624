#pragma once
// The display rendering of the built-in LUTs done by the development chain's CPU reference model (the
// model the kernel tests hold the GPU to), in the chain's float precision: negative values clamped,
// SDR tone mapping with the low highlight roll-off, Rec.709 gamut compression, the Rec.709 curve.

#include "luts/generator/LutRecipe.h"
#include "reference/PipelineModel.h"

namespace velkor::lumivar::luts {

inline Vec3 RenderRec709WithChainModel(const Vec3& linear) {
    constexpr int kToneMapSdr = 1;
    constexpr int kRollOffLow = 1;
    constexpr int kGammaRec709 = 0;
    reference::V3<float> p{float(std::max(linear[0], 0.0)), float(std::max(linear[1], 0.0)),
                           float(std::max(linear[2], 0.0))};
    p = reference::ToneMapAndHighlightRollOff<float>(p, kToneMapSdr, kRollOffLow);
    p = reference::Gamut709Compression<float>(p);
    Vec3 out{};
    for (int k = 0; k < 3; ++k) {
        out[size_t(k)] = std::clamp(double(reference::Gamma<float>(p[k], kGammaRec709)), 0.0, 1.0);
    }
    return out;
}

} // namespace velkor::lumivar::luts
