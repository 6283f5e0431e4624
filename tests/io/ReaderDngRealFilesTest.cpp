// Real DNG files from cameras and tools, read in place.
#include "io/dng/ReaderDNG.h"

#include "core/ThreadPool.h"
#include "fixtures/core/ErrorOf.h"
#include "fixtures/dng/Tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace velkor::lumivar;
using io::dng::ReaderDNG;

namespace {

// Builds a fixture path under LUMIVAR_REAL_FIXTURES, a preprocessor constant that must be defined
// when this file is compiled; for example Real("a.dng") yields that root followed by "/dng/a.dng".
std::string Real(const std::string& name) { return std::string(LUMIVAR_REAL_FIXTURES) + "/dng/" + name; }

// Expands to a bare if-statement, so each use needs its own semicolon; GTEST_SKIP returns from the
// test body, so a missing file marks the test skipped rather than failed.
#define REQUIRE_REAL(name)                                                                                    \
    if (!std::filesystem::exists(Real(name))) GTEST_SKIP() << "real fixture " << name << " absent"

using test::ErrorOf;

// Reads the reader's byte output as 16-bit samples in the host's byte order; the count is
// bytes.size() / 2, so an odd trailing byte is dropped.
std::vector<uint16_t> Samples(const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

} // namespace

TEST(ReaderDngRealFiles, ColorchartEqualsDcrawAndCarriesItsTags) {
    REQUIRE_REAL("tinydng_colorchart.dng");
    ReaderDNG reader(Real("tinydng_colorchart.dng"));
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.ImageDimensions(), glm::ivec2(1888, 1182));
    EXPECT_EQ(reader.BitsPerSample(), 14u);
    EXPECT_EQ(reader.Compression(), 1);
    EXPECT_EQ(reader.RawFormat(), RAW_FORMAT_CFA_16);
    EXPECT_EQ(reader.CFAPattern(), CFA_PATTERN_RGGB);
    EXPECT_EQ(reader.BlackLevel(), 2056);
    EXPECT_EQ(reader.WhiteLevel(), 15000u);
    // The four values are top, left, bottom, right, as the crop comparison below confirms: the
    // active area is 1886 - 152 columns by 1182 - 26 rows.
    EXPECT_EQ(reader.ActiveArea(), (std::array<uint32_t, 4>{26, 152, 1182, 1886}));
    ASSERT_TRUE(reader.ContainsISO());
    EXPECT_EQ(reader.ISO(), 0) << "EXIF ISO 0 (the metadata snaps it to 25)";
    EXPECT_FALSE(reader.ContainsFramerate());
    EXPECT_EQ(reader.BaselineExposure(), 0.0f) << "stored 0/0";
    EXPECT_FALSE(reader.RequiresLibjpeg());
    // 591 strips over 1182 rows means 2 rows per strip.
    EXPECT_EQ(reader.NumberOfStrips(), 591u) << "libtiff chops the single strip";

    std::vector<uint8_t> out, scratch;
    ASSERT_EQ(reader.ReadImageData(out, false, scratch, nullptr), core::eError::ERROR_NONE);
    ASSERT_EQ(out.size(), size_t{1888} * 1182 * 2);
    const auto ours = Samples(out);
    // The skip comes after our own read, so the reader's checks still run on machines without
    // dcraw.
    if (!test::HaveTool("dcraw")) GTEST_SKIP() << "dcraw not installed";
    const auto whole = test::ParsePgm16(*test::RunCapture("dcraw -E -4 -c " + Real("tinydng_colorchart.dng")));
    ASSERT_TRUE(whole.has_value());
    ASSERT_EQ(whole->width, 1888u);
    EXPECT_EQ(whole->samples, ours) << "dcraw -E (whole sensor)";
    const auto active = test::ParsePgm16(*test::RunCapture("dcraw -D -4 -c " + Real("tinydng_colorchart.dng")));
    ASSERT_TRUE(active.has_value());
    ASSERT_EQ(active->width, 1886u - 152u);
    ASSERT_EQ(active->height, 1182u - 26u);
    // Each active pixel is compared with the whole-sensor sample 26 rows down and 152 columns in;
    // for example active (0,0) is ours[26 * 1888 + 152], that is ours[49240].
    for (uint32_t y = 0; y < active->height; ++y)
        for (uint32_t x = 0; x < active->width; ++x)
            ASSERT_EQ(active->samples[size_t{y} * active->width + x], ours[size_t{y + 26} * 1888 + x + 152]) << x << "," << y;
}

