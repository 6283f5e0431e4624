/*
 * Exercises ClipDNG, which opens a folder of DNG frames. It lists the entries, takes the byte-wise
 * smallest and largest frame names as first and last, finds a digit run in the first path and
 * gathers .wav files. That run drives FrameFileName and ParseFrameNumber, and LoadMetadata turns
 * one frame into metadata through a builder callback that the tests replace. DefaultParameters
 * then merges that metadata with .as-shot sidecars. Open must come first, and LoadMetadata must
 * run before DefaultParameters for the metadata values to appear; listing is injectable and the
 * log is captured, so every case stays inside a temporary tree.
 */
#include "clip/ClipDNG.h"

#include "fixtures/core/LogCapture.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/dng/DngWriter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace velkor::lumivar;
using velkor::lumivar::testing::LogCapture;
using velkor::lumivar::testing::TempDir;
using velkor::lumivar::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

// A folder 17 levels deep inside its own temporary folder, so the sidecar walk never leaves the tree.
struct Tree {
    TempDir temp;
    fs::path root;
    Tree() {
        root = temp.Path();
        // Each pass appends one "t", so root ends 17 components below the temporary folder.
        for (int i = 0; i < 17; ++i) {
            root /= "t";
        }
        fs::create_directories(root);
    }
};

// Empty entries under a folder: names ending in "/" are folders, the rest empty files.
void Make(const fs::path& folder, const std::vector<std::string>& entries) {
    fs::create_directories(folder);
    for (const auto& entry : entries) {
        // A trailing slash marks a folder. It is dropped before create_directories, which also
        // makes any parents named in the entry.
        if (!entry.empty() && entry.back() == '/') {
            fs::create_directories(folder / entry.substr(0, entry.size() - 1));
        } else {
            WriteFile(folder / entry, "");
        }
    }
}

// One folder layout and what Open must report. Expected paths are relative to the tree's root,
// with the clip folder as their first component.
struct OpenRow {
    const char* why;
    std::vector<std::string> entries;
    std::string folder;       // the clip path, relative to the tree's root
    core::eError result;
    std::string first = "";   // relative to the root, when open
    std::string last = "";
    // Left at 0 for refusal rows, where it is never checked.
    i64 digits = 0;
    std::vector<std::string> audio = {};
};

