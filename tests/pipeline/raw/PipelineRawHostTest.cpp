// The host side of raw development on a recording GPU context: programs, kernel choice, argument
// values, LUT lookups, the mended faults and the output sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include <glm/glm.hpp>

#include "fixtures/gpu/RecordingContext.h"
#include "fixtures/pipeline/FakeRawMetadata.h"
#include "pipeline/ILut.h"
#include "pipeline/KernelArguments.h"
#include "pipeline/PipelineRaw.h"

using namespace velkor::lumivar;
using namespace velkor::lumivar::testing;
using pipeline::PipelineRaw;

namespace {

// The host tests' clip: 16-bit samples between black 2048 and white 60000.
class FakeMetadata final : public FakeRawMetadata {
public:
    FakeMetadata(eCfaPattern cfa, glm::ivec2 dims) : FakeRawMetadata(cfa, dims, 60000, 2048) {}
};

// Provides a 3D LUT whose GetImage returns one of three things: the recording image, an image that
// always reports invalid when constructed with valid false, or null when hasImage is cleared.
// LutLookups switches between these results through the public fields.
class FakeLut final : public io::ILut3D {
public:
    // The recording image is an n × n × n cube, so GetSize reports n on each axis; the CUDA
    // kernels receive n as lutSize.
    explicit FakeLut(int n, bool valid = true) : image(glm::ivec3(n), FORMAT_RGBA16, nullptr), mValid(valid) {}
    const std::string& GetTitle() const override { return title; }
    bool IsLoaded() const override { return loaded; }
    // GetImage is a const method but returns a non-const pointer, so const_cast is needed to hand
    // out either member.
    gpu::IImage3D* GetImage() const override { return hasImage ? (mValid ? static_cast<gpu::IImage3D*>(const_cast<RecordingImage3D*>(&image)) : const_cast<InvalidImage3D*>(&invalid)) : nullptr; }
    eFormat GetFormat() const override { return FORMAT_RGBA16; }
    glm::ivec3 GetSize() const override { return image.GetDimensions(); }
    // Reports a 33 × 33 × 33 RGBA16 image that is never valid and has size 0, so the pipeline
    // receives an image object it must reject.
    struct InvalidImage3D final : gpu::IImage3D {
        gpu::eMemoryLocation GetMemoryLocation() const override { return gpu::MEMORY_LOCATION_DEVICE; }
        gpu::eMemoryDeviceAccess GetDeviceAccess() const override { return gpu::MEMORY_DEVICE_ACCESS_READ; }
        gpu::MemoryHostAccess GetHostAccess() const override { return gpu::MEMORY_HOST_ACCESS_WRITE_ONLY; }
        uint64_t GetSize() const override { return 0; }
        std::string GetName() const override { return {}; }
        bool IsValid() const override { return false; }
        void* GetNativeHandle() const override { return nullptr; }
        eFormat GetFormat() const override { return FORMAT_RGBA16; }
        glm::ivec3 GetDimensions() const override { return {33, 33, 33}; }
    };
    std::string title;
    bool loaded = true;
    bool hasImage = true;
    RecordingImage3D image;
    InvalidImage3D invalid;

private:
    bool mValid;
};

// Records each lookup as "builtin <enum value>" or "custom <path>", and LutLookups compares these
// strings. A built-in lookup runs onLookup before returning, and it prefers the owned LUT over
// result. A custom lookup always returns result.
class FakeLibrary final : public decoders::ILutLibrary {
public:
    std::vector<std::string> calls;
    io::ILut* result = nullptr;
    std::function<void()> onLookup;
    std::unique_ptr<FakeLut> owned; // a LUT that dies with the library
    io::ILut* GetBuiltInLut(eLut lut) override
    {
        calls.push_back("builtin " + std::to_string(int(lut)));
        if (onLookup)
            onLookup();
        return owned ? owned.get() : result;
    }
    io::ILut* GetCustomLut(const std::filesystem::path& path) override
    {
        calls.push_back("custom " + path.string());
        return result;
    }
};

// Constructs a pipeline against a recording context, then creates a valid 64 × 48 raw image, an
// output buffer of 8 bytes per pixel and a 4096 × 16 linearisation image.
struct Rig {
    std::shared_ptr<RecordingContext> context = std::make_shared<RecordingContext>();
    std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>();
    std::unique_ptr<PipelineRaw> pipeline;
    RecordingQueue queue;
    RecordingImage2D raw{{64, 48}, FORMAT_R16, true};
    RecordingBuffer output{64 * 48 * 8, true};
    std::unique_ptr<gpu::IImage2D> linearisation;

    explicit Rig(gpu::eComputeApi api = gpu::COMPUTE_API_OPENCL)
    {
        context->api = api;
        pipeline = std::make_unique<PipelineRaw>("/k", context, library, nullptr);
        linearisation = context->CreateImage2D({4096, 16}, FORMAT_R16, gpu::MEMORY_DEVICE_ACCESS_READ,
                                               gpu::MEMORY_HOST_ACCESS_WRITE_ONLY, gpu::MEMORY_LOCATION_DEVICE,
                                               std::nullopt);
        // The log is cleared after construction, so argument and launch records come only from
        // Process calls made through Run.
        context->log->Clear();
    }

