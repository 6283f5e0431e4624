// The .cube parser on its own (no GPU): what loads, what is refused and with which message.
#include "pipeline/CubeParser.h"

#include "fixtures/cube/CubeWriter.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace velkor::lumivar::io {
namespace {

using test::CubeWriteOptions;
using test::IdentityLattice;
using test::WriteCubeText;

// The message of whatever the parse throws, or nothing when it loads.
std::optional<std::string> ParseError(const std::string& text) {
    // Every std::exception is caught, so both standard conversion errors and the parser's own
    // errors come back as their message text; an empty result means the text loaded.
    try {
        (void)ParseCubeText(text);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

// The eight entries of a 2-point lattice, six characters per line; substr(6) drops the first line
// so a test can supply its own first data line.
const std::string kEightLines = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

TEST(CubeParser, ThirtyThreePointsLoadOnlyWithAllTheirLines) {
    // 33 points per axis give 33^3 = 35937 entries.
    const std::string text = WriteCubeText(33, IdentityLattice(33));
    const CubeTable table = ParseCubeText(text);
    EXPECT_EQ(table.size, 33);
    EXPECT_EQ(table.entries.size(), 35937u);

    // Searching back from size - 2 skips the final line feed and finds the one before the last
    // data line, so the cut drops exactly one line, leaving 35936.
    const std::string oneMissing = text.substr(0, text.rfind('\n', text.size() - 2) + 1);
    EXPECT_EQ(ParseError(oneMissing), "Unexpected LUT size");
    // One line too many fails with the same message as one too few: the count must match exactly.
    EXPECT_EQ(ParseError(text + "0.5 0.5 0.5\n"), "Unexpected LUT size");
}

TEST(CubeParser, RedVariesFastestInFileOrder) {
    // An asymmetric table: each channel tells its own index, so a transposed store shows at once.
    const int n = 3;
    // Entry (i, j, k) holds (0.1i, 0.2j, 0.3k), so every stored value reveals its own index.
    const std::string text = WriteCubeText(n, [](int i, int j, int k) {
        return std::array<double, 3>{i * 0.1, j * 0.2, k * 0.3};
    });
    const CubeTable table = ParseCubeText(text);
    ASSERT_EQ(table.entries.size(), 27u);
    for (int z = 0; z < n; ++z) {
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                // Red's index varies fastest; for x = 1, y = 2, z = 0 the entry is at 1 + 3 * 2 =
                // 7.
                const Rgba16& e = table.entries[size_t(x + n * y + n * n * z)];
                // Expected values are the float value times 65535, truncated to uint16; alpha is
                // always stored as 0.
                EXPECT_EQ(e.r, uint16_t(float(x * 0.1) * 65535.0f)) << x << y << z;
                EXPECT_EQ(e.g, uint16_t(float(y * 0.2) * 65535.0f)) << x << y << z;
                EXPECT_EQ(e.b, uint16_t(float(z * 0.3) * 65535.0f)) << x << y << z;
                EXPECT_EQ(e.a, 0);
            }
        }
    }
}

// One pair of quotes is stripped from the ends, and blanks outside the quotes are trimmed while
// blanks inside are kept; BMD_TITLE is also accepted, and the keyword is case-sensitive, so a
// lower-case title is ignored.
TEST(CubeParser, TitleTable) {
    struct Row {
        const char* line;
        const char* title;
    } rows[] = {
        {"TITLE \"Film look\"", "Film look"},
        {"TITLE\t\"Tabbed\"", "Tabbed"},
        {"TITLE", ""},
        {"TITLE \"", ""},
        {"TITLE \"open only", "open only"},
        {"TITLE close only\"", "close only"},
        {"TITLE \"\"quoted twice\"\"", "\"quoted twice\""},
        {"TITLE   \"  inner blanks  \"  ", "  inner blanks  "},
        {"BMD_TITLE \"Resolve\"", "Resolve"},
        {"TITLE \"Caf\xC3\xA9 \xE2\x80\x94 \xE6\x97\xA5\"", "Caf\xC3\xA9 \xE2\x80\x94 \xE6\x97\xA5"},
        {"  TITLE \"leading blanks\"\r", "leading blanks"},
        {"title \"lower\"", ""},
    };
    for (const Row& row : rows) {
        // Each title line precedes the same valid 2-point table, so only the title can differ.
        const CubeTable table = ParseCubeText(std::string(row.line) + "\nLUT_3D_SIZE 2\n" + kEightLines);
        EXPECT_EQ(table.title, row.title) << row.line;
    }
}

// Rows with no error must load. A '#' starts a comment only at the start of a line, and a fourth
// token after a data triple is ignored. A BOM only matters when it is glued to the size keyword.
// 3DLUTSIZE is accepted as a size keyword, data may come before the size line, form feed and
// vertical tab count as blanks, and a line over 64 KiB is refused.
TEST(CubeParser, LineShapeTable) {
    struct Row {
        const char* why;
        std::string text;
        std::optional<std::string> error;
    } rows[] = {
        {"comments and blanks", "# a comment\n\n   \n\t# indented comment\nLUT_3D_SIZE 2\n" + kEightLines, {}},
        {"leading blanks before keyword and data", "   LUT_3D_SIZE 2\n  0 0 0\n" + kEightLines.substr(6), {}},
        {"# after data makes four tokens, ignored", "LUT_3D_SIZE 2\n" + kEightLines + "0 0 0 # extra\n", {}},
        {"# glued to a number is part of it", "LUT_3D_SIZE 2\n0 0 0#x\n" + kEightLines.substr(6), {}},
        {"CRLF", "LUT_3D_SIZE 2\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n1 1 0\r\n0 0 1\r\n1 0 1\r\n0 1 1\r\n1 1 1\r\n", {}},
        {"no line feed after the last line", "LUT_3D_SIZE 2\n" + kEightLines.substr(0, kEightLines.size() - 1), {}},
        {"lower-case size line is ignored", "lut_3d_size 2\n" + kEightLines, "Unexpected LUT size"},
        {"BOM hides the size keyword", "\xEF\xBB\xBFLUT_3D_SIZE 2\n" + kEightLines, "Unexpected LUT size"},
        {"BOM before a title is harmless", "\xEF\xBB\xBFTITLE \"x\"\nLUT_3D_SIZE 2\n" + kEightLines, {}},
        {"3DLUTSIZE", "3DLUTSIZE 2\n" + kEightLines, {}},
        {"video range keywords ignored", "LUT_IN_VIDEO_RANGE\nLUT_OUT_VIDEO_RANGE\nLUT_3D_SIZE 2\n" + kEightLines, {}},
        {"unknown two-token keyword ignored", "SOME_KEYWORD 7\nLUT_3D_SIZE 2\n" + kEightLines, {}},
        {"data before the size line", kEightLines + "LUT_3D_SIZE 2\n", {}},
        {"form feed and vertical tab are blanks", "LUT_3D_SIZE\f2\n" + kEightLines + "\v\n", {}},
        {"a line over 64 KiB", "# " + std::string(64 * 1024, 'x') + "\nLUT_3D_SIZE 2\n" + kEightLines,
         "LUT line too long"},
    };
    for (const Row& row : rows) {
        // An empty optional in the row matches a successful parse.
        EXPECT_EQ(ParseError(row.text), row.error) << row.why;
    }
}

// A value is clamped to [0, 1] and truncated after scaling by 65535; NaN stores 0, infinities
// clamp, trailing text after a number is ignored, hex floats are accepted, and unparsable or
// float-overflowing text fails with the standard conversion message.
TEST(CubeParser, ValueTable) {
    struct Row {
        const char* value;
        std::optional<uint16_t> stored; // empty: refused with the message
        // The message checked when stored is empty.
        const char* error;
    } rows[] = {
        {"1.0", 65535, nullptr},
        {"1", 65535, nullptr},
        {"0.5", 32767, nullptr}, // truncated toward zero, not rounded
        {"+0.5", 32767, nullptr},
        {"0.5abc", 32767, nullptr},
        {".25", 16383, nullptr},
        {"5e-1", 32767, nullptr},
        {"0x1p-1", 32767, nullptr},
        {"0", 0, nullptr},
        {"-0", 0, nullptr},
        {"-0.1", 0, nullptr},
        {"1.25", 65535, nullptr},
        {"nan", 0, nullptr},
        {"NAN", 0, nullptr},
        {"inf", 65535, nullptr},
        {"-inf", 0, nullptr},
        {"Infinity", 65535, nullptr},
        {"abc", {}, "invalid stof argument"},
        {"+-1", {}, "invalid stof argument"},
        {"-", {}, "invalid stof argument"},
        {"1e39", {}, "stof argument out of range"},
        {"-1e39", {}, "stof argument out of range"},
    };
    for (const Row& row : rows) {
        // The tested value is the red channel of the first data line; the other seven lines come
        // from kEightLines.
        const std::string text = std::string("LUT_3D_SIZE 2\n") + row.value + " 0 0\n" + kEightLines.substr(6);
        if (row.stored) {
            const CubeTable table = ParseCubeText(text);
            EXPECT_EQ(table.entries[0].r, *row.stored) << row.value;
        } else {
            EXPECT_EQ(ParseError(text), std::string(row.error)) << row.value;
        }
    }
}

// The helpers throw the standard exception types themselves: 1e99 overflows float and 99999999999
// overflows int, while the full int range including INT32_MIN parses.
TEST(CubeParser, ConversionErrorsKeepTheirStandardTypes) {
    EXPECT_THROW((void)ParseCubeFloat("x"), std::invalid_argument);
    EXPECT_THROW((void)ParseCubeFloat("1e99"), std::out_of_range);
    EXPECT_THROW((void)ParseCubeInt("x"), std::invalid_argument);
    EXPECT_THROW((void)ParseCubeInt("99999999999"), std::out_of_range);
    EXPECT_EQ(ParseCubeInt("+33"), 33);
    EXPECT_EQ(ParseCubeInt("-2147483648"), INT32_MIN);
}

// Sizes from 2 to 256 load. Text after the number is ignored, so "2.0" and "2 extra" read as 2.
// The last size line counts, a size line that no longer fits the data already read fails, and
// conversion failures keep the stoi messages.
TEST(CubeParser, SizeTable) {
    struct Row {
        std::string text;
        std::optional<std::string> error;
        // The size expected when error is empty.
        int size;
    } rows[] = {
        {"LUT_3D_SIZE 0\n", "Error parsing LUT size", 0},
        {"LUT_3D_SIZE 1\n0 0 0\n", "Error parsing LUT size", 0},
        {"LUT_3D_SIZE 2\n" + kEightLines, {}, 2},
        {"LUT_3D_SIZE 257\n", "Error parsing LUT size", 0},
        {"LUT_3D_SIZE -1\n", "Error parsing LUT size", 0},
        {"LUT_3D_SIZE 1000\n", "Error parsing LUT size", 0},
        {"LUT_3D_SIZE 99999999999\n", "stoi argument out of range", 0},
        {"LUT_3D_SIZE abc\n", "invalid stoi argument", 0},
        {"LUT_3D_SIZE\n", "Error parsing LUT size", 0},
        {"LUT_3D_SIZE 2abc\n" + kEightLines, {}, 2},
        {"LUT_3D_SIZE 2.0\n" + kEightLines, {}, 2},
        {"LUT_3D_SIZE +2\n" + kEightLines, {}, 2},
        {"LUT_3D_SIZE 2 extra\n" + kEightLines, {}, 2},
        {"LUT_3D_SIZE 3\nLUT_3D_SIZE 2\n" + kEightLines, {}, 2},  // the last size line counts
        {"LUT_3D_SIZE 2\n" + kEightLines + "LUT_3D_SIZE 3\n", "Unexpected LUT size", 0},
        {kEightLines + "0 0 0\nLUT_3D_SIZE 2\n", "Unexpected LUT size", 0},  // refused at the size line
        {kEightLines, "Unexpected LUT size", 0},                            // no size line
        {"LUT_3D_SIZE 2\n", "Unexpected LUT size", 0},                      // no data
        {"", "Unexpected LUT size", 0},
        {"# only a comment\n", "Unexpected LUT size", 0},
    };
    for (const Row& row : rows) {
        // The first 40 characters are enough to tell the rows apart in a failure.
        SCOPED_TRACE(row.text.substr(0, 40));
        if (row.error) {
            EXPECT_EQ(ParseError(row.text), row.error);
        } else {
            EXPECT_EQ(ParseCubeText(row.text).size, row.size);
        }
    }
}

TEST(CubeParser, TwoHundredFiftySixPointsLoad) {
    std::string text = "LUT_3D_SIZE 256\n";
    // 256^3 = 16777216 lines of 6 characters, about 100 MB, reserved up front so the text is built
    // without regrowth.
    text.reserve(size_t(256) * 256 * 256 * 6 + 32);
    for (size_t i = 0; i < size_t(256) * 256 * 256; ++i) {
        text += "0 0 0\n";
    }
    EXPECT_EQ(ParseCubeText(text).entries.size(), size_t(256) * 256 * 256);
}

TEST(CubeParser, DataPastTheStoreLimitIsRefusedBeforeTheEnd) {
    // More lines than a size line allows fail at the first extra line, before the rest is read.
    std::string text = "LUT_3D_SIZE 2\n" + kEightLines + "0 0 0\nnot a number at all\n";
    // The ninth data line already fails the count, so the non-numeric line after it is never
    // converted and no stof message appears.
    EXPECT_EQ(ParseError(text), "Unexpected LUT size");
}

// The domain must be exactly 0 to 1. DOMAIN_MIN and DOMAIN_MAX need three values and the input
// ranges need two. A 1D size line is refused whether it comes before or after a 1D range that
// would itself be refused.
TEST(CubeParser, DomainTable) {
    struct Row {
        const char* header;
        std::optional<std::string> error;
    } rows[] = {
        {"DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n", {}},
        {"DOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.000000 1.0 1\n", {}},
        {"LUT_3D_INPUT_RANGE 0 1\n", {}},
        {"LUT_1D_INPUT_RANGE 0.0 1.0\n", {}},
        {"DOMAIN_MIN -0.1 0 0\n", "Unsupported LUT domain"},
        {"DOMAIN_MAX 1 2 3\n", "Unsupported LUT domain"},
        {"LUT_3D_INPUT_RANGE 0 4\n", "Unsupported LUT domain"},
        {"LUT_1D_INPUT_RANGE -1 3\n", "Unsupported LUT domain"},
        {"DOMAIN_MIN 0 0\n", "Unsupported LUT domain"},
        {"LUT_3D_INPUT_RANGE 0\n", "Unsupported LUT domain"},
        {"DOMAIN_MAX one 1 1\n", "invalid stof argument"},
        {"LUT_1D_SIZE 2\n0 0 0\n1 1 1\n", "Unsupported 1D LUT: only 3D tables are applied"},
        {"LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE -1 3\n", "Unsupported 1D LUT: only 3D tables are applied"},
        {"LUT_1D_INPUT_RANGE -1 3\nLUT_1D_SIZE 2\n", "Unsupported 1D LUT: only 3D tables are applied"},
    };
    for (const Row& row : rows) {
        // The 1D rows also carry 1D data lines: the 1D refusal comes before any count check.
        const std::string text = std::string(row.header) + "LUT_3D_SIZE 2\n" + kEightLines;
        EXPECT_EQ(ParseError(text), row.error) << row.header;
    }
}

// Only ASCII blanks (space, tab, CR, LF, VT, FF) are trimmed or split on; multi-byte sequences
// stay inside or as tokens.
TEST(WhitespaceHelpers, TrimAndSplitUseAsciiWhitespaceOnly) {
    EXPECT_EQ(TrimWhitespace(" \t\r\n\v\fab c \r"), "ab c");
    EXPECT_EQ(TrimWhitespace("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0"); // no-break space is not ASCII
    EXPECT_EQ(TrimWhitespace("   "), "");
    EXPECT_EQ(SplitWhitespace("  a\tbb  \xE2\x80\x83 c\r"), (std::vector<std::string>{"a", "bb", "\xE2\x80\x83", "c"}));
    EXPECT_TRUE(SplitWhitespace(" \t ").empty());
}

} // namespace
} // namespace velkor::lumivar::io
