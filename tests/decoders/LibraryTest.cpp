/*
 * Tests for Library: opening clip paths into error codes, the formats listed when no ProRes RAW
 * library is present, start and stop of the AAC dependency around a library's life, per-family
 * decoder creation, and built-in and custom LUT caching. Scoped guards install a scripted AAC
 * start-up or a fake raw pipeline factory and clear it on exit, so no test leaks its hooks into
 * the next. Libraries are made with a missing library folder, so the ProRes RAW dependency never
 * loads. A LogCapture records log lines that the tests match exactly or by prefix.
 */
#include "decoders/Library.h"

#include "DecoderTestSupport.h"
#include "audio/AacStartup.h"
#include "core/ModulePath.h"
#include "decoders/Metrics.h"
#include "fixtures/core/LogCapture.h"
#include "pipeline/ILut.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

namespace velkor::lumivar::decoders {
namespace {

using testing::LogCapture;

// Matches a whole line exactly; use CountLines for a line with a variable tail.
bool HasLine(const LogCapture& log, core::eLogChannel channel, const std::string& text) {
    const auto lines = log.Messages(channel);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

size_t CountLines(const LogCapture& log, core::eLogChannel channel, const std::string& prefix) {
    size_t n = 0;
    for (const auto& line : log.Messages(channel)) {
        // rfind from position 0 only matches at the start, so this counts lines beginning with the
        // prefix: "Failed to create decoder: X" counts for the prefix "Failed to create decoder:
        // ".
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

// --- OpenClip ---------------------------------------------------------------------------------

class OpenClipTest : public ::testing::Test {
protected:
    // Builds four kinds of path: a folder holding one frame, a folder with no frames, a text file
    // and a small .mov file.
    void SetUp() override {
        testing::WriteClip(mFolder / "clip", {test::BuildDng(testing::StripFrame(1))});
        std::filesystem::create_directories(mFolder / "empty");
        test::WriteFile(mFolder / "notes.txt", {'h', 'i'});
        test::WriteFile(mFolder / "movie.mov", {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
    }
    test::TempFolder mFolder;
};

TEST_F(OpenClipTest, ResultTableNeverThrows) {
    std::error_code ec;
    // The error_code overloads never throw, so if the links can't be made the loop row still finds
    // no usable path there.
    std::filesystem::create_symlink("loop_b", mFolder / "loop_a", ec);
    std::filesystem::create_symlink("loop_a", mFolder / "loop_b", ec);
    // 300 characters plus the extension in a single path component.
    const std::string longName = (mFolder / std::string(300, 'n')).string() + ".dng";
    struct Row {
        std::string path;
        core::eError error;
        std::string why;
    };
    const std::vector<Row> rows{
        {(mFolder / "clip").string(), core::ERROR_NONE, "a folder of frames"},
        {testing::FramePath(mFolder / "clip", 1).string(), core::ERROR_NONE, "a frame file opens its folder"},
        {(mFolder / "empty").string(), core::ERROR_NO_FRAME_NUMBER, "a folder without .dng files"},
        {(mFolder / "missing").string(), core::ERROR_INVALID_PATH, "nothing there"},
        {(mFolder / "notes.txt").string(), core::ERROR_UNSUPPORTED_FORMAT, "no row for .txt"},
        {(mFolder / "movie.mov").string(), core::ERROR_UNSUPPORTED_FORMAT, ".mov without the ProRes RAW library"},
        {(mFolder / "loop_a").string(), core::ERROR_INVALID_PATH, "a symbolic link loop"},
        {longName, core::ERROR_INVALID_PATH, "a name longer than the system allows"},
    };
    for (const auto& row : rows) {
        core::eError error = core::ERROR_NONE;
        std::unique_ptr<clip::IClip> clip;
        EXPECT_NO_THROW(clip = Library::OpenClip(row.path, error)) << row.why;
        EXPECT_EQ(error, row.error) << row.why;
        // A clip must come back exactly when the error is ERROR_NONE, never a clip together with
        // an error.
        EXPECT_EQ(clip != nullptr, row.error == core::ERROR_NONE) << row.why;
    }
}

TEST_F(OpenClipTest, UpperCaseExtensionOpensTheParentFolder) {
    // A second frame name with an upper-case extension, in the folder already holding frame 1.
    const auto upper = mFolder / "clip" / "clip_000002.DNG";
    std::filesystem::copy_file(testing::FramePath(mFolder / "clip", 1), upper);
    core::eError error = core::ERROR_FAILED;
    auto clip = Library::OpenClip(upper.string(), error);
    ASSERT_EQ(error, core::ERROR_NONE);
    ASSERT_NE(clip, nullptr);
    // Opening a frame file gives a clip rooted at its folder, not at the file.
    EXPECT_EQ(clip->Path(), (mFolder / "clip"));
    EXPECT_EQ(clip->Container(), CONTAINER_DNG);
}

TEST(SupportedFormatsTest, WithoutTheProResRawLibraryOnlyCinemaDng) {
    // The folder does not exist, so no ProRes RAW library can be loaded and only the built-in
    // CinemaDNG row is left.
    const auto rows = Library::SupportedFormats(std::filesystem::path("/nonexistent-folder"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].codec, CODEC_CINEMADNG);
    EXPECT_EQ(rows[0].container, CONTAINER_DNG);
    EXPECT_EQ(rows[0].name, "CinemaDNG");
    EXPECT_EQ(rows[0].shortName, "DNG");
}

// --- audio start-up ---------------------------------------------------------------------------

class ScriptedStartup final : public audio::IAacStartup {
public:
    // Counts calls and hands back the scripted results, so a test can check how many times the
    // library started and stopped.
    ScriptedStartup(audio::StartupResult start, i32 stop) : mStart(start), mStop(stop) {}
    audio::StartupResult Start() override {
        ++starts;
        return mStart;
    }
    i32 Stop() override {
        ++stops;
        return mStop;
    }
    int starts = 0;
    int stops = 0;

private:
    audio::StartupResult mStart;
    i32 mStop;
};

class StartupGuard {
public:
    // Installs the scripted start-up before any library is made; the destructor clears it so later
    // tests use none.
    explicit StartupGuard(std::shared_ptr<audio::IAacStartup> s) { audio::SetAacStartup(std::move(s)); }
    ~StartupGuard() { audio::SetAacStartup(nullptr); }
};

std::shared_ptr<Library> MakeLibrary(std::shared_ptr<gpu::IContext> context = nullptr,
                                     std::shared_ptr<IMetrics> metrics = nullptr) {
    // The folder does not exist, so each library made here logs the ProRes RAW warning and runs
    // without it.
    return std::make_shared<Library>("/nonexistent-folder", core::GetModulePath(), context, std::move(metrics));
}

TEST(LibraryStartupTest, StopsOnlyAfterAGoodStart) {
    const std::string comFailure =
        "Failed to initialize COM library in MediaFoundationAacDecoder::InitialiseDependencies. Error code: "
        "-2147024882";
    struct Row {
        audio::StartupResult start;
        i32 stop;
        int stops;
        std::string error; // the channel-1 line expected from start or stop, if any
    };
    const std::vector<Row> rows{
        {{0, 0}, 0, 1, ""},
        {{audio::kStartupFalse, 0}, 0, 1, ""},
        {{audio::kStartupChangedMode, 0}, 0, 1, ""},
        {{0, -1}, 0, 0, "Failed to initialize MediaFoundation AAC dependency."},
        {{static_cast<i32>(0x8007000Eu), 0}, 0, 0, comFailure},
        {{0, 0}, -5, 1, "Error shutting down MediaFoundation AAC dependency."},
    };
    for (const auto& row : rows) {
        auto script = std::make_shared<ScriptedStartup>(row.start, row.stop);
        // Declared before the library, so the scripted start-up outlives it and still answers the
        // Stop made while the library is torn down.
        StartupGuard guard(script);
        LogCapture log;
        auto library = MakeLibrary();
        // AAC decoders made meanwhile see whether the start succeeded; the outcome goes with the library.
        const bool apartment = row.start.apartment >= 0 || row.start.apartment == audio::kStartupChangedMode;
        // The start counts as failed when the apartment result is negative and not
        // kStartupChangedMode, or the start result is negative; each such row expects no Stop
        // call.
        const bool startFailed = !apartment || row.start.start < 0;
        EXPECT_EQ(audio::AacStartFailed(), startFailed);
        library.reset();
        // The failure flag belongs to the library, so it is cleared once the library is gone.
        EXPECT_FALSE(audio::AacStartFailed());
        EXPECT_EQ(script->starts, 1);
        EXPECT_EQ(script->stops, row.stops) << row.error;
        EXPECT_TRUE(HasLine(log, core::LOG_CHANNEL_INFO, "Initialising MediaFoundation AAC dependency..."));
        EXPECT_TRUE(HasLine(log, core::LOG_CHANNEL_INFO, "Shutting down MediaFoundation AAC dependency..."));
        if (!row.error.empty()) {
            EXPECT_TRUE(HasLine(log, core::LOG_CHANNEL_ERROR, row.error)) << row.error;
        }
        // Expected on every row, because the library folder never exists.
        EXPECT_TRUE(HasLine(log, core::LOG_CHANNEL_ERROR,
                            "Warning, failed to load ProRes RAW dependency, ProRes RAW support disabled."));
    }
}

TEST(LibraryStartupTest, TwoLibrariesInTurnStartAndStopTwice) {
    auto script = std::make_shared<ScriptedStartup>(audio::StartupResult{0, 0}, 0);
    StartupGuard guard(script);
    // Each library starts on creation and stops on release, so two made in turn give two of each.
    MakeLibrary().reset();
    MakeLibrary().reset();
    EXPECT_EQ(script->starts, 2);
    EXPECT_EQ(script->stops, 2);
}

// --- decoders ---------------------------------------------------------------------------------

class FactoryGuard {
public:
    // Replaces the raw pipeline factory for the scope and restores none afterwards.
    explicit FactoryGuard(PipelineFactory f) { SetRawPipelineFactory(std::move(f)); }
    ~FactoryGuard() { SetRawPipelineFactory(nullptr); }
};

TEST(LibraryDecoderTest, OneDecoderPerFamilyMadeOnceUnderConcurrentFirstUse) {
    testing::FakePipelineFactory pipelines;
    FactoryGuard guard(pipelines.Factory());
    auto library = MakeLibrary(std::make_shared<testing::RecordingContext>());
    std::vector<std::shared_ptr<IDecoder>> got(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
        // i is captured by value and each thread writes only its own slot, so the threads never
        // write the same element.
        threads.emplace_back([&, i] { got[i] = library->GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG); });
    }
    for (auto& t : threads) {
        t.join();
    }
    ASSERT_NE(got[0], nullptr);
    for (const auto& d : got) {
        EXPECT_EQ(d, got[0]);
    }
    // The concurrent first calls built a single pipeline, so the decoder for the family was made
    // once.
    EXPECT_EQ(pipelines.made->load(), 1);
    // Both MOV families come back empty because no library for them was loaded.
    EXPECT_EQ(library->GetDecoder(CODEC_PRORES_RAW, CONTAINER_MOV), nullptr) << "no ProRes RAW library loaded";
    EXPECT_EQ(library->GetDecoder(CODEC_NRAW, CONTAINER_MOV), nullptr);
}

TEST(LibraryDecoderTest, NullContextOrFailingBuildGivesEmptyWithOneLogAndIsRetried) {
    {
        testing::FakePipelineFactory pipelines;
        FactoryGuard guard(pipelines.Factory());
        auto library = MakeLibrary(nullptr);
        LogCapture log;
        EXPECT_EQ(library->GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG), nullptr);
        EXPECT_EQ(CountLines(log, core::LOG_CHANNEL_ERROR, "Failed to create decoder: "), 1u);
        // With a null context no pipeline is built at all.
        EXPECT_EQ(pipelines.made->load(), 0);
    }
    testing::FakePipelineFactory failing;
    failing.fail = true;
    FactoryGuard guard(failing.Factory());
    auto library = MakeLibrary(std::make_shared<testing::RecordingContext>());
    LogCapture log;
    EXPECT_EQ(library->GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG), nullptr);
    EXPECT_TRUE(HasLine(log, core::LOG_CHANNEL_ERROR, "Failed to create decoder: Compute build error"));
    testing::FakePipelineFactory working;
    // Swaps the factory directly; the guard still clears it when the test ends.
    SetRawPipelineFactory(working.Factory());
    EXPECT_NE(library->GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG), nullptr) << "a failure is not stored";
}

TEST(LibraryDecoderTest, LibraryNotOwnedBySharedPtrGivesEmptyInsteadOfThrowing) {
    testing::FakePipelineFactory pipelines;
    FactoryGuard guard(pipelines.Factory());
    // A library on the stack, not owned by any shared_ptr.
    Library library("/nonexistent-folder", core::GetModulePath(), std::make_shared<testing::RecordingContext>(), nullptr);
    LogCapture log;
    EXPECT_EQ(library.GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG), nullptr);
    // The failure is logged once and reported as an empty decoder.
    EXPECT_EQ(CountLines(log, core::LOG_CHANNEL_ERROR, "Failed to create decoder: "), 1u);
}

TEST(LibraryDecoderTest, LibraryIsDestroyedWhenReleased) {
    testing::FakePipelineFactory pipelines;
    FactoryGuard guard(pipelines.Factory());
    auto library = MakeLibrary(std::make_shared<testing::RecordingContext>());
    ASSERT_NE(library->GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG), nullptr);
    std::weak_ptr<Library> weak = library;
    library.reset();
    // The decoder made above does not hold a strong reference back to its library.
    EXPECT_TRUE(weak.expired()) << "a factory or decoder keeps the library alive";
}

// --- LUT cache --------------------------------------------------------------------------------

TEST(LibraryLutTest, BuiltInIdsAndUnknownIds) {
    auto context = std::make_shared<testing::RecordingContext>();
    auto library = MakeLibrary(context);
    LogCapture log;
    EXPECT_EQ(library->GetBuiltInLut(LUT_CUSTOM), nullptr);
    // An id outside the enum is handled like LUT_CUSTOM: empty, with no log line.
    EXPECT_EQ(library->GetBuiltInLut(static_cast<eLut>(99)), nullptr);
    EXPECT_TRUE(log.Lines().empty()) << "no built-in LUT is not a failure";
    // No 3D image is uploaded for an id without a built-in LUT.
    EXPECT_EQ(context->images3D.load(), 0);
}

TEST(LibraryLutTest, GoodBuiltInIsUploadedOnceAndServedFromTheCache) {
    auto context = std::make_shared<testing::RecordingContext>();
    auto library = MakeLibrary(context);
    io::ILut* first = library->GetBuiltInLut(LUT_LOGC3_TO_REC709);
    ASSERT_NE(first, nullptr);
    // The second call returns the same pointer and uploads nothing new, so the LUT is cached after
    // the first success.
    EXPECT_EQ(library->GetBuiltInLut(LUT_LOGC3_TO_REC709), first);
    EXPECT_EQ(context->images3D.load(), 1);
}

TEST(LibraryLutTest, FailingBuiltInResourceLogsEveryCall) {
    auto context = std::make_shared<testing::RecordingContext>();
    // A missing module path makes the built-in LUT resource fail to load.
    auto library = std::make_shared<Library>("/nonexistent-folder", "/nonexistent-module", context, nullptr);
    LogCapture log;
    EXPECT_EQ(library->GetBuiltInLut(LUT_LOGC3_TO_REC709), nullptr);
    EXPECT_EQ(library->GetBuiltInLut(LUT_LOGC3_TO_REC709), nullptr);
    // Two calls give two error lines, so a failed built-in load is not cached and is retried each
    // time.
    EXPECT_EQ(CountLines(log, core::LOG_CHANNEL_ERROR,
                         "Failed to load built-in lut: ARRI_LogC2Video_709_adobe3d_33.cube"),
              2u);
}

TEST(LibraryLutTest, BrokenCustomLutLogsOncePerLibrary) {
    test::TempFolder folder;
    const auto path = folder / "broken.cube";
    test::WriteFile(path, {'n', 'o', 'p', 'e'});
    auto context = std::make_shared<testing::RecordingContext>();
    // Expected log line, built from the path being loaded.
    const std::string line = "Failed to load custom lut: " + path.string();
    {
        auto library = MakeLibrary(context);
        LogCapture log;
        EXPECT_EQ(library->GetCustomLut(path), nullptr);
        EXPECT_EQ(library->GetCustomLut(path), nullptr);
        // Only one line for two calls: the library remembers the failed custom path.
        EXPECT_EQ(CountLines(log, core::LOG_CHANNEL_ERROR, line), 1u);
    }
    // Same context as before but a new library, which has no record of the earlier failure.
    auto library = MakeLibrary(context);
    LogCapture log;
    EXPECT_EQ(library->GetCustomLut(path), nullptr);
    EXPECT_EQ(CountLines(log, core::LOG_CHANNEL_ERROR, line), 1u) << "a new library tries again";
}

} // namespace
} // namespace velkor::lumivar::decoders
