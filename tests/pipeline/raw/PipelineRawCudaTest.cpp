// pipeline::PipelineRaw through the CUDA backend on the fake driver: the six programs really compile
// with NVRTC, no kernel runs, and every launch's parameter bytes are held to the values PipelineRaw sets
// on a recording context for the same call. A fault between the host values and the driver (argument
// order or gaps, vector and matrix layout, object handles, the appended work dimensions, the grid) shows
// as a byte difference here; the count of each launch's parameters is the PTX's own.
#include <gtest/gtest.h>

#if defined(LUMIVAR_HAVE_CUDA)

#include <cstring>
#include <sstream>

#include <glm/glm.hpp>

#include "CudaHarness.h"
#include "fixtures/gpu/FakeCuda.h"
#include "fixtures/gpu/RecordingContext.h"
#include "fixtures/pipeline/FakeRawMetadata.h"
#include "gpu/cuda/Context.h"
#include "pipeline/ILut.h"
#include "pipeline/KernelArguments.h"
#include "pipeline/PipelineRaw.h"

using namespace velkor::lumivar;
using namespace velkor::lumivar::testing;

namespace {

constexpr int kLutSize = 33;
const glm::ivec2 kRawSize{64, 48};

const FakeProfile kCamera(glm::transpose(glm::mat3(0.62f, 0.25f, 0.10f, 0.28f, 0.80f, -0.08f, 0.03f, -0.06f, 0.85f)),
                          maths::color::WHITE_POINT_D65, {5100.0f, 7.0f});

// A LUT already uploaded to a context.
class UploadedLut final : public io::ILut3D {
public:
    explicit UploadedLut(std::unique_ptr<gpu::IImage3D> image) : mImage(std::move(image)) {}
    const std::string& GetTitle() const override { return mTitle; }
    bool IsLoaded() const override { return true; }
    gpu::IImage3D* GetImage() const override { return mImage.get(); }
    eFormat GetFormat() const override { return FORMAT_RGBA16; }
    glm::ivec3 GetSize() const override { return glm::ivec3(kLutSize); }

private:
    std::string mTitle = "test";
    std::unique_ptr<gpu::IImage3D> mImage;
};

class OneLutLibrary final : public decoders::ILutLibrary {
public:
    explicit OneLutLibrary(const std::shared_ptr<gpu::IContext>& context) {
        std::vector<u16> data(size_t(kLutSize) * kLutSize * kLutSize * 4);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = u16(i * 7919);
        lut = std::make_unique<UploadedLut>(context->CreateImage3D(glm::ivec3(kLutSize), FORMAT_RGBA16,
                                                                   gpu::MEMORY_DEVICE_ACCESS_READ,
                                                                   gpu::MEMORY_HOST_ACCESS_WRITE_ONLY, data.data(),
                                                                   gpu::MEMORY_LOCATION_DEVICE, std::nullopt));
    }
    io::ILut* GetBuiltInLut(eLut) override { return lut.get(); }
    io::ILut* GetCustomLut(const std::filesystem::path&) override { return lut.get(); }
    std::unique_ptr<UploadedLut> lut;
};

// One backend's objects for a frame: a pipeline, its queue, raw image, output and linearisation image.
struct Side {
    std::shared_ptr<gpu::IContext> context;
    std::shared_ptr<OneLutLibrary> library;
    std::unique_ptr<pipeline::PipelineRaw> pipeline;
    std::unique_ptr<gpu::IQueue> queue;
    std::unique_ptr<gpu::IImage2D> raw;
    std::unique_ptr<gpu::IBuffer> output;
    std::unique_ptr<gpu::IImage2D> linearisation;

