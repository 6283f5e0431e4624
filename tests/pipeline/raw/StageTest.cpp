// Development stages through test kernels on pocl, against published values, the edge cases the stages
// must keep, and the reference model; and the half-precision model against the float one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>

#include "KernelRunner.h"
#include "PipelineFixtures.h"

using namespace velkor::lumivar;
using namespace velkor::lumivar::test;
namespace ref = velkor::lumivar::reference;

namespace {

struct StageKernels {
    ClEnv& env = SharedEnv();
    cl_program program = nullptr;
    StageKernels()
    {
        const std::string source = ReadTextFile(std::string(LUMIVAR_SOURCE_DIR) + "/tests/pipeline/kernels/StageTests.cl");
        program = env.Build(source, "-cl-fast-relaxed-math", KernelFolder());
    }
    ~StageKernels() { clReleaseProgram(program); }

    template <class In, class Out>
    std::vector<Out> Run(const char* name, const std::vector<In>& in, size_t items, size_t outPerItem,
                         std::optional<int> mode = std::nullopt)
    {
        cl_int err = 0;
        cl_kernel k = clCreateKernel(program, name, &err);
        ClCheck(err, name);
        cl_mem a = env.Buffer(in.size() * sizeof(In), in.data());
        cl_mem b = env.Buffer(items * outPerItem * sizeof(Out));
        SetArg(k, 0, a);
        SetArg(k, 1, b);
        if (mode)
            SetArg(k, 2, cl_int(*mode));
        size_t global = items;
        ClCheck(clEnqueueNDRangeKernel(env.queue, k, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), "enqueue");
        std::vector<Out> out(items * outPerItem);
        env.Read(b, out.data(), out.size() * sizeof(Out));
        clReleaseMemObject(a);
        clReleaseMemObject(b);
        clReleaseKernel(k);
        return out;
    }
};

StageKernels& Kernels()
{
    static StageKernels k;
    return k;
}

float KernelGamma(float x, int gamma)
{
    return Kernels().Run<float, float>("TestGamma", {x}, 1, 1, gamma)[0];
}

} // namespace

TEST(Stage, CurvesAtMiddleGreyFromTheirFormulas)
{
    struct Row {
        int gamma;
        double expected;
    };
    const Row rows[] = {{0, 0.404903}, {2, 0.461356}, {3, 400.0 / 1023.0}, {4, 1.0 / 3.0}, {5, 0.383562},
                        {6, 420.0 / 1023.0}, {7, 0.398255}, {8, 0.398765}, {9, 0.423311}, {10, 0.363668},
                        {11, 0.413588}, {12, 0.383562}, {13, 0.488272}, {1, 0.223374}};
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "gamma " << r.gamma);
        EXPECT_NEAR(KernelGamma(0.18f, r.gamma), r.expected, 2e-4);
        EXPECT_NEAR(ref::Gamma<float>(0.18f, r.gamma), r.expected, 2e-4);
        EXPECT_NEAR(KernelGamma(0.18f, r.gamma), ref::Gamma<float>(0.18f, r.gamma), 3e-5);
    }
}

TEST(Stage, CurveEdgeValues)
{
    const double hlgTop = 0.17883277 * std::log(13.3056 - 0.28466892) + 0.55991073;
    struct Row {
        int gamma;
        float x;
        double expected;
    };
    const Row rows[] = {
        {0, 0.018f, 0.081},          // linear piece
        {0, 1.0f, 1.0},
        {2, 1.0f, 1.0},
        {2, 0.0031308f, 1.055 * std::pow(0.0031308, 1 / 2.4) - 0.055}, // the curved piece at the breakpoint
        {1, 12.0f, hlgTop},
        {1, 20.0f, hlgTop},          // clamped at 12
        {1, -1.0f, 0.0},
        {4, -0.01f, 0.0},
        {4, -0.02f, -0.151927},
        {10, -0.02f, -0.1474601},    // N-Log's real cube root below zero
        {14, 0.37f, 0.37},           // 14 and above stay linear
        {99, -0.2f, -0.2},
    };
    EXPECT_NEAR(hlgTop, 1.0189, 1e-4);
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "gamma " << r.gamma << " x " << r.x);
        EXPECT_NEAR(KernelGamma(r.x, r.gamma), r.expected, 3e-5);
        EXPECT_NEAR(ref::Gamma<float>(r.x, r.gamma), r.expected, 3e-5);
    }
    // Canon Log 2 mirrors its logarithm for negative input and stays finite.
    const float c = KernelGamma(-0.05f, 7);
    EXPECT_TRUE(std::isfinite(c));
    EXPECT_LT(c, KernelGamma(0.0f, 7));
    // Rec.709 with the 1/2.2 exponent steps down at the breakpoint (the two pieces do not meet).
    EXPECT_NEAR(KernelGamma(0.0180539f, 0), 0.0812429, 2e-5);
    EXPECT_NEAR(KernelGamma(0.01805397f, 0), 0.0779784, 2e-5);
}

