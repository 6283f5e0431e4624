// The pipeline kernels on pocl against the reference model, end to end: every colour-filter pattern and
// monochrome, with and without linearisation, full and half size, every flip, three output formats,
// curves, LUT and crop; then the byte-level cases of the output stage.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "KernelRunner.h"
#include "PipelineFixtures.h"

using namespace velkor::lumivar;
using namespace velkor::lumivar::test;

namespace {

// One end-to-end configuration. downsample 1 halves the output in Build, and downsample 2 is set
// only by the quarter test. Flip bit 1 mirrors x and bit 2 mirrors y, as Compare undoes them.
// format and gamma are passed through unchanged as kernel codes.
struct EndToEndCase {
    Cfa cfa;
    bool linearise;
    int downsample;
    int flip;
    int format;
    int gamma;
    bool lut;
    int crop; // 0 none, 1 (10, 6), 2 (3, 1)
    int variant; // which development settings
};

// Labels each case in failure messages, because the loop in EveryAxisMatchesTheReferenceModel runs
// all cases inside one test.
std::string Describe(const EndToEndCase& c)
{
    std::ostringstream s;
    s << CfaName(c.cfa) << (c.linearise ? " linearised" : "") << " downsample " << c.downsample << " flip " << c.flip
      << " format " << c.format << " gamma " << c.gamma << (c.lut ? " LUT" : "") << " crop " << c.crop << " variant "
      << c.variant;
    return s.str();
}

// A steep 12-bit linearisation curve.
const std::vector<uint16_t>& SteepTable()
{
    // The table is built once on first use. Its 4096 entries cover 12-bit codes, and the exponent
    // 1.7 compresses the darks: code 256 maps to about 589 and code 3900 to about 60320.
    static const std::vector<uint16_t> table = [] {
        std::vector<uint16_t> t(4096);
        for (size_t i = 0; i < t.size(); i++)
            t[i] = uint16_t(std::lround(65535.0 * std::pow(double(i) / 4095.0, 1.7)));
        return t;
    }();
    return table;
}

const reference::Lut3D& WarmLut()
{
    // A 17-point warming LUT. MakeLut clamps each result into [0, 1], so the offsets +0.03 and
    // +0.05 r cannot overflow the 16-bit entries.
    static const reference::Lut3D lut = MakeLut(17, [](double r, double g, double b) {
        return std::array<double, 3>{std::pow(r, 0.9) * 0.95 + 0.03, g * 0.9 + 0.05 * r, b * 0.8 + 0.1 * g * g};
    });
    return lut;
}

// Turns a case into a 64 x 48 raw plus kernel arguments. Every case shares the same colour
// arguments, so differences come only from the case's axes.
KernelCase Build(const EndToEndCase& c)
{
    KernelCase k;
    const int w = 64, h = 48;
    auto& a = k.args;
    if (c.linearise) {
        // 12-bit codes through the table; levels in the table's output units.
        const auto& t = SteepTable();
        // 12-bit codes with black 256 and white 3900, clamped at 4095. The patches above white
        // therefore reach the clamp.
        k.raw = MakeRaw(c.cfa, w, h, 256, 3900, 4095, 65535.0f);
        a.linearizeTable = &t;
        a.linearizeTableRange = 65535.0f;
        // Black and white are given after linearisation, as the table's outputs at the raw black
        // and white codes, normalised by 65535.
        a.blackWhiteLevel = {t[256] / 65535.0f, t[3900] / 65535.0f};
    } else {
        // 16-bit codes with black 2048 and white 60000. Scene values above 1 can still exceed
        // white up to 65535 before clamping.
        k.raw = MakeRaw(c.cfa, w, h, 2048, 60000, 65535, 65535.0f);
        a.blackWhiteLevel = {2048 / 65535.0f, 60000 / 65535.0f};
    }
    a.layout = CfaLayout(c.cfa);
    a.bayerKernel = c.cfa != Cfa::Mono;
    a.bayerRedBlueOrder = CfaRedBlueOrder(c.cfa);
    const ColourArgs colour = PlausibleCamera();
    a.rawToDisplay = colour.rawToDisplay;
    a.cameraWhite = colour.cameraWhite;
    a.cameraWhiteNormalised = colour.cameraWhiteNormalised;
    a.rawLuminanceWeights = colour.rawLuminanceWeights;

    std::array<int, 2> active{w, h};
    // The offset counts 2 x 2 quads, half the crop origin. Crop (10, 6) gives (5, 3) and crop (3,
    // 1) gives (1, 0). active is the cropped size in raw pixels.
    if (c.crop == 1) {
        a.offset = {5, 3};
        active = {40, 28};
    } else if (c.crop == 2) {
        a.offset = {1, 0};
        active = {56, 44};
    }
    // Half size maps each quad to one pixel. Crop 1 at half size gives a 20 x 14 output.
    const int factor = c.downsample == 1 ? 2 : 1;
    a.downsample = c.downsample;
    a.outputDimensions = {active[0] / factor, active[1] / factor};
    // The stride is three pixels wider than a row. This makes the kernel honour a stride that
    // differs from the width, and Compare checks the padding bytes too.
    a.outputStridePixels = a.outputDimensions[0] + 3;
    a.outputFormat = c.format;
    a.imageFlip = c.flip;
    a.gamma = c.gamma;
    a.frameIndex = 17 + c.variant;
    k.lut = c.lut;
    if (c.lut)
        a.lut = &WarmLut();

    // Cases cycle the variant through 0..3. Each branch turns a different group of tone, roll-off
    // and dither settings away from their defaults.
    switch (c.variant % 4) {
    case 0: // defaults of an empty settings record
        a.exposure = 1.0f;
        break;
    case 1:
        a.exposure = 1.41421356f;
        a.saturation = 1.3f;
        a.contrast = 25 * 0.002f;
        a.exposureShadows = 30 * 0.008f;
        a.highlightRollOff = 2;
        a.shadowRollOff = 1;
        a.dither = 2;
        a.halfDitherIntensity = 50 * 0.5f * 0.075f;
        break;
    case 2:
        a.exposure = 0.7f;
        a.exposureBlacks = 40 * 0.00015f;
        a.exposureHighlights = -35 * 0.00625f;
        a.toneMappingOperator = 0;
        a.highlightRollOff = 3;
        a.highlightRecovery = 0;
        a.gamutCompression = 0;
        a.dither = 1;
        a.halfDitherIntensity = 60 * 0.5f;
        a.outputBlackWhiteMaxLevel = {0.02f, 0.95f, 32768.0f / 65535.0f};
        break;
    default:
        a.exposure = 2.0f;
        a.saturation = 0.6f;
        a.contrast = -30 * 0.002f;
        a.shadowRollOff = 3;
        a.highlightRollOff = 0;
        a.exposureHighlights = 50 * 0.00625f;
        break;
    }
    // dither 1 takes the analogue tables. Every other value, including no dither, takes the
    // digital ones, so the arguments are always filled.
    a.ditherIntensityTable = DitherIntensity(a.dither == 1 ? 1 : 2);
    a.ditherSaturationTable = DitherSaturation(a.dither == 1 ? 1 : 2);
    return k;
}

// Compares kernel and model outputs component by component; reports the worst one with the model's
// encoded value.
void Compare(const KernelCase& k, const std::vector<uint8_t>& gpu, const std::vector<uint8_t>& model,
             const std::string& what)
{
    // The sizes must match before the loops below index model with gpu's offsets.
    ASSERT_EQ(gpu.size(), model.size());
    const auto& a = k.args;
    // 8-bit formats pack four bytes per pixel. All other formats pack four little-endian u16, 8
    // bytes per pixel.
    const bool eight = reference::FormatBits(a.outputFormat) == 8;
    const int bpp = eight ? 4 : 8;
    // body spans full stride rows. Any byte beyond it must still hold the 0xAB guard.
    const size_t body = size_t(a.outputStridePixels) * size_t(a.outputDimensions[1]) * size_t(bpp);
    // Guard bytes after the image untouched.
    for (size_t i = body; i < gpu.size(); i++)
        ASSERT_EQ(gpu[i], 0xAB) << what << ": wrote past the image at byte " << i;
    int worst = -1;
    size_t worstAt = 0;
    // Steps one byte or one u16 at a time and keeps the first position of the largest absolute
    // difference.
    for (size_t i = 0; i < body; i += eight ? 1 : 2) {
        int g = eight ? gpu[i] : int(gpu[i] | (gpu[i + 1] << 8));
        int m = eight ? model[i] : int(model[i] | (model[i + 1] << 8));
        if (std::abs(g - m) > worst) {
            worst = std::abs(g - m);
            worstAt = i;
        }
    }
    // Allows one 8-bit code or two 16-bit codes of difference between the float kernel and the
    // model.
    const int tolerance = eight ? 1 : 2;
    if (worst > tolerance) {
        const size_t pixel = worstAt / size_t(bpp);
        // x can land in the stride padding, at or past outputDimensions[0].
        const int x = int(pixel % size_t(a.outputStridePixels)), y = int(pixel / size_t(a.outputStridePixels));
        // Undo the flip to find the work item.
        int ux = (a.imageFlip & 1) ? a.outputDimensions[0] - 1 - x : x;
        int uy = (a.imageFlip & 2) ? a.outputDimensions[1] - 1 - y : y;
        // DevelopQuad works on a 2 x 2 quad, and i picks its pixel. For example, ux 5 and uy 2
        // give quad (2, 1) and i = 0 x 2 + 1 = 1.
        auto q = reference::DevelopQuad<float>(k.raw, ux / 2, uy / 2, a);
        const int i = (uy & 1) * 2 + (ux & 1);
        auto e = q.encoded[size_t(i)];
        auto f = q.final[size_t(i)];
        auto value = [&](const std::vector<uint8_t>& v) {
            return eight ? int(v[worstAt]) : int(v[worstAt] | (v[worstAt + 1] << 8));
        };
        ADD_FAILURE() << what << ": worst difference " << worst << " codes at pixel (" << x << ", " << y
                      << ") component " << (worstAt % size_t(bpp)) / (eight ? 1 : 2) << ": kernel " << value(gpu)
                      << ", model " << value(model) << "; model encoded (" << e.x << ", " << e.y << ", " << e.z
                      << "), final (" << f[0] << ", " << f[1] << ", " << f[2] << ")";
    }
}

// Forty cases whose axes cycle with different periods, so many combinations occur. For example, i
// = 7 gives GBRG, linearised, half size, flip 2, format 10, gamma 2, LUT, crop 0 and variant 3.
std::vector<EndToEndCase> Cases()
{
    std::vector<EndToEndCase> cases;
    const Cfa cfas[] = {Cfa::RGGB, Cfa::BGGR, Cfa::GBRG, Cfa::GRBG, Cfa::Mono};
    const int formats[] = {9, 10, 1};
    const int gammas[] = {0, 2, 3, 11, 99};
    for (int i = 0; i < 40; i++) {
        EndToEndCase c;
        c.cfa = cfas[i % 5];
        c.linearise = (i / 5) % 2 == 1;
        c.downsample = (i / 2) % 2;
        c.flip = (i / 3) % 4;
        c.format = formats[i % 3];
        c.gamma = gammas[(i / 4) % 5];
        c.lut = (i / 7) % 2 == 1;
        // crop and downsample both derive from i / 2, so they advance together.
        c.crop = (i / 2) % 3;
        c.variant = i % 4;
        cases.push_back(c);
    }
    return cases;
}

} // namespace

