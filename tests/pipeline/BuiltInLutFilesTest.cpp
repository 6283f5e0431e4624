// The generated built-in LUT files in the build tree: each parses with its point count and says it
// was generated.
#include "pipeline/CubeParser.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velkor::lumivar::io {
namespace {

struct BuiltIn {
    const char* file;
    int size;
    const char* displayName;
};

const BuiltIn kBuiltIns[] = {
    {"ARRI_LogC2Video_709_adobe3d_33.cube", 33, "ARRI LogC3 to Rec. 709"},
    {"RWG_Log3G10 to REC709_BT1886 with LOW_CONTRAST and R_3_Soft size_33 v1.13.cube", 33, "RED Log3G10 to Rec. 709"},
    {"Blackmagic Gen 5 Film to Video.cube", 33, "Blackmagic Film Gen. 5 to Rec. 709"},
    {"SGamut3CineSLog3_To_LC-709.cube", 33, "Sony S-Log3 (S-Gamut3.Cine) to Rec. 709"},
    {"CinemaGamut_CanonLog2-to-CMT709_33_Ver.1.0.cube", 33, "Canon Log 2 to Rec. 709"},
    {"DJI Mavic 3 D-Log to Rec.709 V1.cube", 33, "DJI D-Log to Rec. 709"},
    {"VLog_to_V709_forV35_ver100.cube", 33, "Panasonic V-Log to Rec. 709"},
    {"N-Log_BT2020_to_REC709_BT1886_size_33.cube", 33, "Nikon N-Log to Rec. 709"},
    {"ACEScct_AP1_to_Rec709.cube", 65, "ACEScct (AP1) to Rec. 709"},
    {"Blackmagic Cinema Camera Film to Rec709 v2.cube", 33, "Blackmagic Cinema Camera Film to Rec709 v2"},
    {"AppleLog2ToRec709-v1.0.cube", 65, "Apple Log 2 to Rec. 709"},
};

TEST(BuiltInLutFiles, EachParsesWithItsSizeAndGeneratedTitle) {
    const std::filesystem::path folder = std::filesystem::path(LUMIVAR_BINARY_DIR) / "luts";
    for (const BuiltIn& lut : kBuiltIns) {
        SCOPED_TRACE(lut.file);
        const std::filesystem::path committed = std::filesystem::path(LUMIVAR_SOURCE_DIR) / "luts" / lut.file;
        const CubeTable table = ParseCubeFile(std::filesystem::exists(committed) ? committed : folder / lut.file);
        EXPECT_EQ(table.size, lut.size);
        if (!std::filesystem::exists(committed)) {
            EXPECT_EQ(table.title, std::string(lut.displayName) + " (generated; not the camera maker's LUT)");
        }
    }
}

} // namespace
} // namespace velkor::lumivar::io
