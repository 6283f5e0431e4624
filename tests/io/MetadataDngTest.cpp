/*
 * Tests MetadataDNG, which is built from a ReaderDNG and a clip sequence. Writer-built frames
 * check its defaults, tag values, crop handling and the warning for an unknown frame range.
 * ReadDngColorTags is checked for which directory it reads and how it reports short or absent
 * tags. FakeSequence returns fixed first and last frame numbers for the names "first" and "last",
 * and LogCapture records logger output while it lives. NearestStandardISO and DecodeTimecode are
 * tested alone, ClipDNG is opened on a folder of frames, and a last test reads real files only
 * when they exist.
 */
#include "io/dng/MetadataDNG.h"

#include "clip/ClipDNG.h"
#include "core/Logger.h"
#include "io/NearestStandardISO.h"
#include "io/dng/ColorTagsDNG.h"
#include "fixtures/core/ErrorOf.h"
#include "fixtures/dng/DngWriter.h"
#include "fixtures/dng/Samples.h"
#include "fixtures/dng/Tools.h"
#include "maths/color/ProfileDNG.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace velkor::lumivar;
using io::dng::MetadataDNG;
using io::dng::ReaderDNG;
using test::DngFrame;
using test::TiffEntry;

namespace {

// 24 x 22, 14 bits, one uncompressed strip. The given entries go into IFD0 next to the writer's
// own.
DngFrame Frame(std::vector<TiffEntry> ifd0 = {}) {
    DngFrame f;
    f.width = 24;
    f.height = 22;
    f.bits = 14;
    f.segments = {test::PackRows(test::GradientNoise(24, 22, 14, 3), 24, 14)};
    f.ifd0 = std::move(ifd0);
    return f;
}

// A clip that answers the frame numbers it is told to.
class FakeSequence final : public clip::IClipSequence {
public:
    FakeSequence(std::optional<i64> first, std::optional<i64> last) : mFirst(first), mLast(last) {}
    [[nodiscard]] std::filesystem::path Path() const override { return "/clips/A001_C002"; }
    [[nodiscard]] eContainer Container() const override { return CONTAINER_DNG; }
    [[nodiscard]] bool IsOpen() const override { return true; }
    core::eError Open() override { return core::ERROR_NONE; }
    core::eError LoadMetadata(std::optional<int>) override { return core::ERROR_NONE; }
    [[nodiscard]] const io::IMetadata* Metadata() const override { return nullptr; }
    [[nodiscard]] RawParameters DefaultParameters() override { return {}; }
    core::eError FrameFileName(u64, std::string& out) const override { out.clear(); return core::ERROR_NONE; }
    core::eError ParseFrameNumber(const std::string& name, i64& out) const override {
        // Any name other than "first" reads mLast. An empty value makes the parse fail with
        // ERROR_FRAME_OUT_OF_RANGE.
        const auto& v = name == "first" ? mFirst : mLast;
        if (!v) return core::ERROR_FRAME_OUT_OF_RANGE;
        out = *v;
        return core::ERROR_NONE;
    }

private:
    std::optional<i64> mFirst, mLast;
};

struct LogCapture {
    LogCapture() {
        // The handler captures this, so the capture must outlive any logging during its scope.
        core::Logger::AddHandler([this](core::eLogChannel c, const std::string& m) { lines.emplace_back(c, m); });
    }
    // Clears every handler, not only the one added here.
    ~LogCapture() { core::Logger::ClearHandlers(); }
    std::vector<std::pair<core::eLogChannel, std::string>> lines;
};

// The defaults 100 and 199 give a 100-frame range.
std::unique_ptr<MetadataDNG> Make(const std::vector<uint8_t>& bytes, std::optional<i64> first = 100,
                                  std::optional<i64> last = 199) {
    ReaderDNG reader(bytes.data(), bytes.size());
    EXPECT_TRUE(reader.IsValid());
    FakeSequence clip(first, last);
    return std::make_unique<MetadataDNG>(reader, clip, "first", "last");
}

using test::ErrorOf;

} // namespace

