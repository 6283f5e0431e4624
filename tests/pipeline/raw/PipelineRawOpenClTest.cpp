// pipeline::PipelineRaw end to end through the OpenCL layer on pocl against the reference model. The
// arguments the model gets are the ones PipelineRaw sets: the same call is made once on the recording
// context, and the recorded values are turned back into the model's argument record by the names of
// the host's argument table. A fault anywhere between the host values and the kernel's reads (argument
// order, vector or matrix layout in the OpenCL layer, image formats, launch size or offset) shows here.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include <glm/glm.hpp>

#include "KernelRunner.h"
#include "PipelineFixtures.h"
#include "fixtures/core/ScopedEnv.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/gpu/RecordingContext.h"
#include "fixtures/pipeline/FakeRawMetadata.h"
#include "fixtures/pipeline/RecordedKernelArgs.h"
#include "gpu/opencl/CL.h"
#include "gpu/opencl/Context.h"
#include "pipeline/KernelArguments.h"
#include "pipeline/PipelineRaw.h"
#include "reference/PipelineModel.h"

using namespace velkor::lumivar;
using namespace velkor::lumivar::test;
namespace rec = velkor::lumivar::testing;

namespace {

// A camera whose raw-to-Rec.709 matrix is not the identity, so that a transposed matrix shows.
const rec::FakeProfile kCamera(glm::inverse(pipeline::XYZD65ToColorSpace(COLOR_SPACE_REC709)) *
                                   glm::transpose(glm::mat3(1.72f, -0.55f, -0.17f, -0.21f, 1.48f, -0.27f, 0.02f,
                                                            -0.49f, 1.47f)),
                               maths::color::WHITE_POINT_D65, {5500.0f, 10.0f});

struct Row {
    Cfa cfa;
    eDownsample downsample;
    eFormat format;
    eGamma gamma;
    float exposure;
};

eCfaPattern Pattern(Cfa c)
{
    switch (c) {
    case Cfa::RGGB: return CFA_PATTERN_RGGB;
    case Cfa::BGGR: return CFA_PATTERN_BGGR;
    case Cfa::GBRG: return CFA_PATTERN_GBRG;
    default: return CFA_PATTERN_GRBG;
    }
}

// The model's argument record from the values PipelineRaw set on the recording context (no LUT, no
// linearisation here), with the dither tables the kernels use.
reference::KernelArgs ArgsFromRecording(const rec::ProgramLog& log, Cfa cfa)
{
    reference::KernelArgs a = rec::ArgsFromRecording(log, CfaLayout(cfa), false);
    a.ditherIntensityTable = DitherIntensity(a.dither);
    a.ditherSaturationTable = DitherSaturation(a.dither);
    return a;
}

std::shared_ptr<gpu::IContext> OpenClContext()
{
    static std::shared_ptr<gpu::IContext> context =
        std::shared_ptr<gpu::IContext>(gpu::opencl::Context::Create(CL_DEVICE_TYPE_ALL));
    return context;
}

} // namespace

