/*
 * Parses .cube 3D LUT text into a CubeTable without depending on the process locale. ParseLine
 * trims each line, splits it into at most five stored tokens and sends keywords to ParseSize or
 * ParseDomain and three-token lines to AddEntry, all filling mTable; Finish then checks the domain
 * and entry count and moves the table out. The number parsers rebuild the stof and stoi rules on
 * std::from_chars.
 */
#include "pipeline/CubeParser.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace velkor::lumivar::io {

namespace {

// isspace of the C locale, on the byte's unsigned value: UTF-8 bytes are never white space.
constexpr bool IsSpace(char c) {
    const auto u = static_cast<unsigned char>(c);
    // The range '\t'..'\r' covers tab, line feed, vertical tab, form feed and carriage return;
    // bytes from 0x80 become large unsigned values outside it.
    return u == ' ' || (u >= '\t' && u <= '\r');
}

std::string_view Trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size() && IsSpace(text[begin])) {
        ++begin;
    }
    size_t end = text.size();
    while (end > begin && IsSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Splits into at most maxTokens tokens; the count goes on past that so callers can tell "exactly n".
size_t Tokenise(std::string_view text, std::string_view* tokens, size_t maxTokens) {
    size_t count = 0;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSpace(text[i])) {
            ++i;
        }
        if (i == text.size()) {
            break;
        }
        const size_t start = i;
        while (i < text.size() && !IsSpace(text[i])) {
            ++i;
        }
        // Tokens past maxTokens are counted but not stored, so the caller's array needs only
        // maxTokens slots; a four-number line reports 4 and is not taken as an entry.
        if (count < maxTokens) {
            tokens[count] = text.substr(start, i - start);
        }
        ++count;
    }
    return count;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

float ToUnit16Scale(float value) {
    // NaN and values outside 0..1 would make the conversion to u16 undefined: clamp first.
    if (!(value > 0.0f)) {
        return 0.0f;
    }
    return value >= 1.0f ? 1.0f : value;
}

uint16_t ToU16(float value) {
    // The cast truncates: 0.5 gives 32767.5 and then 32767, 1.0 gives 65535.
    return static_cast<uint16_t>(ToUnit16Scale(value) * 65535.0f);
}

constexpr std::string_view kSize3D = "LUT_3D_SIZE";
constexpr std::string_view kSize3DAlt = "3DLUTSIZE";
constexpr std::string_view kSize1D = "LUT_1D_SIZE";
constexpr std::string_view kRange3D = "LUT_3D_INPUT_RANGE";
constexpr std::string_view kRange1D = "LUT_1D_INPUT_RANGE";
constexpr std::string_view kDomainMin = "DOMAIN_MIN";
constexpr std::string_view kDomainMax = "DOMAIN_MAX";
constexpr std::string_view kTitle = "TITLE";
constexpr std::string_view kTitleBmd = "BMD_TITLE";
constexpr std::string_view kInVideoRange = "LUT_IN_VIDEO_RANGE";
constexpr std::string_view kOutVideoRange = "LUT_OUT_VIDEO_RANGE";

} // namespace

std::string TrimWhitespace(const std::string& text) {
    return std::string(Trim(text));
}

std::vector<std::string> SplitWhitespace(const std::string& text) {
    std::vector<std::string> tokens;
    std::string_view rest = text;
    while (true) {
        std::string_view token;
        if (Tokenise(rest, &token, 1) == 0) {
            break;
        }
        tokens.emplace_back(token);
        // token points into rest, so the offset of its end is how far to skip: for "a  bc" the
        // first pass yields "a" and leaves "  bc".
        rest = rest.substr(static_cast<size_t>(token.data() + token.size() - rest.data()));
    }
    return tokens;
}

