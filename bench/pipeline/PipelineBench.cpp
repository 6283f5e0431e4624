// Develops one 4096 x 2160 RGGB 16-bit frame through pipeline::PipelineRaw on pocl, full size and half
// size (defaults, BGRX16; upload once, warm up, then Process + queue finish), on all threads and, in a
// child process, with POCL_MAX_PTHREAD_COUNT=1. Beside it: the floor (a single-threaded loop scaling the
// same samples by the black and white levels) and dcraw -h -q 0 on a DNG of the same size. Prints the
// rates, the ratios and whether the targets hold; also the cold and warm build times of the six programs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include <glm/glm.hpp>

#include "fixtures/dng/DngWriter.h"
#include "fixtures/dng/Tools.h"
#include "gpu/opencl/CL.h"
#include "gpu/opencl/Context.h"
#include "pipeline/PipelineRaw.h"

using namespace velkor::lumivar;

namespace {

// Frame size, plus the black and white levels that Samples scales into and BenchMetadata reports.
constexpr int kWidth = 4096, kHeight = 2160;
constexpr u16 kBlack = 256, kWhite = 60000;

// The camera-to-XYZ matrix is the inverse of XYZ to Rec.709, so camera samples are treated as
// Rec.709 primaries; the white-balance arguments are ignored.
class BenchProfile final : public maths::color::IProfile {
public:
    WhiteBalance GetAsShotWhiteBalance() const override { return {5500.0f, 10.0f}; }
    maths::color::eWhitePoint GetWhitePoint() const override { return maths::color::WHITE_POINT_D65; }
    glm::mat3 CameraToXYZ(const std::optional<glm::vec2>&) const override
    {
        return glm::inverse(pipeline::XYZD65ToColorSpace(COLOR_SPACE_REC709));
    }
    glm::mat3 CameraToXYZForWhiteBalance(const std::optional<WhiteBalance>&) const override { return CameraToXYZ({}); }
};

class BenchMetadata final : public io::MetadataRaw {
public:
    // A 16-bit RGGB raw frame of the bench size; the pipeline gets its levels, scale and profile
    // through these overrides.
    BenchMetadata() : io::MetadataRaw(CFA_PATTERN_RGGB, {kWidth, kHeight}) { rawFormat = RAW_FORMAT_CFA_16; }
    decoders::eCodec Codec() const override { return decoders::eCodec{}; }
    bool IsLossy() const override { return false; }
    const maths::color::IProfile* Profile() const override { return &profile; }
    glm::vec2 DefaultScale() const override { return {1.0f, 1.0f}; }
    u64 FirstFrameNumber() const override { return 0; }
    u16 WhiteLevel() const override { return kWhite; }
    u16 BlackLevel() const override { return kBlack; }
    // Profile() returns a pointer to this member, so the profile lives exactly as long as the
    // metadata.
    BenchProfile profile;
};

std::vector<u16> Samples()
{
    std::vector<u16> s(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            // A horizontal and vertical ramp plus 0.1 on alternate 64 x 64 squares; v stays
            // between 0.05 and just under 0.95, so every sample lies between the black and white
            // levels.
            double v = 0.05 + 0.6 * x / kWidth + 0.2 * y / kHeight + ((x / 64 + y / 64) % 2) * 0.1;
            // For example, x = y = 0 gives v = 0.05 and a sample of 256 + 0.05 x 59744, truncated
            // to 3243.
            s[size_t(y) * kWidth + size_t(x)] = u16(kBlack + v * (kWhite - kBlack));
        }
    return s;
}

// Built once and reused by every measurement: context, pipeline, queue, the uploaded raw image and
// the output buffer.
struct Rig {
    std::shared_ptr<gpu::IContext> context;
    std::unique_ptr<pipeline::PipelineRaw> pipeline;
    std::unique_ptr<gpu::IQueue> queue;
    std::unique_ptr<gpu::IImage2D> raw;
    std::unique_ptr<gpu::IBuffer> output;
    BenchMetadata metadata;
    // Seconds for the first pipeline construction, and for a second one built right after the
    // first is destroyed.
    double coldBuild = 0, warmBuild = 0;