TEST(PipelineRawOpenCl, DevelopsLikeTheModel)
{
    auto context = OpenClContext();
    if (!context)
        GTEST_SKIP() << "no OpenCL device";
    // Built from the kernel folder into an empty program cache: as its own ctest entry (fixture
    // folder_programs) this warms pocl's kernel cache for the folder-road tests that start after it.
    const rec::TempDir data;
    const rec::ScopedEnv xdg("XDG_DATA_HOME", data.Path().string());
    pipeline::PipelineRaw pipeline(LUMIVAR_SOURCE_DIR, context, nullptr, nullptr);
    auto recording = std::make_shared<rec::RecordingContext>();
    pipeline::PipelineRaw recorded("/k", recording, nullptr, nullptr);
    auto queue = context->CreateQueue(std::nullopt);

    const Row rows[] = {
        {Cfa::RGGB, DOWNSAMPLE_NONE, FORMAT_BGRX16, GAMMA_REC709, 1.0f},
        {Cfa::BGGR, DOWNSAMPLE_HALF, FORMAT_RGBA16, GAMMA_SRGB, 1.3f},
        {Cfa::GBRG, DOWNSAMPLE_NONE, FORMAT_BGRA8, GAMMA_LOGC3, 0.8f},
        {Cfa::GRBG, DOWNSAMPLE_HALF, FORMAT_BGRX16, GAMMA_ACESCCT, 1.0f},
        {Cfa::GRBG, DOWNSAMPLE_NONE, FORMAT_RGBA16, eGamma(99), 1.0f},
    };
    const int w = 64, h = 48;
    for (const auto& row : rows) {
        std::ostringstream what;
        what << CfaName(row.cfa) << " downsample " << int(row.downsample) << " format " << int(row.format) << " gamma "
             << int(row.gamma);
        SCOPED_TRACE(what.str());
        const rec::FakeRawMetadata metadata(Pattern(row.cfa), {w, h}, 60000, 2048, &kCamera);
        const reference::RawImage raw = MakeRaw(row.cfa, w, h, 2048, 60000, 65535, 65535.0f);
        RawParameters p;
        p.gamma = row.gamma;
        p.exposure = row.exposure;
        p.colorSpace = COLOR_SPACE_REC709;
        const int factor = row.downsample == DOWNSAMPLE_HALF ? 2 : 1;
        const int bpp = (row.format == FORMAT_BGRA8) ? 4 : 8;
        const u64 stride = u64(w / factor + 3) * u64(bpp);
        const u64 bytes = stride * u64(h / factor);

        // The values PipelineRaw sets, recorded.
        rec::RecordingQueue recQueue;
        rec::RecordingImage2D recRaw{{w, h}, FORMAT_R16, true};
        rec::RecordingBuffer recOutput{bytes, true};
        recording->log->Clear();
        ASSERT_EQ(recorded.Process({}, metadata, recQueue, recRaw, recOutput, stride, row.format, nullptr, p, 5,
                                   row.downsample, std::nullopt, std::nullopt),
                  core::ERROR_NONE);
        ASSERT_FALSE(recording->log->launches.empty());
        reference::KernelArgs args = ArgsFromRecording(*recording->log, row.cfa);
        ASSERT_EQ(args.outputStridePixels, w / factor + 3);

        // The same call on pocl.
        auto image = context->CreateImage2D({w, h}, FORMAT_R16, gpu::MEMORY_DEVICE_ACCESS_READ,
                                            gpu::MEMORY_HOST_ACCESS_WRITE_ONLY, gpu::MEMORY_LOCATION_DEVICE, std::nullopt);
        std::vector<u8> sampleBytes(raw.samples.size() * 2);
        std::memcpy(sampleBytes.data(), raw.samples.data(), sampleBytes.size());
        queue->WriteImage2D(*image, {0, 0}, {w, h}, sampleBytes, 0, std::nullopt);
        auto output = context->CreateBuffer(bytes, gpu::MEMORY_DEVICE_ACCESS_WRITE, gpu::MEMORY_HOST_ACCESS_READ_ONLY,
                                            gpu::MEMORY_LOCATION_DEVICE, std::nullopt);
        ASSERT_EQ(pipeline.Process({}, metadata, *queue, *image, *output, stride, row.format, nullptr, p, 5,
                                   row.downsample, std::nullopt, std::nullopt),
                  core::ERROR_NONE);
        std::vector<u8> got(bytes);
        queue->ReadBuffer(*output, got, bytes);
        queue->Finish();
        ASSERT_EQ(got.size(), bytes);

        KernelCase k;
        k.raw = raw;
        k.args = args;
        const auto expected = ModelKernelCase<float>(k, 0);
        ASSERT_EQ(expected.size(), bytes);

        // Compare the written pixels (the stride's padding is not written by the kernels).
        const bool eight = bpp == 4;
        int worst = 0, worstX = 0, worstY = 0;
        for (int y = 0; y < args.outputDimensions[1]; y++)
            for (int x = 0; x < args.outputDimensions[0]; x++)
                for (int c = 0; c < 3; c++) {
                    const size_t at = size_t(y) * stride + size_t(x) * size_t(bpp);
                    int g, e;
                    if (eight) {
                        g = got[at + size_t(c)];
                        e = expected[at + size_t(c)];
                    } else {
                        u16 a16, b16;
                        std::memcpy(&a16, got.data() + at + size_t(c) * 2, 2);
                        std::memcpy(&b16, expected.data() + at + size_t(c) * 2, 2);
                        g = a16;
                        e = b16;
                    }
                    if (std::abs(g - e) > worst) {
                        worst = std::abs(g - e);
                        worstX = x;
                        worstY = y;
                    }
                }
        EXPECT_LE(worst, eight ? 1 : 2) << "worst pixel (" << worstX << ", " << worstY << ")";
    }
}
