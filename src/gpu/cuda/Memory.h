#pragma once

#include <memory>
#include <optional>
#include <string>

#include "gpu/IBuffer.h"
#include "gpu/IExternalMemory.h"
#include "gpu/cuda/Handles.h"

namespace velkor::lumivar::gpu::cuda {

class Context;

// What every memory object of this backend shares: the common state and the context its driver objects
// belong to. Objects are neither copied nor moved (kernel parameters point into them).
class MemoryObject {
public:
    MemoryObject(const MemoryObject&) = delete;
    MemoryObject& operator=(const MemoryObject&) = delete;
    virtual ~MemoryObject() = default;

    [[nodiscard]] NativeContext GetOwner() const { return mOwner; }

protected:
    MemoryObject(const Context& context, eMemoryLocation location, eMemoryDeviceAccess deviceAccess,
                 MemoryHostAccess hostAccess, const std::optional<std::string>& name);

    NativeContext mOwner;
    eMemoryLocation mLocation;
    eMemoryDeviceAccess mDeviceAccess;
    MemoryHostAccess mHostAccess;
    std::string mName;
    bool mValid = false;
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

protected:
    using MemoryObject::MemoryObject;
};

// A device allocation, or memory another party owns (never freed here).
class Buffer final : public MemoryBase<IBuffer> {
public:
    Buffer(const Context& context, uint64_t byteSize, eMemoryDeviceAccess deviceAccess, MemoryHostAccess hostAccess,
           eMemoryLocation location, const std::optional<std::string>& name);
    // Location 0, device access 0, host access 1, the outside object's size and device pointer.
    Buffer(const Context& context, std::shared_ptr<IExternalMemory> external, const std::optional<std::string>& name);
    ~Buffer() override;

    uint64_t GetSize() const override { return mSize; }
    // The address of the device pointer a kernel parameter takes; null when there is none.
    void* GetNativeHandle() const override;
    [[nodiscard]] DevicePointer GetPointer() const { return mPointer; }

private:
    uint64_t mSize;
    DevicePointer mPointer = 0;
    std::shared_ptr<IExternalMemory> mExternal;
};

// What the images share: a format and an array, read by kernels through a texture object or written
// through a surface object.
class ImageObject {
public:
    [[nodiscard]] NativeArray GetArray() const { return mArray; }

protected:
    explicit ImageObject(eFormat format) : mFormat(format) {}
    // The address of whichever object exists (texture first), null when neither does.
    [[nodiscard]] void* HandleAddress() const;
    void Release(NativeContext owner);

    eFormat mFormat;
    NativeArray mArray = nullptr;
    ObjectId mTexture = 0;
    ObjectId mSurface = 0;
};

class Image1D final : public MemoryBase<IImage1D>, public ImageObject {
public:
    Image1D(const Context& context, uint32_t width, eFormat format, eMemoryDeviceAccess deviceAccess,
            MemoryHostAccess hostAccess, eMemoryLocation location, const void* data,
            const std::optional<std::string>& name);
    ~Image1D() override;
    eFormat GetFormat() const override { return mFormat; }
    uint32_t GetWidth() const override { return mWidth; }
    uint64_t GetSize() const override;
    void* GetNativeHandle() const override { return HandleAddress(); }

private:
    uint32_t mWidth;
};

class Image2D final : public MemoryBase<IImage2D>, public ImageObject {
public:
    Image2D(const Context& context, const glm::ivec2& dimensions, eFormat format, eMemoryDeviceAccess deviceAccess,
            MemoryHostAccess hostAccess, eMemoryLocation location, const std::optional<std::string>& name);
    ~Image2D() override;
    eFormat GetFormat() const override { return mFormat; }
    glm::ivec2 GetDimensions() const override { return mDimensions; }
    int32_t GetReserved() const override { return 0; }
    uint64_t GetSize() const override;
    void* GetNativeHandle() const override { return HandleAddress(); }

private:
    glm::ivec2 mDimensions;
};

class Image3D final : public MemoryBase<IImage3D>, public ImageObject {
public:
    Image3D(const Context& context, const glm::ivec3& dimensions, eFormat format, eMemoryDeviceAccess deviceAccess,
            MemoryHostAccess hostAccess, eMemoryLocation location, const void* data,
            const std::optional<std::string>& name);
    ~Image3D() override;
    eFormat GetFormat() const override { return mFormat; }
    glm::ivec3 GetDimensions() const override { return mDimensions; }
    uint64_t GetSize() const override;
    void* GetNativeHandle() const override { return HandleAddress(); }

private:
    glm::ivec3 mDimensions;
};

} // namespace velkor::lumivar::gpu::cuda
