/*
 * Converts text between UTF-16 and UTF-8 one code point at a time: it decodes into a char32_t,
 * then re-encodes with AppendUtf8 or AppendUtf16. Invalid input either aborts the whole conversion
 * with std::nullopt (strict) or becomes U+FFFD (lenient), so the lenient shorthands dereference
 * their result unchecked. The path helpers first refuse any embedded NUL, then convert strictly,
 * taking the path's native bytes as UTF-8.
 */
#include "core/Utf16.h"

namespace velkor::lumivar::core {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Both callers pass only values up to U+10FFFF, so one to four bytes suffice. For example, U+20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // Subtracting 0x10000 leaves 20 bits, split ten and ten. For example, U+1F600 leaves
        // 0xF600 and becomes D83D DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

} // namespace

std::optional<std::string> ToUtf8(std::u16string_view text, eTextMode mode) {
    std::string out;
    // Each UTF-16 unit yields at least one UTF-8 byte, so this size is a lower bound.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        char32_t c = unit;
        // A high surrogate followed by a low one forms a pair, and both units are consumed
        // together.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            if (mode == eTextMode::TEXT_MODE_STRICT) {
                return std::nullopt;
            }
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Invalid UTF-8 is replaced one maximal subpart at a time (the longest prefix of a well-formed
// sequence counts as one error), as the Unicode standard recommends, so a cut sequence costs one
// U+FFFD and the byte after it is read afresh.
std::optional<std::u16string> ToUtf16(std::string_view text, eTextMode mode) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // Lead bytes 80 to C1 and F5 to FF leave length 0, so they fail on their own single byte.
        // These are stray continuations, overlong two-byte leads and leads beyond U+10FFFF.
        size_t length = 0;
        char32_t c = 0;
        // Only the second byte's range depends on the lead; every later byte uses 80 to BF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            if (lead == 0xE0) {
                low = 0xA0; // overlong
            } else if (lead == 0xED) {
                high = 0x9F; // surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            if (lead == 0xF0) {
                low = 0x90; // overlong
            } else if (lead == 0xF4) {
                high = 0x8F; // above U+10FFFF
            }
        }
        size_t consumed = 1;
        bool valid = length != 0;
        while (valid && consumed < length) {
            if (i + consumed >= text.size()) {
                valid = false;
                break;
            }
            const unsigned char next = static_cast<unsigned char>(text[i + consumed]);
            const unsigned char lo = consumed == 1 ? low : 0x80;
            const unsigned char hi = consumed == 1 ? high : 0xBF;
            if (next < lo || next > hi) {
                valid = false;
                break;
            }
            c = (c << 6) | (next & 0x3F);
            ++consumed;
        }
        if (!valid) {
            if (mode == eTextMode::TEXT_MODE_STRICT) {
                return std::nullopt;
            }
            out += static_cast<char16_t>(kReplacement);
            // consumed covers the lead and the continuation bytes accepted before the failure. For
            // E2 82 41 it is 2, so one U+FFFD is written and 41 is then read as 'A'.
            i += consumed;
            continue;
        }
        AppendUtf16(out, c);
        i += consumed;
    }
    return out;
}

// Lenient mode never yields std::nullopt, so the dereference always has a value.
std::string ToUtf8Lenient(std::u16string_view text) { return *ToUtf8(text, eTextMode::TEXT_MODE_LENIENT); }

std::u16string ToUtf16Lenient(std::string_view text) { return *ToUtf16(text, eTextMode::TEXT_MODE_LENIENT); }

std::optional<std::filesystem::path> PathFromUtf16(std::u16string_view text) {
    // This check runs before the conversion because U+0000 is itself valid and would pass ToUtf8.
    if (text.find(u'\0') != std::u16string_view::npos) {
        return std::nullopt;
    }
    auto narrow = ToUtf8(text, eTextMode::TEXT_MODE_STRICT);
    if (!narrow) {
        return std::nullopt;
    }
    return std::filesystem::path(std::move(*narrow));
}

std::optional<std::u16string> PathToUtf16(const std::filesystem::path& path) {
    const std::string& native = path.native();
    // The same NUL rule holds in this direction, since ToUtf16 accepts a zero byte as valid UTF-8.
    if (native.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return ToUtf16(native, eTextMode::TEXT_MODE_STRICT);
}

} // namespace velkor::lumivar::core