    // The defaults describe a full-size BGRX16 frame with a 512-byte stride and frame index 7.
    // Passing withImage false hands the pipeline a null linearisation image.
    core::eError Run(const FakeMetadata& m, const RawParameters& p = RawParameters(), bool withImage = true,
                     decoders::FrameInfo info = {}, eDownsample ds = DOWNSAMPLE_NONE, eFormat format = FORMAT_BGRX16,
                     u64 stride = 64 * 8)
    {
        return pipeline->Process(info, m, queue, raw, output, stride, format, withImage ? linearisation.get() : nullptr,
                                 p, 7, ds, std::nullopt, std::nullopt);
    }

    // The value set at an index of the launched kernel.
    const ArgumentValue& Arg(uint32_t index) const
    {
        for (const auto& a : context->log->arguments)
            if (a.index == index)
                return a.value;
        throw std::out_of_range("argument " + std::to_string(index) + " not set");
    }
    // std::get throws std::bad_variant_access when the argument was set with a different type, so
    // the type check is part of every read.
    template <class T> T Get(uint32_t index) const { return std::get<T>(Arg(index)); }
    // Kernel yields an empty name when nothing was launched. Program reads the last launch without
    // checking, so it may only be called after a successful Run.
    std::string Kernel() const { return context->log->launches.empty() ? "" : context->log->launches.back().kernel; }
    size_t Program() const { return context->log->launches.back().program; }
};

// Returns the position of a named argument in the table KernelArguments builds for these flags, or
// −1 when that layout has no such argument.
int IndexOf(const std::string& name, bool bayer, bool lut, bool lin, gpu::eComputeApi api = gpu::COMPUTE_API_OPENCL)
{
    const auto t = pipeline::KernelArguments(bayer, lut, lin, api);
    for (size_t i = 0; i < t.size(); i++)
        if (t[i].name == name)
            return int(i);
    return -1;
}

} // namespace

// Constructing the pipeline must build all six programs inside a single BeginUse/EndUse pair, with
// no resource created outside it. The requests differ only in their defines: the three CFA
// variants come first, then the same three again with LINEARIZE. Every program exposes the same
// four kernels, so the chosen kernel name is independent of the chosen program.
TEST(PipelineRawHost, BuildsSixProgramsInsideOneUseBracket)
{
    auto context = std::make_shared<RecordingContext>();
    {
        PipelineRaw pipeline("/plugin/ImporterLumivar.prm", context, nullptr, nullptr);
        EXPECT_EQ(pipeline.GetName(), "Raw");
        EXPECT_EQ(context->beginUse, 1);
        EXPECT_EQ(context->endUse, 1);
        EXPECT_EQ(context->createdOutsideUse, 0);
        // ASSERT rather than EXPECT, because the loop below indexes all six requests and would
        // read past the end on a shorter list.
        ASSERT_EQ(context->requests.size(), 6u);
        const std::vector<std::vector<std::string>> defines = {{"BAYER_XGGX"},
                                                               {"BAYER_GXXG"},
                                                               {"MONOCHROME"},
                                                               {"LINEARIZE", "BAYER_XGGX"},
                                                               {"LINEARIZE", "BAYER_GXXG"},
                                                               {"LINEARIZE", "MONOCHROME"}};
        const std::vector<std::filesystem::path> headers = {
            "kernels/ComputeDefines.h", "kernels/ComputeFunctions.h", "kernels/ComputeMaths.h",
            "kernels/ComputeRandom.h",  "kernels/ComputeTypes.h",     "kernels/CUDAMaths.h",
            "kernels/cuda_fp16.h",      "kernels/cuda_fp16.hpp",      "kernels/Debayer.h",
            "kernels/Gamma.h",          "kernels/HighlightRecovery.h", "kernels/PipelineRaw.h",
            "kernels/RollOff.h",        "kernels/ToneMapOperator.h"};
        for (size_t i = 0; i < 6; i++) {
            const auto& r = context->requests[i];
            EXPECT_EQ(r.sourceName, "kernels/PipelineRaw");
            EXPECT_EQ(r.location, "/plugin/ImporterLumivar.prm");
            EXPECT_EQ(r.defines, defines[i]);
            EXPECT_EQ(r.headers, headers);
            EXPECT_EQ(r.kernelNames, (std::vector<std::string>{"ProcessBayer", "ProcessBayerLUT", "Process", "ProcessLUT"}));
            EXPECT_FALSE(r.name.has_value());
            EXPECT_EQ(r.buildOptions, std::set<gpu::eBuildOption>{gpu::BUILD_OPTION_FAST_MATH});
        }
        // Four dither tables: digital intensity, digital saturation, analogue intensity, analogue saturation.
        ASSERT_EQ(context->images1D.size(), 4u);
        EXPECT_EQ(context->images1D[0][0], 655);  // 0.010
        EXPECT_EQ(context->images1D[0][14], 1572); // 0.024
        EXPECT_EQ(context->images1D[1][0], 42597);
        EXPECT_EQ(context->images1D[1][15], 33422);
        EXPECT_EQ(context->images1D[2][8], 4194); // 0.064
        EXPECT_EQ(context->images1D[3][3], 13107);
    }
    EXPECT_EQ(context->beginUse, 2); // the destructor releases inside its own bracket
    EXPECT_EQ(context->endUse, 2);
    // Every program built in the constructor must be released by the destructor, so the count of
    // live programs returns to zero.
    EXPECT_EQ(context->log->programsAlive, 0);
}

// A build that fails partway through the six must still close the use bracket, let
// std::runtime_error escape the constructor, and release the programs already built.
TEST(PipelineRawHost, AFailedBuildStillEndsTheUse)
{
    auto context = std::make_shared<RecordingContext>();
    context->failBuildAt = 3;
    EXPECT_THROW({ PipelineRaw p("/k", context, nullptr, nullptr); }, std::runtime_error);
    EXPECT_EQ(context->beginUse, 1);
    EXPECT_EQ(context->endUse, 1);
    EXPECT_EQ(context->log->programsAlive, 0);
}

