/*
 * Turns the backend's memory enumerations into OpenCL flags and image formats, and creates the
 * native buffers and images behind Buffer, Image1D, Image2D and Image3D. Each constructor gets
 * flags from MemoryFlags, then creates the cl_mem on the context's native context (the host's or
 * its own), stores it in mMem and sets mValid. On failure it logs one info line and leaves mMem
 * null. MemoryObject's destructor releases whatever mMem holds. A Buffer over external memory
 * creates no cl_mem and reads the handle through the external object on each call. GetSize reports
 * recorded dimensions times bytes per pixel, not a size queried from the runtime.
 */
#include "gpu/opencl/Memory.h"

#include <stdexcept>

#include "core/Logger.h"
#include "gpu/Format.h"
#include "gpu/opencl/Context.h"

namespace velkor::lumivar::gpu::opencl {

namespace {

using core::Logger;

// Pixel count x bytes per pixel; dimensions below zero count as zero.
uint64_t ImageBytes(eFormat format, int64_t width, int64_t height, int64_t depth) {
    // The product is taken in uint64_t, so large images do not overflow int. For example, width
    // -3, height 4, depth 1 gives 0 bytes.
    const auto clamp = [](int64_t v) { return static_cast<uint64_t>(v < 0 ? 0 : v); };
    return clamp(width) * clamp(height) * clamp(depth) * GetBytesPerPixel(format);
}

// Returns the new cl_mem, or null, and reports success through valid. flags is taken by value, so
// adding CL_MEM_COPY_HOST_PTR does not touch the caller's flags. A format without an image mapping
// throws before any OpenCL call.
cl_mem CreateImage(const Context& context, cl_mem_flags flags, eFormat format, cl_mem_object_type type,
                   size_t width, size_t height, size_t depth, const void* data, const char* failure, bool& valid) {
    // With CL_MEM_COPY_HOST_PTR the runtime copies data during creation, so the caller's memory is
    // not referenced after this returns.
    if (data != nullptr)
        flags |= CL_MEM_COPY_HOST_PTR;
    const std::optional<cl_image_format> imageFormat = ImageFormat(format);
    if (!imageFormat)
        throw std::runtime_error("Unknown GPU format");
    // Zero-initialised, so row pitch, slice pitch, array size and buffer are zero. Zero pitches
    // let the runtime compute them from the width and format.
    cl_image_desc desc{};
    desc.image_type = type;
    desc.image_width = width;
    desc.image_height = height;
    desc.image_depth = depth;
    // Held for the duration of the creation (the host's context when built on a host context).
    const cl::Context native = context.GetCLContext();
    cl_int error = CL_SUCCESS;
    // The const_cast is there only because clCreateImage takes void*. With CL_MEM_COPY_HOST_PTR
    // the data is only read.
    cl_mem mem = clCreateImage(native(), flags, &*imageFormat, &desc, const_cast<void*>(data), &error);
    // Success needs both a success code and a non-null object.
    valid = error == CL_SUCCESS && mem != nullptr;
    if (!valid) {
        Logger::Log(failure, core::LOG_CHANNEL_INFO);
        if (mem != nullptr)
            clReleaseMemObject(mem);
        return nullptr;
    }
    return mem;
}

// Negative extents become 0. OpenCL rejects a zero extent as an invalid image size, so the image
// constructor then logs and stays invalid.
size_t Extent(int value) { return static_cast<size_t>(value < 0 ? 0 : value); }

} // namespace

// Each switch adds at most one flag. For example, READ, NONE and HOST_ALLOCATED give
// CL_MEM_READ_ONLY | CL_MEM_HOST_NO_ACCESS | CL_MEM_ALLOC_HOST_PTR. UNSPECIFIED and DEVICE add
// nothing.
cl_mem_flags MemoryFlags(eMemoryDeviceAccess deviceAccess, MemoryHostAccess hostAccess, eMemoryLocation location) {
    cl_mem_flags flags = 0;
    switch (deviceAccess) {
    case MEMORY_DEVICE_ACCESS_READ: flags |= CL_MEM_READ_ONLY; break;
    case MEMORY_DEVICE_ACCESS_WRITE: flags |= CL_MEM_WRITE_ONLY; break;
    case MEMORY_DEVICE_ACCESS_READ_WRITE: flags |= CL_MEM_READ_WRITE; break;
    default: throw std::runtime_error("Unknown eMemoryDeviceAccess setting");
    }
    switch (hostAccess) {
    case MEMORY_HOST_ACCESS_UNSPECIFIED: break;
    case MEMORY_HOST_ACCESS_READ_ONLY: flags |= CL_MEM_HOST_READ_ONLY; break;
    case MEMORY_HOST_ACCESS_WRITE_ONLY: flags |= CL_MEM_HOST_WRITE_ONLY; break;
    case MEMORY_HOST_ACCESS_NONE: flags |= CL_MEM_HOST_NO_ACCESS; break;
    default: throw std::runtime_error("Unknown MemoryHostAccess setting");
    }
    switch (location) {
    case MEMORY_LOCATION_DEVICE: break;
    case MEMORY_LOCATION_HOST_ALLOCATED: flags |= CL_MEM_ALLOC_HOST_PTR; break;
    case MEMORY_LOCATION_HOST_USE: flags |= CL_MEM_USE_HOST_PTR; break;
    default: throw std::runtime_error("Unknown eMemoryLocation setting");
    }
    return flags;
}

// Only 8-bit and 16-bit unsigned normalised channel layouts map. Any other format yields nothing,
// which CreateImage turns into an exception.
std::optional<cl_image_format> ImageFormat(eFormat format) {
    switch (format) {
    case FORMAT_BGRA8: return cl_image_format{CL_BGRA, CL_UNORM_INT8};
    case FORMAT_RGBA8: return cl_image_format{CL_RGBA, CL_UNORM_INT8};
    case FORMAT_RGBX8: return cl_image_format{CL_RGBx, CL_UNORM_INT8};
    case FORMAT_RGB8: return cl_image_format{CL_RGB, CL_UNORM_INT8};
    case FORMAT_R8: return cl_image_format{CL_R, CL_UNORM_INT8};
    case FORMAT_BGRA16: return cl_image_format{CL_BGRA, CL_UNORM_INT16};
    case FORMAT_RGBA16: return cl_image_format{CL_RGBA, CL_UNORM_INT16};
    case FORMAT_RGBX16: return cl_image_format{CL_RGBx, CL_UNORM_INT16};
    case FORMAT_RGB16: return cl_image_format{CL_RGB, CL_UNORM_INT16};
    case FORMAT_R16: return cl_image_format{CL_R, CL_UNORM_INT16};
    default: return std::nullopt;
    }
}

// External buffers leave mMem null, so nothing is released for them here.
MemoryObject::~MemoryObject() {
    if (mMem != nullptr)
        clReleaseMemObject(mMem);
}

Buffer::Buffer(const Context& context, uint64_t byteSize, eMemoryDeviceAccess deviceAccess,
               MemoryHostAccess hostAccess, eMemoryLocation location, const std::optional<std::string>& name)
    : MemoryBase(location, deviceAccess, hostAccess, name), mSize(byteSize) {
    const cl_mem_flags flags = MemoryFlags(deviceAccess, hostAccess, location);
    const cl::Context native = context.GetCLContext();
    cl_int error = CL_SUCCESS;
    // No initial data is passed, and byteSize is narrowed to size_t.
    mMem = clCreateBuffer(native(), flags, static_cast<size_t>(byteSize), nullptr, &error);
    mValid = error == CL_SUCCESS && mMem != nullptr;
    if (!mValid) {
        Logger::Log("CL buffer creation failed", core::LOG_CHANNEL_INFO);
        if (mMem != nullptr)
            clReleaseMemObject(mMem);
        // Nulled so the destructor does not release the object a second time.
        mMem = nullptr;
    }
}

Buffer::Buffer(std::shared_ptr<IExternalMemory> external, const std::optional<std::string>& name)
    : MemoryBase(MEMORY_LOCATION_DEVICE, MEMORY_DEVICE_ACCESS_READ, MEMORY_HOST_ACCESS_READ_ONLY, name),
      mSize(external ? external->GetSize() : 0), mExternal(std::move(external)) {
    // Marked valid without creating or checking anything; mMem stays null.
    mValid = true;
}

// Drops the shared reference to the external memory before the base destructors run.
Buffer::~Buffer() { mExternal.reset(); }

void* Buffer::GetNativeHandle() const {
    if (mExternal)
        return mExternal->GetNativeHandle();
    return MemoryBase::GetNativeHandle();
}

cl_mem Buffer::GetMem() const {
    if (mExternal) {
        void* handle = mExternal->GetNativeHandle();
        // The external handle is read as a pointer to a cl_mem, the same shape that
        // MemoryBase::GetNativeHandle returns for owned memory.
        return handle != nullptr ? *static_cast<cl_mem*>(handle) : nullptr;
    }
    return mMem;
}

Image1D::Image1D(const Context& context, uint32_t width, eFormat format, eMemoryDeviceAccess deviceAccess,
                 MemoryHostAccess hostAccess, eMemoryLocation location, const void* data,
                 const std::optional<std::string>& name)
    : MemoryBase(location, deviceAccess, hostAccess, name), mFormat(format), mWidth(width) {
    const cl_mem_flags flags = MemoryFlags(deviceAccess, hostAccess, location);
    mMem = CreateImage(context, flags, format, CL_MEM_OBJECT_IMAGE1D, width, 1, 1, data, "CL Image1D creation failed",
                       mValid);
}

// For example, width 256 in a 4-byte format reports 1024 bytes.
uint64_t Image1D::GetSize() const { return ImageBytes(mFormat, mWidth, 1, 1); }

Image2D::Image2D(const Context& context, const glm::ivec2& dimensions, eFormat format,
                 eMemoryDeviceAccess deviceAccess, MemoryHostAccess hostAccess, eMemoryLocation location,
                 const std::optional<std::string>& name)
    : MemoryBase(location, deviceAccess, hostAccess, name), mFormat(format), mDimensions(dimensions) {
    const cl_mem_flags flags = MemoryFlags(deviceAccess, hostAccess, location);
    // Image2D takes no initial data, so its contents start undefined.
    mMem = CreateImage(context, flags, format, CL_MEM_OBJECT_IMAGE2D, Extent(dimensions.x), Extent(dimensions.y), 1,
                       nullptr, "CL Image2D creation failed", mValid);
}

// The signed dimensions go through ImageBytes, whose clamp counts negatives as zero, as Extent
// does for creation.
uint64_t Image2D::GetSize() const { return ImageBytes(mFormat, mDimensions.x, mDimensions.y, 1); }

Image3D::Image3D(const Context& context, const glm::ivec3& dimensions, eFormat format,
                 eMemoryDeviceAccess deviceAccess, MemoryHostAccess hostAccess, eMemoryLocation location,
                 const void* data, const std::optional<std::string>& name)
    : MemoryBase(location, deviceAccess, hostAccess, name), mFormat(format), mDimensions(dimensions) {
    const cl_mem_flags flags = MemoryFlags(deviceAccess, hostAccess, location);
    mMem = CreateImage(context, flags, format, CL_MEM_OBJECT_IMAGE3D, Extent(dimensions.x), Extent(dimensions.y),
                       Extent(dimensions.z), data, "CL Image3D creation failed", mValid);
}

uint64_t Image3D::GetSize() const { return ImageBytes(mFormat, mDimensions.x, mDimensions.y, mDimensions.z); }

} // namespace velkor::lumivar::gpu::opencl
