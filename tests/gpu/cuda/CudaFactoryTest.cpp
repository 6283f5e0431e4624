// The factories in the library states a process can be in without our fake driver: no driver at all,
// and the toolkit's stub. The fake-driver cases are in CudaContextTest.cpp.
#include <gtest/gtest.h>

#include "fixtures/gpu/DriverState.h"
#include "fixtures/core/LogCapture.h"
#include "fixtures/gpu/Pocl.h"
#include "gpu/cuda/Context.h"
#include "gpu/cuda/Runtime.h"

namespace velkor::lumivar::gpu::cuda {
namespace {

using testing::DriverState;
using testing::LogCapture;

// A host double reporting the given API, with null native handles.
std::shared_ptr<IHostContext> Host(eComputeApi api) {
    return std::make_shared<testing::HostContextDouble>(api, nullptr, nullptr);
}

TEST(CudaFactory, HostContextsOfAnotherKindAreRefusedBeforeAnyLibraryIsLoaded) {
    struct Row {
        std::shared_ptr<IHostContext> host;
        std::string line;
    };
    // Each row is refused with a single info line. The test sets no driver requirement, since
    // these checks come before any library is loaded.
    const std::vector<Row> rows{
        {nullptr, "No host gpu context, CUDA context expects a host context"},
        {Host(COMPUTE_API_OPENCL), "Unsupported host context gpu api, CUDA context expects host context to also be CUDA"},
        {Host(COMPUTE_API_HOST_OTHER),
         "Unsupported host context gpu api, CUDA context expects host context to also be CUDA"},
    };
    for (const Row& row : rows) {
        LogCapture log;
        EXPECT_EQ(Context::CreateFromHost(row.host), nullptr);
        EXPECT_EQ(log.Lines(), (std::vector<LogCapture::Line>{{core::LOG_CHANNEL_INFO, row.line}}));
    }
}

TEST(CudaFactory, WithoutADriverNothingIsMade) {
    // Skips unless no CUDA driver is present.
    LUMIVAR_REQUIRE_DRIVER(DriverState::Absent);
    LogCapture log;
    // Create logs the load attempt and the unsupported line, never an error.
    EXPECT_EQ(Context::Create(), nullptr);
    EXPECT_EQ(log.Messages(core::LOG_CHANNEL_INFO),
              (std::vector<std::string>{"Loading CUDA runtime...", "CUDA runtime not supported"}));
    EXPECT_TRUE(log.Messages(core::LOG_CHANNEL_ERROR).empty());

    log.Clear();
    // A CUDA host context is refused too, and without the "Loading" line.
    EXPECT_EQ(Context::CreateFromHost(Host(COMPUTE_API_CUDA)), nullptr);
    EXPECT_EQ(log.Messages(core::LOG_CHANNEL_INFO), (std::vector<std::string>{"CUDA runtime not supported"}));
}

TEST(CudaFactory, TheStubDriverHasNoDevices) {
    // The stub reports no devices, so creation ends after enumeration.
    LUMIVAR_REQUIRE_DRIVER(DriverState::Stub);
    LogCapture log;
    EXPECT_EQ(Context::Create(), nullptr);
    EXPECT_EQ(log.Lines(), (std::vector<LogCapture::Line>{{core::LOG_CHANNEL_INFO, "Loading CUDA runtime..."},
                                                          {core::LOG_CHANNEL_INFO, "Enumerating CUDA devices..."},
                                                          {core::LOG_CHANNEL_INFO, "Failed to find any CUDA devices"}}));
}

TEST(CudaFactory, TheStubDriverBoundsNoCompilerAndTheTargetIsPickedFromItsList) {
    LUMIVAR_REQUIRE_DRIVER(DriverState::Stub);
    // The stub gives no version, so the first compiler found is kept; this toolkit's NVRTC lists no
    // target below 75.
    const NvrtcApi* nvrtc = LoadNvrtc();
    ASSERT_NE(nvrtc, nullptr);
    int major = 0;
    int minor = 0;
    ASSERT_EQ(nvrtc->nvrtcVersion(&major, &minor), NVRTC_SUCCESS);
    // Any loaded compiler must be release 12 or later and pick a target of at least 53.
    EXPECT_GE(major, 12);
    EXPECT_GE(nvrtc->computeTarget, 53);
    if (major == 13) {
        EXPECT_EQ(nvrtc->computeTarget, 75);
    }
}

TEST(CudaFactory, WithoutACompilerNoContextIsMade) {
    LUMIVAR_REQUIRE_DRIVER(DriverState::Stub);
    // An empty candidate list means no compiler can be found. The default is restored right after
    // Create, so the override never reaches other tests.
    SetNvrtcCandidatesForTesting(std::vector<std::string>{});
    LogCapture log;
    EXPECT_EQ(Context::Create(), nullptr);
    SetNvrtcCandidatesForTesting(std::nullopt);
    // The compiler check comes before device enumeration, so no "Enumerating" line appears.
    EXPECT_EQ(log.Lines(), (std::vector<LogCapture::Line>{{core::LOG_CHANNEL_INFO, "Loading CUDA runtime..."},
                                                          {core::LOG_CHANNEL_ERROR, "CUDA runtime compiler not available"},
                                                          {core::LOG_CHANNEL_INFO, "CUDA runtime not supported"}}));
}

} // namespace
} // namespace velkor::lumivar::gpu::cuda
