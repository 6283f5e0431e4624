/*
 * Builds the camera-to-XYZ matrix of a raw clip from its header's camera matrix, white-balance
 * gains and as-shot colour temperature. CameraToXYZ applies the gains, adapts between the as-shot
 * white and the requested one, scales and inverts; the white-balance variant only converts its
 * argument first.
 */
#include "maths/color/ProfilePRRaw.h"

#include "maths/color/ColorFunctions.h"

#include <algorithm>

namespace velkor::lumivar::maths::color {

ProfilePRRaw::ProfilePRRaw(const glm::mat3& cameraMatrix, const glm::vec3& whiteBalanceGains, u32 kelvin)
    : mCameraMatrix(cameraMatrix), mWhiteBalanceGains(whiteBalanceGains),
      mAsShotWhiteXYZ(XYToXYZ(TemperatureTintToXY(static_cast<double>(kelvin), 0.0))),
      mAsShotWhiteBalance{static_cast<float>(kelvin), 0.0f} {}

glm::mat3 ProfilePRRaw::CameraToXYZ(const std::optional<glm::vec2>& whiteXY) const {
    // With no chromaticity the as-shot white is used, so both whites given to the adaptation are
    // the same.
    const glm::vec3 white = whiteXY ? XYToXYZ(*whiteXY) : mAsShotWhiteXYZ;
    glm::mat3 gains(1.0f);
    gains[0][0] = mWhiteBalanceGains.x;
    gains[1][1] = mWhiteBalanceGains.y;
    gains[2][2] = mWhiteBalanceGains.z;
    const glm::mat3 a = mCameraMatrix * gains;
    const glm::mat3 b = glm::inverse(a) * BradfordAdaptation(mAsShotWhiteXYZ, white);
    const glm::vec3 d65 = b * XYToXYZ(glm::vec2(0.31271f, 0.32902f));
    // For example, if b maps the d65 white to (0.5, 1.0, 0.8), s is 1.0 and b is inverted
    // unchanged.
    const float s = std::max({d65.x, d65.y, d65.z});
    return glm::inverse(s * b);
}

glm::mat3 ProfilePRRaw::CameraToXYZForWhiteBalance(const std::optional<WhiteBalance>& whiteBalance) const {
    return CameraToXYZ(WhiteBalanceXY(whiteBalance));
}

} // namespace velkor::lumivar::maths::color
