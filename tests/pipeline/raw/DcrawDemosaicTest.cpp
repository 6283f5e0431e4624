// Demosaicing against dcraw and a known image. ffmpeg's testsrc2 frame (colour bars, a gradient, sharp
// text and edges), scaled well below white, is mosaicked in each Bayer pattern into a 16-bit DNG. dcraw
// develops it in camera RGB without any scaling (`-o 0 -r 1 1 1 1 -4`) with its bilinear (-q 0) and
// AHD (-q 3) interpolation; PipelineRaw develops the same samples on pocl with a camera whose RGB is
// linear Rec.709, linear output and every tone stage off. Both are compared with the unmosaicked frame.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include <glm/glm.hpp>

#include "fixtures/dng/DngWriter.h"
#include "fixtures/dng/Tools.h"
#include "fixtures/pipeline/FakeRawMetadata.h"
#include "gpu/opencl/CL.h"
#include "gpu/opencl/Context.h"
#include "pipeline/PipelineRaw.h"
#include "WarmPipeline.h"
#include "reference/PipelineModel.h"

using namespace velkor::lumivar;
using namespace velkor::lumivar::test;

namespace {

// Interleaved R, G, B samples.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint16_t> rgb;
    uint16_t At(int x, int y, int c) const { return rgb[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)]; }
};

// A camera whose RGB is linear Rec.709 (D65): camera to Rec.709 is the identity.
const velkor::lumivar::testing::FakeProfile kRec709Camera(glm::inverse(pipeline::XYZD65ToColorSpace(COLOR_SPACE_REC709)),
                                         maths::color::WHITE_POINT_D65, {6504.0f, 0.0f});

struct Pattern {
    const char* name;
    eCfaPattern declared;
    std::array<int64_t, 4> colours; // of (0, 0), (1, 0), (0, 1), (1, 1): 0 R, 1 G, 2 B
};

const Pattern kPatterns[] = {
    {"RGGB", CFA_PATTERN_RGGB, {0, 1, 1, 2}},
    {"BGGR", CFA_PATTERN_BGGR, {2, 1, 1, 0}},
    {"GBRG", CFA_PATTERN_GBRG, {1, 2, 0, 1}},
    {"GRBG", CFA_PATTERN_GRBG, {1, 0, 2, 1}},
};

int ColourAt(const Pattern& p, int x, int y) { return int(p.colours[size_t((y & 1) * 2 + (x & 1))]); }

// ffmpeg's testsrc2 frame at 16 bits, scaled by 0.44 so that no stage near white takes part.
std::optional<RgbImage> TestImage()
{
    const int w = 320, h = 240;
    const auto bytes = RunCapture("ffmpeg -v error -f lavfi -i testsrc2=size=320x240 -frames:v 1 -pix_fmt rgb48le "
                                  "-f rawvideo - 2>/dev/null");
    if (!bytes || bytes->size() != size_t(w) * size_t(h) * 6)
        return std::nullopt;
    RgbImage image{w, h, std::vector<uint16_t>(size_t(w) * size_t(h) * 3)};
    for (size_t i = 0; i < image.rgb.size(); i++) {
        const unsigned v = unsigned((*bytes)[2 * i]) | unsigned((*bytes)[2 * i + 1]) << 8;
        image.rgb[i] = uint16_t(std::lround(double(v) * 0.44));
    }
    return image;
}

std::vector<uint16_t> Mosaic(const RgbImage& image, const Pattern& p)
{
    std::vector<uint16_t> samples(size_t(image.width) * size_t(image.height));
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++)
            samples[size_t(y) * size_t(image.width) + size_t(x)] = image.At(x, y, ColourAt(p, x, y));
    return samples;
}

