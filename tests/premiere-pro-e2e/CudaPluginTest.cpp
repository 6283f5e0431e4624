// The plug-in's choice of a CUDA context, through the plug-in file as the editor loads it, in each
// state of the CUDA driver library the process finds (one ctest entry per state).

#include "decoders/DecoderTestSupport.h"
#include "PrivatePlugin.h"
#include "fixtures/gpu/DriverState.h"
#if defined(LUMIVAR_HAVE_CUDA)
#include "fixtures/gpu/FakeCuda.h"
#endif
#include "host/cli/PluginSession.h"
#include "host/lib/TestHost.h"
#include "pipeline/KernelArguments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include <fstream>
#include <sstream>

namespace lt = velkor::lumivar::testing;
namespace test = velkor::lumivar::test;
using velkor::lumivar::hostcli::PluginSession;
using velkor::lumivar::testhost::TestHost;

namespace {

// The log lines of every log file in the folder, in order.
std::vector<std::string> LogLines(const std::filesystem::path& logs) {
    std::vector<std::string> lines;
    std::error_code ignored;
    for (const auto& item :
         std::filesystem::directory_iterator(logs, ignored)) {
        std::ifstream in(item.path());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    return lines;
}

// The positions of the wanted texts among the lines (each found at the end of a line), -1 when absent.
std::vector<long> Positions(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    std::vector<long> positions;
    for (const std::string& text : wanted) {
        long at = -1;
        for (size_t i = 0; i < lines.size() && at < 0; ++i)
            if (lines[i].size() >= text.size() && lines[i].compare(lines[i].size() - text.size(), text.size(), text) == 0)
                at = static_cast<long>(i);
        positions.push_back(at);
    }
    return positions;
}

} // namespace

TEST(CudaPlugin, WithoutADriverOrAHostDeviceCudaIsTriedThenOpenCL) {
    LUMIVAR_REQUIRE_DRIVER(lt::DriverState::Absent);
    // Its own load of the plug-in, so that the load's log lines are there whatever ran before.
    lt::PrivatePlugin plugin;
    test::TempFolder folder;
    const auto clip = folder.Path() / "A001";
    lt::WriteClip(clip, {test::BuildDng(lt::StripFrame(1, {}, 64, 36))}, 1);

    TestHost host;
    host.SetGpuDevices({});
    {
        PluginSession session(host);
        std::string error;
        ASSERT_TRUE(session.Load(plugin.File(), error)) << error;
        EXPECT_FALSE(session.Open(clip, error));
        EXPECT_NE(error.find("(selector 39 answered 9"), std::string::npos) << error;
        session.Close();
        session.Unload();
    }
    const std::vector<long> at =
        Positions(LogLines(plugin.LogFolder()), {"Loading CUDA runtime...", "CUDA runtime not supported",
                                          "Enumerating OpenCL GPU devices...", "No OpenCL GPU devices found"});
    for (long position : at)
        ASSERT_GE(position, 0);
    EXPECT_LT(at[0], at[1]);
    EXPECT_LT(at[1], at[2]);
    EXPECT_LT(at[2], at[3]);
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}

#if defined(LUMIVAR_HAVE_CUDA)

namespace {

// What the launch hook saw and wrote: a pattern over the whole output buffer, as a kernel would.
struct Launches {
    std::mutex mutex;
    std::vector<std::string> kernels;
    std::vector<std::vector<uint8_t>> rawSamples; // the raw image's array at each launch
};

uint8_t Pattern(size_t at) { return static_cast<uint8_t>(at * 13 + 5); }

// The index of a parameter of the pipeline kernel the launch ran, found by its name and its count.
std::optional<size_t> ParameterIndex(const FakeCudaLaunch& launch, const std::string& name) {
    const std::string kernel = launch.function;
    const bool bayer = kernel.rfind("ProcessBayer", 0) == 0;
    const bool lut = kernel.size() >= 3 && kernel.compare(kernel.size() - 3, 3, "LUT") == 0;
    for (bool linearize : {false, true}) {
        const auto arguments = velkor::lumivar::pipeline::KernelArguments(bayer, lut, linearize,
                                                                         velkor::lumivar::gpu::COMPUTE_API_CUDA);
        if (arguments.size() + 1 != launch.parameterCount)
            continue;
        for (size_t i = 0; i < arguments.size(); ++i)
            if (arguments[i].name == name)
                return i;
    }
    return std::nullopt;
}

void WriteOutput(const FakeCudaLaunch* launch, void* user) {
    auto& seen = *static_cast<Launches*>(user);
    std::lock_guard lock(seen.mutex);
    seen.kernels.push_back(launch->function);
    const std::optional<size_t> output = ParameterIndex(*launch, "output");
    const std::optional<size_t> raw = ParameterIndex(*launch, "rawImage");
    if (!output || !raw)
        return;
    CUtexObject texture = 0;
    std::memcpy(&texture, launch->parameters[*raw], sizeof(texture));
    FakeCudaTexture textureInfo{};
    FakeCudaArray array{};
    const lt::FakeCuda& fake = *lt::FakeCuda::Get();
    if (fake.texture(texture, &textureInfo) && fake.array(textureInfo.resource.res.array.hArray, &array))
        seen.rawSamples.emplace_back(array.bytes, array.bytes + array.size);
    CUdeviceptr pointer = 0;
    std::memcpy(&pointer, launch->parameters[*output], sizeof(pointer));
    size_t available = 0;
    if (unsigned char* bytes = fake.memory(pointer, &available))
        for (size_t i = 0; i < available; ++i)
            bytes[i] = Pattern(i);
}

// The lines holding the text.
size_t Count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// One clip of 64 x 36 opened through a copy of the plug-in, a full and a half frame developed. The copy
// keeps its first log file for the process, so the suite has one; its program cache is the one the
// plug-in tests share in this build tree (six NVRTC builds take minutes), which follows the plug-in's
// build stamp.
class CudaPluginOnTheFake : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sPlugin = new lt::PrivatePlugin(lt::ProgramCacheIn(lt::SharedPluginData())); }
    static void TearDownTestSuite() {
        delete sPlugin;
        sPlugin = nullptr;
    }

