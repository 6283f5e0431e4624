#include "decoders/Library.h"

#include "DecoderTestSupport.h"
#include "PRRawTestSupport.h"
#include "core/FixedWideString.h"
#include "core/RawLayout.h"
#include "fixtures/core/ScopedEnv.h"
#include "fixtures/cube/CubeWriter.h"
#include "fixtures/dng/LosslessJpegEncoder.h"
#include "fixtures/gpu/CountingMetrics.h"
#include "fixtures/gpu/Pocl.h"
#include "fixtures/gpu/RecordingContext.h"
#include "fixtures/pipeline/RecordedKernelArgs.h"
#include "gpu/IQueue.h"
#include "pipeline/KernelArguments.h"
#include "pipeline/PipelineRaw.h"
#include "reference/KnownDifferences.h"
#include "reference/PipelineModel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

// The whole engine on pocl: the library builds the raw pipeline's programs from the kernel folder,
// the CinemaDNG instance reads, uploads, develops and reads back into caller memory.

namespace velkor::lumivar::decoders {
namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;
constexpr float kMaxLevel32768 = 32768.0f / 65535.0f; // the importer's level
constexpr uint16_t kTagBlackLevel = 50714;
constexpr uint16_t kTagWhiteLevel = 50717;
constexpr uint16_t kTagLinearizationTable = 50712;
constexpr uint16_t kTagActiveArea = 50829;

std::shared_ptr<Library> MakeLibrary(std::shared_ptr<gpu::IContext> context, std::shared_ptr<IMetrics> metrics) {
    // The kernel sources come from the source tree's folder (the plug-in reads its own resources).
    return std::make_shared<Library>("/nonexistent-folder", LUMIVAR_SOURCE_DIR, std::move(context), std::move(metrics));
}

// Tests that count program builds start from an empty program cache.
class DecoderPoclTest : public ::testing::Test {
protected:
    void SetUp() override {
        mContext = testing::CreatePoclContext();
        if (!mContext) {
            GTEST_SKIP() << "no OpenCL device";
        }
    }

    test::TempFolder mAppData;
    testing::ScopedEnv mXdg{"XDG_DATA_HOME", mAppData.Path().string()}; // an empty program cache
    std::shared_ptr<gpu::IContext> mContext;
};

// The other pocl tests share one program cache in the build tree with the plug-in's pocl tests, warm
// once the plugin_programs fixture has built the programs.
class DecoderPoclWarmTest : public ::testing::Test {
protected:
    void SetUp() override {
        mContext = testing::CreatePoclContext();
        if (!mContext) {
            GTEST_SKIP() << "no OpenCL device";
        }
    }

    testing::ScopedEnv mXdg{"XDG_DATA_HOME", testing::SharedPluginData().string()};
    std::shared_ptr<gpu::IContext> mContext;
};

// Reads one frame into a buffer with guard bytes around it and padding after every row; returns the
// frame rows without padding.
struct Delivered {
    core::eError result;
    std::vector<uint8_t> rows;
    bool guardsIntact;
    FrameInfo info; // what the instance says of the frame (and gave its pipeline)
};

Delivered ReadInto(DecoderInstance& instance, u64 frame, eDownsample downsample, u64 padding,
                   bool asynchronous = false) {
    const glm::ivec2 size = instance.GetOutputSizes().at(downsample);
    const u64 rowBytes = static_cast<u64>(size.x) * 8 + padding;
    std::vector<uint8_t> buffer(kGuardBytes + rowBytes * size.y + kGuardBytes, kGuard);
    Delivered d;
    const FrameOutput output(static_cast<void*>(buffer.data() + kGuardBytes));
    d.result = asynchronous ? dynamic_cast<IAsyncDecoderInstance&>(instance).AsyncReadVideoFrame(
                                  frame, 0, output, FORMAT_BGRX16, rowBytes, &d.info, INTENT_SPECIFIC, downsample)
                            : instance.ReadVideoFrame(frame, 0, output, FORMAT_BGRX16, rowBytes, &d.info,
                                                      INTENT_SPECIFIC, downsample);
    d.guardsIntact = true;
    for (size_t i = 0; i < kGuardBytes; ++i) {
        d.guardsIntact &= buffer[i] == kGuard && buffer[buffer.size() - 1 - i] == kGuard;
    }
    for (int y = 0; y < size.y; ++y) {
        const uint8_t* row = buffer.data() + kGuardBytes + y * rowBytes;
        d.rows.insert(d.rows.end(), row, row + size.x * 8);
        for (u64 p = 0; p < padding; ++p) {
            d.guardsIntact &= row[size.x * 8 + p] == kGuard;
        }
    }
    return d;
}

TEST_F(DecoderPoclTest, TwoClipsShareOneDecoderBuiltOnceAndFramesDevelopIntoCallerMemory) {
    auto builds = std::make_shared<testing::CountingMetrics>();
    auto library = MakeLibrary(mContext, builds);
    test::TempFolder first, second;
    testing::WriteClip(first.Path(), {test::BuildDng(testing::StripFrame(1)), test::BuildDng(testing::StripFrame(2)),
                                      test::BuildDng(testing::StripFrame(3))});
    testing::WriteClip(second.Path(), {test::BuildDng(testing::StripFrame(4))});

    auto decoder = library->GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(builds->Builds().size(), 6u) << "six programs built from source into an empty cache";
    EXPECT_EQ(library->GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG), decoder);
    EXPECT_EQ(builds->Builds().size(), 6u) << "the second clip builds nothing";

