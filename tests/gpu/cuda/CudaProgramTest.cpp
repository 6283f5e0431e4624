// CUDA programs on the fake driver, compiled for real by NVRTC: options, kernels, argument lists as the
// driver receives them, block shapes and the PTX cache.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include "CudaTestSupport.h"
#include "fixtures/gpu/CountingMetrics.h"
#include "fixtures/gpu/Echo.h"
#include "gpu/ProgramFrame.h"
#include "gpu/cuda/Program.h"
#include "gpu/cuda/Queue.h"
#include "gpu/cuda/Runtime.h"

namespace velkor::lumivar::gpu::cuda {
namespace {

using testing::CudaHost;
using testing::FakeCudaLaunchRecord;

// Kernel parameters of every kind the setters make; the include comes from the source's folder.
constexpr const char* kProbe = R"(#include "Probe.h"
extern "C" __global__ void Probe(unsigned long long image, float* out, Matrix4x4 m, Matrix4x4 n, float3 v,
                                 int i, float f, int2 offset, float2 scale, int2 workDimensions) {
    if (blockIdx.x > 1000000) out[0] = m.rows[0].x + n.rows[0].x + v.x + i + f + offset.x + scale.x + image;
}
extern "C" __global__ void Small(int a, int2 workDimensions) {}
)";
// kProbe's guard on blockIdx.x is never true for these launches, so the kernel reads every
// parameter without writing. Matrix4x4 comes from this header, which the compiler finds only
// through the include path to the source folder.
constexpr const char* kProbeHeader = "struct Matrix4x4 { float4 rows[4]; };\n";

// The value's bytes as they lie in memory, padding included, for comparing with a launch's
// recorded parameter bytes.
template <typename T>
std::vector<uint8_t> BytesOf(const T& value) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// Concatenates each float's four bytes in order, e.g. two floats give eight bytes.
std::vector<uint8_t> Floats(std::initializer_list<float> values) {
    std::vector<uint8_t> bytes;
    for (float v : values) {
        const std::vector<uint8_t> b = BytesOf(v);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    return bytes;
}

// Writes Probe.cu and Probe.h before making the owned context and queue. Every program here is
// built with fast math and counted by the metrics.
class CudaProgram : public testing::CudaBackendTest {
protected:
    void SetUp() override {
        CudaBackendTest::SetUp();
        if (IsSkipped())
            return;
        // A blank in the folder: the include path is one option and needs no quoting.
        folder = data.Path() / "kernel sources";
        testing::WriteFile(folder / "Probe.cu", kProbe);
        testing::WriteFile(folder / "Probe.h", kProbeHeader);
        context = OwnContext();
        ASSERT_NE(context, nullptr);
        queue = context->CreateQueue("q");
        log->Clear();
    }
    void TearDown() override {
        queue.reset();
        context.reset();
        CudaBackendTest::TearDown();
    }

    // Builds source, a base name inside folder, with the given kernels and defines. Each call
    // builds from source or loads from the cache anew.
    std::unique_ptr<IProgram> Make(const std::string& source, std::vector<std::string> kernels = {"Probe", "Small"},
                                   std::vector<std::string> defines = {}) {
        return context->CreateProgram(&metrics, source, folder, kernels, defines, {}, std::nullopt,
                                      {BUILD_OPTION_FAST_MATH});
    }
    // Dereferences GetCachePath's optional directly, so these tests need a cache path for the
    // names they use.
    std::filesystem::path CachePath(const std::string& buildName, const std::vector<std::string>& defines = {}) const {
        return *GetCachePath(CudaProgramBackend(), *context, buildName, defines);
    }
    // Sets every Probe argument; the memory object is a read image (its texture object id).
    void SetProbe(IProgram& program, IImage2D& image, IBuffer& out) {
        program.SetArgumentBuffer(*queue, "Probe", 0, image);
        program.SetArgumentBuffer(*queue, "Probe", 1, out);
        // m[c][r] = 10r + c. With glm's column-major indexing, row r holds 10r to 10r + 3, the
        // row-major order the launch check expects.
        glm::mat4 m(0.0f);
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                m[c][r] = float(10 * r + c);
        program.SetArgumentMat4(*queue, "Probe", 2, m);
        // n gets 100 + 10r + c. It is passed as four rows of four with a zero fourth column and a
        // last row of 0, 0, 0, 1.
        glm::mat3 n(0.0f);
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                n[c][r] = float(10 * r + c + 100);
        program.SetArgumentMat3(*queue, "Probe", 3, n);
        program.SetArgumentVec3(*queue, "Probe", 4, {1.5f, -2.5f, 3.25f});
        // INT32_MIN and negative zero are edge values whose exact bits are compared as raw bytes.
        program.SetArgumentInt(*queue, "Probe", 5, std::numeric_limits<int32_t>::min());
        program.SetArgumentFloat(*queue, "Probe", 6, -0.0f);
        program.SetArgumentFloat(*queue, "Probe", 7, 9.0f); // replaced below: the last kind set wins
        program.SetArgumentIVec2(*queue, "Probe", 7, {5, 3});
        program.SetArgumentVec2(*queue, "Probe", 8, {0.25f, 4.0f});
    }

    std::filesystem::path folder;
    std::shared_ptr<IContext> context;
    std::unique_ptr<IQueue> queue;
    testing::CountingMetrics metrics;
};

// Builds Probe, sets every argument, launches once over 1920 x 1080 and compares the launch shape
// and each parameter's bytes with what the driver received.
TEST_F(CudaProgram, ArgumentsReachTheDriverAsTheKernelTakesThem) {
    auto program = Make("Probe");
    auto image = context->CreateImage2D({4, 4}, FORMAT_R16, MEMORY_DEVICE_ACCESS_READ, {}, {});
    auto out = context->CreateBuffer(64, MEMORY_DEVICE_ACCESS_WRITE, {}, {});
    const std::vector<std::string> info = log->Messages(core::LOG_CHANNEL_INFO);
    EXPECT_NE(std::find(info.begin(), info.end(), "CUDA program 'Probe' built."), info.end());
    SetProbe(*program, *image, *out);
    fake->clear_log();
    // SetProbe leaves argument 9 (workDimensions) unset. The launch fills it with the range, as
    // the last parameter check shows.
    program->RunKernel(*queue, "Probe", {1920, 1080}, glm::ivec2(7, 7));
    const std::vector<FakeCudaLaunchRecord> launches = fake->Launches();
    ASSERT_EQ(launches.size(), 1u);
    const FakeCudaLaunchRecord& launch = launches[0];
    EXPECT_EQ(launch.function, "Probe");
    EXPECT_EQ(launch.stream, dynamic_cast<Queue&>(*queue).GetStream());
    // The fake suggests 256 threads: 16 x 16 blocks.
    EXPECT_EQ(launch.block, (std::array<unsigned, 3>{16, 16, 1}));
    // 1920 / 16 = 120, and 1080 / 16 = 67.5 rounds up to 68.
    EXPECT_EQ(launch.grid, (std::array<unsigned, 3>{120, 68, 1}));
    ASSERT_EQ(launch.parameters.size(), 10u);
    EXPECT_EQ(launch.parameters[0], BytesOf(*static_cast<unsigned long long*>(image->GetNativeHandle())));
    EXPECT_EQ(launch.parameters[1], BytesOf(*static_cast<unsigned long long*>(out->GetNativeHandle())));
    // Row 0 of the matrix comes first: 0, 1, 2, 3.
    EXPECT_EQ(launch.parameters[2], Floats({0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33}));
    EXPECT_EQ(launch.parameters[3], Floats({100, 101, 102, 0, 110, 111, 112, 0, 120, 121, 122, 0, 0, 0, 0, 1}));
    // The vec3 takes 12 bytes with no padding.
    EXPECT_EQ(launch.parameters[4], Floats({1.5f, -2.5f, 3.25f}));
    EXPECT_EQ(launch.parameters[5], BytesOf(std::numeric_limits<int32_t>::min()));
    EXPECT_EQ(launch.parameters[6], BytesOf(-0.0f));
    EXPECT_EQ(launch.parameters[7], BytesOf(glm::ivec2(5, 3)));
    EXPECT_EQ(launch.parameters[8], Floats({0.25f, 4.0f}));
    EXPECT_EQ(launch.parameters[9], BytesOf(glm::ivec2(1920, 1080)));

    // The store is empty after a launch: a second launch without setters is refused.
    log->Clear();
    program->RunKernel(*queue, "Probe", {1, 1}, std::nullopt);
    EXPECT_EQ(fake->Launches().size(), 1u);
    EXPECT_EQ(log->Messages(core::LOG_CHANNEL_ERROR),
              std::vector<std::string>{"Error running CUDA kernel: 'Probe', argument 0 not set"});
}

// Builds the Echo fixture kernel and checks that each launch parameter equals the matching span of
// the bytes the kernel is expected to write back.
TEST_F(CudaProgram, TheEchoKernelReceivesEveryValueAsItReadsThem) {
    auto program = context->CreateProgram(&metrics, "Echo", testing::KernelFixtureFolder(), {"Echo"}, {}, {},
                                          std::nullopt, {BUILD_OPTION_FAST_MATH});
    EXPECT_EQ(program->GetKernelNames(), std::vector<std::string>{"Echo"});
    fake->clear_log();
    (void)testing::RunEcho(*context, *program);
    const std::vector<FakeCudaLaunchRecord> launches = fake->Launches();
    ASSERT_EQ(launches.size(), 1u);
    const std::vector<std::vector<uint8_t>>& p = launches[0].parameters;
    ASSERT_EQ(p.size(), 10u);
    // The kernel writes its arguments in order; the launch carries the same bytes.
    const std::vector<uint8_t> echo = testing::ExpectedEchoBytes();
    // Bytes [from, to) of the expected output.
    const auto slice = [&](size_t from, size_t to) { return std::vector<uint8_t>(echo.begin() + from, echo.begin() + to); };
    EXPECT_EQ(p[1], slice(0, 64));    // mat4 as four rows
    EXPECT_EQ(p[2], slice(64, 128));  // mat3 as four rows, the last (0, 0, 0, 1)
    EXPECT_EQ(p[3], slice(128, 140)); // vec3 in 12 bytes
    // The four bytes after the vec3, 140 to 143, belong to no parameter and are not compared.
    EXPECT_EQ(p[4], slice(144, 152));
    EXPECT_EQ(p[5], slice(152, 160));
    EXPECT_EQ(p[6], slice(160, 164)); // INT32_MIN
    EXPECT_EQ(p[7], slice(164, 168)); // -0.0f
    // The buffer's device pointer, the image's texture object (both gone with RunEcho's objects), and
    // the work dimensions last.
    EXPECT_NE(p[0], std::vector<uint8_t>(8, 0));
    EXPECT_NE(p[8], std::vector<uint8_t>(8, 0));
    EXPECT_EQ(p[9], BytesOf(glm::ivec2(1, 1)));
}

// Each row leaves the argument list incomplete or invalid in one way. It must launch nothing and
// log exactly one error line, and "argument N not set" appears only when an argument is missing.
TEST_F(CudaProgram, IncompleteOrForeignArgumentListsLaunchNothing) {
    auto program = Make("Probe");
    // A second context on its own native context, used by the foreign queue and foreign memory
    // rows.
    auto other = Context::CreateFromHost(CudaHost(fake->CreatePoppedContext()));
    const CUcontext otherNative = static_cast<Context&>(*other).GetNative();
    auto otherQueue = other->CreateQueue("other");
    auto otherBuffer = other->CreateBuffer(4, MEMORY_DEVICE_ACCESS_WRITE, {}, {});
    // RGB8 creation fails, giving an image with no native handle.
    auto failedImage = context->CreateImage2D({4, 4}, FORMAT_RGB8, MEMORY_DEVICE_ACCESS_READ, {}, {});
    struct Row {
        std::string name;
        std::function<void()> run;
        std::string line;
    };
    const std::vector<Row> rows{
        {"gap",
         [&] {
             program->SetArgumentInt(*queue, "Small", 0, 1);
             // Index 2 is set while index 1 is not, so the gap is reported at 1.
             program->SetArgumentIVec2(*queue, "Small", 2, {1, 1});
             program->RunKernel(*queue, "Small", {8, 8}, std::nullopt);
         },
         "Error running CUDA kernel: 'Small', argument 1 not set"},
        {"nothing set", [&] { program->RunKernel(*queue, "Small", {8, 8}, std::nullopt); },
         "Error running CUDA kernel: 'Small', argument 0 not set"},
        {"unknown kernel", [&] { program->RunKernel(*queue, "Nope", {8, 8}, std::nullopt); },
         "Error running CUDA kernel: 'Nope'"},
        {"foreign queue",
         [&] {
             program->SetArgumentInt(*queue, "Small", 0, 1);
             program->RunKernel(*otherQueue, "Small", {8, 8}, std::nullopt);
         },
         "Error running CUDA kernel: 'Small'"},
        {"empty size",
         [&] {
             program->SetArgumentInt(*queue, "Small", 0, 1);
             // A zero width counts as an empty range and is refused.
             program->RunKernel(*queue, "Small", {0, 8}, std::nullopt);
         },
         "Error running CUDA kernel: 'Small'"},
        {"memory of another context",
         [&] {
             program->SetArgumentBuffer(*queue, "Small", 0, *otherBuffer);
             program->RunKernel(*queue, "Small", {8, 8}, std::nullopt);
         },
         "Error running CUDA kernel: 'Small'"},
        {"no handle",
         [&] {
             program->SetArgumentBuffer(*queue, "Small", 0, *failedImage);
             program->RunKernel(*queue, "Small", {8, 8}, std::nullopt);
         },
         "Error running CUDA kernel: 'Small'"},
    };
    for (const Row& row : rows) {
        log->Clear();
        fake->clear_log();
        row.run();
        EXPECT_EQ(fake->launch_count(), 0u) << row.name;
        EXPECT_EQ(log->Messages(core::LOG_CHANNEL_ERROR), std::vector<std::string>{row.line}) << row.name;
    }
    // The store was cleared each time: a complete list launches.
    program->SetArgumentInt(*queue, "Small", 0, 1);
    log->Clear();
    // A failing driver launch also logs and empties the store, so the argument is set again before
    // the final launch.
    fake->fail("cuLaunchKernel", CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES, 0, 1);
    program->RunKernel(*queue, "Small", {8, 8}, std::nullopt);
    EXPECT_EQ(log->Messages(core::LOG_CHANNEL_ERROR), std::vector<std::string>{"Error running CUDA kernel: 'Small'"});
    program->SetArgumentInt(*queue, "Small", 0, 1);
    program->RunKernel(*queue, "Small", {8, 8}, std::nullopt);
    EXPECT_EQ(fake->launch_count(), 1u);
    // An unknown kernel name throws std::out_of_range when an argument is set, rather than
    // logging.
    EXPECT_THROW(program->SetArgumentInt(*queue, "Nope", 0, 1), std::out_of_range);

    // The buffer and queue are released before their context, and the native context is destroyed
    // last.
    otherBuffer.reset();
    otherQueue.reset();
    other.reset();
    fake->cuCtxDestroy_v2(otherNative);
}

// A kernel name the module lacks is logged once at build time, stays in the program's name list,
// and is refused when run.
TEST_F(CudaProgram, AKernelTheModuleLacksIsLoggedListedAndNeverLaunched) {
    auto program = Make("Probe", {"Small", "Missing", "Probe"});
    EXPECT_EQ(log->Messages(core::LOG_CHANNEL_ERROR),
              std::vector<std::string>{"CUDA function 'Missing' not found in program 'Probe'"});
    EXPECT_EQ(program->GetKernelNames(), (std::vector<std::string>{"Small", "Missing", "Probe"}));
    program->SetArgumentInt(*queue, "Missing", 0, 1);
    log->Clear();
    program->RunKernel(*queue, "Missing", {8, 8}, std::nullopt);
    EXPECT_EQ(log->Messages(core::LOG_CHANNEL_ERROR), std::vector<std::string>{"Error running CUDA kernel: 'Missing'"});
    EXPECT_EQ(fake->launch_count(), 0u);
}

// The fake suggests each row's block size. Sizes without a shape (384) and a failing query fall
// back to 32 x 8 with an info line.
TEST_F(CudaProgram, BlocksFollowTheSuggestedSize) {
    struct Row {
        int suggested; // 0: the query fails
        std::array<unsigned, 3> block;
        bool line;
    };
    const std::vector<Row> rows{{256, {16, 16, 1}, false}, {512, {32, 16, 1}, false}, {640, {32, 20, 1}, false},
                                {768, {32, 24, 1}, false}, {1024, {64, 16, 1}, false}, {384, {32, 8, 1}, true},
                                {0, {32, 8, 1}, true}};
    for (const Row& row : rows) {
        // The row with 0 makes the occupancy query fail; the others set the suggested size.
        if (row.suggested == 0)
            fake->fail("cuOccupancyMaxPotentialBlockSize", CUDA_ERROR_INVALID_VALUE, 0, -1);
        else
            fake->set_occupancy(nullptr, row.suggested);
        log->Clear();
        fake->clear_log();
        auto program = Make("Probe", {"Small"});
        const std::string line = "Using default workgroup size of 32 x 8 for CUDA function: Small (Probe)";
        const std::vector<std::string> info = log->Messages(core::LOG_CHANNEL_INFO);
        EXPECT_EQ(std::find(info.begin(), info.end(), line) != info.end(), row.line) << row.suggested;
        program->SetArgumentInt(*queue, "Small", 0, 1);
        program->RunKernel(*queue, "Small", {100, 100}, std::nullopt);
        ASSERT_EQ(fake->Launches().size(), 1u);
        EXPECT_EQ(fake->Launches()[0].block, row.block) << row.suggested;
        // Rearmed with CUDA_SUCCESS so the failure set for the 0 row doesn't reach later builds.
        fake->fail("cuOccupancyMaxPotentialBlockSize", CUDA_SUCCESS, 0, 0);
    }
}

// A source with a #warning builds, and its report carries NVRTC's log. A missing semicolon throws,
// leaves one info report holding the compiler's message, and writes no cache file.
TEST_F(CudaProgram, CompileReportsFollowNvrtcsLog) {
    testing::WriteFile(folder / "Warn.cu", "#warning careful\nextern \"C\" __global__ void Small(int a, int2 w) {}\n");
    testing::WriteFile(folder / "Bad.cu", "extern \"C\" __global__ void Small(int a, int2 w) { int x = 1 }\n");
    auto warned = Make("Warn", {"Small"});
    std::string warnedLine;
    // Keeps only the last line for Warn.
    for (const std::string& line : log->Messages(core::LOG_CHANNEL_INFO))
        if (line.rfind("CUDA program 'Warn'", 0) == 0)
            warnedLine = line;
    EXPECT_EQ(warnedLine.rfind("CUDA program 'Warn' built:\n", 0), 0u) << warnedLine;
    EXPECT_NE(warnedLine.find("careful"), std::string::npos);
    log->Clear();
    try {
        Make("Bad", {"Small"});
        ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Compute build error");
    }
    std::vector<std::string> reports;
    for (const std::string& line : log->Messages(core::LOG_CHANNEL_INFO))
        if (line.rfind("CUDA program 'Bad'", 0) == 0)
            reports.push_back(line);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("CUDA program 'Bad' failed to build:\n", 0), 0u) << reports[0];
    EXPECT_NE(reports[0].find("expected a \";\""), std::string::npos) << reports[0];
    // Compile reports are information; nothing else is logged as an error.
    EXPECT_EQ(log->Messages(core::LOG_CHANNEL_ERROR), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(CachePath("Bad")));
}

// The first build writes PTX plus a .sha256 digest file, and the second loads that file without
// compiling or rewriting it. A driver refusal rebuilds with an error line. A changed byte keeps
// the cached bytes from being loaded at all.
TEST_F(CudaProgram, TheCacheIsWrittenOnceAndItsCheckedBytesLoaded) {
    // The path for build name Probe with define A, the same arguments every build below uses.
    const std::filesystem::path path = CachePath("Probe", {"A"});
    {
        auto built = Make("Probe", {"Probe", "Small"}, {"A"});
        EXPECT_EQ(metrics.Builds(), std::vector<std::string>{"Probe"});
        const std::vector<std::string> info = log->Messages(core::LOG_CHANNEL_INFO);
        EXPECT_NE(std::find(info.begin(), info.end(), "Wrote cached CUDA program binary to: '" + path.string() + "'"),
                  info.end());
    }
    const std::string bytes = testing::ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    // The file ends with a null byte, and ".entry Probe" shows it is PTX holding the Probe entry
    // point.
    EXPECT_EQ(bytes.back(), '\0');
    EXPECT_NE(bytes.find(".entry Probe"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(path.string() + ".sha256"));
    const auto written = std::filesystem::last_write_time(path);

    log->Clear();
    fake->clear_log();
    {
        auto cached = Make("Probe", {"Probe", "Small"}, {"A"});
        // The build count stays at 1, so the module came from the cache.
        EXPECT_EQ(metrics.Builds().size(), 1u);
        for (const std::string& line : log->Messages(core::LOG_CHANNEL_INFO))
            EXPECT_EQ(line.find("CUDA program"), std::string::npos) << line;
        EXPECT_EQ(log->Messages(core::LOG_CHANNEL_ERROR), std::vector<std::string>{});
        EXPECT_EQ(fake->CallCount("cuModuleLoadData"), 1);
        // An unchanged write time shows the file was not rewritten.
        EXPECT_EQ(std::filesystem::last_write_time(path), written);
        // The module was loaded from the file's bytes.
        cached->SetArgumentInt(*queue, "Small", 0, 1);
        cached->RunKernel(*queue, "Small", {1, 1}, std::nullopt);
        ASSERT_EQ(fake->Launches().size(), 1u);
        const char* image = fake->module_image(fake->Launches()[0].module);
        ASSERT_NE(image, nullptr);
        // strlen + 1 includes the terminating null, so the module image must equal the whole file.
        EXPECT_EQ(std::string(image, std::strlen(image) + 1), bytes);
    }

    // The driver refuses the cached PTX: logged, built again.
    fake->fail("cuModuleLoadData", CUDA_ERROR_INVALID_PTX, 0, 1);
    log->Clear();
    {
        auto rebuilt = Make("Probe", {"Probe", "Small"}, {"A"});
        EXPECT_EQ(metrics.Builds().size(), 2u);
        EXPECT_EQ(log->Messages(core::LOG_CHANNEL_ERROR),
                  std::vector<std::string>{"Failed to load CUDA program from binary: '" + path.string() +
                                           "', attemping to build from source"});
    }

    // A changed byte: the digest no longer matches, so the bytes never reach the driver.
    std::string damaged = testing::ReadFile(path);
    // XOR with 0x20 flips one bit of the middle byte.
    damaged[damaged.size() / 2] ^= 0x20;
    testing::WriteFile(path, damaged);
    fake->clear_log();
    {
        auto rebuilt = Make("Probe", {"Probe", "Small"}, {"A"});
        EXPECT_EQ(metrics.Builds().size(), 3u);
        // The log was cleared before this build, so the single load is the freshly compiled
        // module's.
        EXPECT_EQ(fake->CallCount("cuModuleLoadData"), 1);
    }
}

// When the driver refuses the freshly compiled module, the build throws, logs no error line and
// writes no cache file. Define B gives it a cache path of its own.
TEST_F(CudaProgram, AModuleTheDriverRefusesAfterACompileIsThrownAndNotCached) {
    fake->fail("cuModuleLoadData", CUDA_ERROR_INVALID_PTX, 0, 1);
    try {
        Make("Probe", {"Probe"}, {"B"});
        ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to load CUDA module from binary");
    }
    // Thrown without a line of its own.
    EXPECT_EQ(log->Messages(core::LOG_CHANNEL_ERROR), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(CachePath("Probe", {"B"})));
}

TEST_F(CudaProgram, AHostContextWithoutACompilerThrowsAtItsFirstBuild) {
    const CUcontext native = fake->CreatePoppedContext();
    {
        auto hosted = Context::CreateFromHost(CudaHost(native));
        ASSERT_NE(hosted, nullptr);
        // An empty candidate list leaves NVRTC nowhere to be loaded from. The default is restored
        // right after, and EXPECT_THROW doesn't abort, so later tests get the normal search.
        SetNvrtcCandidatesForTesting(std::vector<std::string>{});
        log->Clear();
        EXPECT_THROW(hosted->CreateProgram(nullptr, "Probe", folder, {"Probe"}, {"C"}, {}, std::nullopt, {}),
                     std::runtime_error);
        SetNvrtcCandidatesForTesting(std::nullopt);
        EXPECT_EQ(log->Messages(core::LOG_CHANNEL_ERROR),
                  std::vector<std::string>{"CUDA runtime compiler not available"});
    }
    fake->cuCtxDestroy_v2(native);
}

// A failed push stops the build before compiling or loading: no module load and no build recorded.
TEST_F(CudaProgram, AFailedPushStopsTheBuild) {
    fake->fail("cuCtxPushCurrent_v2", CUDA_ERROR_INVALID_CONTEXT, 0, 1);
    EXPECT_THROW(Make("Probe"), std::runtime_error);
    EXPECT_EQ(fake->CallCount("cuModuleLoadData"), 0);
    EXPECT_EQ(metrics.Builds().size(), 0u);
}

} // namespace
} // namespace velkor::lumivar::gpu::cuda
