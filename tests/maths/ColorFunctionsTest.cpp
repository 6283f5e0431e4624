#include "maths/color/ColorFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace velkor::lumivar::maths::color;

namespace {

// The isotemperature lines (mired, u, v, slope) that the conversions search.
constexpr std::array<std::array<double, 4>, 31> kTable{{
    {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},  {20, 0.18133, 0.26846, -0.26876},
    {30, 0.18208, 0.27119, -0.28539},  {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
    {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},  {80, 0.18740, 0.28668, -0.40955},
    {90, 0.18880, 0.28997, -0.44278},  {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
    {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901}, {200, 0.21142, 0.32312, -1.0182},
    {225, 0.21807, 0.32909, -1.2168},  {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
    {300, 0.24010, 0.34308, -2.0637},  {325, 0.24702, 0.34655, -2.4681},  {350, 0.25591, 0.34951, -2.9641},
    {375, 0.26400, 0.35200, -3.5814},  {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
    {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},  {500, 0.30505, 0.35907, -11.324},
    {525, 0.31320, 0.35968, -15.628},  {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
    {600, 0.33724, 0.36051, -116.45},
}};

} // namespace

TEST(ColorFunctions, XYToXYZClampsDegenerateChromaticities) {
    const glm::vec3 zero = XYToXYZ({0.0f, 0.0f});
    EXPECT_FLOAT_EQ(zero.x, 1.0f);
    EXPECT_FLOAT_EQ(zero.y, 1.0f);
    EXPECT_NEAR(zero.z, 999998.0f, 1.0f);
    const glm::vec3 d65 = XYToXYZ(kD65XY);
    EXPECT_NEAR(d65.x, 0.950429f, 1e-6f);
    EXPECT_NEAR(d65.z, 1.088900f, 1e-6f);
    const glm::vec3 far = XYToXYZ({0.9f, 0.9f});  // scaled back onto x + y < 1
    EXPECT_TRUE(std::isfinite(far.z));
    EXPECT_GE(far.z, 0.0f);
}

TEST(ColorFunctions, BradfordD65ToD50IsThePublishedMatrix) {
    const glm::mat3 m = BradfordAdaptation({0.95047f, 1.0f, 1.08883f}, {0.96422f, 1.0f, 0.82521f});
    const double published[9] = {1.0478112, 0.0228866, -0.0501270, 0.0295424, 0.9904844,
                                 -0.0170491, -0.0092345, 0.0150436, 0.7521316};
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
        const glm::vec2 tt = detail::XYToTemperatureTint(r.xy, kTable);
        EXPECT_NEAR(tt.x, r.kelvin, 5.0f) << r.name;
    }
}

TEST(ColorFunctions, TemperatureTintRoundTrips) {
    for (double k = 2000; k <= 20000; k += 250) {
        for (double tint = -50; tint <= 50; tint += 12.5) {
            const glm::vec2 xy = detail::TemperatureTintToXY(k, tint, kTable);
            const glm::vec2 back = detail::XYToTemperatureTint(xy, kTable);
            EXPECT_NEAR(back.x / k, 1.0, 1e-4) << k << " K, tint " << tint;
            EXPECT_NEAR(back.y, tint, 0.01) << k << " K, tint " << tint;
        }
    }
    const glm::vec2 back = detail::XYToTemperatureTint(detail::TemperatureTintToXY(5500, 10, kTable), kTable);
    EXPECT_NEAR(back.x, 5500.0f, 0.5f);
    EXPECT_NEAR(back.y, 10.0f, 0.01f);
}

TEST(ColorFunctions, IlluminantTemperatures) {
    EXPECT_EQ(IlluminantTemperature(17), 2850);
    EXPECT_EQ(IlluminantTemperature(21), 6500);
    EXPECT_EQ(IlluminantTemperature(23), 5000);
    EXPECT_THROW((void)IlluminantTemperature(0), std::runtime_error);
    try {
        (void)IlluminantTemperature(255);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown illuminant");
    }
}

TEST(ColorFunctions, ApproximateTemperatureIsHeldToRealLights) {
    EXPECT_NEAR(*ApproximateCorrelatedTemperature(kD65XY), 6504, 5);
    EXPECT_EQ(ApproximateCorrelatedTemperature({0.3366f, 0.1735f}), std::nullopt) << "0 / 0";
    EXPECT_EQ(*ApproximateCorrelatedTemperature({0.2f, 0.1735f}), 100000) << "-inf exponent side";
    EXPECT_EQ(*ApproximateCorrelatedTemperature({0.6f, 0.1735f}), 1000);
}

TEST(ColorFunctions, RowMajorTagValuesLandInGlmColumns) {
    const float v[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const glm::mat3 m = Mat3FromRowMajor(v);
    EXPECT_EQ(m[0][1], 4.0f) << "column 0, row 1 is value 3";
    EXPECT_EQ(m[1][0], 2.0f);
    EXPECT_EQ(m * glm::vec3(1, 0, 0), glm::vec3(1, 4, 7));
}
