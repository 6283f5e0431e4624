// Frames per second of selector 47 (the editor's synchronous frame request through the plug-in file)
// against the same frames from a decoder instance linked into this program: a 4096 x 2160 12-bit
// lossless-JPEG clip of 8 frames, the test host on its pocl device with its frame cache off and pooled
// frame buffers, the instance on the same device and context with the same settings, row stride, output
// level, flip and downsample step. Programs are built and one frame per size developed before timing.
// Prints both rates and their ratio per size (target: selector 47 at >= 0.95 x the instance), with the
// load average beside them; the two roads are timed in alternation so that load changes hit both.
// The asynchronous rows do the same for playback ahead of need: the plug-in's asynchronous importer
// (46; each pass initiates the clip's frames, then gets them in order) against the instance's own
// asynchronous road (initiate, then read) on the same cache-backed instance kind (target >= 0.95).
// The whole-road rows set an instance of one hardware thread (one cache worker, tiles on one thread)
// against itself: its asynchronous road (cache flushed before each pass, so every frame is decoded)
// and its ReadVideoFrame (target >= 0.95).

#include <benchmark/benchmark.h>

#include "clip/ClipDNG.h"
#include "core/Logger.h"
#include "core/RawParameters.h"
#include "decoders/DecoderInstanceDNG.h"
#include "decoders/Decoders.h"
#include "decoders/Library.h"
#include "decoders/Metrics.h"
#include "fixtures/dng/SampleClip.h"
#include "fixtures/dng/Tools.h"
#include "fixtures/gpu/Pocl.h"
#include "gpu/opencl/Context.h"
#include "host/lib/TestHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

using namespace velkor::lumivar;
using velkor::lumivar::testhost::TestHost;

