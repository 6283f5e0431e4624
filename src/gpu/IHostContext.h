#pragma once

#include <cstdint>

#include "gpu/Types.h"

namespace velkor::lumivar::gpu {

// The host application's GPU device, implemented by the importer. Contexts built on it use the host's
// native device and context instead of their own and ask the host for exclusive use of the device
// around the creation and release of GPU objects.
class IHostContext {
public:
    virtual ~IHostContext() = default;
    // CUDA 3, OpenCL 2, the host's third framework 1.
    [[nodiscard]] virtual eComputeApi GetApi() const = 0;
    // A cl_device_id, or a CUdevice in the low 32 bits.
    [[nodiscard]] virtual uint64_t GetDevice() const = 0;
    // The host's command queue; the GPU layer does not use it.
    [[nodiscard]] virtual uint64_t GetQueue() const = 0;
    // The host's native context (cl_context or CUcontext).
    [[nodiscard]] virtual uint64_t GetContext() const = 0;
    // The host's index of the device; the GPU layer does not use it.
    [[nodiscard]] virtual uint32_t GetDeviceIndex() const = 0;
    // Exclusive use of the device begins / ends; the host's answer.
    virtual bool BeginUse() = 0;
    virtual bool EndUse() = 0;
};

} // namespace velkor::lumivar::gpu