TEST(PipelineKernel, EveryAxisMatchesTheReferenceModel)
{
    for (const auto& c : Cases()) {
        const std::string what = Describe(c);
        KernelCase k = Build(c);
        auto gpu = RunKernelCase(SharedEnv(), SharedPrograms(), k);
        auto model = ModelKernelCase<float>(k);
        Compare(k, gpu, model, what);
    }
}

TEST(PipelineKernel, BayerClipWithoutProfileRunsTheMonoKernelOfItsProgram)
{
    EndToEndCase c{Cfa::RGGB, false, 0, 0, 9, 0, false, 0, 0};
    KernelCase k = Build(c);
    // The mono kernel reads each mosaic site as a grey value, so the output must still show the
    // CFA.
    k.args.bayerKernel = false; // program (0, 1), kernel "Process"
    auto gpu = RunKernelCase(SharedEnv(), SharedPrograms(), k);
    auto model = ModelKernelCase<float>(k);
    Compare(k, gpu, model, "Bayer program, mono kernel");
    // The mosaic shows through: neighbouring sites of different colour differ, and every pixel is grey.
    uint16_t p0[4], p1[4];
    // Format 9 has 8 bytes per pixel. Pixels 10 and 11 of row 0 are RGGB sites of red (x even) and
    // green (x odd).
    std::memcpy(p0, gpu.data() + 8 * 10, 8);
    std::memcpy(p1, gpu.data() + 8 * 11, 8);
    EXPECT_EQ(p0[0], p0[1]);
    EXPECT_EQ(p0[1], p0[2]);
    EXPECT_NE(p0[0], p1[0]);
}

