#pragma once

#include <filesystem>

namespace velkor::lumivar::core {

// The absolute path of the module (shared object or program) that carries this copy of core. Each
// module links its own core with hidden symbols, so inside the plug-in this is the plug-in's file.
// Empty when the loader cannot say.
[[nodiscard]] std::filesystem::path GetModulePath();

// True when the path's extension is exactly one of ".dll", ".exe", ".prm", ".aex", ".so" (case
// matters: ".DLL" is not one) and the path names an existing regular file. Other extensions are
// refused without touching the file system; for a listed one, a status error other than "not found"
// raises std::filesystem::filesystem_error.
[[nodiscard]] bool IsModuleFile(const std::filesystem::path& path);

} // namespace velkor::lumivar::core