    auto instance = decoder->CreateInstance(testing::OpenDngClip(first.Path()));
    auto* dng = dynamic_cast<DecoderInstanceDNG*>(instance.get());
    ASSERT_NE(dng, nullptr);
    ASSERT_EQ(dng->GetStatus(), core::ERROR_NONE);
    dng->SetOutputMaxLevel(kMaxLevel32768);

    const Delivered full = ReadInto(*dng, 1, DOWNSAMPLE_NONE, 0);
    ASSERT_EQ(full.result, core::ERROR_NONE);
    EXPECT_TRUE(full.guardsIntact);
    EXPECT_NE(std::count(full.rows.begin(), full.rows.end(), 0), static_cast<long>(full.rows.size()))
        << "something was developed";
    const Delivered padded = ReadInto(*dng, 1, DOWNSAMPLE_NONE, 24);
    ASSERT_EQ(padded.result, core::ERROR_NONE);
    EXPECT_TRUE(padded.guardsIntact) << "row padding untouched";
    EXPECT_EQ(padded.rows, full.rows);

    dng->SetFlipVertical(1);
    const Delivered flipped = ReadInto(*dng, 1, DOWNSAMPLE_NONE, 0);
    ASSERT_EQ(flipped.result, core::ERROR_NONE);
    const size_t row = 64 * 8;
    for (size_t y = 0; y < 32; ++y) {
        EXPECT_TRUE(std::equal(flipped.rows.begin() + y * row, flipped.rows.begin() + (y + 1) * row,
                               full.rows.begin() + (31 - y) * row))
            << "row " << y;
    }
    dng->SetFlipVertical(0);
    const Delivered half = ReadInto(*dng, 2, DOWNSAMPLE_HALF, 8);
    ASSERT_EQ(half.result, core::ERROR_NONE);
    EXPECT_TRUE(half.guardsIntact);
    EXPECT_EQ(half.rows.size(), 32u * 16u * 8u);
    EXPECT_EQ(decoder->GetMetrics()->GetFrameCount(), 4u);

    // The second clip: an instance of the same decoder.
    auto other = decoder->CreateInstance(testing::OpenDngClip(second.Path()));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ReadInto(*dynamic_cast<DecoderInstanceDNG*>(other.get()), 1, DOWNSAMPLE_NONE, 0).result,
              core::ERROR_NONE);
    EXPECT_EQ(builds->GetFrameCount(), 5u);
}

TEST_F(DecoderPoclWarmTest, InstanceOutlivingTheLibraryIsClean) {
    auto library = MakeLibrary(mContext, nullptr);
    test::TempFolder folder;
    testing::WriteClip(folder.Path(), {test::BuildDng(testing::StripFrame(1))});
    auto decoder = library->GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG);
    ASSERT_NE(decoder, nullptr);
    auto instance = decoder->CreateInstance(testing::OpenDngClip(folder.Path()));
    decoder.reset();
    library.reset();
    mContext.reset();
    auto* dng = dynamic_cast<DecoderInstanceDNG*>(instance.get());
    EXPECT_EQ(ReadInto(*dng, 1, DOWNSAMPLE_NONE, 0).result, core::ERROR_NONE);
    instance.reset();
}

// Two threads, each setting its own settings and reading under the frame lock, get exactly the frames
// a single thread gets with those settings.
TEST_F(DecoderPoclWarmTest, TwoThreadsWithTheirOwnSettingsMatchSingleThreadedFramesBitForBit) {
    auto library = MakeLibrary(mContext, nullptr);
    auto decoder = library->GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG);
    ASSERT_NE(decoder, nullptr);
    test::TempFolder folder;
    testing::WriteClip(folder.Path(), {test::BuildDng(testing::StripFrame(1)), test::BuildDng(testing::StripFrame(2))});
    auto clip = testing::OpenDngClip(folder.Path());
    auto instance = decoder->CreateInstance(clip);
    auto* dng = dynamic_cast<DecoderInstanceDNG*>(instance.get());
    ASSERT_NE(dng, nullptr);
    ASSERT_EQ(dng->GetStatus(), core::ERROR_NONE);

    std::array<RawParameters, 2> settings{clip->DefaultParameters(), clip->DefaultParameters()};
    settings[0].exposure = 1.5f;
    settings[1].whiteBalance = WhiteBalance{3200.0f, -20.0f};
    settings[1].exposure = -0.5f;
    auto read = [&](size_t which) {
        auto scope = dng->LockFrame();
        dng->SetRawParameters(settings[which]);
        return ReadInto(*dng, 1 + which, DOWNSAMPLE_NONE, 0);
    };
    std::array<std::vector<uint8_t>, 2> alone;
    for (size_t t = 0; t < 2; ++t) {
        const Delivered d = read(t);
        ASSERT_EQ(d.result, core::ERROR_NONE);
        alone[t] = d.rows;
    }
    ASSERT_NE(alone[0], alone[1]);

    std::array<int, 2> mismatches{0, 0}, failures{0, 0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                const Delivered d = read(t);
                failures[t] += d.result != core::ERROR_NONE || !d.guardsIntact;
                mismatches[t] += d.rows != alone[t];
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, (std::array<int, 2>{0, 0}));
    EXPECT_EQ(mismatches, (std::array<int, 2>{0, 0}));
}

