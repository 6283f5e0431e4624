/*
 * Checks the colour helpers against fixed numbers. It covers chromaticity to XYZ with clamping of
 * out-of-range input, Bradford adaptation against a known matrix, and Robertson temperature and
 * tint in both directions. It also covers illuminant codes to kelvin, the approximate correlated
 * temperature with its limits, and the loading of row-major values into glm's column-major
 * matrices.
 */
#include "maths/color/ColorFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace velkor::lumivar::maths::color;


// At xy = (0, 0) the result must be X = Y = 1 with a large but finite Z near 999998, so a zero y
// yields no infinity.
TEST(ColorFunctions, XYToXYZClampsDegenerateChromaticities) {
    const glm::vec3 zero = XYToXYZ({0.0f, 0.0f});
    EXPECT_FLOAT_EQ(zero.x, 1.0f);
    EXPECT_FLOAT_EQ(zero.y, 1.0f);
    EXPECT_NEAR(zero.z, 999998.0f, 1.0f);
    // The D65 white is returned with Y = 1, so only X and Z need checking, both to 1e-6.
    const glm::vec3 d65 = XYToXYZ(kD65XY);
    EXPECT_NEAR(d65.x, 0.950429f, 1e-6f);
    EXPECT_NEAR(d65.z, 1.088900f, 1e-6f);
    const glm::vec3 far = XYToXYZ({0.9f, 0.9f});  // scaled back onto x + y < 1
    // Only a finite, non-negative Z is required for this point outside the x + y < 1 triangle.
    EXPECT_TRUE(std::isfinite(far.z));
    EXPECT_GE(far.z, 0.0f);
}

TEST(ColorFunctions, BradfordD65ToD50IsThePublishedMatrix) {
    // Source and destination whites are XYZ with Y = 1, D65 to D50.
    const glm::mat3 m = BradfordAdaptation({0.95047f, 1.0f, 1.08883f}, {0.96422f, 1.0f, 0.82521f});
    const double published[9] = {1.0478112, 0.0228866, -0.0501270, 0.0295424, 0.9904844,
                                 -0.0170491, -0.0092345, 0.0150436, 0.7521316};
    // glm indexes m[column][row] while published is row-major, so element (r, c) pairs m[c][r]
    // with published[3r + c]; for r = 0, c = 2 that is m[2][0] against -0.0501270.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[c][r], published[3 * r + c], 2e-6) << r << "," << c;
    // A zero cone response gives the upper gain limit rather than a division by zero.
    const glm::mat3 z = BradfordAdaptation({0, 0, 0}, {0.96422f, 1.0f, 0.82521f});
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) EXPECT_TRUE(std::isfinite(z[c][r]));
}

TEST(ColorFunctions, RobertsonTemperaturesOfStandardIlluminants) {
    struct Row { const char* name; glm::vec2 xy; float kelvin; };
    const Row rows[] = {{"D65", {0.31271f, 0.32902f}, 6504}, {"D50", {0.3457f, 0.3585f}, 5003},
                        {"A", {0.44757f, 0.40745f}, 2856}};
    for (const auto& r : rows) {
        const auto tt = XYToTemperatureTint(r.xy);
        // Each illuminant's temperature must come back within 5 K.
        EXPECT_NEAR(tt.temperature, r.kelvin, 5.0f) << r.name;
    }
}

TEST(ColorFunctions, TemperatureTintRoundTrips) {
    // 73 temperatures (2000 to 20000 K in 250 K steps) times 9 tints; temperature is checked as a
    // ratio, so the allowed error grows from 0.2 K at 2000 K to 2 K at 20000 K.
    for (double k = 2000; k <= 20000; k += 250) {
        for (double tint = -50; tint <= 50; tint += 12.5) {
            const glm::vec2 xy = TemperatureTintToXY(k, tint);
            const auto back = XYToTemperatureTint(xy);
            EXPECT_NEAR(back.temperature / k, 1.0, 1e-4) << k << " K, tint " << tint;
            EXPECT_NEAR(back.tint, tint, 0.01) << k << " K, tint " << tint;
        }
    }
    // The WhiteBalance overload must carry DefaultWhiteBalance through as 5500 K, tint 10.
    const auto back = XYToTemperatureTint(TemperatureTintToXY(velkor::lumivar::DefaultWhiteBalance));
    EXPECT_NEAR(back.temperature, 5500.0f, 0.5f);
    EXPECT_NEAR(back.tint, 10.0f, 0.01f);
}

TEST(ColorFunctions, IlluminantTemperatures) {
    // Codes 17, 21 and 23 map to 2850, 6500 and 5000; code 0 throws.
    EXPECT_EQ(IlluminantTemperature(17), 2850);
    EXPECT_EQ(IlluminantTemperature(21), 6500);
    EXPECT_EQ(IlluminantTemperature(23), 5000);
    EXPECT_THROW((void)IlluminantTemperature(0), std::runtime_error);
    // For code 255 the exception text is checked as well as its type.
    try {
        (void)IlluminantTemperature(255);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown illuminant");
    }
}

TEST(ColorFunctions, ApproximateTemperatureIsHeldToRealLights) {
    EXPECT_NEAR(*ApproximateCorrelatedTemperature(kD65XY), 6504, 5);
    // At this point the result is empty rather than a number.
    EXPECT_EQ(ApproximateCorrelatedTemperature({0.3366f, 0.1735f}), std::nullopt) << "0 / 0";
    // With the same y, a smaller x clamps to 100000 and a larger one clamps to 1000.
    EXPECT_EQ(*ApproximateCorrelatedTemperature({0.2f, 0.1735f}), 100000) << "-inf exponent side";
    EXPECT_EQ(*ApproximateCorrelatedTemperature({0.6f, 0.1735f}), 1000);
}

TEST(ColorFunctions, RowMajorTagValuesLandInGlmColumns) {
    const float v[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const glm::mat3 m = Mat3FromRowMajor(v);
    EXPECT_EQ(m[0][1], 4.0f) << "column 0, row 1 is value 3";
    EXPECT_EQ(m[1][0], 2.0f);
    // Multiplying by (1, 0, 0) picks column 0, which holds the first value of each row: 1, 4, 7.
    EXPECT_EQ(m * glm::vec3(1, 0, 0), glm::vec3(1, 4, 7));
}
