#include "core/AppFolder.h"

#include "core/ProductInfo.h"

#include <cstdlib>

namespace velkor::lumivar::core {

namespace {

// An absolute path from the environment, or empty. A relative value is ignored, as the XDG base
// directory rules ask: it would depend on the working directory of whoever loaded us.
std::filesystem::path AbsoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return {};
    }
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

} // namespace

bool GetAppDataFolder(std::filesystem::path& folder) {
    std::filesystem::path base = AbsoluteFromEnvironment("XDG_DATA_HOME");
    if (base.empty()) {
        const std::filesystem::path home = AbsoluteFromEnvironment("HOME");
        if (home.empty()) {
            return false;
        }
        base = home / ".local" / "share";
    }
    folder = base / ProductInfo::CompanyName / ProductInfo::ProductName;
    return true;
}

} // namespace velkor::lumivar::core