TEST(ClipDNG, OpenTable) {
    // Byte order puts "a_10.dng" before "a_9.dng" because '1' sorts below '9', so a_10 is first
    // and gives 2 digits. frame.dng and shot.dng hold no digit, so the run is A001's "001", 3
    // digits. std::filesystem gives ".wav" an empty extension, so it is not audio.
    const OpenRow rows[] = {
        {"only ._ frames", {"A001/._A001_000001.dng"}, "A001", core::ERROR_NO_FRAME_NUMBER},
        {"extensions ignore case", {"A001/frame_0001.DNG", "A001/sound.WAV"}, "A001", core::ERROR_NONE,
         "A001/frame_0001.DNG", "A001/frame_0001.DNG", 4, {"A001/sound.WAV"}},
        {"first and last", {"A001/clip_0010.dng", "A001/clip_0100.dng", "A001/clip_0009.dng"}, "A001", core::ERROR_NONE,
         "A001/clip_0009.dng", "A001/clip_0100.dng", 4},
        {"byte order, not numeric order", {"A001/a_9.dng", "A001/a_10.dng"}, "A001", core::ERROR_NONE,
         "A001/a_10.dng", "A001/a_9.dng", 2},
        {"digit run in the folder name", {"A001/frame.dng", "A001/shot.dng"}, "A001", core::ERROR_NONE,
         "A001/frame.dng", "A001/shot.dng", 3},
        {"UTF-8 folder", {"\xCE\xA9" "clip/clip_0001.dng"}, "\xCE\xA9" "clip", core::ERROR_NONE,
         "\xCE\xA9" "clip/clip_0001.dng", "\xCE\xA9" "clip/clip_0001.dng", 4},
        {"a folder counts as a frame", {"A/x_0002.dng/", "A/x_0003.dng"}, "A", core::ERROR_NONE,
         "A/x_0002.dng", "A/x_0003.dng", 4},
        {"._ audio skipped, a bare .wav has no extension", {"A/f_01.dng", "A/._a.wav", "A/.wav", "A/b.Wav"}, "A",
         core::ERROR_NONE, "A/f_01.dng", "A/f_01.dng", 2, {"A/b.Wav"}},
        {"gaps are ignored", {"A/f_0001.dng", "A/f_0007.dng"}, "A", core::ERROR_NONE, "A/f_0001.dng", "A/f_0007.dng", 4},
        {"trailing separator", {"A/f_0001.dng"}, "A/", core::ERROR_NONE, "A/f_0001.dng", "A/f_0001.dng", 4},
        {"audio only", {"A/sound.wav"}, "A", core::ERROR_NO_FRAME_NUMBER},
        {"empty folder", {"A/"}, "A", core::ERROR_NO_FRAME_NUMBER},
        {"a file passed as the folder", {"A/f_0001.dng"}, "A/f_0001.dng", core::ERROR_INVALID_PATH},
        {"missing folder", {}, "nowhere", core::ERROR_INVALID_PATH},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // A fresh Tree per row keeps one row's entries out of another's listing.
        Tree tree;
        Make(tree.root, row.entries);
        // Joined with a plain "/" so the trailing-separator row passes "A/" through unchanged.
        const std::string folder = tree.root.string() + "/" + row.folder;
        LogCapture log;
        clip::ClipDNG clip(folder);
        EXPECT_EQ(clip.Open(), row.result);
        EXPECT_EQ(clip.IsOpen(), row.result == core::ERROR_NONE);
        // Every row, refused or opened, must log nothing.
        EXPECT_TRUE(log.Lines().empty());
        // Container and Path hold even when Open fails.
        EXPECT_EQ(clip.Container(), CONTAINER_DNG);
        EXPECT_EQ(clip.Path(), fs::path(folder));
        if (row.result != core::ERROR_NONE) {
            continue;
        }
        // Frame paths are the folder as given joined with the entry name.
        const std::string prefix = row.folder.back() == '/' ? folder : folder + "/";
        // Swaps the entry's first component, the clip folder, for the folder as given: "A/b.Wav"
        // becomes prefix + "b.Wav".
        const auto full = [&](const std::string& relative) {
            return prefix + relative.substr(relative.find('/') + 1);
        };
        EXPECT_EQ(clip.FirstFramePath(), full(row.first));
        EXPECT_EQ(clip.LastFramePath(), full(row.last));
        // The first frame's path doubles as the template that FrameFileName fills in.
        EXPECT_EQ(clip.NameTemplate(), clip.FirstFramePath());
        EXPECT_EQ(clip.DigitCount(), row.digits);
        std::set<fs::path> audio;
        for (const auto& a : row.audio) {
            audio.insert(full(a));
        }
        EXPECT_EQ(clip.AudioFiles(), audio);
        // The run's invariant: digits, a non-digit before them, and not at the path's start.
        const std::string& first = clip.FirstFramePath();
        // DigitStart is a byte offset into FirstFramePath, so it can index the string directly.
        ASSERT_GE(clip.DigitStart(), 1);
        EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(first[clip.DigitStart() - 1])));
        for (i64 i = 0; i < clip.DigitCount(); ++i) {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(first[clip.DigitStart() + i])));
        }
    }
}

