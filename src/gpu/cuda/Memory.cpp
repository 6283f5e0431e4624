/*
 * Allocates CUDA memory objects: device buffers from cuMemAlloc or from an external device
 * pointer, and 1D, 2D and 3D images held as driver arrays with a texture or a surface object. Each
 * constructor pushes the owning context through ContextScope and runs its driver calls as steps of
 * a Creation. A Creation logs only the first failure and turns every later step into a no-op.
 * mValid records whether all steps succeeded, and a failed image releases whatever handles it did
 * obtain. Destructors push the same context again to free the handles.
 */
#include "gpu/cuda/Memory.h"

#include <stdexcept>

#include "core/Logger.h"
#include "gpu/Format.h"
#include "gpu/cuda/Context.h"
#include "gpu/cuda/Runtime.h"
#include "gpu/cuda/Transfer.h"

namespace velkor::lumivar::gpu::cuda {

namespace {

using core::Logger;

// The array element format of an image format; nothing for a format that makes no image.
std::optional<CUarray_format> ArrayFormat(eFormat format) {
    // Eight-bit formats of any channel count map to 8-bit unsigned elements and 16-bit ones to
    // 16-bit elements; any other format makes no image.
    switch (format) {
    case FORMAT_BGRA8:
    case FORMAT_RGBA8:
    case FORMAT_RGBX8:
    case FORMAT_RGB8:
    case FORMAT_R8: return CU_AD_FORMAT_UNSIGNED_INT8;
    case FORMAT_BGRA16:
    case FORMAT_RGBA16:
    case FORMAT_RGBX16:
    case FORMAT_RGB16:
    case FORMAT_R16: return CU_AD_FORMAT_UNSIGNED_INT16;
    default: return std::nullopt;
    }
}

CUarray_format CheckedArrayFormat(eFormat format) {
    const std::optional<CUarray_format> element = ArrayFormat(format);
    // Image constructors use this, so an unsupported format throws before any driver call is made.
    if (!element)
        throw std::runtime_error("Unknown GPU format");
    return *element;
}

// Pixel count x bytes per pixel; dimensions below zero count as zero.
uint64_t ImageBytes(eFormat format, int64_t width, int64_t height, int64_t depth) {
    // Negative extents are clamped so the unsigned product cannot wrap. For example, width 4 and
    // height -2 give 0 bytes.
    const auto clamp = [](int64_t v) { return static_cast<uint64_t>(v < 0 ? 0 : v); };
    return clamp(width) * clamp(height) * clamp(depth) * GetBytesPerPixel(format);
}

// Records the first failed creation step; the object is valid only when every step succeeded.
class Creation final {
public:
    explicit Creation(const char* failure) : mFailure(failure) {}
    // Once a step has failed, every later call returns false without logging, so the log names
    // only the first failing call.
    bool Step(CUresult result) {
        if (mFailed)
            return false;
        if (result != CUDA_SUCCESS) {
            Logger::Log(std::string(mFailure) + ": " + ErrorName(result), core::LOG_CHANNEL_INFO);
            mFailed = true;
        }
        return !mFailed;
    }
    [[nodiscard]] bool Succeeded() const { return !mFailed; }

private:
    const char* mFailure;
    bool mFailed = false;
};

// Keeps a created object only when its call succeeded, so a failure never leaves a value to destroy.
template <typename Handle>
bool Created(Creation& creation, CUresult result, const Handle& made, Handle& field) {
    // The field is written only on success, so Release never sees a handle from a failed call.
    if (!creation.Step(result))
        return false;
    field = made;
    return true;
}

CUDA_RESOURCE_DESC ArrayResource(CUarray array) {
    CUDA_RESOURCE_DESC resource{};
    resource.resType = CU_RESOURCE_TYPE_ARRAY;
    resource.res.array.hArray = array;
    return resource;
}

// Clamped at every edge; 2D images are sampled by pixel, LUTs and curves by normalised coordinates
// with linear filtering.
CUresult CreateTexture(CUarray array, bool linearNormalised, CUtexObject& texture) {
    const CUDA_RESOURCE_DESC resource = ArrayResource(array);
    CUDA_TEXTURE_DESC description{};
    // All three address dimensions are clamped, whatever the array's dimensionality.
    for (CUaddress_mode& mode : description.addressMode)
        mode = CU_TR_ADDRESS_MODE_CLAMP;
    // Linear filtering and normalised coordinates go together; otherwise the texture uses point
    // sampling on pixel coordinates.
    description.filterMode = linearNormalised ? CU_TR_FILTER_MODE_LINEAR : CU_TR_FILTER_MODE_POINT;
    description.flags = linearNormalised ? CU_TRSF_NORMALIZED_COORDINATES : 0;
    return Driver().cuTexObjectCreate(&texture, &resource, &description, nullptr);
}

void ThrowOnWriteAccess(eMemoryDeviceAccess deviceAccess) {
    // One text for 1D and 3D images, checked before the format.
    if (deviceAccess != MEMORY_DEVICE_ACCESS_READ)
        throw std::runtime_error("Write access unsupported for CUDA Image1D implementation");
}

} // namespace

MemoryObject::MemoryObject(const Context& context, eMemoryLocation location, eMemoryDeviceAccess deviceAccess,
                           MemoryHostAccess hostAccess, const std::optional<std::string>& name)
    : mOwner(context.GetNative()), mLocation(location), mDeviceAccess(deviceAccess), mHostAccess(hostAccess),
      mName(name.value_or("")) {}

Buffer::Buffer(const Context& context, uint64_t byteSize, eMemoryDeviceAccess deviceAccess,
               MemoryHostAccess hostAccess, eMemoryLocation location, const std::optional<std::string>& name)
    : MemoryBase(context, location, deviceAccess, hostAccess, name), mSize(byteSize) {
    Creation creation("CUDA buffer creation failed");
    // The push outcome is the first step, so a failed push skips the allocation and is the failure
    // that gets logged.
    const ContextScope scope(mOwner);
    CUdeviceptr pointer = 0;
    if (creation.Step(scope.Result()) && creation.Step(Driver().cuMemAlloc(&pointer, static_cast<size_t>(byteSize))))
        mPointer = pointer;
    // On failure mPointer stays 0, so the destructor frees nothing.
    mValid = creation.Succeeded();
}

Buffer::Buffer(const Context& context, std::shared_ptr<IExternalMemory> external,
               const std::optional<std::string>& name)
    : MemoryBase(context, MEMORY_LOCATION_DEVICE, MEMORY_DEVICE_ACCESS_READ, MEMORY_HOST_ACCESS_READ_ONLY, name),
      mSize(external ? external->GetSize() : 0), mExternal(std::move(external)) {
    void* handle = mExternal ? mExternal->GetNativeHandle() : nullptr;
    if (handle != nullptr)
        mPointer = *static_cast<const CUdeviceptr*>(handle);
    mValid = handle != nullptr;
}

Buffer::~Buffer() {
    // Only memory this object allocated is freed. If the context push fails, the allocation is not
    // freed.
    if (!mExternal && mPointer != 0) {
        const ContextScope scope(mOwner);
        if (scope.Ok())
            Driver().cuMemFree(mPointer);
    }
    mExternal.reset();
}

void* Buffer::GetNativeHandle() const {
    // The address of the stored pointer is returned, so a caller setting kernel arguments reads
    // the pointer value from it; an unallocated buffer gives null.
    return mPointer != 0 ? const_cast<DevicePointer*>(&mPointer) : nullptr;
}

// A texture takes precedence over a surface. Image2D creates only one of the two, and 1D and 3D
// images only a texture.
void* ImageObject::HandleAddress() const {
    if (mTexture != 0)
        return const_cast<ObjectId*>(&mTexture);
    if (mSurface != 0)
        return const_cast<ObjectId*>(&mSurface);
    return nullptr;
}

void ImageObject::Release(NativeContext owner) {
    // An object with no handles returns before any context push.
    if (mTexture == 0 && mSurface == 0 && mArray == nullptr)
        return;
    const ContextScope scope(owner);
    if (!scope.Ok())
        return;
    if (mTexture != 0)
        Driver().cuTexObjectDestroy(mTexture);
    if (mSurface != 0)
        Driver().cuSurfObjectDestroy(mSurface);
    if (mArray != nullptr)
        Driver().cuArrayDestroy(mArray);
    // Zeroing the handles makes a second call harmless: a failed constructor releases them, and
    // the destructor calls Release again.
    mTexture = 0;
    mSurface = 0;
    mArray = nullptr;
}

Image1D::Image1D(const Context& context, uint32_t width, eFormat format, eMemoryDeviceAccess deviceAccess,
                 MemoryHostAccess hostAccess, eMemoryLocation location, const void* data,
                 const std::optional<std::string>& name)
    : MemoryBase(context, location, deviceAccess, hostAccess, name), ImageObject(format), mWidth(width) {
    ThrowOnWriteAccess(deviceAccess);
    CUDA_ARRAY_DESCRIPTOR array{};
    array.Format = CheckedArrayFormat(format);
    array.NumChannels = GetChannelCount(format);
    array.Width = width;
    // A height of 0 makes the driver create a one-dimensional array.
    array.Height = 0;
    Creation creation("CUDA Image1D creation failed");
    {
        const ContextScope scope(mOwner);
        const DriverApi& driver = Driver();
        CUarray made = nullptr;
        CUtexObject texture = 0;
        // The steps run in order: push the context, create the array, create the linear normalised
        // texture, then upload only when data is given. The upload copies GetSize() bytes, which
        // is width x bytes per pixel.
        if (creation.Step(scope.Result()) && Created(creation, driver.cuArrayCreate(&made, &array), made, mArray) &&
            Created(creation, CreateTexture(mArray, true, texture), texture, mTexture) && data != nullptr)
            creation.Step(driver.cuMemcpyHtoA(mArray, 0, data, static_cast<size_t>(GetSize())));
    }
    mValid = creation.Succeeded();
    // Frees the array or texture that succeeded before the failing step.
    if (!mValid)
        Release(mOwner);
}

Image1D::~Image1D() { Release(mOwner); }

uint64_t Image1D::GetSize() const { return ImageBytes(mFormat, mWidth, 1, 1); }

Image2D::Image2D(const Context& context, const glm::ivec2& dimensions, eFormat format,
                 eMemoryDeviceAccess deviceAccess, MemoryHostAccess hostAccess, eMemoryLocation location,
                 const std::optional<std::string>& name)
    : MemoryBase(context, location, deviceAccess, hostAccess, name), ImageObject(format), mDimensions(dimensions) {
    const CUarray_format element = CheckedArrayFormat(format);
    const bool read = deviceAccess == MEMORY_DEVICE_ACCESS_READ;
    // READ_WRITE counts as write, so such an image gets only a surface and no texture.
    const bool write = deviceAccess == MEMORY_DEVICE_ACCESS_WRITE || deviceAccess == MEMORY_DEVICE_ACCESS_READ_WRITE;
    Creation creation("CUDA Image2D creation failed");
    {
        const ContextScope scope(mOwner);
        const DriverApi& driver = Driver();
        CUarray made = nullptr;
        CUtexObject texture = 0;
        CUsurfObject surface = 0;
        bool created = creation.Step(scope.Result());
        if (created && write) {
            // A surface needs an array made for surface access.
            CUDA_ARRAY3D_DESCRIPTOR array{};
            array.Format = element;
            array.NumChannels = GetChannelCount(format);
            array.Width = Extent(dimensions.x);
            array.Height = Extent(dimensions.y);
            array.Depth = 0;
            // Surface load/store needs this flag, which only the 3D descriptor can carry; a depth
            // of 0 keeps the array two-dimensional.
            array.Flags = CUDA_ARRAY3D_SURFACE_LDST;
            created = Created(creation, driver.cuArray3DCreate(&made, &array), made, mArray);
        } else if (created) {
            CUDA_ARRAY_DESCRIPTOR array{};
            array.Format = element;
            array.NumChannels = GetChannelCount(format);
            array.Width = Extent(dimensions.x);
            array.Height = Extent(dimensions.y);
            created = Created(creation, driver.cuArrayCreate(&made, &array), made, mArray);
        }
        // A read image is sampled by pixel coordinates with point filtering, while a writable one
        // gets a surface instead. Image2D takes no initial data.
        if (created && read) {
            Created(creation, CreateTexture(mArray, false, texture), texture, mTexture);
        } else if (created && write) {
            const CUDA_RESOURCE_DESC resource = ArrayResource(mArray);
            Created(creation, driver.cuSurfObjectCreate(&surface, &resource), surface, mSurface);
        }
    }
    mValid = creation.Succeeded();
    if (!mValid)
        Release(mOwner);
}

Image2D::~Image2D() { Release(mOwner); }

uint64_t Image2D::GetSize() const { return ImageBytes(mFormat, mDimensions.x, mDimensions.y, 1); }

Image3D::Image3D(const Context& context, const glm::ivec3& dimensions, eFormat format,
                 eMemoryDeviceAccess deviceAccess, MemoryHostAccess hostAccess, eMemoryLocation location,
                 const void* data, const std::optional<std::string>& name)
    : MemoryBase(context, location, deviceAccess, hostAccess, name), ImageObject(format), mDimensions(dimensions) {
    ThrowOnWriteAccess(deviceAccess);
    CUDA_ARRAY3D_DESCRIPTOR array{};
    array.Format = CheckedArrayFormat(format);
    array.NumChannels = GetChannelCount(format);
    array.Width = Extent(dimensions.x);
    array.Height = Extent(dimensions.y);
    array.Depth = Extent(dimensions.z);
    array.Flags = 0;
    Creation creation("CUDA Image3D creation failed");
    {
        const ContextScope scope(mOwner);
        const DriverApi& driver = Driver();
        CUarray made = nullptr;
        CUtexObject texture = 0;
        if (creation.Step(scope.Result()) && Created(creation, driver.cuArray3DCreate(&made, &array), made, mArray) &&
            Created(creation, CreateTexture(mArray, true, texture), texture, mTexture) && data != nullptr) {
            // The copy descriptor covers the whole array; only the source host pointer is filled
            // in here.
            CUDA_MEMCPY3D copy = WholeArrayCopy(mArray, dimensions, GetBytesPerPixel(format), true);
            copy.srcHost = data;
            creation.Step(driver.cuMemcpy3D(&copy));
        }
    }
    mValid = creation.Succeeded();
    if (!mValid)
        Release(mOwner);
}

Image3D::~Image3D() { Release(mOwner); }

// Uses the same clamped product as the other images, so a negative extent reads as 0 bytes.
uint64_t Image3D::GetSize() const { return ImageBytes(mFormat, mDimensions.x, mDimensions.y, mDimensions.z); }

} // namespace velkor::lumivar::gpu::cuda
