// Hybrid log-gamma against the BT.2100 OETF written out from its published constants (a = 0.17883277,
// b = 1 - 4a, c = 0.5 - a ln(4a)), with the scene light E = x x 1.1088 / 12 for a display-linear x
// limited to 0..12. Up to x = 12 / 1.1088 that is the recommendation's own range E <= 1; above it the
// logarithmic piece continues to E = 1.1088 (1.0189 at the top), then stays there.
//
// The curve is checked twice on pocl: in float through a test kernel on a wide grid (from 1e-6 to 20, both
// sides of the break at E = 1/12, negatives), and through the monochrome development kernel over every
// 16-bit raw code at several black levels and exposures, where the output is truncated to 16 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "KernelRunner.h"
#include "PipelineFixtures.h"

using namespace velkor::lumivar;
using namespace velkor::lumivar::test;

namespace {

double Bt2100Oetf(double x)
{
    const double a = 0.17883277, b = 1.0 - 4.0 * a, c = 0.5 - a * std::log(4.0 * a);
    const double e = std::clamp(x, 0.0, 12.0) * 1.1088 / 12.0;
    return e <= 1.0 / 12.0 ? std::sqrt(3.0 * e) : a * std::log(12.0 * e - b) + c;
}

} // namespace

TEST(HlgOetf, PublishedConstantsGiveTheCurveTopAndBreak)
{
    EXPECT_NEAR(Bt2100Oetf(12.0 / 1.1088), 1.0, 1e-7); // E = 1
    EXPECT_NEAR(Bt2100Oetf(1.0 / 1.1088), 0.5, 1e-7);  // E = 1/12, both pieces give 0.5
    EXPECT_NEAR(Bt2100Oetf(12.0), 1.0189, 1e-4);
}

TEST(HlgOetf, TestKernelFollowsTheOetfInFloat)
{
    std::vector<float> xs;
    for (double l = -6.0; l <= std::log10(20.0); l += 0.002)
        xs.push_back(float(std::pow(10.0, l)));
    const float breakX = 1.0f / 1.1088f, topX = 12.0f / 1.1088f;
    for (int i = -20; i <= 20; i++) {
        xs.push_back(breakX * (1.0f + float(i) * 1e-4f));
        xs.push_back(topX * (1.0f + float(i) * 1e-4f));
        xs.push_back(12.0f * (1.0f + float(i) * 1e-4f));
    }
    xs.insert(xs.end(), {0.0f, -0.0f, -1e-6f, -0.5f, -1.0f, 1e6f});

    ClEnv env;
    const std::string source = ReadTextFile(std::string(LUMIVAR_SOURCE_DIR) + "/tests/pipeline/kernels/StageTests.cl");
    cl_program program = env.Build(source, "-cl-fast-relaxed-math", KernelFolder());
    cl_int err = 0;
    cl_kernel kernel = clCreateKernel(program, "TestGamma", &err);
    ClCheck(err, "TestGamma");
    cl_mem in = env.Buffer(xs.size() * sizeof(float), xs.data());
    cl_mem out = env.Buffer(xs.size() * sizeof(float));
    SetArg(kernel, 0, in);
    SetArg(kernel, 1, out);
    SetArg(kernel, 2, cl_int(GAMMA_REC2020_HLG));
    size_t global = xs.size();
    ClCheck(clEnqueueNDRangeKernel(env.queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), "enqueue");
    std::vector<float> got(xs.size());
    env.Read(out, got.data(), got.size() * sizeof(float));
    clReleaseMemObject(in);
    clReleaseMemObject(out);
    clReleaseKernel(kernel);
    clReleaseProgram(program);

    double worst = 0.0;
    float worstX = 0.0f;
    for (size_t i = 0; i < xs.size(); i++) {
        const double d = std::fabs(double(got[i]) - Bt2100Oetf(double(xs[i])));
        if (!(d <= worst)) {
            worst = d;
            worstX = xs[i];
        }
    }
    std::printf("HLG test kernel vs BT.2100 OETF: %zu values, worst |d| %.2e at x = %.9g\n", xs.size(), worst,
                double(worstX));
    EXPECT_LE(worst, 5e-6) << "at x = " << worstX;
}

TEST(HlgOetf, DevelopedMonochromeCodesFollowTheOetf)
{
    // Every 16-bit code once; the output scaled by 0.9 so that the top of the curve (1.0189) stays
    // below full scale.
    const int w = 256, h = 256;
    const float outputScale = 0.9f;
    const struct {
        float black;
        float exposure;
    } rows[] = {
        {0.0f, 1.0f},        // 0..1, through the break at x = 0.902
        {0.0f, 14.0f},       // 0..14, through E = 1 and the limit at x = 12
        {0.125f, 0.5f},      // negatives to -0.071, fine steps near black
    };
    ClEnv& env = SharedEnv();
    PipelinePrograms& programs = SharedPrograms();
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "black " << row.black << " exposure " << row.exposure);
        KernelCase k;
        k.raw.width = w;
        k.raw.height = h;
        k.raw.samples.resize(size_t(w) * size_t(h));
        for (size_t i = 0; i < k.raw.samples.size(); i++)
            k.raw.samples[i] = uint16_t(i);
        auto& a = k.args;
        a.layout = CfaLayout(Cfa::Mono);
        a.bayerKernel = false;
        a.blackWhiteLevel = {row.black, 1.0f};
        a.exposure = row.exposure;
        a.toneMappingOperator = TONE_MAP_NONE;
        a.gamma = GAMMA_REC2020_HLG;
        a.outputDimensions = {w, h};
        a.outputStridePixels = w;
        a.outputFormat = FORMAT_RGBA16;
        a.outputBlackWhiteMaxLevel = {0.0f, 1.0f, outputScale};
        const auto out = RunKernelCase(env, programs, k);

        long worst = 0;
        int worstCode = 0;
        for (int code = 0; code < w * h; code++) {
            const double x = (double(code) / 65535.0 - double(row.black)) / (1.0 - double(row.black)) * double(row.exposure);
            const long expected = long(std::floor(Bt2100Oetf(x) * double(outputScale) * 65535.0));
            for (int c = 0; c < 3; c++) {
                uint16_t v;
                std::memcpy(&v, out.data() + size_t(code) * 8 + size_t(c) * 2, 2);
                if (std::labs(long(v) - expected) > worst) {
                    worst = std::labs(long(v) - expected);
                    worstCode = code;
                }
            }
        }
        std::printf("HLG developed, black %.3f exposure %.1f: worst %ld codes at raw code %d\n", double(row.black),
                    double(row.exposure), worst, worstCode);
        EXPECT_LE(worst, 1) << "at raw code " << worstCode;
    }
}
