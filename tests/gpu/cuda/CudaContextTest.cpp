// The CUDA context on the fake driver: the factories, the device's texts, and what each lifetime calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "CudaTestSupport.h"
#include "gpu/cuda/Runtime.h"

namespace velkor::lumivar::gpu::cuda {
namespace {

using testing::CudaHost;
using testing::FakeCudaDeviceScript;
using testing::LogCapture;

// fake, log, OwnContext and Entries used below come from the shared CUDA backend fixture.
class CudaContext : public testing::CudaBackendTest {};

// The full log when no fitting runtime compiler is found: creation gives up right after loading.
const std::vector<LogCapture::Line> kNoCompiler{{core::LOG_CHANNEL_INFO, "Loading CUDA runtime..."},
                                               {core::LOG_CHANNEL_ERROR, "CUDA runtime compiler not available"},
                                               {core::LOG_CHANNEL_INFO, "CUDA runtime not supported"}};

TEST_F(CudaContext, WithoutACompilerThatFitsTheDriverOnlyTheDriverVersionIsAsked) {
    // NVRTC 13 makes PTX a 12.4 driver refuses; and no NVRTC at all.
    struct Row {
        int driverVersion;
        std::optional<std::vector<std::string>> candidates;
    };
    // Both rows must stop after asking only for the driver version, because the compiler is chosen
    // before cuInit or any device query.
    for (const Row& row : {Row{12040, std::nullopt}, Row{13000, std::vector<std::string>{}}}) {
        // Each row starts from a fresh fake and an empty log, so calls and lines don't carry over
        // between rows.
        fake->reset();
        fake->set_driver_version(row.driverVersion);
        SetNvrtcCandidatesForTesting(row.candidates);
        log->Clear();
        EXPECT_EQ(Context::Create(), nullptr);
        EXPECT_EQ(log->Lines(), kNoCompiler) << row.driverVersion;
        EXPECT_EQ(Entries(), std::vector<std::string>{"cuDriverGetVersion"}) << row.driverVersion;
    }
    // Restores the default compiler search, so later tests are unaffected.
    SetNvrtcCandidatesForTesting(std::nullopt);
}

// With two devices the first is taken; its major 7 and minor 5 read as "7.5". Since the fake
// starts uninitialised, cuInit runs exactly once.
TEST_F(CudaContext, AnUninitialisedDriverIsInitialisedOnceAndTheFirstDeviceTaken) {
    fake->SetDevices({{"A", 7, 5}, {"B", 8, 6}});
    std::shared_ptr<IContext> context = OwnContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(fake->CallCount("cuInit"), 1);
    EXPECT_EQ(log->Messages(core::LOG_CHANNEL_INFO),
              (std::vector<std::string>{"Loading CUDA runtime...", "Enumerating CUDA devices...",
                                        "Found CUDA device 'A'", "Found CUDA device 'B'"}));
    EXPECT_EQ(context->GetDeviceName(), "A");
    EXPECT_EQ(context->GetDeviceVersion(), "7.5");
    EXPECT_EQ(context->GetDeviceVendor(), "NVIDIA");
    EXPECT_EQ(context->GetDriverVersion(), "13000");
    EXPECT_TRUE(context->SupportsHalfPrecision());
    EXPECT_EQ(context->GetApi(), COMPUTE_API_CUDA);
    EXPECT_EQ(static_cast<Context&>(*context).GetDevice(), 0);
    // Made current by its creation, left current nowhere.
    EXPECT_EQ(fake->current(), nullptr);
    EXPECT_EQ(fake->stack_depth_all(), 0);
}

TEST_F(CudaContext, FailuresBeforeAContextExistGiveNullWithTheirLines) {
    // Registered through set_unnamed_error, so the message falls back to "Unknown CUDA error".
    const CUresult unnamed = static_cast<CUresult>(977);
    struct Row {
        std::string name;
        std::function<void(testing::FakeCuda&)> script;
        std::vector<LogCapture::Line> tail; // after "Enumerating CUDA devices..."
        // Expected cuInit calls: 0 where the fake is already marked initialised, so an initialised
        // driver is not initialised again.
        int inits;
    };
    // A failing device count is reported like an empty device list, and a failed context creation
    // logs nothing beyond the device it found.
    const std::vector<Row> rows{
        {"init fails", [](testing::FakeCuda& f) { f.fail("cuInit", CUDA_ERROR_NO_DEVICE, 0, -1); },
         {{core::LOG_CHANNEL_ERROR, "Failed to initialize CUDA. CUDA_ERROR_NO_DEVICE"}}, 1},
         {"init fails unnamed",
         [unnamed](testing::FakeCuda& f) {
             f.set_unnamed_error(unnamed);
             f.fail("cuInit", unnamed, 0, -1);
         },
         {{core::LOG_CHANNEL_ERROR, "Failed to initialize CUDA. Unknown CUDA error"}}, 1},
        {"no device",
         [](testing::FakeCuda& f) {
             f.set_initialised(1);
             f.SetDevices({});
         },
         {{core::LOG_CHANNEL_INFO, "Failed to find any CUDA devices"}}, 0},
        {"count fails",
         [](testing::FakeCuda& f) {
             f.set_initialised(1);
             f.fail("cuDeviceGetCount", CUDA_ERROR_STUB_LIBRARY, 0, -1);
         },
         {{core::LOG_CHANNEL_INFO, "Failed to find any CUDA devices"}}, 0},
        {"context creation fails", [](testing::FakeCuda& f) { f.fail("cuCtxCreate_v2", CUDA_ERROR_OUT_OF_MEMORY, 0, -1); },
         {{core::LOG_CHANNEL_INFO, "Found CUDA device 'Fake CUDA Device'"}}, 1},
    };
    for (const Row& row : rows) {
        fake->reset();
        row.script(*fake);
        log->Clear();
        EXPECT_EQ(Context::Create(), nullptr) << row.name;
        std::vector<LogCapture::Line> expected{{core::LOG_CHANNEL_INFO, "Loading CUDA runtime..."},
                                               {core::LOG_CHANNEL_INFO, "Enumerating CUDA devices..."}};
        expected.insert(expected.end(), row.tail.begin(), row.tail.end());
        EXPECT_EQ(log->Lines(), expected) << row.name;
        EXPECT_EQ(fake->CallCount("cuInit"), row.inits) << row.name;
    }
}

// Names are cut at 255 characters. When the attribute, version and name queries fail, creation
// still succeeds and the texts read "", "0.0" and "0".
TEST_F(CudaContext, DeviceTextsReadZeroWhenTheirQueriesFailAndNamesStopAt255) {
    fake->SetDevices({{std::string(300, 'n'), 7, 5}});
    // Created and then popped, so it isn't current; wrapping doesn't destroy it, so the test
    // destroys it at the end.
    const CUcontext native = fake->CreatePoppedContext();
    ASSERT_NE(native, nullptr);
    {
        std::unique_ptr<IContext> context = Context::CreateFromHost(CudaHost(native));
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->GetDeviceName(), std::string(255, 'n'));
        EXPECT_EQ(context->GetDeviceVersion(), "7.5");
        EXPECT_EQ(context->GetDriverVersion(), "13000");
    }
    // These failures stay in effect for the second wrapper.
    fake->fail("cuDeviceGetAttribute", CUDA_ERROR_INVALID_VALUE, 0, -1);
    fake->fail("cuDriverGetVersion", CUDA_ERROR_INVALID_VALUE, 0, -1);
    fake->fail("cuDeviceGetName", CUDA_ERROR_INVALID_VALUE, 0, -1);
    {
        std::unique_ptr<IContext> context = Context::CreateFromHost(CudaHost(native));
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->GetDeviceName(), "");
        EXPECT_EQ(context->GetDeviceVersion(), "0.0");
        EXPECT_EQ(context->GetDriverVersion(), "0");
    }
    fake->cuCtxDestroy_v2(native);
}