// When the context hands back an invalid 1D image for a dither table, construction throws, and the
// begin and end counts must still match.
TEST(PipelineRawHost, AnInvalidDitherTableFailsConstruction)
{
    auto context = std::make_shared<RecordingContext>();
    context->image1D = RecordingContext::eCreate::INVALID;
    EXPECT_THROW({ PipelineRaw p("/k", context, nullptr, nullptr); }, std::runtime_error);
    EXPECT_EQ(context->beginUse, context->endUse);
}

// DITHER_NONE yields two 16-entry tables of zeros. For analogue, the scale factor applies to
// intensity only: entry 8 is 0.064 × 65535 × 0.5 = 2097.12, truncated to 2097, while saturation
// keeps its unscaled value. An unrecognised dither value throws.
TEST(PipelineRawHost, TextureTables)
{
    pipeline::TextureTables t;
    pipeline::CreateTextureTables(t, DITHER_NONE, 1.0);
    EXPECT_EQ(t.intensity, std::vector<u16>(16, 0));
    EXPECT_EQ(t.saturation, std::vector<u16>(16, 0));
    pipeline::CreateTextureTables(t, DITHER_ANALOGUE, 0.5);
    EXPECT_EQ(t.intensity[8], u16(0.064 * 65535 * 0.5));
    EXPECT_EQ(t.saturation[0], 13107); // not scaled
    EXPECT_THROW(pipeline::CreateTextureTables(t, eDither(3), 1.0), std::runtime_error);
    // The call is repeated so that, beyond the exception type, the exact text of the message is
    // also checked.
    try {
        pipeline::CreateTextureTables(t, eDither(3), 1.0);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unrecognised texture for texture table creation");
    }
}

// Two independent choices are made per frame. The program is chosen by CFA pattern (RGGB/BGGR to
// request 0, GBRG/GRBG to 1, none to 2), plus 3 when a linearisation table is present, so GBRG
// with a table gives 4. The kernel is chosen by whether the clip has a profile (Bayer kernels) and
// whether a LUT is requested.
TEST(PipelineRawHost, ProgramAndKernelForEveryLayout)
{
    FakeProfile profile;
    struct Row {
        eCfaPattern cfa;
        bool table;
        bool profile;
        bool lut;
        gpu::eComputeApi api;
        size_t program; // index of the build request: (0,1) (0,2) (0,0) (1,1) (1,2) (1,0)
        const char* kernel;
        int order;
    };
    const Row rows[] = {
        {CFA_PATTERN_RGGB, false, true, false, gpu::COMPUTE_API_OPENCL, 0, "ProcessBayer", 0},
        {CFA_PATTERN_BGGR, false, true, true, gpu::COMPUTE_API_OPENCL, 0, "ProcessBayerLUT", 1},
        {CFA_PATTERN_GBRG, true, true, false, gpu::COMPUTE_API_OPENCL, 4, "ProcessBayer", 1},
        {CFA_PATTERN_GRBG, true, true, true, gpu::COMPUTE_API_CUDA, 4, "ProcessBayerLUT", 0},
        {CFA_PATTERN_NONE, false, false, false, gpu::COMPUTE_API_OPENCL, 2, "Process", -1},
        {CFA_PATTERN_NONE, true, false, true, gpu::COMPUTE_API_CUDA, 5, "ProcessLUT", -1},
        {CFA_PATTERN_RGGB, true, false, false, gpu::COMPUTE_API_OPENCL, 3, "Process", 0}, // Bayer without profile
        {CFA_PATTERN_GRBG, false, true, false, gpu::COMPUTE_API_CUDA, 1, "ProcessBayer", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "cfa " << r.cfa << " table " << r.table << " lut " << r.lut << " api " << r.api);
        Rig rig(r.api);
        FakeLut lut(33);
        // Every row gets a 33-cube LUT from the library, but only rows asking for a LUT should
        // select a LUT kernel.
        rig.library->result = &lut;
        FakeMetadata m(r.cfa, {64, 48});
        if (r.table)
            m.SetTable({0, 100, 200});
        if (r.profile)
            m.profile = &profile;
        RawParameters p;
        if (r.lut)
            p.lut = LUT_SLOG3_TO_REC709;
        ASSERT_EQ(rig.Run(m, p), core::ERROR_NONE);
        EXPECT_EQ(rig.Kernel(), r.kernel);
        EXPECT_EQ(rig.Program(), r.program);
        // The expected argument table is built from the same flags. Requiring equal size and index
        // i at position i means every argument is set exactly once, in order, on the launched
        // kernel.
        const auto table = pipeline::KernelArguments(r.profile, r.lut, r.table, r.api);
        ASSERT_EQ(rig.context->log->arguments.size(), table.size());
        for (size_t i = 0; i < table.size(); i++) {
            EXPECT_EQ(rig.context->log->arguments[i].index, i);
            EXPECT_EQ(rig.context->log->arguments[i].kernel, r.kernel);
        }
        if (r.profile)
            EXPECT_EQ(rig.Get<int32_t>(IndexOf("bayerRedBlueOrder", true, r.lut, r.table)), r.order);
        if (r.table) {
            // The two LINEARIZE arguments follow the table: 31 and 32 for ProcessBayer, 32 and 33 with a LUT.
            const int at = IndexOf("linearizeTable", r.profile, r.lut, r.table);
            // linearizeTable sits at 31 in ProcessBayer and 20 in Process, one later with a LUT
            // argument; for example, ProcessLUT with a table puts it at 21.
            EXPECT_EQ(at, (r.profile ? 31 : 20) + (r.lut ? 1 : 0));
            EXPECT_EQ(std::get<const gpu::IBuffer*>(rig.Arg(uint32_t(at))), rig.linearisation.get());
            // The second LINEARIZE argument, right after the table, must be 65535.0f.
            EXPECT_EQ(rig.Get<float>(uint32_t(at + 1)), 65535.0f);
        }
        // CUDA tables end with globalOffset. When a LUT is used, the entry before it carries the
        // LUT edge length, which is 33 here because that is the size the library's LUT was built
        // with.
        if (r.api == gpu::COMPUTE_API_CUDA) {
            const size_t n = table.size();
            EXPECT_EQ(table[n - 1].name, "globalOffset");
            if (r.lut)
                EXPECT_EQ(rig.Get<int32_t>(uint32_t(n - 2)), 33); // lutSize
        }
    }
}

