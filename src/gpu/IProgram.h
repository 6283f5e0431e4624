#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "gpu/IBuffer.h"
#include "gpu/IQueue.h"

namespace velkor::lumivar::gpu {

// A built GPU program. Kernels are addressed by name; a setter naming a kernel the program lacks
// throws std::out_of_range. Kernel arguments stay set until changed.
class IProgram {
public:
    virtual ~IProgram() = default;
    // The given name, else the stem of the source name.
    [[nodiscard]] virtual std::string GetName() const = 0;
    [[nodiscard]] virtual std::vector<std::string> GetDefines() const = 0;
    [[nodiscard]] virtual std::vector<std::string> GetKernelNames() const = 0;
    // Enqueues the kernel over a 2D range (from (0, 0) without an offset); does not wait for it.
    virtual void RunKernel(IQueue& queue, const std::string& kernel, const glm::ivec2& globalSize,
                           const std::optional<glm::ivec2>& globalOffset) = 0;
    virtual void SetArgumentBuffer(IQueue& queue, const std::string& kernel, uint32_t index, IBuffer& buffer) = 0;
    // Reaches the kernel as a Matrix4x4, row r = (m[0][r], m[1][r], m[2][r], m[3][r]).
    virtual void SetArgumentMat4(IQueue& queue, const std::string& kernel, uint32_t index, const glm::mat4& value) = 0;
    // Reaches the kernel as a Matrix4x4: rows 0..2 (m[0][r], m[1][r], m[2][r], 0), row 3 (0, 0, 0, 1).
    virtual void SetArgumentMat3(IQueue& queue, const std::string& kernel, uint32_t index, const glm::mat3& value) = 0;
    // Reaches the kernel as a float4 (x, y, z, 0).
    virtual void SetArgumentVec3(IQueue& queue, const std::string& kernel, uint32_t index, const glm::vec3& value) = 0;
    virtual void SetArgumentVec2(IQueue& queue, const std::string& kernel, uint32_t index, const glm::vec2& value) = 0;
    virtual void SetArgumentIVec2(IQueue& queue, const std::string& kernel, uint32_t index, const glm::ivec2& value) = 0;
    // 32-bit integers, enumerations too.
    virtual void SetArgumentInt(IQueue& queue, const std::string& kernel, uint32_t index, int32_t value) = 0;
    virtual void SetArgumentFloat(IQueue& queue, const std::string& kernel, uint32_t index, float value) = 0;
};

} // namespace velkor::lumivar::gpu
