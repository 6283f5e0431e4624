// Bytes -> the UTF-8 <-> UTF-16 converter both ways, both modes. Neither mode may throw; a strict
// success must round-trip exactly, and lenient output must always convert strictly.
#include "core/Utf16.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace velkor::lumivar;

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using core::eTextMode;
    const std::string narrow(reinterpret_cast<const char*>(data), size);
    if (const auto wide = core::ToUtf16(narrow, eTextMode::TEXT_MODE_STRICT)) {
        Check(core::ToUtf8(*wide, eTextMode::TEXT_MODE_STRICT) == narrow);
    }
    const std::u16string lenientWide = core::ToUtf16(narrow, eTextMode::TEXT_MODE_LENIENT).value();
    Check(core::ToUtf8(lenientWide, eTextMode::TEXT_MODE_STRICT).has_value());

    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    if (const auto utf8 = core::ToUtf8(units, eTextMode::TEXT_MODE_STRICT)) {
        Check(core::ToUtf16(*utf8, eTextMode::TEXT_MODE_STRICT) == units);
    }
    const std::string lenientNarrow = core::ToUtf8(units, eTextMode::TEXT_MODE_LENIENT).value();
    Check(core::ToUtf16(lenientNarrow, eTextMode::TEXT_MODE_STRICT).has_value());
    return 0;
}