float ParseCubeFloat(std::string_view token) {
    const char* p = token.data();
    const char* end = p + token.size();
    while (p != end && IsSpace(*p)) {
        ++p;
    }
    bool negative = false;
    // The sign is taken by hand because from_chars accepts no leading '+', and it is applied after
    // parsing, so "-inf" gives minus infinity.
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    float value = 0.0f;
    std::from_chars_result result{p, std::errc::invalid_argument};
    // A second sign leaves result at invalid_argument, so "+-1" throws.
    if (p != end && (*p == '+' || *p == '-')) {
        // One sign only, as strtof reads it.
    } else if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
               (IsHexDigit(p[2]) || (p[2] == '.' && end - p >= 4 && IsHexDigit(p[3])))) {
        // from_chars in hex format takes no "0x" prefix, so it is skipped; without a hex digit
        // after it, as in "0xg", the general branch reads only the "0".
        result = std::from_chars(p + 2, end, value, std::chars_format::hex);
    } else {
        result = std::from_chars(p, end, value, std::chars_format::general);
    }
    if (result.ec == std::errc::invalid_argument) {
        throw std::invalid_argument("invalid stof argument");
    }
    if (result.ec == std::errc::result_out_of_range) {
        throw std::out_of_range("stof argument out of range");
    }
    return negative ? -value : value;
}

int ParseCubeInt(std::string_view token) {
    const char* p = token.data();
    const char* end = p + token.size();
    while (p != end && IsSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end || *p < '0' || *p > '9') {
        throw std::invalid_argument("invalid stoi argument");
    }
    unsigned long long magnitude = 0;
    // Parsed as unsigned long long so that INT_MAX + 1, the magnitude of INT_MIN, still fits;
    // from_chars stops at the first non-digit, so "33.0" gives 33.
    const auto result = std::from_chars(p, end, magnitude, 10);
    const unsigned long long limit = negative ? (unsigned long long)INT_MAX + 1 : (unsigned long long)INT_MAX;
    if (result.ec == std::errc::result_out_of_range || magnitude > limit) {
        throw std::out_of_range("stoi argument out of range");
    }
    // Negating in long long avoids overflowing int when the magnitude is INT_MAX + 1.
    return negative ? static_cast<int>(-static_cast<long long>(magnitude)) : static_cast<int>(magnitude);
}

void CubeParser::ParseLine(std::string_view line) {
    // Checked here as well as by the file reader, because ParseCubeText hands over lines of any
    // length.
    if (line.size() > kCubeMaxLineBytes) {
        throw std::runtime_error(kCubeLineTooLongError);
    }
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == '#') {
        return;
    }
    std::string_view tokens[5];
    // Five slots hold a keyword with up to four values; larger counts still come back for the
    // exact-count checks.
    const size_t count = Tokenise(trimmed, tokens, 5);
    if (count == 0) {
        return;
    }
    const std::string_view keyword = tokens[0];
    if (keyword == kSize3D || keyword == kSize3DAlt) {
        if (count < 2) {
            throw std::runtime_error(kCubeSizeParseError);
        }
        ParseSize(tokens[1]);
    } else if (keyword == kSize1D) {
        // Only 3D tables are applied; refused at once, before its data could count toward the 3D table.
        throw std::runtime_error(kCubeOneDimensionalError);
    } else if (keyword == kRange3D || keyword == kRange1D || keyword == kDomainMin || keyword == kDomainMax) {
        // count may exceed the stored tokens, but ParseDomain throws for any count other than 2 or
        // 3 before reading values.
        ParseDomain(keyword, tokens + 1, count - 1);
    } else if (keyword == kTitle || keyword == kTitleBmd) {
        // The title is the rest of the line with one quote stripped from each end, so TITLE "Film
        // look" gives Film look; a later title line replaces an earlier one.
        std::string_view title = Trim(trimmed.substr(keyword.size()));
        if (!title.empty() && title.front() == '"') {
            title.remove_prefix(1);
        }
        if (!title.empty() && title.back() == '"') {
            title.remove_suffix(1);
        }
        mTable.title.assign(title);
    } else if (keyword == kInVideoRange || keyword == kOutVideoRange) {
        // Recognised and ignored.
    } else if (count == 3) {
        // A value that is no number throws from ParseCubeFloat; a data line with a fourth token,
        // such as a trailing comment, falls through and is ignored.
        AddEntry(tokens[0], tokens[1], tokens[2]);
    }
    // Lines of any other shape (a "#" after data, unknown keywords) are ignored.
}