TEST(Stage, CurvesAgreeWithTheModelOnADenseGrid)
{
    std::vector<float> xs;
    for (int i = 0; i <= 2000; i++)
        xs.push_back(-0.05f + 1.6f * float(i) / 2000.0f);
    for (int gamma = 0; gamma <= 14; gamma++) {
        auto out = Kernels().Run<float, float>("TestGamma", xs, xs.size(), 1, gamma);
        double worst = 0;
        float at = 0;
        for (size_t i = 0; i < xs.size(); i++) {
            const float m = ref::Gamma<float>(xs[i], gamma);
            if (!std::isfinite(m) && !std::isfinite(out[i]))
                continue;
            if (std::fabs(out[i] - m) > worst) {
                worst = std::fabs(out[i] - m);
                at = xs[i];
            }
        }
        EXPECT_LT(worst, 3e-5) << "gamma " << gamma << " at " << at;
    }
}

TEST(Stage, HashValuesAndDeterminism)
{
    auto out = Kernels().Run<cl_uint, cl_uint>("TestRand1D", {0u, 1u, 123456789u}, 3, 1);
    EXPECT_EQ(out[0], 3518281979u); // the left-shift variant; the published hash gives 3232319850
    EXPECT_EQ(out[1], 1461841902u);
    EXPECT_EQ(out[2], ref::Rand1D(123456789u));
    EXPECT_EQ(ref::Rand1D(0), 3518281979u);
}

namespace {

ref::Window<float> FlatWindow(float v)
{
    ref::Window<float> w;
    for (auto& row : w.v)
        for (auto& s : row)
            s = v;
    return w;
}

std::vector<float> Flatten(const ref::Window<float>& w)
{
    std::vector<float> f;
    for (auto& row : w.v)
        for (float s : row)
            f.push_back(s);
    return f;
}

} // namespace

TEST(Stage, DemosaicEdgeCases)
{
    // Flat grey: exact grey everywhere, both tile forms.
    for (int blue : {0, 1}) {
        auto out = Kernels().Run<float, float>("TestDebayer", Flatten(FlatWindow(0.3125f)), 1, 12, blue);
        for (float v : out)
            EXPECT_NEAR(v, 0.3125f, 1e-7); // fast maths may round the weight division by an ulp
    }
    // Vertical edge (columns differ, rows constant): green at the blue site of the blue-top-left tile
    // comes from the vertical estimate.
    ref::Window<float> edge;
    for (int dy = -2; dy <= 3; dy++)
        for (int dx = -2; dx <= 3; dx++)
            edge.v[dy + 2][dx + 2] = dx <= 1 ? 0.25f : 0.625f; // binary fractions: exact arithmetic
    auto out = Kernels().Run<float, float>("TestDebayer", Flatten(edge), 1, 12, 1);
    // At s(0, 0): H = |gL - gR + |dL + dR|| = 0.375 > V = 0, so green is the vertical estimate 0.25.
    EXPECT_NEAR(out[1], 0.25f, 1e-6);
    auto model = ref::DebayerBlueTopLeft(edge);
    for (int p = 0; p < 4; p++)
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(out[size_t(p * 3 + k)], model[size_t(p)][k], 1e-6);

    // Corner weight: when the new green equals one corner estimate exactly, that corner dominates.
    EXPECT_NEAR(ref::SynthesiseOpposite<float>(0.5f, 0.5f, 0.3f, 0.5f, 0.3f, 0.9f, 0.1f, 0.1f, 0.1f),
                (10000.0f * 0.9f + 10.0f * 0.1f * 2 + 5.0f * 0.1f) / (10000.0f + 25.0f), 1e-5);
}