// An unsupported pattern returns ERROR_UNSUPPORTED_FORMAT before any argument is set or kernel
// launched. The frame's pattern overrides the clip's in both directions: it rescues an unsupported
// clip, and an unknown frame value of 9 fails even on an RGGB clip.
TEST(PipelineRawHost, UnsupportedPatternReturns8WithoutSetting)
{
    Rig rig;
    FakeMetadata m(CFA_PATTERN_UNSUPPORTED, {64, 48});
    EXPECT_EQ(rig.Run(m), core::ERROR_UNSUPPORTED_FORMAT);
    EXPECT_TRUE(rig.context->log->arguments.empty());
    EXPECT_TRUE(rig.context->log->launches.empty());
    // A frame's own pattern overrides the clip's.
    decoders::FrameInfo info;
    info.cfaPattern = CFA_PATTERN_RGGB;
    EXPECT_EQ(rig.Run(m, RawParameters(), true, info), core::ERROR_NONE);
    info.cfaPattern = 9;
    FakeMetadata rggb(CFA_PATTERN_RGGB, {64, 48});
    EXPECT_EQ(rig.Run(rggb, RawParameters(), true, info), core::ERROR_UNSUPPORTED_FORMAT);
}

// Argument 3 is the exposure gain 2^stops. The metadata baseline is replaced by the baseline
// setting, which is replaced by the frame's exposure. Without a baseline, the stops are the
// exposure setting plus log2(EI / ISO): 0.5 + log2(1600 / 800) = 1.5, or log2(1600 / 400) = 2 when
// the ISO setting replaces the metadata's 800. A missing, zero or negative ISO, or a zero EI, adds
// no stops.
TEST(PipelineRawHost, Exposure)
{
    struct Row {
        float baseline;
        std::optional<float> baselineSetting, frameExposure, exposure;
        std::optional<int> metadataIso, isoSetting, exposureIndex;
        double expectedStops;
    };
    const Row rows[] = {
        {0.5f, {}, {}, {}, {}, {}, {}, 0.5},
        {0.5f, 1.25f, {}, {}, {}, {}, {}, 1.25},
        {0.5f, 1.25f, -0.75f, {}, {}, {}, {}, -0.75},
        {0.0f, {}, {}, 0.5f, 800, {}, 1600, 1.5}, // EI 1600 over ISO 800: one stop
        {0.0f, {}, {}, {}, 800, 400, 1600, 2.0},  // the ISO setting wins over the metadata
        {0.0f, {}, {}, {}, {}, {}, 1600, 0.0},    // EI without any ISO adds nothing
        {0.0f, {}, {}, {}, 0, {}, 1600, 0.0},     // ISO 0 counts as absent
        {0.0f, {}, {}, {}, 800, {}, 0, 0.0},      // so does an exposure index of 0
        {0.0f, {}, {}, {}, {}, -100, 1600, 0.0},
    };
    for (const auto& r : rows) {
        Rig rig;
        FakeMetadata m(CFA_PATTERN_NONE, {64, 48});
        m.SetBaseline(r.baseline);
        m.SetIso(r.metadataIso);
        RawParameters p;
        p.baselineExposure = r.baselineSetting;
        p.exposure = r.exposure;
        p.iso = r.isoSetting;
        p.exposureIndex = r.exposureIndex;
        decoders::FrameInfo info;
        info.exposure = r.frameExposure;
        ASSERT_EQ(rig.Run(m, p, true, info), core::ERROR_NONE);
        const float e = rig.Get<float>(3);
        // The finiteness check catches a log or division that a zero or negative ISO would
        // otherwise turn into inf or NaN.
        EXPECT_TRUE(std::isfinite(e));
        EXPECT_NEAR(e, std::pow(2.0, r.expectedStops), 1e-5) << r.expectedStops;
    }
}

