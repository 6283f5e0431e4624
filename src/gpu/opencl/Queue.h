#pragma once

#include <string>

#include "gpu/IQueue.h"
#include "gpu/opencl/CL.h"

namespace velkor::lumivar::gpu::opencl {

class Context;

// An in-order OpenCL command queue; every transfer blocks. Failures are logged on channel 0 and not
// reported; a host vector or pitch that does not hold what a command touches is refused the same way
// before anything is issued.
class Queue final : public IQueue {
public:
    Queue(const Context& context, const std::string& name);
    // Without a native queue (WrapExternalQueue): every command fails in the runtime and is logged.
    explicit Queue(const std::string& name);
    ~Queue() override;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    [[nodiscard]] cl_command_queue GetCLQueue() const { return mQueue; }

    std::string GetName() const override { return mName; }
    void WriteImage3D(IImage3D& image, const std::vector<uint8_t>& data) override;
    void WriteImage2D(IImage2D& image, const glm::ivec2& origin, const glm::ivec2& size,
                      const std::vector<uint8_t>& data, uint64_t byteOffset,
                      const std::optional<uint64_t>& rowPitch) override;
    void WriteImage1D(IImage1D& image, const std::vector<uint8_t>& data) override;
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
    cl_command_queue mQueue = nullptr;
    std::string mName;
};

} // namespace velkor::lumivar::gpu::opencl
