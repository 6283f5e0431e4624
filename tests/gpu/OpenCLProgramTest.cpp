/*
 * Tests building OpenCL programs on pocl, from a source folder or from resources embedded in a
 * module linked in place, and then running their kernels. Each test gets a temporary
 * application-data folder, pointed to by XDG_DATA_HOME, and a temporary source folder holding
 * copies of the kernel fixtures. CountingMetrics records the name given for each build. Tests
 * check program names, defines, kernel lists, log messages and exceptions for compile errors,
 * missing sources and bad kernel calls. The Echo and Ids kernels show that arguments and launch
 * ranges reach the device.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ProductInfo.h"
#include "fixtures/core/LogCapture.h"
#include "fixtures/core/ScopedEnv.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/gpu/CountingMetrics.h"
#include "fixtures/gpu/Echo.h"
#include "fixtures/gpu/Module.h"
#include "fixtures/gpu/Pocl.h"
#include "gpu/opencl/Context.h"
#include "gpu/opencl/Queue.h"

namespace velkor::lumivar::gpu::opencl {
namespace {

using testing::LogCapture;
using Bytes = std::vector<uint8_t>;

// Matches whole lines only, not substrings.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// rfind starting at position 0 can only match at the start of the text, so this is a prefix test.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The size check keeps text.size() - suffix.size() from wrapping below zero.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Each test has its own application-data folder and a copy of the kernel fixtures.
class OpenCLProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixtures are copied before any build, so Build can find its sources.
        testing::CopyKernelFixtures(mSources.Path());
        (void)core::ProductInfo::ProductVersion(); // its first use logs the version line
        mContext = testing::CreatePoclContext();
        ASSERT_NE(mContext, nullptr);
    }

    // Builds from the copied source folder with no resource kernel list and no headers, always
    // with the fast-math option.
    std::unique_ptr<IProgram> Build(const std::string& source, const std::optional<std::string>& name = std::nullopt,
                                     const std::vector<std::string>& defines = {}) {
        return mContext->CreateProgram(&mMetrics, source, mSources.Path(), {}, defines, {}, name,
                                       {BUILD_OPTION_FAST_MATH});
    }

    // mData is declared before mXdg because mXdg's constructor reads mData's path.
    testing::TempDir mData;
    testing::ScopedEnv mXdg{"XDG_DATA_HOME", mData.Path().string()};
    testing::TempDir mSources;
    testing::CountingMetrics mMetrics;
    std::unique_ptr<IContext> mContext;
};

TEST_F(OpenCLProgram, EchoFromAFolderHandsEveryArgumentOver) {
    LogCapture log;
    std::unique_ptr<IProgram> program = Build("kernels/Echo");
    // Without a given name, the program is named after the last component of the source path.
    EXPECT_EQ(program->GetName(), "Echo");
    EXPECT_TRUE(program->GetDefines().empty());
    std::vector<std::string> kernels = program->GetKernelNames();
    // Kernel order is not fixed, so the lists are sorted before comparing.
    std::sort(kernels.begin(), kernels.end());
    EXPECT_EQ(kernels, (std::vector<std::string>{"Echo", "Unrequested"}));
    EXPECT_EQ(mMetrics.Builds(), std::vector<std::string>{"Echo"});
    // SetUp has already triggered the version line, so only build messages are captured here.
    EXPECT_TRUE(Contains(log.Messages(core::LOG_CHANNEL_INFO), "OpenCL program 'Echo' built."));
    EXPECT_EQ(testing::RunEcho(*mContext, *program), testing::ExpectedEchoBytes());
}

// From the module's resources: compiled with the two embedded headers (one includes the other), then
// linked. pocl refuses the math option at link time, so the link is retried without options.
TEST_F(OpenCLProgram, EchoFromResourcesMatchesEchoFromAFolder) {
    const std::filesystem::path module = testing::LinkSelfAsModule(mSources.Path() / "module");
    LogCapture log;
    // Only Echo is requested, yet the kernel list checked below still contains Unrequested.
    std::unique_ptr<IProgram> embedded =
        mContext->CreateProgram(&mMetrics, "kernels/Echo", module, {"Echo"}, {},
                                {"kernels/EchoTypes.h", "kernels/EchoBase.h"}, std::nullopt, {BUILD_OPTION_FAST_MATH});
    const std::vector<std::string> info = log.Messages(core::LOG_CHANNEL_INFO);
    EXPECT_TRUE(log.Messages(core::LOG_CHANNEL_ERROR).empty());
    EXPECT_TRUE(Contains(info, "OpenCL program 'Echo' built."));
    // pocl 3.1 answers -67 (CL_INVALID_LINKER_OPTIONS) to any math option at link time.
    EXPECT_TRUE(Contains(info, "Linking OpenCL program 'Echo' with options '-cl-fast-relaxed-math' failed "
                               "(OpenCL error code: -67), linking without options"));
    EXPECT_EQ(mMetrics.Builds(), std::vector<std::string>{"Echo"});
    const std::vector<uint8_t> fromResources = testing::RunEcho(*mContext, *embedded);
    EXPECT_EQ(fromResources, testing::ExpectedEchoBytes());

    // The same program from the folder (under its own cache key: another application-data folder).
    testing::TempDir otherData;
    // The new variable stays in effect for the rest of the test.
    testing::ScopedEnv otherXdg("XDG_DATA_HOME", otherData.Path().string());
    std::unique_ptr<IProgram> folder = Build("kernels/Echo");
    EXPECT_EQ(testing::RunEcho(*mContext, *folder), fromResources);
    std::vector<std::string> a = embedded->GetKernelNames(), b = folder->GetKernelNames();
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, (std::vector<std::string>{"Echo", "Unrequested"}));
}

TEST_F(OpenCLProgram, ACompileErrorWithHeadersIsReportedAndNeverLinked) {
    const std::filesystem::path module = testing::LinkSelfAsModule(mSources.Path() / "module");
    LogCapture log;
    try {
        (void)mContext->CreateProgram(&mMetrics, "kernels/Bad", module, {}, {}, {"kernels/EchoBase.h"}, std::nullopt,
                                      {BUILD_OPTION_FAST_MATH});
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Compute build error");
    }
    const std::vector<std::string> errors = log.Messages(core::LOG_CHANNEL_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    // The message says "compiling" rather than "building": with headers, the failure happens at
    // the compile step and the link is never reached.
    EXPECT_TRUE(StartsWith(errors[0], "Error compiling OpenCL program 'Bad':\n")) << errors[0];
    EXPECT_NE(errors[0].find("error"), std::string::npos);
}

TEST_F(OpenCLProgram, AMissingResourceLeavesTheConstructor) {
    const std::filesystem::path module = testing::LinkSelfAsModule(mSources.Path() / "module");
    LogCapture log;
    // A resource that is not in the module throws out of CreateProgram and logs at least one
    // error.
    EXPECT_THROW((void)mContext->CreateProgram(&mMetrics, "kernels/Nope", module, {}, {}, {}, std::nullopt, {}),
                 std::runtime_error);
    EXPECT_FALSE(log.Messages(core::LOG_CHANNEL_ERROR).empty());
}

TEST_F(OpenCLProgram, AGivenNameKeepsTheBuildNameInMessages) {
    LogCapture log;
    // The given name replaces the program name and the name sent to metrics, but the build message
    // still uses the source name 'Ids'.
    std::unique_ptr<IProgram> program = Build("kernels/Ids", std::string("Identities"), {"UNUSED_A", "UNUSED_B"});
    EXPECT_EQ(program->GetName(), "Identities");
    EXPECT_EQ(program->GetDefines(), (std::vector<std::string>{"UNUSED_A", "UNUSED_B"}));
    EXPECT_EQ(mMetrics.Builds(), std::vector<std::string>{"Identities"});
    EXPECT_TRUE(Contains(log.Messages(core::LOG_CHANNEL_INFO), "OpenCL program 'Ids' built."));
}

// Runs Ids over a 10 x 6 grid (zeroed first) and returns the grid.
std::vector<int32_t> RunIds(IContext& context, IProgram& program, glm::ivec2 size, std::optional<glm::ivec2> offset) {
    // 10 × 6 grid of int32. The width is passed as kernel argument 1.
    constexpr int kWidth = 10, kHeight = 6;
    std::shared_ptr<IQueue> queue = context.GetDefaultQueue();
    // 60 values × 4 bytes = 240 bytes.
    auto out = context.CreateBuffer(kWidth * kHeight * 4, MEMORY_DEVICE_ACCESS_READ_WRITE,
                                    MEMORY_HOST_ACCESS_UNSPECIFIED, MEMORY_LOCATION_DEVICE);
    const std::vector<int32_t> zeros(kWidth * kHeight, 0);
    // A blocking write zeroes the grid, so cells outside the launch range read 0.
    clEnqueueWriteBuffer(static_cast<Queue&>(*queue).GetCLQueue(), testing::MemOf(*out), CL_TRUE, 0,
                         zeros.size() * 4, zeros.data(), 0, nullptr, nullptr);
    program.SetArgumentBuffer(*queue, "Ids", 0, *out);
    program.SetArgumentInt(*queue, "Ids", 1, kWidth);
    program.RunKernel(*queue, "Ids", size, offset);
    // Finish waits for the kernel before the results are read.
    queue->Finish();
    std::vector<int32_t> grid(kWidth * kHeight, -1);
    queue->ReadBufferToPointer(*out, grid.data(), std::nullopt);
    return grid;
}

TEST_F(OpenCLProgram, RunKernelCoversExactlyTheRange) {
    std::unique_ptr<IProgram> program = Build("kernels/Ids");
    const std::vector<int32_t> shifted = RunIds(*mContext, *program, {4, 2}, glm::ivec2(5, 3));
    const std::vector<int32_t> plain = RunIds(*mContext, *program, {4, 2}, std::nullopt);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 10; ++x) {
            // For example, cell (5, 3) holds 1 + 300 + 5 = 306.
            const int id = 1 + 100 * y + x;
            // With offset (5, 3), the 4 × 2 range covers x 5 to 8 and y 3 to 4. Without an offset
            // it starts at (0, 0).
            EXPECT_EQ(shifted[y * 10 + x], (x >= 5 && x <= 8 && y >= 3 && y <= 4) ? id : 0) << x << "," << y;
            EXPECT_EQ(plain[y * 10 + x], (x < 4 && y < 2) ? id : 0) << x << "," << y;
        }
    }
}

TEST_F(OpenCLProgram, FailedRunsAndUnknownKernels) {
    std::unique_ptr<IProgram> program = Build("kernels/Ids");
    std::shared_ptr<IQueue> queue = mContext->GetDefaultQueue();
    {
        LogCapture log;
        // An unknown kernel name is logged by RunKernel, not thrown.
        program->RunKernel(*queue, "Nope", {1, 1}, std::nullopt);
        program->RunKernel(*queue, "Ids", {1, 1}, std::nullopt); // arguments never set: pocl -52
        const std::vector<LogCapture::Line> expected{{core::LOG_CHANNEL_ERROR, "Error running OpenCL kernel: 'Nope'"},
                                                     {core::LOG_CHANNEL_ERROR, "Error running OpenCL kernel: 'Ids'"}};
        EXPECT_EQ(log.Lines(), expected);
    }
    try {
        // SetArgumentInt with an unknown kernel name throws std::out_of_range instead of logging.
        program->SetArgumentInt(*queue, "Nope", 0, 1);
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "invalid unordered_map<K, T> key");
    }
    LogCapture log;
    // An argument index the kernel does not have is logged, not thrown.
    program->SetArgumentFloat(*queue, "Ids", 7, 1.0f); // no argument 7
    const std::vector<LogCapture::Line> expected{
        {core::LOG_CHANNEL_ERROR, "Failed to set OpenCL kernel arugment for kernel: 'Ids'"}};
    EXPECT_EQ(log.Lines(), expected);
}

TEST_F(OpenCLProgram, ASyntaxErrorFailsTheBuild) {
    LogCapture log;
    try {
        (void)Build("kernels/Bad");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Compute build error");
    }
    // The build is reported to metrics even though it fails.
    EXPECT_EQ(mMetrics.Builds(), std::vector<std::string>{"Bad"}); // told before the build
    const std::vector<std::string> errors = log.Messages(core::LOG_CHANNEL_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(StartsWith(errors[0], "Error building OpenCL program 'Bad':\n")) << errors[0];
    // -11 is CL_BUILD_PROGRAM_FAILURE.
    EXPECT_TRUE(EndsWith(errors[0], " (OpenCL error code: -11)")) << errors[0];
    EXPECT_NE(errors[0].find("error"), std::string::npos);
    // A failed build leaves no VELKORFILM entry in the application-data folder.
    EXPECT_FALSE(std::filesystem::exists(mData.Path() / "VELKORFILM"));
}

TEST_F(OpenCLProgram, AWarningBuildsAndPrintsItsLog) {
    LogCapture log;
    (void)Build("kernels/Warn");
    const std::vector<std::string> info = log.Messages(core::LOG_CHANNEL_INFO);
    ASSERT_FALSE(info.empty());
    // A build that succeeds with warnings appends the compiler log to its info line.
    EXPECT_TRUE(StartsWith(info[0], "OpenCL program 'Warn' built. Build log:\n")) << info[0];
    EXPECT_NE(info[0].find("this kernel warns"), std::string::npos);
}

TEST_F(OpenCLProgram, AMissingFolderSourceThrowsAnEmptyText) {
    LogCapture log;
    try {
        (void)Build("kernels/Nope");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        // A missing folder source throws a runtime_error with empty text. Unlike the failed build
        // above, it reports nothing to metrics.
        EXPECT_STREQ(error.what(), "");
    }
    const std::vector<LogCapture::Line> expected{{core::LOG_CHANNEL_ERROR, "Error, OpenCL source 'kernels/Nope' not found"}};
    EXPECT_EQ(log.Lines(), expected);
    EXPECT_TRUE(mMetrics.Builds().empty());
}

// An outside memory object: the test owns a cl_mem and lends its handle.
class TestMemory final : public IExternalMemory {
public:
    TestMemory(cl_mem mem, uint64_t size) : mMem(mem), mSize(size) {}
    // Returns the address of the stored cl_mem, not the cl_mem itself; the const_cast is needed
    // because the method is const.
    void* GetNativeHandle() const override { return const_cast<cl_mem*>(&mMem); }
    uint64_t GetSize() const override { return mSize; }

private:
    // TestMemory does not release this handle; the test releases it after the wrapping objects are
    // destroyed.
    cl_mem mMem;
    uint64_t mSize;
};

TEST_F(OpenCLProgram, AWrappedBufferTakesAKernelsOutput) {
    std::unique_ptr<IProgram> program = Build("kernels/Ids");
    auto* opencl = static_cast<Context*>(mContext.get());
    cl_int error = CL_SUCCESS;
    // Calling the wrapper with () yields the raw cl_context.
    cl_mem mem = clCreateBuffer(opencl->GetCLContext()(), CL_MEM_READ_WRITE, 16, nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    {
        auto memory = std::make_shared<TestMemory>(mem, 16);
        std::unique_ptr<IBuffer> wrapped = mContext->WrapExternalBuffer(memory, "outside");
        EXPECT_TRUE(wrapped->IsValid());
        EXPECT_EQ(wrapped->GetSize(), 16u);
        EXPECT_EQ(wrapped->GetName(), "outside");
        // The memory was created read-write, yet the wrapper reports device location, device read
        // access and host read-only access.
        EXPECT_EQ(wrapped->GetMemoryLocation(), MEMORY_LOCATION_DEVICE);
        EXPECT_EQ(wrapped->GetDeviceAccess(), MEMORY_DEVICE_ACCESS_READ);
        EXPECT_EQ(wrapped->GetHostAccess(), MEMORY_HOST_ACCESS_READ_ONLY);
        // The wrapper hands out the same handle pointer the external memory gave it.
        EXPECT_EQ(wrapped->GetNativeHandle(), memory->GetNativeHandle());
        std::shared_ptr<IQueue> queue = mContext->GetDefaultQueue();
        program->SetArgumentBuffer(*queue, "Ids", 0, *wrapped);
        program->SetArgumentInt(*queue, "Ids", 1, 4);
        program->RunKernel(*queue, "Ids", {4, 1}, std::nullopt);
        queue->Finish();
        std::vector<int32_t> values(4, -1);
        clEnqueueReadBuffer(static_cast<Queue&>(*queue).GetCLQueue(), mem, CL_TRUE, 0, 16, values.data(), 0, nullptr,
                            nullptr);
        // A 4 × 1 range with width 4 writes 1 + x for x = 0 to 3.
        EXPECT_EQ(values, (std::vector<int32_t>{1, 2, 3, 4}));
    }
    clReleaseMemObject(mem);
}

} // namespace
} // namespace velkor::lumivar::gpu::opencl