// --- the reference model -------------------------------------------------------------------------

using testing::ArgsFromRecording;

// The dither tables the pipeline uploads (unused while no texture is set; the rows here set none).
std::vector<uint16_t> DitherTable() { return std::vector<uint16_t>(16, 0); }

// One clip and what the model needs of the frame that is read.
struct Fixture {
    std::string name;
    std::shared_ptr<test::TempFolder> folder;
    u64 frame = 1;
    reference::RawImage raw;             // the stored image as the kernels read it; empty: the instance's host frame
    std::vector<uint16_t> linearisation; // the table as written
    bool pool = false;                   // the instance decodes with a thread pool
    int quadRowStep = 1;                 // the model checks every n-th row of 2 x 2 quads (large frames)
    bool halfSize = true;                // the half size exists (both of its sides even)
    bool movie = false;                  // a ProRes RAW clip.mov in the folder, frames counted from 0
    std::optional<u32> headerCfa{};      // the frame header's CFA and gain (stops) the instance reports
    std::optional<float> headerStops{};
};

reference::RawImage Stored(const std::vector<uint16_t>& image, int width, int height, int storedWidth,
                           int storedHeight) {
    reference::RawImage raw;
    raw.width = storedWidth;
    raw.height = storedHeight;
    raw.samples.assign(size_t(storedWidth) * size_t(storedHeight), 0);
    for (int y = 0; y < height; ++y) {
        std::copy_n(image.begin() + size_t(y) * size_t(width), width, raw.samples.begin() + size_t(y) * size_t(storedWidth));
    }
    return raw;
}

// An RGGB scene whose vertical steps are eight times its horizontal ones, its level and a little
// texture set by the seed: every site has its own value (a misplaced row, tile, strip or frame shows),
// and green ties (see GreenTie) occur only where the clamped edge repeats samples.
std::vector<uint16_t> Scene(uint32_t width, uint32_t height, int bits, uint32_t seed) {
    const double maxCode = double((1u << bits) - 1);
    const double rowStep = 0.85 * maxCode / height, columnStep = rowStep / 8.0;
    std::vector<uint16_t> samples(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const int colour = (y & 1) * 2 + (x & 1); // 0 red, 1 and 2 green, 3 blue
            const double offset = colour == 0 ? 0.08 * maxCode : (colour == 3 ? 0.04 * maxCode : 0.0);
            const double texture = double((x * 7 + y * 13 + seed * 3) % 5);
            const double v = (0.02 + 0.03 * (seed % 3)) * maxCode + rowStep * y + columnStep * x + offset + texture;
            samples[size_t(y) * width + x] = uint16_t(std::min(maxCode, std::round(v)));
        }
    }
    return samples;
}

std::shared_ptr<test::TempFolder> ClipOf(const std::vector<test::DngFrame>& frames) {
    auto folder = std::make_shared<test::TempFolder>();
    std::vector<std::vector<uint8_t>> bytes;
    for (const auto& f : frames) {
        bytes.push_back(test::BuildDng(f));
    }
    testing::WriteClip(folder->Path(), bytes);
    return folder;
}

test::DngFrame LosslessFrame(const std::vector<uint16_t>& image, uint32_t w, uint32_t h, uint32_t segW, uint32_t segH,
                             bool tiled) {
    test::DngFrame f;
    f.width = w;
    f.height = h;
    f.bits = 12;
    f.compression = 7;
    f.tiled = tiled;
    if (tiled) {
        f.tileWidth = segW;
        f.tileLength = segH;
    } else {
        f.rowsPerStrip = segH;
    }
    for (uint32_t ty = 0; ty * segH < h; ++ty) {
        for (uint32_t tx = 0; tx * segW < w; ++tx) {
            test::LosslessJpegOptions o;
            o.precision = 12;
            o.width = segW;
            o.height = segH;
            f.segments.push_back(test::EncodeLosslessJpeg(
                tiled ? test::Tile(image, w, h, segW, segH, tx, ty) : test::Rows(image, w, ty * segH, segH), o));
        }
    }
    return f;
}

// A linearisation table of n entries on a curve (so that it matters which entry is read).
std::vector<uint16_t> CurveTable(size_t n) {
    std::vector<uint16_t> table(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = double(i) / double(n - 1);
        table[i] = uint16_t(std::lround(65535.0 * std::pow(x, 1.6)));
    }
    return table;
}

// A strip frame of the scene (all rows in one strip).
test::DngFrame SceneStrip(uint32_t seed, uint32_t width, uint32_t height, uint16_t bits,
                          std::vector<int64_t> timeCodes = {}) {
    auto frame = testing::StripFrame(seed, std::move(timeCodes), width, height, bits);
    frame.segments = {test::PackRows(Scene(width, height, bits, seed), width, bits)};
    return frame;
}

