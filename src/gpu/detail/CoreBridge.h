#pragma once

// Interim bridge to the module-resource service, which is landing separately. Remove once
// core/Resource.h is on main.

#include <filesystem>
#include <stdexcept>
#include <string>

#if __has_include("core/Resource.h")
#include "core/Resource.h"
#define LUMIVAR_GPU_HAVE_RESOURCES 1
#endif
namespace velkor::lumivar::gpu::detail {

inline bool IsModuleFile(const std::filesystem::path& path) {
#ifdef LUMIVAR_GPU_HAVE_RESOURCES
    return core::IsModuleFile(path);
#else
    const std::string extension = path.extension().string();
    return (extension == ".so" || extension == ".prm") && std::filesystem::is_regular_file(path);
#endif
}

inline std::string LoadResourceText(const std::filesystem::path& module, const std::filesystem::path& name) {
#ifdef LUMIVAR_GPU_HAVE_RESOURCES
    return core::LoadResource(module, name, false).text;
#else
    throw std::runtime_error("Resource '" + name.string() + "' not found in module: " + module.string());
#endif
}

} // namespace velkor::lumivar::gpu::detail