namespace {

// A flat mono case whose every output value is the output black level: (v x 0 + black) x max.
KernelCase ConstantOutput(float value, int format)
{
    // With output black equal to white, the developed value is multiplied by zero. The raw content
    // therefore cannot affect the result.
    KernelCase k;
    k.raw = MakeRaw(Cfa::Mono, 8, 8, 2048, 60000, 65535, 65535.0f);
    auto& a = k.args;
    a.layout = reference::Layout::Mono;
    a.bayerKernel = false;
    a.blackWhiteLevel = {2048 / 65535.0f, 60000 / 65535.0f};
    a.gamma = 99;
    a.outputDimensions = {8, 8};
    a.outputStridePixels = 8;
    a.outputFormat = format;
    a.outputBlackWhiteMaxLevel = {value, value, 1.0f};
    return k;
}

} // namespace

TEST(PipelineKernel, OutputConversionClampsAndTruncates)
{
    struct Row {
        float value;
        int format;
        uint16_t expected;
    };
    // 0.5 x 65535 = 32767.5 and 0.5 x 255 = 127.5 both truncate. Values outside [0, 1] clamp to 0
    // or full scale.
    const Row rows[] = {
        {1.0f, 9, 65535}, {-0.1f, 9, 0}, {1.5f, 9, 65535}, {0.5f, 9, 32767}, {0.5f, 1, 127}, {1.0f, 3, 255}, {-3.0f, 3, 0},
    };
    for (const auto& r : rows) {
        auto out = RunKernelCase(SharedEnv(), SharedPrograms(), ConstantOutput(r.value, r.format));
        SCOPED_TRACE(testing::Message() << "value " << r.value << " format " << r.format);
        if (r.format == 9) {
            uint16_t px[4];
            std::memcpy(px, out.data(), 8);
            EXPECT_EQ(px[0], r.expected);
            EXPECT_EQ(px[1], r.expected);
            EXPECT_EQ(px[2], r.expected);
            EXPECT_EQ(px[3], 0); // the fourth u16 is always 0
        } else {
            // Formats 1 and 3 are 8-bit, so the first byte is component 0 and the fourth byte must
            // be 0.
            EXPECT_EQ(out[0], r.expected);
            EXPECT_EQ(out[3], 0);
        }
    }
}