std::vector<Fixture> SyntheticFixtures() {
    std::vector<Fixture> fixtures;
    {
        // Three 16-bit strip frames with timecodes; the middle one is read.
        std::vector<test::DngFrame> frames;
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            frames.push_back(SceneStrip(seed, 64, 32, 16, {0x15, 0x30, 0x45, int64_t(0x10 + seed)}));
        }
        Fixture f{"16-bit strips, frame 2 of 3", ClipOf(frames), 2};
        f.raw = Stored(Scene(64, 32, 16, 2), 64, 32, 64, 32);
        fixtures.push_back(std::move(f));
    }
    {
        auto frame = SceneStrip(2, 64, 32, 12);
        frame.raw.push_back(test::TiffEntry::Short(kTagBlackLevel, {128}));
        frame.raw.push_back(test::TiffEntry::Short(kTagWhiteLevel, {3700})); // the bottom rows clip
        Fixture f{"12-bit packed strip", ClipOf({frame})};
        f.raw = Stored(Scene(64, 32, 12, 2), 64, 32, 64, 32);
        fixtures.push_back(std::move(f));
    }
    {
        // 80 x 48 in 32 x 16 one-component tiles, stored padded to 96 x 48; nine tiles: a pool.
        const auto image = Scene(80, 48, 12, 4);
        Fixture f{"12-bit lossless tiles 80x48", ClipOf({LosslessFrame(image, 80, 48, 32, 16, true)})};
        f.raw = Stored(image, 80, 48, 96, 48);
        f.pool = true;
        fixtures.push_back(std::move(f));
    }
    {
        const auto image = Scene(64, 32, 12, 7);
        Fixture f{"12-bit lossless, two strips", ClipOf({LosslessFrame(image, 64, 32, 64, 16, false)})};
        f.raw = Stored(image, 64, 32, 64, 32);
        f.pool = true;
        fixtures.push_back(std::move(f));
    }
    for (const size_t entries : {size_t{4096}, size_t{65536}}) {
        // 12-bit codes through a 4096-entry table; 16-bit codes through a 65536-entry one (beyond what a
        // 1D image holds, and what libtiff would drop).
        const uint16_t bits = entries == 4096 ? 12 : 16;
        auto frame = SceneStrip(5, 64, 32, bits);
        const auto table = CurveTable(entries);
        frame.raw.push_back(test::TiffEntry::Short(kTagLinearizationTable, std::vector<int64_t>(table.begin(), table.end())));
        frame.raw.push_back(test::TiffEntry::Short(kTagBlackLevel, {1024}));
        frame.raw.push_back(test::TiffEntry::Short(kTagWhiteLevel, {60000}));
        Fixture f{std::to_string(entries) + "-entry linearisation table", ClipOf({frame})};
        f.raw = Stored(Scene(64, 32, bits, 5), 64, 32, 64, 32);
        f.linearisation = table;
        fixtures.push_back(std::move(f));
    }
    {
        // 72 x 40 stored, active rows 2..37 and columns 4..67: 64 x 36 developed from an offset.
        auto frame = SceneStrip(6, 72, 40, 16);
        frame.raw.push_back(test::TiffEntry::Long(kTagActiveArea, {2, 4, 38, 68}));
        Fixture f{"ActiveArea 64x36 at (4, 2)", ClipOf({frame})};
        f.raw = Stored(Scene(72, 40, 16, 6), 72, 40, 72, 40);
        fixtures.push_back(std::move(f));
    }
    return fixtures;
}

// ProRes RAW clips of stand-in frames with the fixture header (crop 8, 6, 4, 2; gain 2): frame 0 as
// it is, frame 1 with a GBRG header, frame 2 with gain 4. The model is fed the frame tool's samples.
std::vector<Fixture> PRRawFixtures() {
    test::PRRawClipSpec spec = testing::PlaybackSpec(3);
    standin::HeaderValues gbrg = spec.header, brighter = spec.header;
    gbrg.cfa = 2;
    brighter.gain = 4.0f;
    spec.laterHeaders = {{1, gbrg}, {2, brighter}};
    auto folder = std::make_shared<test::TempFolder>();
    testing::WritePRRawFile(folder->Path() / "clip.mov", spec);
    std::vector<Fixture> fixtures;
    const std::pair<const char*, std::optional<u32>> frames[] = {
        {"ProRes RAW 74x42, header RGGB, gain 2", CFA_PATTERN_RGGB},
        {"ProRes RAW 74x42, header GBRG, gain 2", CFA_PATTERN_GBRG},
        {"ProRes RAW 74x42, header RGGB, gain 4", CFA_PATTERN_RGGB},
    };
    for (u32 i = 0; i < 3; ++i) {
        Fixture f{frames[i].first, folder, i};
        f.raw = Stored(test::PRRawClipFrame(spec, i), int(spec.width), int(spec.height), int(spec.width),
                       int(spec.height));
        f.movie = true;
        f.headerCfa = frames[i].second;
        f.headerStops = i == 2 ? 2.0f : 1.0f;
        fixtures.push_back(std::move(f));
    }
    return fixtures;
}

// The reference model's layout for a CFA pattern (the frame header's, else the metadata's).
reference::Layout LayoutOf(u32 cfaPattern) {
    switch (pipeline::LayoutOfCfaPattern(cfaPattern)) {
    case 0: return reference::Layout::Mono;
    case 1: return reference::Layout::BlueTopLeft;
    default: return reference::Layout::GreenTopLeft;
    }
}

enum class eSettings { DEFAULTS, EXPOSURE, WHITE_BALANCE, CUSTOM_LUT };
const char* SettingsName(eSettings s) {
    switch (s) {
    case eSettings::DEFAULTS: return "defaults";
    case eSettings::EXPOSURE: return "exposure +1.25";
    case eSettings::WHITE_BALANCE: return "white balance 3800 K, tint 12";
    default: return "identity custom .cube";
    }
}

struct Geometry {
    eDownsample downsample;
    u32 flip;
    u64 padding; // bytes after every row
    float maxLevel;
};