TEST(NearestStandardISO, SnapsToTheNearestStepTiesLow) {
    // Ties go low: 1125 lies midway between 1000 and 1250 and gives 1000, and 38400 midway between
    // 25600 and 51200 gives 25600. Zero, negative and tiny values give 25; values past 51200 give
    // 51200.
    const std::pair<int, int> rows[] = {{1100, 1000}, {1125, 1000}, {30000, 25600}, {40000, 51200}, {38400, 25600},
                                        {12, 25},     {0, 25},      {-5, 25},       {99999, 51200}};
    for (auto [in, out] : rows) EXPECT_EQ(io::NearestStandardISO(in), out) << in;
    // Every standard step maps to itself.
    for (int step : {25, 32, 40, 50, 64, 80, 100, 125, 160, 200, 250, 320, 400, 500, 640, 800, 1000, 1250, 1600, 2000,
                     2500, 3200, 4000, 5000, 6400, 8000, 10000, 12800, 16000, 20000, 25600, 51200}) {
        EXPECT_EQ(io::NearestStandardISO(step), step);
    }
}

TEST(MetadataDng, TimecodeDecodesBcdDigits) {
    // Bytes from low to high are BCD hours 0x12, minutes 0x34, seconds 0x56 and frames 0x01. 0x52
    // differs from 0x12 only by 0x40, and that bit sets the final flag.
    EXPECT_EQ(io::dng::DecodeTimecode(0x01563412), (Timecode{12, 34, 56, 1, false}));
    EXPECT_EQ(io::dng::DecodeTimecode(0x01563452), (Timecode{12, 34, 56, 1, true}));
    EXPECT_EQ(io::dng::DecodeTimecode(0), (Timecode{}));
}

TEST(MetadataDng, ValuesAndDefaultsFromOneFrame) {
    auto m = Make(test::BuildDng(Frame()));
    EXPECT_EQ(m->Name(), "A001_C002");
    // 199 - 100 + 1 = 100 frames.
    EXPECT_EQ(m->FrameCount(), 100u);
    EXPECT_EQ(m->FirstFrameNumber(), 100u);
    EXPECT_EQ(m->lastFrameNumber, 199);
    EXPECT_EQ(m->Framerate(), (maths::Rational{24000, 1001}));
    // With no WhiteLevel tag, 14 bits give 2^14 - 1.
    EXPECT_EQ(m->WhiteLevel(), 16383) << "absent at 14 bits";
    EXPECT_EQ(m->BlackLevel(), 0);
    EXPECT_EQ(m->RawFormat(), RAW_FORMAT_CFA_16);
    EXPECT_EQ(m->Codec(), decoders::CODEC_CINEMADNG);
    EXPECT_FALSE(m->IsLossy());
    EXPECT_FALSE(m->ISO().has_value());
    EXPECT_FALSE(m->ExposureIndex().has_value());
    EXPECT_FALSE(m->StartTimecode().has_value());
    EXPECT_FALSE(m->CropRectangle().has_value());
    // activeArea is {top, left, bottom, right}, defaulting to the whole 22 x 24 image.
    EXPECT_EQ(m->activeArea, (std::array<u32, 4>{0, 0, 22, 24}));
    ASSERT_NE(m->Profile(), nullptr) << "a CFA image always gets a profile";
    EXPECT_EQ(m->numberOfStrips, 1u);
    EXPECT_EQ(m->compression, 1);
    EXPECT_EQ(m->cameraModel, "Lumivar Fixture");
}

