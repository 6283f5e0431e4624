// The generated built-in LUT files in the build tree: each parses with its point count and says it
// was generated.
#include "pipeline/CubeParser.h"
#include "pipeline/Lut3D.h"

#include "fixtures/gpu/RecordingContext.h"

#include <gtest/gtest.h>

#include "core/ModulePath.h"
#include "core/Resources.h"
#include "core/Vocabulary.h"
#include "luts/generator/LutRecipe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace velkor::lumivar::io {
namespace {

struct BuiltIn {
    eLut id;
    int size;
    eColorSpace space;
    eGamma gamma;
    std::string file;
    std::string displayName;
};

// The point count, gamut and curve of each built-in; file and display names come from the
// vocabulary, so a file generated under another name than the one looked up fails here.
std::vector<BuiltIn> BuiltIns() {
    const struct {
        eLut id;
        int size;
        eColorSpace space;
        eGamma gamma;
    } rows[] = {
        {LUT_LOGC3_TO_REC709, 33, COLOR_SPACE_ALEXAWIDEGAMUT, GAMMA_LOGC3},
        {LUT_LOG3G10_TO_REC709, 33, COLOR_SPACE_REDWIDEGAMUT, GAMMA_LOG3G10},
        {LUT_FILMGEN5_TO_REC709, 33, COLOR_SPACE_BLACKMAGICWIDEGAMUT, GAMMA_FILMGEN5},
        {LUT_SLOG3_TO_REC709, 33, COLOR_SPACE_SONYSGAMUT3CINE, GAMMA_SLOG3},
        {LUT_CLOG2_TO_REC709, 33, COLOR_SPACE_CANONCINEMAGAMUT, GAMMA_CLOG2},
        {LUT_DLOG_TO_REC709, 33, COLOR_SPACE_DJIDGAMUT, GAMMA_DLOG},
        {LUT_VLOG_TO_REC709, 33, COLOR_SPACE_PANASONICVGAMUT, GAMMA_VLOG},
        {LUT_NLOG_TO_REC709, 33, COLOR_SPACE_REC2020, GAMMA_NLOG},
        {LUT_ACESCCT_TO_REC709, 65, COLOR_SPACE_ACESAP1, GAMMA_ACESCCT},
        {LUT_FILMGEN1_TO_REC709, 33, COLOR_SPACE_FILMGEN1, GAMMA_FILMGEN1},
        {LUT_APPLELOG2_TO_REC709, 65, COLOR_SPACE_APPLEWIDEGAMUT, GAMMA_APPLELOG2},
    };
    std::vector<BuiltIn> builtIns;
    for (const auto& row : rows) {
        builtIns.push_back({row.id, row.size, row.space, row.gamma, std::string(LutFile(row.id).value_or("")),
                            std::string(LutName(row.id).value_or(""))});
    }
    return builtIns;
}

std::filesystem::path BuiltInPath(const BuiltIn& lut);

TEST(BuiltInLutFiles, EachParsesWithItsSizeAndGeneratedTitle) {
    EXPECT_EQ(BuiltIns().size(), LutFiles.size());
    for (const BuiltIn& lut : BuiltIns()) {
        SCOPED_TRACE(lut.file);
        const std::filesystem::path committed = std::filesystem::path(LUMIVAR_SOURCE_DIR) / "luts" / lut.file;
        const CubeTable table = ParseCubeFile(BuiltInPath(lut));
        EXPECT_EQ(table.size, lut.size);
        if (!std::filesystem::exists(committed)) {
            EXPECT_EQ(table.title, lut.displayName + " (generated; not the camera maker's LUT)");
        }
    }
}

std::filesystem::path BuiltInPath(const BuiltIn& lut) {
    const std::filesystem::path committed = std::filesystem::path(LUMIVAR_SOURCE_DIR) / "luts" / lut.file;
    return std::filesystem::exists(committed) ? committed : std::filesystem::path(LUMIVAR_BINARY_DIR) / "luts" / lut.file;
}

TEST(BuiltInLutFiles, EachLoadsThroughItsResourceName) {
    // The way the decoder library loads them: text resource "luts/<file>", then a Lut3D from the text.
    auto context = std::make_shared<testing::RecordingContext>();
    for (const BuiltIn& lut : BuiltIns()) {
        SCOPED_TRACE(lut.file);
        const core::Resource resource =
            core::LoadResource(core::GetModulePath(), std::filesystem::path("luts") / lut.file, false);
        auto loaded = Lut3D::FromText(resource.text, context);
        EXPECT_TRUE(loaded->IsLoaded());
        EXPECT_EQ(loaded->GetSize(), glm::ivec3(lut.size));
        EXPECT_NE(loaded->GetTitle().find("generated"), std::string::npos);
    }
    EXPECT_EQ(context->beginUse, int(BuiltIns().size()));
    EXPECT_EQ(context->endUse, int(BuiltIns().size()));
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
    for (const BuiltIn& lut : BuiltIns()) {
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
        std::printf("%-45s N %d: median %.2f, 99th percentile %.2f, worst %.2f codes (8-bit)\n", lut.displayName.c_str(),
                    table.size, median, p99, errors.back());
        EXPECT_LE(median, lut.size >= 65 ? 1.0 : 2.0) << lut.file;
        EXPECT_LE(p99, lut.size >= 65 ? 3.0 : 8.0) << lut.file;
    }
}

} // namespace
} // namespace velkor::lumivar::io