// Sixteen rows, all geometries: each settings row meets both values of every geometry axis (the full
// product would be 64 rows).
std::vector<std::pair<eSettings, Geometry>> GeometryRows() {
    const eSettings all[] = {eSettings::DEFAULTS, eSettings::EXPOSURE, eSettings::WHITE_BALANCE, eSettings::CUSTOM_LUT};
    std::vector<std::pair<eSettings, Geometry>> rows;
    for (int i = 0; i < 16; ++i) {
        const Geometry g{(i & 1) ? DOWNSAMPLE_HALF : DOWNSAMPLE_NONE, u32((i >> 1) & 1), ((i >> 2) & 1) ? 24u : 0u,
                         ((i >> 3) & 1) ? 1.0f : kMaxLevel32768};
        rows.emplace_back(all[(i + (i >> 2)) % 4], g);
    }
    return rows;
}

std::string Describe(const Fixture& f, eSettings s, const Geometry& g) {
    std::ostringstream o;
    o << f.name << " | " << SettingsName(s) << " | " << (g.downsample == DOWNSAMPLE_HALF ? "half" : "full") << " | flip "
      << g.flip << " | " << (g.padding ? "padded" : "exact") << " stride | max level "
      << (g.maxLevel == 1.0f ? "65535" : "32768");
    return o.str();
}

