/*
 * Reads JSON "As-Shot" sidecar files and layers their settings onto a clip's development record.
 * ApplySidecars gathers one per-clip file beside the clip and one global file in each of up to 16
 * folders above it. It then applies the files that exist from the farthest folder inward, with the
 * per-clip file last, so nearer files override farther ones. Each file is parsed completely into a
 * record holding only the keys it names, and only then merged field by field; a file that fails to
 * open, parse or convert therefore changes nothing, and it is logged without stopping the others.
 */
#include "core/Sidecar.h"

#include "core/Logger.h"
#include "core/Utf16.h"

#include <nlohmann/json.hpp>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace velkor::lumivar::io {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Folders above the clip path that may hold a global file, the clip's parent counting as the first.
constexpr int kGlobalSearchDepth = 16;

// Names are compared ignoring ASCII case, and the first matching entry wins; an unknown name
// throws, which abandons the whole sidecar in ApplySidecars.
template <typename E, std::size_t N>
E FromName(const std::array<NamedValue<E>, N>& table, std::string_view text) {
    for (const auto& entry : table) {
        if (EqualsIgnoreCase(entry.name, text)) {
            return entry.value;
        }
    }
    throw std::runtime_error("String value: " + std::string(text) + " not found in map");
}

[[noreturn]] void OutOfRange(const char* key) {
    throw std::out_of_range(std::string("Value out of range for sidecar key: ") + key);
}

// A JSON number, or a boolean as 0 or 1, as i32. Fractions are cut toward zero; anything outside the
// i32 range abandons the file (a silent wrap or an undefined float conversion is never right).
i32 ToI32(const json& value, const char* key) {
    // Examples: true gives 1, 3.9 gives 3, -3.9 gives -3, 3e9 raises out_of_range, and a string
    // raises runtime_error.
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case json::value_t::number_integer: {
        const auto v = value.get<std::int64_t>();
        if (v < std::numeric_limits<i32>::min() || v > std::numeric_limits<i32>::max()) {
            OutOfRange(key);
        }
        return static_cast<i32>(v);
    }
    case json::value_t::number_unsigned: {
        const auto v = value.get<std::uint64_t>();
        // Non-negative integers can arrive as unsigned, so only the upper bound needs checking
        // here.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<i32>::max())) {
            OutOfRange(key);
        }
        return static_cast<i32>(v);
    }
    case json::value_t::number_float: {
        // Truncation happens before the range test, so 2147483647.5 becomes 2147483647 and is
        // accepted.
        const double v = std::trunc(value.get<double>());
        if (!std::isfinite(v) || v < static_cast<double>(std::numeric_limits<i32>::min()) ||
            v > static_cast<double>(std::numeric_limits<i32>::max())) {
            OutOfRange(key);
        }
        return static_cast<i32>(v);
    }
    default:
        throw std::runtime_error(std::string("Sidecar key ") + key + " is not a number");
    }
}

// A JSON number, or a boolean as 0 or 1, as f32; a magnitude beyond FLT_MAX abandons the file.
float ToF32(const json& value, const char* key) {
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get<bool>() ? 1.0f : 0.0f;
    case json::value_t::number_integer:
        // Integers are never out of float range, but large ones round: 16777217 becomes 16777216.
        return static_cast<float>(value.get<std::int64_t>());
    case json::value_t::number_unsigned:
        return static_cast<float>(value.get<std::uint64_t>());
    case json::value_t::number_float: {
        const double v = value.get<double>();
        // A finite double beyond float range, such as 1e39, is refused instead of becoming
        // infinity.
        if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(FLT_MAX)) {
            OutOfRange(key);
        }
        return static_cast<float>(v);
    }
    default:
        throw std::runtime_error(std::string("Sidecar key ") + key + " is not a number");
    }
}

// get<> raises the library's type error for any other JSON type.
std::string ToText(const json& value) { return value.get<std::string>(); }
bool ToBool(const json& value) { return value.get<bool>(); }

const json* Find(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool IsRegularFile(const fs::path& candidate) {
    std::error_code error;
    // status follows symbolic links, so a link that points to a regular file counts as present.
    const fs::file_status status = fs::status(candidate, error);
    // Any error, "not found" or another (a loop of links, no permission), counts as absent.
    return !error && fs::is_regular_file(status);
}

// "/shoot/A001/" names the folder "/shoot/A001": without this its stem is empty and the upward walk
// would start inside the folder.
fs::path WithoutTrailingSeparators(const fs::path& path) {
    std::string text = path.native();
    // Stopping at one character keeps "/" as the root instead of emptying it.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return fs::path(text);
}

} // namespace

// Only A to Z are folded, and a length mismatch fails at once; for example, "abc" equals "ABC",
// but non-ASCII letters must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    const auto lower = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

eColorSpace ColorSpaceFromString(std::string_view text) { return FromName(ColorSpaceNames, text); }
eGamma GammaFromString(std::string_view text) { return FromName(GammaNames, text); }
eRollOff RollOffFromString(std::string_view text) { return FromName(RollOffNames, text); }
eDither TextureFromString(std::string_view text) { return FromName(TextureNames, text); }

