// The LUT kernels on pocl against tools no one here wrote (ffmpeg lut3d, OpenColorIO FileTransform),
// end to end against lut3d on the developed frame, and the built-in LUTs' promise: developing to log
// curve G in gamut G and then built-in LUT k looks like developing straight to Rec.709.
#include "LutReference.h"

#include "fixtures/cube/CubeWriter.h"
#include "fixtures/pipeline/FakeRawMetadata.h"
#include "luts/generator/LutRecipe.h"
#include "core/Vocabulary.h"
#include "raw/KernelRunner.h"
#include "raw/PipelineFixtures.h"
#include "core/ColorProfile.h"
#include "core/LutLibrary.h"
#include "core/Metadata.h"
#include "core/RawParameters.h"
#include "fixtures/gpu/Pocl.h"
#include "gpu/IQueue.h"
#include "pipeline/Lut3D.h"
#include "pipeline/PipelineRaw.h"

#include <glm/glm.hpp>
#include <map>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace velkor::lumivar::test {
namespace {

// ClEnv construction throws when no usable OpenCL device exists; that becomes null so the tests
// can skip instead of fail.
std::unique_ptr<ClEnv> MakeEnv() {
    try {
        return std::make_unique<ClEnv>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Function-local static, so the environment is built at most once and shared by every test in this
// file.
ClEnv* Env() {
    static std::unique_ptr<ClEnv> env = MakeEnv();
    return env.get();
}

// Copies the entries as raw 16-bit words, four per entry (RGBA). The byte count lut.rgba.size() *
// 2 equals entries * 8, so this relies on Rgba16 being four packed uint16 values in that order.
reference::Lut3D ToReference(const io::CubeTable& table) {
    reference::Lut3D lut;
    lut.n = table.size;
    lut.rgba.resize(table.entries.size() * 4);
    std::memcpy(lut.rgba.data(), table.entries.data(), lut.rgba.size() * 2);
    return lut;
}

// The LUT kernel applied to an RGB48 image.
Rgb48Image ApplyLutKernel(const ClEnv& env, const io::CubeTable& table, const Rgb48Image& image) {
    // Static, so the test kernel is compiled once, against the first environment passed in, and
    // reused for every table.
    static cl_program program =
        env.Build(ReadTextFile(std::string(LUMIVAR_SOURCE_DIR) + "/tests/pipeline/kernels/LutApplyTest.cl"),
                  "-cl-fast-relaxed-math", KernelFolder());
    cl_int err = 0;
    cl_kernel kernel = clCreateKernel(program, "ApplyLutToRgb48", &err);
    ClCheck(err, "clCreateKernel");
    const size_t bytes = image.pixels.size() * 2;
    cl_mem input = env.Buffer(bytes, image.pixels.data());
    cl_mem output = env.Buffer(bytes);
    const auto reference = ToReference(table);
    cl_mem lut = env.Image3D(reference.n, reference.rgba.data());
    // The pixel count is the number of interleaved RGB triplets.
    const cl_int count = cl_int(image.pixels.size() / 3);
    SetArg(kernel, 0, input);
    SetArg(kernel, 1, output);
    SetArg(kernel, 2, lut);
    SetArg(kernel, 3, count);
    // The global size is the pixel count divided by four and rounded up, so 10 pixels launch 3
    // work items.
    env.Run(kernel, size_t(count + 3) / 4, 1);
    // The copy keeps the width, height and a correctly sized pixel vector; Read then overwrites
    // the pixels.
    Rgb48Image result = image;
    env.Read(output, result.pixels.data(), bytes);
    clReleaseMemObject(input);
    clReleaseMemObject(output);
    clReleaseMemObject(lut);
    clReleaseKernel(kernel);
    return result;
}

// worst is the largest absolute difference in 16-bit codes; withinOne is the fraction of samples
// that differ by at most one code.
struct Agreement {
    int worst = 0;
    double withinOne = 0.0;
};

// Pairs the samples by index, so theirs must be at least as long as ours.
Agreement Compare(const std::vector<uint16_t>& ours, const std::vector<int>& theirs) {
    Agreement a;
    size_t within = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const int d = std::abs(int(ours[i]) - theirs[i]);
        a.worst = std::max(a.worst, d);
        within += d <= 1;
    }
    a.withinOne = double(within) / double(ours.size());
    return a;
}

TEST(LutKernel, ApplyLutAgreesWithFfmpegAndOpenColorIO) {
    ClEnv* env = Env();
    if (!env) {
        GTEST_SKIP() << "no OpenCL device";
    }
    const auto image = TestImage();
    if (!image) {
        GTEST_SKIP() << "ffmpeg not available";
    }
    ScratchFolder scratch;
    int index = 0;
    for (const SamplingTable& t : SamplingTables()) {
        const auto path = scratch.Write("table" + std::to_string(index++) + ".cube", t.text);
        const io::CubeTable table = io::ParseCubeText(t.text);
        const Rgb48Image gpu = ApplyLutKernel(*env, table, *image);

        // An identity table must give back the input within one code.
        if (t.identity) {
            const Agreement self = Compare(gpu.pixels, std::vector<int>(image->pixels.begin(), image->pixels.end()));
            std::printf("%-34s kernel vs input: worst %d codes (16-bit)\n", t.name.c_str(), self.worst);
            EXPECT_LE(self.worst, 1) << t.name;
        }
        const auto ffmpeg = FfmpegLut3d(path, *image);
        const Agreement vsFfmpeg = Compare(gpu.pixels, std::vector<int>(ffmpeg->pixels.begin(), ffmpeg->pixels.end()));
        std::printf("%-34s kernel vs ffmpeg lut3d: worst %d codes (16-bit), %.2f %% within 1\n", t.name.c_str(),
                    vsFfmpeg.worst, 100.0 * vsFfmpeg.withinOne);
        // The limits are a worst case of 2 codes and at least 99 % of samples within one code.
        EXPECT_LE(vsFfmpeg.worst, 2) << t.name;
        EXPECT_GE(vsFfmpeg.withinOne, 0.99) << t.name;
#ifdef LUMIVAR_HAVE_OCIO
        const auto ocio = OcioFileTransform(path, *image);
        std::vector<int> ocioCodes(ocio.size());
        for (size_t i = 0; i < ocio.size(); ++i) {
            // OCIO returns floats; they are clamped to [0, 1] and truncated to 16-bit codes, so
            // 0.5 becomes 32767.
            ocioCodes[i] = int(std::clamp(double(ocio[i]), 0.0, 1.0) * 65535.0);
        }
        const Agreement vsOcio = Compare(gpu.pixels, ocioCodes);
        std::printf("%-34s kernel vs OCIO FileTransform: worst %d codes (16-bit), %.2f %% within 1\n", t.name.c_str(),
                    vsOcio.worst, 100.0 * vsOcio.withinOne);
        EXPECT_LE(vsOcio.worst, 2) << t.name;
        EXPECT_GE(vsOcio.withinOne, 0.99) << t.name;
#endif
    }
}

// A developed frame's RGB out of an RGBA16 buffer.
Rgb48Image Rgb48FromRgba16(const std::vector<uint8_t>& bytes, int width, int height) {
    Rgb48Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * height * 3);
    for (size_t p = 0; p < size_t(width) * height; ++p) {
        for (int k = 0; k < 3; ++k) {
            uint16_t v = 0;
            std::memcpy(&v, bytes.data() + p * 8 + size_t(k) * 2, 2);
            image.pixels[p * 3 + size_t(k)] = v;
        }
    }
    return image;
}

// Builds a synthetic RGGB frame together with the matching develop arguments. The 60000 white in
// the raw and 60000 / 65535 in blackWhiteLevel describe the same level.
KernelCase DevelopCase(int width, int height) {
    KernelCase c;
    c.raw = MakeRaw(Cfa::RGGB, width, height, 0.0, 60000.0, 65535.0, 65535.0f);
    auto& a = c.args;
    a.layout = CfaLayout(Cfa::RGGB);
    a.bayerRedBlueOrder = CfaRedBlueOrder(Cfa::RGGB);
    const ColourArgs colour = PlausibleCamera();
    a.rawToDisplay = colour.rawToDisplay;
    a.cameraWhite = colour.cameraWhite;
    a.cameraWhiteNormalised = colour.cameraWhiteNormalised;
    a.rawLuminanceWeights = colour.rawLuminanceWeights;
    a.blackWhiteLevel = {0.0f, 60000.0f / 65535.0f};
    a.outputDimensions = {width, height};
    a.outputStridePixels = width;
    a.outputFormat = FORMAT_RGBA16;
    a.outputBlackWhiteMaxLevel = {0.0f, 1.0f, 1.0f};
    a.ditherIntensityTable = DitherIntensity(2);
    a.ditherSaturationTable = DitherSaturation(2);
    return c;
}

TEST(LutKernel, ProcessBayerLutMatchesLut3dOnTheDevelopedFrame) {
    ClEnv* env = Env();
    if (!env) {
        GTEST_SKIP() << "no OpenCL device";
    }
    if (!TestImage()) {
        GTEST_SKIP() << "ffmpeg not available";
    }
    PipelinePrograms programs(*env);
    const int width = 128, height = 96;
    ScratchFolder scratch;
    int index = 0;
    for (const SamplingTable& t : SamplingTables()) {
        if (t.name.find("smooth") == std::string::npos && t.name.find("identity") == std::string::npos &&
            t.name.find("built-in") == std::string::npos) {
            continue; // smooth tables only: a coarse table turns float differences into big steps
        }
        const auto path = scratch.Write("e2e" + std::to_string(index++) + ".cube", t.text);
        const reference::Lut3D lut = ToReference(io::ParseCubeText(t.text));
        KernelCase plain = DevelopCase(width, height);
        const auto developed = RunKernelCase(*env, programs, plain, 0);
        // The copy shares the raw data and every argument, with only the LUT switched on, so any
        // difference between the two runs comes from the LUT step.
        KernelCase withLut = plain;
        withLut.lut = true;
        withLut.args.lut = &lut;
        const auto viaKernel = RunKernelCase(*env, programs, withLut, 0);

        // ffmpeg applies the LUT to the frame developed without a LUT, after that frame has been
        // rounded to 16-bit output.
        const auto ffmpeg = FfmpegLut3d(path, Rgb48FromRgba16(developed, width, height));
        const Rgb48Image ours = Rgb48FromRgba16(viaKernel, width, height);
        const Agreement a = Compare(ours.pixels, std::vector<int>(ffmpeg->pixels.begin(), ffmpeg->pixels.end()));
        std::printf("%-34s ProcessBayerLUT vs lut3d(ProcessBayer): worst %d codes (16-bit)\n", t.name.c_str(), a.worst);
        // The limit is four codes, looser than the two codes of the kernel-only test: ffmpeg
        // starts from the rounded 16-bit frame, while the kernel applies the LUT before its output
        // is written.
        EXPECT_LE(a.worst, 4) << t.name;
    }
}

// ------------------------------------------------------------------ built-ins: log + LUT vs Rec.709

struct BuiltInCase {
    eLut id;
    // The lattice size the generated file must have; it also selects the tighter limits for
    // 65-point tables.
    int size;
    // A colour space value passed to the develop arguments and to RawParameters as eColorSpace.
    int space;
    // A gamma value passed on in the same way, as eGamma.
    int gamma;
};

const BuiltInCase kBuiltIns[] = {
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

// With 8-pixel patches, offsets 3 and 4 are the centre 2 x 2.
constexpr int kPatch = 8; // patch side; the central 2 x 2 is measured, far from demosaic neighbours

// A Bayer chart of uniform patches: colours with channels within a factor of five of each other, at
// twelve levels half a stop apart, every raw value below 0.495 (highlight recovery leaves it alone).
struct Chart {
    reference::RawImage raw;
    int columns = 0;
    int rows = 0;
};

// There are 4 levels per channel, giving 64 colours and so 64 columns, and 12 rows of brightness,
// for a 512 x 96 raw. Each photosite takes the channel that its CFA position sees, scaled by its
// row's level.
Chart MakeChart() {
    std::vector<std::array<double, 3>> colours;
    const double levels[] = {0.2, 0.45, 0.7, 1.0};
    for (double r : levels)
        for (double g : levels)
            for (double b : levels)
                colours.push_back({r, g, b});
    Chart chart;
    chart.columns = int(colours.size());
    chart.rows = 12;
    auto& raw = chart.raw;
    raw.width = chart.columns * kPatch;
    raw.height = chart.rows * kPatch;
    raw.range = 65535.0f;
    raw.samples.resize(size_t(raw.width) * raw.height);
    for (int y = 0; y < raw.height; ++y) {
        for (int x = 0; x < raw.width; ++x) {
            const auto& c = colours[size_t(x / kPatch)];
            // y / kPatch is the row index. The level halves every two rows: row 0 is 0.49 and row
            // 11 is 0.49 * 2^-5.5 ≈ 0.0108, so every sample stays at or below 0.49.
            const double level = 0.49 * std::exp2(-0.5 * (y / kPatch));
            const double value = c[size_t(CfaColour(Cfa::RGGB, x, y))] * level;
            raw.samples[size_t(y) * raw.width + x] = uint16_t(std::lround(value * 65535.0));
        }
    }
    return chart;
}

// The chain's colour arguments for a camera whose camera-to-XYZ is the inverse of the Rec.709 matrix,
// developed to colour space `space` (D65 white): rawToDisplay = XYZToColorSpace(space) x camToXYZ.
void SetColour(reference::KernelArgs& a, int space) {
    // Making the camera-to-XYZ matrix the inverse of the Rec.709 matrix means the raw RGB is
    // linear Rec.709. For space Rec.709, rawToDisplay is therefore the identity and white is (1,
    // 1, 1).
    const luts::Mat3 camToXyz = luts::Inverse(luts::XYZD65ToColorSpace(luts::RECIPE_REC709));
    const luts::Mat3 rawToDisplay = luts::Mul(luts::XYZD65ToColorSpace(space), camToXyz);
    const luts::Mat3 back = luts::Inverse(rawToDisplay);
    // The raw triplet that develops to display white (1, 1, 1).
    const luts::Vec3 white = luts::Mul(back, luts::Vec3{1, 1, 1});
    const double low = std::min({white[0], white[1], white[2]}), high = std::max({white[0], white[1], white[2]});
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            a.rawToDisplay[size_t(r)][size_t(k)] = float(rawToDisplay[size_t(r)][size_t(k)]);
        }
        // cameraWhite is scaled so its smallest channel is 1; cameraWhiteNormalised is scaled so
        // its largest channel is 1.
        a.cameraWhite[size_t(r)] = float(white[size_t(r)] / low);
        a.cameraWhiteNormalised[size_t(r)] = float(white[size_t(r)] / high);
    }
    // N = inverse(Rec709 x camToXYZ) = identity: the weights are the Rec.709 ones.
    a.rawLuminanceWeights = {0.2126f, 0.7152f, 0.0722f};
}

