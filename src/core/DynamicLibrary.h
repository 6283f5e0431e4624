#pragma once

#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace velkor::lumivar::core {

// One entry of a function table: the exported name and the function pointer to fill.
struct LibrarySymbol {
    const char* name;
    void* slot;      // address of a function pointer
};

// Binds a name to a function pointer of any type.
template <typename Function>
[[nodiscard]] LibrarySymbol Symbol(const char* name, Function*& function) {
    static_assert(sizeof(Function*) == sizeof(void*), "function pointers must be the size of data pointers");
    return LibrarySymbol{name, static_cast<void*>(&function)};
}

// Loads a dynamic library and resolves a whole function table, all or nothing.
//
// Each candidate (a path, or a soname looked up the usual way; libraries beside the plug-in are
// given by full path) is opened with RTLD_NOW | RTLD_LOCAL in turn, and every name of the table is
// looked up in it. The first candidate that opens and has every name fills the table and ends the
// search; a candidate that fails is passed over. When none succeeds nothing is written and the
// result holds the loader's reason (dlerror) for each candidate, joined by "; ". Thread-safe;
// libraries that were loaded are never unloaded, so the filled pointers stay valid for the process.
//
//   std::string error;
//   if (!LoadLibrarySymbols({"libnvrtc.so.13", "libnvrtc.so.12", "libnvrtc.so"},
//                           {Symbol("nvrtcVersion", table.version), ...}, error)) { ... }
[[nodiscard]] bool LoadLibrarySymbols(std::span<const std::string> candidates, std::span<const LibrarySymbol> symbols,
                                      std::string& error);
[[nodiscard]] inline bool LoadLibrarySymbols(std::initializer_list<std::string> candidates,
                                             std::initializer_list<LibrarySymbol> symbols, std::string& error) {
    const std::vector<std::string> names(candidates);
    const std::vector<LibrarySymbol> table(symbols);
    return LoadLibrarySymbols(std::span<const std::string>(names), std::span<const LibrarySymbol>(table), error);
}

} // namespace velkor::lumivar::core
