// The generated built-in LUT files in the build tree: each parses with its point count and says it
// was generated.
#include "pipeline/CubeParser.h"

#include <gtest/gtest.h>

#include "luts/generator/LutRecipe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace velkor::lumivar::io {
namespace {

struct BuiltIn {
    const char* file;
    int size;
    const char* displayName;
    int space;
    int gamma;
};

const BuiltIn kBuiltIns[] = {
    {"ARRI_LogC2Video_709_adobe3d_33.cube", 33, "ARRI LogC3 to Rec. 709", 2, 3},
    {"RWG_Log3G10 to REC709_BT1886 with LOW_CONTRAST and R_3_Soft size_33 v1.13.cube", 33, "RED Log3G10 to Rec. 709", 3, 4},
    {"Blackmagic Gen 5 Film to Video.cube", 33, "Blackmagic Film Gen. 5 to Rec. 709", 4, 5},
    {"SGamut3CineSLog3_To_LC-709.cube", 33, "Sony S-Log3 (S-Gamut3.Cine) to Rec. 709", 5, 6},
    {"CinemaGamut_CanonLog2-to-CMT709_33_Ver.1.0.cube", 33, "Canon Log 2 to Rec. 709", 6, 7},
    {"DJI Mavic 3 D-Log to Rec.709 V1.cube", 33, "DJI D-Log to Rec. 709", 7, 8},
    {"VLog_to_V709_forV35_ver100.cube", 33, "Panasonic V-Log to Rec. 709", 8, 9},
    {"N-Log_BT2020_to_REC709_BT1886_size_33.cube", 33, "Nikon N-Log to Rec. 709", 1, 10},
    {"ACEScct_AP1_to_Rec709.cube", 65, "ACEScct (AP1) to Rec. 709", 9, 11},
    {"Blackmagic Cinema Camera Film to Rec709 v2.cube", 33, "Blackmagic Cinema Camera Film to Rec709 v2", 10, 12},
    {"AppleLog2ToRec709-v1.0.cube", 65, "Apple Log 2 to Rec. 709", 11, 13},
};

std::filesystem::path BuiltInPath(const BuiltIn& lut);

TEST(BuiltInLutFiles, EachParsesWithItsSizeAndGeneratedTitle) {
    for (const BuiltIn& lut : kBuiltIns) {
        SCOPED_TRACE(lut.file);
        const std::filesystem::path committed = std::filesystem::path(LUMIVAR_SOURCE_DIR) / "luts" / lut.file;
        const CubeTable table = ParseCubeFile(BuiltInPath(lut));
        EXPECT_EQ(table.size, lut.size);
        if (!std::filesystem::exists(committed)) {
            EXPECT_EQ(table.title, std::string(lut.displayName) + " (generated; not the camera maker's LUT)");
        }
    }
}

std::filesystem::path BuiltInPath(const BuiltIn& lut) {
    const std::filesystem::path committed = std::filesystem::path(LUMIVAR_SOURCE_DIR) / "luts" / lut.file;
    return std::filesystem::exists(committed) ? committed : std::filesystem::path(LUMIVAR_BINARY_DIR) / "luts" / lut.file;
}

// Trilinear lookup with the .cube convention: c maps to lattice position c (N - 1).
luts::Vec3 Sample(const CubeTable& table, const luts::Vec3& c) {
    const int n = table.size;
    int i0[3];
    double f[3];
    for (int a = 0; a < 3; ++a) {
        const double p = std::clamp(c[size_t(a)], 0.0, 1.0) * (n - 1);
        i0[a] = std::min(int(p), n - 2);
        f[a] = p - i0[a];
    }
    luts::Vec3 out{0, 0, 0};
    for (int corner = 0; corner < 8; ++corner) {
        const int dx = corner & 1, dy = (corner >> 1) & 1, dz = (corner >> 2) & 1;
        const double w = (dx ? f[0] : 1 - f[0]) * (dy ? f[1] : 1 - f[1]) * (dz ? f[2] : 1 - f[2]);
        const Rgba16& e = table.entries[size_t((i0[0] + dx) + n * (i0[1] + dy) + n * n * (i0[2] + dz))];
        out[0] += w * e.r / 65535.0;
        out[1] += w * e.g / 65535.0;
        out[2] += w * e.b / 65535.0;
    }
    return out;
}

// A CPU model of the two roads: (a) develop to log curve G in gamut G, then the built-in LUT;
// (b) develop straight to Rec.709. Patches have channels within a factor of five of each other and
// run from 8 stops under to 4 over 18 % grey. Differences in codes of the 8-bit scale.
TEST(BuiltInLutFiles, LogThenLutApproximatesStraightRec709) {
    const luts::Mat3 xyzFrom709 = luts::Inverse(luts::XYZD65ToColorSpace(luts::RECIPE_REC709));
    std::vector<luts::Vec3> colours;
    const double levels[] = {0.2, 0.45, 0.7, 1.0};
    for (double r : levels)
        for (double g : levels)
            for (double b : levels)
                colours.push_back({r, g, b});
    for (const BuiltIn& lut : kBuiltIns) {
        const CubeTable table = ParseCubeFile(BuiltInPath(lut));
        const luts::Mat3 toGamut = luts::Mul(luts::XYZD65ToColorSpace(lut.space), xyzFrom709);
        std::vector<double> errors;
        for (double stops = -8.0; stops <= 4.0; stops += 0.5) {
            const double scale = 0.18 * std::exp2(stops);
            for (const luts::Vec3& colour : colours) {
                const luts::Vec3 linear709{colour[0] * scale, colour[1] * scale, colour[2] * scale};
                const luts::Vec3 direct = luts::RenderRec709(linear709);
                luts::Vec3 camera = luts::Mul(toGamut, linear709);
                for (double& c : camera) {
                    c = luts::EncodeCurve(lut.gamma, std::max(c, 0.0));
                }
                const luts::Vec3 viaLut = Sample(table, camera);
                for (int a = 0; a < 3; ++a) {
                    errors.push_back(std::fabs(viaLut[size_t(a)] - direct[size_t(a)]) * 255.0);
                }
            }
        }
        std::sort(errors.begin(), errors.end());
        const double median = errors[errors.size() / 2];
        const double p99 = errors[size_t(double(errors.size() - 1) * 0.99)];
        std::printf("%-45s N %d: median %.2f, 99th percentile %.2f, worst %.2f codes (8-bit)\n", lut.displayName,
                    table.size, median, p99, errors.back());
        EXPECT_LE(median, lut.size >= 65 ? 1.0 : 2.0) << lut.file;
        EXPECT_LE(p99, lut.size >= 65 ? 3.0 : 8.0) << lut.file;
    }
}

} // namespace
} // namespace velkor::lumivar::io
