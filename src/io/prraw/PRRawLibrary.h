#pragma once

#include "platform/prores-raw/include/ProResRawDecoder.h"

#include <filesystem>
#include <string>

namespace velkor::lumivar::io::prraw {

// The file name of the ProRes RAW decoder library, loaded from the plug-in's own folder.
inline constexpr const char* LIBRARY_FILE_NAME = "ProResRAW_OpenCL_DLL.so";

// The nine entry points of the decoder library. Once published a table never changes.
struct PRRawFunctions {
    PFN_PRRawCreateDecoder CreateDecoder = nullptr;
    PFN_PRRawCreateRawImageMetadata CreateRawImageMetadata = nullptr;
    PFN_PRRawImageBytesPerRowNeeded ImageBytesPerRowNeeded = nullptr;
    PFN_PRRawDecodeFrame DecodeFrame = nullptr;
    PFN_PRRawGetFrameHeaderMetadata GetFrameHeaderMetadata = nullptr;
    PFN_PRRawGetWidth GetWidth = nullptr;
    PFN_PRRawGetHeight GetHeight = nullptr;
    PFN_PRRawDestroyRawImageMetadata DestroyRawImageMetadata = nullptr;
    PFN_PRRawDestroyDecoder DestroyDecoder = nullptr;
};

// The published table, null while no load has succeeded (and no test injected one).
[[nodiscard]] const PRRawFunctions* Functions();

// Loads folder/LIBRARY_FILE_NAME and resolves all nine entry points, or none; publishes the table
// atomically. A successful load is kept for the process (the library is never unloaded) and later
// calls answer true at once; a failed one may be tried again. error receives the loader's reason.
[[nodiscard]] bool Load(const std::filesystem::path& folder, std::string* error = nullptr);

// Tests publish a fake table (or null to withdraw it); the table must outlive its use.
void InjectFunctionsForTesting(const PRRawFunctions* functions);

} // namespace velkor::lumivar::io::prraw
