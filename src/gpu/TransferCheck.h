#pragma once

#include <cstdint>
#include <optional>

#include <glm/vec2.hpp>

namespace velkor::lumivar::gpu {

// Host-memory bounds of the queues' transfers, shared by both backends. Sizes often come from clip
// files, so a short host vector must be refused before any command touches it.

// The bytes a 2D rectangle transfer touches in host memory: byteOffset + (rows - 1) x pitch + row
// bytes, where row bytes = width x bytesPerPixel and pitch defaults to row bytes. Nothing when the
// rectangle is refused: a negative origin, a non-positive size, a pitch below the row bytes, or a sum
// beyond 64 bits.
[[nodiscard]] std::optional<uint64_t> RectHostBytes(const glm::ivec2& origin, const glm::ivec2& size,
                                                    uint32_t bytesPerPixel, uint64_t byteOffset,
                                                    const std::optional<uint64_t>& rowPitch);

// True when a host area of hostBytes holds the required bytes.
[[nodiscard]] inline bool HostHolds(uint64_t hostBytes, const std::optional<uint64_t>& required) {
    return required.has_value() && *required <= hostBytes;
}

} // namespace velkor::lumivar::gpu
