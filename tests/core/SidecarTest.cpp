/*
 * Tests how per-clip and global sidecar files are found above a clip and merged into a
 * RawParameters record. Tree builds a folder chain 20 deep in a temporary folder and names folders
 * by distance from the clip; each test writes sidecars at chosen levels, calls ApplySidecars on a
 * clip path and compares the whole record byte for byte with one built by hand, along with the
 * error lines LogCapture collected. The tables show which JSON values each key accepts, that a bad
 * file is abandoned whole while the other files still apply, that nearer files override farther
 * ones field by field, and which paths count as candidates.
 */
#include "core/Sidecar.h"

#include "fixtures/core/LogCapture.h"
#include "fixtures/core/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace velkor::lumivar;
using velkor::lumivar::testing::LogCapture;
using velkor::lumivar::testing::TempDir;
using velkor::lumivar::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

// Up(17), used by the depth test, lands on d4, still inside the temporary folder.
constexpr int kDepth = 20;

// A clip path 20 folders deep inside its own temporary folder, so the upward walk (16 folders) never
// leaves the tree and a stray global file elsewhere cannot leak in.
struct Tree {
    TempDir temp;
    fs::path parent;
    Tree() {
        parent = temp.Path();
        // The path ends in d1 through d20; create_directories then makes the whole chain at once.
        for (int i = 1; i <= kDepth; ++i) {
            parent /= "d" + std::to_string(i);
        }
        fs::create_directories(parent);
    }
    // The folder n levels above the clip, its parent counting as 1.
    fs::path Up(int n) const {
        // Up(1) returns parent unchanged and each further level removes one component, so Up(3) is
        // d18.
        fs::path folder = parent;
        for (int i = 1; i < n; ++i) {
            folder = folder.parent_path();
        }
        return folder;
    }
};

// Raw bytes of the record, padding included, so comparing two of them checks every value and flag
// at once.
std::string Bytes(const RawParameters& p) { return std::string(reinterpret_cast<const char*>(&p), sizeof p); }

// Each abandoned file logs this prefix followed by its path.
const std::string kLoadFailed = "Failed to load and apply sidecar: ";

struct KeyRow {
    const char* why;
    std::string json;
    std::function<void(RawParameters&)> expect; // null: the file is abandoned (36)
    // Error lines expected even when the file is applied; the loop appends the abandon line
    // itself.
    std::vector<std::string> errors = {};
};

