#include "io/prraw/PRRawLibrary.h"

#include "core/DynamicLibrary.h"

#include <atomic>
#include <mutex>

namespace velkor::lumivar::io::prraw {
namespace {

std::atomic<const PRRawFunctions*> gPublished{nullptr};
std::mutex gLoadMutex;
PRRawFunctions gLoaded;      // written once, under the mutex, before it is published
bool gLoadSucceeded = false;

} // namespace

const PRRawFunctions* Functions() {
    return gPublished.load(std::memory_order_acquire);
}

bool Load(const std::filesystem::path& folder, std::string* error) {
    std::lock_guard lock(gLoadMutex);
    if (gLoadSucceeded) {
        gPublished.store(&gLoaded, std::memory_order_release);
        return true;
    }
    PRRawFunctions table;
    std::string reason;
    // Always a path with a folder in it: a bare file name would make the loader search the system's
    // library paths (LD_LIBRARY_PATH and the like) instead of the plug-in's folder.
    std::error_code error_code;
    std::filesystem::path path = std::filesystem::absolute(folder / LIBRARY_FILE_NAME, error_code);
    if (error_code) {
        path = std::filesystem::path(".") / folder / LIBRARY_FILE_NAME;
    }
    const bool loaded = core::LoadLibrarySymbols(
        {path.string()},
        {core::Symbol("PRRawCreateDecoder", table.CreateDecoder),
         core::Symbol("PRRawCreateRawImageMetadata", table.CreateRawImageMetadata),
         core::Symbol("PRRawImageBytesPerRowNeeded", table.ImageBytesPerRowNeeded),
         core::Symbol("PRRawDecodeFrame", table.DecodeFrame),
         core::Symbol("PRRawGetFrameHeaderMetadata", table.GetFrameHeaderMetadata),
         core::Symbol("PRRawGetWidth", table.GetWidth),
         core::Symbol("PRRawGetHeight", table.GetHeight),
         core::Symbol("PRRawDestroyRawImageMetadata", table.DestroyRawImageMetadata),
         core::Symbol("PRRawDestroyDecoder", table.DestroyDecoder)},
        reason);
    if (!loaded) {
        if (error) {
            *error = reason;
        }
        return false;
    }
    gLoaded = table;
    gLoadSucceeded = true;
    gPublished.store(&gLoaded, std::memory_order_release);
    return true;
}

void InjectFunctionsForTesting(const PRRawFunctions* functions) {
    std::lock_guard lock(gLoadMutex);
    gPublished.store(functions, std::memory_order_release);
}

} // namespace velkor::lumivar::io::prraw
