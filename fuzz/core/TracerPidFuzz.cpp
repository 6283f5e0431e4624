// Feeds arbitrary /proc/self/status text to the debugger probe's parser.
#include "core/Debugger.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view status(reinterpret_cast<const char*>(data), size);
    (void)velkor::lumivar::core::ParseTracerPid(status);
    return 0;
}
