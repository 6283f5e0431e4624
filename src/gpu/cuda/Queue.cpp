/*
 * Copies host data into and out of CUDA images and buffers, and fills images, through the driver
 * table. Each public method first checks that the object belongs to this backend and this context
 * and that the host area fits (ArrayOf or BufferOf, HostHolds, RectHostBytes, Inside). It then
 * hands an accepted flag, a log line and a lambda to Issue, which either logs a refusal or pushes
 * the context, runs the driver call and logs a failing result. Apart from FillImage2D's exception
 * for an unsupported format, callers learn of nothing; failures only reach the log. The
 * constructor creates the stream and event that Barrier and Finish use, and the destructor
 * destroys them with the same context current.
 */
#include "gpu/cuda/Queue.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/Logger.h"
#include "gpu/Format.h"
#include "gpu/TransferCheck.h"
#include "gpu/cuda/Context.h"
#include "gpu/cuda/Memory.h"
#include "gpu/cuda/Runtime.h"
#include "gpu/cuda/Transfer.h"

namespace velkor::lumivar::gpu::cuda {

namespace {

using core::Logger;

// One log line per command kind is shared by its refusals and its failures; a failure appends ": "
// and the driver's error name.
constexpr const char* kWriteImageFailed = "CUDA write image failed";
constexpr const char* kFillImageFailed = "CUDA fill image failed";
constexpr const char* kReadBufferFailed = "CUDA read buffer failed";
constexpr const char* kReadImageFailed = "CUDA read image failed";

// A refusal: nothing was issued.
void Refuse(const char* line) { Logger::Log(line, core::LOG_CHANNEL_INFO); }

// Successful results are silent; a failure logs, for example, "CUDA read image failed:
// CUDA_ERROR_NO_DEVICE".
void Check(CUresult result, const char* line) {
    if (result != CUDA_SUCCESS)
        Logger::Log(std::string(line) + ": " + ErrorName(result), core::LOG_CHANNEL_INFO);
}

// Issues one command with the context pushed when it was accepted; logs the refusal or the failure.
template <typename Command>
void Issue(NativeContext context, bool accepted, const char* line, Command command) {
    // On refusal no ContextScope is created, so no context is pushed or popped.
    if (!accepted)
        return Refuse(line);
    // If the push fails, the command is never run and the push's own result is logged under the
    // command's line.
    const ContextScope scope(context);
    Check(scope.Ok() ? command() : scope.Result(), line);
}

// The array of an image of this backend made in the given context; null for anything else.
CUarray ArrayOf(const IImage& image, NativeContext context) {
    // Both casts are needed because MemoryObject carries the owning context and ImageObject the
    // array; an image of another backend or another context yields null, which every caller treats
    // as a refusal.
    const auto* object = dynamic_cast<const MemoryObject*>(&image);
    const auto* array = dynamic_cast<const ImageObject*>(&image);
    if (object == nullptr || array == nullptr || object->GetOwner() != context)
        return nullptr;
    return array->GetArray();
}

// A buffer with device pointer 0 is refused just like a foreign one, so callers never copy from
// address 0.
const Buffer* BufferOf(const IBuffer& buffer, NativeContext context) {
    const auto* own = dynamic_cast<const Buffer*>(&buffer);
    return own != nullptr && own->GetOwner() == context && own->GetPointer() != 0 ? own : nullptr;
}

// The sums are widened to 64 bits so origin plus size cannot overflow int: origin.x 2147483000
// plus size.x 1000 gives 2147484000, which fails against any int width instead of wrapping
// negative.
bool Inside(const glm::ivec2& origin, const glm::ivec2& size, const glm::ivec2& dimensions) {
    return static_cast<int64_t>(origin.x) + size.x <= dimensions.x &&
           static_cast<int64_t>(origin.y) + size.y <= dimensions.y;
}

// The host's exclusive use of its device for the life of the scope.
class DeviceUse final {
public:
    // Because EndUse runs in the destructor, it pairs with BeginUse on every exit from the scope,
    // including a failed copy.
    explicit DeviceUse(Context& context) : mContext(context) { mContext.BeginUse(); }
    ~DeviceUse() { mContext.EndUse(); }
    DeviceUse(const DeviceUse&) = delete;
    DeviceUse& operator=(const DeviceUse&) = delete;

private:
    // Held by reference, so a DeviceUse must not outlive the Context it was built with.
    Context& mContext;
};

// One pixel of the fill colour: each component clamped to [0, 1] (NaN as 0), scaled and truncated.
std::vector<uint8_t> FillPixel(eFormat format, const glm::vec4& colour) {
    const uint32_t channels = GetChannelCount(format);
    const uint32_t bits = GetBitsPerChannel(format);
    // Two-channel formats throw as well as three-channel ones. The check runs before any array
    // lookup, so FillImage2D throws even for an image it would otherwise refuse.
    if (channels != 1 && channels != 4)
        throw std::runtime_error("Unsupported image format for gpu image Memset");
    // For example, 0.5 becomes 0.5 × 255 = 127.5 and truncates to 127; 1.2 clamps to 255; -0.3
    // becomes 0.
    const auto scaled = [](float component, float maximum) {
        const float unit = std::isnan(component) ? 0.0f : std::fmin(std::fmax(component, 0.0f), 1.0f);
        return static_cast<uint32_t>(unit * maximum);
    };
    std::vector<uint8_t> pixel;
    for (uint32_t c = 0; c < channels; ++c) {
        // Any bit depth other than 8 is written as 16 bits per channel.
        if (bits == 8) {
            pixel.push_back(static_cast<uint8_t>(scaled(colour[static_cast<int>(c)], 255.0f)));
        } else {
            const auto value = static_cast<uint16_t>(scaled(colour[static_cast<int>(c)], 65535.0f));
            uint8_t bytes[2];
            // The 16-bit value is stored in host byte order; 0.5 gives 32767, which is 0x7FFF,
            // stored as FF 7F on a little-endian host.
            std::memcpy(bytes, &value, sizeof(value));
            pixel.insert(pixel.end(), bytes, bytes + 2);
        }
    }
    // The result is 1 or 4 bytes at 8 bits per channel, and 2 or 8 bytes at 16 bits.
    return pixel;
}

} // namespace

Queue::Queue(Context& context, const std::string& name) : mContext(context), mName(name) {
    const ContextScope scope(mContext.GetNative());
    // If the context push fails, both creations are skipped and the push's result is what gets
    // logged.
    CUresult result = scope.Result();
    CUstream stream = nullptr;
    CUevent event = nullptr;
    if (result == CUDA_SUCCESS)
        result = Driver().cuStreamCreate(&stream, CU_STREAM_DEFAULT);
    if (result == CUDA_SUCCESS) {
        // The stream is stored only once it exists, so the cleanup below knows whether there is
        // one to destroy.
        mStream = stream;
        result = Driver().cuEventCreate(&event, CU_EVENT_DISABLE_TIMING);
    }
    if (result == CUDA_SUCCESS) {
        mEvent = event;
        return;
    }
    // When event creation fails, the stream is destroyed too and mEvent stays null, so Barrier
    // does nothing for this queue.
    Logger::Log("CUDA queue creation failed: " + ErrorName(result), core::LOG_CHANNEL_INFO);
    // Work then goes to the default stream.
    if (mStream != nullptr)
        Driver().cuStreamDestroy(mStream);
    // With both handles null, the destructor returns without pushing the context.
    mStream = nullptr;
}

// Leaves mStream and mEvent null, so Finish synchronizes stream 0 and the destructor has nothing
// to destroy.
Queue::Queue(Context& context, const std::string& name, Wrapped) : mContext(context), mName(name) {}

Queue::~Queue() {
    if (mStream == nullptr && mEvent == nullptr)
        return;
    const ContextScope scope(mContext.GetNative());
    // The handles can only be destroyed with their context current; if the push fails, the driver
    // calls are skipped.
    if (!scope.Ok())
        return;
    if (mEvent != nullptr)
        Driver().cuEventDestroy(mEvent);
    if (mStream != nullptr)
        Driver().cuStreamDestroy(mStream);
}

void Queue::WriteImage3D(IImage3D& image, const std::vector<uint8_t>& data) {
    const CUarray array = ArrayOf(image, mContext.GetNative());
    // The whole image is written from offset 0; the write goes ahead only when HostHolds accepts
    // the vector's size against the image's byte size.
    Issue(mContext.GetNative(), array != nullptr && HostHolds(data.size(), image.GetSize()), kWriteImageFailed, [&] {
        // toArray true sets the host side's pitch and height from the dimensions; the host address
        // is set on the next line.
        CUDA_MEMCPY3D copy = WholeArrayCopy(array, image.GetDimensions(), GetBytesPerPixel(image.GetFormat()), true);
        copy.srcHost = data.data();
        return Driver().cuMemcpy3D(&copy);
    });
}

void Queue::WriteImage2D(IImage2D& image, const glm::ivec2& origin, const glm::ivec2& size,
                         const std::vector<uint8_t>& data, uint64_t byteOffset,
                         const std::optional<uint64_t>& rowPitch) {
    const CUarray array = ArrayOf(image, mContext.GetNative());
    const uint32_t bytesPerPixel = GetBytesPerPixel(image.GetFormat());
    // The host bound covers byteOffset plus the rows given by rowPitch, and Inside keeps the
    // rectangle within the image.
    const bool accepted = array != nullptr &&
                          HostHolds(data.size(), RectHostBytes(origin, size, bytesPerPixel, byteOffset, rowPitch)) &&
                          Inside(origin, size, image.GetDimensions());
    // Refusing before DeviceUse means a refused write never takes the host's device.
    if (!accepted)
        return Refuse(kWriteImageFailed);
    // DeviceUse is built before Issue pushes the context and destroyed after the pop, so the whole
    // driver call runs inside BeginUse/EndUse.
    const DeviceUse use(mContext);
    Issue(mContext.GetNative(), true, kWriteImageFailed, [&] {
        CUDA_MEMCPY2D copy{};
        copy.srcMemoryType = CU_MEMORYTYPE_HOST;
        // byteOffset skips leading bytes of the vector; RectHostBytes already counted them in the
        // bound.
        copy.srcHost = data.data() + byteOffset;
        // The default pitch packs rows tightly: size.x 10 at 4 bytes per pixel gives 40.
        copy.srcPitch = static_cast<size_t>(rowPitch.value_or(Extent(size.x) * bytesPerPixel));
        copy.dstMemoryType = CU_MEMORYTYPE_ARRAY;
        copy.dstArray = array;
        // The driver takes the x origin in bytes but the y origin in rows.
        copy.dstXInBytes = Extent(origin.x) * bytesPerPixel;
        copy.dstY = Extent(origin.y);
        copy.WidthInBytes = Extent(size.x) * bytesPerPixel;
        copy.Height = Extent(size.y);
        return Driver().cuMemcpy2D(&copy);
    });
}

void Queue::WriteImage1D(IImage1D& image, const std::vector<uint8_t>& data) {
    const CUarray array = ArrayOf(image, mContext.GetNative());
    Issue(mContext.GetNative(), array != nullptr && HostHolds(data.size(), image.GetSize()), kWriteImageFailed, [&] {
        // The whole image is copied, starting at array offset 0.
        return Driver().cuMemcpyHtoA(array, 0, data.data(), static_cast<size_t>(image.GetSize()));
    });
}

void Queue::FillImage2D(IImage2D& image, const glm::vec4& colour) {
    // FillPixel runs first, so an unsupported format throws before the image itself is checked.
    const std::vector<uint8_t> pixel = FillPixel(image.GetFormat(), colour);
    const CUarray array = ArrayOf(image, mContext.GetNative());
    if (array == nullptr)
        return Refuse(kFillImageFailed);
    const glm::ivec2 d = image.GetDimensions();
    // A host staging area covers the whole image: 256 × 256 pixels of 4 bytes each is 262144
    // bytes.
    const size_t pixels = Extent(d.x) * Extent(d.y);
    std::vector<uint8_t> fill(pixels * pixel.size());
    for (size_t i = 0; i < pixels; ++i)
        std::memcpy(fill.data() + i * pixel.size(), pixel.data(), pixel.size());
    // Accepted is true because the only refusal case, a null array, already returned above.
    Issue(mContext.GetNative(), true, kFillImageFailed, [&] {
        CUDA_MEMCPY2D copy{};
        copy.srcMemoryType = CU_MEMORYTYPE_HOST;
        copy.srcHost = fill.data();
        // Source pitch and width are equal, so the staged rows are packed. The destination origin
        // stays 0, 0 from value-initialisation.
        copy.srcPitch = Extent(d.x) * pixel.size();
        copy.dstMemoryType = CU_MEMORYTYPE_ARRAY;
        copy.dstArray = array;
        copy.WidthInBytes = Extent(d.x) * pixel.size();
        copy.Height = Extent(d.y);
        return Driver().cuMemcpy2D(&copy);
    });
}

void Queue::ReadBufferTo(IBuffer& buffer, void* destination, uint64_t hostBytes,
                         const std::optional<uint64_t>& byteCount) {
    const Buffer* own = BufferOf(buffer, mContext.GetNative());
    // Without byteCount, the whole buffer is read.
    const uint64_t count = byteCount.value_or(buffer.GetSize());
    // The count may exceed neither the buffer nor the host area.
    const bool accepted = own != nullptr && destination != nullptr && count <= buffer.GetSize() && count <= hostBytes;
    Issue(mContext.GetNative(), accepted, kReadBufferFailed,
          [&] { return Driver().cuMemcpyDtoH(destination, own->GetPointer(), static_cast<size_t>(count)); });
}

void Queue::ReadBuffer(IBuffer& buffer, std::vector<uint8_t>& data, const std::optional<uint64_t>& byteCount) {
    // The host size comes from the vector: an empty vector gives 0 host bytes, so any nonzero
    // count is refused.
    ReadBufferTo(buffer, data.data(), data.size(), byteCount);
}

// The host bound is lifted by passing the largest uint64_t; only the buffer size limits the count.
void Queue::ReadBufferToPointer(IBuffer& buffer, void* destination, const std::optional<uint64_t>& byteCount) {
    // The caller vouches for the destination's size.
    ReadBufferTo(buffer, destination, std::numeric_limits<uint64_t>::max(), byteCount);
}

void Queue::ReadImage3D(IImage3D& image, std::vector<uint8_t>& data) {
    const CUarray array = ArrayOf(image, mContext.GetNative());
    Issue(mContext.GetNative(), array != nullptr && HostHolds(data.size(), image.GetSize()), kReadImageFailed, [&] {
        // toArray false sets the host side as the destination; its address is set on the next
        // line.
        CUDA_MEMCPY3D copy = WholeArrayCopy(array, image.GetDimensions(), GetBytesPerPixel(image.GetFormat()), false);
        copy.dstHost = data.data();
        return Driver().cuMemcpy3D(&copy);
    });
}

void Queue::ReadImage2DTo(IImage2D& image, void* destination, uint64_t hostBytes,
                          const std::optional<uint64_t>& rowPitch) {
    const CUarray array = ArrayOf(image, mContext.GetNative());
    const glm::ivec2 d = image.GetDimensions();
    const uint32_t bytesPerPixel = GetBytesPerPixel(image.GetFormat());
    // The whole image is read, so the bound is computed from origin 0, 0 with no byte offset.
    const bool accepted = array != nullptr && destination != nullptr &&
                          HostHolds(hostBytes, RectHostBytes({0, 0}, d, bytesPerPixel, 0, rowPitch));
    Issue(mContext.GetNative(), accepted, kReadImageFailed, [&] {
        CUDA_MEMCPY2D copy{};
        copy.srcMemoryType = CU_MEMORYTYPE_ARRAY;
        copy.srcArray = array;
        copy.dstMemoryType = CU_MEMORYTYPE_HOST;
        copy.dstHost = destination;
        // With a pitch wider than a packed row, only WidthInBytes of each host row are written.
        copy.dstPitch = static_cast<size_t>(rowPitch.value_or(Extent(d.x) * bytesPerPixel));
        copy.WidthInBytes = Extent(d.x) * bytesPerPixel;
        copy.Height = Extent(d.y);
        return Driver().cuMemcpy2D(&copy);
    });
}

void Queue::ReadImage2DToPointer(IImage2D& image, void* destination, const std::optional<uint64_t>& rowPitch) {
    // As in ReadBufferToPointer, the largest uint64_t lifts the host bound.
    ReadImage2DTo(image, destination, std::numeric_limits<uint64_t>::max(), rowPitch);
}

void Queue::ReadImage2D(IImage2D& image, std::vector<uint8_t>& data) {
    // With no pitch given, rows land tightly packed in the vector.
    ReadImage2DTo(image, data.data(), data.size(), std::nullopt);
}

void Queue::ReadImage1D(IImage1D& image, std::vector<uint8_t>& data) {
    const CUarray array = ArrayOf(image, mContext.GetNative());
    Issue(mContext.GetNative(), array != nullptr && HostHolds(data.size(), image.GetSize()), kReadImageFailed, [&] {
        // The whole image is read from array offset 0.
        return Driver().cuMemcpyAtoH(data.data(), array, 0, static_cast<size_t>(image.GetSize()));
    });
}

// The event is recorded on the queue's stream and the same stream then waits on it; the wait is
// skipped when recording fails.
void Queue::Barrier() {
    if (mEvent == nullptr)
        return;
    const ContextScope scope(mContext.GetNative());
    if (!scope.Ok())
        return;
    if (Driver().cuEventRecord(mEvent, mStream) == CUDA_SUCCESS)
        Driver().cuStreamWaitEvent(mStream, mEvent, 0);
}

// Flush issues nothing.
void Queue::Flush() {}

void Queue::Finish() {
    // Blocks until the work on mStream is done. For a wrapped queue, or one whose creation failed,
    // mStream is null and stream 0 is synchronized.
    const ContextScope scope(mContext.GetNative());
    if (scope.Ok())
        Driver().cuStreamSynchronize(mStream);
}

} // namespace velkor::lumivar::gpu::cuda
