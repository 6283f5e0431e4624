/*
 * Tests ProfileDNG built from DngColorTags. It checks that illuminant pairs are ordered by
 * temperature, and that colour matrices are blended in inverse temperature and held at the end
 * matrices outside the pair. The as-shot neutral is turned into a white chromaticity that
 * CameraToXYZ sends to D50, with or without forward matrices. TwoIlluminants builds the same tag
 * set in either order so the two profiles can be compared exactly. WhiteBalance values without a
 * usable temperature fall back to the as-shot matrix, degenerate input must stay finite, and an
 * unknown illuminant code must throw.
 */
#include "maths/color/ProfileDNG.h"

#include "maths/color/ColorFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velkor::lumivar;
using namespace velkor::lumivar::maths::color;

namespace {

// Row-major 3x3 matrices; kCm1 is paired with illuminant 17 and kCm2 with 21 in TwoIlluminants.
const float kCm1[9] = {0.9f, -0.3f, -0.1f, -0.4f, 1.2f, 0.2f, -0.1f, 0.2f, 0.6f};  // at standard light A
const float kCm2[9] = {0.7f, -0.2f, -0.05f, -0.45f, 1.3f, 0.15f, -0.08f, 0.25f, 0.7f};  // at D65

// Tolerance 0 demands exact equality of all nine elements.
void ExpectMatrixNear(const glm::mat3& a, const glm::mat3& b, float tolerance, const char* why) {
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(a[c][r], b[c][r], tolerance) << why << " (" << r << "," << c << ")";
}

// swapped reverses the two pairs together, so each matrix keeps its own illuminant; the as-shot
// neutral (0.5, 1, 0.7) is the camera response to the white that later tests recover.
DngColorTags TwoIlluminants(bool swapped) {
    DngColorTags t;
    t.colorMatrix1 = Mat3FromRowMajor(swapped ? kCm2 : kCm1);
    t.calibrationIlluminant1 = swapped ? 21 : 17;
    t.colorMatrix2 = Mat3FromRowMajor(swapped ? kCm1 : kCm2);
    t.calibrationIlluminant2 = swapped ? 17 : 21;
    t.asShotNeutral = glm::vec3(0.5f, 1.0f, 0.7f);
    return t;
}

} // namespace

TEST(ProfileDng, IlluminantOrderDoesNotMatter) {
    const ProfileDNG a(TwoIlluminants(false), DefaultWhiteBalance);
    const ProfileDNG b(TwoIlluminants(true), DefaultWhiteBalance);
    // After construction slot 1 holds 17 even when it was given second.
    EXPECT_EQ(b.CalibrationIlluminant1(), 17u) << "illuminant 1 is always the cooler";
    EXPECT_EQ(a.GetAsShotWhiteBalance(), b.GetAsShotWhiteBalance());
    // The two profiles must agree exactly at four whites spread inside and outside the pair.
    for (float k : {2500.0f, 4000.0f, 5500.0f, 8000.0f}) {
        const glm::vec2 xy = TemperatureTintToXY(k, 0.0);
        ExpectMatrixNear(a.CameraToXYZ(xy), b.CameraToXYZ(xy), 0.0f, "swapped pairs");
    }
}

TEST(ProfileDng, MatricesInterpolateInInverseTemperature) {
    const ProfileDNG p(TwoIlluminants(false), DefaultWhiteBalance);
    const glm::vec2 xy = TemperatureTintToXY(4000.0, 0.0);
    const double t = XYToTemperatureTint(xy).temperature;
    EXPECT_NEAR(t, 4000.0, 1.0);
    // The weight is 1 at 2850 K and 0 at 6500 K; at 4000 K it is (2.5e-4 - 1.538e-4) / (3.509e-4 -
    // 1.538e-4), about 0.488, measured from the recovered t rather than 4000.
    const double w = (1.0 / t - 1.0 / 6500.0) / (1.0 / 2850.0 - 1.0 / 6500.0);
    ExpectMatrixNear(p.ColorMatrixForWhite(xy), LerpMatrix(Mat3FromRowMajor(kCm2), Mat3FromRowMajor(kCm1), static_cast<float>(w)),
                     1e-6f, "4000 K");
    // Below the cooler illuminant the result is exactly kCm1 and above the warmer one exactly
    // kCm2, with no extrapolation.
    ExpectMatrixNear(p.ColorMatrixForWhite(TemperatureTintToXY(2000.0, 0.0)), Mat3FromRowMajor(kCm1), 0.0f, "below A");
    ExpectMatrixNear(p.ColorMatrixForWhite(TemperatureTintToXY(9000.0, 0.0)), Mat3FromRowMajor(kCm2), 0.0f, "above D65");
}

TEST(ProfileDng, OneMatrixServesEveryWhite) {
    // Only colorMatrix1 is set: no illuminants, no forward matrices and no as-shot neutral.
    DngColorTags t;
    t.colorMatrix1 = Mat3FromRowMajor(kCm1);
    const ProfileDNG p(t, DefaultWhiteBalance);
    for (double k : {2000.0, 5000.0, 12000.0}) ExpectMatrixNear(p.ColorMatrixForWhite(TemperatureTintToXY(k, 0.0)), t.colorMatrix1, 0.0f, "");
    // Without as-shot tags the as-shot white balance is 5500 K, tint 10, and the white point is
    // D50.
    EXPECT_EQ(p.GetAsShotWhiteBalance(), (WhiteBalance{5500.0f, 10.0f})) << "no as-shot tags: the default white";
    EXPECT_EQ(p.GetWhitePoint(), WHITE_POINT_D50);
}

