/*
 * Checks how a ProRes RAW clip opens, loads metadata and reopens its reader, with each case built
 * from fixture bytes written into a temporary folder. The Open tests are table-driven over
 * extensions, missing paths, folders, other codecs, empty tracks and junk. Metadata is compared
 * against the encoded header and keys, and also against ffprobe's reading of the same file for
 * rate, frame count and timecode. LoadMetadata needs a prior Open, and a closed reader is made
 * again on request. A last test runs over real files when their folder exists.
 */
#include "clip/ClipPRRaw.h"
#include "core/Logger.h"
#include "fixtures/core/LogCapture.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/mov/PRRawClip.h"
#include "io/prraw/MetadataPRRaw.h"
#include "io/prraw/PRRawLibrary.h"
#include "io/prraw/ReaderPRRaw.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

namespace velkor::lumivar::clip {
namespace {

void LoadLibrary() {
    std::string error;
    ASSERT_TRUE(io::prraw::Load(LUMIVAR_PRRAW_STANDIN_DIR, &error)) << error;
}

std::filesystem::path Write(const testing::TempDir& dir, const std::string& name, const test::Bytes& bytes) {
    const auto path = dir / name;
    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before the path is handed to a clip.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

TEST(ClipPRRaw, OpenOutcomes) {
    LoadLibrary();
    testing::TempDir dir;
    test::PRRawClipSpec spec;
    const auto good = Write(dir, "good.mov", test::BuildPRRawClip(spec));
    const auto capital = Write(dir, "CAPS.MOV", test::BuildPRRawClip(spec));
    spec.fourcc = "apch";
    const auto prores422 = Write(dir, "apch.mov", test::BuildPRRawClip(spec));
    spec.fourcc = "aprn";
    spec.frames = 0;
    const auto empty = Write(dir, "empty.mov", test::BuildPRRawClip(spec));
    // A hundred repeated bytes form no movie structure, so parsing has to fail.
    const auto garbage = Write(dir, "garbage.mov", test::Bytes(100, 0x42));
    std::filesystem::create_directory(dir / "folder.mov");

    struct Row { std::filesystem::path path; core::eError result; const char* why; };
    const Row rows[] = {
        {good, core::ERROR_NONE, "ProRes RAW"},
        {capital, core::ERROR_NONE, "extension in capitals"},
        {dir / "clip.mp4", core::ERROR_UNSUPPORTED_FORMAT, ".mp4 refused before the file is touched"},
        {dir / "missing.mov", core::ERROR_INVALID_PATH, "no such file"},
        {dir / "folder.mov", core::ERROR_INVALID_PATH, "a folder"},
        {good / "inside.mov", core::ERROR_INVALID_PATH, "a status error (not a directory) answers, never throws"},
        {prores422, core::ERROR_UNSUPPORTED_CODEC, "ProRes 422"},
        {empty, core::ERROR_FAILED, "a video track without samples"},
        {garbage, core::ERROR_FAILED, "not a movie"},
    };
    // Every row, failed or not, reports the MOV container, including the .mp4 path that is refused
    // before the file is read.
    for (const Row& row : rows) {
        ClipPRRaw clip(row.path);
        EXPECT_EQ(clip.Open(), row.result) << row.why;
        EXPECT_EQ(clip.IsOpen(), row.result == core::ERROR_NONE) << row.why;
        EXPECT_EQ(clip.Container(), CONTAINER_MOV);
    }
}

TEST(ClipPRRaw, MetadataAsEncoded) {
    LoadLibrary();
    testing::TempDir dir;
    test::PRRawClipSpec spec;
    spec.frames = 5;
    spec.fourcc = "aprh";
    spec.header.crop = {3, 4, 1, 0};
    spec.header.whiteLevel = 4095;
    // A gain of 0.5 is expected below to show up as a baseline exposure of -1, one stop down.
    spec.header.gain = 0.5f;
    // With the header temperature at 0, the as-shot white balance checked below is expected to
    // come from the 4300K key.
    spec.header.temperature = 0;
    spec.keys = {{"com.apple.proapps.manufacturer", "Acme"},
                 {"com.apple.proapps.modelname", "Cam 1"},
                 {"org.smpte.rdd18.camera.whitebalance", "4300K"},
                 {"org.smpte.rdd18.camera.isosensitivity", "810"},
                 {"com.apple.proapps.exif.{Exif}.ExposureIndex", "1600"}};
    spec.timecode = test::PRRawClipSpec::Timecode{0, 24000, 1001, 24 * 3600};
    const auto path = Write(dir, "meta.mov", test::BuildPRRawClip(spec));
    ClipPRRaw clip(path);
    // Before Open, metadata is refused with ERROR_CLIP_NOT_OPEN rather than read.
    EXPECT_EQ(clip.LoadMetadata(std::nullopt), core::ERROR_CLIP_NOT_OPEN);
    ASSERT_EQ(clip.Open(), core::ERROR_NONE);
    ASSERT_EQ(clip.LoadMetadata(std::nullopt), core::ERROR_NONE);
    const auto* m = dynamic_cast<const io::prraw::MetadataPRRaw*>(clip.Metadata());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Codec(), decoders::CODEC_PRORES_RAW_HQ);
    EXPECT_EQ(m->Name(), "meta.mov");
    EXPECT_EQ(m->FrameCount(), 5u);
    EXPECT_EQ(m->Framerate(), (maths::Rational{24000, 1001}));
    EXPECT_EQ(m->Dimensions(), glm::ivec2(40, 6));
    EXPECT_EQ(m->StoredDimensions(), glm::ivec2(40, 6));
    EXPECT_EQ(m->RawFormat(), RAW_FORMAT_CFA_16);
    EXPECT_EQ(m->BitsPerSample(), 16u);
    EXPECT_EQ(m->cfaPattern, CFA_PATTERN_RGGB);
    EXPECT_EQ(m->WhiteLevel(), 4351);
    EXPECT_EQ(m->BlackLevel(), 256);
    EXPECT_EQ(m->CropRectangle(), (io::CropRect{4, 2, 40 - 8, 6 - 2}));
    EXPECT_EQ(m->BaselineExposure(), -1.0f);
    EXPECT_EQ(m->ISO(), 800) << "810 snaps to the nearest standard ISO";
    EXPECT_EQ(m->ExposureIndex(), 1600);
    EXPECT_EQ(m->CameraName(), "Acme Cam 1");
    EXPECT_EQ(m->Orientation(), 1u);
    EXPECT_TRUE(m->IsLossy());
    EXPECT_EQ(m->FirstFrameNumber(), 0u);
    EXPECT_EQ(m->StartTimecode(), (Timecode{0, 0, 0, 1, false}));
    ASSERT_NE(m->Profile(), nullptr);
    EXPECT_EQ(m->Profile()->GetAsShotWhiteBalance(), (WhiteBalance{4300.0f, 0.0f}));

    // Rate, count and timecode as ffprobe reads the same file.
    std::string probe;
    // Needs ffprobe on the PATH: if popen fails or ffprobe is absent, probe stays empty and both
    // checks below fail. The path is wrapped in single quotes for the shell.
    if (FILE* pipe = popen(("ffprobe -v error -show_entries stream=avg_frame_rate,nb_frames:stream_tags=timecode "
                            "-of csv=p=0 '" + path.string() + "'").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) probe.append(buffer, n);
        pclose(pipe);
    }
    EXPECT_NE(probe.find("24000/1001,5"), std::string::npos) << probe;
    EXPECT_NE(probe.find("01:00:00:00"), std::string::npos) << probe;

    // The defaults carry the snapped ISO, the baseline exposure and the as-shot white balance, but
    // no exposure index, even though the metadata holds one.
    const RawParameters defaults = clip.DefaultParameters();
    ASSERT_TRUE(defaults.iso.has_value());
    EXPECT_EQ(*defaults.iso, 800);
    ASSERT_TRUE(defaults.baselineExposure.has_value());
    EXPECT_EQ(*defaults.baselineExposure, -1.0f);
    EXPECT_FALSE(defaults.exposureIndex.has_value());
    ASSERT_TRUE(defaults.whiteBalance.has_value());
    EXPECT_EQ(*defaults.whiteBalance, (WhiteBalance{4300.0f, 0.0f}));
}

TEST(ClipPRRaw, MetadataFailuresAndEdges) {
    LoadLibrary();
    testing::TempDir dir;
    // A key whose value is nullopt is encoded as bytes instead of text, as the why strings say.
    // crop is the header's four crop bytes, and hasCrop says whether the metadata should report a
    // crop rectangle.
    struct Row { std::vector<std::pair<std::string, std::optional<std::string>>> keys; std::array<uint8_t, 4> crop;
                 float gain; core::eError result; bool hasCrop; const char* why; };
    const Row rows[] = {
        {{{"org.smpte.rdd18.camera.isosensitivity", std::nullopt}}, {0, 0, 0, 0}, 1.0f, core::ERROR_FAILED, true, "ISO as bytes"},
        {{{"org.smpte.rdd18.camera.isosensitivity", "abc"}}, {0, 0, 0, 0}, 1.0f, core::ERROR_FAILED, true, "ISO not a number"},
        {{{"com.apple.proapps.manufacturer", std::nullopt}, {"com.apple.proapps.modelname", "x"}}, {0, 0, 0, 0}, 1.0f,
         core::ERROR_FAILED, true, "camera name as bytes"},
        {{}, {20, 20, 0, 0}, 1.0f, core::ERROR_NONE, false, "left + right = width: no crop"},
        {{}, {0, 0, 4, 2}, 1.0f, core::ERROR_NONE, false, "top + bottom = height: no crop"},
        {{}, {0, 0, 0, 0}, 0.0f, core::ERROR_NONE, true, "gain 0: baseline 0, never -inf"},
    };
    for (const Row& row : rows) {
        test::PRRawClipSpec spec;
        spec.keys = row.keys;
        spec.header.crop = row.crop;
        spec.header.gain = row.gain;
        // Each row overwrites the same file name with a fresh clip.
        ClipPRRaw clip(Write(dir, "edge.mov", test::BuildPRRawClip(spec)));
        ASSERT_EQ(clip.Open(), core::ERROR_NONE) << row.why;
        // The capture starts after Open, so only messages from LoadMetadata are counted.
        testing::LogCapture log;
        ASSERT_EQ(clip.LoadMetadata(std::nullopt), row.result) << row.why;
        // A refusal names the file and the reason (here the parser's own words) on the error channel.
        const auto errors = log.Messages(core::LOG_CHANNEL_ERROR);
        ASSERT_EQ(errors.size(), row.result == core::ERROR_NONE ? 0u : 1u) << row.why;
        if (!errors.empty()) {
            // Only this prefix is fixed; the parser's reason after it just has to be non-empty.
            const std::string named = "Failed to read ProRes RAW clip metadata: '" + clip.Path().string() + "': ";
            EXPECT_EQ(errors[0].substr(0, named.size()), named) << row.why;
            EXPECT_GT(errors[0].size(), named.size()) << row.why;
        }
        if (row.result == core::ERROR_NONE) {
            const auto* m = dynamic_cast<const io::MetadataRaw*>(clip.Metadata());
            EXPECT_EQ(m->CropRectangle().has_value(), row.hasCrop) << row.why;
            // Every passing row has a gain of 1 or 0, and both are expected to give a baseline of
            // 0.
            EXPECT_EQ(m->BaselineExposure(), 0.0f) << row.why;
        }
    }
}

TEST(ClipPRRaw, ReaderClosesAndReopens) {
    LoadLibrary();
    testing::TempDir dir;
    ClipPRRaw clip(Write(dir, "r.mov", test::BuildPRRawClip({})));
    // Before Open there is no reader to make.
    EXPECT_EQ(clip.Reader(), nullptr) << "not open";
    ASSERT_EQ(clip.Open(), core::ERROR_NONE);
    EXPECT_TRUE(clip.IsReaderOpen());
    clip.CloseReader();
    EXPECT_FALSE(clip.IsReaderOpen());
    // Reader() on a closed reader opens a new one, and the clip itself stays open throughout.
    EXPECT_NE(clip.Reader(), nullptr);
    EXPECT_TRUE(clip.IsReaderOpen());
    EXPECT_TRUE(clip.IsOpen());
}

TEST(ClipPRRaw, RealFiles) {
    const std::filesystem::path folder = std::filesystem::path(LUMIVAR_REAL_FIXTURES) / "mov";
    // The real-file folder is optional; without it the test is skipped before the library is even
    // loaded.
    if (!std::filesystem::exists(folder)) {
        GTEST_SKIP() << "no real files at " << folder;
    }
    LoadLibrary();
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".mov" && ext != ".mp4") continue;
        ClipPRRaw clip(entry.path());
        // Every real .mov here is expected to carry a codec other than ProRes RAW, and every .mp4
        // to be refused by its extension.
        EXPECT_EQ(clip.Open(), ext == ".mov" ? core::ERROR_UNSUPPORTED_CODEC : core::ERROR_UNSUPPORTED_FORMAT)
            << entry.path();
        ++seen;
    }
    // The count pins the folder to seven .mov and .mp4 files, so adding or removing one means
    // updating this number.
    EXPECT_EQ(seen, 7);
}

} // namespace
} // namespace velkor::lumivar::clip