    Side(std::shared_ptr<gpu::IContext> c, const std::filesystem::path& kernels, const std::vector<u16>& table,
         u64 outputBytes)
        : context(std::move(c)), library(std::make_shared<OneLutLibrary>(context)) {
        pipeline = std::make_unique<pipeline::PipelineRaw>(kernels, context, library, nullptr);
        queue = context->CreateQueue(std::nullopt);
        raw = context->CreateImage2D(kRawSize, FORMAT_R16, gpu::MEMORY_DEVICE_ACCESS_READ,
                                     gpu::MEMORY_HOST_ACCESS_WRITE_ONLY, gpu::MEMORY_LOCATION_DEVICE, std::nullopt);
        output = context->CreateBuffer(outputBytes, gpu::MEMORY_DEVICE_ACCESS_WRITE, gpu::MEMORY_HOST_ACCESS_READ_ONLY,
                                       gpu::MEMORY_LOCATION_DEVICE, std::nullopt);
        linearisation = pipeline::CreateLinearisationImage(context, *queue, table);
    }
};

struct Row {
    eCfaPattern cfa;
    bool lut;
    bool linearised;
    eDownsample downsample;
};

std::string Describe(const Row& r) {
    std::ostringstream s;
    s << "cfa " << int(r.cfa) << (r.lut ? " LUT" : "") << (r.linearised ? " linearised" : "")
      << (r.downsample == DOWNSAMPLE_HALF ? " half" : " full");
    return s.str();
}

// Development settings whose neighbouring kernel arguments all differ, so that a shifted or swapped
// parameter cannot pass unnoticed.
RawParameters DistinctParameters(const Row& row) {
    RawParameters p;
    p.exposure = 0.35f;
    p.blacks = -0.05f;
    p.shadows = 0.2f;
    p.highlights = -0.3f;
    p.contrast = 0.15f;
    p.toneMapping = eToneMappingOperator(2);
    p.gamma = eGamma(5);
    p.colorSpace = COLOR_SPACE_REC709;
    p.texture = DITHER_ANALOGUE;
    p.textureIntensity = 0.7f;
    p.highlightRecovery = eHighlightRecovery(1);
    p.highlightRollOff = eRollOff(3);
    p.shadowRollOff = eRollOff(2);
    // Next to the Bayer order, which is 0 for RGGB and 1 for GBRG.
    p.gamutCompression = row.cfa == CFA_PATTERN_GBRG ? GAMUT_COMPRESSION_OFF : GAMUT_COMPRESSION_ON;
    p.saturation = 1.25f;
    p.whiteBalance = WhiteBalance{4300.0f, -6.0f};
    p.outputWhiteLevel = 0.9f;
    p.outputBlackLevel = 0.04f;
    if (row.lut)
        p.lut = LUT_LOGC3_TO_REC709;
    return p;
}

// A recorded value as the CUDA program hands it to the driver.
std::vector<uint8_t> CudaBytes(const ArgumentValue& value) {
    std::vector<uint8_t> bytes;
    auto append = [&](const void* data, size_t size) {
        const auto* b = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), b, b + size);
    };
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, glm::mat3> || std::is_same_v<T, glm::mat4>) {
                const glm::mat4 m(v); // a mat3 widens with row and column 3 of the identity
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c)
                        append(&m[c][r], 4);
            } else if constexpr (!std::is_pointer_v<T>) {
                append(&v, sizeof(v));
            }
        },
        value);
    return bytes;
}

uint64_t Handle(const gpu::IBuffer& object) {
    uint64_t handle = 0;
    std::memcpy(&handle, object.GetNativeHandle(), sizeof(handle));
    return handle;
}

std::vector<uint8_t> HandleBytes(uint64_t handle) {
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &handle, 8);
    return bytes;
}

// The bytes of the array behind a texture object the launch was given.
std::vector<uint8_t> TextureArrayBytes(const FakeCuda& fake, const std::vector<uint8_t>& parameter) {
    uint64_t texture = 0;
    std::memcpy(&texture, parameter.data(), sizeof(texture));
    FakeCudaTexture info{};
    FakeCudaArray array{};
    if (!fake.texture(texture, &info) || !fake.array(info.resource.res.array.hArray, &array))
        return {};
    return {array.bytes, array.bytes + array.size};
}