TEST(ProfileDng, CameraToXyzMapsTheCameraWhiteToD50) {
    const ProfileDNG p(TwoIlluminants(false), DefaultWhiteBalance);
    // Present because TwoIlluminants sets an as-shot neutral.
    const glm::vec2 xy = *p.AsShotWhiteXY();
    // The camera's response to that white: the blended colour matrix times the white's XYZ.
    const glm::vec3 camera = p.ColorMatrixForWhite(xy) * XYToXYZ(xy);
    const glm::vec3 out = p.CameraToXYZ(std::nullopt) * camera;
    const glm::vec3 d50 = XYToXYZ(kD50XY);
    // Only the ratios X/Y and Z/Y are compared, so the overall scale of the result is not
    // asserted.
    EXPECT_NEAR(out.x / out.y, d50.x, 1e-4f);
    EXPECT_NEAR(out.z / out.y, d50.z, 1e-4f);
    // The neutral iteration lands on a white that maps back onto the neutral.
    EXPECT_NEAR(camera.x / camera.y, 0.5f, 1e-4f);
    EXPECT_NEAR(camera.z / camera.y, 0.7f, 1e-4f);

    // With forward matrices whose rows sum to D50, the camera white goes to D50 as well.
    DngColorTags f = TwoIlluminants(false);
    // The rows sum to 0.9642, 1.0 and 0.8252, which is D50's XYZ, so camera white maps onto D50.
    const float fm[9] = {0.6f, 0.3f, 0.0642f, 0.25f, 0.7f, 0.05f, 0.05f, 0.1f, 0.6752f};
    f.forwardMatrix1 = Mat3FromRowMajor(fm);
    f.forwardMatrix2 = Mat3FromRowMajor(fm);
    const ProfileDNG q(f, DefaultWhiteBalance);
    const glm::vec2 qxy = *q.AsShotWhiteXY();
    glm::vec3 c = q.ColorMatrixForWhite(qxy) * XYToXYZ(qxy);
    // Scaling the response so its largest channel is 1 makes the expected Y exactly 1 and X
    // 0.9642.
    c /= std::max(c.x, std::max(c.y, c.z));
    const glm::vec3 qout = q.CameraToXYZ(std::nullopt) * c;
    EXPECT_NEAR(qout.x, 0.9642f, 1e-4f);
    EXPECT_NEAR(qout.y, 1.0f, 1e-4f);
}

TEST(ProfileDng, WhiteBalanceWithoutAChromaticityMeansAsShot) {
    const ProfileDNG p(TwoIlluminants(false), DefaultWhiteBalance);
    const glm::mat3 asShot = p.CameraToXYZ(std::nullopt);
    // Zero, negative and NaN temperatures give no chromaticity, so each must yield the as-shot
    // matrix exactly.
    for (float k : {0.0f, -100.0f, std::numeric_limits<float>::quiet_NaN()}) {
        ExpectMatrixNear(p.CameraToXYZForWhiteBalance(WhiteBalance{k, 5.0f}), asShot, 0.0f, "no temperature");
    }
    ExpectMatrixNear(p.CameraToXYZForWhiteBalance(std::nullopt), asShot, 0.0f, "empty");
    // A valid WhiteBalance must equal CameraToXYZ at the chromaticity of the same temperature and
    // tint.
    const glm::mat3 tungsten = p.CameraToXYZForWhiteBalance(WhiteBalance{3200.0f, 0.0f});
    ExpectMatrixNear(tungsten, p.CameraToXYZ(TemperatureTintToXY(3200.0, 0.0)), 0.0f, "via the chromaticity");
}

TEST(ProfileDng, DegenerateInputsStayFinite) {
    DngColorTags t = TwoIlluminants(false);
    const float fm[9] = {0.6f, 0.3f, 0.0642f, 0.25f, 0.7f, 0.05f, 0.05f, 0.1f, 0.6752f};
    t.forwardMatrix1 = Mat3FromRowMajor(fm);
    t.forwardMatrix2 = Mat3FromRowMajor(fm);
    t.calibrationIlluminant2 = 3;  // tungsten: the same temperature as standard light A
    const ProfileDNG p(t, DefaultWhiteBalance);
    // y = 0.1735 is the pole of the CCT approximation.
    const glm::mat3 m = p.CameraToXYZ(glm::vec2(0.3366f, 0.1735f));
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) EXPECT_TRUE(std::isfinite(m[c][r]));
    // With both calibration temperatures equal, the first forward matrix is returned unchanged.
    ExpectMatrixNear(p.ForwardMatrixForTemperature(4000), t.forwardMatrix1.value(), 0.0f, "equal temperatures: the first");

    DngColorTags unknown = TwoIlluminants(false);
    // Code 0 has no temperature, so construction throws.
    unknown.calibrationIlluminant2 = 0;
    EXPECT_THROW(ProfileDNG(unknown, DefaultWhiteBalance), std::runtime_error);
}