TEST(LutKernel, LogThenBuiltInLutLooksLikeStraightRec709) {
    ClEnv* env = Env();
    if (!env) {
        GTEST_SKIP() << "no OpenCL device";
    }
    PipelinePrograms programs(*env);
    const Chart chart = MakeChart();
    const int width = chart.raw.width, height = chart.raw.height;
    for (const BuiltInCase& builtIn : kBuiltIns) {
        const std::string file(LutFile(builtIn.id).value_or(""));
        const io::CubeTable table = io::ParseCubeFile(std::filesystem::path(LUMIVAR_BINARY_DIR) / "luts" / file);
        ASSERT_EQ(table.size, builtIn.size) << file;
        const reference::Lut3D lut = ToReference(table);
        std::vector<double> errors;
        // Exposure spreads the chart from about 8 stops under 18 % grey to 4 over.
        for (float exposure : {0.125f, 1.0f, 8.0f}) {
            KernelCase straight;
            straight.raw = chart.raw;
            auto& s = straight.args;
            s.layout = CfaLayout(Cfa::RGGB);
            s.bayerRedBlueOrder = CfaRedBlueOrder(Cfa::RGGB);
            s.outputDimensions = {width, height};
            s.outputStridePixels = width;
            s.outputFormat = FORMAT_RGBA16;
            s.exposure = exposure;
            s.ditherIntensityTable = DitherIntensity(2);
            s.ditherSaturationTable = DitherSaturation(2);
            // The copy is taken before SetColour, so the two cases differ only in colour space,
            // gamma and the LUT.
            KernelCase logLut = straight;
            SetColour(straight.args, COLOR_SPACE_REC709);
            straight.args.gamma = GAMMA_REC709;
            SetColour(logLut.args, builtIn.space);
            logLut.args.gamma = builtIn.gamma;
            logLut.lut = true;
            logLut.args.lut = &lut;

            const auto a = RunKernelCase(*env, programs, straight, 0);
            const auto b = RunKernelCase(*env, programs, logLut, 0);
            for (int row = 0; row < chart.rows; ++row) {
                for (int column = 0; column < chart.columns; ++column) {
                    for (int dy = 3; dy <= 4; ++dy) {
                        for (int dx = 3; dx <= 4; ++dx) {
                            // The pixel index of one of the centre 2 x 2 pixels of the patch at
                            // (row, column).
                            const size_t p = size_t(row * kPatch + dy) * width + size_t(column * kPatch + dx);
                            for (int k = 0; k < 3; ++k) {
                                uint16_t va = 0, vb = 0;
                                std::memcpy(&va, a.data() + p * 8 + size_t(k) * 2, 2);
                                std::memcpy(&vb, b.data() + p * 8 + size_t(k) * 2, 2);
                                // The difference is converted to 8-bit code units: a difference of
                                // 257 in 16-bit codes is 1.0.
                                errors.push_back(std::fabs(double(va) - double(vb)) / 65535.0 * 255.0);
                            }
                        }
                    }
                }
            }
        }
        std::sort(errors.begin(), errors.end());
        // errors.size() / 2 is the upper median. There are 12 * 64 * 4 * 3 * 3 = 27648 errors, and
        // the 99th percentile index is floor(27647 * 0.99) = 27370.
        const double median = errors[errors.size() / 2];
        const double p99 = errors[size_t(double(errors.size() - 1) * 0.99)];
        std::printf("%-45s N %d on pocl: median %.2f, 99th percentile %.2f, worst %.2f codes (8-bit)\n",
                    std::string(LutName(builtIn.id).value_or("")).c_str(), table.size, median, p99, errors.back());
        // 65-point tables get the tighter limits: a median of 1 and a 99th percentile of 3,
        // against 2 and 8 for 33-point tables.
        EXPECT_LE(median, builtIn.size >= 65 ? 1.0 : 2.0) << file;
        EXPECT_LE(p99, builtIn.size >= 65 ? 3.0 : 8.0) << file;
    }
}

