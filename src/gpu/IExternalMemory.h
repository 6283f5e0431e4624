#pragma once

#include <cstdint>

namespace velkor::lumivar::gpu {

// A memory object owned by another party, wrapped by IContext::WrapExternalBuffer. The backends use
// only the address at which its native handle is stored and its byte size.
class IExternalMemory {
public:
    virtual ~IExternalMemory() = default;
    // Address of the backend's native memory handle (an OpenCL cl_mem, a CUDA device pointer).
    [[nodiscard]] virtual void* GetNativeHandle() const = 0;
    [[nodiscard]] virtual uint64_t GetSize() const = 0;
};

} // namespace velkor::lumivar::gpu
