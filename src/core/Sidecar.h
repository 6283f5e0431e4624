#pragma once

// The .as-shot sidecar files: small JSON documents next to a clip and in the folders above it that
// override fields of the clip's default development settings.

#include "core/Error.h"
#include "core/RawParameters.h"

#include <filesystem>
#include <istream>
#include <string_view>

namespace velkor::lumivar::io {

inline constexpr std::string_view AsShotSidecarExtension = ".as-shot";
inline constexpr std::string_view GlobalSidecarName = "global.as-shot";

// Finds the sidecars of a clip (the .mov file, or the CinemaDNG folder) and applies them onto the
// record, farthest global file first and the per-clip <stem>.as-shot last. Returns ERROR_NONE when
// every file found applied (also when none was found) and ERROR_SIDECAR_FAILED when at least one
// failed; each failed file is logged on channel 1 and the others still apply. Never throws for
// file-system errors: a candidate that cannot be tested counts as absent.
[[nodiscard]] core::eError ApplySidecars(const std::filesystem::path& clipPath, RawParameters& parameters);

// The override record of one file: only the fields whose keys the file holds are set. Throws on any
// failure (the file cannot be opened, malformed JSON, a value of the wrong type or out of the
// target's range, an unknown enumeration name).
[[nodiscard]] RawParameters ReadAsShotSidecar(const std::filesystem::path& path);

// The override record of one JSON value read from the stream (what ReadAsShotSidecar does once the
// file is open); throws like it.
[[nodiscard]] RawParameters ParseAsShotSidecar(std::istream& stream);

// Copies every set field of the override onto the record. The custom LUT path travels only with a
// LUT_CUSTOM from the same override and only when it is not empty.
void ApplyAsShotSidecar(const RawParameters& override, RawParameters& parameters);

// Same byte length and equal bytes after lower-casing A to Z (ASCII only).
[[nodiscard]] bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Display-name lookups: the first entry in ascending value order whose name equals the text under
// EqualsIgnoreCase. Throw std::runtime_error "String value: <text> not found in map" otherwise.
[[nodiscard]] eColorSpace ColorSpaceFromString(std::string_view text);
[[nodiscard]] eGamma GammaFromString(std::string_view text);
[[nodiscard]] eRollOff RollOffFromString(std::string_view text);
[[nodiscard]] eDither TextureFromString(std::string_view text);

// A LUT display name (case-sensitive), else "Custom" for LUT_CUSTOM, else LUT_NONE with
// "Invalid LUT label: '<text>'" on channel 1.
[[nodiscard]] eLut LutFromLabel(std::string_view text);

// Gamut compression and tone mapping are for display gammas only: true stays true only when the same
// file's gamma is empty, Rec.709 or sRGB.
[[nodiscard]] bool EnableForDisplayGamma(bool enable, const StoredOptional<eGamma>& gamma);

// Sets an empty white-balance pair to DefaultWhiteBalance before one component is stored into it.
void SetDefaultWhiteBalance(StoredOptional<WhiteBalance>& whiteBalance);

} // namespace velkor::lumivar::io