// A 16-bit binary PPM (P6, big-endian samples) as `dcraw -4 -c` writes it.
std::optional<RgbImage> ParsePpm16(const std::vector<uint8_t>& bytes)
{
    size_t pos = 0;
    auto token = [&]() {
        while (pos < bytes.size() && std::isspace(bytes[pos]))
            ++pos;
        std::string t;
        while (pos < bytes.size() && !std::isspace(bytes[pos]))
            t += char(bytes[pos++]);
        return t;
    };
    if (token() != "P6")
        return std::nullopt;
    RgbImage image;
    try {
        image.width = std::stoi(token());
        image.height = std::stoi(token());
        if (std::stoi(token()) != 65535)
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    ++pos;
    const size_t count = size_t(image.width) * size_t(image.height) * 3;
    if (image.width <= 0 || image.height <= 0 || bytes.size() < pos || bytes.size() - pos < count * 2)
        return std::nullopt;
    image.rgb.resize(count);
    for (size_t i = 0; i < count; i++)
        image.rgb[i] = uint16_t(bytes[pos + 2 * i] << 8 | bytes[pos + 2 * i + 1]);
    return image;
}

// PSNR over all three channels against a 16-bit peak, leaving out a border of `border` pixels (edge
// handling differs between the two developers and is not what is compared).
double Psnr(const RgbImage& a, const RgbImage& truth, int border)
{
    double sum = 0.0;
    size_t n = 0;
    for (int y = border; y < truth.height - border; y++)
        for (int x = border; x < truth.width - border; x++)
            for (int c = 0; c < 3; c++) {
                const double d = double(a.At(x, y, c)) - double(truth.At(x, y, c));
                sum += d * d;
                n++;
            }
    const double mse = sum / double(n);
    return 10.0 * std::log10(65535.0 * 65535.0 / std::max(mse, 1e-12));
}

constexpr int kBorder = 6;

class DcrawDemosaic : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        context = std::shared_ptr<gpu::IContext>(gpu::opencl::Context::Create(CL_DEVICE_TYPE_ALL));
        if (context)
            pipeline = MakeWarmPipelineRaw(context);
    }
    static void TearDownTestSuite()
    {
        pipeline.reset();
        context.reset();
    }

    // Develops the samples as the declared pattern through PipelineRaw on pocl: camera RGB out, linear
    // (a gamma past the last curve), tone mapping, roll-offs, gamut compression and highlight recovery off.
    static RgbImage Develop(const std::vector<uint16_t>& samples, int w, int h, eCfaPattern declared)
    {
        const velkor::lumivar::testing::FakeRawMetadata metadata(declared, {w, h}, 65535, 0, &kRec709Camera);
        RawParameters p;
        p.gamma = eGamma(14);
        p.toneMapping = TONE_MAP_NONE;
        p.highlightRollOff = ROLL_OFF_NONE;
        p.shadowRollOff = ROLL_OFF_NONE;
        p.gamutCompression = GAMUT_COMPRESSION_OFF;
        p.highlightRecovery = HIGHLIGHT_RECOVERY_OFF;
        p.colorSpace = COLOR_SPACE_REC709;
        auto queue = context->CreateQueue(std::nullopt);
        auto image = context->CreateImage2D({w, h}, FORMAT_R16, gpu::MEMORY_DEVICE_ACCESS_READ,
                                            gpu::MEMORY_HOST_ACCESS_WRITE_ONLY, gpu::MEMORY_LOCATION_DEVICE, std::nullopt);
        std::vector<u8> bytes(samples.size() * 2);
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        queue->WriteImage2D(*image, {0, 0}, {w, h}, bytes, 0, std::nullopt);
        const u64 stride = u64(w) * 8;
        const u64 size = stride * u64(h);
        auto output = context->CreateBuffer(size, gpu::MEMORY_DEVICE_ACCESS_WRITE, gpu::MEMORY_HOST_ACCESS_READ_ONLY,
                                            gpu::MEMORY_LOCATION_DEVICE, std::nullopt);
        EXPECT_EQ(pipeline->Process({}, metadata, *queue, *image, *output, stride, FORMAT_RGBA16, nullptr, p, 0,
                                    DOWNSAMPLE_NONE, std::nullopt, std::nullopt),
                  core::ERROR_NONE);
        std::vector<u8> got(size);
        queue->ReadBuffer(*output, got, size);
        queue->Finish();
        RgbImage out{w, h, std::vector<uint16_t>(size_t(w) * size_t(h) * 3)};
        for (size_t i = 0; i < size_t(w) * size_t(h); i++)
            for (size_t c = 0; c < 3; c++)
                std::memcpy(&out.rgb[i * 3 + c], got.data() + i * 8 + c * 2, 2);
        return out;
    }

    static inline std::shared_ptr<gpu::IContext> context;
    static inline std::unique_ptr<pipeline::PipelineRaw> pipeline;
};

} // namespace

