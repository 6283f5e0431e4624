// Drives the pure .cube parse (no GPU). On success the table must be one the upload accepts.
#include "pipeline/CubeParser.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velkor::lumivar::io;
    try {
        const CubeTable table = ParseCubeText(std::string_view(reinterpret_cast<const char*>(data), size));
        const size_t n = size_t(table.size);
        if (table.size < kCubeMinSize || table.size > kCubeMaxSize || table.entries.size() != n * n * n) {
            std::abort();
        }
        for (const Rgba16& entry : table.entries) {
            if (entry.a != 0) {
                std::abort();
            }
        }
    } catch (const std::exception&) {
        // Refusals are the expected outcome for most inputs.
    }
    return 0;
}