// Argument 17 carries the dither enum (0 when unset), 18 the scaled intensity and 19 the intensity
// table. Analogue scales by 0.5, giving 50 → 25. Digital, and an unknown value such as 7, scale by
// 0.5 × 0.075, giving 50 → 1.875. Both NONE and an unset value give 0. Only analogue selects the
// analogue tables; every other case gets the digital pair.
TEST(PipelineRawHost, DitherIntensityAndTables)
{
    struct Row {
        std::optional<eDither> texture;
        float intensity;
        float expected;
        int tables; // 0 analogue pair, 1 digital pair
    };
    const Row rows[] = {{DITHER_ANALOGUE, 50, 25.0f, 0}, {DITHER_DIGITAL, 50, 1.875f, 1}, {DITHER_NONE, 50, 0.0f, 1},
                        {{}, 50, 0.0f, 1}, {eDither(7), 50, 1.875f, 1}};
    for (const auto& r : rows) {
        Rig rig;
        FakeProfile profile;
        FakeMetadata m(CFA_PATTERN_RGGB, {64, 48});
        m.profile = &profile;
        RawParameters p;
        p.texture = r.texture;
        p.textureIntensity = r.intensity;
        ASSERT_EQ(rig.Run(m, p), core::ERROR_NONE);
        EXPECT_FLOAT_EQ(rig.Get<float>(18), r.expected);
        EXPECT_EQ(rig.Get<int32_t>(17), r.texture ? int(*r.texture) : 0);
        // The intensity table's first entry tells the pair apart: analogue 0, digital 655.
        const auto* table = dynamic_cast<const RecordingImage1D*>(std::get<const gpu::IBuffer*>(rig.Arg(19)));
        ASSERT_NE(table, nullptr);
        u16 first = 0;
        std::memcpy(&first, table->bytes.data(), 2);
        EXPECT_EQ(first, r.tables == 0 ? 0 : 655);
    }
}

// With a default RawParameters on a profiled RGGB clip, every argument must take its default.
// Black and white are normalised by 65535, so 2048 and 60000 become about 0.03125 and 0.9155. The
// launch covers 32 × 24, half the 64 × 48 raw in each axis, starting at the origin.
TEST(PipelineRawHost, EmptyRecordDefaults)
{
    Rig rig;
    FakeProfile profile;
    FakeMetadata m(CFA_PATTERN_RGGB, {64, 48});
    m.profile = &profile;
    ASSERT_EQ(rig.Run(m), core::ERROR_NONE);
    EXPECT_EQ(rig.Get<int32_t>(1), 7); // frame index
    EXPECT_EQ(rig.Get<glm::vec2>(2), glm::vec2(2048.0f / 65535.0f, 60000.0f / 65535.0f));
    EXPECT_EQ(rig.Get<float>(3), 1.0f);
    EXPECT_EQ(rig.Get<float>(4), 0.0f);
    EXPECT_EQ(rig.Get<float>(5), 0.0f);
    EXPECT_EQ(rig.Get<float>(6), 0.0f);
    EXPECT_EQ(rig.Get<float>(7), 0.0f);
    EXPECT_EQ(rig.Get<int32_t>(8), TONE_MAP_SDR);
    EXPECT_EQ(rig.Get<int32_t>(9), GAMMA_REC709);
    EXPECT_EQ(rig.Get<int32_t>(10), DOWNSAMPLE_NONE);
    EXPECT_EQ(rig.Get<glm::ivec2>(12), glm::ivec2(64, 48));
    EXPECT_EQ(rig.Get<int32_t>(13), 64);
    EXPECT_EQ(rig.Get<int32_t>(14), FORMAT_BGRX16);
    EXPECT_EQ(rig.Get<glm::vec3>(15), glm::vec3(0.0f, 1.0f, 1.0f));
    EXPECT_EQ(rig.Get<int32_t>(16), IMAGE_FLIP_NONE);
    EXPECT_EQ(rig.Get<int32_t>(21), HIGHLIGHT_RECOVERY_ON);
    EXPECT_EQ(rig.Get<float>(25), 1.0f);
    EXPECT_EQ(rig.Get<int32_t>(27), ROLL_OFF_NONE);
    EXPECT_EQ(rig.Get<int32_t>(28), ROLL_OFF_LOW);
    EXPECT_EQ(rig.Get<int32_t>(29), GAMUT_COMPRESSION_ON);
    // With no white balance in the parameters, the profile is never asked for one.
    EXPECT_FALSE(profile.lastWhiteBalance.has_value());
    ASSERT_EQ(rig.context->log->launches.size(), 1u);
    EXPECT_EQ(rig.context->log->launches[0].globalSize, glm::ivec2(32, 24));
    EXPECT_EQ(rig.context->log->launches[0].globalOffset, glm::ivec2(0, 0));
}

// Every crop value is halved under DOWNSAMPLE_HALF. The crop origin (10, 6) becomes the launch
// offset (5, 3), and the crop size (40, 28) becomes the output dimensions (20, 14) in argument 12.
// The launch itself covers (10, 7), half of that output again, on this monochrome clip.
TEST(PipelineRawHost, CropOffsetAndOutputSizes)
{
    Rig rig;
    FakeMetadata m(CFA_PATTERN_NONE, {64, 48});
    m.SetCrop(io::CropRect{10, 6, 40, 28});
    ASSERT_EQ(rig.Run(m, RawParameters(), true, {}, DOWNSAMPLE_HALF), core::ERROR_NONE);
    EXPECT_EQ(rig.context->log->launches[0].globalOffset, glm::ivec2(5, 3));
    EXPECT_EQ(rig.context->log->launches[0].globalSize, glm::ivec2(10, 7));
    EXPECT_EQ(rig.Get<glm::ivec2>(12), glm::ivec2(20, 14));

    struct Row {
        glm::ivec2 active;
        std::map<eDownsample, glm::ivec2> sizes;
    };
    // These rows fix three cases. 4096 × 2160 offers full and half size, 1920 × 1082 only full
    // size, and an active width of 1919 yields an empty map.
    const Row rows[] = {{{4096, 2160}, {{DOWNSAMPLE_NONE, {4096, 2160}}, {DOWNSAMPLE_HALF, {2048, 1080}}}},
                        {{1920, 1082}, {{DOWNSAMPLE_NONE, {1920, 1082}}}},
                        {{1919, 1080}, {}}};
    for (const auto& r : rows) {
        FakeMetadata md(CFA_PATTERN_RGGB, r.active);
        EXPECT_EQ(rig.pipeline->GetOutputSizes(md), r.sizes);
    }
}