namespace {

constexpr u32 kWidth = 4096, kHeight = 2160, kFrames = 8, kFirst = 1000;
constexpr i64 kTicks = 254016000000;

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct Rig {
    test::TempFolder folder;
    std::filesystem::path clip;
    TestHost host;
    void* module = nullptr;
    prsdk::ImportEntryFunc entry = nullptr;
    void* fileRef = nullptr;
    prsdk::imFileOpenRec8 open{};
    std::u16string path;
    std::vector<u8> settings = std::vector<u8>(8400, 0);
    std::shared_ptr<gpu::IContext> context;
    std::shared_ptr<decoders::Library> library;
    std::shared_ptr<decoders::IDecoderInstance> instance;
    std::vector<u8> direct;
    std::string error;
    double warmUpSeconds = 0;
    prsdk::AsyncEntryFunc asyncEntry = nullptr;
    void* asyncData = nullptr;
    std::shared_ptr<decoders::IDecoderInstance> asyncInstance;
    bool asyncReady = false;
    std::shared_ptr<decoders::DecoderInstanceDNG> oneWorker; // one hardware thread: one cache worker
    bool oneWorkerReady = false;

    Rig() {
        core::Logger::ClearHandlers();
        clip = folder.Path() / "BENCH";
        test::SampleClipOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.frames = kFrames;
        options.firstFrameNumber = kFirst;
        options.audio = false;
        test::WriteSampleClip(clip, options);
        if (!host.UsePoclDevice()) {
            error = "no OpenCL device";
            return;
        }
        host.SetCacheEnabled(false);
        host.SetFramePooling(true);
        RawParameters parameters;
        parameters.exposure = 0.3f;
        parameters.saturation = 1.1f;
        std::memcpy(settings.data(), &parameters, sizeof parameters);

        const auto t0 = std::chrono::steady_clock::now();
        module = dlopen(LUMIVAR_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        entry = module ? reinterpret_cast<prsdk::ImportEntryFunc>(dlsym(module, prsdk::IMPORT_ENTRY_NAME)) : nullptr;
        if (!entry) {
            error = std::string("cannot load the plug-in: ") + dlerror();
            return;
        }
        prsdk::ImportInfoRecord init{};
        path = clip.u16string();
        open.path = path.c_str();
        if (entry(prsdk::SELECTOR_INIT, host.StdParms(), &init, nullptr) != 0 ||
            entry(prsdk::SELECTOR_OPEN_FILE8, host.StdParms(), &fileRef, &open) != 0) {
            error = "the plug-in did not open the clip";
            return;
        }
        prsdk::FileAccessRecord access{};
        access.fileRef = fileRef;
        prsdk::FileInfoRecord info{};
        info.privateData = open.privateData;
        if (entry(prsdk::SELECTOR_GET_INFO8, host.StdParms(), &access, &info) != 0) {
            error = "selector 37 failed";
            return;
        }
        host.AdoptBlock(info.prefs);

        auto device = std::make_shared<testing::HostContextDouble>(gpu::COMPUTE_API_OPENCL, host.PoclDevice(),
                                                                   host.PoclContext());
        context = std::shared_ptr<gpu::IContext>(gpu::opencl::Context::CreateFromHost(device));
        if (!context) {
            error = "no context on the host's device";
            return;
        }
        library = std::make_shared<decoders::Library>("/nonexistent-folder", LUMIVAR_SOURCE_DIR, context,
                                                      std::make_shared<decoders::Metrics>());
        auto decoder = library->GetDecoder(decoders::CODEC_CINEMADNG, CONTAINER_DNG);
        auto dng = std::make_shared<clip::ClipDNG>(clip.string());
        if (!decoder || dng->Open() != core::ERROR_NONE || dng->LoadMetadata(std::nullopt) != core::ERROR_NONE ||
            !(instance = decoder->CreateInstance(dng)) || instance->GetStatus() != core::ERROR_NONE) {
            error = "no decoder instance";
            return;
        }
        float level;
        const u32 bits = 0x3F000080;
        std::memcpy(&level, &bits, sizeof level);
        instance->SetOutputMaxLevel(level);
        instance->SetFlipVertical(1);
        instance->SetRawParameters(RawParametersFromBytes(std::span<const u8>(settings.data(), 8392)));
        for (eDownsample step : {DOWNSAMPLE_NONE, DOWNSAMPLE_HALF})
            if (!Selector47(0, step) || !Direct(0, step)) {
                error = "warm-up frame failed";
                return;
            }
        // The asynchronous roads: the plug-in's asynchronous importer, and a second instance of the clip
        // with its cache open. Without a frame cache their rows are reported as missing.
        prsdk::AsyncImporterCreateRecord create{};
        create.privateData = open.privateData;
        if (entry(prsdk::SELECTOR_CREATE_ASYNC_IMPORTER, host.StdParms(), &create, nullptr) == 0) {
            asyncEntry = create.entry;
            asyncData = create.asyncPrivateData;
        }
        asyncInstance = decoder->CreateInstance(dng);
        if (auto* async = dynamic_cast<decoders::IAsyncDecoderInstance*>(asyncInstance.get())) {
            asyncInstance->SetOutputMaxLevel(level);
            asyncInstance->SetFlipVertical(1);
            asyncInstance->SetRawParameters(RawParametersFromBytes(std::span<const u8>(settings.data(), 8392)));
            async->AsyncOpen();
        }
        asyncReady = asyncEntry && asyncInstance && AsyncSelectors(DOWNSAMPLE_NONE) && AsyncDirect(DOWNSAMPLE_NONE);
        oneWorker = std::make_shared<decoders::DecoderInstanceDNG>(decoder, dng, 1u);
        oneWorker->SetOutputMaxLevel(level);
        oneWorker->SetFlipVertical(1);
        oneWorker->SetRawParameters(RawParametersFromBytes(std::span<const u8>(settings.data(), 8392)));
        oneWorker->AsyncOpen();
        oneWorkerReady = oneWorker->GetStatus() == core::ERROR_NONE && OneWorkerRoad(DOWNSAMPLE_NONE);
        warmUpSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    ~Rig() {
        if (asyncEntry)
            asyncEntry(prsdk::ASYNC_SELECTOR_CLOSE, asyncData);
        asyncInstance.reset();
        oneWorker.reset();
        instance.reset();
        library.reset();
        context.reset();
        if (entry && fileRef)
            entry(prsdk::SELECTOR_CLOSE_FILE, host.StdParms(), &fileRef, open.privateData);
        if (entry)
            entry(prsdk::SELECTOR_SHUTDOWN, host.StdParms(), nullptr, nullptr);
    }

    static u32 Width(eDownsample step) { return step == DOWNSAMPLE_NONE ? kWidth : kWidth / 2; }
    static u32 Height(eDownsample step) { return step == DOWNSAMPLE_NONE ? kHeight : kHeight / 2; }
    // The host's row stride for a frame of this size (the instance writes with the same one).
    [[nodiscard]] u64 RowBytes(eDownsample step) const { return u64(Width(step)) * 8 + 64; }

    bool Selector47(u32 frame, eDownsample step) {
        prsdk::FrameFormat format{Width(step), Height(step), prsdk::PIXEL_FORMAT_Bgrx};
        prsdk::PPixHandle out = nullptr;
        prsdk::SourceVideoRecord record{};
        record.privateData = open.privateData;
        record.time = i64(frame) * (1001 * kTicks / 24000);
        record.frameFormat = &format;
        record.outFrame = &out;
        record.prefs = settings.data();
        record.prefsSize = 8400;
        const bool ok = entry(prsdk::SELECTOR_GET_SOURCE_VIDEO, host.StdParms(), nullptr, &record) == 0 && out;
        if (out)
            host.ReleaseFrame(out);
        return ok;
    }

    bool Direct(u32 frame, eDownsample step) { return ReadVideoFrame(*instance, frame, step); }

    bool ReadVideoFrame(decoders::IDecoderInstance& on, u32 frame, eDownsample step) {
        direct.resize(RowBytes(step) * Height(step));
        return on.ReadVideoFrame(kFirst + frame, 0, decoders::FrameOutput(static_cast<void*>(direct.data())),
                                 FORMAT_BGRX16, RowBytes(step), nullptr, decoders::INTENT_SPECIFIC,
                                 step) == core::ERROR_NONE;
    }

    // One pass of playback ahead of need through the plug-in: every frame initiated, then each got.
    bool AsyncSelectors(eDownsample step) {
        prsdk::FrameFormat format{Width(step), Height(step), prsdk::PIXEL_FORMAT_Bgrx};
        prsdk::PPixHandle out = nullptr;
        prsdk::SourceVideoRecord record{};
        record.privateData = asyncData;
        record.frameFormat = &format;
        record.outFrame = &out;
        record.prefs = settings.data();
        record.prefsSize = 8400;
        prsdk::AsyncInitiateRecord initiate{};
        initiate.asyncPrivateData = asyncData;
        for (u32 frame = 0; frame < kFrames; ++frame) {
            initiate.video = record;
            initiate.video.time = i64(frame) * (1001 * kTicks / 24000);
            if (asyncEntry(prsdk::ASYNC_SELECTOR_INITIATE, &initiate) != 0)
                return false;
        }
        for (u32 frame = 0; frame < kFrames; ++frame) {
            record.time = i64(frame) * (1001 * kTicks / 24000);
            out = nullptr;
            const bool ok = asyncEntry(prsdk::ASYNC_SELECTOR_GET_FRAME, &record) == 0 && out;
            if (out)
                host.ReleaseFrame(out);
            if (!ok)
                return false;
        }
        return true;
    }

    // The same pass on the instance's own asynchronous road.
    bool AsyncDirect(eDownsample step) {
        return AsyncPass(dynamic_cast<decoders::IAsyncDecoderInstance*>(asyncInstance.get()), step);
    }

    // ReadVideoFrame on the one-worker instance (its tiles decode on one thread, as its worker's do).
    bool OneThreadDirect(u32 frame, eDownsample step) { return ReadVideoFrame(*oneWorker, frame, step); }

    // A pass of the one-worker instance from an empty cache.
    bool OneWorkerRoad(eDownsample step) {
        oneWorker->AsyncFlush();
        return AsyncPass(oneWorker.get(), step);
    }

    bool AsyncPass(decoders::IAsyncDecoderInstance* async, eDownsample step) {
        if (!async)
            return false;
        direct.resize(RowBytes(step) * Height(step));
        for (u32 frame = 0; frame < kFrames; ++frame)
            if (async->InitiateAsyncRead(kFirst + frame, 0, decoders::INTENT_SPECIFIC) != core::ERROR_NONE)
                return false;
        for (u32 frame = 0; frame < kFrames; ++frame)
            if (async->AsyncReadVideoFrame(kFirst + frame, 0, decoders::FrameOutput(static_cast<void*>(direct.data())),
                                           FORMAT_BGRX16, RowBytes(step), nullptr, decoders::INTENT_SPECIFIC,
                                           step) != core::ERROR_NONE)
                return false;
        return true;
    }

    // Frames per second of one pass of a road that plays the whole clip per call.
    double PassFps(bool (Rig::*pass)(eDownsample), eDownsample step) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!(this->*pass)(step))
            return 0;
        return kFrames / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    // Frames per second over `rounds` passes through the clip.
    template <typename Road>
    double Fps(Road road, eDownsample step, int rounds) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; ++r)
            for (u32 f = 0; f < kFrames; ++f)
                if (!(this->*road)(f, step))
                    return 0;
        return rounds * kFrames / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void Run(benchmark::State& state, bool (Rig::*road)(u32, eDownsample), eDownsample step) {
    Rig& rig = TheRig();
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    u32 frame = 0;
    for (auto _ : state)
        if (!(rig.*road)(frame++ % kFrames, step)) {
            state.SkipWithError("frame failed");
            return;
        }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Selector47Full(benchmark::State& s) { Run(s, &Rig::Selector47, DOWNSAMPLE_NONE); }
void BM_DirectFull(benchmark::State& s) { Run(s, &Rig::Direct, DOWNSAMPLE_NONE); }
void BM_Selector47Half(benchmark::State& s) { Run(s, &Rig::Selector47, DOWNSAMPLE_HALF); }
void BM_DirectHalf(benchmark::State& s) { Run(s, &Rig::Direct, DOWNSAMPLE_HALF); }
BENCHMARK(BM_Selector47Full)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kFrames);
BENCHMARK(BM_DirectFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kFrames);
BENCHMARK(BM_Selector47Half)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kFrames);
BENCHMARK(BM_DirectHalf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kFrames);

// Alternates two roads, best pass of each (a load change on the shared machine hits both), and prints
// their rates and ratio against the 0.95 target with the load average; answers whether it holds.
bool CompareRoads(const std::string& row, const char* oursName, const std::function<double()>& ours,
                  const char* referenceName, const std::function<double()>& reference, int rounds) {
    double ourFps = 0, referenceFps = 0;
    const std::string before = LoadAverage();
    for (int pass = 0; pass < rounds; ++pass) {
        ourFps = std::max(ourFps, ours());
        referenceFps = std::max(referenceFps, reference());
    }
    const double ratio = referenceFps > 0 ? ourFps / referenceFps : 0;
    std::printf("%s: %s %.2f fps, %s %.2f fps, ratio %.3f -> %s (load average %s before, %s after)\n", row.c_str(),
                oursName, ourFps, referenceName, referenceFps, ratio, ratio >= 0.95 ? "holds (>= 0.95)" : "MISSED (< 0.95)",
                before.c_str(), LoadAverage().c_str());
    return ratio >= 0.95;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Rig& rig = TheRig();
    if (!rig.error.empty()) {
        std::printf("importer bench: %s\n", rig.error.c_str());
        return 1;
    }
    const char* roundsText = std::getenv("LUMIVAR_BENCH_ROUNDS");
    const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 3;
    std::printf("\n%ux%u 12-bit lossless JPEG, %u frames; warm-up (program builds, one frame per size) %.1f s\n",
                kWidth, kHeight, kFrames, rig.warmUpSeconds);
    bool held = true;
    auto sizeText = [](eDownsample step) {
        return std::string(step == DOWNSAMPLE_NONE ? "full" : "half") + " (" + std::to_string(Rig::Width(step)) + "x" +
               std::to_string(Rig::Height(step));
    };
    const std::string passText = ", " + std::to_string(kFrames) + " initiated, then got)";
    for (eDownsample step : {DOWNSAMPLE_NONE, DOWNSAMPLE_HALF}) {
        held &= CompareRoads(sizeText(step) + ")", "selector 47", [&] { return rig.Fps(&Rig::Selector47, step, 1); },
                             "decoder instance", [&] { return rig.Fps(&Rig::Direct, step, 1); }, rounds);
    }
    for (eDownsample step : {DOWNSAMPLE_NONE, DOWNSAMPLE_HALF}) {
        if (!rig.asyncReady) {
            std::printf("asynchronous %s: MISSED (no frame cache on the asynchronous roads)\n",
                        step == DOWNSAMPLE_NONE ? "full" : "half");
            held = false;
            continue;
        }
        held &= CompareRoads("asynchronous " + sizeText(step) + passText, "asynchronous importer",
                             [&] { return rig.PassFps(&Rig::AsyncSelectors, step); }, "decoder instance",
                             [&] { return rig.PassFps(&Rig::AsyncDirect, step); }, rounds);
    }
    for (eDownsample step : {DOWNSAMPLE_NONE, DOWNSAMPLE_HALF}) {
        if (!rig.oneWorkerReady) {
            std::printf("whole road %s: MISSED (no frame cache on the one-worker instance)\n",
                        step == DOWNSAMPLE_NONE ? "full" : "half");
            held = false;
            continue;
        }
        held &= CompareRoads("whole road on pocl, " + sizeText(step) + passText, "asynchronous road with 1 cache worker",
                             [&] { return rig.PassFps(&Rig::OneWorkerRoad, step); }, "ReadVideoFrame",
                             [&] { return rig.Fps(&Rig::OneThreadDirect, step, 1); }, rounds);
    }
    benchmark::Shutdown();
    return held ? 0 : 2;
}
