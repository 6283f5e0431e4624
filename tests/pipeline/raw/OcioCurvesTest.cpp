// The camera log curves and their wide gamuts against OpenColorIO's built-in camera transforms. A fake
// camera with a fixed, known camera-to-XYZ (D65) matrix records flat patches; pipeline::PipelineRaw
// develops them on pocl into colour space G with the log curve of G, every optional stage off; OCIO's
// "..._to_ACES2065-1" (or the ACEScct curve) followed by its AP0/AP1 to XYZ D65 transform decodes the
// 16-bit output, and the XYZ must come back within 2e-3.
//
// Two facts of the chain shape the patches and the reference:
// - With highlight recovery off, raw values from 0.99 x 0.7071 of white upwards are blended towards the
//   camera's white (a stage that is always on). Every raw channel stays below 0.69; the exposure setting,
//   which runs after that stage, takes the values above 1.
// - The ARRI, Sony and Canon camera transforms in OCIO adapt D65 to the ACES white with CAT02, while the
//   AP0 to XYZ D65 transform goes back with Bradford. For those three the reference XYZ is therefore the
//   known XYZ taken through CAT02 there and Bradford back (the identity on neutrals). Without it saturated
//   patches are off by up to about 1.5-1.9 % of Y (printed); the pipeline's matrices go straight from XYZ
//   D65 to the camera gamut, whose white is D65 too, so they need no adaptation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "fixtures/pipeline/FakeRawMetadata.h"
#include "core/Metadata.h"
#include "core/RawParameters.h"
#include "gpu/opencl/CL.h"
#include "gpu/opencl/Context.h"
#include "core/ColorProfile.h"
#include "pipeline/PipelineRaw.h"
#include "WarmPipeline.h"

#ifdef LUMIVAR_HAVE_OCIO
#include <OpenColorIO/OpenColorIO.h>
namespace OCIO = OCIO_NAMESPACE;
#endif

using namespace velkor::lumivar;

