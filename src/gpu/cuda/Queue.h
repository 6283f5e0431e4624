#pragma once

#include <string>

#include "gpu/IQueue.h"
#include "gpu/cuda/Handles.h"

namespace velkor::lumivar::gpu::cuda {

class Context;

// A CUDA stream with one event. Copies use the driver's synchronous calls on the legacy default
// stream, which wait for work issued to this stream first (kernel launches). A failure is logged on
// channel 0 with the driver's error name and not reported; a host area or an object that does not fit
// the command is refused the same way before anything is issued.
class Queue final : public IQueue {
public:
    struct Wrapped {};
    // A stream and an event of its own; stream 0 (the default stream) when creating them fails.
    Queue(Context& context, const std::string& name);
    // No stream or event of its own: the default stream, and Barrier does nothing.
    Queue(Context& context, const std::string& name, Wrapped);
    ~Queue() override;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    [[nodiscard]] NativeStream GetStream() const { return mStream; }
    [[nodiscard]] const Context& GetContext() const { return mContext; }

    std::string GetName() const override { return mName; }
    void WriteImage3D(IImage3D& image, const std::vector<uint8_t>& data) override;
    // Inside the owning context's BeginUse/EndUse (the host's exclusive use of its device).
    void WriteImage2D(IImage2D& image, const glm::ivec2& origin, const glm::ivec2& size,
                      const std::vector<uint8_t>& data, uint64_t byteOffset,
                      const std::optional<uint64_t>& rowPitch) override;
    void WriteImage1D(IImage1D& image, const std::vector<uint8_t>& data) override;
    // Components clamped to [0, 1] (NaN as 0), scaled and truncated, stored in component order.
    // Throws std::runtime_error "Unsupported image format for gpu image Memset" for three channels.
    void FillImage2D(IImage2D& image, const glm::vec4& colour) override;
    void ReadBuffer(IBuffer& buffer, std::vector<uint8_t>& data, const std::optional<uint64_t>& byteCount) override;
    void ReadBufferToPointer(IBuffer& buffer, void* destination, const std::optional<uint64_t>& byteCount) override;
    void ReadImage3D(IImage3D& image, std::vector<uint8_t>& data) override;
    void ReadImage2DToPointer(IImage2D& image, void* destination, const std::optional<uint64_t>& rowPitch) override;
    void ReadImage2D(IImage2D& image, std::vector<uint8_t>& data) override;
    void ReadImage1D(IImage1D& image, std::vector<uint8_t>& data) override;
    void Barrier() override;
    void Flush() override;
    void Finish() override;

private:
    void ReadBufferTo(IBuffer& buffer, void* destination, uint64_t hostBytes, const std::optional<uint64_t>& byteCount);
    void ReadImage2DTo(IImage2D& image, void* destination, uint64_t hostBytes, const std::optional<uint64_t>& rowPitch);

    Context& mContext;
    NativeStream mStream = nullptr;
    NativeEvent mEvent = nullptr;
    std::string mName;
};

} // namespace velkor::lumivar::gpu::cuda
