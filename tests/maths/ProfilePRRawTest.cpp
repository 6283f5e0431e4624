#include "maths/color/ColorFunctions.h"
#include "maths/color/ProfilePRRaw.h"

#include <gtest/gtest.h>

#include <limits>

namespace velkor::lumivar::maths::color {
namespace {

void ExpectNear(const glm::mat3& a, const glm::mat3& b, float tolerance, const char* why) {
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(a[c][r], b[c][r], tolerance) << why << " [" << c << "][" << r << "]";
        }
    }
}

TEST(ProfilePRRaw, IdentityMatrixAndUnitGains) {
    const ProfilePRRaw profile(glm::mat3(1.0f), glm::vec3(1.0f), 6500);
    EXPECT_EQ(profile.GetWhitePoint(), WHITE_POINT_D65);
    EXPECT_EQ(profile.GetAsShotWhiteBalance(), (WhiteBalance{6500.0f, 0.0f})) << "the as-shot tint is always 0";
    // At the as-shot white the adaptation is the identity; the scale is the largest component of D65's
    // XYZ (Z = 1.0889), so the result is I / 1.0889.
    ExpectNear(profile.CameraToXYZ(std::nullopt), glm::mat3(1.0f / 1.0889f), 2e-4f, "as shot");
    ExpectNear(profile.CameraToXYZForWhiteBalance(std::nullopt), profile.CameraToXYZ(std::nullopt), 0.0f, "empty");
}

TEST(ProfilePRRaw, GainsAndMatrixOrder) {
    // A non-symmetric matrix with gains: the result maps the as-shot white's camera response (the
    // camera matrix applied to the gains-divided XYZ) back to D65-scaled XYZ.
    const glm::mat3 camera = glm::transpose(glm::mat3(0.7f, 0.2f, 0.1f, 0.3f, 0.6f, 0.1f, 0.05f, 0.15f, 0.8f));
    const glm::vec3 gains(2.0f, 1.0f, 1.5f);
    const ProfilePRRaw profile(camera, gains, 5600);
    const glm::mat3 result = profile.CameraToXYZ(std::nullopt);
    glm::mat3 g(1.0f);
    g[0][0] = 2.0f;
    g[2][2] = 1.5f;
    const glm::mat3 b = glm::inverse(camera * g);
    const glm::vec3 d65 = b * XYToXYZ(glm::vec2(0.31271f, 0.32902f));
    const float s = std::max({d65.x, d65.y, d65.z});
    ExpectNear(result, glm::inverse(s * b), 1e-4f, "as shot: no adaptation");
    // Another white adapts with Bradford from the as-shot white.
    const glm::vec2 xy = TemperatureTintToXY(3200.0, 0.0);
    const glm::mat3 b2 = glm::inverse(camera * g) * BradfordAdaptation(XYToXYZ(TemperatureTintToXY(5600.0, 0.0)), XYToXYZ(xy));
    const glm::vec3 d65b = b2 * XYToXYZ(glm::vec2(0.31271f, 0.32902f));
    ExpectNear(profile.CameraToXYZForWhiteBalance(WhiteBalance{3200.0f, 0.0f}),
               glm::inverse(std::max({d65b.x, d65b.y, d65b.z}) * b2), 1e-4f, "3200 K");
}

TEST(ProfilePRRaw, WhiteBalanceWithoutAChromaticityMeansAsShot) {
    const ProfilePRRaw profile(glm::mat3(1.0f), glm::vec3(2.0f, 1.0f, 1.5f), 5600);
    const glm::mat3 asShot = profile.CameraToXYZ(std::nullopt);
    for (float k : {0.0f, -100.0f, std::numeric_limits<float>::quiet_NaN()}) {
        ExpectNear(profile.CameraToXYZForWhiteBalance(WhiteBalance{k, 10.0f}), asShot, 0.0f, "no temperature");
    }
}

} // namespace
} // namespace velkor::lumivar::maths::color
