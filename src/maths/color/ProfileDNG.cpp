/*
 * Turns a DNG profile's colour tags into camera-to-XYZ matrices for a chosen white. The
 * constructor orders the two calibration illuminants so the first is the cooler, then finds the
 * as-shot white. Colour matrices are blended by inverse temperature in ColorMatrixForWhite, and a
 * neutral is turned into a chromaticity by iterating with them. CameraToXYZ uses the forward
 * matrices when present, and otherwise adapts the colour matrix from D50 to the white with
 * Bradford and inverts it.
 */
#include "maths/color/ProfileDNG.h"

#include "maths/color/ColorFunctions.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velkor::lumivar::maths::color {

namespace {

float MaxComponent(glm::vec3 v) { return std::max(v.x, std::max(v.y, v.z)); }

} // namespace

ProfileDNG::ProfileDNG(const DngColorTags& tags, WhiteBalance defaultWhite) {
    mHasColorMatrix2 = tags.colorMatrix2.has_value();
    mHasForwardMatrix = tags.forwardMatrix1.has_value();
    mColorMatrix1 = tags.colorMatrix1;
    mCalibrationIlluminant1 = tags.calibrationIlluminant1;
    if (mHasColorMatrix2) {
        mColorMatrix2 = *tags.colorMatrix2;
        mCalibrationIlluminant2 = tags.calibrationIlluminant2;
        // A second forward matrix is taken only when both colour matrices and a first forward
        // matrix exist.
        if (mHasForwardMatrix && tags.forwardMatrix2) mForwardMatrix2 = *tags.forwardMatrix2;
    }
    if (mHasForwardMatrix) mForwardMatrix1 = *tags.forwardMatrix1;
    if (mHasColorMatrix2) {
        // Both lookups throw on an unknown code. The later methods rely on illuminant 1 being no
        // hotter than illuminant 2.
        if (IlluminantTemperature(mCalibrationIlluminant1) > IlluminantTemperature(mCalibrationIlluminant2)) {
            std::swap(mCalibrationIlluminant1, mCalibrationIlluminant2);
            std::swap(mColorMatrix1, mColorMatrix2);
            std::swap(mForwardMatrix1, mForwardMatrix2);
        }
    }
    // NeutralToXY calls ColorMatrixForWhite, so the matrices must already be stored and ordered.
    if (tags.asShotNeutral) {
        mAsShotWhiteXY = NeutralToXY(*tags.asShotNeutral);
    } else if (tags.asShotWhiteXY) {
        mAsShotWhiteXY = *tags.asShotWhiteXY;
    }
    if (!mAsShotWhiteXY) {
        mAsShotWhiteBalance = defaultWhite;
        mAsShotWhiteXY = TemperatureTintToXY(defaultWhite);
    } else {
        mAsShotWhiteBalance = XYToTemperatureTint(*mAsShotWhiteXY);
    }
}

glm::mat3 ProfileDNG::ColorMatrixForWhite(glm::vec2 xy) const {
    if (!mHasColorMatrix2) return mColorMatrix1;
    const double t = XYToTemperatureTint(xy).temperature;
    const double t1 = IlluminantTemperature(mCalibrationIlluminant1);
    const double t2 = IlluminantTemperature(mCalibrationIlluminant2);
    if (t <= t1) return mColorMatrix1;
    if (t >= t2) return mColorMatrix2;
    // Weight 1 at t1 and 0 at t2 in reciprocal kelvin: t1 2850, t2 6500, t 4000 give w = 0.0000962
    // / 0.000197 = 0.488.
    const double w = (1.0 / t - 1.0 / t2) / (1.0 / t1 - 1.0 / t2);
    if (w >= 1.0) return mColorMatrix1;
    if (w <= 0.0) return mColorMatrix2;
    return LerpMatrix(mColorMatrix2, mColorMatrix1, static_cast<float>(w));
}