// The default queue is made once and the same pointer returned each time. On release the stream is
// destroyed before the context, and the context exactly once.
TEST_F(CudaContext, AnOwnContextIsDestroyedOnceAfterItsQueue) {
    std::shared_ptr<IContext> context = OwnContext();
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->GetDefaultQueue(), nullptr);
    EXPECT_EQ(context->GetDefaultQueue(), context->GetDefaultQueue());
    // Clearing the call log leaves only the teardown calls in Entries.
    fake->clear_log();
    context.reset();
    const std::vector<std::string> entries = Entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "cuCtxDestroy_v2"), 1);
    const auto stream = std::find(entries.begin(), entries.end(), "cuStreamDestroy_v2");
    const auto destroy = std::find(entries.begin(), entries.end(), "cuCtxDestroy_v2");
    EXPECT_LT(stream, destroy);
}

// Wrapping a host context neither initialises the driver nor destroys the native context; BeginUse
// and EndUse reach the host, whose counters are read after the wrapper is gone.
TEST_F(CudaContext, AHostContextIsWrappedAndNeverDestroyed) {
    fake->SetDevices({{"A", 8, 9}});
    const CUcontext native = fake->CreatePoppedContext();
    ASSERT_NE(native, nullptr);
    auto host = CudaHost(native);
    log->Clear();
    fake->clear_log();
    {
        std::unique_ptr<IContext> context = Context::CreateFromHost(host);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(log->Lines(), (std::vector<LogCapture::Line>{
                                    {core::LOG_CHANNEL_INFO, "Using host gpu context with CUDA device: 'A'"}}));
        EXPECT_EQ(static_cast<Context&>(*context).GetNative(), native);
        EXPECT_EQ(context->GetDeviceVersion(), "8.9");
        EXPECT_EQ(context->GetHostContext(), host.get());
        EXPECT_TRUE(context->BeginUse());
        EXPECT_TRUE(context->EndUse());
        ASSERT_NE(context->GetDefaultQueue(), nullptr);
    }
    EXPECT_EQ(fake->CallCount("cuCtxDestroy_v2"), 0);
    EXPECT_EQ(fake->CallCount("cuInit"), 0);
    // The queue went inside the host's exclusive use.
    EXPECT_EQ(host->Begins(), 2);
    EXPECT_EQ(host->Ends(), 2);
    // The native context outlives the wrapper, so the test destroys it itself.
    EXPECT_EQ(fake->live(FAKECUDA_CONTEXT), 1u);
    fake->cuCtxDestroy_v2(native);
}

} // namespace
} // namespace velkor::lumivar::gpu::cuda
