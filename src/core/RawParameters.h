#pragma once

#include "core/FixedWideString.h"
#include "core/Types.h"
#include "core/StoredOptional.h"
#include "core/Vocabulary.h"

#include <cstddef>
#include <span>
#include <type_traits>

namespace velkor::lumivar {

// One clip's development settings. Its bytes are a persisted format: the host stores the record in
// its project and hands it back with every frame request, so every offset below is fixed. There is
// no version field.
//
// Every record we make starts as 8392 zero bytes (padding included) and emptying a field zeroes its
// value: the host keys its frame cache on these bytes, so equal settings must be equal bytes.
struct RawParameters {
    StoredOptional<i32> iso;
    StoredOptional<i32> exposureIndex;
    StoredOptional<float> baselineExposure;
    StoredOptional<float> exposure;
    StoredOptional<float> blacks;
    StoredOptional<float> shadows;
    StoredOptional<float> highlights;
    StoredOptional<eToneMappingOperator> toneMapping;
    StoredOptional<float> contrast;
    StoredOptional<eDither> texture;
    StoredOptional<float> textureIntensity;
    StoredOptional<eGamma> gamma;
    StoredOptional<eColorSpace> colorSpace;
    StoredOptional<eLut> lut;
    FixedWideString customLutPath;
    StoredOptional<float> outputWhiteLevel;
    StoredOptional<float> outputBlackLevel;
    StoredOptional<WhiteBalance> whiteBalance;
    StoredOptional<eHighlightRecovery> highlightRecovery;
    StoredOptional<eRollOff> highlightRollOff;
    StoredOptional<eRollOff> shadowRollOff;
    StoredOptional<eGamutCompression> gamutCompression;
    StoredOptional<float> saturation;

    // All fields empty; all 8392 bytes zero.
    RawParameters();

    static constexpr std::size_t StoredSize = 8392;
};

// The one intake for record bytes that come from outside (the host's stored source settings): every
// road that takes such bytes must go through it before reading a field.
// - each engaged flag becomes exactly 0 or 1 (non-zero means set);
// - the custom LUT path's length becomes min(length, 4096, index of the first zero unit) and every
//   unit from that index on is zeroed;
// - values and enumerations are left alone: their consumers map unknown values.
void CleanRawParameters(RawParameters& parameters);

// Copies the first 8392 bytes into a record and cleans it. Throws std::invalid_argument when fewer
// bytes are given.
[[nodiscard]] RawParameters RawParametersFromBytes(std::span<const u8> bytes);

static_assert(sizeof(RawParameters) == 8392);
static_assert(alignof(RawParameters) == 8);
static_assert(std::is_trivially_copyable_v<RawParameters>);
static_assert(std::is_standard_layout_v<RawParameters>);
static_assert(sizeof(StoredOptional<i32>) == 8 && offsetof(StoredOptional<i32>, engaged) == 4);
static_assert(sizeof(StoredOptional<WhiteBalance>) == 12 && offsetof(StoredOptional<WhiteBalance>, engaged) == 8);
static_assert(offsetof(RawParameters, iso) == 0);
static_assert(offsetof(RawParameters, exposureIndex) == 8);
static_assert(offsetof(RawParameters, baselineExposure) == 16);
static_assert(offsetof(RawParameters, exposure) == 24);
static_assert(offsetof(RawParameters, blacks) == 32);
static_assert(offsetof(RawParameters, shadows) == 40);
static_assert(offsetof(RawParameters, highlights) == 48);
static_assert(offsetof(RawParameters, toneMapping) == 56);
static_assert(offsetof(RawParameters, contrast) == 64);
static_assert(offsetof(RawParameters, texture) == 72);
static_assert(offsetof(RawParameters, textureIntensity) == 80);
static_assert(offsetof(RawParameters, gamma) == 88);
static_assert(offsetof(RawParameters, colorSpace) == 96);
static_assert(offsetof(RawParameters, lut) == 104);
static_assert(offsetof(RawParameters, customLutPath) == 112);
static_assert(offsetof(RawParameters, outputWhiteLevel) == 8320);
static_assert(offsetof(RawParameters, outputBlackLevel) == 8328);
static_assert(offsetof(RawParameters, whiteBalance) == 8336);
static_assert(offsetof(RawParameters, highlightRecovery) == 8348);
static_assert(offsetof(RawParameters, highlightRollOff) == 8356);
static_assert(offsetof(RawParameters, shadowRollOff) == 8364);
static_assert(offsetof(RawParameters, gamutCompression) == 8372);
static_assert(offsetof(RawParameters, saturation) == 8380);

} // namespace velkor::lumivar