// Number rules the rows show: integer keys cut toward zero and read booleans as 0 or 1; a value
// outside float or i32 range abandons the file, as do wrong types such as a number for a boolean
// or enum key.
TEST(Sidecar, KeyTable) {
    const auto none = nullptr;
    // Enum names match in any case except LUT labels, where a wrong label only logs and leaves
    // LUT_NONE; a lone temperature gets tint 10 and a lone tint gets temperature 5500; tone
    // mapping stays off alongside a log gamma; a custom path applies only with the Custom LUT;
    // unknown keys, a top-level array, a byte-order mark and text after the object are ignored,
    // while comments, empty files and malformed JSON abandon the file.
    const KeyRow rows[] = {
        {"no key", "{}", [](RawParameters&) {}},
        {"highlight recovery", R"({"highlight-recovery": false})", [](RawParameters& p) { p.highlightRecovery = HIGHLIGHT_RECOVERY_OFF; }},
        {"highlight recovery number", R"({"highlight-recovery": 1})", none},
        {"texture any case", R"({"texture": "analogue"})", [](RawParameters& p) { p.texture = DITHER_ANALOGUE; }},
        {"texture unknown", R"({"texture": "Grainy"})", none},
        {"texture intensity", R"({"texture-intensity": 0.25})", [](RawParameters& p) { p.textureIntensity = 0.25f; }},
        {"texture intensity beyond FLT_MAX", R"({"texture-intensity": 1e39})", none},
        {"exposure index cut toward zero", R"({"exposure-index": 800.7})", [](RawParameters& p) { p.exposureIndex = 800; }},
        {"exposure index -0.9", R"({"exposure-index": -0.9})", [](RawParameters& p) { p.exposureIndex = 0; }},
        {"exposure index boolean", R"({"exposure-index": true})", [](RawParameters& p) { p.exposureIndex = 1; }},
        {"exposure index 1e20", R"({"exposure-index": 1e20})", none},
        {"exposure index 5000000000", R"({"exposure-index": 5000000000})", none},
        {"exposure index -5000000000", R"({"exposure-index": -5000000000})", none},
        {"exposure ev boolean", R"({"exposure-ev": true})", [](RawParameters& p) { p.exposure = 1.0f; }},
        {"exposure ev", R"({"exposure-ev": -1.5})", [](RawParameters& p) { p.exposure = -1.5f; }},
        {"contrast", R"({"contrast": 12})", [](RawParameters& p) { p.contrast = 12.0f; }},
        {"highlights", R"({"exposure-highlights": -30})", [](RawParameters& p) { p.highlights = -30.0f; }},
        {"shadows", R"({"exposure-shadows": 40})", [](RawParameters& p) { p.shadows = 40.0f; }},
        {"blacks", R"({"exposure-blacks": -2})", [](RawParameters& p) { p.blacks = -2.0f; }},
        {"temperature alone", R"({"white-balance-temperature": 4300})", [](RawParameters& p) { p.whiteBalance = WhiteBalance{4300, 10}; }},
        {"tint alone", R"({"white-balance-tint": -5})", [](RawParameters& p) { p.whiteBalance = WhiteBalance{5500, -5}; }},
        {"temperature 0 stored as given", R"({"white-balance-temperature": 0, "white-balance-tint": 3})",
         [](RawParameters& p) { p.whiteBalance = WhiteBalance{0, 3}; }},
        {"saturation string", R"({"saturation": "high"})", none},
        {"saturation", R"({"saturation": 120})", [](RawParameters& p) { p.saturation = 120.0f; }},
        {"roll-offs", R"({"highlight-roll-off": "HIGH", "shadow-roll-off": "off"})",
         [](RawParameters& p) { p.highlightRollOff = ROLL_OFF_HIGH; p.shadowRollOff = ROLL_OFF_NONE; }},
        {"gamma any case", R"({"gamma-space": "sony s-log3"})", [](RawParameters& p) { p.gamma = GAMMA_SLOG3; }},
        {"colour space lower case", R"({"color-space": "rec.2020"})", [](RawParameters& p) { p.colorSpace = COLOR_SPACE_REC2020; }},
        {"colour space unknown", R"({"color-space": "ProPhoto"})", none},
        {"lut None", R"({"lut": "None"})", [](RawParameters& p) { p.lut = LUT_NONE; }},
        {"lut none is invalid", R"({"lut": "none"})", [](RawParameters& p) { p.lut = LUT_NONE; }, {"Invalid LUT label: 'none'"}},
        {"lut custom is case-sensitive", R"({"lut": "custom"})", [](RawParameters& p) { p.lut = LUT_NONE; }, {"Invalid LUT label: 'custom'"}},
        {"lut built in", R"({"lut": "ARRI LogC3 to Rec. 709"})", [](RawParameters& p) { p.lut = LUT_LOGC3_TO_REC709; }},
        {"lut custom with path", R"({"lut": "Custom", "custom-lut-path": "/luts/\u03a9 grade.cube"})",
         [](RawParameters& p) { p.lut = LUT_CUSTOM; p.customLutPath = FixedWideString(u"/luts/\u03A9 grade.cube"); }},
        {"path without custom lut", R"({"custom-lut-path": "/luts/a.cube"})", [](RawParameters&) {}},
        {"path holding U+0000", R"({"lut": "Custom", "custom-lut-path": "/luts/a\u0000b.cube"})", none},
        {"lut number", R"({"lut": 3})", none},
        {"gamut compression with sRGB", R"({"gamma-space": "sRGB", "gamut-compression": true})",
         [](RawParameters& p) { p.gamma = GAMMA_SRGB; p.gamutCompression = GAMUT_COMPRESSION_ON; }},
        {"tone mapping with a log gamma", R"({"gamma-space": "Sony S-Log3", "tone-mapping-operator-709": true})",
         [](RawParameters& p) { p.gamma = GAMMA_SLOG3; p.toneMapping = TONE_MAP_NONE; }},
        {"tone mapping alone", R"({"tone-mapping-operator-709": true})", [](RawParameters& p) { p.toneMapping = TONE_MAP_SDR; }},
        {"gamut compression number", R"({"gamut-compression": 1})", none},
        {"output levels", R"({"output-white-level": 0.9, "output-black-level": 0.1})",
         [](RawParameters& p) { p.outputWhiteLevel = 0.9f; p.outputBlackLevel = 0.1f; }},
        {"output level beyond FLT_MAX", R"({"output-white-level": -1e300})", none},
        {"unknown key ignored", R"({"iso": 3200, "exposure-ev": 1})", [](RawParameters& p) { p.exposure = 1.0f; }},
        {"array applies nothing", R"([{"exposure-ev": 1}])", [](RawParameters&) {}},
        {"trailing garbage", R"({"contrast": 3} trailing {)", [](RawParameters& p) { p.contrast = 3.0f; }},
        {"byte-order mark", "\xEF\xBB\xBF{\"contrast\": 4}", [](RawParameters& p) { p.contrast = 4.0f; }},
        {"comment", "// note\n{\"contrast\": 4}", none},
        {"empty file", "", none},
        {"malformed", R"({"contrast": })", none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Tree tree;
        const fs::path clip = tree.parent / "A001";
        // The clip is a folder, and its per-clip sidecar sits beside it under the clip's name with
        // the .as-shot extension.
        fs::create_directory(clip);
        const fs::path sidecar = tree.parent / "A001.as-shot";
        WriteFile(sidecar, row.json);
        LogCapture log;
        RawParameters p;
        // Each row starts from an empty record, so the expected record is the default with the
        // row's lambda applied.
        const core::eError result = io::ApplySidecars(clip, p);
        RawParameters expected;
        std::vector<std::string> errors = row.errors;
        if (row.expect) {
            row.expect(expected);
            EXPECT_EQ(result, core::ERROR_NONE);
        } else {
            // An abandoned file leaves the record untouched and adds one error line naming the
            // file.
            EXPECT_EQ(result, core::ERROR_SIDECAR_FAILED);
            errors.push_back(kLoadFailed + sidecar.string());
        }
        // Byte comparison makes an unexpected extra field fail the row, not only a wrong value.
        EXPECT_TRUE(Bytes(p) == Bytes(expected)) << "record differs";
        EXPECT_EQ(log.Messages(core::LOG_CHANNEL_ERROR), errors);
        EXPECT_TRUE(log.Messages(core::LOG_CHANNEL_INFO).empty());
    }
}

TEST(Sidecar, NoSidecarLeavesTheRecord) {
    Tree tree;
    LogCapture log;
    RawParameters p;
    p.iso = 800;
    const std::string before = Bytes(p);
    // With no sidecar anywhere up the tree the call succeeds, keeps the preset iso and logs
    // nothing.
    EXPECT_EQ(io::ApplySidecars(tree.parent / "A001", p), core::ERROR_NONE);
    EXPECT_EQ(Bytes(p), before);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(Sidecar, PerClipOverridesGlobalFieldByField) {
    Tree tree;
    WriteFile(tree.parent / "global.as-shot", R"({"exposure-ev": 1, "contrast": 5})");
    // Both files set exposure; the per-clip 2 beats the global 1, while contrast, set only
    // globally, survives.
    WriteFile(tree.parent / "A001.as-shot", R"({"exposure-ev": 2})");
    RawParameters p;
    EXPECT_EQ(io::ApplySidecars(tree.parent / "A001", p), core::ERROR_NONE);
    EXPECT_EQ(p.exposure.get(), 2.0f);
    EXPECT_EQ(p.contrast.get(), 5.0f);
}

// The middle file fails on its saturation string and is skipped whole, so its exposure 7 never
// lands; the far file's values and the per-clip exposure still apply, and the result reports the
// failure.
TEST(Sidecar, OneBadFileOfThree) {
    Tree tree;
    WriteFile(tree.Up(3) / "global.as-shot", R"({"exposure-ev": 1, "contrast": 5, "saturation": 90})");
    WriteFile(tree.Up(2) / "global.as-shot", R"({"exposure-ev": 7, "saturation": "high"})");
    WriteFile(tree.parent / "A001.as-shot", R"({"exposure-ev": 2})");
    LogCapture log;
    RawParameters p;
    EXPECT_EQ(io::ApplySidecars(tree.parent / "A001", p), core::ERROR_SIDECAR_FAILED);
    EXPECT_EQ(p.exposure.get(), 2.0f);
    EXPECT_EQ(p.contrast.get(), 5.0f);
    EXPECT_EQ(p.saturation.get(), 90.0f);
    EXPECT_EQ(log.Messages(core::LOG_CHANNEL_ERROR),
              std::vector<std::string>{kLoadFailed + (tree.Up(2) / "global.as-shot").string()});
}

TEST(Sidecar, SearchDepthIsSixteenFolders) {
    struct Row { int level; bool read; };
    // Up(1) is the clip's parent and Up(16) the farthest folder read; a file at Up(17) is not
    // read.
    for (const Row row : {Row{1, true}, Row{16, true}, Row{17, false}}) {
        SCOPED_TRACE(row.level);
        Tree tree;
        WriteFile(tree.Up(row.level) / "global.as-shot", R"({"contrast": 9})");
        RawParameters p;
        EXPECT_EQ(io::ApplySidecars(tree.parent / "A001", p), core::ERROR_NONE);
        EXPECT_EQ(p.contrast.has_value(), row.read);
    }
}

TEST(Sidecar, CandidatesAndWhatIsSkipped) {
    struct Row {
        const char* why;
        std::function<void(const Tree&)> make;
        std::string clip; // relative to the clip's parent
        std::optional<float> contrast;
    };
    // Rows show that the clip's own folder is never searched, that the per-clip name drops a file
    // clip's extension, that a folder or a self-referencing link named global.as-shot is passed
    // over, that a link to a regular file is followed, and that trailing separators on the clip
    // path are ignored.
    const Row rows[] = {
        {"global inside the CinemaDNG folder is not read",
         [](const Tree& t) { WriteFile(t.parent / "A001" / "global.as-shot", R"({"contrast": 1})"); }, "A001", std::nullopt},
        {"per-clip file of a folder clip",
         [](const Tree& t) { fs::create_directory(t.parent / "A001"); WriteFile(t.parent / "A001.as-shot", R"({"contrast": 2})"); },
         "A001", 2.0f},
        {"per-clip file of a .mov clip",
         [](const Tree& t) { WriteFile(t.parent / "A001.mov", ""); WriteFile(t.parent / "A001.as-shot", R"({"contrast": 3})"); },
         "A001.mov", 3.0f},
        {"a folder named global.as-shot is skipped",
         [](const Tree& t) { fs::create_directory(t.parent / "global.as-shot"); }, "A001", std::nullopt},
        {"trailing separator behaves like none",
         [](const Tree& t) {
             WriteFile(t.parent / "A001" / "global.as-shot", R"({"contrast": 1})");
             WriteFile(t.parent / "A001.as-shot", R"({"contrast": 4})");
         },
         "A001/", 4.0f},
        {"two trailing separators",
         [](const Tree& t) {
             WriteFile(t.parent / "A001" / "global.as-shot", R"({"contrast": 1})");
             WriteFile(t.parent / "global.as-shot", R"({"contrast": 5})");
         },
         "A001//", 5.0f},
        {"a global file linking to itself counts as absent",
         [](const Tree& t) { fs::create_symlink("global.as-shot", t.parent / "global.as-shot"); }, "A001", std::nullopt},
        {"a global file linking to a file is read",
         [](const Tree& t) {
             WriteFile(t.Up(3) / "real.json", R"({"contrast": 6})");
             // The target's name does not matter; only the link's name, global.as-shot, is
             // searched for.
             fs::create_symlink(t.Up(3) / "real.json", t.parent / "global.as-shot");
         },
         "A001", 6.0f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Tree tree;
        row.make(tree);
        LogCapture log;
        RawParameters p;
        // The clip text is joined with a plain slash so trailing separators reach ApplySidecars
        // exactly as written in the row.
        EXPECT_EQ(io::ApplySidecars(fs::path(tree.parent.string() + "/" + row.clip), p), core::ERROR_NONE);
        EXPECT_EQ(p.contrast.ToOptional(), row.contrast);
        // Skipped candidates log nothing.
        EXPECT_TRUE(log.Lines().empty());
    }
}

TEST(Sidecar, ReadRaisesForAMissingFileAndLogs) {
    Tree tree;
    LogCapture log;
    const fs::path missing = tree.parent / "nope.as-shot";
    // Called directly, ReadAsShotSidecar throws for a missing file and logs the open failure,
    // whereas ApplySidecars treats a missing file as absent.
    EXPECT_THROW((void)io::ReadAsShotSidecar(missing), std::runtime_error);
    EXPECT_EQ(log.Messages(core::LOG_CHANNEL_ERROR),
              std::vector<std::string>{"Failed to open 'As-Shot' sidecar: " + missing.string()});
}

// ApplyAsShotSidecar copies the nearer record's set fields over target; the custom path crosses
// only when the nearer record sets lut to custom and carries a path.
TEST(Sidecar, ApplyCopiesTheCustomPathOnlyWithCustomLut) {
    RawParameters target;
    target.lut = LUT_CUSTOM;
    target.customLutPath = FixedWideString(u"/far.cube");
    RawParameters nearer;
    nearer.lut = LUT_CUSTOM; // no path: the farther path stays
    io::ApplyAsShotSidecar(nearer, target);
    EXPECT_EQ(target.customLutPath.View(), u"/far.cube");
    RawParameters other;
    other.lut = LUT_SLOG3_TO_REC709;
    other.customLutPath = FixedWideString(u"/ignored.cube");
    // A non-custom LUT replaces the custom one but its path is not copied, so the old path stays
    // behind the new LUT.
    io::ApplyAsShotSidecar(other, target);
    EXPECT_EQ(target.lut.get(), LUT_SLOG3_TO_REC709);
    EXPECT_EQ(target.customLutPath.View(), u"/far.cube");
}

TEST(Sidecar, NameLookups) {
    // Comparison ignores ASCII case but not length: a trailing space makes the names differ.
    EXPECT_TRUE(io::EqualsIgnoreCase("Rec.709", "REC.709"));
    EXPECT_FALSE(io::EqualsIgnoreCase("Rec.709", "Rec.709 "));
    // Only A to Z fold: the bytes of "Ω" and "ω" differ and stay different.
    EXPECT_FALSE(io::EqualsIgnoreCase("\xCE\xA9", "\xCF\x89"));
    // "Rec.709" is a colour space and a gamma name; each table answers for its own.
    EXPECT_EQ(io::ColorSpaceFromString("rec.709"), COLOR_SPACE_REC709);
    // The same label resolves in both the colour-space and gamma tables, each to its own enum.
    EXPECT_EQ(io::GammaFromString("REC.709"), GAMMA_REC709);
    EXPECT_EQ(io::GammaFromString("blackmagic film gen. 1"), GAMMA_FILMGEN1);
    // An unknown roll-off name throws runtime_error whose text quotes the name exactly as given.
    try {
        (void)io::RollOffFromString("Extreme");
        FAIL() << "no raise";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "String value: Extreme not found in map");
    }
}

} // namespace