// Unlike the other enumerations, LUT labels must match exactly, including case, and an unknown
// label falls back to LUT_NONE with a log line instead of abandoning the file.
eLut LutFromLabel(std::string_view text) {
    for (const auto& entry : LutNames) {
        if (entry.name == text) {
            return entry.value;
        }
    }
    if (text == CustomLutLabel) {
        return LUT_CUSTOM;
    }
    core::Logger::LogError("Invalid LUT label: '" + std::string(text) + "'");
    return LUT_NONE;
}

// The gamma passed in comes only from the same file, since gamma-space is parsed earlier in
// ParseAsShotSidecar; a gamma set by another sidecar or already stored in the record is not taken
// into account.
bool EnableForDisplayGamma(bool enable, const StoredOptional<eGamma>& gamma) {
    if (!enable) {
        return false;
    }
    return !gamma.has_value() || *gamma == GAMMA_REC709 || *gamma == GAMMA_SRGB;
}

// Filling in the default first means a file that gives only the tint still yields a complete white
// balance.
void SetDefaultWhiteBalance(StoredOptional<WhiteBalance>& whiteBalance) {
    if (!whiteBalance.has_value()) {
        whiteBalance = DefaultWhiteBalance;
    }
}

RawParameters ReadAsShotSidecar(const fs::path& path) {
    std::ifstream file(path);
    if (!file) {
        const std::string message = "Failed to open 'As-Shot' sidecar: " + path.string();
        core::Logger::LogError(message);
        throw std::runtime_error(message);
    }
    return ParseAsShotSidecar(file);
}

RawParameters ParseAsShotSidecar(std::istream& file) {
    // One value from the start of the file; anything after it is not read. Comments are refused.
    json document;
    file >> document;

    RawParameters o;
    // A document that is valid JSON but not an object, such as an array, yields an empty record:
    // the file changes nothing and is not counted as a failure.
    if (!document.is_object()) {
        return o;
    }
    if (const json* v = Find(document, "highlight-recovery")) {
        // ToBool accepts only a JSON boolean, so a value of 1 here abandons the file.
        o.highlightRecovery = ToBool(*v) ? HIGHLIGHT_RECOVERY_ON : HIGHLIGHT_RECOVERY_OFF;
    }
    if (const json* v = Find(document, "texture")) {
        o.texture = TextureFromString(ToText(*v));
    }
    if (const json* v = Find(document, "texture-intensity")) {
        o.textureIntensity = ToF32(*v, "texture-intensity");
    }
    if (const json* v = Find(document, "exposure-index")) {
        o.exposureIndex = ToI32(*v, "exposure-index");
    }
    if (const json* v = Find(document, "exposure-ev")) {
        o.exposure = ToF32(*v, "exposure-ev");
    }
    if (const json* v = Find(document, "contrast")) {
        o.contrast = ToF32(*v, "contrast");
    }
    if (const json* v = Find(document, "exposure-highlights")) {
        o.highlights = ToF32(*v, "exposure-highlights");
    }
    if (const json* v = Find(document, "exposure-shadows")) {
        o.shadows = ToF32(*v, "exposure-shadows");
    }
    if (const json* v = Find(document, "exposure-blacks")) {
        o.blacks = ToF32(*v, "exposure-blacks");
    }
    if (const json* v = Find(document, "white-balance-temperature")) {
        const float temperature = ToF32(*v, "white-balance-temperature");
        SetDefaultWhiteBalance(o.whiteBalance);
        o.whiteBalance->temperature = temperature;
    }
    if (const json* v = Find(document, "white-balance-tint")) {
        const float tint = ToF32(*v, "white-balance-tint");
        SetDefaultWhiteBalance(o.whiteBalance);
        o.whiteBalance->tint = tint;
    }
    if (const json* v = Find(document, "saturation")) {
        o.saturation = ToF32(*v, "saturation");
    }
    if (const json* v = Find(document, "highlight-roll-off")) {
        o.highlightRollOff = RollOffFromString(ToText(*v));
    }
    if (const json* v = Find(document, "shadow-roll-off")) {
        o.shadowRollOff = RollOffFromString(ToText(*v));
    }
    if (const json* v = Find(document, "gamma-space")) {
        o.gamma = GammaFromString(ToText(*v));
    }
    if (const json* v = Find(document, "color-space")) {
        o.colorSpace = ColorSpaceFromString(ToText(*v));
    }
    if (const json* v = Find(document, "lut")) {
        o.lut = LutFromLabel(ToText(*v));
    }
    if (const json* v = Find(document, "custom-lut-path")) {
        // A path is converted strictly: text that does not convert, or that holds U+0000 (which the
        // fixed record would cut into another path), abandons the file.
        const std::string text = ToText(*v);
        const auto units = core::ToUtf16(text, core::eTextMode::TEXT_MODE_STRICT);
        // An empty optional means the text is not valid UTF-8 under strict conversion.
        if (!units || units->find(u'\0') != std::u16string::npos) {
            throw std::runtime_error("Invalid custom LUT path in sidecar");
        }
        o.customLutPath = FixedWideString(*units);
    }
    if (const json* v = Find(document, "gamut-compression")) {
        // Requesting gamut compression is stored as off unless the file's gamma is absent, Rec.
        // 709 or sRGB; tone mapping below follows the same rule.
        o.gamutCompression = EnableForDisplayGamma(ToBool(*v), o.gamma) ? GAMUT_COMPRESSION_ON : GAMUT_COMPRESSION_OFF;
    }
    if (const json* v = Find(document, "tone-mapping-operator-709")) {
        o.toneMapping = EnableForDisplayGamma(ToBool(*v), o.gamma) ? TONE_MAP_SDR : TONE_MAP_NONE;
    }
    if (const json* v = Find(document, "output-white-level")) {
        o.outputWhiteLevel = ToF32(*v, "output-white-level");
    }
    if (const json* v = Find(document, "output-black-level")) {
        o.outputBlackLevel = ToF32(*v, "output-black-level");
    }
    return o;
}

