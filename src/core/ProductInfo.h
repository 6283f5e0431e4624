#pragma once

#include "core/Types.h"

#include <string>
#include <string_view>

namespace velkor::lumivar::core {

// A product version "major.minor.patch". Parsing never throws: a malformed text logs one line on
// channel 1 and keeps the numbers parsed so far, with valid false.
struct Version final {
    u32 major{0};
    u32 minor{0};
    u32 patch{0};
    bool valid{false};

    Version() = default;
    // Splits at the first two "." and converts each part as std::stoi does in base 10 (leading
    // blanks and a sign allowed, trailing characters ignored: " 2.+3.4abc" is 2.3.4 and "-1" wraps to
    // 4294967295). Then logs "<product name> <ToString()>" on channel 0.
    explicit Version(const std::string& text);

    [[nodiscard]] std::string ToString() const;
};

// The product's fixed strings. Constant-initialised, so they can be read during load and exit in any
// order; the version is built on first use.
struct ProductInfo final {
    static constexpr std::string_view CompanyName = "VELKORFILM";
    static constexpr std::string_view ProductName = "VELKOR Lumivar";
    static constexpr std::string_view VersionText = "1.1.2";
    // The editor's match name of the importer's source-settings effect.
    static constexpr std::u16string_view SourceSettingsMatchName = u"ADBE LumivarSourceSettings";

    // When the module was built, as "Apr  5 2026 19:12:39". A module that embeds resources has its
    // own stamp, rebuilt whenever one of its embedded files changes, so GPU programs cached against
    // it are rebuilt after a kernel edit.
    [[nodiscard]] static const char* BuildDate();
    // The parsed VersionText; built on first use.
    [[nodiscard]] static const Version& ProductVersion();
};

} // namespace velkor::lumivar::core