TEST(PipelineKernel, FormatsWithoutFourComponentsWriteNothing)
{
    for (int format : {5, 6, 12, 13, 0, 2}) {
        auto k = ConstantOutput(0.5f, format);
        // Only the first 64 bytes of the second run are checked, and each must still be the 0xAB
        // guard.
        k.args.outputFormat = 10; // sizes the buffer like a 16-bit format
        auto untouched = RunKernelCase(SharedEnv(), SharedPrograms(), k);
        k.args.outputFormat = format;
        auto out = RunKernelCase(SharedEnv(), SharedPrograms(), k);
        for (uint8_t b : std::vector<uint8_t>(out.begin(), out.begin() + 64))
            EXPECT_EQ(b, 0xAB) << "format " << format;
        (void)untouched;
    }
}

TEST(PipelineKernel, ComponentOrderOfTheFourComponentFormats)
{
    // A flat grey field developed through a diagonal display matrix: R 0.4, G 0.2, B 0.1 everywhere.
    KernelCase k;
    k.raw.width = k.raw.height = 8;
    // All 64 sites hold the same code, so every CFA site reads 0.4 and the Bayer kernel sees a
    // grey field.
    k.raw.samples.assign(64, uint16_t(0.4 * 65535));
    auto& a = k.args;
    a.layout = reference::Layout::BlueTopLeft;
    a.bayerRedBlueOrder = 1;
    a.rawToDisplay = {{{1, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.25f}}};
    a.gamma = 99;
    a.toneMappingOperator = 0;
    a.highlightRollOff = 0;
    a.gamutCompression = 0;
    a.highlightRecovery = 0;
    a.outputDimensions = {8, 8};
    a.outputStridePixels = 8;
    struct Row {
        int format;
        std::array<int, 3> order; // which of R, G, B lands in components 0, 1, 2
    };
    // Formats 9, 8 and 1 store blue first. Formats 10, 11, 7 and 3 store red first.
    const Row rows[] = {{9, {2, 1, 0}}, {8, {2, 1, 0}}, {10, {0, 1, 2}}, {11, {0, 1, 2}}, {7, {0, 1, 2}}, {1, {2, 1, 0}}, {3, {0, 1, 2}}};
    const float rgb[3] = {0.4f, 0.2f, 0.1f};
    for (const auto& r : rows) {
        a.outputFormat = r.format;
        auto out = RunKernelCase(SharedEnv(), SharedPrograms(), k);
        const bool eight = reference::FormatBits(r.format) == 8;
        for (int c = 0; c < 3; c++) {
            int v = eight ? out[size_t(c)] : int(out[size_t(2 * c)] | (out[size_t(2 * c + 1)] << 8));
            // For example, format 9 component 0 expects blue: 0.1 x 65535 = 6553.5, within 3
            // codes.
            double expected = rgb[r.order[size_t(c)]] * (eight ? 255.0 : 65535.0);
            EXPECT_NEAR(v, expected, eight ? 1.5 : 3.0) << "format " << r.format << " component " << c;
        }
        EXPECT_EQ(eight ? out[3] : int(out[6] | (out[7] << 8)), 0) << "format " << r.format;
    }
}