    Rig()
    {
        // Throws without an OpenCL device, so the first TheRig call fails instead of running
        // deviceless.
        context = std::shared_ptr<gpu::IContext>(gpu::opencl::Context::Create(CL_DEVICE_TYPE_ALL));
        if (!context)
            throw std::runtime_error("no OpenCL device");
        auto t0 = std::chrono::steady_clock::now();
        pipeline = std::make_unique<pipeline::PipelineRaw>(LUMIVAR_SOURCE_DIR, context, nullptr, nullptr);
        auto t1 = std::chrono::steady_clock::now();
        pipeline.reset();
        pipeline = std::make_unique<pipeline::PipelineRaw>(LUMIVAR_SOURCE_DIR, context, nullptr, nullptr);
        auto t2 = std::chrono::steady_clock::now();
        coldBuild = std::chrono::duration<double>(t1 - t0).count();
        warmBuild = std::chrono::duration<double>(t2 - t1).count();
        queue = context->CreateQueue(std::nullopt);
        // Device-read and host-write only: it is filled once here and afterwards only read by
        // Process.
        raw = context->CreateImage2D({kWidth, kHeight}, FORMAT_R16, gpu::MEMORY_DEVICE_ACCESS_READ,
                                     gpu::MEMORY_HOST_ACCESS_WRITE_ONLY, gpu::MEMORY_LOCATION_DEVICE, std::nullopt);
        const auto samples = Samples();
        std::vector<u8> bytes(samples.size() * 2);
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        queue->WriteImage2D(*raw, {0, 0}, {kWidth, kHeight}, bytes, 0, std::nullopt);
        // 8 bytes per pixel for BGRX16 at full size, 70,778,880 bytes; the half-size develop
        // writes into the start of this same buffer.
        output = context->CreateBuffer(u64(kWidth) * kHeight * 8, gpu::MEMORY_DEVICE_ACCESS_WRITE,
                                       gpu::MEMORY_HOST_ACCESS_READ_ONLY, gpu::MEMORY_LOCATION_DEVICE, std::nullopt);
        // Waits for the upload, so no setup work is still queued when timing starts.
        queue->Finish();
    }

    void Develop(eDownsample downsample)
    {
        // Output row stride in bytes: 4096 x 8 = 32768 at full size, 2048 x 8 = 16384 at half.
        const u64 stride = u64(kWidth / (downsample == DOWNSAMPLE_HALF ? 2 : 1)) * 8;
        if (pipeline->Process({}, metadata, *queue, *raw, *output, stride, FORMAT_BGRX16, nullptr, RawParameters(), 0,
                              downsample, std::nullopt, std::nullopt) != core::ERROR_NONE)
            throw std::runtime_error("Process failed");
        // Finishing the queue puts the device's completion of the frame inside each develop's
        // time.
        queue->Finish();
    }

