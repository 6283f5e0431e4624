// Sidecar bytes -> read -> apply. A bad file may raise (it is then abandoned); it must never crash,
// over-read or reach undefined behaviour in a number conversion.
#include "core/Sidecar.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

using namespace velkor::lumivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    RawParameters target;
    try {
        const RawParameters override = io::ParseAsShotSidecar(stream);
        io::ApplyAsShotSidecar(override, target);
    } catch (const std::exception&) {
        return 0;
    }
    if (target.customLutPath.length > FixedWideString::Capacity || target.customLutPath.text[target.customLutPath.length] != 0) {
        __builtin_trap();
    }
    return 0;
}
