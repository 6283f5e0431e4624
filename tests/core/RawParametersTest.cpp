/*
 * Checks the byte layout of RawParameters against fixture files and the cleaning done when a
 * record is read back from raw bytes. BytesOf copies a record's whole object representation, and
 * Get and Put read or write typed values at byte offsets, so tests can compare layouts, patch a
 * golden file before RawParametersFromBytes parses it, and probe single bytes. In the layout
 * shown, most fields are a four-byte value followed by a one-byte presence flag, and the custom
 * LUT path is a 64-bit length, 4096 UTF-16 units and a terminating unit; a record with nothing set
 * is all zero bytes. FixedWideString tests cover truncation, embedded zeros and UTF-8 round trips.
 */
#include "core/RawParameters.h"
#include "core/Utf16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace velkor::lumivar;

namespace {

using Bytes = std::vector<u8>;

// Reads the named fixture whole, in binary mode, from the source tree's raw_parameters fixture
// folder.
Bytes ReadFixture(const char* name) {
    std::ifstream file(std::string(LUMIVAR_SOURCE_DIR) + "/tests/fixtures/raw_parameters/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Copies padding as well as fields, so comparisons also catch a stray byte between fields.
Bytes BytesOf(const RawParameters& p) {
    Bytes out(sizeof p);
    std::memcpy(out.data(), &p, sizeof p);
    return out;
}

// Get and Put use memcpy so values at offsets such as 112 or 8344 are read and written without
// alignment requirements.
template <typename T>
T Get(const Bytes& b, size_t offset) {
    T value;
    std::memcpy(&value, b.data() + offset, sizeof value);
    return value;
}

template <typename T>
void Put(Bytes& b, size_t offset, T value) {
    std::memcpy(b.data() + offset, &value, sizeof value);
}

// Built through the struct, the same values the fixture script packs at literal offsets.
RawParameters GoldenRecord() {
    // Every field is set, so the golden comparison covers each value and each flag byte.
    RawParameters p;
    p.iso = 800;
    p.exposureIndex = 1600;
    p.baselineExposure = 0.5f;
    p.exposure = 1.25f;
    p.blacks = -3.5f;
    p.shadows = 12.0f;
    p.highlights = -20.0f;
    p.toneMapping = TONE_MAP_SDR;
    p.contrast = 7.5f;
    p.texture = DITHER_DIGITAL;
    p.textureIntensity = 0.75f;
    p.gamma = GAMMA_SLOG3;
    p.colorSpace = COLOR_SPACE_SONYSGAMUT3CINE;
    p.lut = LUT_CUSTOM;
    // The path holds a unit outside the ASCII range, so the fixture checks more than the low byte
    // of each unit.
    p.customLutPath = FixedWideString(u"/luts/\u03A9 grade.cube");
    p.outputWhiteLevel = 0.875f;
    p.outputBlackLevel = 0.0625f;
    p.whiteBalance = WhiteBalance{4300.0f, -5.0f};
    p.highlightRecovery = HIGHLIGHT_RECOVERY_ON;
    p.highlightRollOff = ROLL_OFF_HIGH;
    p.shadowRollOff = ROLL_OFF_MEDIUM;
    p.gamutCompression = GAMUT_COMPRESSION_ON;
    p.saturation = 110.0f;
    return p;
}

TEST(RawParameters, BuiltRecordEqualsTheGoldenFileByteForByte) {
    const Bytes golden = ReadFixture("golden.bin");
    ASSERT_EQ(golden.size(), RawParameters::StoredSize);
    const Bytes built = BytesOf(GoldenRecord());
    // std::mismatch returns the first position where the built record and the file disagree;
    // golden was already asserted to have the same length.
    const auto diff = std::mismatch(built.begin(), built.end(), golden.begin());
    EXPECT_EQ(diff.first, built.end()) << "first differing offset " << (diff.first - built.begin());
}

TEST(RawParameters, GoldenFileReadsBackEveryValue) {
    const RawParameters p = RawParametersFromBytes(ReadFixture("golden.bin"));
    const RawParameters expected = GoldenRecord();
    EXPECT_EQ(p.iso.get(), 800);
    EXPECT_EQ(p.exposureIndex.get(), 1600);
    EXPECT_EQ(p.baselineExposure.get(), 0.5f);
    EXPECT_EQ(p.exposure.get(), 1.25f);
    EXPECT_EQ(p.blacks.get(), -3.5f);
    EXPECT_EQ(p.shadows.get(), 12.0f);
    EXPECT_EQ(p.highlights.get(), -20.0f);
    EXPECT_EQ(p.toneMapping.get(), TONE_MAP_SDR);
    EXPECT_EQ(p.contrast.get(), 7.5f);
    EXPECT_EQ(p.texture.get(), DITHER_DIGITAL);
    EXPECT_EQ(p.textureIntensity.get(), 0.75f);
    EXPECT_EQ(p.gamma.get(), GAMMA_SLOG3);
    EXPECT_EQ(p.colorSpace.get(), COLOR_SPACE_SONYSGAMUT3CINE);
    EXPECT_EQ(p.lut.get(), LUT_CUSTOM);
    EXPECT_EQ(p.customLutPath.View(), expected.customLutPath.View());
    // 18 units: 6 for the folder part, 1 for the non-ASCII character and 11 for the file name.
    EXPECT_EQ(p.customLutPath.Size(), 18u);
    EXPECT_EQ(p.outputWhiteLevel.get(), 0.875f);
    EXPECT_EQ(p.outputBlackLevel.get(), 0.0625f);
    EXPECT_EQ(p.whiteBalance.get(), (WhiteBalance{4300.0f, -5.0f}));
    EXPECT_EQ(p.highlightRecovery.get(), HIGHLIGHT_RECOVERY_ON);
    EXPECT_EQ(p.highlightRollOff.get(), ROLL_OFF_HIGH);
    EXPECT_EQ(p.shadowRollOff.get(), ROLL_OFF_MEDIUM);
    EXPECT_EQ(p.gamutCompression.get(), GAMUT_COMPRESSION_ON);
    EXPECT_EQ(p.saturation.get(), 110.0f);
}

TEST(RawParameters, DefaultRecordIsAllZero) {
    const Bytes bytes = BytesOf(RawParameters{});
    // Counting zero bytes over the whole record also covers padding, which a field-by-field check
    // would miss.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(bytes.size()));
}

// Each row sets one field to a value with nonzero bytes and names the byte range of its value and
// the offset of its flag; every other byte must stay zero.
TEST(RawParameters, EachFieldAloneTouchesOnlyItsValueAndFlag) {
    struct Row {
        const char* field;
        std::function<void(RawParameters&)> set;
        size_t offset, width, flag;
    };
    // Values step by 8 bytes, four for the value and one for its flag plus padding; the path spans
    // its 8-byte length and 4096 units from 112, and the fields after it start at 8320. The path
    // row repeats its offset as the flag, so no extra byte is allowed and the flag check is
    // skipped.
    const Row rows[] = {
        {"iso", [](RawParameters& p) { p.iso = -1; }, 0, 4, 4},
        {"exposureIndex", [](RawParameters& p) { p.exposureIndex = -1; }, 8, 4, 12},
        {"baselineExposure", [](RawParameters& p) { p.baselineExposure = -1.0f; }, 16, 4, 20},
        {"exposure", [](RawParameters& p) { p.exposure = -1.0f; }, 24, 4, 28},
        {"blacks", [](RawParameters& p) { p.blacks = -1.0f; }, 32, 4, 36},
        {"shadows", [](RawParameters& p) { p.shadows = -1.0f; }, 40, 4, 44},
        {"highlights", [](RawParameters& p) { p.highlights = -1.0f; }, 48, 4, 52},
        {"toneMapping", [](RawParameters& p) { p.toneMapping = static_cast<eToneMappingOperator>(~0u); }, 56, 4, 60},
        {"contrast", [](RawParameters& p) { p.contrast = -1.0f; }, 64, 4, 68},
        {"texture", [](RawParameters& p) { p.texture = static_cast<eDither>(~0u); }, 72, 4, 76},
        {"textureIntensity", [](RawParameters& p) { p.textureIntensity = -1.0f; }, 80, 4, 84},
        {"gamma", [](RawParameters& p) { p.gamma = static_cast<eGamma>(~0u); }, 88, 4, 92},
        {"colorSpace", [](RawParameters& p) { p.colorSpace = static_cast<eColorSpace>(~0u); }, 96, 4, 100},
        {"lut", [](RawParameters& p) { p.lut = static_cast<eLut>(~0u); }, 104, 4, 108},
        {"customLutPath", [](RawParameters& p) { p.customLutPath = FixedWideString(std::u16string(4096, u'\xFFFF')); },
         112, 8 + 4096 * 2, 112},
        {"outputWhiteLevel", [](RawParameters& p) { p.outputWhiteLevel = -1.0f; }, 8320, 4, 8324},
        {"outputBlackLevel", [](RawParameters& p) { p.outputBlackLevel = -1.0f; }, 8328, 4, 8332},
        {"whiteBalance", [](RawParameters& p) { p.whiteBalance = WhiteBalance{-1.0f, -1.0f}; }, 8336, 8, 8344},
        {"highlightRecovery", [](RawParameters& p) { p.highlightRecovery = static_cast<eHighlightRecovery>(~0u); }, 8348, 4, 8352},
        {"highlightRollOff", [](RawParameters& p) { p.highlightRollOff = static_cast<eRollOff>(~0u); }, 8356, 4, 8360},
        {"shadowRollOff", [](RawParameters& p) { p.shadowRollOff = static_cast<eRollOff>(~0u); }, 8364, 4, 8368},
        {"gamutCompression", [](RawParameters& p) { p.gamutCompression = static_cast<eGamutCompression>(~0u); }, 8372, 4, 8376},
        {"saturation", [](RawParameters& p) { p.saturation = -1.0f; }, 8380, 4, 8384},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        RawParameters p;
        row.set(p);
        const Bytes bytes = BytesOf(p);
        for (size_t i = 0; i < bytes.size(); ++i) {
            // A byte may be nonzero only inside the field's value or at its flag.
            const bool allowed = (i >= row.offset && i < row.offset + row.width) || i == row.flag;
            if (!allowed) {
                // ASSERT ends the row at the first stray byte instead of reporting thousands.
                ASSERT_EQ(bytes[i], 0) << "byte " << i;
            }
        }
        if (row.flag != row.offset) {
            // A set field's flag holds exactly 1.
            EXPECT_EQ(bytes[row.flag], 1);
        }
    }
    // Emptying a field zeroes its value again.
    RawParameters p;
    p.exposure = 3.0f;
    // reset() and assigning std::nullopt clear the flag and also zero the stored value, so the
    // record compares equal to a fresh one byte for byte.
    p.exposure.reset();
    p.whiteBalance = WhiteBalance{1.0f, 2.0f};
    p.whiteBalance = std::nullopt;
    const Bytes bytes = BytesOf(p);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(bytes.size()));
}

// garbage.bin holds flag bytes other than 0 and 1 and an oversized path length; reading it brings
// flags to 0 or 1, leaves set values as they were and bounds the path.
TEST(RawParameters, GarbageRecordIsCleaned) {
    const Bytes garbage = ReadFixture("garbage.bin");
    ASSERT_EQ(garbage.size(), RawParameters::StoredSize);
    const RawParameters p = RawParametersFromBytes(garbage);
    const Bytes cleaned = BytesOf(p);
    // Flags 2 and 0xFF read as set, 0 as empty; the fixture cycles 2, 0xFF, 0 over the 4-byte fields.
    const size_t flags[] = {4, 12, 20, 28, 36, 44, 52, 60, 68, 76, 84, 92, 100, 108, 8324, 8332, 8352, 8360, 8368, 8376, 8384};
    for (size_t i = 0; i < std::size(flags); ++i) {
        // Positions 2, 5, 8 and so on in the list held a zero flag and read back as 0; the rest
        // held 2 or 0xFF and read back as 1.
        EXPECT_EQ(cleaned[flags[i]], i % 3 == 2 ? 0 : 1) << "flag at " << flags[i];
    }
    // The white-balance flag at 8344 holds 0x80 in the fixture and still reads as set.
    EXPECT_EQ(cleaned[8344], 1) << "white-balance flag 0x80";
    EXPECT_TRUE(p.iso.has_value());
    EXPECT_EQ(*p.iso, Get<i32>(garbage, 0)) << "values are left alone";
    EXPECT_FALSE(p.baselineExposure.has_value());
    EXPECT_EQ(p.baselineExposure.value_or(42.0f), 42.0f) << "garbage in an empty value is ignored";
    // Length 9999 with no zero unit: cut to 4096, and unit 4096 is zero.
    EXPECT_EQ(Get<u64>(cleaned, 112), 4096u);
    // The stored length is rewritten as well as the reported size, so the bytes and Size agree at
    // 4096.
    EXPECT_EQ(p.customLutPath.Size(), 4096u);
    // The unit after the last allowed one, at 120 + 4096 * 2, is zero after reading, which ends
    // the 4096 units inside the record.
    EXPECT_EQ(Get<u16>(cleaned, 120 + 4096 * 2), 0u);
    EXPECT_EQ(p.customLutPath.View(), std::u16string(4096, u'A'));
}

// Each row patches the golden file's path length and fills all 4097 units with 0x42 except one
// zero; the read length is the smaller of the stored length and the index of that zero. For 9999
// with the zero at 10 the length is 10; for 5 it stays 5.
TEST(RawParameters, PathLengthStopsAtTheFirstZeroUnit) {
    struct Row { u64 length; size_t zeroAt; u64 expected; const char* why; };
    const Row rows[] = {
        {9999, 10, 10, "zero unit inside"},
        {5, 10, 5, "length below the zero unit"},
        {0, 10, 0, "empty"},
        {~u64{0}, 4096, 4096, "huge length, zero at the end"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Bytes b = ReadFixture("golden.bin");
        Put<u64>(b, 112, row.length);
        // Units 0 to 4096 include the terminator slot, so the last row's zero sits exactly at the
        // terminator and the length is capped at 4096.
        for (size_t i = 0; i <= 4096; ++i) {
            Put<u16>(b, 120 + i * 2, i == row.zeroAt ? 0 : 0x42);
        }
        const RawParameters p = RawParametersFromBytes(b);
        EXPECT_EQ(p.customLutPath.Size(), row.expected);
        const Bytes cleaned = BytesOf(p);
        // Units past the reported length read back as zero, even where the input held 0x42.
        for (size_t i = row.expected; i <= 4096; ++i) {
            ASSERT_EQ(Get<u16>(cleaned, 120 + i * 2), 0u) << "unit " << i;
        }
    }
}

TEST(RawParameters, ShortBufferIsRefused) {
    // One byte short of StoredSize is rejected with invalid_argument instead of being read.
    const Bytes shortRecord(RawParameters::StoredSize - 1);
    EXPECT_THROW((void)RawParametersFromBytes(shortRecord), std::invalid_argument);
}

TEST(FixedWideString, LengthRules) {
    EXPECT_EQ(FixedWideString(u"").Size(), 0u);
    // A null pointer gives an empty string instead of a fault.
    EXPECT_EQ(FixedWideString(static_cast<const char16_t*>(nullptr)).Size(), 0u);
    const std::u16string long5000(5000, u'x');
    const FixedWideString cut(long5000);
    EXPECT_EQ(cut.Size(), 4096u);
    // After a cut to 4096 units the slot at index 4096 holds a terminating zero.
    EXPECT_EQ(cut.text[4096], u'\0');
    EXPECT_EQ(cut.View(), std::u16string_view(long5000).substr(0, 4096));
    // The view of length 5 holds an embedded zero; construction stops there and keeps only the two
    // units before it.
    const FixedWideString stopped(std::u16string_view(u"ab\0cd", 5));
    EXPECT_EQ(stopped.View(), u"ab");
}

TEST(FixedWideString, Utf8ThroughTheRecordAndBack) {
    const std::string texts[] = {"/luts/plain.cube", "/luts/\xCE\xA9 grade.cube", "/luts/\xF0\x9F\x8E\xAC clip.cube"};
    // Each path goes from UTF-8 to UTF-16, into the record, through its bytes and back to UTF-8 in
    // strict mode, and must come out unchanged.
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto units = core::ToUtf16(text, core::eTextMode::TEXT_MODE_STRICT);
        ASSERT_TRUE(units);
        RawParameters p;
        p.customLutPath = FixedWideString(*units);
        const RawParameters back = RawParametersFromBytes(BytesOf(p));
        EXPECT_EQ(core::ToUtf8(back.customLutPath.View(), core::eTextMode::TEXT_MODE_STRICT), text);
    }
}

TEST(FixedWideString, CutThroughASurrogatePairReadsBackAsReplacement) {
    // 4095 units, then an astral character whose pair straddles the 4096-unit limit.
    std::u16string units(4095, u'a');
    units += u"\U0001F3AC";
    // 4095 units plus the two-unit pair make 4097, so the cut keeps only the first half of the
    // pair as the last unit.
    const FixedWideString cut(units);
    ASSERT_EQ(cut.Size(), 4096u);
    // Lenient conversion turns the lone half into the three-byte replacement character, while
    // strict conversion returns no value.
    const std::string lenient = core::ToUtf8(cut.View(), core::eTextMode::TEXT_MODE_LENIENT).value();
    EXPECT_EQ(lenient, std::string(4095, 'a') + "\xEF\xBF\xBD");
    EXPECT_FALSE(core::ToUtf8(cut.View(), core::eTextMode::TEXT_MODE_STRICT));
}

} // namespace