    double Fps(eDownsample downsample, int frames)
    {
        Develop(downsample); // warm up: pocl compiles the kernel on its first launch
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; i++)
            Develop(downsample);
        // Frames per wall-clock second over the timed develops only, without the warm-up.
        return frames / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

Rig& TheRig()
{
    static Rig rig;
    return rig;
}

// Single-threaded CPU reference: black subtraction, scaling to 16 bits and clamping, written as 4
// values per pixel like the GPU output.
double FloorFps(int frames)
{
    static const auto samples = Samples();
    std::vector<u16> out(samples.size() * 4);
    // 65535 / (60000 - 256) is about 1.097, so sample 3243 becomes about 2987 x 1.097 = 3276.
    const float scale = 65535.0f / float(kWhite - kBlack);
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++) {
        for (size_t i = 0; i < samples.size(); i++) {
            float v = std::fmin(std::fmax((float(samples[i]) - kBlack) * scale, 0.0f), 65535.0f);
            out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = u16(v);
            out[i * 4 + 3] = 0;
        }
        benchmark::DoNotOptimize(out.data());
    }
    return frames / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DevelopFull(benchmark::State& state)
{
    for (auto _ : state)
        TheRig().Develop(DOWNSAMPLE_NONE);
}
BENCHMARK(BM_DevelopFull)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DevelopHalf(benchmark::State& state)
{
    for (auto _ : state)
        TheRig().Develop(DOWNSAMPLE_HALF);
}
BENCHMARK(BM_DevelopHalf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Floor(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(FloorFps(1));
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

double DcrawSeconds()
{
    // Returns -1 when dcraw is not on the path; main then prints no dcraw line.
    if (std::system("command -v dcraw >/dev/null 2>&1") != 0)
        return -1;
    const auto path = std::filesystem::temp_directory_path() / "lumivar-bench-frame.dng";
    test::DngFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    // One segment holding every row packed at 16 bits, built from the same samples as the GPU
    // frame.
    frame.segments = {test::PackRows(Samples(), kWidth, 16)};
    test::WriteFile(path, test::BuildDng(frame));
    // Best of three runs, so one run slowed by load does not count; any failing run returns -1.
    double best = 1e9;
    for (int i = 0; i < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(("dcraw -h -q 0 -c '" + path.string() + "' >/dev/null 2>&1").c_str()) != 0)
            return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::filesystem::remove(path);
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    // Child mode, set by the parent below with pocl limited to one thread: prints the full and
    // half rates on one line and exits before the benchmark framework starts.
    if (std::getenv("LUMIVAR_BENCH_SINGLE")) {
        Rig& rig = TheRig();
        std::printf("%f %f\n", rig.Fps(DOWNSAMPLE_NONE, 2), rig.Fps(DOWNSAMPLE_HALF, 3));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    // After the registered cases, the same rig is timed again for the summary: 5 full frames, then
    // 10 half.
    Rig& rig = TheRig();
    const double full = rig.Fps(DOWNSAMPLE_NONE, 5), half = rig.Fps(DOWNSAMPLE_HALF, 10);
    const double floor = FloorFps(5);
    double singleFull = 0, singleHalf = 0;
    {
        // The running executable's own path, so the child is this same program.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        // Both variables are set only on the child's command line; the parent's environment is
        // left unchanged.
        FILE* child = popen(("POCL_MAX_PTHREAD_COUNT=1 LUMIVAR_BENCH_SINGLE=1 '" + self + "'").c_str(), "r");
        if (child) {
            // If the child fails or prints fewer than two numbers, both single-thread rates stay
            // 0, and every target that uses them reports as missed.
            if (std::fscanf(child, "%lf %lf", &singleFull, &singleHalf) != 2)
                singleFull = singleHalf = 0;
            pclose(child);
        }
    }
    const double dcraw = DcrawSeconds();
    // Hardware threads, raised to 1 when the count is reported as 0.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::printf("\nprogram builds: cold %.2f s, warm %.2f s (six programs)\n", rig.coldBuild, rig.warmBuild);
    std::printf("all threads (%u): full %.2f fps, half %.2f fps\n", threads, full, half);
    std::printf("one thread: full %.3f fps, half %.3f fps\n", singleFull, singleHalf);
    std::printf("floor (one thread, levels only): %.1f fps\n", floor);
    // full x dcraw seconds is our rate over dcraw's: 3 fps against 2 s per frame gives 6.
    if (dcraw > 0)
        std::printf("dcraw -h -q 0: %.3f s per frame; ours full size on all threads is %.2f x its rate\n", dcraw,
                    full * dcraw);
    const bool halfTarget = half >= 1.5 * full;
    // The floor's rate over the single-thread rate equals single-thread time over floor time,
    // since both handle the same pixel count per frame.
    const double perPixelRatio = singleFull > 0 ? floor / singleFull : 0;
    const bool singleTarget = singleFull > 0 && perPixelRatio <= 600.0;
    // Needs at least half of linear scaling: with 8 threads and 0.5 fps on one thread, full must
    // reach 2 fps.
    const bool threadTarget = singleFull > 0 && full >= 0.5 * threads * singleFull;
    std::printf("target half >= 1.5 x full: %.2f x -> %s\n", half / full, halfTarget ? "holds" : "MISSED");
    std::printf("target single-thread time per pixel <= 600 x floor: %.0f x -> %s\n", perPixelRatio,
                singleTarget ? "holds" : "MISSED");
    std::printf("target all threads >= 0.5 x threads x single: %.2f x -> %s\n",
                singleFull > 0 ? full / (threads * singleFull) : 0.0, threadTarget ? "holds" : "MISSED");
    benchmark::Shutdown();
    return 0;
}
