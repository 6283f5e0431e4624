// The sRGB curve against ffmpeg's zscale (zimg) on 32-bit float planes: the kernels' curve on pocl and the
// reference model both within 1e-5 of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ClHarness.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/dng/Tools.h"
#include "reference/PipelineModel.h"

using namespace velkor::lumivar;
using namespace velkor::lumivar::test;

// Sends 1024 linear values from 0 to 1 through ffmpeg's zscale filter as three identical float
// planes. It then runs the TestGamma kernel with curve 2 on the same values under pocl. Both the
// kernel's output and reference::Gamma<float>(x, 2) must lie within 1e-5 of zimg's first plane.
// The test skips when ffmpeg lacks zscale, and the files it writes live in a TempDir.
TEST(Zscale, SrgbCurveMatchesZimg)
{
    // The pipe through grep makes the exit status nonzero both when ffmpeg is missing and when its
    // filter list has no zscale, so either case skips instead of failing.
    if (std::system("ffmpeg -hide_banner -filters 2>/dev/null | grep -q zscale") != 0)
        GTEST_SKIP() << "ffmpeg with zscale is not available";
    const int n = 1024;
    std::vector<float> xs(n);
    for (int i = 0; i < n; i++)
        xs[size_t(i)] = float(i) / float(n - 1);
    // Overwriting xs[1], otherwise 1/1023 or about 0.00098, puts one sample exactly on the
    // breakpoint between the linear and power segments, so the comparison covers which segment
    // each implementation takes there.
    xs[1] = 0.0031308f; // the breakpoint
    velkor::lumivar::testing::TempDir dir;
    // gbrpf32le is planar, so the buffer holds three planes of n 4-byte floats, each a copy of xs;
    // every channel carries the same ramp, and only the first output plane is read back.
    std::vector<uint8_t> planes(size_t(n) * 4 * 3);
    for (int p = 0; p < 3; p++)
        std::memcpy(planes.data() + size_t(p) * n * 4, xs.data(), size_t(n) * 4);
    WriteFile(dir / "linear.raw", planes);
    const std::string command = "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt gbrpf32le -s " +
                                std::to_string(n) + "x1 -i '" + (dir / "linear.raw").string() +
                                "' -vf zscale=tin=linear:t=iec61966-2-1 -f rawvideo -pix_fmt gbrpf32le '" +
                                (dir / "srgb.raw").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto encoded = ReadFile(dir / "srgb.raw");
    ASSERT_GE(encoded.size(), size_t(n) * 4);
    std::vector<float> zimg(static_cast<size_t>(n));
    std::memcpy(zimg.data(), encoded.data(), size_t(n) * 4);

    ClEnv env;
    cl_program program = env.Build(ReadTextFile(std::string(LUMIVAR_SOURCE_DIR) + "/tests/pipeline/kernels/StageTests.cl"),
                                   "-cl-fast-relaxed-math", KernelFolder());
    cl_int err = 0;
    cl_kernel kernel = clCreateKernel(program, "TestGamma", &err);
    ASSERT_EQ(err, CL_SUCCESS);
    cl_mem in = env.Buffer(xs.size() * 4, xs.data());
    cl_mem out = env.Buffer(xs.size() * 4);
    SetArg(kernel, 0, in);
    SetArg(kernel, 1, out);
    // Selector 2 is the same curve number passed to reference::Gamma in the comparison loop.
    SetArg(kernel, 2, cl_int(2));
    size_t global = xs.size();
    ASSERT_EQ(clEnqueueNDRangeKernel(env.queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
    std::vector<float> ours(xs.size());
    env.Read(out, ours.data(), ours.size() * 4);
    clReleaseMemObject(in);
    clReleaseMemObject(out);
    clReleaseKernel(kernel);
    clReleaseProgram(program);

    for (int i = 0; i < n; i++) {
        EXPECT_NEAR(ours[size_t(i)], zimg[size_t(i)], 1e-5) << "x " << xs[size_t(i)];
        EXPECT_NEAR(reference::Gamma<float>(xs[size_t(i)], 2), zimg[size_t(i)], 1e-5) << "x " << xs[size_t(i)];
    }
}
