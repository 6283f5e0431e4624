#pragma once

// The development vocabulary shared by the settings record, the sidecar files, the decoders and the
// kernels: enumerations, their display names, the built-in LUT files, the white-balance presets and
// the Robertson isotemperature table.
//
// Every table is a constexpr array (constant-initialised, so no unit can read one before it is built)
// with small lookup functions. The enumerations the kernels share come from kernels/ComputeTypes.h.

#include "core/Types.h"
#include "kernels/ComputeTypes.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace velkor::lumivar {

// The LUT choice. LUT_CUSTOM is 10 with two built-in LUTs after it: the numbers are persisted.
enum eLut : u32 {
    LUT_NONE = 0,
    LUT_LOGC3_TO_REC709 = 1,
    LUT_LOG3G10_TO_REC709 = 2,
    LUT_FILMGEN5_TO_REC709 = 3,
    LUT_SLOG3_TO_REC709 = 4,
    LUT_CLOG2_TO_REC709 = 5,
    LUT_DLOG_TO_REC709 = 6,
    LUT_VLOG_TO_REC709 = 7,
    LUT_NLOG_TO_REC709 = 8,
    LUT_ACESCCT_TO_REC709 = 9,
    LUT_CUSTOM = 10,
    LUT_FILMGEN1_TO_REC709 = 11,
    LUT_APPLELOG2_TO_REC709 = 12,
};

// One entry of a name or file table: a value and its text.
template <typename E>
struct NamedValue {
    E value;
    std::string_view name;
};

inline constexpr std::array<NamedValue<eColorSpace>, 12> ColorSpaceNames{{
    {COLOR_SPACE_REC709, "Rec.709"},
    {COLOR_SPACE_REC2020, "Rec.2020"},
    {COLOR_SPACE_ALEXAWIDEGAMUT, "ARRI Alexa Wide Gamut"},
    {COLOR_SPACE_REDWIDEGAMUT, "RED Wide Gamut"},
    {COLOR_SPACE_BLACKMAGICWIDEGAMUT, "Blackmagic Wide Gamut"},
    {COLOR_SPACE_SONYSGAMUT3CINE, "Sony S-Gamut3.Cine"},
    {COLOR_SPACE_CANONCINEMAGAMUT, "Canon Cinema Gamut"},
    {COLOR_SPACE_DJIDGAMUT, "DJI D-Gamut"},
    {COLOR_SPACE_PANASONICVGAMUT, "Panasonic V-Gamut"},
    {COLOR_SPACE_ACESAP1, "ACES AP1"},
    {COLOR_SPACE_FILMGEN1, "Blackmagic Film Gen. 1"},
    {COLOR_SPACE_APPLEWIDEGAMUT, "Apple Wide Gamut"},
}};

inline constexpr std::array<NamedValue<eGamma>, 14> GammaNames{{
    {GAMMA_REC709, "Rec.709"},
    {GAMMA_REC2020_HLG, "Rec.2020 HLG"},
    {GAMMA_SRGB, "sRGB"},
    {GAMMA_LOGC3, "ARRI LogC3"},
    {GAMMA_LOG3G10, "RED Log3G10"},
    {GAMMA_FILMGEN5, "Blackmagic Film Gen. 5"},
    {GAMMA_SLOG3, "Sony S-Log3"},
    {GAMMA_CLOG2, "Canon C-Log2"},
    {GAMMA_DLOG, "DJI D-Log"},
    {GAMMA_VLOG, "Panasonic V-Log"},
    {GAMMA_NLOG, "Nikon N-Log"},
    {GAMMA_ACESCCT, "ACEScct"},
    {GAMMA_FILMGEN1, "Blackmagic Film Gen. 1"},
    {GAMMA_APPLELOG2, "Apple Log 2"},
}};