TEST(ClipDNG, SpecialCasesOfNumbering) {
    Tree tree;
    Make(tree.root / "A", {"clip_0009.dng", "clip_0010.dng", "clip_0100.dng"});
    clip::ClipDNG clip((tree.root / "A").string());
    ASSERT_EQ(clip.Open(), core::ERROR_NONE);
    std::string name;
    // The template clip_0009.dng has 4 digits, so 42 is zero-padded to clip_0042.dng.
    EXPECT_EQ(clip.FrameFileName(42, name), core::ERROR_NONE);
    EXPECT_EQ(name, (tree.root / "A" / "clip_0042.dng").string());

    Make(tree.root / "B", {"a_9.dng", "a_10.dng"});
    clip::ClipDNG byteOrder((tree.root / "B").string());
    ASSERT_EQ(byteOrder.Open(), core::ERROR_NONE);
    i64 number = -1;
    // In B the template is a_10.dng, so DigitStart points at "10". At that offset a_9.dng holds
    // "9.", which parses as 9.
    EXPECT_EQ(byteOrder.ParseFrameNumber(byteOrder.LastFramePath(), number), core::ERROR_NONE);
    EXPECT_EQ(number, 9) << "read from '9.' as 9";
    EXPECT_EQ(byteOrder.ParseFrameNumber(byteOrder.FirstFramePath(), number), core::ERROR_NONE);
    EXPECT_EQ(number, 10);

    Make(tree.root / "C001", {"frame.dng", "shot.dng"});
    clip::ClipDNG inFolder((tree.root / "C001").string());
    ASSERT_EQ(inFolder.Open(), core::ERROR_NONE);
    i64 a = -1, b = -1;
    // Neither name holds a digit, so the run is C001's "001" and both frames parse as 1; the
    // number can come from the folder rather than the file name.
    EXPECT_EQ(inFolder.ParseFrameNumber(inFolder.FirstFramePath(), a), core::ERROR_NONE);
    EXPECT_EQ(inFolder.ParseFrameNumber(inFolder.LastFramePath(), b), core::ERROR_NONE);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
}

