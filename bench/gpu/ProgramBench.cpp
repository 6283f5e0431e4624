// Construction of a pipeline-sized program: built from source (cold: the cache file is removed
// outside the timing) against loaded from the binary cache (warm). The cache exists to make the
// second road at least ten times faster.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "fixtures/gpu/Module.h"
#include "fixtures/gpu/Pocl.h"
#include "gpu/ProgramFrame.h"

namespace {

using namespace velkor::lumivar;
namespace fs = std::filesystem;

// Before the first OpenCL call: pocl's own kernel cache would make "cold" builds warm, and the
// application-data folder must be a fresh one of ours.
struct Environment {
    fs::path root;
    fs::path module;
    Environment() {
        ::setenv("POCL_KERNEL_CACHE", "0", 1);
        char pattern[] = "/tmp/lumivar-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        module = testing::LinkSelfAsModule(root / "module");
    }
    ~Environment() {
        std::error_code error;
        fs::remove_all(root, error);
    }
};
Environment& Env() {
    static Environment environment;
    return environment;
}
const Environment& gEnvironment = Env();

std::unique_ptr<gpu::IContext>& SharedContext() {
    static std::unique_ptr<gpu::IContext> context = testing::CreatePoclContext();
    return context;
}

std::unique_ptr<gpu::IProgram> BuildDevelop(gpu::IContext& context) {
    // Compiled with two embedded headers and linked, as the pipeline's programs are.
    return context.CreateProgram(nullptr, "kernels/Develop", Env().module, {}, {"LINEARIZE"},
                                 {"kernels/EchoTypes.h", "kernels/EchoBase.h"}, std::nullopt,
                                 {gpu::BUILD_OPTION_FAST_MATH});
}

fs::path CacheFile(gpu::IContext& context) {
    return *gpu::GetCachePath(gpu::OpenCLProgramBackend(), context, "Develop", {"LINEARIZE"});
}

void RemoveCache(gpu::IContext& context) {
    fs::remove(CacheFile(context));
    fs::path digest = CacheFile(context);
    digest += ".sha256";
    fs::remove(digest);
}

void BM_ProgramCold(benchmark::State& state) {
    gpu::IContext& context = *SharedContext();
    RemoveCache(context);
    (void)BuildDevelop(context); // LLVM start-up is paid once, outside the timing
    for (auto _ : state) {
        state.PauseTiming();
        RemoveCache(context);
        state.ResumeTiming();
        benchmark::DoNotOptimize(BuildDevelop(context));
    }
}
BENCHMARK(BM_ProgramCold)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_ProgramWarm(benchmark::State& state) {
    gpu::IContext& context = *SharedContext();
    RemoveCache(context);
    (void)BuildDevelop(context);
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildDevelop(context));
}
BENCHMARK(BM_ProgramWarm)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

} // namespace
