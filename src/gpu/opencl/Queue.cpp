/*
 * Moves data between host vectors or raw pointers and OpenCL images and buffers through one
 * command queue created from a Context. Each transfer first checks that any host vector holds the
 * bytes the command touches. It then issues a blocking enqueue. A refused check or a runtime code
 * other than CL_SUCCESS is logged, and the method returns without reporting it to the caller. The
 * fill does not block, so it is only known to be complete after a later blocking command on this
 * in-order queue, or after Finish.
 */
#include "gpu/opencl/Queue.h"

#include "core/Logger.h"
#include "gpu/Format.h"
#include "gpu/TransferCheck.h"
#include "gpu/opencl/Context.h"
#include "gpu/opencl/Memory.h"

namespace velkor::lumivar::gpu::opencl {

namespace {

using core::Logger;

constexpr const char* kWriteImageFailed = "CL enqueue write image failed";
constexpr const char* kFillImageFailed = "CL enqueue fill image failed";
constexpr const char* kReadBufferFailed = "CL enqueue read buffer failed";
constexpr const char* kReadImageFailed = "CL enqueue read image failed";

void Fail(const char* text) { Logger::Log(text, core::LOG_CHANNEL_INFO); }

// The cl_mem of a memory object of this backend; null for another backend's object.
cl_mem MemOf(const IBuffer& object) {
    // An object from another backend yields a null cl_mem. The runtime then rejects the command
    // with an error code, which Enqueued logs.
    const auto* memory = dynamic_cast<const MemoryObject*>(&object);
    return memory != nullptr ? memory->GetMem() : nullptr;
}

// Turns a runtime code into a success flag and logs the given text for any code other than
// CL_SUCCESS. Callers ignore the flag, because nothing follows the enqueue that would need
// skipping.
bool Enqueued(cl_int error, const char* failure) {
    if (error == CL_SUCCESS)
        return true;
    Fail(failure);
    return false;
}

// Clamps negative dimensions to zero before the size_t cast. Without the clamp, -1 would become
// 2^64-1 and request an enormous region.
size_t Extent(int value) { return static_cast<size_t>(value < 0 ? 0 : value); }

} // namespace

Queue::Queue(const Context& context, const std::string& name) : mName(name) {
    const cl::Context native = context.GetCLContext();
    const cl::Device device = context.GetCLDevice();
    cl_int error = CL_SUCCESS;
    // Passing 0 as the properties gives an in-order queue, so commands run in the order they are
    // enqueued.
    mQueue = clCreateCommandQueue(native(), device(), 0, &error);
    if (error != CL_SUCCESS || mQueue == nullptr) {
        Logger::Log("CL command queue creation failed", core::LOG_CHANNEL_INFO);
        // If a handle comes back together with an error code, it is released so that only a usable
        // queue is kept. Otherwise mQueue stays null and the destructor skips it.
        if (mQueue != nullptr)
            clReleaseCommandQueue(mQueue);
        mQueue = nullptr;
    }
}

// mQueue stays null here, so every transfer reaches the runtime with a null queue and is refused
// there.
Queue::Queue(const std::string& name) : mName(name) {}

Queue::~Queue() {
    if (mQueue != nullptr)
        clReleaseCommandQueue(mQueue);
}

void Queue::WriteImage3D(IImage3D& image, const std::vector<uint8_t>& data) {
    if (!HostHolds(data.size(), image.GetSize()))
        return Fail(kWriteImageFailed);
    const glm::ivec3 d = image.GetDimensions();
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {Extent(d.x), Extent(d.y), Extent(d.z)};
    // CL_TRUE blocks until data has been copied, so the caller may reuse the vector on return.
    // Pitches of 0 let the runtime derive them from the width and the element size.
    Enqueued(clEnqueueWriteImage(mQueue, MemOf(image), CL_TRUE, origin, region, 0, 0, data.data(), 0, nullptr, nullptr),
             kWriteImageFailed);
}

void Queue::WriteImage2D(IImage2D& image, const glm::ivec2& origin, const glm::ivec2& size,
                         const std::vector<uint8_t>& data, uint64_t byteOffset,
                         const std::optional<uint64_t>& rowPitch) {
    // These are the bytes the host rectangle spans from byteOffset under the given or derived row
    // pitch. HostHolds compares them with data's length before the pointer is advanced.
    const std::optional<uint64_t> required =
        RectHostBytes(origin, size, GetBytesPerPixel(image.GetFormat()), byteOffset, rowPitch);
    if (!HostHolds(data.size(), required))
        return Fail(kWriteImageFailed);
    const size_t at[3] = {Extent(origin.x), Extent(origin.y), 0};
    const size_t region[3] = {Extent(size.x), Extent(size.y), 1};
    // The pointer is advanced by byteOffset so that the first row starts there. A rowPitch of 0
    // means tightly packed rows.
    Enqueued(clEnqueueWriteImage(mQueue, MemOf(image), CL_TRUE, at, region, static_cast<size_t>(rowPitch.value_or(0)),
                                 0, data.data() + byteOffset, 0, nullptr, nullptr),
             kWriteImageFailed);
}

void Queue::WriteImage1D(IImage1D& image, const std::vector<uint8_t>& data) {
    if (!HostHolds(data.size(), image.GetSize()))
        return Fail(kWriteImageFailed);
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {image.GetWidth(), 1, 1};
    Enqueued(clEnqueueWriteImage(mQueue, MemOf(image), CL_TRUE, origin, region, 0, 0, data.data(), 0, nullptr, nullptr),
             kWriteImageFailed);
}

void Queue::FillImage2D(IImage2D& image, const glm::vec4& colour) {
    const glm::ivec2 d = image.GetDimensions();
    // The colour is passed to the runtime as four floats. The call does not block, so the fill may
    // still be pending when the method returns.
    const cl_float4 fill{{colour.r, colour.g, colour.b, colour.a}};
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {Extent(d.x), Extent(d.y), 1};
    Enqueued(clEnqueueFillImage(mQueue, MemOf(image), &fill, origin, region, 0, nullptr, nullptr), kFillImageFailed);
}

void Queue::ReadBuffer(IBuffer& buffer, std::vector<uint8_t>& data, const std::optional<uint64_t>& byteCount) {
    // Without byteCount the whole buffer is read. For example, a 4096-byte buffer with a 1024-byte
    // vector is refused, while byteCount 512 reads only the first 512 bytes.
    const uint64_t count = byteCount.value_or(buffer.GetSize());
    if (!HostHolds(data.size(), count))
        return Fail(kReadBufferFailed);
    Enqueued(clEnqueueReadBuffer(mQueue, MemOf(buffer), CL_TRUE, 0, static_cast<size_t>(count), data.data(), 0, nullptr,
                                 nullptr),
             kReadBufferFailed);
}

void Queue::ReadBufferToPointer(IBuffer& buffer, void* destination, const std::optional<uint64_t>& byteCount) {
    // Only null is refused here, because the length of destination is unknown and the caller must
    // make sure it holds count bytes.
    if (destination == nullptr)
        return Fail(kReadBufferFailed);
    const uint64_t count = byteCount.value_or(buffer.GetSize());
    Enqueued(clEnqueueReadBuffer(mQueue, MemOf(buffer), CL_TRUE, 0, static_cast<size_t>(count), destination, 0, nullptr,
                                 nullptr),
             kReadBufferFailed);
}

void Queue::ReadImage3D(IImage3D& image, std::vector<uint8_t>& data) {
    if (!HostHolds(data.size(), image.GetSize()))
        return Fail(kReadImageFailed);
    const glm::ivec3 d = image.GetDimensions();
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {Extent(d.x), Extent(d.y), Extent(d.z)};
    Enqueued(clEnqueueReadImage(mQueue, MemOf(image), CL_TRUE, origin, region, 0, 0, data.data(), 0, nullptr, nullptr),
             kReadImageFailed);
}

void Queue::ReadImage2DToPointer(IImage2D& image, void* destination, const std::optional<uint64_t>& rowPitch) {
    const glm::ivec2 d = image.GetDimensions();
    // An empty RectHostBytes result refuses the read. Its value is never compared with the
    // destination, since the destination's size is unknown.
    if (destination == nullptr || !RectHostBytes({0, 0}, d, GetBytesPerPixel(image.GetFormat()), 0, rowPitch))
        return Fail(kReadImageFailed);
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {Extent(d.x), Extent(d.y), 1};
    Enqueued(clEnqueueReadImage(mQueue, MemOf(image), CL_TRUE, origin, region, static_cast<size_t>(rowPitch.value_or(0)),
                                0, destination, 0, nullptr, nullptr),
             kReadImageFailed);
}

void Queue::ReadImage2D(IImage2D& image, std::vector<uint8_t>& data) {
    if (!HostHolds(data.size(), image.GetSize()))
        return Fail(kReadImageFailed);
    const glm::ivec2 d = image.GetDimensions();
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {Extent(d.x), Extent(d.y), 1};
    Enqueued(clEnqueueReadImage(mQueue, MemOf(image), CL_TRUE, origin, region, 0, 0, data.data(), 0, nullptr, nullptr),
             kReadImageFailed);
}

void Queue::ReadImage1D(IImage1D& image, std::vector<uint8_t>& data) {
    if (!HostHolds(data.size(), image.GetSize()))
        return Fail(kReadImageFailed);
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {image.GetWidth(), 1, 1};
    Enqueued(clEnqueueReadImage(mQueue, MemOf(image), CL_TRUE, origin, region, 0, 0, data.data(), 0, nullptr, nullptr),
             kReadImageFailed);
}

// Commands enqueued later start only after earlier ones finish. The barrier's result code is
// neither checked nor logged.
void Queue::Barrier() { clEnqueueBarrierWithWaitList(mQueue, 0, nullptr, nullptr); }

void Queue::Flush() { clFlush(mQueue); }

// Submits everything queued so far, then waits until all of it has completed, including fills.
void Queue::Finish() {
    clFlush(mQueue);
    clFinish(mQueue);
}

} // namespace velkor::lumivar::gpu::opencl
