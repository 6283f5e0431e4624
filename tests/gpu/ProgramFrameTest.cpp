/*
 * Covers the pieces that sit around program construction for both backends: the program and build
 * names derived from a source path, the OpenCL option strings, where sources and include folders
 * are found, the cache key with its SHA-256 hash and file path, the build stamp, and the byte span
 * of rectangular host transfers. Most tests are tables, with SCOPED_TRACE or a streamed value
 * naming the failing row. Tests that touch the cache folder point XDG_DATA_HOME at a temporary
 * folder through ScopedEnv, which restores the variable when it goes out of scope.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "core/ProductInfo.h"
#include "fixtures/core/LogCapture.h"
#include "fixtures/core/ScopedEnv.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/gpu/RecordingContext.h"
#include "gpu/ProgramFrame.h"
#include "gpu/TransferCheck.h"
#include "gpu/opencl/Program.h"

namespace velkor::lumivar::gpu {
namespace {

using testing::LogCapture;

// ---- Names and options -----------------------------------------------------------------------------

TEST(ProgramNames, ProgramAndBuildNames) {
    // An explicit name replaces only the program name; the build name always comes from the
    // source. The program name drops the suffix and anything up to the last '/', keeping a
    // backslash as part of the name, while the build name strips either separator and keeps the
    // suffix: "kernels\\Foo.cu" gives "kernels\\Foo" and "Foo.cu".
    struct Row {
        const char* source;
        std::optional<std::string> name;
        const char* program;
        const char* build;
    };
    const Row rows[] = {
        {"kernels/PipelineRaw", std::nullopt, "PipelineRaw", "PipelineRaw"},
        {"kernels/PipelineRaw", "Mine", "Mine", "PipelineRaw"},
        {"kernels/Foo.cl", std::nullopt, "Foo", "Foo.cl"},
        {"kernels\\Foo.cu", std::nullopt, "kernels\\Foo", "Foo.cu"},
        {"Plain", std::nullopt, "Plain", "Plain"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(GetProgramName(row.source, row.name), row.program);
        EXPECT_EQ(GetBuildName(row.source), row.build);
    }
}

// Each backend supplies the words the shared frame uses in messages, source lookup and cache file
// names.
TEST(ProgramNames, BackendWords) {
    EXPECT_EQ(OpenCLProgramBackend().api, "OpenCL");
    EXPECT_EQ(OpenCLProgramBackend().sourceSuffix, ".cl");
    EXPECT_EQ(OpenCLProgramBackend().cacheExtension, ".bin");
    EXPECT_EQ(CudaProgramBackend().api, "CUDA");
    EXPECT_EQ(CudaProgramBackend().sourceSuffix, ".cu");
    EXPECT_EQ(CudaProgramBackend().cacheExtension, ".ptx");
}

TEST(ProgramOptions, OptionStrings) {
    using opencl::Program;
    // Builds an option set from raw integers, so values other than the fast-math option can be
    // tried.
    const auto set = [](std::initializer_list<uint32_t> values) {
        std::set<eBuildOption> options;
        for (uint32_t v : values)
            options.insert(static_cast<eBuildOption>(v));
        return options;
    };
    // Value 0 maps to the fast-math flag; the expected strings also fix the spacing when values 3
    // and 7 are present, which add no flag text but leave one space.
    EXPECT_EQ(Program::GetBuildOptions(set({0})), "-cl-fast-relaxed-math");
    EXPECT_EQ(Program::GetBuildOptions(set({})), "");
    EXPECT_EQ(Program::GetBuildOptions(set({0, 7})), "-cl-fast-relaxed-math ");
    EXPECT_EQ(Program::GetBuildOptions(set({3, 7})), " ");
    // Full options are the build options, then " -I <folder>" when a folder is given, then " -D
    // <name>" for each define in order. A folder containing a space is wrapped in double quotes,
    // and an empty build string still leaves the leading space.
    EXPECT_EQ(Program::GetFullOptions("-cl-fast-relaxed-math", std::string("/tmp/k/kernels"), {"LINEARIZE", "BAYER_XGGX"}),
              "-cl-fast-relaxed-math -I /tmp/k/kernels -D LINEARIZE -D BAYER_XGGX");
    EXPECT_EQ(Program::GetFullOptions("", std::string("/tmp/my k/kernels"), {}), " -I \"/tmp/my k/kernels\"");
    EXPECT_EQ(Program::GetFullOptions("-cl-fast-relaxed-math", std::nullopt, {"A"}), "-cl-fast-relaxed-math -D A");
}

// ---- Sources ---------------------------------------------------------------------------------------

TEST(ProgramSources, FolderSourceAndIncludeFolder) {
    // A suffix-less source gets the backend's ".cl" appended, while a name that already has an
    // extension is read as is. The headers list is not used here, and the include folder is the
    // source's own folder.
    testing::TempDir folder;
    testing::WriteFile(folder / "kernels/PipelineRaw.cl", "kernel text");
    testing::WriteFile(folder / "kernels/Foo.txt", "foo text");
    const ProgramSources raw = ResolveSources(OpenCLProgramBackend(), "kernels/PipelineRaw", folder.Path(),
                                              {"kernels/Ignored.h"});
    EXPECT_EQ(raw.text, "kernel text");
    EXPECT_TRUE(raw.headers.empty());
    EXPECT_EQ(raw.includeFolder, folder.Path().string() + "/kernels");
    EXPECT_EQ(ResolveSources(OpenCLProgramBackend(), "kernels/Foo.txt", folder.Path(), {}).text, "foo text");

    LogCapture log;
    // The CUDA backend looks for "kernels/PipelineRaw.cu", which isn't there, so one error line is
    // logged and runtime_error is thrown.
    EXPECT_THROW((void)ResolveSources(CudaProgramBackend(), "kernels/PipelineRaw", folder.Path(), {}),
                 std::runtime_error);
    const std::vector<LogCapture::Line> expected{
        {core::LOG_CHANNEL_ERROR, "Error, CUDA source 'kernels/PipelineRaw' not found"}};
    EXPECT_EQ(log.Lines(), expected);
}

// The frame serves the CUDA backend with its own words: ".cu" sources, ".ptx" files, its messages.
TEST(ProgramSources, CudaWords) {
    testing::TempDir folder;
    testing::WriteFile(folder / "kernels/PipelineRaw.cu", "cuda text");
    EXPECT_EQ(ResolveSources(CudaProgramBackend(), "kernels/PipelineRaw", folder.Path(), {}).text, "cuda text");

    testing::TempDir data;
    testing::ScopedEnv xdg("XDG_DATA_HOME", data.Path().string());
    const testing::RecordingContext context("NVIDIA", "DEV", "12345");
    // The CUDA cache file ends in ".ptx". Loading a missing file returns nullopt without logging,
    // as the expected log holds only the write and the failed load.
    const ProgramCache cache(CudaProgramBackend(), context, "PipelineRaw", {});
    const std::filesystem::path path = *cache.GetPath();
    EXPECT_EQ(path.extension(), ".ptx");
    // The length argument keeps the trailing NUL: 7 bytes for the first line, 12 for the version
    // text and 1 NUL make 20, so the round trip must preserve zero bytes.
    const std::string ptx("// PTX\n.version 8.0\0", 20);
    LogCapture log;
    EXPECT_EQ(cache.Load(), std::nullopt);
    cache.Write(std::span(reinterpret_cast<const uint8_t*>(ptx.data()), ptx.size()));
    EXPECT_EQ(cache.Load(), std::vector<uint8_t>(ptx.begin(), ptx.end()));
    // Overwriting the file without updating its companion makes Load refuse it and log the CUDA
    // wording.
    testing::WriteFile(path, "damaged");
    EXPECT_EQ(cache.Load(), std::nullopt);
    const std::vector<LogCapture::Line> expected{
        {core::LOG_CHANNEL_INFO, "Wrote cached CUDA program binary to: '" + path.string() + "'"},
        {core::LOG_CHANNEL_ERROR,
         "Failed to load CUDA program from binary: '" + path.string() + "', attemping to build from source"}};
    EXPECT_EQ(log.Lines(), expected);
}

// ---- Key, hash and stamp ---------------------------------------------------------------------------

TEST(ProgramCacheKey, KeysAndTheirHashes) {
    // A fixed vendor, device and driver make the keys and hashes reproducible.
    const testing::RecordingContext context("NVIDIA", "DEV", "12345");
    // The key joins the leading field, vendor, device, driver, each define in the order given and
    // the program name with commas; the two define orders give different keys and hashes, so
    // callers must pass defines in a stable order.
    struct Row {
        std::vector<std::string> defines;
        const char* key;
        const char* hash; // printf '%s' KEY | sha256sum
    };
    const Row rows[] = {
        {{"LINEARIZE", "BAYER_XGGX"}, "1.1.2,NVIDIA,DEV,12345,LINEARIZE,BAYER_XGGX,PipelineRaw",
         "5397400e7dfce4cbbc4ff5175df47b708f65d464a1ce300c1ed77dbe80e98c4d"},
        {{"BAYER_XGGX", "LINEARIZE"}, "1.1.2,NVIDIA,DEV,12345,BAYER_XGGX,LINEARIZE,PipelineRaw",
         "faa12e3514a401fcdf9756d033cb45103be7bd4500b635cadf7bc79e1731498a"},
        {{}, "1.1.2,NVIDIA,DEV,12345,PipelineRaw", "19fafa75b7007ef4459cad7f046d4df8a2d0bdcc5132ec0df9737cdc2b3aee0d"},
    };
    testing::TempDir data;
    testing::ScopedEnv xdg("XDG_DATA_HOME", data.Path().string());
    for (const Row& row : rows) {
        EXPECT_EQ(MakeCacheKey(context, "PipelineRaw", row.defines), row.key);
        EXPECT_EQ(Sha256Hex(row.key), row.hash);
        // The path is the data folder, the application's folders, GpuCache, then the hash plus the
        // backend's extension; only the extension differs between backends.
        EXPECT_EQ(GetCachePath(OpenCLProgramBackend(), context, "PipelineRaw", row.defines),
                  data.Path() / "VELKORFILM/VELKOR Lumivar/GpuCache" / (std::string(row.hash) + ".bin"));
        EXPECT_EQ(GetCachePath(CudaProgramBackend(), context, "PipelineRaw", row.defines)->filename(),
                  std::string(row.hash) + ".ptx");
    }
    // With both XDG_DATA_HOME and HOME unset no data folder can be found, so the path is nullopt.
    testing::ScopedEnv noXdg("XDG_DATA_HOME", std::nullopt);
    testing::ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_EQ(GetCachePath(OpenCLProgramBackend(), context, "PipelineRaw", {}), std::nullopt);
}

// Reference hash from the system's sha256sum tool. The bytes go through a file so embedded NULs
// reach the tool intact, and only the leading 64 hex characters are read, dropping the file name
// that follows.
std::string Sha256Sum(const std::string& bytes) {
    testing::TempDir folder;
    testing::WriteFile(folder / "bytes", bytes);
    const std::string command = "sha256sum '" + (folder / "bytes").string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char out[65] = {};
    const size_t read = std::fread(out, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(out, read);
}

TEST(ProgramCacheKey, Sha256MatchesPublishedValuesAndSha256sum) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::mt19937 random(5);
    // Sizes fall on both sides of the 64-byte SHA-256 block, including exactly one block and one
    // byte over; the fixed seed repeats the same inputs on every run.
    for (size_t size : {1u, 31u, 64u, 65u, 1000u}) {
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() % 4 == 0 ? 0 : random()); // plenty of NULs
        EXPECT_EQ(Sha256Hex(bytes), Sha256Sum(bytes)) << size;
    }
}

// As `TZ=<zone> date -d "Apr 5 2026 19:13:29" +%s` gives.
TEST(ProgramCacheKey, BuildStampIsLocalTime) {
    // ParseBuildTime reads the text in the process's local zone: the Berlin value is 7200 s before
    // the UTC one, and the New York value 14400 s after.
    struct Row {
        const char* zone;
        std::time_t seconds;
    };
    const Row rows[] = {{"UTC", 1775416409}, {"Europe/Berlin", 1775409209}, {"America/New_York", 1775430809}};
    for (const Row& row : rows) {
        testing::ScopedEnv tz("TZ", std::string(row.zone));
        ::tzset();
        const auto stamp = ParseBuildTime("Apr  5 2026 19:13:29");
        ASSERT_TRUE(stamp.has_value()) << row.zone;
        EXPECT_EQ(std::chrono::system_clock::to_time_t(*stamp), row.seconds) << row.zone;
    }
    ::tzset();
    // Unparsable text gives nullopt rather than a default time.
    EXPECT_FALSE(ParseBuildTime("not a date").has_value());
    const auto built = ParseBuildTime(core::ProductInfo::BuildDate());
    ASSERT_TRUE(built.has_value()) << core::ProductInfo::BuildDate();
    // GetBuildTime must equal the parse of the product's build date, and that moment must lie in
    // the past.
    EXPECT_EQ(GetBuildTime(), *built);
    EXPECT_LT(*built, std::chrono::system_clock::now());
}

// ---- Host ranges of the queues ---------------------------------------------------------------------

TEST(TransferCheck, RectangleBytes) {
    // Expected span = offset + (rows − 1) × pitch + width × bpp, where pitch defaults to width ×
    // bpp; e.g. 32 px × 2 bytes = 64 per row over 4 rows: 100 + 3 × 64 + 64 = 356. The origin
    // doesn't enter the count in these rows. A negative origin, a nonpositive size, a pitch below
    // one row, or any product or sum past 64 bits gives nullopt.
    struct Row {
        glm::ivec2 origin, size;
        uint32_t bpp;
        uint64_t offset;
        std::optional<uint64_t> pitch;
        std::optional<uint64_t> bytes;
    };
    const Row rows[] = {
        {{16, 8}, {32, 4}, 2, 100, std::nullopt, 100 + 3 * 64 + 64},
        {{0, 0}, {32, 4}, 2, 0, 70, 3 * 70 + 64},
        {{0, 0}, {1, 1}, 8, 0, std::nullopt, 8},
        {{0, 0}, {32, 4}, 2, 0, 63, std::nullopt},  // pitch below a row
        {{-1, 0}, {1, 1}, 2, 0, std::nullopt, std::nullopt},
        {{0, 0}, {0, 1}, 2, 0, std::nullopt, std::nullopt},
        {{0, 0}, {1, -1}, 2, 0, std::nullopt, std::nullopt},
        {{0, 0}, {1, 3}, 2, 0, UINT64_MAX / 2, std::nullopt},       // rows x pitch beyond 64 bits
        {{0, 0}, {1, 1}, 2, UINT64_MAX - 1, std::nullopt, std::nullopt}, // offset + span beyond 64 bits
    };
    for (const Row& row : rows)
        EXPECT_EQ(RectHostBytes(row.origin, row.size, row.bpp, row.offset, row.pitch), row.bytes);
}

} // namespace
} // namespace velkor::lumivar::gpu