// On the process's CUDA context, whose programs were compiled once for every test that needs them.
class PipelineRawCuda : public ::testing::Test {
protected:
    void SetUp() override {
        shared = test::SharedCudaPipeline();
        if (!shared)
            GTEST_SKIP() << "runs with the fake driver, found " << StateName(CurrentDriverState());
        ASSERT_NE(shared->context, nullptr);
        fake = FakeCuda::Get();
    }
    void TearDown() override {
        if (!shared || !shared->context)
            return;
        EXPECT_EQ(fake->LiveObjects(), "1 context") << "fake CUDA objects left alive";
        EXPECT_EQ(fake->stack_depth_all(), 0);
    }
    test::CudaPipeline* shared = nullptr;
    FakeCuda* fake = nullptr;
};

TEST_F(PipelineRawCuda, EveryLaunchCarriesThePipelinesValues) {
    std::vector<u16> table(1024);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = u16(i * 61);
    const u64 stride = u64(kRawSize.x + 5) * 8;
    const u64 outputBytes = stride * u64(kRawSize.y);

    const std::shared_ptr<gpu::IContext>& cudaContext = shared->context;
    const auto native = static_cast<gpu::cuda::Context&>(*cudaContext).GetNative();
    // The programs come from the process's cache; every row below runs on them.
    auto cuda = std::make_unique<Side>(cudaContext, shared->module, table, outputBytes);
    EXPECT_EQ(fake->live(FAKECUDA_MODULE), 6u);
    auto recordingContext = std::make_shared<RecordingContext>();
    recordingContext->api = gpu::COMPUTE_API_CUDA;
    Side recorded(recordingContext, "/k", table, outputBytes);

    // The objects a launch names by handle, and the dither tables by their bytes.
    const std::map<const gpu::IBuffer*, uint64_t> handles = {
        {recorded.raw.get(), Handle(*cuda->raw)},
        {recorded.output.get(), Handle(*cuda->output)},
        {recorded.linearisation.get(), Handle(*cuda->linearisation)},
        {recorded.library->lut->GetImage(), Handle(*cuda->library->lut->GetImage())},
    };

    std::vector<Row> rows;
    for (eCfaPattern cfa : {CFA_PATTERN_RGGB, CFA_PATTERN_GBRG, CFA_PATTERN_NONE})
        for (bool lut : {false, true})
            for (bool linearised : {false, true})
                for (eDownsample downsample : {DOWNSAMPLE_NONE, DOWNSAMPLE_HALF})
                    rows.push_back({cfa, lut, linearised, downsample});

    std::map<std::string, size_t> parameterCounts;
    for (const Row& row : rows) {
        SCOPED_TRACE(Describe(row));
        FakeRawMetadata metadata(row.cfa, kRawSize, 60000, 2048, row.cfa == CFA_PATTERN_NONE ? nullptr : &kCamera);
        metadata.SetCrop(io::CropRect{10, 6, 40, 28});
        if (row.linearised)
            metadata.SetTable(table);
        const RawParameters parameters = DistinctParameters(row);
        auto process = [&](Side& side) {
            return side.pipeline->Process({}, metadata, *side.queue, *side.raw, *side.output, stride, FORMAT_BGRX16,
                                          side.linearisation.get(), parameters, 11, row.downsample, 0.875f,
                                          IMAGE_FLIP_Y);
        };
        recordingContext->log->Clear();
        ASSERT_EQ(process(recorded), core::ERROR_NONE);
        fake->clear_log();
        ASSERT_EQ(process(*cuda), core::ERROR_NONE);

        const ProgramLog& log = *recordingContext->log;
        ASSERT_EQ(log.launches.size(), 1u);
        const LaunchCall& expected = log.launches[0];
        const auto launches = fake->Launches();
        ASSERT_EQ(launches.size(), 1u);
        const FakeCudaLaunchRecord& launch = launches[0];
        EXPECT_EQ(launch.function, expected.kernel);
        EXPECT_EQ(launch.context, native);
        EXPECT_EQ(launch.block, (std::array<unsigned, 3>{16, 16, 1})); // the fake suggests 256 threads
        EXPECT_EQ(launch.grid, (std::array<unsigned, 3>{unsigned(expected.globalSize.x + 15) / 16,
                                                         unsigned(expected.globalSize.y + 15) / 16, 1}));

        // The arguments in index order, as the recording saw them (a later value at an index wins).
        std::map<uint32_t, ArgumentValue> arguments;
        for (const ArgumentCall& call : log.arguments)
            if (call.kernel == expected.kernel)
                arguments.insert_or_assign(call.index, call.value);
        const bool bayer = expected.kernel.find("Bayer") != std::string::npos;
        const bool lutKernel = expected.kernel.find("LUT") != std::string::npos;
        EXPECT_EQ(lutKernel, row.lut);
        EXPECT_EQ(bayer, row.cfa != CFA_PATTERN_NONE);
        const auto table_ = pipeline::KernelArguments(bayer, lutKernel, row.linearised, gpu::COMPUTE_API_CUDA);
        ASSERT_EQ(arguments.size(), table_.size());
        ASSERT_EQ(arguments.rbegin()->first + 1, table_.size()); // indices 0..n-1, no gaps
        ASSERT_EQ(launch.parameters.size(), table_.size() + 1) << "the PTX's parameter count";
        parameterCounts[expected.kernel + (row.linearised ? " LINEARIZE" : "")] = launch.parameters.size();

        for (uint32_t i = 0; i < table_.size(); ++i) {
            SCOPED_TRACE(table_[i].name);
            const ArgumentValue& value = arguments.at(i);
            const std::vector<uint8_t>& actual = launch.parameters[i];
            if (const auto* object = std::get_if<const gpu::IBuffer*>(&value)) {
                if (const auto h = handles.find(*object); h != handles.end()) {
                    EXPECT_EQ(actual, HandleBytes(h->second));
                } else {
                    // A dither table: the pipeline's own 1D image, known by its contents.
                    const auto* table1D = dynamic_cast<const RecordingImage1D*>(*object);
                    ASSERT_NE(table1D, nullptr);
                    EXPECT_EQ(TextureArrayBytes(*fake, actual), table1D->bytes);
                }
            } else {
                EXPECT_EQ(actual, CudaBytes(value));
            }
            // Neighbours differ, so a shift would show.
            if (i > 0 && launch.parameters[i - 1].size() == actual.size())
                EXPECT_NE(launch.parameters[i - 1], actual) << "equal neighbours cannot show a swap";
        }
        if (lutKernel)
            EXPECT_EQ(std::get<int32_t>(arguments.at(uint32_t(table_.size() - 2))), kLutSize);
        EXPECT_EQ(std::get<glm::ivec2>(arguments.at(uint32_t(table_.size() - 1))), glm::ivec2(5, 3));
        const glm::ivec2 workDimensions = expected.globalSize;
        EXPECT_EQ(launch.parameters.back(), CudaBytes(workDimensions));
    }

    // The counts, printed for the record.
    for (const auto& [kernel, count] : parameterCounts)
        std::cout << "[ count    ] " << kernel << ": " << count << " parameters\n";
    EXPECT_EQ(parameterCounts.at("ProcessBayer"), 33u);
    EXPECT_EQ(parameterCounts.at("ProcessBayerLUT"), 35u);
    EXPECT_EQ(parameterCounts.at("Process"), 22u);
    EXPECT_EQ(parameterCounts.at("ProcessLUT"), 24u);
    EXPECT_EQ(parameterCounts.at("ProcessBayer LINEARIZE"), 35u);
    EXPECT_EQ(parameterCounts.at("ProcessLUT LINEARIZE"), 26u);

    cuda.reset();
}

} // namespace

#else
TEST(PipelineRawCuda, EveryLaunchCarriesThePipelinesValues) {
    GTEST_SKIP() << "built without the CUDA toolkit";
}
#endif