// ------------------------------------------------- the same promise through PipelineRaw::Process

// Serves the built-in LUTs from the generated files, uploaded on the test's context.
class BuiltInLibrary final : public decoders::ILutLibrary {
public:
    explicit BuiltInLibrary(std::shared_ptr<gpu::IContext> context) : mContext(std::move(context)) {}
    io::ILut* GetBuiltInLut(eLut lut) override {
        // operator[] inserts an empty slot. If an id has no file, the slot stays empty and a later
        // call looks it up again.
        auto& slot = mLuts[lut];
        if (!slot) {
            const auto file = LutFile(lut);
            if (!file) {
                return nullptr;
            }
            slot = io::Lut3D::FromFile(std::filesystem::path(LUMIVAR_BINARY_DIR) / "luts" / std::string(*file), mContext);
        }
        return slot.get();
    }
    io::ILut* GetCustomLut(const std::filesystem::path&) override { return nullptr; }

private:
    std::shared_ptr<gpu::IContext> mContext;
    std::map<eLut, std::unique_ptr<io::Lut3D>> mLuts;
};

TEST(LutKernel, ThroughProcessLogThenBuiltInLutLooksLikeStraightRec709) {
    std::shared_ptr<gpu::IContext> context = testing::CreatePoclContext();
    if (!context) {
        GTEST_SKIP() << "no OpenCL device";
    }
    auto library = std::make_shared<BuiltInLibrary>(context);
    pipeline::PipelineRaw pipeline(LUMIVAR_SOURCE_DIR, context, library, nullptr);
    const Chart chart = MakeChart();
    const glm::ivec2 dims(chart.raw.width, chart.raw.height);
    // A camera whose RGB is linear Rec.709 (D65).
    const velkor::lumivar::testing::FakeProfile profile(glm::inverse(pipeline::XYZD65ToColorSpace(COLOR_SPACE_REC709)),
                                                        maths::color::WHITE_POINT_D65, {6500.0f, 0.0f});
    const velkor::lumivar::testing::FakeRawMetadata metadata(CFA_PATTERN_RGGB, dims, 65535, 0, &profile);

    auto queue = context->GetDefaultQueue();
    auto raw = context->CreateImage2D(dims, FORMAT_R16, gpu::MEMORY_DEVICE_ACCESS_READ, gpu::MEMORY_HOST_ACCESS_WRITE_ONLY,
                                      gpu::MEMORY_LOCATION_DEVICE, std::nullopt);
    // The chart's 16-bit samples are copied as bytes, two per sample in host byte order, for
    // WriteImage2D.
    std::vector<uint8_t> samples(chart.raw.samples.size() * 2);
    std::memcpy(samples.data(), chart.raw.samples.data(), samples.size());
    queue->WriteImage2D(*raw, {0, 0}, dims, samples, 0, std::nullopt);
    // 8 bytes per pixel for RGBA16, with no padding between rows.
    const uint64_t stride = uint64_t(dims.x) * 8;
    auto output = context->CreateBuffer(stride * uint64_t(dims.y), gpu::MEMORY_DEVICE_ACCESS_WRITE,
                                        gpu::MEMORY_HOST_ACCESS_READ_ONLY, gpu::MEMORY_LOCATION_DEVICE, std::nullopt);
    // Every call develops the same raw image into the same output buffer. Finish makes sure the
    // read has landed in bytes before they are returned.
    auto develop = [&](const RawParameters& parameters) {
        const auto result = pipeline.Process(decoders::FrameInfo{}, metadata, *queue, *raw, *output, stride,
                                             FORMAT_RGBA16, nullptr, parameters, 0, DOWNSAMPLE_NONE, std::nullopt,
                                             std::nullopt);
        EXPECT_EQ(result, core::eError{});
        std::vector<uint8_t> bytes(stride * uint64_t(dims.y));
        queue->ReadBuffer(*output, bytes, std::nullopt);
        queue->Finish();
        return bytes;
    };

    for (const BuiltInCase& builtIn : kBuiltIns) {
        std::vector<double> errors;
        // -3, 0 and +3 stops correspond to the 0.125, 1 and 8 exposure multipliers of the
        // kernel-level test.
        for (float stops : {-3.0f, 0.0f, 3.0f}) {
            RawParameters straight;
            straight.exposure = stops;
            RawParameters logLut = straight;
            // Only gamma, colour space and the LUT differ from the straight case.
            logLut.gamma = eGamma(builtIn.gamma);
            logLut.colorSpace = eColorSpace(builtIn.space);
            logLut.lut = builtIn.id;
            const auto a = develop(straight);
            const auto b = develop(logLut);
            for (int row = 0; row < chart.rows; ++row) {
                for (int column = 0; column < chart.columns; ++column) {
                    for (int dy = 3; dy <= 4; ++dy) {
                        for (int dx = 3; dx <= 4; ++dx) {
                            const size_t p = size_t(row * kPatch + dy) * size_t(dims.x) + size_t(column * kPatch + dx);
                            for (int k = 0; k < 3; ++k) {
                                uint16_t va = 0, vb = 0;
                                std::memcpy(&va, a.data() + p * 8 + size_t(k) * 2, 2);
                                std::memcpy(&vb, b.data() + p * 8 + size_t(k) * 2, 2);
                                errors.push_back(std::fabs(double(va) - double(vb)) / 65535.0 * 255.0);
                            }
                        }
                    }
                }
            }
        }
        std::sort(errors.begin(), errors.end());
        const double median = errors[errors.size() / 2];
        const double p99 = errors[size_t(double(errors.size() - 1) * 0.99)];
        std::printf("%-45s N %d through Process: median %.2f, 99th percentile %.2f, worst %.2f codes (8-bit)\n",
                    std::string(LutName(builtIn.id).value_or("")).c_str(), builtIn.size, median, p99, errors.back());
        // These are the same limits as the kernel-level test, so both paths keep the same promise.
        EXPECT_LE(median, builtIn.size >= 65 ? 1.0 : 2.0) << builtIn.id;
        EXPECT_LE(p99, builtIn.size >= 65 ? 3.0 : 8.0) << builtIn.id;
    }
}

} // namespace
} // namespace velkor::lumivar::test
