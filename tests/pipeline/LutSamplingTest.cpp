// The .cube sampling convention (c maps to lattice position c (N - 1)) pinned against tools no one
// here wrote: ffmpeg's lut3d (trilinear) and OpenColorIO's FileTransform (linear). The model checked
// here is the one the kernel tests compare the GPU against.
#include "LutReference.h"

#include "fixtures/cube/CubeWriter.h"
#include "luts/generator/LutRecipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace velkor::lumivar::test {
namespace {

struct Stats {
    int worst = 0;
    double withinOne = 0.0;
};

template <typename Get>
Stats Compare(const Rgb48Image& image, const io::CubeTable& table, Get reference) {
    Stats stats;
    size_t within = 0;
    for (size_t p = 0; p < image.pixels.size() / 3; ++p) {
        const std::array<double, 3> c{image.pixels[3 * p] / 65535.0, image.pixels[3 * p + 1] / 65535.0,
                                      image.pixels[3 * p + 2] / 65535.0};
        const auto model = TrilinearCube(table, c);
        for (int a = 0; a < 3; ++a) {
            const int ours = int(std::clamp(model[size_t(a)], 0.0, 1.0) * 65535.0);
            const int diff = std::abs(ours - reference(3 * p + size_t(a)));
            stats.worst = std::max(stats.worst, diff);
            within += diff <= 1;
        }
    }
    stats.withinOne = double(within) / double(image.pixels.size());
    return stats;
}

TEST(LutSampling, ModelAgreesWithFfmpegAndOpenColorIO) {
    const auto image = TestImage();
    if (!image) {
        GTEST_SKIP() << "ffmpeg not available";
    }
    ScratchFolder scratch;
    int index = 0;
    for (const SamplingTable& t : SamplingTables()) {
        // One file name per table: OpenColorIO caches file transforms by path.
        const auto path = scratch.Write("table" + std::to_string(index++) + ".cube", t.text);
        const io::CubeTable table = io::ParseCubeText(t.text);

        const auto ffmpeg = FfmpegLut3d(path, *image);
        ASSERT_TRUE(ffmpeg);
        const Stats vsFfmpeg = Compare(*image, table, [&](size_t i) { return int(ffmpeg->pixels[i]); });
        std::printf("%-34s vs ffmpeg lut3d: worst %d codes (16-bit), %.2f %% within 1\n", t.name.c_str(),
                    vsFfmpeg.worst, 100.0 * vsFfmpeg.withinOne);
        EXPECT_LE(vsFfmpeg.worst, 2) << t.name;
        EXPECT_GE(vsFfmpeg.withinOne, 0.99) << t.name;
#ifdef LUMIVAR_HAVE_OCIO
        const auto ocio = OcioFileTransform(path, *image);
        const Stats vsOcio = Compare(*image, table, [&](size_t i) {
            return int(std::clamp(double(ocio[i]), 0.0, 1.0) * 65535.0);
        });
        std::printf("%-34s vs OCIO FileTransform: worst %d codes (16-bit), %.2f %% within 1\n", t.name.c_str(),
                    vsOcio.worst, 100.0 * vsOcio.withinOne);
        EXPECT_LE(vsOcio.worst, 2) << t.name;
        EXPECT_GE(vsOcio.withinOne, 0.99) << t.name;
#endif
    }
}

TEST(LutSampling, HalfTexelMappingWouldShiftEveryTable) {
    // The other convention (c N - 0.5 on the lattice) moves 0.1 on a 33-point identity to 0.0875.
    const io::CubeTable identity = io::ParseCubeText(WriteCubeText(33, IdentityLattice(33)));
    const double shifted = std::clamp(0.1 * 33 - 0.5, 0.0, 32.0) / 32.0;
    EXPECT_NEAR(shifted, 0.0875, 1e-12);
    EXPECT_NEAR(TrilinearCube(identity, {0.1, 0.1, 0.1})[0], 0.1, 2e-5); // u16 entries
}

} // namespace
} // namespace velkor::lumivar::test
