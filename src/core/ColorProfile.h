#pragma once

// The colour profile interface that the metadata model hands out. Declared here with the shared types;
// the DNG and ProRes RAW profiles implement it.

#include "core/Types.h"
#include "core/Vocabulary.h"

#include <glm/glm.hpp>

#include <optional>

namespace velkor::lumivar::maths::color {

// The white that a profile's XYZ is referred to.
enum eWhitePoint : u32 {
    WHITE_POINT_D50 = 0,
    WHITE_POINT_D65 = 1,
};

class IProfile {
public:
    virtual ~IProfile() = default;
    // The white balance the camera recorded.
    [[nodiscard]] virtual WhiteBalance GetAsShotWhiteBalance() const = 0;
    [[nodiscard]] virtual eWhitePoint GetWhitePoint() const = 0;
    // The camera-to-XYZ matrix for a white chromaticity (x, y); empty means the as-shot white.
    [[nodiscard]] virtual glm::mat3 CameraToXYZ(const std::optional<glm::vec2>& whiteXY) const = 0;
    // The camera-to-XYZ matrix for a temperature and tint; empty means the as-shot white.
    [[nodiscard]] virtual glm::mat3 CameraToXYZForWhiteBalance(const std::optional<WhiteBalance>& whiteBalance) const = 0;
};

} // namespace velkor::lumivar::maths::color
