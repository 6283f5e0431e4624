#pragma once

// The host's developed frames as ordinary 16-bit image files, and raw samples as a 16-bit PGM.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velkor::lumivar::hostcli {

// A 16-bit RGB image, top row first, three samples per pixel.
struct Rgb48Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> samples;
};

// A developed value (white at 32768) on the full 16-bit scale: v × 65535 / 32768, rounded, at most 65535.
[[nodiscard]] constexpr uint16_t ToFullScale(uint16_t value) {
    const uint64_t scaled = (uint64_t{value} * 65535 + 16384) / 32768;
    return static_cast<uint16_t>(scaled > 65535 ? 65535 : scaled);
}

// A host frame of 16-bit BGRX pixels, bottom row first, `rowBytes` apart: reordered to RGB, rows
// turned top first, values brought to the full scale.
[[nodiscard]] Rgb48Image FromBottomUpBgrx(const unsigned char* pixels, int64_t rowBytes, uint32_t width,
                                          uint32_t height);

// Each writes the whole file or reports why not (the text empty on success).
[[nodiscard]] std::string WritePng48(const std::filesystem::path& path, const Rgb48Image& image);
[[nodiscard]] std::string WriteTiff48(const std::filesystem::path& path, const Rgb48Image& image);
// Binary 16-bit PGM (P5, maxval 65535, big-endian samples), one sample per pixel, top row first.
[[nodiscard]] std::string WritePgm16(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                     const std::vector<uint16_t>& samples);

} // namespace velkor::lumivar::hostcli