TEST(ClipDNG, ParseFrameNumberTable) {
    Tree tree;
    Make(tree.root / "A", {"f_0001.dng"});
    clip::ClipDNG clip((tree.root / "A").string());
    ASSERT_EQ(clip.Open(), core::ERROR_NONE);
    // The template up to the run, the folder path plus "f_", so each row's text starts exactly
    // where parsing begins.
    const std::string base = clip.NameTemplate().substr(0, static_cast<size_t>(clip.DigitStart()));
    struct Row { std::string name; core::eError result; i64 number; const char* why; };
    // One byte short of base ends before DigitStart and leaves nothing to parse; a leading '-' is
    // taken as a sign and gives -7.
    const Row rows[] = {
        {base + "12ab.dng", core::ERROR_NONE, 12, "stops at the first non-digit"},
        {base + "abcd.dng", core::ERROR_FRAME_OUT_OF_RANGE, 0, "no digit"},
        {base + "-7xx.dng", core::ERROR_NONE, -7, "sign accepted"},
        {base.substr(0, base.size() - 1), core::ERROR_FRAME_OUT_OF_RANGE, 0, "start past the end"},
        {"", core::ERROR_FRAME_OUT_OF_RANGE, 0, "empty name"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        i64 number = 0;
        EXPECT_EQ(clip.ParseFrameNumber(row.name, number), row.result);
        if (row.result == core::ERROR_NONE) {
            EXPECT_EQ(number, row.number);
        }
    }
}

TEST(ClipDNG, NumberTooLargeForStoiGivesOutOfRange) {
    Tree tree;
    Make(tree.root / "A", {"f_00000000001.dng"});
    clip::ClipDNG clip((tree.root / "A").string());
    ASSERT_EQ(clip.Open(), core::ERROR_NONE);
    std::string name;
    // 99999999999 fits the template's 11 digits, so formatting succeeds. It exceeds 2147483647,
    // the largest 32-bit int, so parsing must report out of range.
    ASSERT_EQ(clip.FrameFileName(99999999999ull, name), core::ERROR_NONE);
    i64 number = 0;
    EXPECT_EQ(clip.ParseFrameNumber(name, number), core::ERROR_FRAME_OUT_OF_RANGE);
}

TEST(ClipDNG, FrameNumbersRoundTripAndTooWideIsRefused) {
    Tree tree;
    Make(tree.root / "A", {"f_0001.dng"});
    clip::ClipDNG clip((tree.root / "A").string());
    ASSERT_EQ(clip.Open(), core::ERROR_NONE);
    std::string name;
    // Every value that fits 4 digits formats at the template's length and parses back to itself.
    for (u64 n = 0; n <= 9999; ++n) {
        ASSERT_EQ(clip.FrameFileName(n, name), core::ERROR_NONE);
        i64 back = -1;
        ASSERT_EQ(clip.ParseFrameNumber(name, back), core::ERROR_NONE);
        ASSERT_EQ(back, static_cast<i64>(n));
        ASSERT_EQ(name.size(), clip.NameTemplate().size());
    }
    // 10000 needs 5 digits and ~0 needs 20, so both are refused. Presetting name to "stale" shows
    // that a refusal clears the output.
    for (const u64 wide : {u64{10000}, ~u64{0}}) {
        name = "stale";
        EXPECT_EQ(clip.FrameFileName(wide, name), core::ERROR_FRAME_OUT_OF_RANGE);
        EXPECT_TRUE(name.empty());
    }
    // Never opened, so there is no template: the result is CLIP_NOT_OPEN and the output is cleared
    // as well.
    clip::ClipDNG closed((tree.root / "A").string());
    name = "stale";
    EXPECT_EQ(closed.FrameFileName(1, name), core::ERROR_CLIP_NOT_OPEN);
    EXPECT_TRUE(name.empty());
}

TEST(ClipDNG, OpenTwiceDoesNotRescan) {
    Tree tree;
    Make(tree.root / "A", {"f_0005.dng"});
    clip::ClipDNG clip((tree.root / "A").string());
    ASSERT_EQ(clip.Open(), core::ERROR_NONE);
    Make(tree.root / "A", {"f_0001.dng"});
    // A smaller-numbered frame added after the first Open does not change the first frame, so the
    // second Open does not list again.
    EXPECT_EQ(clip.Open(), core::ERROR_NONE);
    EXPECT_EQ(clip.FirstFramePath(), (tree.root / "A" / "f_0005.dng").string());
}

TEST(ClipDNG, ListingSeamCases) {
    Tree tree;
    fs::create_directories(tree.root / "A");
    const std::string folder = (tree.root / "A").string();
    struct Row { std::vector<std::string> paths; core::eError result; const char* why; };
    const Row rows[] = {
        {{"/x/frame.dng", "/y/shot.dng"}, core::ERROR_NO_FRAME_NUMBER, "no digit anywhere"},
        {{"0001.dng"}, core::ERROR_NO_FRAME_NUMBER, "the run reaches the path's first character"},
        {{"x0001.dng"}, core::ERROR_NONE, "one character before the run is enough"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // The third constructor argument replaces directory listing. It gets the folder and a
        // visitor and calls the visitor once per path, so the rows can feed paths a real folder
        // could not hold.
        clip::ClipDNG clip(folder, {}, [&](const fs::path&, const std::function<void(const fs::path&)>& visit) {
            for (const auto& p : row.paths) {
                visit(p);
            }
        });
        EXPECT_EQ(clip.Open(), row.result);
        EXPECT_EQ(clip.IsOpen(), row.result == core::ERROR_NONE);
    }
}

TEST(ClipDNG, ThrowingListingLogsTwoLinesOnChannelZero) {
    Tree tree;
    fs::create_directories(tree.root / "A");
    const std::string folder = (tree.root / "A").string();
    // Root ignores chmod, so an unreadable folder cannot be made here: the seam raises instead.
    clip::ClipDNG clip(folder, {}, [](const fs::path& f, const std::function<void(const fs::path&)>& visit) {
        visit(f / "f_0001.dng");
        throw fs::filesystem_error("directory_iterator::operator++", f, std::make_error_code(std::errc::permission_denied));
    });
    LogCapture log;
    EXPECT_EQ(clip.Open(), core::ERROR_INVALID_PATH);
    EXPECT_FALSE(clip.IsOpen());
    // Built with the same arguments to reproduce the exact what() text the clip should log.
    const std::string what = fs::filesystem_error("directory_iterator::operator++", fs::path(folder),
                                                  std::make_error_code(std::errc::permission_denied)).what();
    // One captured entry on the info channel whose text has two lines: the failure with the
    // folder, then the exception's message.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].first, core::LOG_CHANNEL_INFO);
    EXPECT_EQ(log.Lines()[0].second, "Failed to validate CinemaDNG sequence path: " + folder + "\n" + what);
}

// Fixed answers: as-shot white balance 4800 and -3, D50, and identity matrices; the white balance
// reappears in DefaultParameters.
class FakeProfile final : public maths::color::IProfile {
public:
    WhiteBalance GetAsShotWhiteBalance() const override { return {4800.0f, -3.0f}; }
    maths::color::eWhitePoint GetWhitePoint() const override { return maths::color::WHITE_POINT_D50; }
    glm::mat3 CameraToXYZ(const std::optional<glm::vec2>&) const override { return glm::mat3(1.0f); }
    glm::mat3 CameraToXYZForWhiteBalance(const std::optional<WhiteBalance>&) const override { return glm::mat3(1.0f); }
};

class FakeMetadata final : public io::MetadataRaw {
public:
    // 64 by 32 RGGB metadata whose ISO 800, exposure index 1600 and baseline exposure 0.75 are the
    // values the parameter tests look for.
    FakeMetadata() : MetadataRaw(CFA_PATTERN_RGGB, {64, 32}) {
        iso = 800;
        exposureIndex = 1600;
        baselineExposure = 0.75f;
    }
    decoders::eCodec Codec() const override { return decoders::CODEC_CINEMADNG; }
    bool IsLossy() const override { return false; }
    const maths::color::IProfile* Profile() const override { return &mProfile; }
    glm::vec2 DefaultScale() const override { return {1.0f, 1.0f}; }
    u64 FirstFrameNumber() const override { return 1; }
    u16 WhiteLevel() const override { return 4095; }
    u16 BlackLevel() const override { return 0; }

private:
    FakeProfile mProfile;
};

// Counts calls and remembers the frame path it was given. raise makes it throw and null makes it
// return nothing, the two failures LoadMetadata must report.
struct Builder {
    int calls = 0;
    std::string lastPath;
    bool raise = false;
    bool null = false;
    clip::MetadataBuilder Function() {
        // Captures this, so the Builder must outlive any clip holding the returned function.
        return [this](const std::string& path, const clip::ClipDNG&) -> std::unique_ptr<io::IMetadata> {
            ++calls;
            lastPath = path;
            if (raise) {
                throw std::runtime_error("Invalid DNG file");
            }
            if (null) {
                return nullptr;
            }
            return std::make_unique<FakeMetadata>();
        };
    }
};

TEST(ClipDNG, LoadMetadataTable) {
    struct Row {
        const char* why;
        bool open;
        std::optional<int> frame;
        bool raise, null;
        core::eError result;
    };
    const Row rows[] = {
        {"closed clip", false, std::nullopt, false, false, core::ERROR_CLIP_NOT_OPEN},
        {"closed clip with a frame", false, 1, false, false, core::ERROR_CLIP_NOT_OPEN},
        {"missing frame", true, 5, false, false, core::ERROR_INVALID_PATH},
        {"a frame that is a folder", true, 2, false, false, core::ERROR_INVALID_PATH},
        {"negative frame", true, -1, false, false, core::ERROR_FRAME_OUT_OF_RANGE},
        {"builder raises", true, std::nullopt, true, false, core::ERROR_FAILED},
        {"builder gives nothing", true, std::nullopt, false, true, core::ERROR_FAILED},
        {"first frame", true, std::nullopt, false, false, core::ERROR_NONE},
        {"named frame", true, 3, false, false, core::ERROR_NONE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Tree tree;
        // f_0002.dng is a folder, which Open accepts as a frame but LoadMetadata must refuse as a
        // path. Frame 5 does not exist.
        Make(tree.root / "A", {"f_0001.dng", "f_0002.dng/", "f_0003.dng"});
        Builder builder;
        builder.raise = row.raise;
        builder.null = row.null;
        clip::ClipDNG clip((tree.root / "A").string(), builder.Function());
        // Rows with open false never call Open, to test LoadMetadata on a closed clip.
        if (row.open) {
            ASSERT_EQ(clip.Open(), core::ERROR_NONE);
        }
        LogCapture log;
        EXPECT_EQ(clip.LoadMetadata(row.frame), row.result);
        // A builder that failed is the one refusal that says why; the others log nothing.
        const auto why = row.result == core::ERROR_FAILED
                             ? std::vector<LogCapture::Line>{{core::LOG_CHANNEL_ERROR,
                                                              "Failed to read DNG clip metadata: '" + clip.FirstFramePath() +
                                                                  "': Invalid DNG file"}}
                             : std::vector<LogCapture::Line>{};
        EXPECT_EQ(log.Lines(), why);
        EXPECT_EQ(clip.Metadata() != nullptr, row.result == core::ERROR_NONE);
        if (row.result == core::ERROR_NONE) {
            // A nullopt frame means frame 1, and "f_000" plus one digit rebuilds the path for
            // frames 1 and 3.
            EXPECT_EQ(builder.lastPath, (tree.root / "A" / ("f_000" + std::to_string(row.frame.value_or(1)) + ".dng")).string());
            // A second call, even for another frame, does not rebuild.
            EXPECT_EQ(clip.LoadMetadata(1), core::ERROR_NONE);
            EXPECT_EQ(builder.calls, 1);
        }
    }
}

// Files the DNG reader cannot make metadata of are refused with 20 and one error line naming the frame
// and the reason, since the editor itself shows only that the clip cannot be opened.
TEST(ClipDNG, DefaultBuilderRefusalsLogTheFrameAndWhy) {
    // Builds a 16 by 16 DNG from the given compression, photometric and samples-per-pixel fields,
    // with a CFA only for photometric 32803 and one 256-byte segment of 0x5A.
    const auto frame = [](uint16_t compression, uint16_t photometric, uint16_t samplesPerPixel) {
        test::DngFrame f;
        f.width = f.height = 16;
        f.compression = compression;
        f.photometric = photometric;
        f.samplesPerPixel = samplesPerPixel;
        f.cfa = photometric == 32803;
        f.segments = {std::vector<uint8_t>(256, 0x5A)};
        return test::BuildDng(f);
    };
    // A real VC-5 .gpr frame from the fixtures folder. It is linked rather than copied, and its
    // row is skipped with a note when the file is absent.
    const fs::path gpr = fs::path(LUMIVAR_REAL_FIXTURES) / "dng" / "gopro_hero6_GOPR0024_vc5.gpr";
    struct Row {
        const char* why;
        std::optional<std::vector<uint8_t>> bytes; // none: a link to the real file
        std::string reason;
    };
    const Row rows[] = {
        {"no DNG at all", std::vector<uint8_t>{}, "Invalid DNG file"},
        {"Adobe lossy LinearRaw (34892)", frame(34892, 34892, 3), "Unsupported DNG compression"},
        {"VC-5 (9)", frame(9, 32803, 1), "Unsupported DNG compression"},
        {"a real VC-5 GoPro GPR", std::nullopt, "Unsupported DNG compression"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Tree tree;
        const fs::path folder = tree.root / "A";
        fs::create_directories(folder);
        const fs::path framePath = folder / "f_0001.dng";
        if (row.bytes) {
            // An empty byte vector writes an empty frame file.
            WriteFile(framePath, std::string(row.bytes->begin(), row.bytes->end()));
        } else if (fs::exists(gpr)) {
            fs::create_symlink(gpr, framePath);
        } else {
            std::cout << "real fixture " << gpr << " absent: row skipped\n";
            continue;
        }
        clip::ClipDNG clip(folder.string());
        // Open succeeds on all of these files; the refusal has to come from LoadMetadata with the
        // default builder.
        ASSERT_EQ(clip.Open(), core::ERROR_NONE);
        LogCapture log;
        EXPECT_EQ(clip.LoadMetadata(std::nullopt), core::ERROR_FAILED);
        EXPECT_EQ(nullptr, clip.Metadata());
        const std::vector<LogCapture::Line> expected{
            {core::LOG_CHANNEL_ERROR, "Failed to read DNG clip metadata: '" + framePath.string() + "': " + row.reason}};
        EXPECT_EQ(log.Lines(), expected);
    }
}

TEST(ClipDNG, DefaultParametersCopyTheMetadata) {
    Tree tree;
    Make(tree.root / "A", {"f_0001.dng"});
    Builder builder;
    clip::ClipDNG clip((tree.root / "A").string(), builder.Function());
    ASSERT_EQ(clip.Open(), core::ERROR_NONE);
    ASSERT_EQ(clip.LoadMetadata(std::nullopt), core::ERROR_NONE);
    LogCapture log;
    const RawParameters p = clip.DefaultParameters();
    RawParameters expected;
    expected.iso = 800;
    expected.exposureIndex = 1600;
    expected.baselineExposure = 0.75f;
    expected.whiteBalance = WhiteBalance{4800.0f, -3.0f};
    // Compares the whole struct byte for byte against a default RawParameters with only ISO,
    // exposure index, baseline exposure and white balance set. Any other field the copy changed
    // would fail the test.
    EXPECT_EQ(0, std::memcmp(&p, &expected, sizeof p));
    EXPECT_TRUE(log.Lines().empty());
}

TEST(ClipDNG, MalformedGlobalSidecarIsLoggedAndTheDefaultsStillComeBack) {
    Tree tree;
    Make(tree.root / "A", {"f_0001.dng"});
    // The global sidecar at the tree root is not JSON, while A.as-shot beside the clip folder sets
    // contrast 5.
    WriteFile(tree.root / "global.as-shot", "{ not json");
    WriteFile(tree.root / "A.as-shot", R"({"contrast": 5})");
    Builder builder;
    const std::string folder = (tree.root / "A").string();
    clip::ClipDNG clip(folder, builder.Function());
    ASSERT_EQ(clip.Open(), core::ERROR_NONE);
    ASSERT_EQ(clip.LoadMetadata(std::nullopt), core::ERROR_NONE);
    LogCapture log;
    const RawParameters p = clip.DefaultParameters();
    // The bad sidecar stops neither the metadata's ISO nor the valid sidecar's contrast from
    // coming back.
    EXPECT_EQ(p.iso.get(), 800);
    EXPECT_EQ(p.contrast.get(), 5.0f);
    // Two error lines follow, one naming the bad file and one naming the clip folder.
    EXPECT_EQ(log.Messages(core::LOG_CHANNEL_ERROR),
              (std::vector<std::string>{"Failed to load and apply sidecar: " + (tree.root / "global.as-shot").string(),
                                        "Error discovering/applying sidecars for DNG clip: " + folder}));
}

TEST(ClipDNG, DefaultsAreCachedForTheClipsLife) {
    Tree tree;
    Make(tree.root / "A", {"f_0001.dng"});
    WriteFile(tree.root / "A.as-shot", R"({"contrast": 5})");
    Builder builder;
    clip::ClipDNG clip((tree.root / "A").string(), builder.Function());
    ASSERT_EQ(clip.Open(), core::ERROR_NONE);
    ASSERT_EQ(clip.LoadMetadata(std::nullopt), core::ERROR_NONE);
    EXPECT_EQ(clip.DefaultParameters().contrast.get(), 5.0f);
    WriteFile(tree.root / "A.as-shot", R"({"contrast": 9})");
    // Rewriting the sidecar to 9 after the first call changes nothing, because the first result is
    // reused.
    EXPECT_EQ(clip.DefaultParameters().contrast.get(), 5.0f);
}

TEST(ClipDNG, DefaultsBeforeLoadMetadataCacheNothing) {
    Tree tree;
    Make(tree.root / "A", {"f_0001.dng"});
    WriteFile(tree.root / "A.as-shot", R"({"contrast": 5})");
    Builder builder;
    clip::ClipDNG clip((tree.root / "A").string(), builder.Function());
    ASSERT_EQ(clip.Open(), core::ERROR_NONE);
    // With no metadata yet, ISO and baseline exposure are empty while the sidecar's contrast still
    // applies. The later call shows this early result was not kept.
    const RawParameters early = clip.DefaultParameters();
    EXPECT_FALSE(early.iso.has_value());
    EXPECT_FALSE(early.baselineExposure.has_value());
    EXPECT_EQ(early.contrast.get(), 5.0f);
    ASSERT_EQ(clip.LoadMetadata(std::nullopt), core::ERROR_NONE);
    const RawParameters later = clip.DefaultParameters();
    EXPECT_EQ(later.iso.get(), 800);
    EXPECT_EQ(later.contrast.get(), 5.0f);
}

} // namespace
