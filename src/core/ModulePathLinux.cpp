#include "core/ModulePath.h"

#include <dlfcn.h>
#include <link.h>

#include <array>
#include <string_view>
#include <system_error>

namespace velkor::lumivar::core {

std::filesystem::path GetModulePath() {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&GetModulePath), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
        return {};
    }
    std::error_code error;
    // The main program's link map has an empty name and dladdr reports argv[0] for it, which may be
    // relative or a bare name looked up on PATH: ask the kernel instead.
    if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0' || info.dli_fname == nullptr) {
        auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::filesystem::path() : exe;
    }
    auto path = std::filesystem::absolute(info.dli_fname, error);
    return error ? std::filesystem::path() : path.lexically_normal();
}

bool IsModuleFile(const std::filesystem::path& path) {
    static constexpr std::array<std::string_view, 5> extensions{".dll", ".exe", ".prm", ".aex", ".so"};
    const std::string extension = path.extension().string();
    bool listed = false;
    for (const auto candidate : extensions) {
        listed = listed || extension == candidate;
    }
    if (!listed) {
        return false;
    }
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return false;
    }
    if (error) {
        throw std::filesystem::filesystem_error("status", path, error);
    }
    return std::filesystem::is_regular_file(status);
}

} // namespace velkor::lumivar::core
