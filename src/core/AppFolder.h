#pragma once

#include <filesystem>

namespace velkor::lumivar::core {

// The per-user application-data folder: $XDG_DATA_HOME when set and absolute, else
// $HOME/.local/share, followed by "VELKORFILM/VELKOR Lumivar". Read from the environment on every
// call and never created. False, with folder unchanged, when neither variable gives an absolute path.
[[nodiscard]] bool GetAppDataFolder(std::filesystem::path& folder);

} // namespace velkor::lumivar::core