// Every LUT but LUT_CUSTOM, whose label is CustomLutLabel.
inline constexpr std::array<NamedValue<eLut>, 12> LutNames{{
    {LUT_NONE, "None"},
    {LUT_LOGC3_TO_REC709, "ARRI LogC3 to Rec. 709"},
    {LUT_LOG3G10_TO_REC709, "RED Log3G10 to Rec. 709"},
    {LUT_FILMGEN5_TO_REC709, "Blackmagic Film Gen. 5 to Rec. 709"},
    {LUT_SLOG3_TO_REC709, "Sony S-Log3 (S-Gamut3.Cine) to Rec. 709"},
    {LUT_CLOG2_TO_REC709, "Canon Log 2 to Rec. 709"},
    {LUT_DLOG_TO_REC709, "DJI D-Log to Rec. 709"},
    {LUT_VLOG_TO_REC709, "Panasonic V-Log to Rec. 709"},
    {LUT_NLOG_TO_REC709, "Nikon N-Log to Rec. 709"},
    {LUT_ACESCCT_TO_REC709, "ACEScct (AP1) to Rec. 709"},
    {LUT_FILMGEN1_TO_REC709, "Blackmagic Cinema Camera Film to Rec709 v2"},
    {LUT_APPLELOG2_TO_REC709, "Apple Log 2 to Rec. 709"},
}};

inline constexpr std::string_view CustomLutLabel = "Custom";

// The resource file of every built-in LUT, read as luts/<file>.
inline constexpr std::array<NamedValue<eLut>, 11> LutFiles{{
    {LUT_LOGC3_TO_REC709, "ARRI_LogC2Video_709_adobe3d_33.cube"},
    {LUT_LOG3G10_TO_REC709, "RWG_Log3G10 to REC709_BT1886 with LOW_CONTRAST and R_3_Soft size_33 v1.13.cube"},
    {LUT_FILMGEN5_TO_REC709, "Blackmagic Gen 5 Film to Video.cube"},
    {LUT_SLOG3_TO_REC709, "SGamut3CineSLog3_To_LC-709.cube"},
    {LUT_CLOG2_TO_REC709, "CinemaGamut_CanonLog2-to-CMT709_33_Ver.1.0.cube"},
    {LUT_DLOG_TO_REC709, "DJI Mavic 3 D-Log to Rec.709 V1.cube"},
    {LUT_VLOG_TO_REC709, "VLog_to_V709_forV35_ver100.cube"},
    {LUT_NLOG_TO_REC709, "N-Log_BT2020_to_REC709_BT1886_size_33.cube"},
    {LUT_ACESCCT_TO_REC709, "ACEScct_AP1_to_Rec709.cube"},
    {LUT_FILMGEN1_TO_REC709, "Blackmagic Cinema Camera Film to Rec709 v2.cube"},
    {LUT_APPLELOG2_TO_REC709, "AppleLog2ToRec709-v1.0.cube"},
}};

inline constexpr std::array<NamedValue<eRollOff>, 4> RollOffNames{{
    {ROLL_OFF_NONE, "Off"},
    {ROLL_OFF_LOW, "Low"},
    {ROLL_OFF_MEDIUM, "Medium"},
    {ROLL_OFF_HIGH, "High"},
}};

inline constexpr std::array<NamedValue<eDither>, 3> TextureNames{{
    {DITHER_NONE, "None"},
    {DITHER_ANALOGUE, "Analogue"},
    {DITHER_DIGITAL, "Digital"},
}};

// The text of a value in a table, or empty when the table has no entry for it.
template <typename E, std::size_t N>
[[nodiscard]] constexpr std::optional<std::string_view> FindName(const std::array<NamedValue<E>, N>& table, E value) {
    for (const auto& entry : table) {
        if (entry.value == value) {
            return entry.name;
        }
    }
    return std::nullopt;
}

