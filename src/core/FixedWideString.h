#pragma once

#include "core/Types.h"

#include <cstddef>
#include <string_view>

namespace velkor::lumivar {

// Fixed-capacity UTF-16 text that keeps records trivially copyable: a length of at most 4096 code
// units and a zero-padded buffer of 4097 units, so the text is always zero-terminated. Persisted
// inside the settings record and the importer's clip record: 8202 bytes of data (8208 with the tail
// padding of its 8-byte alignment).
struct FixedWideString {
    static constexpr std::size_t Capacity = 4096;

    u64 length;
    char16_t text[Capacity + 1];

    // Empty text; every byte of the object is zero.
    FixedWideString();
    // The units before the first zero unit (or the end of the view), cut to 4096 units. Longer texts
    // are cut silently; a cut through a surrogate pair leaves a lone high surrogate, which a lenient
    // read turns into U+FFFD.
    explicit FixedWideString(std::u16string_view units);
    explicit FixedWideString(const char16_t* zeroTerminated);

    [[nodiscard]] bool Empty() const { return Size() == 0; }
    // The length, never more than the capacity even for a record that was not cleaned.
    [[nodiscard]] std::size_t Size() const { return length < Capacity ? static_cast<std::size_t>(length) : Capacity; }
    [[nodiscard]] std::u16string_view View() const { return {text, Size()}; }
    [[nodiscard]] const char16_t* CStr() const { return text; }

    // Makes the value well formed: length := min(length, 4096, index of the first zero unit), and
    // every unit from that index on is zeroed. For bytes handed back by the host.
    void Clean();
};

static_assert(sizeof(char16_t) == 2);
static_assert(offsetof(FixedWideString, length) == 0);
static_assert(offsetof(FixedWideString, text) == 8);
static_assert(alignof(FixedWideString) == 8);
static_assert(sizeof(FixedWideString) == 8208);

} // namespace velkor::lumivar