TEST(MetadataDng, TagsReachTheModel) {
    // The asserts below map these tags: frame rate, timecode, active area, crop origin, crop size,
    // black level, white level and default scale.
    DngFrame f = Frame({TiffEntry::Rational(51044, {30000, 1001}), TiffEntry::Byte(51043, {0x52, 0x34, 0x56, 0x01}),
                        TiffEntry::Long(50829, {2, 4, 22, 24}), TiffEntry::Long(50719, {1, 1}),
                        TiffEntry::Long(50720, {16, 18}), TiffEntry::SRational(50714, {-5, 1}),
                        TiffEntry::Long(50717, {70000}), TiffEntry::Rational(50718, {2, 1, 1, 1})});
    f.exif = {TiffEntry::Short(34855, {1100}), TiffEntry::Long(34866, {30000})};
    auto m = Make(test::BuildDng(f));
    EXPECT_EQ(m->Framerate(), (maths::Rational{30000, 1001}));
    EXPECT_EQ(m->StartTimecode(), (Timecode{12, 34, 56, 1, true}));
    // The EXIF 1100 snaps to 1000, and the exposure index 30000 to 25600.
    EXPECT_EQ(m->ISO(), 1000);
    EXPECT_EQ(m->ExposureIndex(), 25600);
    EXPECT_EQ(m->BlackLevel(), 0) << "clamped when narrowed";
    EXPECT_EQ(m->WhiteLevel(), 65535) << "clamped when narrowed";
    EXPECT_EQ(m->DefaultScale(), glm::vec2(2.0f, 1.0f));
    // The crop origin is relative to the active area (left 4, top 2).
    EXPECT_EQ(m->CropRectangle(), (io::CropRect{5, 3, 16, 18}));
    EXPECT_EQ(m->ActiveDimensions(), glm::ivec2(16, 18));
}

TEST(MetadataDng, CropThatWouldLeaveTheActiveAreaKeepsItsOrigin) {
    auto m = Make(test::BuildDng(Frame({TiffEntry::Long(50829, {2, 4, 22, 24}), TiffEntry::Long(50719, {4, 2}),
                                        TiffEntry::Long(50720, {20, 20})})));
    // The active area is 20 x 20 at left 4, top 2. Origin (4, 2) with size 20 x 20 would end at x
    // 28, past 24, so the crop starts at the active area's own corner.
    EXPECT_EQ(m->CropRectangle(), (io::CropRect{4, 2, 20, 20}));
    auto originOnly = Make(test::BuildDng(Frame({TiffEntry::Long(50719, {4, 2})})));
    EXPECT_FALSE(originOnly->CropRectangle().has_value()) << "origin without size: no crop";
}

TEST(MetadataDng, UnparsableOrReversedFrameRangeWarnsWithCountZero) {
    const auto bytes = test::BuildDng(Frame());
    for (auto [first, last] : std::vector<std::pair<std::optional<i64>, std::optional<i64>>>{
             {std::nullopt, 5}, {5, std::nullopt}, {200, 100}}) {
        LogCapture log;
        auto m = Make(bytes, first, last);
        EXPECT_EQ(m->FrameCount(), 0u);
        EXPECT_EQ(m->FirstFrameNumber(), 0u);
        // Each construction logs exactly one line.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].first, core::LOG_CHANNEL_INFO);
        EXPECT_EQ(log.lines[0].second, "Warning, failed to determine CinemaDNG sequence duration for clip: /clips/A001_C002");
    }
}

TEST(MetadataDng, LinearRawHasNoProfile) {
    DngFrame f = Frame();
    // 34892 is the DNG LinearRaw photometric value. No CFA pattern is written.
    f.photometric = 34892;
    f.cfa = false;
    auto m = Make(test::BuildDng(f));
    EXPECT_EQ(m->Profile(), nullptr);
    EXPECT_EQ(m->RawFormat(), RAW_FORMAT_LINEAR_16);
}