TEST(PipelineKernel, FlipYWritesRowZeroToTheLastRows)
{
    EndToEndCase c{Cfa::BGGR, false, 0, 0, 9, 0, false, 0, 1};
    KernelCase k = Build(c);
    auto plain = RunKernelCase(SharedEnv(), SharedPrograms(), k);
    k.args.imageFlip = 2;
    auto flipped = RunKernelCase(SharedEnv(), SharedPrograms(), k);
    // row is the bytes of one stride row. Only the width's bytes are compared, so the padding
    // plays no part.
    const size_t row = size_t(k.args.outputStridePixels) * 8;
    const int h = k.args.outputDimensions[1];
    const size_t width = size_t(k.args.outputDimensions[0]) * 8;
    EXPECT_EQ(0, std::memcmp(plain.data(), flipped.data() + size_t(h - 1) * row, width));
    EXPECT_EQ(0, std::memcmp(plain.data() + row, flipped.data() + size_t(h - 2) * row, width));
}

TEST(PipelineKernel, OddSizeLeavesTheLastColumnAndRowUnwritten)
{
    EndToEndCase c{Cfa::GRBG, false, 0, 0, 9, 0, false, 0, 0};
    KernelCase k = Build(c);
    // Thirteen columns by nine rows cannot be filled by 2 x 2 quads. Quads cover only 12 x 8, and
    // the rest keeps the guard.
    k.args.outputDimensions = {13, 9};
    k.args.outputStridePixels = 13;
    auto out = RunKernelCase(SharedEnv(), SharedPrograms(), k);
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 13; x++) {
            const bool written = x < 12 && y < 8;
            const uint8_t* p = out.data() + (size_t(y) * 13 + size_t(x)) * 8;
            // A written pixel has its fourth u16 at 0. An unwritten one still holds 0xAB there.
            EXPECT_EQ(p[6] == 0 && p[7] == 0, written) << x << ", " << y;
        }
}

TEST(PipelineKernel, QuarterDownsampleDevelopsFromZeros)
{
    EndToEndCase c{Cfa::RGGB, false, 0, 0, 9, 99, false, 0, 0};
    KernelCase k = Build(c);
    k.args.downsample = 2;
    // 64 x 48 divided by 4 gives 16 x 12, one output pixel per 4 x 4 raw block.
    k.args.outputDimensions = {16, 12};
    k.args.outputStridePixels = 16;
    k.args.toneMappingOperator = 0;
    k.args.blackWhiteLevel = {0.0f, 1.0f};
    k.args.outputBlackWhiteMaxLevel = {0.25f, 1.0f, 1.0f}; // zero in, 0.25 out
    auto out = RunKernelCase(SharedEnv(), SharedPrograms(), k);
    Compare(k, out, ModelKernelCase<float>(k), "quarter");
    uint16_t px[4];
    std::memcpy(px, out.data(), 8);
    // The output black 0.25 gives 0.25 x 65535 = 16383.75, which truncates to 16383.
    EXPECT_EQ(px[0], 16383);
}