void ApplyAsShotSidecar(const RawParameters& o, RawParameters& p) {
    // Only engaged fields override, so a key missing from a sidecar leaves the earlier value in
    // place.
    const auto copy = [](const auto& from, auto& to) {
        if (from.has_value()) {
            to = *from;
        }
    };
    copy(o.highlightRecovery, p.highlightRecovery);
    copy(o.texture, p.texture);
    copy(o.textureIntensity, p.textureIntensity);
    copy(o.exposureIndex, p.exposureIndex);
    copy(o.exposure, p.exposure);
    copy(o.contrast, p.contrast);
    copy(o.highlights, p.highlights);
    copy(o.shadows, p.shadows);
    copy(o.blacks, p.blacks);
    // The white balance is replaced as a pair: a nearer file that gives only a tint also resets
    // the temperature to the default, not to an outer file's value.
    copy(o.whiteBalance, p.whiteBalance);
    copy(o.saturation, p.saturation);
    copy(o.highlightRollOff, p.highlightRollOff);
    copy(o.shadowRollOff, p.shadowRollOff);
    copy(o.gamma, p.gamma);
    copy(o.colorSpace, p.colorSpace);
    // The LUT path is copied only for a custom LUT with a non-empty path; a custom LUT without a
    // path keeps the earlier path, and a built-in LUT leaves the stored path unchanged.
    if (o.lut.has_value()) {
        p.lut = *o.lut;
        if (*o.lut == LUT_CUSTOM && !o.customLutPath.Empty()) {
            p.customLutPath = o.customLutPath;
        }
    }
    copy(o.outputWhiteLevel, p.outputWhiteLevel);
    copy(o.outputBlackLevel, p.outputBlackLevel);
    copy(o.gamutCompression, p.gamutCompression);
    copy(o.toneMapping, p.toneMapping);
}

core::eError ApplySidecars(const fs::path& clipPathGiven, RawParameters& parameters) {
    const fs::path clipPath = WithoutTrailingSeparators(clipPathGiven);
    std::vector<fs::path> candidates;
    // For "/shoot/A001/C001.dng", this is "C001" followed by AsShotSidecarExtension, placed in
    // "/shoot/A001".
    fs::path perClip = clipPath.stem();
    perClip += std::string(AsShotSidecarExtension);
    candidates.push_back(clipPath.parent_path() / perClip);

    fs::path folder = clipPath;
    for (int level = 0; level < kGlobalSearchDepth; ++level) {
        // A bare relative name such as "clip.dng" has no parent, so only its per-clip file in the
        // current directory is tried.
        if (!folder.has_parent_path()) {
            break;
        }
        fs::path parent = folder.parent_path();
        // At the root, parent_path returns the path itself, which ends the walk before the
        // 16-level limit is reached.
        if (parent == folder) {
            break;
        }
        folder = std::move(parent);
        candidates.push_back(folder / std::string(GlobalSidecarName));
    }

    std::vector<fs::path> found;
    for (const auto& candidate : candidates) {
        // Every candidate's existence is checked before any file is read.
        if (IsRegularFile(candidate)) {
            found.push_back(candidate);
        }
    }

    core::eError result = core::ERROR_NONE;
    // Reverse order: the farthest global file is applied first and the per-clip file last, so the
    // nearest file wins.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        try {
            const RawParameters override = ReadAsShotSidecar(*it);
            ApplyAsShotSidecar(override, parameters);
        } catch (const std::exception&) {
            // The error's own text is not logged: the path is what a user can act on.
            core::Logger::LogError("Failed to load and apply sidecar: " + it->string());
            // The result stays failed even if later files succeed, and those later files are still
            // applied.
            result = core::ERROR_SIDECAR_FAILED;
        }
    }
    return result;
}

} // namespace velkor::lumivar::io
