#pragma once

#include <cstdint>
#include <string>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "gpu/Types.h"

namespace velkor::lumivar::gpu {

// A device memory object. Its state is fixed at creation; only the device memory changes.
class IBuffer {
public:
    virtual ~IBuffer() = default;
    [[nodiscard]] virtual eMemoryLocation GetMemoryLocation() const = 0;
    [[nodiscard]] virtual eMemoryDeviceAccess GetDeviceAccess() const = 0;
    [[nodiscard]] virtual MemoryHostAccess GetHostAccess() const = 0;
    // Buffers: the byte size given; images: pixel count x GetBytesPerPixel(GetFormat()).
    [[nodiscard]] virtual uint64_t GetSize() const = 0;
    [[nodiscard]] virtual std::string GetName() const = 0;
    // The native object was created.
    [[nodiscard]] virtual bool IsValid() const = 0;
    // Address at which the native handle is stored (stable for the object's life), or null.
    [[nodiscard]] virtual void* GetNativeHandle() const = 0;
};

class IImage : public IBuffer {
public:
    [[nodiscard]] virtual eFormat GetFormat() const = 0;
};

class IImage1D : public IImage {
public:
    [[nodiscard]] virtual uint32_t GetWidth() const = 0;
};

class IImage2D : public IImage {
public:
    [[nodiscard]] virtual glm::ivec2 GetDimensions() const = 0;
    // Always 0; nothing calls it.
    [[nodiscard]] virtual int32_t GetReserved() const = 0;
};

class IImage3D : public IImage {
public:
    [[nodiscard]] virtual glm::ivec3 GetDimensions() const = 0;
};

} // namespace velkor::lumivar::gpu