// The whole development of every fixture through DecoderInstanceDNG::ReadVideoFrame on pocl, against the
// reference model given the same samples, metadata and settings. The model's arguments are the ones
// PipelineRaw derives from that metadata and those settings, recorded on the recording context; the
// instance's own choices (which file, which settings, flip, level, stride, size) are the test's.
class DecoderModelPoclTest : public DecoderPoclWarmTest {
protected:
    void SetUp() override {
        DecoderPoclWarmTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        mLibrary = MakeLibrary(mContext, nullptr);
        mDecoder = mLibrary->GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG);
        ASSERT_NE(mDecoder, nullptr);
        mRecordingLibrary = MakeLibrary(mRecording, nullptr);
        mRecorded = std::make_unique<pipeline::PipelineRaw>("/recorded", mRecording, mRecordingLibrary, nullptr);
        // An identity 17-point cube: every lattice value is exact in the file and in the 16-bit image.
        std::ofstream(mCube.Path() / "identity.cube") << test::WriteCubeText(17, test::IdentityLattice(17));
        mIdentity = reference::Lut3D{};
        mIdentity.n = 17;
        for (int b = 0; b < 17; ++b) {
            for (int g = 0; g < 17; ++g) {
                for (int r = 0; r < 17; ++r) {
                    for (int c : {r, g, b}) {
                        mIdentity.rgba.push_back(uint16_t(std::lround(c / 16.0 * 65535.0)));
                    }
                    mIdentity.rgba.push_back(0);
                }
            }
        }
    }

    std::optional<RawParameters> SettingsFor(eSettings s, clip::IClip& clip) const {
        if (s == eSettings::DEFAULTS) {
            return std::nullopt;
        }
        RawParameters p = clip.DefaultParameters();
        switch (s) {
        case eSettings::EXPOSURE: p.exposure = 1.25f; break;
        case eSettings::WHITE_BALANCE: p.whiteBalance = WhiteBalance{3800.0f, 12.0f}; break;
        default: {
            const std::string path = (mCube.Path() / "identity.cube").string();
            p.lut = LUT_CUSTOM;
            p.customLutPath = FixedWideString(std::u16string(path.begin(), path.end()));
        }
        }
        return p;
    }

    // Develops one row on pocl and with the model; returns a failure message, or nothing.
    void CheckRow(const Fixture& fixture, clip::IClip& clip, DecoderInstance& instance, eSettings s,
                  const Geometry& g) {
        const std::string what = Describe(fixture, s, g);
        SCOPED_TRACE(what);
        const std::optional<RawParameters> settings = SettingsFor(s, clip);
        {
            auto scope = instance.LockFrame();
            instance.SetRawParameters(settings);
            instance.SetFlipVertical(g.flip);
            instance.SetOutputMaxLevel(g.maxLevel);
        }
        const Delivered got = ReadInto(instance, fixture.frame, g.downsample, g.padding);
        ASSERT_EQ(got.result, core::ERROR_NONE);
        EXPECT_TRUE(got.guardsIntact) << "guard bytes or row padding written";
        EXPECT_EQ(got.info.cfaPattern, fixture.headerCfa);
        EXPECT_EQ(got.info.exposure, fixture.headerStops);

        // The model's arguments: PipelineRaw's for the clip's metadata and the settings in force.
        const auto& metadata = dynamic_cast<const io::MetadataRaw&>(*clip.Metadata());
        const reference::Layout layout = LayoutOf(got.info.cfaPattern.value_or(metadata.cfaPattern));
        const glm::ivec2 size = instance.GetOutputSizes().at(g.downsample);
        const u64 rowBytes = u64(size.x) * 8 + g.padding;
        const glm::ivec2 stored = metadata.StoredDimensions();
        testing::RecordingQueue queue;
        testing::RecordingImage2D raw{stored, RawFormatToGpuFormat(metadata.RawFormat()), true};
        testing::RecordingImage2D linearisation{{pipeline::kLinearisationImageWidth, pipeline::kLinearisationImageHeight},
                                                FORMAT_R16, true};
        testing::RecordingBuffer output{rowBytes * u64(size.y), true};
        mRecording->log->Clear();
        ASSERT_EQ(mRecorded->Process(got.info, metadata, queue, raw, output, rowBytes, FORMAT_BGRX16,
                                     fixture.linearisation.empty() ? nullptr : &linearisation,
                                     settings.value_or(clip.DefaultParameters()), u32(fixture.frame), g.downsample,
                                     g.maxLevel, g.flip ? IMAGE_FLIP_Y : IMAGE_FLIP_NONE),
                  core::ERROR_NONE);
        ASSERT_FALSE(mRecording->log->launches.empty());
        reference::KernelArgs args = ArgsFromRecording(*mRecording->log, layout, !fixture.linearisation.empty());
        if (s == eSettings::EXPOSURE || s == eSettings::WHITE_BALANCE) {
            // The override must change what the kernels get, or an instance ignoring it would pass.
            mRecording->log->Clear();
            ASSERT_EQ(mRecorded->Process(got.info, metadata, queue, raw, output, rowBytes, FORMAT_BGRX16,
                                         fixture.linearisation.empty() ? nullptr : &linearisation,
                                         clip.DefaultParameters(), u32(fixture.frame), g.downsample, g.maxLevel,
                                         g.flip ? IMAGE_FLIP_Y : IMAGE_FLIP_NONE),
                      core::ERROR_NONE);
            const auto defaults =
                ArgsFromRecording(*mRecording->log, layout, !fixture.linearisation.empty());
            if (s == eSettings::EXPOSURE) {
                EXPECT_NE(defaults.exposure, args.exposure);
            } else {
                EXPECT_TRUE(defaults.rawToDisplay != args.rawToDisplay || defaults.cameraWhite != args.cameraWhite)
                    << "the white balance override changes no colour argument";
            }
        }
        ASSERT_EQ(args.outputDimensions[0], size.x);
        ASSERT_EQ(args.outputDimensions[1], size.y);
        ASSERT_EQ(s == eSettings::CUSTOM_LUT, mRecording->log->launches.back().kernel.find("LUT") != std::string::npos);
        args.ditherIntensityTable = DitherTable();
        args.ditherSaturationTable = DitherTable();
        if (!fixture.linearisation.empty()) {
            args.linearizeTable = &fixture.linearisation;
        }
        if (s == eSettings::CUSTOM_LUT) {
            args.lut = &mIdentity;
        }

        reference::RawImage samples = fixture.raw;
        if (samples.samples.empty()) {
            // The instance's decoded frame (strips: rows of the stored image).
            samples.width = stored.x;
            samples.height = stored.y;
            samples.samples.resize(size_t(stored.x) * size_t(stored.y));
            ASSERT_GE(instance.HostFrame().size(), samples.samples.size() * 2);
            std::memcpy(samples.samples.data(), instance.HostFrame().data(), samples.samples.size() * 2);
        }

        // The model, quad by quad, into the frame's pixels (stride = frame width).
        std::vector<uint8_t> expected(size_t(size.x) * size_t(size.y) * 8, 0);
        std::vector<bool> checked(size_t(size.y), false);
        reference::KernelArgs packed = args;
        packed.outputStridePixels = size.x;
        // Pixels of work items with a green tie are left out (marked in `skip`), and counted.
        std::vector<bool> skip(size_t(size.x) * size_t(size.y), false);
        // The model's display-linear and encoded values of every pixel, for the curve step below.
        std::vector<std::pair<reference::V3<float>, reference::V3<float>>> modelPixels(size_t(size.x) * size_t(size.y));
        size_t quads = 0, ties = 0;
        for (int wy = 0; wy < size.y / 2; wy += fixture.quadRowStep) {
            for (int wx = 0; wx < size.x / 2; ++wx) {
                ++quads;
                const bool tie = reference::QuadHasGreenTie(samples, packed, wx, wy);
                ties += tie;
                const auto r = reference::DevelopQuad<float>(samples, wx, wy, packed);
                for (int i = 0; i < 4; ++i) {
                    const int x = wx * 2 + (i & 1), y = wy * 2 + (i >> 1);
                    reference::WritePixel(expected, x, y, r.final[size_t(i)], packed);
                    const size_t at = size_t(g.flip ? size.y - 1 - y : y) * size_t(size.x) + size_t(x);
                    skip[at] = tie;
                    modelPixels[at] = {r.linear[size_t(i)], r.encoded[size_t(i)]};
                }
            }
            for (int dy : {0, 1}) {
                const int y = wy * 2 + dy;
                checked[size_t(g.flip ? size.y - 1 - y : y)] = true;
            }
        }
        EXPECT_LE(ties * 10, quads) << ties << " of " << quads << " work items with a green tie";
        ASSERT_EQ(args.outputStridePixels, int(rowBytes / 8));

        int worst = -1, worstX = 0, worstY = 0, worstC = 0, worstGot = 0, worstWant = 0;
        size_t beyond = 0, curveSteps = 0, maximumTies = 0;
        bool padWritten = false;
        for (int y = 0; y < size.y; ++y) {
            if (!checked[size_t(y)]) {
                continue;
            }
            for (int x = 0; x < size.x; ++x) {
                if (skip[size_t(y) * size_t(size.x) + size_t(x)]) {
                    continue;
                }
                for (int c = 0; c < 4; ++c) {
                    uint16_t a = 0, b = 0;
                    const size_t at = (size_t(y) * size_t(size.x) + size_t(x)) * 8 + size_t(c) * 2;
                    std::memcpy(&a, got.rows.data() + at, 2);
                    std::memcpy(&b, expected.data() + at, 2);
                    if (c == 3) {
                        padWritten |= a != 0;
                        continue;
                    }
                    if (std::abs(int(a) - int(b)) > 2) {
                        const auto& [linear, encoded] = modelPixels[size_t(y) * size_t(size.x) + size_t(x)];
                        const int component = reference::FormatBgr(packed.outputFormat) ? 2 - c : c;
                        if (reference::OtherSideOfTheRec709Step(linear, encoded, component, a, packed)) {
                            ++curveSteps;
                            continue;
                        }
                        if (reference::OtherTiedMaximumInHighlightRecovery(samples, packed, x, g.flip ? size.y - 1 - y : y,
                                                                component, a)) {
                            ++maximumTies;
                            continue;
                        }
                        ++beyond;
                    }
                    if (std::abs(int(a) - int(b)) > worst) {
                        worst = std::abs(int(a) - int(b));
                        worstX = x, worstY = y, worstC = c, worstGot = a, worstWant = b;
                    }
                }
            }
        }
        EXPECT_EQ(beyond, 0u) << "components beyond +-2 codes; worst pixel (" << worstX << ", " << worstY << ") component "
                              << worstC << " (BGRX): got " << worstGot << ", model " << worstWant << ", " << beyond
                              << " components beyond (" << curveSteps << " more on the other side of the Rec.709 step, "
                              << maximumTies << " at a tied maximum in highlight recovery)";
        if (curveSteps > 0 || maximumTies > 0) {
            std::cout << what << ": " << curveSteps << " components on the other side of the Rec.709 step, " << maximumTies
                      << " at a tied maximum in highlight recovery\n";
        }
        EXPECT_FALSE(padWritten) << "X component of BGRX16 not 0";
        if (beyond > 0 || padWritten) {
            ++mFailedRows;
        }
        ++mRows;
    }

    void CheckFixture(const Fixture& fixture, const std::vector<std::pair<eSettings, Geometry>>& rows,
                      const std::function<void(DecoderInstanceDNG&)>& afterwards = {}) {
        SCOPED_TRACE(fixture.name);
        std::shared_ptr<clip::IClip> clip;
        std::shared_ptr<IDecoderInstance> instance;
        if (fixture.movie) {
            clip = testing::OpenPRRawClip(fixture.folder->Path() / "clip.mov");
            instance = PRRawDecoder()->CreateInstance(clip);
        } else {
            clip = testing::OpenDngClip(fixture.folder->Path());
            instance = mDecoder->CreateInstance(clip);
        }
        auto* base = dynamic_cast<DecoderInstance*>(instance.get());
        auto* dng = dynamic_cast<DecoderInstanceDNG*>(instance.get());
        ASSERT_NE(base, nullptr);
        ASSERT_EQ(fixture.movie, dng == nullptr);
        ASSERT_EQ(base->GetStatus(), core::ERROR_NONE);
        if (dng != nullptr) {
            EXPECT_EQ(dng->ThreadPool() != nullptr, fixture.pool);
        }
        ASSERT_EQ(base->GetOutputSizes().count(DOWNSAMPLE_HALF) != 0, fixture.halfSize);
        for (const auto& [settings, geometry] : rows) {
            CheckRow(fixture, *clip, *base, settings, geometry);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
        if (afterwards && dng != nullptr) {
            afterwards(*dng);
        }
    }

    // The ProRes RAW decoder of a library that loaded the stand-in decoder library.
    std::shared_ptr<IDecoder> PRRawDecoder() {
        if (!mPRRawDecoder) {
            mPRRawLibrary = std::make_shared<Library>(LUMIVAR_PRRAW_STANDIN_DIR, LUMIVAR_SOURCE_DIR, mContext, nullptr);
            mPRRawDecoder = mPRRawLibrary->GetDecoder(CODEC_PRORES_RAW, CONTAINER_MOV);
            EXPECT_NE(mPRRawDecoder, nullptr);
        }
        return mPRRawDecoder;
    }

    std::shared_ptr<Library> mLibrary;
    std::shared_ptr<IDecoder> mDecoder;
    std::shared_ptr<Library> mPRRawLibrary;
    std::shared_ptr<IDecoder> mPRRawDecoder;
    std::shared_ptr<testing::RecordingContext> mRecording = std::make_shared<testing::RecordingContext>();
    std::shared_ptr<Library> mRecordingLibrary;
    std::unique_ptr<pipeline::PipelineRaw> mRecorded;
    test::TempFolder mCube;
    reference::Lut3D mIdentity;
    int mRows = 0;
    int mFailedRows = 0;
};

