/*
 * Colour-science helpers used by the DNG profile: matrix interpolation and conversion, illuminant
 * codes to kelvin, chromaticity to tristimulus values, Bradford chromatic adaptation, and two ways
 * from chromaticity to temperature. XYToTemperatureTint and TemperatureTintToXY both work in CIE
 * 1960 uv coordinates over RobertsonTable and are meant as inverses of each other.
 */
#include "maths/color/ColorFunctions.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velkor::lumivar::maths::color {

namespace {

glm::dmat3 BradfordMatrix() {
    const double rows[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
    glm::dmat3 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[c][r] = rows[3 * r + c];
    return m;
}

} // namespace

glm::mat3 LerpMatrix(const glm::mat3& a, const glm::mat3& b, float t) {
    glm::mat3 m;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m[c][r] = a[c][r] + (b[c][r] - a[c][r]) * t;
    return m;
}

int IlluminantTemperature(uint32_t lightSource) {
    switch (lightSource) {
    // Several codes share one temperature; any code not listed throws.
    case 1: case 4: case 9: case 18: case 20: return 5500;
    case 2: case 14: return 4150;
    case 3: case 17: return 2850;
    case 10: case 19: case 21: return 6500;
    case 11: case 22: return 7500;
    case 12: return 6400;
    case 13: return 5050;
    case 15: return 3525;
    case 16: return 2925;
    case 23: return 5000;
    case 24: return 3200;
    default: throw std::runtime_error("Unknown illuminant");
    }
}

glm::vec3 XYToXYZ(glm::vec2 xy) {
    double x = std::clamp(static_cast<double>(xy.x), 1e-6, 0.999999);
    double y = std::clamp(static_cast<double>(xy.y), 1e-6, 0.999999);
    // Scales x and y down together so z = 1 - x - y stays positive. D65 (0.31271, 0.32902) gives X
    // = 0.9504 and Z = 0.35827 / 0.32902 = 1.0889.
    if (x + y > 0.999999) {
        const double s = 0.999999 / (x + y);
        x *= s;
        y *= s;
    }
    return {static_cast<float>(x / y), 1.0f, static_cast<float>((1.0 - x - y) / y)};
}

glm::mat3 BradfordAdaptation(glm::vec3 fromXYZ, glm::vec3 toXYZ) {
    const glm::dmat3 b = BradfordMatrix();
    const glm::dvec3 from = glm::max(b * glm::dvec3(fromXYZ), glm::dvec3(0.0));
    const glm::dvec3 to = glm::max(b * glm::dvec3(toXYZ), glm::dvec3(0.0));
    glm::dmat3 gain(1.0);
    // A zero cone response in the source gets the top gain of 10; every gain is held within 0.1 ..
    // 10.
    for (int k = 0; k < 3; ++k) gain[k][k] = std::clamp(from[k] == 0.0 ? 10.0 : to[k] / from[k], 0.1, 10.0);
    return glm::mat3(glm::inverse(b) * gain * b);
}

std::optional<int> ApproximateCorrelatedTemperature(glm::vec2 xy) {
    const float n = (xy.x - 0.3366f) / (xy.y - 0.1735f);
    const float cct = 6253.803f * std::exp(-n / 0.92159f) + 28.70599f * std::exp(-n / 0.20039f) +
                      0.00004f * std::exp(-n / 0.07125f) - 949.86316f;
    if (std::isnan(cct)) return std::nullopt;
    // Far from the locus the approximation runs off to +-infinity; keep it to a range of real lights.
    return static_cast<int>(std::floor(std::clamp(cct, 1000.0f, 100000.0f) + 0.5f));
}

glm::mat3 Mat3FromRowMajor(const float* values) {
    glm::mat3 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[c][r] = values[3 * r + c];
    return m;
}

namespace {

// Rows as arrays, so that the searches below read like the method's description.
struct Rows {
    const std::array<RobertsonRow, 31>& rows;
    [[nodiscard]] size_t size() const { return rows.size(); }
    // Columns in order: mired, u, v, slope of the isotemperature line.
    [[nodiscard]] std::array<double, 4> operator[](size_t i) const { return {rows[i].mired, rows[i].u, rows[i].v, rows[i].t}; }
};

} // namespace

WhiteBalance XYToTemperatureTint(glm::vec2 xy) {
    const Rows table{RobertsonTable};
    const double x = xy.x, y = xy.y;
    const double den = 1.5 - x + 6.0 * y;
    // The CIE 1960 uv coordinates of xy.
    const double u = 2.0 * x / den, v = 3.0 * y / den;
    double lastDt = 0, lastDu = 0, lastDv = 0;
    double dt = 0, du = 0, dv = 0;
    size_t i = 1;
    const size_t last = table.size() - 1;
    for (; i <= last; ++i) {
        const double t = table[i][3];
        const double len = std::sqrt(1.0 + t * t);
        du = 1.0 / len;
        dv = t / len;
        // Signed distance of (u, v) from row i's isotemperature line; the loop stops at the first
        // row where the sign turns, or at the last row.
        dt = -(u - table[i][1]) * dv + (v - table[i][2]) * du;
        if (dt <= 0.0 || i == last) break;
        lastDt = dt;
        lastDu = du;
        lastDv = dv;
    }
    double f = 0.0;
    if (i != 1) {
        const double d = -std::min(dt, 0.0);
        // Weight of row i - 1, from the two distances on either side of the point; stopping at the
        // last row with dt still positive gives d = 0, so that row alone.
        f = d / (d + lastDt);
    }
    const double temperature = 1.0e6 / (table[i - 1][0] * f + table[i][0] * (1.0 - f));
    double dirU = du * (1.0 - f) + lastDu * f;
    double dirV = dv * (1.0 - f) + lastDv * f;
    const double len = std::sqrt(dirU * dirU + dirV * dirV);
    dirU /= len;
    dirV /= len;
    const double offU = u - (table[i - 1][1] * f + table[i][1] * (1.0 - f));
    const double offV = v - (table[i - 1][2] * f + table[i][2] * (1.0 - f));
    // Tint is the distance from the interpolated point along the interpolated direction, scaled by
    // kTintScale.
    const double tint = (offU * dirU + offV * dirV) * kTintScale;
    return {static_cast<float>(temperature), static_cast<float>(tint)};
}

glm::vec2 TemperatureTintToXY(double kelvin, double tint) {
    const Rows table{RobertsonTable};
    const double r = 1.0e6 / kelvin;
    const double offset = tint / kTintScale;
    const size_t lastPair = table.size() - 2;
    size_t i = 0;
    while (i < lastPair && !(r < table[i + 1][0])) ++i;
    // Weight of row i, 1 at its mired and 0 at row i + 1's; beyond the table's ends it runs
    // outside 0 .. 1 and extrapolates.
    const double f = (table[i + 1][0] - r) / (table[i + 1][0] - table[i][0]);
    double u = table[i][1] * f + table[i + 1][1] * (1.0 - f);
    double v = table[i][2] * f + table[i + 1][2] * (1.0 - f);
    const double t1 = table[i][3], t2 = table[i + 1][3];
    const double l1 = std::sqrt(1.0 + t1 * t1), l2 = std::sqrt(1.0 + t2 * t2);
    double du = f / l1 + (1.0 - f) / l2;
    double dv = f * t1 / l1 + (1.0 - f) * t2 / l2;
    const double len = std::sqrt(du * du + dv * dv);
    u += du / len * offset;
    v += dv / len * offset;
    const double d = u - 4.0 * v + 2.0;
    // Back from uv to xy: x = 1.5u / (u - 4v + 2), y = v / (u - 4v + 2).
    return {static_cast<float>(1.5 * u / d), static_cast<float>(v / d)};
}

} // namespace velkor::lumivar::maths::color