// The matrices are written row by row and transposed, because glm::dmat3 takes its values column
// by column. Each expected result is computed in double precision and compared against the
// single-precision kernel arguments.
TEST(PipelineRawHost, ColourMatricesAgainstDoublePrecision)
{
    const glm::dmat3 camToXYZ = glm::transpose(glm::dmat3(0.62, 0.25, 0.10, 0.28, 0.80, -0.08, 0.03, -0.06, 0.85));
    const glm::dmat3 d65To709 = glm::transpose(glm::dmat3(3.2409699, -1.5373832, -0.4986108, -0.9692436, 1.8759675,
                                                          0.0415551, 0.0556301, -0.2039770, 1.0569715));
    const glm::dmat3 d50To709 = glm::transpose(glm::dmat3(3.1338561, -1.6168667, -0.4906146, -0.9787684, 1.9161415,
                                                          0.0334540, 0.0719453, -0.2289914, 1.4052427));
    const glm::dmat3 bradford = glm::transpose(glm::dmat3(0.9555766, -0.0230393, 0.0631636, -0.0282895, 1.0099416,
                                                          0.0210077, 0.0122982, -0.0204830, 1.3299098));
    const glm::dmat3 d65ToAlexa = glm::transpose(glm::dmat3(1.7890660, -0.4825340, -0.2000760, -0.6398490, 1.3964000,
                                                            0.1944320, -0.0415320, 0.0823350, 0.8788680));
    struct Row {
        maths::color::eWhitePoint wp;
        eColorSpace cs;
        glm::dmat3 toSpace, to709;
    };
    // The to709 column always holds the Rec.709 matrix for the profile's white point, because the
    // luminance weights are taken in Rec.709 whatever the output space. A D50 clip going to Alexa
    // Wide Gamut expects the Bradford adaptation to be applied before the D65 conversion. The
    // unknown space 77 must behave as Rec.709.
    const Row rows[] = {{maths::color::WHITE_POINT_D65, COLOR_SPACE_REC709, d65To709, d65To709},
                        {maths::color::WHITE_POINT_D50, COLOR_SPACE_REC709, d50To709, d50To709},
                        {maths::color::WHITE_POINT_D65, COLOR_SPACE_ALEXAWIDEGAMUT, d65ToAlexa, d65To709},
                        {maths::color::WHITE_POINT_D50, COLOR_SPACE_ALEXAWIDEGAMUT, d65ToAlexa * bradford, d50To709},
                        {maths::color::WHITE_POINT_D65, eColorSpace(77), d65To709, d65To709}};
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "white point " << r.wp << " colour space " << r.cs);
        Rig rig;
        FakeProfile profile;
        profile.whitePoint = r.wp;
        profile.cameraToXYZ = glm::mat3(camToXYZ);
        FakeMetadata m(CFA_PATTERN_BGGR, {64, 48});
        m.profile = &profile;
        RawParameters p;
        p.colorSpace = r.cs;
        p.whiteBalance = WhiteBalance{4300.0f, -5.0f};
        ASSERT_EQ(rig.Run(m, p), core::ERROR_NONE);
        ASSERT_TRUE(profile.lastWhiteBalance.has_value());
        EXPECT_EQ(profile.lastWhiteBalance->temperature, 4300.0f);
        // The raw-to-display matrix in argument 26 must equal the space conversion applied after
        // the camera-to-XYZ matrix.
        const glm::dmat3 rawToDisplay = r.toSpace * camToXYZ;
        // white is the raw triple that maps to display (1, 1, 1). Argument 22 is white divided by
        // its smallest component, and argument 23 is white divided by its largest, so their
        // extreme components come out at exactly 1.
        const glm::dvec3 white = glm::inverse(rawToDisplay) * glm::dvec3(1.0);
        const double mn = std::min({white.x, white.y, white.z}), mx = std::max({white.x, white.y, white.z});
        // The Rec.709 luma coefficients are taken back into raw space and normalised to sum to 1,
        // which is what argument 24 must hold.
        glm::dvec3 w = glm::inverse(r.to709 * camToXYZ) * glm::dvec3(0.2126, 0.7152, 0.0722);
        w /= (w.x + w.y + w.z);
        const auto M = rig.Get<glm::mat3>(26);
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(M[c][k], rawToDisplay[c][k], 2e-5);
        const auto cw = rig.Get<glm::vec3>(22), cwn = rig.Get<glm::vec3>(23), weights = rig.Get<glm::vec3>(24);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(cw[k], white[k] / mn, 5e-5);
            EXPECT_NEAR(cwn[k], white[k] / mx, 5e-5);
            EXPECT_NEAR(weights[k], w[k], 5e-5);
        }
        EXPECT_NEAR(std::min({cw.x, cw.y, cw.z}), 1.0f, 1e-6);
        EXPECT_NEAR(std::max({cwn.x, cwn.y, cwn.z}), 1.0f, 1e-6);
    }
}

