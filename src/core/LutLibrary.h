#pragma once

// Built-in and custom LUT lookup, declared with the shared types so that the pipeline can take it.
// The decoder library implements it and owns and caches the LUTs it hands out.

#include "core/Vocabulary.h"

#include <filesystem>

namespace velkor::lumivar::io {
class ILut;
}

namespace velkor::lumivar::decoders {

class ILutLibrary {
public:
    virtual ~ILutLibrary() = default;
    // The built-in LUT of that id, owned by the library, or null (LUT_CUSTOM has no built-in file).
    [[nodiscard]] virtual io::ILut* GetBuiltInLut(eLut lut) = 0;
    // The LUT of a .cube file, owned by the library, or null.
    [[nodiscard]] virtual io::ILut* GetCustomLut(const std::filesystem::path& path) = 0;
};

} // namespace velkor::lumivar::decoders
