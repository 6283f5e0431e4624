// The maths of the built-in LUT generator: the inverse curves undo the encoding curves, and the decode
// stage (inverse curve, then gamut to XYZ) agrees with OpenColorIO's camera transforms.
#include "luts/generator/ChainRender.h"
#include "luts/generator/LutRecipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#ifdef LUMIVAR_HAVE_OCIO
#include <OpenColorIO/OpenColorIO.h>
namespace OCIO = OCIO_NAMESPACE;
#endif

namespace velkor::lumivar::luts {
namespace {

const int kLogCurves[] = {RECIPE_GAMMA_LOGC3, RECIPE_GAMMA_LOG3G10,  RECIPE_GAMMA_FILMGEN5, RECIPE_GAMMA_SLOG3,
                          RECIPE_GAMMA_CLOG2, RECIPE_GAMMA_DLOG,     RECIPE_GAMMA_VLOG,     RECIPE_GAMMA_NLOG,
                          RECIPE_GAMMA_ACESCCT, RECIPE_GAMMA_FILMGEN1, RECIPE_GAMMA_APPLELOG2, RECIPE_GAMMA_REC709};

TEST(LutRecipe, DecodeUndoesEncodeOverTheSignalRange) {
    for (int gamma : kLogCurves) {
        // The published pieces of N-Log miss each other by 1.3e-4 at the breakpoint; the others meet.
        const double tolerance = gamma == RECIPE_GAMMA_NLOG ? 2e-4 : 1e-9;
        double worst = 0.0;
        for (int i = 0; i <= 4096; ++i) {
            const double e = i / 4096.0;
            worst = std::max(worst, std::fabs(EncodeCurve(gamma, DecodeCurve(gamma, e)) - e));
        }
        EXPECT_LE(worst, tolerance) << "gamma " << gamma;
    }
}

TEST(LutRecipe, EncodeOfDecodedSceneValuesRoundTrips) {
    for (int gamma : kLogCurves) {
        for (double stops = -8.0; stops <= 6.0; stops += 0.25) {
            const double x = 0.18 * std::exp2(stops);
            const double back = DecodeCurve(gamma, EncodeCurve(gamma, x));
            EXPECT_NEAR(back, x, 1e-9 + (gamma == RECIPE_GAMMA_NLOG ? 3e-4 : 1e-9) * x + 1e-9)
                << "gamma " << gamma << " x " << x;
        }
    }
}

TEST(LutRecipe, MiddleGreyOfEachCurveDecodesToEighteenPercent) {
    // Published encodings of 18 % grey, each decoded back.
    const struct { int gamma; double grey; } rows[] = {
        {RECIPE_GAMMA_LOGC3, 0.391007}, {RECIPE_GAMMA_LOG3G10, 1.0 / 3.0}, {RECIPE_GAMMA_SLOG3, 420.0 / 1023.0},
        {RECIPE_GAMMA_VLOG, 0.423311}, {RECIPE_GAMMA_ACESCCT, 0.413588}, {RECIPE_GAMMA_CLOG2, 0.398255},
    };
    for (const auto& row : rows) {
        EXPECT_NEAR(DecodeCurve(row.gamma, row.grey), 0.18, 2e-5) << row.gamma;
    }
}

TEST(LutRecipe, RenderKeepsNeutralsNeutralAndBlackBlack) {
    EXPECT_EQ(RenderRec709({0, 0, 0}), (Vec3{0, 0, 0}));
    const Vec3 grey = RenderRec709({0.18, 0.18, 0.18});
    EXPECT_NEAR(grey[0], grey[1], 1e-12);
    EXPECT_NEAR(grey[1], grey[2], 1e-12);
    // 0.18 -> tone mapped 0.36 / 1.36, then the Rec.709 curve with the 1/2.2 exponent.
    EXPECT_NEAR(grey[0], 1.09929682680944 * std::pow(0.36 / 1.36, 1.0 / 2.2) - 0.09929682680944, 1e-12);
    // Each gamut's white goes to Rec.709 white (the first Blackmagic Film gamut's matrix has a white
    // about 1 % off D65, kept as the chain uses it).
    for (int space = 1; space <= 11; ++space) {
        if (space == RECIPE_FILMGEN1) {
            continue;
        }
        const Vec3 white = Mul(ColorSpaceToRec709(space), Vec3{1, 1, 1});
        for (double c : white) {
            EXPECT_NEAR(c, 1.0, 2e-3) << "space " << space;
        }
    }
}

TEST(LutRecipe, DoublePrecisionRenderAgreesWithTheChainModel) {
    // Two implementations of the display rendering: the generator's (the chain's reference model, in
    // float) and the double-precision one of the recipe. They differ only by float rounding.
    double worst = 0.0;
    for (double stops = -10.0; stops <= 6.0; stops += 0.25) {
        for (const Vec3& colour : {Vec3{1, 1, 1}, Vec3{1, 0.2, 0.2}, Vec3{0.1, 0.9, 0.3}, Vec3{0.2, 0.3, 1.0},
                                   Vec3{1.0, 0.8, -0.1}, Vec3{0.0, 0.5, 1.0}}) {
            const double scale = 0.18 * std::exp2(stops);
            const Vec3 linear{colour[0] * scale, colour[1] * scale, colour[2] * scale};
            const Vec3 a = RenderRec709(linear);
            const Vec3 b = RenderRec709WithChainModel(linear);
            for (int k = 0; k < 3; ++k) {
                worst = std::max(worst, std::fabs(a[size_t(k)] - b[size_t(k)]));
            }
        }
    }
    EXPECT_LE(worst, 2e-6);
}

#ifdef LUMIVAR_HAVE_OCIO
// XYZ (D65) of an encoded camera signal through OCIO's built-in transforms.
OCIO::ConstCPUProcessorRcPtr DecodeProcessor(const char* toAces, const char* toXyz) {
    auto config = OCIO::Config::CreateRaw();
    auto group = OCIO::GroupTransform::Create();
    auto first = OCIO::BuiltinTransform::Create();
    first->setStyle(toAces);
    group->appendTransform(first);
    auto second = OCIO::BuiltinTransform::Create();
    second->setStyle(toXyz);
    group->appendTransform(second);
    return config->getProcessor(group)->getOptimizedCPUProcessor(OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32,
                                                                  OCIO::OPTIMIZATION_NONE);
}

TEST(LutRecipe, DecodeStageMatchesOpenColorIO) {
    const struct {
        int gamma;
        int space;
        const char* first;
        const char* second;
    } rows[] = {
        {RECIPE_GAMMA_LOGC3, RECIPE_AWG, "ARRI_ALEXA-LOGC-EI800-AWG_to_ACES2065-1", "UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD"},
        {RECIPE_GAMMA_LOG3G10, RECIPE_RWG, "RED_LOG3G10-RWG_to_ACES2065-1", "UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD"},
        {RECIPE_GAMMA_SLOG3, RECIPE_SGAMUT3CINE, "SONY_SLOG3-SGAMUT3.CINE_to_ACES2065-1",
         "UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD"},
        {RECIPE_GAMMA_CLOG2, RECIPE_CINEMAGAMUT, "CANON_CLOG2-CGAMUT_to_ACES2065-1", "UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD"},
        {RECIPE_GAMMA_VLOG, RECIPE_VGAMUT, "PANASONIC_VLOG-VGAMUT_to_ACES2065-1", "UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD"},
        {RECIPE_GAMMA_ACESCCT, RECIPE_AP1, "CURVE - ACEScct-LOG_to_LINEAR", "UTILITY - ACES-AP1_to_CIE-XYZ-D65_BFD"},
    };
    for (const auto& row : rows) {
        const auto processor = DecodeProcessor(row.first, row.second);
        const Mat3 toXyz = Inverse(XYZD65ToColorSpace(row.space));
        // Neutral axis: the curve alone, relative, from 8 stops under to 4 over 18 % grey.
        double worstNeutral = 0.0;
        for (double stops = -8.0; stops <= 4.0; stops += 0.125) {
            const double x = 0.18 * std::exp2(stops);
            const float e = float(EncodeCurve(row.gamma, x));
            float pixel[3] = {e, e, e};
            processor->applyRGB(pixel);
            const Vec3 xyz = Mul(toXyz, Vec3{DecodeCurve(row.gamma, e), DecodeCurve(row.gamma, e), DecodeCurve(row.gamma, e)});
            worstNeutral = std::max(worstNeutral, std::fabs(pixel[1] - xyz[1]) / xyz[1]);
        }
        // Colours: patches with channels within a factor of five of each other, up to diffuse white,
        // absolute error of Y. OCIO's camera transforms go into ACES with the makers' own white
        // adaptation and out with Bradford, the chain's matrices go straight to D65: saturated
        // colours differ by that round trip (about 2e-3 of Y per unit of the dominant channel).
        double worstColour = 0.0;
        const double levels[] = {0.2, 0.35, 0.5, 0.7, 1.0};
        for (double scale : {0.01, 0.05, 0.18, 0.5, 1.0}) {
            for (double r : levels) {
                for (double g : levels) {
                    for (double b : levels) {
                        const Vec3 linear{r * scale, g * scale, b * scale};
                        float pixel[3] = {float(EncodeCurve(row.gamma, linear[0])), float(EncodeCurve(row.gamma, linear[1])),
                                          float(EncodeCurve(row.gamma, linear[2]))};
                        const Vec3 xyz = Mul(toXyz, Vec3{DecodeCurve(row.gamma, pixel[0]), DecodeCurve(row.gamma, pixel[1]),
                                                         DecodeCurve(row.gamma, pixel[2])});
                        processor->applyRGB(pixel);
                        worstColour = std::max(worstColour, std::fabs(pixel[1] - xyz[1]));
                    }
                }
            }
        }
        std::printf("decode vs OCIO %s: neutral axis worst relative dY %.2e, colours worst |dY| %.2e\n", row.first,
                    worstNeutral, worstColour);
        EXPECT_LE(worstNeutral, 2e-4) << row.first;
        // Canon's Cinema Gamut has the largest adaptation difference of the six (2.2e-3 measured).
        EXPECT_LE(worstColour, row.space == RECIPE_CINEMAGAMUT ? 2.5e-3 : 2e-3) << row.first;
    }
}
#endif

} // namespace
} // namespace velkor::lumivar::luts