TEST(Stage, RandomMosaicsMatchTheModel)
{
    // Random windows, kept away from H == V ties (where a one-ulp difference picks the other estimate).
    std::vector<float> in;
    uint32_t seed = 99;
    auto next = [&] {
        seed = ref::Rand1D(seed + 1);
        return float(seed % 60000u) / 65535.0f;
    };
    const int count = 400;
    for (int i = 0; i < count * 36; i++)
        in.push_back(next());
    for (int blue : {0, 1}) {
        auto out = Kernels().Run<float, float>("TestDebayer", in, count, 12, blue);
        int compared = 0;
        for (int i = 0; i < count; i++) {
            ref::Window<float> w;
            std::memcpy(w.v, in.data() + i * 36, 36 * sizeof(float));
            auto q = blue ? ref::DebayerBlueTopLeft(w) : ref::DebayerGreenTopLeft(w);
            for (int p = 0; p < 4; p++)
                for (int k = 0; k < 3; k++) {
                    const float m = q[size_t(p)][k];
                    EXPECT_NEAR(out[size_t(i * 12 + p * 3 + k)], m, 1e-6 * std::max(1.0f, std::fabs(m)) + 2e-6);
                    compared++;
                }
        }
        EXPECT_EQ(compared, count * 12);
    }
}

TEST(Stage, HighlightEdgeCases)
{
    const float W[3] = {1.8f, 1.0f, 1.35f};
    const float Wn[3] = {1.0f, 1.0f / 1.8f, 1.35f / 1.8f};
    struct Row {
        std::array<float, 3> rgb;
        int mode;
        std::array<float, 3> expected;
    };
    const Row rows[] = {
        {{0.995f, 1.2f, 0.99f}, 0, {W[0], W[1], W[2]}},           // all clipped: the camera white
        {{0.30f, 0.45f, 0.20f}, 0, {0.30f, 0.45f, 0.20f}},         // below 0.495: untouched
        {{0.30f, 0.69f, 0.20f}, 1, {0.30f, 0.69f, 0.20f}},         // correction: below 0.70004 untouched
        {{0.40f, 0.99f, 0.30f}, 1, {Wn[0], Wn[1], Wn[2]}},         // correction with a channel at 0.99
    };
    for (const auto& r : rows) {
        std::vector<float> in = {r.rgb[0], r.rgb[1], r.rgb[2], r.mode == 0 ? W[0] : Wn[0], r.mode == 0 ? W[1] : Wn[1],
                                 r.mode == 0 ? W[2] : Wn[2]};
        auto out = Kernels().Run<float, float>("TestHighlight", in, 1, 3, r.mode);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(out[size_t(k)], r.expected[size_t(k)], 2e-6) << "row " << r.rgb[0] << " component " << k;
    }
    // One clipped channel develops to the feathered two-channel synthesis (final blend weight 0), as the
    // model has it; across the 0.99 classification the result stays continuous.
    std::vector<float> sweep;
    for (int i = 0; i <= 200; i++) {
        float g = 0.98f + 0.02f * float(i) / 200.0f;
        sweep.insert(sweep.end(), {0.6f, g, 0.45f, W[0], W[1], W[2]});
    }
    auto out = Kernels().Run<float, float>("TestHighlight", sweep, 201, 3, 0);
    for (int i = 0; i <= 200; i++) {
        ref::V3<float> rgb{sweep[size_t(i * 6)], sweep[size_t(i * 6 + 1)], sweep[size_t(i * 6 + 2)]};
        auto m = ref::HighlightRecovery(rgb, ref::V3<float>{W[0], W[1], W[2]});
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(out[size_t(i * 3 + k)], m[k], 2e-5);
        if (i > 0)
            for (int k = 0; k < 3; k++)
                EXPECT_LT(std::fabs(out[size_t(i * 3 + k)] - out[size_t((i - 1) * 3 + k)]), 0.02f) << "step " << i;
    }
}

TEST(Stage, ToneStages)
{
    struct Row {
        int mode;
        std::array<float, 3> in, expected;
        float tolerance;
    };
    const float grey = 0.36f / 1.36f;
    const Row rows[] = {
        {0, {1.0f, 0.5f, 0.0f}, {1.0f, 0.5f, 0.05f}, 1e-5f}, // gamut compression after the >= 0 clamp
        {0, {0.4f, 0.4f, 0.4f}, {0.4f, 0.4f, 0.4f}, 1e-6f},
        {0, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.0f},
        {1, {0.18f, 0.18f, 0.18f}, {grey, grey, grey}, 1e-5f},
        {1, {1.0f, 1.0f, 1.0f}, {2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f}, 1e-5f},
        {2, {2.0f, 2.0f, 2.0f}, {2.0f, 2.0f, 2.0f}, 1e-5f},   // the tone shifts keep 2.0
        {3, {0.10f, 0.15f, 0.12f}, {0.10f, 0.15f, 0.12f}, 1e-6f}, // luminance below 0.17678: untouched
        {3, {1.6f, 1.2f, 1.0f}, {0, 0, 0}, 1e-5f},            // above 1.18921: grey of its own luminance
    };
    for (const auto& r : rows) {
        auto out = Kernels().Run<float, float>("TestTone", std::vector<float>(r.in.begin(), r.in.end()), 1, 3, r.mode);
        std::array<float, 3> e = r.expected;
        if (r.mode == 3 && r.in[0] > 1.5f) {
            const float L = 0.2126f * r.in[0] + 0.7152f * r.in[1] + 0.0722f * r.in[2];
            e = {L, L, L};
        }
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(out[size_t(k)], e[size_t(k)], r.tolerance) << "mode " << r.mode << " component " << k;
    }
}