TEST(PipelineKernel, CropOffsetIsHalfTheOriginUnscaled)
{
    // Crop (3, 1) gives the offset (1, 0): reading starts at (2, 0), also at half size.
    for (int downsample : {0, 1}) {
        EndToEndCase c{Cfa::Mono, false, downsample, 0, 9, 99, false, 2, 0};
        KernelCase k = Build(c);
        k.args.toneMappingOperator = 0;
        auto out = RunKernelCase(SharedEnv(), SharedPrograms(), k);
        Compare(k, out, ModelKernelCase<float>(k), "crop (3, 1)");
        // Full size: output (0, 0) is raw (2, 0).
        if (downsample == 0) {
            uint16_t px[4];
            std::memcpy(px, out.data(), 8);
            // Output (0, 0) must equal raw sample 2, row 0 column 2, normalised by the black and
            // white levels with gamma 99 and tone mapping 0.
            const double v = (k.raw.samples[2] / 65535.0 - k.args.blackWhiteLevel[0]) /
                             (k.args.blackWhiteLevel[1] - k.args.blackWhiteLevel[0]);
            EXPECT_NEAR(px[0], v * 65535.0, 2.0);
        }
    }
}

TEST(PipelineKernel, NanAndInfiniteExposureGiveZeroOrFullScale)
{
    for (int cfa : {0, 4}) {
        for (float exposure : {std::nanf(""), INFINITY, -INFINITY}) {
            EndToEndCase c{cfa == 0 ? Cfa::RGGB : Cfa::Mono, false, 0, 0, 9, 0, false, 0, 0};
            KernelCase k = Build(c);
            k.args.exposure = exposure;
            auto out = RunKernelCase(SharedEnv(), SharedPrograms(), k);
            SCOPED_TRACE(testing::Message() << CfaName(c.cfa) << " exposure " << exposure);
            // The loops read only the visible pixels and their first three u16, skipping stride
            // padding and the zero fourth component.
            const size_t body = size_t(k.args.outputStridePixels) * size_t(k.args.outputDimensions[1]) * 8;
            std::map<int, int> seen;
            for (int y = 0; y < k.args.outputDimensions[1]; y++)
                for (int x = 0; x < k.args.outputDimensions[0]; x++)
                    for (int ch = 0; ch < 3; ch++) {
                        size_t i = (size_t(y) * size_t(k.args.outputStridePixels) + size_t(x)) * 8 + size_t(ch) * 2;
                        seen[out[i] | (out[i + 1] << 8)]++;
                    }
            (void)body;
            for (const auto& [value, count] : seen)
                EXPECT_TRUE(value == 0 || value == 65535) << "value " << value << " seen " << count << " times";
            // NaN or negative infinite exposure must give all zeros. Positive infinity may also
            // give full scale.
            if (std::isnan(exposure) || exposure < 0)
                EXPECT_EQ(seen.count(65535), 0u);
        }
    }
}

TEST(PipelineKernel, IdentityLutEqualsNoLut)
{
    const auto identity = MakeLut(33, [](double r, double g, double b) { return std::array<double, 3>{r, g, b}; });
    for (Cfa cfa : {Cfa::RGGB, Cfa::Mono}) {
        EndToEndCase c{cfa, false, 0, 0, 9, 0, false, 0, 1};
        KernelCase k = Build(c);
        auto plain = RunKernelCase(SharedEnv(), SharedPrograms(), k);
        k.lut = true;
        k.args.lut = &identity;
        auto withLut = RunKernelCase(SharedEnv(), SharedPrograms(), k);
        int worst = 0;
        // Compares every u16 of both buffers, including padding and guard bytes, which are equal
        // in both runs.
        for (size_t i = 0; i + 1 < plain.size(); i += 2)
            worst = std::max(worst, std::abs(int(plain[i] | (plain[i + 1] << 8)) - int(withLut[i] | (withLut[i + 1] << 8))));
        EXPECT_LE(worst, 1) << CfaName(cfa);
    }
}

TEST(PipelineKernel, MonoWithLutGivesColour)
{
    // Maps red input to (r, 0.5 r, 0.25 r), so a grey input becomes an orange tint.
    const auto tint = MakeLut(9, [](double r, double, double) { return std::array<double, 3>{r, r * 0.5, r * 0.25}; });
    EndToEndCase c{Cfa::Mono, false, 0, 0, 10, 0, false, 0, 0};
    KernelCase k = Build(c);
    k.lut = true;
    k.args.lut = &tint;
    auto out = RunKernelCase(SharedEnv(), SharedPrograms(), k);
    Compare(k, out, ModelKernelCase<float>(k), "mono LUT");
    uint16_t px[4];
    // Pixel 20 of row 0. Format 10 stores red first, so the tint gives R > G > B.
    std::memcpy(px, out.data() + 8 * 20, 8);
    EXPECT_GT(px[0], px[1]);
    EXPECT_GT(px[1], px[2]);
}