TEST_F(DecoderModelPoclTest, EveryFixtureDevelopsIntoCallerMemoryLikeTheModel) {
    for (const Fixture& fixture : SyntheticFixtures()) {
        CheckFixture(fixture, GeometryRows());
    }
    // ProRes RAW frames: every geometry axis and an override on the plain frame, two rows on each of
    // the frames whose header changes the CFA layout or the gain.
    for (const Fixture& fixture : PRRawFixtures()) {
        std::vector<std::pair<eSettings, Geometry>> rows{
            {eSettings::DEFAULTS, {DOWNSAMPLE_NONE, 0, 24, kMaxLevel32768}},
            {eSettings::EXPOSURE, {DOWNSAMPLE_HALF, 1, 0, 1.0f}},
        };
        if (fixture.frame == 0) {
            rows.push_back({eSettings::DEFAULTS, {DOWNSAMPLE_HALF, 0, 24, 1.0f}});
            rows.push_back({eSettings::WHITE_BALANCE, {DOWNSAMPLE_NONE, 1, 0, kMaxLevel32768}});
        }
        CheckFixture(fixture, rows);
    }
    EXPECT_EQ(mFailedRows, 0) << "of " << mRows << " rows";
}

TEST_F(DecoderModelPoclTest, AsynchronousFramesEqualSynchronousOnesByteForByte) {
    std::vector<Fixture> fixtures = SyntheticFixtures();
    for (Fixture& fixture : PRRawFixtures()) {
        fixtures.push_back(std::move(fixture));
    }
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const std::shared_ptr<IDecoderInstance> instance =
            fixture.movie ? PRRawDecoder()->CreateInstance(testing::OpenPRRawClip(fixture.folder->Path() / "clip.mov"))
                          : mDecoder->CreateInstance(testing::OpenDngClip(fixture.folder->Path()));
        auto* base = dynamic_cast<DecoderInstance*>(instance.get());
        auto* async = dynamic_cast<IAsyncDecoderInstance*>(instance.get());
        ASSERT_TRUE(base != nullptr && async != nullptr && base->GetStatus() == core::ERROR_NONE);
        async->AsyncOpen();
        ASSERT_EQ(async->InitiateAsyncRead(fixture.frame, 0, INTENT_SPECIFIC), core::ERROR_NONE);
        for (const eDownsample downsample : {DOWNSAMPLE_NONE, DOWNSAMPLE_HALF}) {
            if (downsample == DOWNSAMPLE_HALF && !fixture.halfSize) {
                continue;
            }
            const Delivered synchronous = ReadInto(*base, fixture.frame, downsample, 8);
            const Delivered asynchronous = ReadInto(*base, fixture.frame, downsample, 8, true);
            ASSERT_EQ(synchronous.result, core::ERROR_NONE);
            ASSERT_EQ(asynchronous.result, core::ERROR_NONE);
            EXPECT_TRUE(asynchronous.guardsIntact);
            EXPECT_TRUE(asynchronous.rows == synchronous.rows) << "downsample " << downsample;
        }
        async->AsyncClose();
    }
}

