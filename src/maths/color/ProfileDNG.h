#pragma once

#include "core/ColorProfile.h"
#include "core/Vocabulary.h"

#include <glm/glm.hpp>

#include <cstdint>
#include <optional>

namespace velkor::lumivar::maths::color {

// The colour tags of a DNG's IFD0 as plain values (the reader's adapter fills them, so this module
// never sees a file). Matrices are already placed from their row-major tag values.
struct DngColorTags {
    glm::mat3 colorMatrix1{1.0f};
    uint32_t calibrationIlluminant1 = 0;
    std::optional<glm::mat3> colorMatrix2;
    uint32_t calibrationIlluminant2 = 0;
    std::optional<glm::mat3> forwardMatrix1;
    std::optional<glm::mat3> forwardMatrix2;  // read only with both ColorMatrix2 and ForwardMatrix1
    std::optional<glm::vec3> asShotNeutral;    // three values, or absent
    std::optional<glm::vec2> asShotWhiteXY;    // two values, or absent
};

// A DNG camera profile: matrices interpolated in inverse colour temperature between the two
// calibration illuminants (illuminant 1 always the cooler), the camera neutral turned into a white
// chromaticity by iteration, and Bradford adaptation where there is no forward matrix. XYZ is
// referred to D50.
class ProfileDNG final : public IProfile {
public:
    // Throws "Unknown illuminant" when a second colour matrix exists and an illuminant is not known.
    ProfileDNG(const DngColorTags& tags, WhiteBalance defaultWhite);

    [[nodiscard]] WhiteBalance GetAsShotWhiteBalance() const override { return mAsShotWhiteBalance; }
    [[nodiscard]] eWhitePoint GetWhitePoint() const override { return WHITE_POINT_D50; }
    [[nodiscard]] glm::mat3 CameraToXYZ(const std::optional<glm::vec2>& whiteXY) const override;
    [[nodiscard]] glm::mat3 CameraToXYZForWhiteBalance(const std::optional<WhiteBalance>& whiteBalance) const override;

    [[nodiscard]] glm::mat3 ColorMatrixForWhite(glm::vec2 xy) const;
    [[nodiscard]] glm::vec2 NeutralToXY(glm::vec3 neutral) const;
    [[nodiscard]] glm::mat3 ForwardMatrixForTemperature(int kelvin) const;

    [[nodiscard]] std::optional<glm::vec2> AsShotWhiteXY() const { return mAsShotWhiteXY; }
    [[nodiscard]] uint32_t CalibrationIlluminant1() const { return mCalibrationIlluminant1; }
    [[nodiscard]] uint32_t CalibrationIlluminant2() const { return mCalibrationIlluminant2; }
    [[nodiscard]] bool HasColorMatrix2() const { return mHasColorMatrix2; }
    [[nodiscard]] bool HasForwardMatrix() const { return mHasForwardMatrix; }

private:
    std::optional<glm::vec2> mAsShotWhiteXY;
    WhiteBalance mAsShotWhiteBalance;
    uint32_t mCalibrationIlluminant1 = 0;
    uint32_t mCalibrationIlluminant2 = 0;
    glm::mat3 mColorMatrix1{1.0f};
    glm::mat3 mColorMatrix2{1.0f};
    glm::mat3 mForwardMatrix1{1.0f};
    glm::mat3 mForwardMatrix2{1.0f};
    bool mHasColorMatrix2 = false;
    bool mHasForwardMatrix = false;
};

} // namespace velkor::lumivar::maths::color