#ifdef LUMIVAR_HAVE_OCIO
namespace {

using Mat = std::array<std::array<double, 3>, 3>;
using Vec = std::array<double, 3>;

Vec Mul(const Mat& m, const Vec& v)
{
    Vec r{};
    for (int i = 0; i < 3; i++)
        r[size_t(i)] = m[size_t(i)][0] * v[0] + m[size_t(i)][1] * v[1] + m[size_t(i)][2] * v[2];
    return r;
}

Mat Mul(const Mat& a, const Mat& b)
{
    Mat r{};
    for (size_t i = 0; i < 3; i++)
        for (size_t j = 0; j < 3; j++)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

Mat Inverse(const Mat& m)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat r{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            r[size_t(i)][size_t(j)] = (m[size_t(a)][size_t(c)] * m[size_t(b)][size_t(d)] -
                                       m[size_t(a)][size_t(d)] * m[size_t(b)][size_t(c)]) / det;
        }
    return r;
}

Vec WhiteXYZ(double x, double y) { return {x / y, 1.0, (1.0 - x - y) / y}; }

// The von Kries adaptation from white src to white dst in the cone space of cone.
Mat Adaptation(const Mat& cone, const Vec& src, const Vec& dst)
{
    const Vec s = Mul(cone, src), d = Mul(cone, dst);
    Mat scale{};
    for (size_t i = 0; i < 3; i++)
        scale[i][i] = d[i] / s[i];
    return Mul(Inverse(cone), Mul(scale, cone));
}

// CAT02 from D65 to the ACES white, then Bradford back.
Mat Cat02ThereBradfordBack()
{
    const Mat bradford{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    const Mat cat02{{{0.7328, 0.4296, -0.1624}, {-0.7036, 1.6975, 0.0061}, {0.0030, 0.0136, 0.9834}}};
    const Vec d65 = WhiteXYZ(0.3127, 0.3290), aces = WhiteXYZ(0.32168, 0.33767);
    return Mul(Adaptation(bradford, aces, d65), Adaptation(cat02, d65, aces));
}

// A camera whose raw-to-Rec.709 matrix mixes the channels, so its primaries lie a little outside Rec.709
// and well inside every camera gamut tested here. XYZ (D65) from raw: the sRGB primaries' matrix times
// the mixing.
const Mat kMixing{{{1.20, -0.12, -0.08}, {-0.06, 1.10, -0.04}, {-0.05, -0.15, 1.20}}};
const Mat kRec709ToXYZ{{{0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.0721750}, {0.0193339, 0.1191920, 0.9503041}}};

glm::mat3 FixedCameraToXyz()
{
    const Mat m = Mul(kRec709ToXYZ, kMixing);
    glm::mat3 out{};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            out[c][r] = float(m[size_t(r)][size_t(c)]);
    return out;
}

OCIO::ConstCPUProcessorRcPtr DecodeProcessor(const char* toLinear, const char* toXyz)
{
    auto config = OCIO::Config::CreateRaw();
    auto group = OCIO::GroupTransform::Create();
    for (const char* style : {toLinear, toXyz}) {
        auto t = OCIO::BuiltinTransform::Create();
        t->setStyle(style);
        group->appendTransform(t);
    }
    return config->getProcessor(group)->getOptimizedCPUProcessor(OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32,
                                                                  OCIO::OPTIMIZATION_NONE);
}

std::shared_ptr<gpu::IContext> OpenClContext()
{
    static std::shared_ptr<gpu::IContext> context =
        std::shared_ptr<gpu::IContext>(gpu::opencl::Context::Create(CL_DEVICE_TYPE_ALL));
    return context;
}

// Raw patches (camera RGB, every channel below the highlight-correction start): the camera's white from
// 12 stops under to just below it, then colours with channels within a factor of five of each other.
std::vector<Vec> RawPatches()
{
    const Mat xyzToRaw = Inverse(Mul(kRec709ToXYZ, kMixing));
    Vec white = Mul(xyzToRaw, WhiteXYZ(0.3127, 0.3290));
    const double top = std::max({white[0], white[1], white[2]});
    std::vector<Vec> patches;
    for (double stops = -12.0; stops <= 0.0; stops += 0.5) {
        const double k = 0.685 / top * std::exp2(stops);
        patches.push_back({white[0] * k, white[1] * k, white[2] * k});
    }
    const double levels[] = {0.2, 0.5, 1.0};
    for (double scale : {0.02, 0.15, 0.68})
        for (double r : levels)
            for (double g : levels)
                for (double b : levels)
                    if (!(r == g && g == b))
                        patches.push_back({r * scale, g * scale, b * scale});
    return patches;
}

} // namespace
#endif

TEST(OcioCurves, LogCurvesDecodeToTheDevelopedXyz)
{
#ifndef LUMIVAR_HAVE_OCIO
    GTEST_SKIP() << "OpenColorIO was not found at configure time";
#else
    auto context = OpenClContext();
    if (!context)
        GTEST_SKIP() << "no OpenCL device";
    const auto pipeline = test::MakeWarmPipelineRaw(context);
    auto queue = context->CreateQueue(std::nullopt);

    const struct {
        eGamma gamma;
        eColorSpace space;
        const char* toLinear;
        const char* toXyz;
        bool cat02; // OCIO's camera transform adapts to the ACES white with CAT02
    } rows[] = {
        {GAMMA_LOGC3, COLOR_SPACE_ALEXAWIDEGAMUT, "ARRI_ALEXA-LOGC-EI800-AWG_to_ACES2065-1",
         "UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD", true},
        {GAMMA_LOG3G10, COLOR_SPACE_REDWIDEGAMUT, "RED_LOG3G10-RWG_to_ACES2065-1",
         "UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD", false},
        {GAMMA_SLOG3, COLOR_SPACE_SONYSGAMUT3CINE, "SONY_SLOG3-SGAMUT3.CINE_to_ACES2065-1",
         "UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD", true},
        {GAMMA_CLOG2, COLOR_SPACE_CANONCINEMAGAMUT, "CANON_CLOG2-CGAMUT_to_ACES2065-1",
         "UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD", true},
        {GAMMA_VLOG, COLOR_SPACE_PANASONICVGAMUT, "PANASONIC_VLOG-VGAMUT_to_ACES2065-1",
         "UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD", false},
        {GAMMA_ACESCCT, COLOR_SPACE_ACESAP1, "CURVE - ACEScct-LOG_to_LINEAR", "UTILITY - ACES-AP1_to_CIE-XYZ-D65_BFD",
         false},
    };

    const std::vector<Vec> patches = RawPatches();
    const size_t neutrals = 25; // the first patches, the camera's white from 12 stops under
    const int patch = 10, across = 12;
    const int w = across * patch, h = int((patches.size() + across - 1) / across) * patch;
    std::vector<u16> samples(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const size_t p = size_t(y / patch) * across + size_t(x / patch);
            const Vec c = p < patches.size() ? patches[p] : Vec{0.1, 0.1, 0.1};
            const int colour = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2); // RGGB
            samples[size_t(y) * size_t(w) + size_t(x)] = u16(std::lround(c[size_t(colour)] * 65535.0));
        }
    auto image = context->CreateImage2D({w, h}, FORMAT_R16, gpu::MEMORY_DEVICE_ACCESS_READ,
                                        gpu::MEMORY_HOST_ACCESS_WRITE_ONLY, gpu::MEMORY_LOCATION_DEVICE, std::nullopt);
    std::vector<u8> sampleBytes(samples.size() * 2);
    std::memcpy(sampleBytes.data(), samples.data(), sampleBytes.size());
    queue->WriteImage2D(*image, {0, 0}, {w, h}, sampleBytes, 0, std::nullopt);

