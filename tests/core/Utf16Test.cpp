/*
 * Tests conversion between UTF-16 and UTF-8 in strict mode, which returns an empty optional on
 * invalid input, and in lenient mode, which substitutes U+FFFD. It also tests conversion between
 * UTF-16 and filesystem paths, which fails on invalid text or an embedded NUL.
 */
#include "core/Utf16.h"

#include <gtest/gtest.h>

using namespace velkor::lumivar::core;

namespace {

TEST(Utf16, ValidTextRoundTripsInBothModes) {
    const std::u16string samples[] = {
        u"",
        u"plain ASCII",
        u"A\u00E9\u20AC",                 // two- and three-byte forms
        u"\U0001F3A5 clip",               // a surrogate pair
        std::u16string(u"nul\0inside", 10),
    };
    for (const auto& sample : samples) {
        for (const auto mode : {eTextMode::TEXT_MODE_STRICT, eTextMode::TEXT_MODE_LENIENT}) {
            const auto utf8 = ToUtf8(sample, mode);
            ASSERT_TRUE(utf8.has_value());
            const auto back = ToUtf16(*utf8, mode);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(*back, sample);
        }
    }
    // Pins the exact UTF-8 bytes, not just the round trip.
    EXPECT_EQ(*ToUtf8(u"A\u00E9\u20AC\U0001F3A5", eTextMode::TEXT_MODE_STRICT),
              "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5");
}

TEST(Utf16, InvalidUtf16FailsStrictAndBecomesReplacementLenient) {
    struct Row { std::u16string input; std::u16string lenient; const char* why; };
    const Row rows[] = {
        {u"a\xD800" u"b", u"a\uFFFDb", "lone high surrogate"},
        {u"a\xDC00", u"a\uFFFD", "lone low surrogate"},
        {u"\xD800", u"\uFFFD", "high surrogate at the end"},
        {u"\xDC00\xD800", u"\uFFFD\uFFFD", "pair in the wrong order"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_FALSE(ToUtf8(row.input, eTextMode::TEXT_MODE_STRICT).has_value());
        // Lenient mode is checked through both conversions. Each bad UTF-16 unit becomes one
        // U+FFFD, which then survives the trip back.
        EXPECT_EQ(ToUtf16Lenient(ToUtf8Lenient(row.input)), row.lenient);
    }
}

TEST(Utf16, InvalidUtf8FailsStrictAndBecomesReplacementLenient) {
    struct Row { std::string input; std::u16string lenient; const char* why; };
    // The expected lenient output gives one U+FFFD per byte for overlong, surrogate and
    // out-of-range forms, but only one for a truncated sequence. A byte following a cut sequence
    // is decoded on its own.
    const Row rows[] = {
        {"a\x80z", u"a\uFFFDz", "stray continuation byte"},
        {"\xC0\xAF", u"\uFFFD\uFFFD", "overlong slash"},
        {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD", "overlong three-byte form"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", "encoded surrogate"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", "above U+10FFFF"},
        {"\xE2\x82", u"\uFFFD", "cut three-byte sequence at the end"},
        {"\xE2\x82z", u"\uFFFDz", "cut sequence, then a fresh byte"},
        {"\xFF", u"\uFFFD", "never a UTF-8 byte"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_FALSE(ToUtf16(row.input, eTextMode::TEXT_MODE_STRICT).has_value());
        EXPECT_EQ(ToUtf16Lenient(row.input), row.lenient);
    }
}

TEST(Utf16, PathsConvertStrictlyAndRefuseNul) {
    EXPECT_EQ(PathFromUtf16(u"/clips/A001 \u00E9t\u00E9"), std::filesystem::path("/clips/A001 \xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(PathToUtf16(std::filesystem::path("/clips/\xC3\xA9")), std::u16string(u"/clips/\u00E9"));
    EXPECT_FALSE(PathFromUtf16(u"/clips/\xD800").has_value());
    // A length of 5 puts a NUL inside the path, which the conversion must refuse.
    EXPECT_FALSE(PathFromUtf16(std::u16string(u"/a\0/b", 5)).has_value());
    EXPECT_FALSE(PathToUtf16(std::filesystem::path("/clips/\xFF")).has_value());
}

} // namespace