TEST(Stage, DitherStatistics)
{
    // A flat mono field through the whole kernel with digital dither: the noise is uniform in +-a, so its
    // standard deviation is a / sqrt(3), with a the table's entry times halfDitherIntensity.
    KernelCase k;
    k.raw.width = 64;
    k.raw.height = 64;
    const float level = 0.25f;
    k.raw.samples.assign(64 * 64, uint16_t(std::lround(level * 65535)));
    auto& a = k.args;
    a.layout = ref::Layout::Mono;
    a.bayerKernel = false;
    a.gamma = 99;
    a.toneMappingOperator = 0;
    a.outputDimensions = {64, 64};
    a.outputStridePixels = 64;
    a.outputFormat = 10;
    a.dither = 2;
    a.halfDitherIntensity = 2.0f;
    a.ditherIntensityTable = DitherIntensity(2);
    a.ditherSaturationTable = DitherSaturation(2);
    auto out = RunKernelCase(SharedEnv(), SharedPrograms(), k);
    double sum = 0, sum2 = 0;
    const int n = 64 * 64;
    for (int i = 0; i < n; i++) {
        uint16_t v;
        std::memcpy(&v, out.data() + size_t(i) * 8, 2);
        double d = v / 65535.0 - level;
        sum += d;
        sum2 += d * d;
    }
    const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
    const double p = std::log2(level * 65535.0 + 1.0) / 16.0;
    const double amp = ref::SampleLinear1D(a.ditherIntensityTable, float(p)) * a.halfDitherIntensity;
    EXPECT_NEAR(mean, 0.0, amp * 0.05);
    EXPECT_NEAR(sd, amp / std::sqrt(3.0), amp / std::sqrt(3.0) * 0.05);
    // Same frame, same noise; another frame, another pattern.
    auto again = RunKernelCase(SharedEnv(), SharedPrograms(), k);
    EXPECT_EQ(out, again);
    k.args.frameIndex = 1;
    auto other = RunKernelCase(SharedEnv(), SharedPrograms(), k);
    EXPECT_NE(out, other);
    const auto model = ModelKernelCase<float>(k);
    int worst = 0;
    for (size_t i = 0; i + 1 < other.size(); i += 2)
        worst = std::max(worst, std::abs(int(other[i] | (other[i + 1] << 8)) - int(model[i] | (model[i + 1] << 8))));
    EXPECT_LE(worst, 2);
    // The table positions of L = 0 and L = 1 are the first and last entries.
    EXPECT_EQ(ref::DitherTablePosition(0.0f), 0.0f);
    EXPECT_EQ(ref::DitherTablePosition(1.0f), 1.0f);
}

