#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::lumivar::io {

// One lattice entry of a 3D LUT as the GPU image holds it: four u16 (R, G, B, 0).
struct Rgba16 {
    uint16_t r = 0;
    uint16_t g = 0;
    uint16_t b = 0;
    uint16_t a = 0;
    friend bool operator==(const Rgba16&, const Rgba16&) = default;
};
static_assert(sizeof(Rgba16) == 8);

// The outcome of a successful parse: 2 <= size <= 256 and exactly size³ entries, red varying fastest.
struct CubeTable {
    std::string title;
    int size = 0;
    std::vector<Rgba16> entries;
};

// Limits that keep a hostile file from hanging the reader or allocating without bound.
inline constexpr int kCubeMinSize = 2;
inline constexpr int kCubeMaxSize = 256;
inline constexpr size_t kCubeMaxEntries = size_t(kCubeMaxSize) * kCubeMaxSize * kCubeMaxSize;
inline constexpr size_t kCubeMaxLineBytes = 64 * 1024;

// Messages of the refusals, shared with the tests.
inline constexpr const char* kCubeSizeParseError = "Error parsing LUT size";
inline constexpr const char* kCubeSizeMismatchError = "Unexpected LUT size";
inline constexpr const char* kCubeDomainError = "Unsupported LUT domain";
inline constexpr const char* kCubeOneDimensionalError = "Unsupported 1D LUT: only 3D tables are applied";
inline constexpr const char* kCubeLineTooLongError = "LUT line too long";
inline constexpr const char* kCubeOpenError = "Failed to open LUT file";
inline constexpr const char* kCubeNotRegularError = "LUT path is not a regular file";
inline constexpr const char* kCubeReadError = "Failed to read LUT file";

// The text with the leading and trailing ASCII white space removed (blank, tab, line feed, vertical
// tab, form feed, carriage return: what isspace accepts in the C locale). Bytes of 0x80 and above are
// never white space, whatever the process locale.
[[nodiscard]] std::string TrimWhitespace(const std::string& text);
// The white-space separated tokens of the text.
[[nodiscard]] std::vector<std::string> SplitWhitespace(const std::string& text);

// The number rules of the standard string conversions (std::stof, std::stoi) without their locale:
// an optional sign, the longest numeric prefix ("0.5abc" is 0.5, "33.0" is 33), "nan" and "inf"
// accepted for floats; std::invalid_argument "invalid stof argument" / "invalid stoi argument" when no
// number starts the token, std::out_of_range "stof argument out of range" / "stoi argument out of
// range" when it does not fit.
[[nodiscard]] float ParseCubeFloat(std::string_view token);
[[nodiscard]] int ParseCubeInt(std::string_view token);

// Reads a ".cube" text line by line. Keywords are case-sensitive; anything unknown with other than
// three tokens is ignored, as the writers in the wild expect.
class CubeParser final {
public:
    // One line without its line feed (a trailing carriage return counts as white space).
    void ParseLine(std::string_view line);
    // Checks the whole table and hands it over; throws when it cannot be applied as a 3D LUT.
    [[nodiscard]] CubeTable Finish();

private:
    void ParseSize(std::string_view token);
    void ParseDomain(std::string_view keyword, const std::string_view* values, size_t count);
    void AddEntry(std::string_view r, std::string_view g, std::string_view b);

    CubeTable mTable;
    bool mHasNonUnitDomain = false;
};

// The whole text; lines end at line feeds.
[[nodiscard]] CubeTable ParseCubeText(std::string_view text);
// A file on disk. Only regular files (or links to one) are read; FIFOs, devices and folders are
// refused at once without blocking.
[[nodiscard]] CubeTable ParseCubeFile(const std::filesystem::path& path);

} // namespace velkor::lumivar::io