void CubeParser::ParseSize(std::string_view token) {
    const int size = ParseCubeInt(token);
    if (size < kCubeMinSize || size > kCubeMaxSize) {
        throw std::runtime_error(kCubeSizeParseError);
    }
    mTable.size = size;
    // The size may be declared after data lines: with size 2, expected is 8, and nine entries
    // already read fail here.
    const size_t expected = size_t(size) * size_t(size) * size_t(size);
    if (mTable.entries.size() > expected) {
        throw std::runtime_error(kCubeSizeMismatchError);
    }
    // A declared size is only a claim until its lines arrive: reserving all of 256³ entries up front
    // let a two-line file claim 128 MiB. Reserve what a common table needs and let larger ones grow.
    constexpr size_t kReserveLimit = size_t(33) * 33 * 33;
    // For example, size 17 reserves 4913 entries, while size 65 reserves only 35937 (33³).
    mTable.entries.reserve(std::min(expected, kReserveLimit));
}

void CubeParser::ParseDomain(std::string_view keyword, const std::string_view* values, size_t count) {
    const bool isRange = keyword == kRange3D || keyword == kRange1D;
    const size_t expected = isRange ? 2 : 3;
    if (count != expected) {
        throw std::runtime_error(kCubeDomainError);
    }
    if (isRange) {
        // A domain other than the unit cube is only noted here and refused by Finish; a value that
        // fails to parse still throws at once.
        if (ParseCubeFloat(values[0]) != 0.0f || ParseCubeFloat(values[1]) != 1.0f) {
            mHasNonUnitDomain = true;
        }
        return;
    }
    const float unit = keyword == kDomainMin ? 0.0f : 1.0f;
    for (size_t i = 0; i < count; ++i) {
        if (ParseCubeFloat(values[i]) != unit) {
            mHasNonUnitDomain = true;
        }
    }
}

void CubeParser::AddEntry(std::string_view r, std::string_view g, std::string_view b) {
    // Before any size is known the cap is kCubeMaxEntries (256³), so data lines ahead of the size
    // line stay bounded; the check runs before parsing, so an overfull table fails with the size
    // error.
    const size_t limit =
        mTable.size > 0 ? size_t(mTable.size) * size_t(mTable.size) * size_t(mTable.size) : kCubeMaxEntries;
    if (mTable.entries.size() >= limit) {
        throw std::runtime_error(kCubeSizeMismatchError);
    }
    const float red = ParseCubeFloat(r);
    const float green = ParseCubeFloat(g);
    const float blue = ParseCubeFloat(b);
    mTable.entries.push_back(Rgba16{ToU16(red), ToU16(green), ToU16(blue), 0});
}

CubeTable CubeParser::Finish() {
    if (mHasNonUnitDomain) {
        throw std::runtime_error(kCubeDomainError);
    }
    const size_t n = size_t(mTable.size);
    // A table that never declared a size keeps 0 and fails here, as does size 2 with seven
    // entries.
    if (mTable.size == 0 || mTable.entries.size() != n * n * n) {
        throw std::runtime_error(kCubeSizeMismatchError);
    }
    return std::move(mTable);
}

CubeTable ParseCubeText(std::string_view text) {
    CubeParser parser;
    size_t start = 0;
    while (start < text.size()) {
        // A carriage return before the line feed stays in the line and Trim removes it; a final
        // line feed ends the loop without an empty line, and empty text reaches Finish with size 0
        // and is refused.
        const size_t newline = text.find('\n', start);
        const size_t end = newline == std::string_view::npos ? text.size() : newline;
        parser.ParseLine(text.substr(start, end - start));
        start = end + 1;
    }
    return parser.Finish();
}

} // namespace velkor::lumivar::io
