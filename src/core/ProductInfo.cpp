/*
 * Parses the product's version text and chooses the build stamp a module reports. ProductVersion
 * builds one Version on its first call, and that constructor logs the product name and version.
 * BuildDate prefers the weak lumivar_build_date symbol of a module that embeds resources and
 * otherwise falls back to core's own compile-time stamp.
 */
#include "core/ProductInfo.h"

#include "core/Logger.h"

#include <stdexcept>

// The stamp of the module that embeds resources, generated beside its resource table (see
// lumivar_embed_resources). Weak, so a program without embedded resources falls back to core's own.
extern "C" __attribute__((weak, visibility("hidden"))) const char lumivar_build_date[];

namespace velkor::lumivar::core {

Version::Version(const std::string& text) {
    const size_t first = text.find('.');
    // Text without a dot is skipped entirely: "1" leaves 0.0.0 with valid false, and the log line
    // below still reports it.
    if (!text.empty() && first != std::string::npos) {
        const std::string majorText = text.substr(0, first);
        const std::string rest = text.substr(first + 1);
        const size_t second = rest.find('.');
        if (second != std::string::npos) {
            try {
                // std::stoi raises invalid_argument or out_of_range, both caught below; parts
                // converted before the failing one keep their values, so "2.x.4" leaves major 2,
                // minor 0, patch 0, valid false.
                major = static_cast<u32>(std::stoi(majorText));
                minor = static_cast<u32>(std::stoi(rest.substr(0, second)));
                patch = static_cast<u32>(std::stoi(rest.substr(second + 1)));
                valid = true;
            } catch (const std::exception&) {
                Logger::LogError("Failed to parse version string: " + text);
            }
        }
    }
    // Logged on success and failure alike, so the version line appears once for every constructed
    // Version.
    Logger::Log(std::string(ProductInfo::ProductName) + " " + ToString(), LOG_CHANNEL_INFO);
}

std::string Version::ToString() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

const char* ProductInfo::BuildDate() {
    static constexpr char coreBuildDate[] = __DATE__ " " __TIME__;
    // An undefined weak symbol resolves to a null address, which is how a module without embedded
    // resources is detected.
    const char* stamp = lumivar_build_date;
    return stamp != nullptr ? stamp : coreBuildDate;
}

const Version& ProductInfo::ProductVersion() {
    // A function-local static: it is initialised once, thread-safely, on the first call, so the
    // version line is logged only then.
    static const Version version{std::string(VersionText)};
    return version;
}

} // namespace velkor::lumivar::core
