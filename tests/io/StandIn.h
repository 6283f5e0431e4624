/*
 * Loads the decoder library through the plug-in's own loader and looks up its test hook functions
 * by symbol name, returning them in StandIn. Loading and lookup happen once per process. Every
 * later call only resets the library's counters, which tests then read.
 */
#pragma once

// Loads the stand-in decoder library for a test and reaches its test hooks.

#include "io/prraw/PRRawLibrary.h"
#include "platform/prores-raw/include/ProResRawStandInHooks.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

namespace velkor::lumivar::test {

// One function pointer per hook; each stays null if loading fails or its symbol is not found.
struct StandIn {
    PFN_PRRawStandInFailNextCreateDecoder failNextCreateDecoder = nullptr;
    PFN_PRRawStandInFailNextCreateMetadata failNextCreateMetadata = nullptr;
    PFN_PRRawStandInFailNextDecode failNextDecode = nullptr;
    PFN_PRRawStandInLiveHandles liveHandles = nullptr;
    PFN_PRRawStandInLastCreateArgument lastCreateArgument = nullptr;
    PFN_PRRawStandInOverlaps overlaps = nullptr;
    PFN_PRRawStandInSetBusyMicroseconds setBusyMicroseconds = nullptr;
    PFN_PRRawStandInReset reset = nullptr;
};

// Loads the stand-in through the plug-in's loader (once per process) and resolves its hooks.
inline const StandIn& LoadStandIn() {
    // A static local, so the load and lookups run once even when tests call this repeatedly; a
    // failure is reported to the current test and returns all-null hooks.
    static const StandIn hooks = [] {
        std::string error;
        if (!io::prraw::Load(LUMIVAR_PRRAW_STANDIN_DIR, &error)) {
            ADD_FAILURE() << "stand-in not loaded: " << error;
            return StandIn{};
        }
        const std::string path = std::string(LUMIVAR_PRRAW_STANDIN_DIR) + "/" + io::prraw::LIBRARY_FILE_NAME;
        // RTLD_NOLOAD only returns a handle if Load above already mapped this path, so the hooks
        // come from the same copy of the library the reader uses.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        StandIn h;
        if (!handle) {
            ADD_FAILURE() << "stand-in handle: " << dlerror();
            return h;
        }
        auto get = [&](auto& slot, const char* name) { slot = reinterpret_cast<std::decay_t<decltype(slot)>>(dlsym(handle, name)); };
        get(h.failNextCreateDecoder, "PRRawStandInFailNextCreateDecoder");
        get(h.failNextCreateMetadata, "PRRawStandInFailNextCreateMetadata");
        get(h.failNextDecode, "PRRawStandInFailNextDecode");
        get(h.liveHandles, "PRRawStandInLiveHandles");
        get(h.lastCreateArgument, "PRRawStandInLastCreateArgument");
        get(h.overlaps, "PRRawStandInOverlaps");
        get(h.setBusyMicroseconds, "PRRawStandInSetBusyMicroseconds");
        get(h.reset, "PRRawStandInReset");
        return h;
    }();
    // Runs on every call, so each test's overlap and handle counts start from the library's reset
    // state.
    if (hooks.reset) hooks.reset();
    return hooks;
}

} // namespace velkor::lumivar::test
