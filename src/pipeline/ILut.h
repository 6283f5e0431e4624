#pragma once

#include <string>

#include <glm/vec3.hpp>

#include "gpu/IBuffer.h"

namespace velkor::lumivar::io {

// A colour look-up table held as a GPU image that the LUT kernels sample.
class ILut {
public:
    virtual ~ILut() = default;
    [[nodiscard]] virtual const std::string& GetTitle() const = 0;
    [[nodiscard]] virtual bool IsLoaded() const = 0;
    // Null before the upload.
    [[nodiscard]] virtual gpu::IImage3D* GetImage() const = 0;
    [[nodiscard]] virtual eFormat GetFormat() const = 0;
};

class ILut3D : public ILut {
public:
    // Entries per axis (red, green, blue).
    [[nodiscard]] virtual glm::ivec3 GetSize() const = 0;
};

} // namespace velkor::lumivar::io
