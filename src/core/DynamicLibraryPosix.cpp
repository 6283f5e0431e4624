#include "core/DynamicLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace velkor::lumivar::core {

namespace {

std::string LastLoaderError(const std::string& fallback) {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : fallback;
}

} // namespace

bool LoadLibrarySymbols(std::span<const std::string> candidates, std::span<const LibrarySymbol> symbols,
                        std::string& error) {
    // One load at a time: callers share tables, and a table must never be seen half written.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);

    std::string reasons;
    auto note = [&reasons](const std::string& reason) {
        reasons += reasons.empty() ? reason : "; " + reason;
    };
    for (const std::string& candidate : candidates) {
        ::dlerror();
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            note(LastLoaderError(candidate + ": cannot be loaded"));
            continue;
        }
        std::vector<void*> addresses;
        addresses.reserve(symbols.size());
        bool complete = true;
        for (const LibrarySymbol& symbol : symbols) {
            ::dlerror();
            void* address = ::dlsym(handle, symbol.name);
            if (address == nullptr) {
                note(LastLoaderError(candidate + ": undefined symbol: " + symbol.name));
                complete = false;
                break;
            }
            addresses.push_back(address);
        }
        if (!complete) {
            ::dlclose(handle); // nothing of it is used: drop our reference
            continue;
        }
        for (size_t i = 0; i < symbols.size(); ++i) {
            std::memcpy(symbols[i].slot, &addresses[i], sizeof(void*));
        }
        error.clear();
        return true; // the handle is kept for the life of the process
    }
    error = reasons.empty() ? std::string("no library to load") : reasons;
    return false;
}

} // namespace velkor::lumivar::core