TEST(ReaderDngRealFiles, AxiomRecorderTwoByTwo) {
    REQUIRE_REAL("dngrs_axiom-recorder_2x2_12bit.dng");
    ReaderDNG reader(Real("dngrs_axiom-recorder_2x2_12bit.dng"));
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.ImageDimensions(), glm::ivec2(2, 2));
    ASSERT_TRUE(reader.ContainsFramerate());
    EXPECT_EQ(reader.Framerate(), (maths::Rational{24, 1}));
    std::vector<uint8_t> out, scratch;
    EXPECT_EQ(reader.ReadImageData(out, false, scratch, nullptr), core::eError::ERROR_NONE);
    // All four samples of this 2 x 2 frame decode to zero.
    EXPECT_EQ(Samples(out), std::vector<uint16_t>(4, 0));
}

TEST(ReaderDngRealFiles, ExiftoolStubHasOneTextTileForOneHundredForty) {
    REQUIRE_REAL("exiftool_DNG_stub.dng");
    ReaderDNG reader(Real("exiftool_DNG_stub.dng"));
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.ImageDimensions(), glm::ivec2(3516, 2328));
    EXPECT_EQ(reader.PaddedDimensions(), glm::ivec2(3584, 2400));
    EXPECT_EQ(reader.NumberOfTiles(), 140u);
    EXPECT_FALSE(reader.RequiresLibjpeg());
    EXPECT_EQ(reader.WhiteLevel(), 4095u);
    EXPECT_EQ(reader.BlackLevel(), 0);
    EXPECT_FALSE(reader.ContainsISO());
    std::vector<uint8_t> out, scratch;
    // The read fails on the single-threaded path and again with a two-thread pool, and neither
    // path may have grown out or scratch.
    EXPECT_EQ(reader.ReadImageData(out, false, scratch, nullptr), core::eError::ERROR_READ_FAILED);
    auto pool = std::make_shared<core::ThreadPool>(2);
    EXPECT_EQ(reader.ReadImageData(out, false, scratch, pool), core::eError::ERROR_READ_FAILED);
    EXPECT_TRUE(out.empty() && scratch.empty()) << "nothing is sized from counts that fail the checks";
}

TEST(ReaderDngRealFiles, IphoneStubTilesLieBeyondTheEnd) {
    REQUIRE_REAL("exiv2_IMG_1361_iphone12pro_stub.dng");
    ReaderDNG reader(Real("exiv2_IMG_1361_iphone12pro_stub.dng"));
    ASSERT_TRUE(reader.IsValid());
    EXPECT_TRUE(reader.IsLinearRaw());
    EXPECT_EQ(reader.SamplesPerPixel(), 3u);
    const auto table = reader.LinearizationTable();
    ASSERT_EQ(table.size(), 4096u);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[1], 40);
    EXPECT_EQ(table[2], 80);
    // RequiresLibjpeg reads segment data itself, so on this stub it throws instead of returning a
    // value.
    EXPECT_EQ(ErrorOf([&] { (void)reader.RequiresLibjpeg(); }), "Error reading compressed DNG segment");
    std::vector<uint8_t> out, scratch;
    EXPECT_EQ(reader.ReadImageData(out, false, scratch, nullptr), core::eError::ERROR_READ_FAILED);
}

TEST(ReaderDngRealFiles, GoproVc5IsAnUnsupportedCompression) {
    REQUIRE_REAL("gopro_hero6_GOPR0024_vc5.gpr");
    ReaderDNG reader(Real("gopro_hero6_GOPR0024_vc5.gpr"));
    ASSERT_TRUE(reader.IsValid());
    // -1 is what Compression reports for this file. RawFormat throws and ReadImageData answers
    // ERROR_NOT_SUPPORTED, yet the EXIF ISO below can still be read.
    EXPECT_EQ(reader.Compression(), -1);
    EXPECT_EQ(ErrorOf([&] { (void)reader.RawFormat(); }), "Unsupported DNG compression");
    std::vector<uint8_t> out, scratch;
    EXPECT_EQ(reader.ReadImageData(out, false, scratch, nullptr), core::eError::ERROR_NOT_SUPPORTED);
    ASSERT_TRUE(reader.ContainsISO());
    EXPECT_EQ(reader.ISO(), 100);
}

TEST(ReaderDngRealFiles, PidngTemplateIsRefusedWithoutThrowing) {
    REQUIRE_REAL("pidng_empty_axiom-alpha_template.dng");
    ReaderDNG reader(Real("pidng_empty_axiom-alpha_template.dng"));
    // REQUIRE_REAL has already confirmed the file exists, so Found() being false depends on the
    // contents, not the path, and building the reader must not throw.
    EXPECT_FALSE(reader.Found());
    EXPECT_FALSE(reader.IsValid());
}