glm::vec2 ProfileDNG::NeutralToXY(glm::vec3 neutral) const {
    glm::vec2 xy = kD50XY;
    // Fixed-point search from D50: each pass takes the xy of the neutral under the matrix chosen
    // for the last xy. It stops once the change is below 1e-7, and the last pass averages the two
    // estimates.
    for (int pass = 1; pass <= 30; ++pass) {
        const glm::mat3 m = ColorMatrixForWhite(xy);
        const glm::vec3 xyz = glm::inverse(m) * neutral;
        const float sum = xyz.x + xyz.y + xyz.z;
        glm::vec2 next = sum > 0.0f ? glm::vec2(xyz.x / sum, xyz.y / sum) : kD50XY;
        if (std::fabs(next.x - xy.x) + std::fabs(next.y - xy.y) < 1e-7f) return next;
        if (pass == 30) next = (xy + next) * 0.5f;
        xy = next;
    }
    return xy;
}

glm::mat3 ProfileDNG::ForwardMatrixForTemperature(int kelvin) const {
    if (!mHasColorMatrix2) return mHasForwardMatrix ? mForwardMatrix1 : glm::inverse(mColorMatrix1);
    const float tMin = static_cast<float>(IlluminantTemperature(mCalibrationIlluminant1));
    const float tMax = static_cast<float>(IlluminantTemperature(mCalibrationIlluminant2));
    const glm::mat3& atMin = mHasForwardMatrix ? mForwardMatrix1 : mColorMatrix1;
    const glm::mat3& atMax = mHasForwardMatrix ? mForwardMatrix2 : mColorMatrix2;
    glm::mat3 m;
    if (tMin == tMax) {
        // 0 / 0 weight: the first illuminant's matrix, as ColorMatrixForWhite does.
        m = atMin;
    } else {
        // The reciprocal is clamped to the calibrated range: 10000 K with 2850 and 6500 K gives w
        // = 1 and the second matrix.
        const float inv = std::clamp(1.0f / static_cast<float>(kelvin), 1.0f / tMax, 1.0f / tMin);
        const float w = (inv - 1.0f / tMin) / (1.0f / tMax - 1.0f / tMin);
        m = w <= 0.0f ? atMin : w >= 1.0f ? atMax : LerpMatrix(atMin, atMax, w);
    }
    // Without forward matrices the colour matrices are blended and the blend is inverted.
    return mHasForwardMatrix ? m : glm::inverse(m);
}

glm::mat3 ProfileDNG::CameraToXYZ(const std::optional<glm::vec2>& whiteXY) const {
    const glm::vec2 xy = whiteXY ? *whiteXY : mAsShotWhiteXY.value_or(kD50XY);
    const glm::vec3 white = XYToXYZ(xy);
    if (mHasForwardMatrix) {
        // Off the approximation's domain (0 / 0), the cooler illuminant stands in.
        const int kelvin = ApproximateCorrelatedTemperature(xy).value_or(
            mHasColorMatrix2 ? IlluminantTemperature(mCalibrationIlluminant1) : 5000);
        const glm::mat3 fm = ForwardMatrixForTemperature(kelvin);
        const glm::mat3 cm = ColorMatrixForWhite(xy);
        glm::vec3 c = cm * white;
        // The white's camera response is scaled so its largest channel is 1, and its inverse
        // diagonal feeds the forward matrix.
        c /= MaxComponent(c);
        glm::mat3 d(1.0f);
        for (int k = 0; k < 3; ++k) d[k][k] = c[k];
        return fm * glm::inverse(d);
    }
    const glm::mat3 cm = ColorMatrixForWhite(xy);
    const glm::vec3 d50 = XYToXYZ(kD50XY);
    // Colour matrix applied after adapting D50 to the chosen white.
    const glm::mat3 a = cm * BradfordAdaptation(d50, white);
    const float s = MaxComponent(a * d50);
    // The result is the inverse of a scaled by the largest camera component of D50 under a.
    return glm::inverse(a * s);
}

glm::mat3 ProfileDNG::CameraToXYZForWhiteBalance(const std::optional<WhiteBalance>& whiteBalance) const {
    return CameraToXYZ(WhiteBalanceXY(whiteBalance));
}

} // namespace velkor::lumivar::maths::color
