// The six pipeline programs on a CUDA context of the fake driver (run with the fake's folder in front of
// LD_LIBRARY_PATH): built from source by NVRTC (cold: the program cache emptied outside the timing)
// against loaded from the PTX cache (warm: read, digest, cuModuleLoadData and 24 kernel resolutions). The
// cache exists to make the second road at least ten times faster. A real driver adds its PTX to SASS
// compile to every warm load, which the fake does not model.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "fixtures/gpu/FakeCuda.h"
#include "fixtures/gpu/Module.h"
#include "gpu/ProgramFrame.h"
#include "gpu/cuda/Context.h"
#include "pipeline/PipelineRaw.h"

namespace {

using namespace velkor::lumivar;
namespace fs = std::filesystem;
namespace fixtures = velkor::lumivar::testing;

struct Environment {
    fs::path root;
    fs::path module;
    std::unique_ptr<gpu::IContext> context;
    Environment() {
        char pattern[] = "/tmp/lumivar-cuda-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        module = fixtures::LinkSelfAsModule(root / "module");
        if (fixtures::FakeCuda::Get())
            context = gpu::cuda::Context::Create();
    }
    ~Environment() {
        context.reset();
        std::error_code error;
        fs::remove_all(root, error);
    }
};
Environment& Env() {
    static Environment environment;
    return environment;
}

std::string Describe(const pipeline::ProgramKey& key) {
    std::string text;
    for (const std::string& define : pipeline::ProgramDefines(key))
        text += (text.empty() ? "" : " ") + define;
    return text;
}

std::unique_ptr<gpu::IProgram> Build(const pipeline::ProgramKey& key) {
    return Env().context->CreateProgram(nullptr, "kernels/PipelineRaw", Env().module,
                                        pipeline::PipelineRaw::KernelNames(), pipeline::ProgramDefines(key),
                                        pipeline::PipelineRaw::KernelHeaders(), std::nullopt,
                                        {gpu::BUILD_OPTION_FAST_MATH});
}

fs::path CacheFile(const pipeline::ProgramKey& key) {
    return *gpu::GetCachePath(gpu::CudaProgramBackend(), *Env().context, gpu::GetBuildName("kernels/PipelineRaw"),
                              pipeline::ProgramDefines(key));
}

void EmptyCache() {
    for (const auto& key : pipeline::ProgramKeys()) {
        fs::path file = CacheFile(key);
        fs::remove(file);
        fs::remove(file += ".sha256");
    }
}

bool Ready(benchmark::State& state) {
    if (!Env().context) {
        state.SkipWithError("needs the fake CUDA driver as libcuda.so.1 (LD_LIBRARY_PATH) and NVRTC");
        return false;
    }
    return true;
}

void BM_CudaProgramsCold(benchmark::State& state) {
    if (!Ready(state))
        return;
    EmptyCache();
    (void)Build(pipeline::ProgramKeys()[0]); // NVRTC's start-up is paid once, outside the timing
    std::map<std::string, double> seconds;
    for (auto _ : state) {
        state.PauseTiming();
        EmptyCache();
        fixtures::FakeCuda::Get()->clear_log();
        state.ResumeTiming();
        for (const auto& key : pipeline::ProgramKeys()) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(Build(key));
            seconds[Describe(key)] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    for (const auto& key : pipeline::ProgramKeys())
        std::printf("  %-24s NVRTC build %6.2f s, PTX %7ju bytes\n", Describe(key).c_str(), seconds[Describe(key)],
                    std::uintmax_t(fs::file_size(CacheFile(key))));
}
BENCHMARK(BM_CudaProgramsCold)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_CudaProgramsWarm(benchmark::State& state) {
    if (!Ready(state))
        return;
    EmptyCache();
    for (const auto& key : pipeline::ProgramKeys())
        (void)Build(key); // fills the cache
    for (auto _ : state) {
        for (const auto& key : pipeline::ProgramKeys())
            benchmark::DoNotOptimize(Build(key));
        state.PauseTiming();
        fixtures::FakeCuda::Get()->clear_log();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CudaProgramsWarm)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace
