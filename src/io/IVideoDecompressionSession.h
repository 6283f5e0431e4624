#pragma once

#include "core/Error.h"
#include "core/Types.h"

#include <glm/vec2.hpp>
#include <vector>

namespace velkor::lumivar::io {

// One video decoder, used by one thread at a time.
class IVideoDecompressionSession {
public:
    virtual ~IVideoDecompressionSession() = default;
    // Decodes one frame sample into out (grown when smaller than one decoded frame) and writes the row
    // stride in bytes to rowBytes.
    [[nodiscard]] virtual core::eError DecodeFrame(const u8* data, u32 size, std::vector<u8>* out, u64* rowBytes) = 0;
    // The outcome of construction or of the last decode.
    [[nodiscard]] virtual core::eError Status() const = 0;
    [[nodiscard]] virtual glm::ivec2 OutputDimensions() const = 0;
};

} // namespace velkor::lumivar::io
