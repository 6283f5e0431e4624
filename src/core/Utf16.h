#pragma once

#include "core/Types.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::lumivar::core {

// How the UTF-8 <-> UTF-16 converter treats invalid input (unpaired surrogates, malformed or
// overlong UTF-8, code points above U+10FFFF). Neither mode throws.
enum class eTextMode : u8 {
    // Paths and identifiers: invalid input fails the conversion, so a path never silently becomes
    // another path.
    TEXT_MODE_STRICT,
    // Display and log text: every invalid sequence becomes U+FFFD.
    TEXT_MODE_LENIENT,
};

// UTF-16 to UTF-8; std::nullopt only in strict mode for invalid input.
[[nodiscard]] std::optional<std::string> ToUtf8(std::u16string_view text, eTextMode mode);
// UTF-8 to UTF-16; std::nullopt only in strict mode for invalid input.
[[nodiscard]] std::optional<std::u16string> ToUtf16(std::string_view text, eTextMode mode);

// Lenient shorthands for display and log text.
[[nodiscard]] std::string ToUtf8Lenient(std::u16string_view text);
[[nodiscard]] std::u16string ToUtf16Lenient(std::string_view text);

// Strict conversions between the editor's UTF-16 paths and file-system paths (UTF-8 bytes here).
// A path holding U+0000 is refused too: the system calls would cut it there and open another file.
[[nodiscard]] std::optional<std::filesystem::path> PathFromUtf16(std::u16string_view text);
[[nodiscard]] std::optional<std::u16string> PathToUtf16(const std::filesystem::path& path);

} // namespace velkor::lumivar::core