    // The known XYZ of each patch, from the raw codes really stored, two stops up (the exposure setting).
    const double exposureStops = 2.0;
    const Mat rawToXyz = Mul(kRec709ToXYZ, kMixing);
    const Mat adapted = Cat02ThereBradfordBack();
    const velkor::lumivar::testing::FakeProfile camera(FixedCameraToXyz(), maths::color::WHITE_POINT_D65, {6500.0f, 0.0f});
    const velkor::lumivar::testing::FakeRawMetadata metadata(CFA_PATTERN_RGGB, {w, h}, 65535, 0, &camera);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.toLinear);
        RawParameters p;
        p.gamma = row.gamma;
        p.colorSpace = row.space;
        p.exposure = float(exposureStops);
        p.toneMapping = TONE_MAP_NONE;
        p.highlightRecovery = HIGHLIGHT_RECOVERY_OFF;
        p.highlightRollOff = ROLL_OFF_NONE;
        p.shadowRollOff = ROLL_OFF_NONE;
        p.gamutCompression = GAMUT_COMPRESSION_OFF;
        p.texture = DITHER_NONE;
        const u64 stride = u64(w) * 8u, bytes = stride * u64(h);
        auto output = context->CreateBuffer(bytes, gpu::MEMORY_DEVICE_ACCESS_WRITE, gpu::MEMORY_HOST_ACCESS_READ_ONLY,
                                            gpu::MEMORY_LOCATION_DEVICE, std::nullopt);
        ASSERT_EQ(pipeline->Process({}, metadata, *queue, *image, *output, stride, FORMAT_RGBA16, nullptr, p, 0,
                                   DOWNSAMPLE_NONE, std::nullopt, std::nullopt),
                  core::ERROR_NONE);
        std::vector<u8> got(bytes);
        queue->ReadBuffer(*output, got, bytes);
        queue->Finish();

        const auto processor = DecodeProcessor(row.toLinear, row.toXyz);
        double worst = 0.0, worstNeutral = 0.0, worstUnadapted = 0.0;
        size_t worstPatch = 0;
        for (size_t i = 0; i < patches.size(); i++) {
            const int x = int(i % across) * patch + patch / 2, y = int(i / across) * patch + patch / 2;
            float pixel[3];
            for (int c = 0; c < 3; c++) {
                u16 v;
                std::memcpy(&v, got.data() + size_t(y) * stride + size_t(x) * 8 + size_t(c) * 2, 2);
                pixel[c] = float(v) / 65535.0f;
            }
            processor->applyRGB(pixel);
            Vec raw;
            for (int c = 0; c < 3; c++)
                raw[size_t(c)] = double(std::lround(patches[i][size_t(c)] * 65535.0)) / 65535.0 * std::exp2(exposureStops);
            const Vec known = Mul(rawToXyz, raw);
            const Vec expected = row.cat02 ? Mul(adapted, known) : known;
            for (int c = 0; c < 3; c++) {
                const double d = std::fabs(double(pixel[c]) - expected[size_t(c)]);
                if (d > worst) {
                    worst = d;
                    worstPatch = i;
                }
                if (i < neutrals)
                    worstNeutral = std::max(worstNeutral, d);
            }
            worstUnadapted = std::max(worstUnadapted, std::fabs(double(pixel[1]) - known[1]));
        }
        const Vec at = Mul(rawToXyz, patches[worstPatch]);
        std::printf("%-40s worst |dXYZ| %.2e at raw XYZ (%.4f, %.4f, %.4f) x4, on neutrals %.2e; |dY| against the "
                    "unadapted XYZ %.2e\n",
                    row.toLinear, worst, at[0], at[1], at[2], worstNeutral, worstUnadapted);
        EXPECT_LE(worst, 2e-3);
    }
#endif
}
