#pragma once

// Shared by the CUDA backend's tests on the fake driver.

#include <memory>
#include <string>
#include <vector>

#include "fixtures/core/LogCapture.h"
#include "fixtures/core/ScopedEnv.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/gpu/FakeCuda.h"
#include "fixtures/gpu/Pocl.h"
#include "gpu/cuda/Context.h"

namespace velkor::lumivar::testing {

// The host application's CUDA device as the importer wraps it: its context and device ordinal.
inline std::shared_ptr<HostContextDouble> CudaHost(CUcontext context, int device = 0) {
    return std::make_shared<HostContextDouble>(gpu::COMPUTE_API_CUDA,
                                               reinterpret_cast<cl_device_id>(static_cast<uintptr_t>(device)),
                                               reinterpret_cast<cl_context>(context));
}

// A test on the fake driver with a data folder of its own (the program cache lives there) and the log
// captured.
class CudaBackendTest : public FakeCudaTest {
protected:
    void SetUp() override {
        FakeCudaTest::SetUp();
        if (IsSkipped())
            return;
        log = std::make_unique<LogCapture>();
    }
    void TearDown() override {
        log.reset();
        FakeCudaTest::TearDown();
    }

    // A context of our own on the fake's first device, or fails the test.
    std::shared_ptr<gpu::IContext> OwnContext() {
        std::shared_ptr<gpu::IContext> context = gpu::cuda::Context::Create();
        EXPECT_NE(context, nullptr);
        return context;
    }
    // The entries called since the log was last cleared, in order.
    std::vector<std::string> Entries() const {
        std::vector<std::string> entries;
        for (const FakeCudaCallRecord& call : fake->Calls())
            entries.push_back(call.entry);
        return entries;
    }

    TempDir data;
    ScopedEnv xdg{"XDG_DATA_HOME", data.Path().string()};
    std::unique_ptr<LogCapture> log;
};

} // namespace velkor::lumivar::testing
