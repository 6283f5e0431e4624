#pragma once

#include "core/Metadata.h"
#include "core/Types.h"

#include <array>
#include <optional>
#include <span>

namespace velkor::lumivar::io::prraw {

// The frame header record of the ProRes RAW library, as far as the plug-in reads it.
struct FrameHeader {
    std::array<u8, 4> cropMargins{};   // left, right, top, bottom
    u8 cfaCode = 0;
    u16 whiteLevel = 0;
    float redGain = 0.0f;
    float blueGain = 0.0f;
    std::array<float, 9> matrix{};     // row by row
    float gain = 0.0f;
    u16 temperature = 0;
};

inline constexpr size_t FRAME_HEADER_RECORD_BYTES = 64;

// Reads the fields of a 64-byte record (little-endian) at their offsets.
[[nodiscard]] FrameHeader ParseFrameHeaderRecord(std::span<const u8, FRAME_HEADER_RECORD_BYTES> record);

// Asks the loaded library for the header of one frame sample; false when the library is not loaded,
// the frame is larger than 32-bit sizes allow, or the library answers a failure.
[[nodiscard]] bool ReadFrameHeader(const u8* data, size_t size, FrameHeader& header);

// Header CFA code 0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR; empty for any other code.
[[nodiscard]] std::optional<eCfaPattern> CfaPatternFromCode(u8 code);
// Throws "Unsupported CFA pattern for ProRes RAW" for an unknown code.
[[nodiscard]] eCfaPattern CfaPatternFromCodeOrThrow(u8 code);

// Each margin made even (rounded up) and at most 254.
[[nodiscard]] std::array<u8, 4> EvenCropMargins(const std::array<u8, 4>& margins);

// log2 of the header gain as exposure stops; empty when that is not a finite number (gain 0 or below,
// NaN or infinity), so such a header never pushes -inf or NaN into the settings.
[[nodiscard]] std::optional<float> ExposureFromGain(float gain);

} // namespace velkor::lumivar::io::prraw
