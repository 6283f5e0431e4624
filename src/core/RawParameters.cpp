/*
 * Creates development-settings records and normalises records whose bytes come from outside. The
 * constructor zeroes the whole object, padding included, so equal settings give equal bytes.
 * RawParametersFromBytes copies the stored prefix over such a zeroed record and then passes it
 * through CleanRawParameters, which rewrites the engaged flags and the custom LUT path.
 */
#include "core/RawParameters.h"

#include <cstring>
#include <stdexcept>

namespace velkor::lumivar {

RawParameters::RawParameters() {
    // memset is permitted because the header asserts that the type is trivially copyable with
    // standard layout; unlike member initialisers, it also zeroes the padding bytes that the
    // host's cache key includes.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

namespace {

template <typename T>
void CleanFlag(StoredOptional<T>& field) {
    // For example, an engaged byte of 7 becomes 1, so two records that mean the same thing also
    // compare equal byte for byte.
    field.engaged = field.engaged != 0 ? 1 : 0;
}

} // namespace

void CleanRawParameters(RawParameters& p) {
    CleanFlag(p.iso);
    CleanFlag(p.exposureIndex);
    CleanFlag(p.baselineExposure);
    CleanFlag(p.exposure);
    CleanFlag(p.blacks);
    CleanFlag(p.shadows);
    CleanFlag(p.highlights);
    CleanFlag(p.toneMapping);
    CleanFlag(p.contrast);
    CleanFlag(p.texture);
    CleanFlag(p.textureIntensity);
    CleanFlag(p.gamma);
    CleanFlag(p.colorSpace);
    CleanFlag(p.lut);
    p.customLutPath.Clean();
    CleanFlag(p.outputWhiteLevel);
    CleanFlag(p.outputBlackLevel);
    CleanFlag(p.whiteBalance);
    CleanFlag(p.highlightRecovery);
    CleanFlag(p.highlightRollOff);
    CleanFlag(p.shadowRollOff);
    CleanFlag(p.gamutCompression);
    CleanFlag(p.saturation);
}

RawParameters RawParametersFromBytes(std::span<const u8> bytes) {
    if (bytes.size() < RawParameters::StoredSize) {
        throw std::invalid_argument("RawParameters record too short");
    }
    RawParameters parameters;
    // Exactly StoredSize bytes are copied; any longer input is ignored past that point.
    std::memcpy(static_cast<void*>(&parameters), bytes.data(), RawParameters::StoredSize);
    CleanRawParameters(parameters);
    return parameters;
}

} // namespace velkor::lumivar