TEST_F(DecoderModelPoclTest, RealColourChartDevelopsLikeTheModel) {
#ifndef LUMIVAR_REAL_FIXTURES
    GTEST_SKIP() << "LUMIVAR_REAL_FIXTURES not set";
#else
    const std::filesystem::path file = std::filesystem::path(LUMIVAR_REAL_FIXTURES) / "dng" / "tinydng_colorchart.dng";
    if (!std::filesystem::exists(file)) {
        GTEST_SKIP() << "real fixture absent: " << file;
    }
    Fixture fixture{"tinydng_colorchart.dng", std::make_shared<test::TempFolder>()};
    std::filesystem::create_symlink(file, testing::FramePath(fixture.folder->Path(), 1));
    // 1734 x 1156 active: the half size (867 wide) is odd and not offered; the model checks every
    // fourth row of quads.
    fixture.halfSize = false;
    fixture.quadRowStep = 4;
    // Besides the green ties, one or two of the ~1.5 million compared components of a row sit within
    // float ulps of the Rec.709 breakpoint and develop on its other side (see reference::OtherSideOfTheRec709Step).
    CheckFixture(fixture, {
                              {eSettings::DEFAULTS, {DOWNSAMPLE_NONE, 0, 0, kMaxLevel32768}},
                              {eSettings::EXPOSURE, {DOWNSAMPLE_NONE, 1, 24, 1.0f}},
                              {eSettings::WHITE_BALANCE, {DOWNSAMPLE_NONE, 0, 24, kMaxLevel32768}},
                              {eSettings::CUSTOM_LUT, {DOWNSAMPLE_NONE, 1, 0, 1.0f}},
                          },
                 [&](DecoderInstanceDNG& instance) {
                     // The samples the model was fed are dcraw's raw samples inside the active area.
                     if (!test::HaveTool("dcraw")) {
                         return;
                     }
                     const auto pgm = test::RunCapture("dcraw -D -4 -c '" + file.string() + "'");
                     ASSERT_TRUE(pgm);
                     const auto parsed = test::ParsePgm16(*pgm);
                     ASSERT_TRUE(parsed);
                     ASSERT_EQ(parsed->width, 1734u);
                     ASSERT_EQ(parsed->height, 1156u);
                     const auto& host = instance.HostFrame();
                     ASSERT_GE(host.size(), size_t(1888) * 1182 * 2);
                     size_t differ = 0;
                     for (uint32_t y = 0; y < parsed->height; ++y) {
                         for (uint32_t x = 0; x < parsed->width; ++x) {
                             uint16_t ours = 0;
                             std::memcpy(&ours, host.data() + ((size_t(y) + 26) * 1888 + x + 152) * 2, 2);
                             differ += ours != parsed->samples[size_t(y) * parsed->width + x];
                         }
                     }
                     EXPECT_EQ(differ, 0u) << "samples unlike dcraw -D -4";
                 });
    EXPECT_EQ(mFailedRows, 0) << "of " << mRows << " rows";
#endif
}

} // namespace
} // namespace velkor::lumivar::decoders
