// 8392 host bytes -> clean -> every flag 0 or 1, a path length of at most 4096, and a zero-terminated
// read of the path that stays inside the record.
#include "core/RawParameters.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace velkor::lumivar;

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly one record's bytes: short inputs are padded with zeros so every input is exercised.
    std::vector<uint8_t> bytes(RawParameters::StoredSize, 0);
    std::memcpy(bytes.data(), data, size < bytes.size() ? size : bytes.size());
    const RawParameters p = RawParametersFromBytes(bytes);
    std::vector<uint8_t> cleaned(sizeof p);
    std::memcpy(cleaned.data(), &p, sizeof p);
    for (size_t flag : {4, 12, 20, 28, 36, 44, 52, 60, 68, 76, 84, 92, 100, 108, 8324, 8332, 8344, 8352, 8360, 8368, 8376, 8384}) {
        Check(cleaned[flag] <= 1);
        Check((cleaned[flag] == 1) == (bytes[flag] != 0));
    }
    Check(p.customLutPath.length <= FixedWideString::Capacity);
    // A zero-terminated read, as the pipeline does when it makes a path of it.
    size_t units = 0;
    while (p.customLutPath.text[units] != 0) {
        ++units;
    }
    Check(units == p.customLutPath.length);
    for (size_t i = units; i <= FixedWideString::Capacity; ++i) {
        Check(p.customLutPath.text[i] == 0);
    }
    return 0;
}