TEST(PipelineRawHost, ExactMessages)
{
    // The helper returns the exception's text, or "no exception" when nothing was thrown, so a
    // missing throw fails the equality check with a readable value.
    auto message = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    Rig rig;
    FakeProfile profile;
    FakeMetadata m(CFA_PATTERN_RGGB, {64, 48});
    // A raw format value of 6, a downsample value of 3, an 8-bit output format and a white point
    // value of 2 each raise their own exact message. None of the four attempts may reach a launch.
    m.SetRawFormat(eRawFormat(6));
    EXPECT_EQ(message([&] { (void)rig.Run(m); }), "Unhandled Raw format");
    m.SetRawFormat(RAW_FORMAT_CFA_16);
    EXPECT_EQ(message([&] { (void)rig.Run(m, RawParameters(), true, {}, eDownsample(3)); }), "Invalid downsampling option");
    EXPECT_EQ(message([&] { (void)rig.Run(m, RawParameters(), true, {}, DOWNSAMPLE_NONE, FORMAT_BGRX8); }),
              "Unhandled GPU format");
    m.profile = &profile;
    profile.whitePoint = maths::color::eWhitePoint(2);
    EXPECT_EQ(message([&] { (void)rig.Run(m); }), "Unsupported white point for colour space transform");
    EXPECT_TRUE(rig.context->log->launches.empty());
}

// The LUT choice decides whether the LUT kernel runs. An unset LUT or LUT_NONE makes no library
// call. A built-in LUT asks by its enum value, and a custom LUT with a path asks by that path. A
// custom LUT with an empty path asks for built-in 10. A null result, an expired library, an
// invalid image, an unloaded LUT or a missing image each fall back to Process.
TEST(PipelineRawHost, LutLookups)
{
    struct Row {
        std::optional<eLut> lut;
        std::u16string path;
        int libraryState; // 0 returns a valid LUT, 1 null, 2 expired library, 3 invalid image, 4 not loaded, 5 no image
        const char* call;  // expected library call, or ""
        bool lutKernel;
    };
    const Row rows[] = {
        {{}, u"", 0, "", false},
        {LUT_NONE, u"", 0, "", false},
        {LUT_LOGC3_TO_REC709, u"", 0, "builtin 1", true},
        {LUT_CUSTOM, u"/luts/mine.cube", 0, "custom /luts/mine.cube", true},
        {LUT_CUSTOM, u"", 1, "builtin 10", false},
        {LUT_LOGC3_TO_REC709, u"", 2, "", false},
        {LUT_LOGC3_TO_REC709, u"", 1, "builtin 1", false},
        {LUT_LOGC3_TO_REC709, u"", 3, "builtin 1", false},
        {LUT_LOGC3_TO_REC709, u"", 4, "builtin 1", false},
        {LUT_LOGC3_TO_REC709, u"", 5, "builtin 1", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "lut " << (r.lut ? int(*r.lut) : -1) << " state " << r.libraryState);
        Rig rig;
        FakeLut valid(33), invalid(33, false);
        // State 3 returns the LUT whose image reports IsValid false; states 4 and 5 alter the
        // otherwise valid LUT in place.
        rig.library->result = r.libraryState == 1 ? nullptr : (r.libraryState == 3 ? &invalid : &valid);
        valid.loaded = r.libraryState != 4;
        valid.hasImage = r.libraryState != 5;
        auto calls = rig.library; // keep the calls readable after an expired library
        // In state 2 both the rig's pointer and the local copy are dropped, so nothing in the test
        // keeps the library alive. The call log is then unreadable, and the check below is
        // skipped.
        if (r.libraryState == 2)
            rig.library.reset();
        if (r.libraryState == 2)
            calls.reset();
        FakeMetadata m(CFA_PATTERN_NONE, {64, 48});
        RawParameters p;
        p.lut = r.lut;
        p.customLutPath = FixedWideString(std::u16string_view(r.path));
        ASSERT_EQ(rig.Run(m, p), core::ERROR_NONE);
        EXPECT_EQ(rig.Kernel(), r.lutKernel ? "ProcessLUT" : "Process");
        if (calls) {
            if (std::string(r.call).empty())
                EXPECT_TRUE(calls->calls.empty());
            else
                EXPECT_EQ(calls->calls, std::vector<std::string>{r.call});
        }
        // ProcessLUT takes the LUT's 3D image as argument 10, the same slot where the non-LUT
        // kernels take the downsample value.
        if (r.lutKernel)
            EXPECT_EQ(std::get<const gpu::IBuffer*>(rig.Arg(10)), &valid.image);
    }
}

// The library hands out a LUT it owns; if its last other owner lets go during the lookup, the pipeline's
// own reference must keep library and LUT alive until the kernel has been given the LUT.
TEST(PipelineRawHost, LibraryReleasedDuringTheLookupStaysAliveForTheFrame)
{
    // The library owns a 17-cube LUT that is destroyed together with it. The onLookup callback
    // drops the rig's pointer in the middle of GetBuiltInLut. Reaching ProcessLUT shows the LUT
    // was still usable afterwards, and the expired weak pointer shows nothing held the library
    // once Process returned.
    Rig rig;
    rig.library->owned = std::make_unique<FakeLut>(17);
    std::weak_ptr<FakeLibrary> watch = rig.library;
    rig.library->onLookup = [&] { rig.library.reset(); };
    FakeMetadata m(CFA_PATTERN_NONE, {64, 48});
    RawParameters p;
    p.lut = LUT_VLOG_TO_REC709;
    ASSERT_EQ(rig.Run(m, p), core::ERROR_NONE);
    EXPECT_EQ(rig.Kernel(), "ProcessLUT");
    EXPECT_TRUE(watch.expired()); // gone after the frame, not during it
}

