/*
 * Finds the host's first usable GPU device and wraps it as a PrHostGpuContext. The basic suite
 * yields the GPU device suite, and each device record is read in index order; the first one that
 * is usable and has a known framework becomes the context. When a context is returned the device
 * suite stays acquired, because the context calls it for exclusive device access. After a
 * successful acquire, a path that returns no context releases the suite first.
 */
#include "premiere-pro/ImporterLumivar/PrHostGpuContext.h"

namespace velkor::lumivar::vuzavoraziv {

// CUDA and OpenCL map to their own APIs; every other framework value maps to the generic host API.
gpu::eComputeApi ComputeApiOfFramework(u32 framework) {
    switch (framework) {
    case prsdk::GPU_FRAMEWORK_CUDA: return gpu::COMPUTE_API_CUDA;
    case prsdk::GPU_FRAMEWORK_OPENCL: return gpu::COMPUTE_API_OPENCL;
    default: return gpu::COMPUTE_API_HOST_OTHER;
    }
}

std::shared_ptr<gpu::IHostContext> CreateHostGpuContext(prsdk::imStdParms* stdParms) {
    if (!stdParms || !stdParms->funcs || !stdParms->funcs->utilFuncs || !stdParms->funcs->utilFuncs->GetBasicSuite)
        return {};
    prsdk::BasicSuite* basic = stdParms->funcs->utilFuncs->GetBasicSuite();
    if (!basic)
        return {};
    const void* acquired = nullptr;
    if (basic->AcquireSuite(prsdk::GPU_DEVICE_SUITE, prsdk::GPU_DEVICE_SUITE_VERSION, &acquired) != 0 || !acquired)
        return {};
    const auto* suite = static_cast<const prsdk::GpuDeviceSuite*>(acquired);
    u32 count = 0;
    // A failed count skips the search and goes straight to the release below.
    if (suite->GetDeviceCount(&count) == 0) {
        for (u32 index = 0; index < count; ++index) {
            prsdk::GpuDeviceRecord record{};
            if (suite->GetDeviceInfo(prsdk::GPU_DEVICE_RECORD_VERSION, index, &record) < 0)
                continue;
            // Skips devices the host marks unusable and any framework value past
            // GPU_FRAMEWORK_THIRD.
            if (record.usable == 0 || record.framework > prsdk::GPU_FRAMEWORK_THIRD)
                continue;
            // Returns with the suite still acquired; the context keeps the suite pointer and the
            // device's native handles.
            return std::make_shared<PrHostGpuContext>(suite, ComputeApiOfFramework(record.framework), index,
                                                      record.device, record.queue, record.context);
        }
    }
    basic->ReleaseSuite(prsdk::GPU_DEVICE_SUITE, prsdk::GPU_DEVICE_SUITE_VERSION);
    return {};
}

} // namespace velkor::lumivar::vuzavoraziv