    void SetUp() override {
        fake = lt::FakeCuda::Get();
        if (fake == nullptr)
            GTEST_SKIP() << "needs the fake CUDA driver";
        fake->reset();
        fake->set_launch_hook(&WriteOutput, &seen);
        clip = folder.Path() / "A001";
        samples = test::GradientNoise(64, 36, 16, 1);
        lt::WriteClip(clip, {test::BuildDng(lt::StripFrame(1, {}, 64, 36))}, 1);
        host.SetGpuDevices({});
        host.SetRowPadding(8);
        linesBefore = LogLines(sPlugin->LogFolder()).size();
    }
    void TearDown() override {
        if (fake != nullptr)
            fake->set_launch_hook(nullptr, nullptr);
    }

    // The plug-in's log lines since the test began (or since the given count).
    std::vector<std::string> NewLines(size_t from) const {
        const std::vector<std::string> lines = LogLines(sPlugin->LogFolder());
        return {lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end()};
    }

    // Opens, develops frame 0 at full and half size, closes and unloads; checks every frame's rows.
    void DevelopBothSizes() {
        PluginSession session(host);
        std::string error;
        ASSERT_TRUE(session.Load(sPlugin->File(), error)) << error;
        ASSERT_TRUE(session.Open(clip, error)) << error;
        EXPECT_EQ(fake->stack_depth_all(), 0);
        for (const auto& [w, h] : {std::pair{64u, 36u}, std::pair{32u, 18u}}) {
            const size_t launchesBefore = fake->launch_count();
            prsdk::PPixHandle frame = session.Frame(0, w, h, {}, error);
            ASSERT_NE(frame, nullptr) << error;
            EXPECT_EQ(fake->launch_count(), launchesBefore + 1) << w;
            EXPECT_EQ(fake->stack_depth_all(), 0);
            const auto* pixels = host.Frame(frame);
            const size_t rowBytes = static_cast<size_t>(pixels->rowBytes);
            ASSERT_EQ(rowBytes, w * 8 + 8);
            bool rowsMatch = true;
            bool paddingKept = true;
            for (size_t y = 0; y < h; ++y) {
                for (size_t x = 0; x < rowBytes; ++x) {
                    const uint8_t byte = pixels->Pixels()[y * rowBytes + x];
                    if (x < w * 8)
                        rowsMatch = rowsMatch && byte == Pattern(y * rowBytes + x);
                    else
                        paddingKept = paddingKept && byte == 0xCD;
                }
            }
            EXPECT_TRUE(rowsMatch) << w;
            EXPECT_TRUE(paddingKept) << w;
            host.ReleaseFrame(frame);
        }
        session.Close();
        session.Unload();
    }

