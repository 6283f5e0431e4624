#pragma once

#include "core/ColorProfile.h"
#include "core/Types.h"

namespace velkor::lumivar::maths::color {

// The colour profile of a ProRes RAW clip: the frame header's camera matrix and white-balance gains,
// and the clip's as-shot colour temperature (tint 0). Its XYZ is referred to D65.
class ProfilePRRaw final : public IProfile {
public:
    // cameraMatrix: the header's matrix (row by row in the header, glm layout here); gains: (red, 1, blue).
    ProfilePRRaw(const glm::mat3& cameraMatrix, const glm::vec3& whiteBalanceGains, u32 kelvin);

    [[nodiscard]] WhiteBalance GetAsShotWhiteBalance() const override { return mAsShotWhiteBalance; }
    [[nodiscard]] eWhitePoint GetWhitePoint() const override { return WHITE_POINT_D65; }
    [[nodiscard]] glm::mat3 CameraToXYZ(const std::optional<glm::vec2>& whiteXY) const override;
    [[nodiscard]] glm::mat3 CameraToXYZForWhiteBalance(const std::optional<WhiteBalance>& whiteBalance) const override;

private:
    glm::mat3 mCameraMatrix;
    glm::vec3 mWhiteBalanceGains;
    glm::vec3 mAsShotWhiteXYZ;
    WhiteBalance mAsShotWhiteBalance;
};

} // namespace velkor::lumivar::maths::color