// Each row breaks one precondition. Process must throw std::runtime_error before setting a single
// argument or launching, so the log stays empty. The output must hold (h − 1) × stride + w × 8
// bytes. With stride 65 × 8 that is 47 × 520 + 512 = 24952, more than the 24576-byte buffer. With
// the default stride it is exactly 24576, so one byte less fails. A stride of 63 × 8 is shorter
// than a 64-pixel row and is rejected on its own.
TEST(PipelineRawHost, InvalidObjectsAndShortOutputsThrowBeforeAnySetter)
{
    struct Row {
        const char* what;
        std::function<void(Rig&, FakeMetadata&, u64&)> setup;
        bool withImage;
    };
    const Row rows[] = {
        {"table without image", [](Rig&, FakeMetadata& m, u64&) { m.SetTable({1, 2, 3}); }, false},
        {"table with invalid image",
         [](Rig& r, FakeMetadata& m, u64&) {
             m.SetTable({1, 2, 3});
             // The replacement image's last constructor argument is false, so the linearisation
             // image it installs reports invalid.
             r.linearisation = std::make_unique<RecordingImage2D>(glm::ivec2(4096, 16), FORMAT_R16, false);
         },
         true},
        {"invalid raw image", [](Rig& r, FakeMetadata&, u64&) { r.raw = RecordingImage2D({64, 48}, FORMAT_R16, false); }, true},
        {"invalid output", [](Rig& r, FakeMetadata&, u64&) { r.output = RecordingBuffer(64 * 48 * 8, false); }, true},
        {"stride below the width", [](Rig&, FakeMetadata&, u64& stride) { stride = 63 * 8; }, true},
        {"buffer one byte short", [](Rig& r, FakeMetadata&, u64&) { r.output = RecordingBuffer(64 * 48 * 8 - 1, true); }, true},
        {"stride making the buffer short", [](Rig&, FakeMetadata&, u64& stride) { stride = 65 * 8; }, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Rig rig;
        FakeMetadata m(CFA_PATTERN_NONE, {64, 48});
        u64 stride = 64 * 8;
        r.setup(rig, m, stride);
        EXPECT_THROW((void)rig.Run(m, RawParameters(), r.withImage, {}, DOWNSAMPLE_NONE, FORMAT_BGRX16, stride),
                     std::runtime_error);
        EXPECT_TRUE(rig.context->log->arguments.empty());
        EXPECT_TRUE(rig.context->log->launches.empty());
    }
    // The exact fit passes: (h - 1) x stride + w x 8 bytes with a padded stride.
    Rig rig;
    FakeMetadata m(CFA_PATTERN_NONE, {64, 48});
    // With a padded stride of 70 × 8, the exact requirement is 47 × 560 + 512 = 26832 bytes, and a
    // buffer of exactly that size must pass.
    rig.output = RecordingBuffer(47 * 70 * 8 + 64 * 8, true);
    EXPECT_EQ(rig.Run(m, RawParameters(), true, {}, DOWNSAMPLE_NONE, FORMAT_BGRX16, 70 * 8), core::ERROR_NONE);
}

// Enum values out of range pass to the kernel unchanged. Unknown dither 4 is scaled like digital:
// 10 × 0.5 × 0.075 = 0.375.
TEST(PipelineRawHost, OutOfRangeEnumerationsOfAStoredRecordReachTheKernel)
{
    // Values no panel offers, as a stored record may hold them: the kernels apply their defaults.
    Rig rig;
    FakeProfile profile;
    FakeMetadata m(CFA_PATTERN_GBRG, {64, 48});
    m.profile = &profile;
    RawParameters p;
    p.gamma = eGamma(99);
    p.highlightRollOff = eRollOff(9);
    p.toneMapping = eToneMappingOperator(5);
    p.texture = eDither(4);
    p.textureIntensity = 10.0f;
    ASSERT_EQ(rig.Run(m, p), core::ERROR_NONE);
    EXPECT_EQ(rig.Get<int32_t>(9), 99);
    EXPECT_EQ(rig.Get<int32_t>(28), 9);
    EXPECT_EQ(rig.Get<int32_t>(8), 5);
    EXPECT_FLOAT_EQ(rig.Get<float>(18), 10.0f * 0.5f * 0.075f);
}

// The linearisation image has 4096 × 16 = 65536 R16 texels, one per 16-bit code, so a raw sample
// can index it directly. Codes covered by the table copy their entry, and every later code repeats
// the last entry, so code 5 and code 65535 both read 1234.
TEST(PipelineRawHost, LinearisationImageHoldsEveryCode)
{
    auto context = std::make_shared<RecordingContext>();
    RecordingQueue queue;
    const std::vector<u16> table = {5, 9, 400, 65535, 1234};
    auto image = pipeline::CreateLinearisationImage(context, queue, table);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetDimensions(), glm::ivec2(4096, 16));
    EXPECT_EQ(image->GetFormat(), FORMAT_R16);
    const auto& bytes = dynamic_cast<RecordingImage2D&>(*image).bytes;
    // Each entry is read with memcpy at byte offset 2i, which avoids relying on the alignment of
    // the byte vector.
    auto entry = [&](size_t i) {
        u16 v;
        std::memcpy(&v, bytes.data() + i * 2, 2);
        return v;
    };
    EXPECT_EQ(entry(0), 5);
    EXPECT_EQ(entry(3), 65535);
    EXPECT_EQ(entry(4), 1234);
    EXPECT_EQ(entry(5), 1234);     // codes past the table hold its last entry
    EXPECT_EQ(entry(65535), 1234);
}
