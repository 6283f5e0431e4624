#include "core/FixedWideString.h"

#include <algorithm>
#include <cstring>

namespace velkor::lumivar {

FixedWideString::FixedWideString() {
    // Zero the whole object, tail padding included: records built from it are compared and hashed
    // as bytes by the host.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

FixedWideString::FixedWideString(std::u16string_view units) : FixedWideString() {
    const std::size_t terminator = units.find(u'\0');
    std::size_t count = terminator == std::u16string_view::npos ? units.size() : terminator;
    count = std::min(count, Capacity);
    std::copy_n(units.data(), count, text);
    length = count;
}

FixedWideString::FixedWideString(const char16_t* zeroTerminated)
    : FixedWideString(zeroTerminated ? std::u16string_view(zeroTerminated) : std::u16string_view()) {}

void FixedWideString::Clean() {
    std::size_t count = Size();
    const char16_t* zero = std::find(text, text + count, u'\0');
    count = static_cast<std::size_t>(zero - text);
    std::fill(text + count, text + Capacity + 1, u'\0');
    length = count;
}

} // namespace velkor::lumivar