[[nodiscard]] constexpr std::optional<std::string_view> ColorSpaceName(eColorSpace value) { return FindName(ColorSpaceNames, value); }
[[nodiscard]] constexpr std::optional<std::string_view> GammaName(eGamma value) { return FindName(GammaNames, value); }
[[nodiscard]] constexpr std::optional<std::string_view> LutName(eLut value) { return FindName(LutNames, value); }
[[nodiscard]] constexpr std::optional<std::string_view> LutFile(eLut value) { return FindName(LutFiles, value); }
[[nodiscard]] constexpr std::optional<std::string_view> RollOffName(eRollOff value) { return FindName(RollOffNames, value); }
[[nodiscard]] constexpr std::optional<std::string_view> TextureName(eDither value) { return FindName(TextureNames, value); }

// A colour temperature in kelvin and a green-magenta tint.
struct WhiteBalance {
    float temperature = 0.0f;
    float tint = 0.0f;

    friend constexpr bool operator==(const WhiteBalance&, const WhiteBalance&) = default;
};

struct WhiteBalancePreset {
    std::string_view name;
    WhiteBalance whiteBalance;
};

inline constexpr std::array<WhiteBalancePreset, 5> WhiteBalancePresets{{
    {"Shade", {7000.0f, 10.0f}},
    {"Cloud", {6500.0f, 10.0f}},
    {"Daylight", {5500.0f, 10.0f}},
    {"Fluorescent", {4000.0f, 0.0f}},
    {"Tungsten", {3200.0f, 0.0f}},
}};

[[nodiscard]] constexpr std::optional<WhiteBalance> FindWhiteBalancePreset(std::string_view name) {
    for (const auto& preset : WhiteBalancePresets) {
        if (preset.name == name) {
            return preset.whiteBalance;
        }
    }
    return std::nullopt;
}

// The white balance of a clip whose metadata gives none: the "Daylight" preset (5500 K, tint 10).
// Computed at compile time from the presets, so no initialisation order can leave it empty.
inline constexpr WhiteBalance DefaultWhiteBalance = *FindWhiteBalancePreset("Daylight");

// One isotemperature line of Robertson's method in the CIE 1960 (u, v) diagram.
struct RobertsonRow {
    double mired;
    double u;
    double v;
    double t;
};

inline constexpr std::array<RobertsonRow, 31> RobertsonTable{{
    {0, 0.18006, 0.26352, -0.24341},
    {10, 0.18066, 0.26589, -0.25479},
    {20, 0.18133, 0.26846, -0.26876},
    {30, 0.18208, 0.27119, -0.28539},
    {40, 0.18293, 0.27407, -0.30470},
    {50, 0.18388, 0.27709, -0.32675},
    {60, 0.18494, 0.28021, -0.35156},
    {70, 0.18611, 0.28342, -0.37915},
    {80, 0.18740, 0.28668, -0.40955},
    {90, 0.18880, 0.28997, -0.44278},
    {100, 0.19032, 0.29326, -0.47888},
    {125, 0.19462, 0.30141, -0.58204},
    {150, 0.19962, 0.30921, -0.70471},
    {175, 0.20525, 0.31647, -0.84901},
    {200, 0.21142, 0.32312, -1.0182},
    {225, 0.21807, 0.32909, -1.2168},
    {250, 0.22511, 0.33439, -1.4512},
    {275, 0.23247, 0.33904, -1.7298},
    {300, 0.24010, 0.34308, -2.0637},
    {325, 0.24702, 0.34655, -2.4681},
    {350, 0.25591, 0.34951, -2.9641},
    {375, 0.26400, 0.35200, -3.5814},
    {400, 0.27218, 0.35407, -4.3633},
    {425, 0.28039, 0.35577, -5.3762},
    {450, 0.28863, 0.35714, -6.7262},
    {475, 0.29685, 0.35823, -8.5955},
    {500, 0.30505, 0.35907, -11.324},
    {525, 0.31320, 0.35968, -15.628},
    {550, 0.32129, 0.36011, -23.325},
    {575, 0.32931, 0.36038, -40.770},
    {600, 0.33724, 0.36051, -116.45},
}};

} // namespace velkor::lumivar
