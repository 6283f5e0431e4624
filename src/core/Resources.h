#pragma once

#include "core/Types.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::lumivar::core {

// The result of reading an embedded resource.
struct Resource {
    std::string name;       // the requested name, as the caller gave it
    bool asData = false;    // the mode of the read: raw data (true) or text (false)
    std::vector<u8> data;   // the bytes of a data read (empty for a text read)
    std::string text;       // the bytes of a text read, exactly as stored (empty for a data read)
};

// Reads a resource embedded in this module at build time (lumivar_embed_resources in CMake).
// Only the module's own resources are served: module must be the file of the module that carries
// this copy of core (std::filesystem::equivalent to GetModulePath()). Text resources are found only
// by a text read and data resources only by a data read. On failure the message is logged on
// channel 1 and raised as std::runtime_error:
//   "Failed to get handle to module: <module>, error: <errno>"
//   "Resource '<name>' not found in module: <module>, error: <errno>"
//   "Failed to load resource '<name>' in module: <module>, error: <errno>"
[[nodiscard]] Resource LoadResource(const std::filesystem::path& module, const std::filesystem::path& name, bool asData);

// The stored form of a resource name: ASCII letters upper case, blank -> "+", backslash -> "/".
[[nodiscard]] std::string StoredResourceName(std::string_view name);

} // namespace velkor::lumivar::core
