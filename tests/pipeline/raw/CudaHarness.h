#pragma once

// The pipeline's six CUDA programs, compiled by NVRTC once per test process through the CUDA backend on
// the fake driver, side by side (a compile takes tens of seconds under AddressSanitizer). They land in
// the process's program cache, so a PipelineRaw made on the shared context loads them from there, and
// their PTX is kept for the signature checks.

#if defined(LUMIVAR_HAVE_CUDA)

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/core/ScopedEnv.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/gpu/FakeCuda.h"
#include "fixtures/gpu/Module.h"
#include "gpu/ProgramFrame.h"
#include "gpu/cuda/Context.h"
#include "pipeline/PipelineRaw.h"

namespace velkor::lumivar::test {

struct CudaPipeline {
    testing::TempDir dataHome;
    std::unique_ptr<testing::ScopedEnv> xdg;
    std::filesystem::path module;
    std::shared_ptr<gpu::IContext> context;
    std::map<pipeline::ProgramKey, std::string> ptx; // each program's PTX text, without its final NUL
};

// Null unless libcuda.so.1 is the fake. The fake is reset once, here; the context stays for the process.
inline CudaPipeline* SharedCudaPipeline() {
    static const std::unique_ptr<CudaPipeline> shared = []() -> std::unique_ptr<CudaPipeline> {
        testing::FakeCuda* fake = testing::FakeCuda::Get();
        if (!fake)
            return nullptr;
        auto env = std::make_unique<CudaPipeline>();
        env->xdg = std::make_unique<testing::ScopedEnv>("XDG_DATA_HOME", env->dataHome.Path().string());
        env->module = testing::LinkSelfAsModule(env->dataHome / "module");
        fake->reset();
        env->context = std::shared_ptr<gpu::IContext>(gpu::cuda::Context::Create());
        if (!env->context)
            return env;
        std::vector<std::future<std::string>> builds;
        for (const pipeline::ProgramKey& key : pipeline::ProgramKeys())
            builds.push_back(std::async(std::launch::async, [&env, key] {
                const std::vector<std::string> defines = pipeline::ProgramDefines(key);
                const auto program = env->context->CreateProgram(nullptr, "kernels/PipelineRaw", env->module,
                                            pipeline::PipelineRaw::KernelNames(), defines,
                                            pipeline::PipelineRaw::KernelHeaders(), std::nullopt,
                                            {gpu::BUILD_OPTION_FAST_MATH});
                const gpu::ProgramCache cache(gpu::CudaProgramBackend(), *env->context,
                                              gpu::GetBuildName("kernels/PipelineRaw"), defines);
                const auto bytes = cache.Load();
                return bytes ? std::string(reinterpret_cast<const char*>(bytes->data())) : std::string();
            }));
        for (size_t i = 0; i < builds.size(); ++i)
            env->ptx[pipeline::ProgramKeys()[i]] = builds[i].get();
        return env;
    }();
    return shared.get();
}

} // namespace velkor::lumivar::test

#endif