// The CUDA half chain, modelled (half arithmetic, and the texture units' fixed-point filter weights for
// the LUT and the dither tables): no infinities or NaNs at any stage on the end-to-end fixtures, and how
// far it lands from the float chain (recorded; the gate is on the median only).
TEST(Stage, HalfModelStaysFiniteAndCloseToFloat)
{
    EXPECT_TRUE(std::isfinite(float(ref::SynthesiseOpposite<_Float16>(_Float16(0.5f), _Float16(0.5f), _Float16(0.5f),
                                                                      _Float16(0.5f), _Float16(0.5f), _Float16(1.0f),
                                                                      _Float16(1.0f), _Float16(1.0f), _Float16(1.0f)))));
    static const reference::Lut3D lut33 = MakeLut(33, [](double r, double g, double b) {
        return std::array<double, 3>{std::pow(r, 0.9) * 0.95 + 0.03, g * 0.9 + 0.05 * r, b * 0.8 + 0.1 * g * g};
    });
    struct Extra {
        const char* name;
        const reference::Lut3D* lut;
        int dither;
    };
    const Extra extras[] = {{"", nullptr, 0}, {" 33-point LUT", &lut33, 0}, {" analogue dither", nullptr, 1},
                            {" digital dither", nullptr, 2}};
    std::vector<int> diffs;
    double worstCode = 0;
    std::string worstWhere;
    for (const Extra& extra : extras)
    for (Cfa cfa : {Cfa::RGGB, Cfa::GBRG, Cfa::Mono}) {
        for (int gamma : {0, 2, 3, 6, 11, 13, 99}) {
            KernelCase k;
            k.raw = MakeRaw(cfa, 32, 24, 2048, 60000, 65535, 65535.0f);
            auto& a = k.args;
            a.layout = CfaLayout(cfa);
            a.bayerKernel = cfa != Cfa::Mono;
            a.bayerRedBlueOrder = CfaRedBlueOrder(cfa);
            a.blackWhiteLevel = {2048 / 65535.0f, 60000 / 65535.0f};
            const ColourArgs colour = PlausibleCamera();
            a.rawToDisplay = colour.rawToDisplay;
            a.cameraWhite = colour.cameraWhite;
            a.cameraWhiteNormalised = colour.cameraWhiteNormalised;
            a.rawLuminanceWeights = colour.rawLuminanceWeights;
            a.gamma = gamma;
            a.outputDimensions = {32, 24};
            a.lut = extra.lut;
            a.frameIndex = 3;
            a.dither = extra.dither;
            if (extra.dither) {
                a.halfDitherIntensity = 0.5f;
                a.ditherIntensityTable = DitherIntensity(extra.dither);
                a.ditherSaturationTable = DitherSaturation(extra.dither);
            }
            const std::string where = std::string(CfaName(cfa)) + " gamma " + std::to_string(gamma) + extra.name;
            for (int wy = 0; wy < 12; wy++)
                for (int wx = 0; wx < 16; wx++) {
                    auto h = ref::DevelopQuad<_Float16>(k.raw, wx, wy, a);
                    auto f = ref::DevelopQuad<float>(k.raw, wx, wy, a);
                    for (int i = 0; i < 4; i++)
                        for (int c = 0; c < 3; c++) {
                            const float hv = float(h.encoded[size_t(i)][c]);
                            ASSERT_TRUE(std::isfinite(hv)) << where;
                            const double d = std::fabs(double(ref::OutputCode(h.final[size_t(i)][size_t(c)], 65535.0f)) -
                                                       double(ref::OutputCode(f.final[size_t(i)][size_t(c)], 65535.0f)));
                            diffs.push_back(int(d));
                            if (d > worstCode) {
                                worstCode = d;
                                worstWhere = where + " value " + std::to_string(f.final[size_t(i)][size_t(c)]);
                            }
                        }
                }
        }
    }
    std::sort(diffs.begin(), diffs.end());
    const int median = diffs[diffs.size() / 2], p99 = diffs[diffs.size() * 99 / 100];
    std::cout << "half vs float, 16-bit codes: median " << median << ", 99th percentile " << p99 << ", worst "
              << worstCode << " (" << worstWhere << ")\n";
    ::testing::Test::RecordProperty("HalfVsFloatMedianCodes", median);
    ::testing::Test::RecordProperty("HalfVsFloat99thCodes", p99);
    ::testing::Test::RecordProperty("HalfVsFloatWorstCodes", int(worstCode));
    EXPECT_LE(median, 64);
}

// The texture units' weights: multiples of 1/256, 1 exact; the float weight when the option is off.
TEST(Stage, CudaFilterWeightsAreNineBitFixedPoint)
{
    const std::vector<uint16_t> ramp = {0, 65535};
    // Coordinate 0.4 of two texels sits 0.3 of the way from the first to the second; 0.7495 sits 0.999.
    EXPECT_FLOAT_EQ(ref::SampleLinear1D(ramp, 0.4f), 0.3f);
    EXPECT_FLOAT_EQ(ref::SampleLinear1D(ramp, 0.4f, true), 77.0f / 256.0f);
    EXPECT_FLOAT_EQ(ref::SampleLinear1D(ramp, 0.7495f, true), 1.0f);
    const reference::Lut3D lut = MakeLut(2, [](double r, double g, double b) { return std::array<double, 3>{r, g, b}; });
    const auto s = lut.Sample({0.4f, 0.25f, 0.75f}, true);
    EXPECT_NEAR(s[0], 77.0f / 256.0f, 1e-4f);
    EXPECT_NEAR(s[1], 0.0f, 1e-6f);
    EXPECT_NEAR(s[2], 1.0f, 1e-6f);
}
