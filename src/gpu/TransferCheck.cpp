/*
 * Checks the host-memory size a 2D rectangle transfer needs before either backend issues the
 * command, refusing the rectangle when its inputs are invalid or any intermediate sum would pass
 * 64 bits.
 */
#include "gpu/TransferCheck.h"

namespace velkor::lumivar::gpu {

std::optional<uint64_t> RectHostBytes(const glm::ivec2& origin, const glm::ivec2& size, uint32_t bytesPerPixel,
                                      uint64_t byteOffset, const std::optional<uint64_t>& rowPitch) {
    if (origin.x < 0 || origin.y < 0 || size.x <= 0 || size.y <= 0 || bytesPerPixel == 0)
        return std::nullopt;
    // width < 2^31 and bytesPerPixel < 2^32: the product fits 64 bits.
    const uint64_t rowBytes = static_cast<uint64_t>(size.x) * bytesPerPixel;
    const uint64_t pitch = rowPitch.value_or(rowBytes);
    if (pitch < rowBytes)
        return std::nullopt;
    const uint64_t rows = static_cast<uint64_t>(size.y) - 1;
    // Ensures rows x pitch + rowBytes fits in 64 bits before computing it. For example, size
    // (4,3), 4 bytes per pixel, offset 16 and no pitch give rowBytes 16, pitch 16, rows 2, span 48
    // and a result of 64.
    if (rows != 0 && pitch > (UINT64_MAX - rowBytes) / rows)
        return std::nullopt;
    const uint64_t span = rows * pitch + rowBytes;
    if (byteOffset > UINT64_MAX - span)
        return std::nullopt;
    return byteOffset + span;
}

} // namespace velkor::lumivar::gpu
