#pragma once

#include "core/Vocabulary.h"

#include <glm/glm.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace velkor::lumivar::maths::color {

inline constexpr glm::vec2 kD50XY{0.3457f, 0.3585f};
inline constexpr glm::vec2 kD65XY{0.31271f, 0.32902f};
inline constexpr double kTintScale = -3000.0;

// a + (b - a) * t, element by element.
[[nodiscard]] glm::mat3 LerpMatrix(const glm::mat3& a, const glm::mat3& b, float t);

// The colour temperature in kelvin of an EXIF light-source code; throws "Unknown illuminant".
[[nodiscard]] int IlluminantTemperature(uint32_t lightSource);

// Tristimulus values (Y = 1) of a chromaticity, with degenerate chromaticities clamped.
[[nodiscard]] glm::vec3 XYToXYZ(glm::vec2 xy);

// B^-1 * diag(gains) * B with the Bradford cone matrix B; each gain limited to 0.1 .. 10.
[[nodiscard]] glm::mat3 BradfordAdaptation(glm::vec3 fromXYZ, glm::vec3 toXYZ);

// The correlated colour temperature of a chromaticity by the Hernandez-Andres exponential
// approximation, rounded to whole kelvin and held within 1000 .. 100000 K; empty when it is not a
// number (a chromaticity on the approximation's pole y = 0.1735).
[[nodiscard]] std::optional<int> ApproximateCorrelatedTemperature(glm::vec2 xy);

// Matrices arrive in tags row by row; glm stores columns. Element (r, c) of the result is values[3r + c].
[[nodiscard]] glm::mat3 Mat3FromRowMajor(const float* values);

// Robertson's method over RobertsonTable, in double precision: chromaticity to temperature and tint
// and back.
[[nodiscard]] WhiteBalance XYToTemperatureTint(glm::vec2 xy);
[[nodiscard]] glm::vec2 TemperatureTintToXY(double kelvin, double tint);
[[nodiscard]] inline glm::vec2 TemperatureTintToXY(const WhiteBalance& wb) {
    return TemperatureTintToXY(static_cast<double>(wb.temperature), static_cast<double>(wb.tint));
}
// The white a white-balance setting asks for: empty when there is no setting, or when its temperature
// (0 K or less, or not a number) has no chromaticity, so that the profile's as-shot white stands in.
[[nodiscard]] inline std::optional<glm::vec2> WhiteBalanceXY(const std::optional<WhiteBalance>& wb) {
    if (!wb || !(wb->temperature > 0.0f)) return std::nullopt;
    return TemperatureTintToXY(*wb);
}

} // namespace velkor::lumivar::maths::color