    static lt::PrivatePlugin* sPlugin;
    lt::FakeCuda* fake = nullptr;
    Launches seen;
    test::TempFolder folder;
    std::filesystem::path clip;
    std::vector<uint16_t> samples;
    TestHost host;
    size_t linesBefore = 0;
};

lt::PrivatePlugin* CudaPluginOnTheFake::sPlugin = nullptr;

TEST_F(CudaPluginOnTheFake, AnOwnContextDevelopsFramesAndTheNextOpenLoadsTheCache) {
    DevelopBothSizes();
    std::vector<std::string> lines = NewLines(linesBefore);
    EXPECT_EQ(Count(lines, "Loading CUDA runtime..."), 1u);
    EXPECT_EQ(Count(lines, "Found CUDA device 'Fake CUDA Device'"), 1u);
    EXPECT_EQ(Count(lines, "Enumerating OpenCL GPU devices..."), 0u);
    // Built now, or by an earlier run with this plug-in build: each of the six loads once.
    const size_t built = Count(lines, "CUDA program 'PipelineRaw' built.");
    EXPECT_TRUE(built == 0 || built == 6) << built;
    EXPECT_EQ(Count(lines, "Wrote cached CUDA program binary to: '"), built);
    EXPECT_EQ(fake->CallCount("cuModuleLoadData"), 6);
    size_t cached = 0;
    for (const auto& item : std::filesystem::directory_iterator(lt::ProgramCacheIn(lt::SharedPluginData())))
        cached += item.path().extension() == ".ptx" ? 1 : 0;
    EXPECT_GE(cached, 6u);
    // The raw image holds the clip's samples at each launch.
    ASSERT_EQ(seen.rawSamples.size(), 2u);
    std::vector<uint8_t> expected(samples.size() * 2);
    std::memcpy(expected.data(), samples.data(), expected.size());
    EXPECT_TRUE(seen.rawSamples[0] == expected);
    EXPECT_TRUE(seen.rawSamples[1] == expected);
    EXPECT_EQ(fake->LiveObjects(), "");

    const size_t reopened = LogLines(sPlugin->LogFolder()).size();
    fake->clear_log();
    DevelopBothSizes();
    lines = NewLines(reopened);
    EXPECT_EQ(Count(lines, "CUDA program 'PipelineRaw' built."), 0u);
    EXPECT_EQ(Count(lines, "Wrote cached CUDA program binary to: '"), 0u);
    EXPECT_EQ(fake->CallCount("cuModuleLoadData"), 6);
    EXPECT_EQ(fake->LiveObjects(), "");
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}

TEST_F(CudaPluginOnTheFake, AHostCudaDeviceIsUsedUnderItsOwnContext) {
    const CUcontext native = fake->CreatePoppedContext();
    ASSERT_NE(native, nullptr);
    velkor::lumivar::testhost::ScriptedDevice device;
    device.record.framework = prsdk::GPU_FRAMEWORK_CUDA;
    device.record.usable = 1;
    device.record.device = nullptr;
    device.record.context = native;
    host.SetGpuDevices({device});
    fake->clear_log();
    DevelopBothSizes();
    const std::vector<std::string> lines = NewLines(linesBefore);
    EXPECT_EQ(Count(lines, "Using host gpu context with CUDA device: 'Fake CUDA Device'"), 1u);
    EXPECT_EQ(Count(lines, "Loading CUDA runtime..."), 0u);
    // Only the device queries, and NVRTC's own look into the driver, run without the context.
    for (const lt::FakeCudaCallRecord& call : fake->Calls()) {
        if (call.entry == "cuCtxPushCurrent_v2" || call.entry == "cuDeviceGetName" ||
            call.entry == "cuDeviceGetAttribute" || call.entry == "cuDriverGetVersion" ||
            call.entry == "cuGetErrorName" || call.entry == "cuGetExportTable")
            continue;
        EXPECT_EQ(call.context, native) << call.entry;
    }
    EXPECT_EQ(fake->CallCount("cuCtxCreate_v2"), 0);
    EXPECT_EQ(fake->CallCount("cuCtxDestroy_v2"), 0);
    EXPECT_GT(host.BeginUses(0), 0);
    EXPECT_EQ(host.BeginUses(0), host.EndUses(0));
    EXPECT_EQ(fake->LiveObjects(), "1 context");
    fake->cuCtxDestroy_v2(native);
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}

} // namespace

#endif
