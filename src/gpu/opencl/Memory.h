#pragma once

#include <memory>
#include <optional>
#include <string>

#include "gpu/IBuffer.h"
#include "gpu/IExternalMemory.h"
#include "gpu/opencl/CL.h"

namespace velkor::lumivar::gpu::opencl {

class Context;

// OpenCL flags of the three memory enumerations; throws std::runtime_error "Unknown eMemoryDeviceAccess
// setting", "Unknown MemoryHostAccess setting" or "Unknown eMemoryLocation setting", checked in that order.
[[nodiscard]] cl_mem_flags MemoryFlags(eMemoryDeviceAccess deviceAccess, MemoryHostAccess hostAccess,
                                       eMemoryLocation location);
// The OpenCL image format of an eFormat, nothing for a format that makes no image.
[[nodiscard]] std::optional<cl_image_format> ImageFormat(eFormat format);

// What every memory object of this backend shares: the common state and the cl_mem, kept at a stable
// address for kernel arguments. Objects are neither copied nor moved.
class MemoryObject {
public:
    MemoryObject(const MemoryObject&) = delete;
    MemoryObject& operator=(const MemoryObject&) = delete;
    virtual ~MemoryObject();

    // The native memory object the commands address, or null.
    [[nodiscard]] virtual cl_mem GetMem() const { return mMem; }

protected:
    MemoryObject(eMemoryLocation location, eMemoryDeviceAccess deviceAccess, MemoryHostAccess hostAccess,
                 const std::optional<std::string>& name)
        : mLocation(location), mDeviceAccess(deviceAccess), mHostAccess(hostAccess), mName(name.value_or("")) {}

    eMemoryLocation mLocation;
    eMemoryDeviceAccess mDeviceAccess;
    MemoryHostAccess mHostAccess;
    std::string mName;
    bool mValid = false;
    cl_mem mMem = nullptr;
};

// The IBuffer/IImage getters over MemoryObject's state, for each interface of the tree.
template <typename Interface>
class MemoryBase : public Interface, public MemoryObject {
public:
    eMemoryLocation GetMemoryLocation() const override { return mLocation; }
    eMemoryDeviceAccess GetDeviceAccess() const override { return mDeviceAccess; }
    MemoryHostAccess GetHostAccess() const override { return mHostAccess; }
    std::string GetName() const override { return mName; }
    bool IsValid() const override { return mValid; }
    void* GetNativeHandle() const override { return const_cast<cl_mem*>(&mMem); }

protected:
    using MemoryObject::MemoryObject;
};

class Buffer final : public MemoryBase<IBuffer> {
public:
    Buffer(const Context& context, uint64_t byteSize, eMemoryDeviceAccess deviceAccess, MemoryHostAccess hostAccess,
           eMemoryLocation location, const std::optional<std::string>& name);
    // Over memory another party owns: location 0, device access 0, host access 1, valid, its size.
    Buffer(std::shared_ptr<IExternalMemory> external, const std::optional<std::string>& name);
    ~Buffer() override;

    uint64_t GetSize() const override { return mSize; }
    void* GetNativeHandle() const override;
    cl_mem GetMem() const override;

private:
    uint64_t mSize;
    std::shared_ptr<IExternalMemory> mExternal;
};

class Image1D final : public MemoryBase<IImage1D> {
public:
    Image1D(const Context& context, uint32_t width, eFormat format, eMemoryDeviceAccess deviceAccess,
            MemoryHostAccess hostAccess, eMemoryLocation location, const void* data,
            const std::optional<std::string>& name);
    eFormat GetFormat() const override { return mFormat; }
    uint32_t GetWidth() const override { return mWidth; }
    uint64_t GetSize() const override;

private:
    eFormat mFormat;
    uint32_t mWidth;
};

class Image2D final : public MemoryBase<IImage2D> {
public:
    Image2D(const Context& context, const glm::ivec2& dimensions, eFormat format, eMemoryDeviceAccess deviceAccess,
            MemoryHostAccess hostAccess, eMemoryLocation location, const std::optional<std::string>& name);
    eFormat GetFormat() const override { return mFormat; }
    glm::ivec2 GetDimensions() const override { return mDimensions; }
    int32_t GetReserved() const override { return 0; }
    uint64_t GetSize() const override;

private:
    eFormat mFormat;
    glm::ivec2 mDimensions;
};

class Image3D final : public MemoryBase<IImage3D> {
public:
    Image3D(const Context& context, const glm::ivec3& dimensions, eFormat format, eMemoryDeviceAccess deviceAccess,
            MemoryHostAccess hostAccess, eMemoryLocation location, const void* data,
            const std::optional<std::string>& name);
    eFormat GetFormat() const override { return mFormat; }
    glm::ivec3 GetDimensions() const override { return mDimensions; }
    uint64_t GetSize() const override;

private:
    eFormat mFormat;
    glm::ivec3 mDimensions;
};

} // namespace velkor::lumivar::gpu::opencl
