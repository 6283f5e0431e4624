#pragma once

#include "core/Types.h"
#include "gpu/IHostContext.h"

#include "platform/premiere-sdk/ImporterSdk.h"

#include <memory>

namespace velkor::lumivar::vuzavoraziv {

// The editor's GPU device as the GPU layer sees it. Immutable; the suite and the handles belong to
// the host.
class PrHostGpuContext final : public gpu::IHostContext {
public:
    PrHostGpuContext(const prsdk::GpuDeviceSuite* suite, gpu::eComputeApi api, u32 deviceIndex, void* device,
                     void* queue, void* context)
        : mSuite(suite), mApi(api), mDeviceIndex(deviceIndex), mDevice(device), mQueue(queue), mContext(context) {}

    [[nodiscard]] gpu::eComputeApi GetApi() const override { return mApi; }
    [[nodiscard]] uint64_t GetDevice() const override { return reinterpret_cast<uintptr_t>(mDevice); }
    [[nodiscard]] uint64_t GetQueue() const override { return reinterpret_cast<uintptr_t>(mQueue); }
    [[nodiscard]] uint64_t GetContext() const override { return reinterpret_cast<uintptr_t>(mContext); }
    [[nodiscard]] uint32_t GetDeviceIndex() const override { return mDeviceIndex; }
    bool BeginUse() override { return mSuite->AcquireExclusiveDeviceAccess(mDeviceIndex) == 0; }
    bool EndUse() override { return mSuite->ReleaseExclusiveDeviceAccess(mDeviceIndex) == 0; }

private:
    const prsdk::GpuDeviceSuite* const mSuite;
    const gpu::eComputeApi mApi;
    const u32 mDeviceIndex;
    void* const mDevice;
    void* const mQueue;
    void* const mContext;
};

// The compute API of a host framework: CUDA 3, OpenCL 2, the third framework 1.
[[nodiscard]] gpu::eComputeApi ComputeApiOfFramework(u32 framework);

// The first usable device of the host, or empty. The device suite stays acquired while a context
// holds it (selector 1 releases it) and is released at once when no device passes.
[[nodiscard]] std::shared_ptr<gpu::IHostContext> CreateHostGpuContext(prsdk::imStdParms* stdParms);

} // namespace velkor::lumivar::vuzavoraziv