TEST_F(DcrawDemosaic, AtLeastAsCloseToTheTruthAsBilinear)
{
    if (!context)
        GTEST_SKIP() << "no OpenCL device";
    if (!HaveTool("dcraw") || !HaveTool("ffmpeg"))
        GTEST_SKIP() << "dcraw or ffmpeg is not installed";
    const auto truth = TestImage();
    ASSERT_TRUE(truth.has_value()) << "ffmpeg gave no testsrc2 frame";
    const int w = truth->width, h = truth->height;
    TempFolder dir;
    std::ostringstream table;
    table << std::fixed << std::setprecision(2) << "PSNR (dB, " << kBorder << "-pixel border left out):\n";
    for (const auto& pattern : kPatterns) {
        SCOPED_TRACE(pattern.name);
        const std::vector<uint16_t> samples = Mosaic(*truth, pattern);
        DngFrame frame;
        frame.width = uint32_t(w);
        frame.height = uint32_t(h);
        frame.bits = 16;
        frame.cfaPattern.assign(pattern.colours.begin(), pattern.colours.end());
        frame.segments = {PackRows(samples, uint32_t(w), 16)};
        // The camera of our profile: XYZ to camera is XYZ to linear Rec.709 under D65, neutral white.
        // dcraw's AHD judges homogeneity in CIELab through this matrix.
        frame.colorTags = false;
        const glm::mat3 xyzToCamera = pipeline::XYZD65ToColorSpace(COLOR_SPACE_REC709);
        std::vector<double> colorMatrix;
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                colorMatrix.push_back(double(xyzToCamera[c][r]));
        frame.ifd0 = {TiffEntry::SRationalOf(50721, colorMatrix), TiffEntry::RationalOf(50728, {1.0, 1.0, 1.0}),
                      TiffEntry::Short(50778, {21})};
        const auto path = dir / (std::string(pattern.name) + ".dng");
        WriteFile(path, BuildDng(frame));

        auto dcraw = [&](int quality) {
            const auto bytes = RunCapture("dcraw -c -4 -o 0 -r 1 1 1 1 -q " + std::to_string(quality) + " '" +
                                          path.string() + "' 2>/dev/null");
            return bytes ? ParsePpm16(*bytes) : std::nullopt;
        };
        const auto bilinear = dcraw(0);
        const auto ahd = dcraw(3);
        ASSERT_TRUE(bilinear && ahd);
        ASSERT_EQ(bilinear->width, w);
        ASSERT_EQ(bilinear->height, h);
        ASSERT_EQ(ahd->width, w);
        ASSERT_EQ(ahd->height, h);
        // Unscaled: dcraw's bilinear output keeps every recorded sample as it is.
        size_t changed = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                changed += bilinear->At(x, y, ColourAt(pattern, x, y)) != samples[size_t(y) * size_t(w) + size_t(x)];
        ASSERT_EQ(changed, 0u) << "dcraw scaled the samples";

        const RgbImage ours = Develop(samples, w, h, pattern.declared);
        const double psnrOurs = Psnr(ours, *truth, kBorder);
        const double psnrBilinear = Psnr(*bilinear, *truth, kBorder);
        const double psnrAhd = Psnr(*ahd, *truth, kBorder);
        EXPECT_GE(psnrOurs, psnrBilinear);
        // A wrong pattern or a lost channel drops far below either.
        EXPECT_GT(psnrOurs, 30.0);
        table << "  " << pattern.name << ": ours " << psnrOurs << ", dcraw -q 0 " << psnrBilinear << ", dcraw -q 3 "
              << psnrAhd << " (whole frame: " << Psnr(ours, *truth, 0) << ", " << Psnr(*bilinear, *truth, 0) << ", "
              << Psnr(*ahd, *truth, 0) << ")\n";
        RecordProperty(std::string(pattern.name) + "_psnr_ours", std::to_string(psnrOurs));
        RecordProperty(std::string(pattern.name) + "_psnr_dcraw_q0", std::to_string(psnrBilinear));
        RecordProperty(std::string(pattern.name) + "_psnr_dcraw_q3", std::to_string(psnrAhd));
    }
    std::cout << table.str();
}

// The pattern only decides where red and blue sit: the same samples declared with red and blue the
// other way round develop into one image with its red and blue exchanged.
TEST_F(DcrawDemosaic, RedAndBlueDeclaredTheOtherWayRoundExchange)
{
    if (!context)
        GTEST_SKIP() << "no OpenCL device";
    const int w = 64, h = 48;
    std::vector<uint16_t> samples(size_t(w) * size_t(h));
    uint32_t seed = 11;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            seed = reference::Rand1D(seed + 1);
            // A gradient, an edge and noise, all below 0.45.
            const double v = 3000.0 + 250.0 * x + (y > 20 ? 9000.0 : 0.0) + double(seed % 2000);
            samples[size_t(y) * size_t(w) + size_t(x)] = uint16_t(v);
        }
    const std::pair<eCfaPattern, eCfaPattern> pairs[] = {{CFA_PATTERN_RGGB, CFA_PATTERN_BGGR},
                                                         {CFA_PATTERN_GBRG, CFA_PATTERN_GRBG}};
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(int(first));
        const RgbImage a = Develop(samples, w, h, first);
        const RgbImage b = Develop(samples, w, h, second);
        int worst = 0, redBlue = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                for (int c = 0; c < 3; c++)
                    worst = std::max(worst, std::abs(int(a.At(x, y, c)) - int(b.At(x, y, 2 - c))));
                redBlue = std::max(redBlue, std::abs(int(a.At(x, y, 0)) - int(a.At(x, y, 2))));
            }
        // The camera-to-Rec.709 matrix is the identity only to float precision.
        EXPECT_LE(worst, 1);
        EXPECT_GT(redBlue, 1000); // red and blue differ, so an exchange shows
    }
}