TEST(MetadataDng, ColourTagsComeFromIfd0WhateverDirectoryIsCurrent) {
    // A non-symmetric ColorMatrix1, stored row by row; the raw image in a SubIFD.
    DngFrame f = Frame({TiffEntry::SRational(50722, {1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1}),
                        TiffEntry::Short(50779, {17})});
    f.previewIfd0 = true;
    auto bytes = test::BuildDng(f);
    ReaderDNG reader(bytes.data(), bytes.size());
    (void)reader.ImageDimensions();  // libtiff now sits on the raw SubIFD
    const auto tags = io::dng::ReadDngColorTags(reader);
    // The fixture's ColorMatrix1 rows: (0.9, -0.3, -0.1), (-0.4, 1.2, 0.2), (-0.1, 0.2, 0.6).
    EXPECT_NEAR(tags.colorMatrix1[1][0], -0.3f, 1e-6f) << "row 0, column 1";
    EXPECT_NEAR(tags.colorMatrix1[0][1], -0.4f, 1e-6f) << "row 1, column 0";
    EXPECT_EQ(tags.calibrationIlluminant1, 21u);
    ASSERT_TRUE(tags.colorMatrix2.has_value());
    EXPECT_EQ(tags.calibrationIlluminant2, 17u);
    ASSERT_TRUE(tags.asShotNeutral.has_value());
    EXPECT_NEAR(tags.asShotNeutral->z, 0.7f, 1e-6f);
    // Reading the colour tags leaves the reader on the raw directory's dimensions.
    EXPECT_EQ(reader.ImageDimensions(), glm::ivec2(24, 22)) << "the reader still answers for the raw directory";

    DngFrame noMatrix = Frame();
    noMatrix.colorTags = false;
    auto b2 = test::BuildDng(noMatrix);
    ReaderDNG r2(b2.data(), b2.size());
    // With no colour tags written at all, the read throws and names 50721.
    EXPECT_EQ(ErrorOf([&] { (void)io::dng::ReadDngColorTags(r2); }), "Invalid TIFF read request, tag 50721 not present");
    DngFrame shortMatrix = Frame({TiffEntry::SRational(50721, {1, 1, 0, 1})});
    shortMatrix.colorTags = false;
    auto b3 = test::BuildDng(shortMatrix);
    ReaderDNG r3(b3.data(), b3.size());
    // A two-rational matrix is reported the same way as an absent one.
    EXPECT_EQ(ErrorOf([&] { (void)io::dng::ReadDngColorTags(r3); }), "Invalid TIFF read request, tag 50721 not present");
    DngFrame shortNeutral = Frame({TiffEntry::Rational(50728, {1, 1, 1, 1})});
    shortNeutral.colorTags = false;
    // A full identity matrix is added so that only AsShotNeutral is short.
    shortNeutral.ifd0.push_back(TiffEntry::SRationalOf(50721, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    auto b4 = test::BuildDng(shortNeutral);
    ReaderDNG r4(b4.data(), b4.size());
    EXPECT_FALSE(io::dng::ReadDngColorTags(r4).asShotNeutral.has_value()) << "a short AsShotNeutral counts as absent";
}

TEST(MetadataDng, UnknownIlluminantWithTwoMatricesFailsTheClip) {
    auto bytes = test::BuildDng(Frame({TiffEntry::SRationalOf(50722, {1, 0, 0, 0, 1, 0, 0, 0, 1}), TiffEntry::Short(50779, {99})}));
    // Two matrices with illuminant 99 make the MetadataDNG constructor throw.
    EXPECT_EQ(ErrorOf([&] { (void)Make(bytes); }), "Unknown illuminant");
}

TEST(MetadataDng, ClipFolderWithGapsCountsTheWholeRange) {
    test::TempFolder tmp;
    const auto folder = tmp / "A001_C002";
    std::filesystem::create_directory(folder);
    const auto bytes = test::BuildDng(Frame());
    // Frames 100, 150 and 199 leave gaps; the count still runs 199 - 100 + 1 = 100.
    for (int n : {100, 150, 199}) test::WriteFile(folder / ("A001_C002_" + std::to_string(n) + ".dng"), bytes);
    clip::ClipDNG clip(folder.string(), &clip::BuildDngMetadata);
    ASSERT_EQ(clip.Open(), core::ERROR_NONE);
    ASSERT_EQ(clip.LoadMetadata(std::nullopt), core::ERROR_NONE);
    const io::IMetadata* m = clip.Metadata();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->FirstFrameNumber(), 100u);
    EXPECT_EQ(m->FrameCount(), 100u);
    EXPECT_EQ(m->Name(), "A001_C002");
    ASSERT_NE(m->Profile(), nullptr);
    // The default white balance carries a positive temperature.
    EXPECT_GT(clip.DefaultParameters().whiteBalance->temperature, 0.0f);

    // A frame that is not a DNG fails the load with 20.
    const auto bad = tmp / "B";
    std::filesystem::create_directory(bad);
    test::WriteFile(bad / "B_001.dng", {'n', 'o', 't'});
    clip::ClipDNG badClip(bad.string(), &clip::BuildDngMetadata);
    ASSERT_EQ(badClip.Open(), core::ERROR_NONE);
    // Open succeeds on the folder; only LoadMetadata, which reads the 3-byte frame, fails.
    EXPECT_EQ(badClip.LoadMetadata(std::nullopt), core::ERROR_FAILED);
}

namespace {
// Paths under LUMIVAR_REAL_FIXTURES/dng.
std::string Real(const std::string& name) { return std::string(LUMIVAR_REAL_FIXTURES) + "/dng/" + name; }
} // namespace

TEST(MetadataDng, RealFiles) {
    // Only the first file's presence is checked before all five are opened.
    if (!std::filesystem::exists(Real("tinydng_colorchart.dng"))) GTEST_SKIP() << "real fixtures absent";
    // A one-frame range, 1 to 1.
    FakeSequence clip(1, 1);
    {
        ReaderDNG reader(Real("tinydng_colorchart.dng"));
        MetadataDNG m(reader, clip, "first", "last");
        EXPECT_EQ(m.BlackLevel(), 2056);
        EXPECT_EQ(m.WhiteLevel(), 15000);
        EXPECT_EQ(m.CropRectangle(), (io::CropRect{152, 26, 1734, 1156}));
        EXPECT_EQ(m.ISO(), 25) << "ISO 0 snaps to 25";
        EXPECT_EQ(m.Framerate(), (maths::Rational{24000, 1001}));
        EXPECT_EQ(m.BaselineExposure(), 0.0f);
        const auto* p = dynamic_cast<const maths::color::ProfileDNG*>(m.Profile());
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(p->HasColorMatrix2());
        const glm::vec3 neutral(1.0f, 2.477f, 1.462f);
        const glm::vec2 xy = p->NeutralToXY(neutral);
        // Converting the same neutral twice gives the same point.
        EXPECT_NEAR(glm::distance(p->NeutralToXY(neutral), xy), 0.0f, 1e-6f);
        // xy becomes XYZ with Y = 1, that is (x/y, 1, (1 - x - y)/y), and is then mapped to camera
        // space. Its ratios must equal the neutral's.
        const glm::vec3 cam = p->ColorMatrixForWhite(xy) * glm::vec3(xy.x / xy.y, 1.0f, (1 - xy.x - xy.y) / xy.y);
        EXPECT_NEAR(cam.x / cam.y, neutral.x / neutral.y, 1e-4f) << "the white maps back onto the neutral";
        EXPECT_NEAR(cam.z / cam.y, neutral.z / neutral.y, 1e-4f);
    }
    {
        ReaderDNG reader(Real("exiftool_DNG_stub.dng"));
        MetadataDNG m(reader, clip, "first", "last");
        EXPECT_EQ(m.WhiteLevel(), 4095);
        EXPECT_EQ(m.BlackLevel(), 0);
        EXPECT_FALSE(m.ISO().has_value());
        EXPECT_NE(m.Profile(), nullptr);
    }
    {
        ReaderDNG reader(Real("exiv2_IMG_1361_iphone12pro_stub.dng"));
        // Each of these two files makes the constructor throw, and the message is compared.
        EXPECT_EQ(ErrorOf([&] { MetadataDNG m(reader, clip, "first", "last"); }), "Error reading compressed DNG segment");
    }
    {
        ReaderDNG reader(Real("gopro_hero6_GOPR0024_vc5.gpr"));
        EXPECT_EQ(ErrorOf([&] { MetadataDNG m(reader, clip, "first", "last"); }), "Unsupported DNG compression");
    }
    {
        ReaderDNG reader(Real("dngrs_axiom-recorder_2x2_12bit.dng"));
        MetadataDNG m(reader, clip, "first", "last");
        EXPECT_EQ(m.Framerate(), (maths::Rational{24, 1}));
        const auto* p = dynamic_cast<const maths::color::ProfileDNG*>(m.Profile());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->CalibrationIlluminant1(), 17u);
        EXPECT_EQ(p->CalibrationIlluminant2(), 21u);
        // With no as-shot neutral, the profile reports 5500 K and tint 10.
        EXPECT_EQ(m.Profile()->GetAsShotWhiteBalance(), (WhiteBalance{5500.0f, 10.0f})) << "no as-shot white";
    }
}
