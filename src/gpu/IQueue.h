#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "gpu/IBuffer.h"

namespace velkor::lumivar::gpu {

// A command queue. Transfers are blocking: host memory may be reused as soon as a call returns. A read
// into a vector writes from its first byte and never resizes it, so the caller sizes it; a vector that
// does not hold what the command touches is refused (logged, nothing issued). Images and buffers must
// belong to the queue's backend. Failures are not reported to the caller.
class IQueue {
public:
    virtual ~IQueue() = default;
    [[nodiscard]] virtual std::string GetName() const = 0;

    virtual void WriteImage3D(IImage3D& image, const std::vector<uint8_t>& data) = 0;
    // Writes the rectangle at origin of the given size; the source starts at byteOffset in data, rows
    // rowPitch bytes apart (tightly packed without one).
    virtual void WriteImage2D(IImage2D& image, const glm::ivec2& origin, const glm::ivec2& size,
                              const std::vector<uint8_t>& data, uint64_t byteOffset,
                              const std::optional<uint64_t>& rowPitch) = 0;
    virtual void WriteImage1D(IImage1D& image, const std::vector<uint8_t>& data) = 0;
    // Sets every pixel to the colour (components normalised 0 to 1).
    virtual void FillImage2D(IImage2D& image, const glm::vec4& colour) = 0;
    // Reads from the buffer's start; the count defaults to the buffer's size.
    virtual void ReadBuffer(IBuffer& buffer, std::vector<uint8_t>& data, const std::optional<uint64_t>& byteCount) = 0;
    virtual void ReadBufferToPointer(IBuffer& buffer, void* destination, const std::optional<uint64_t>& byteCount) = 0;
    virtual void ReadImage3D(IImage3D& image, std::vector<uint8_t>& data) = 0;
    // Reads the whole image, rows rowPitch bytes apart (tightly packed without one).
    virtual void ReadImage2DToPointer(IImage2D& image, void* destination, const std::optional<uint64_t>& rowPitch) = 0;
    virtual void ReadImage2D(IImage2D& image, std::vector<uint8_t>& data) = 0;
    virtual void ReadImage1D(IImage1D& image, std::vector<uint8_t>& data) = 0;
    virtual void Barrier() = 0;
    virtual void Flush() = 0;
    virtual void Finish() = 0;
};

} // namespace velkor::lumivar::gpu
