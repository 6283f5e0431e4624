// Stands in for the CUDA backend in builds without the CUDA toolkit: the importer asks for CUDA
// contexts the same way in every build, and here there never is one.
#include "core/Logger.h"
#include "gpu/cuda/Context.h"

namespace velkor::lumivar::gpu::cuda {

namespace {

std::unique_ptr<IContext> Unsupported() {
    core::Logger::Log("Loading CUDA runtime...", core::LOG_CHANNEL_INFO);
    core::Logger::Log("CUDA runtime not supported", core::LOG_CHANNEL_INFO);
    return nullptr;
}

} // namespace

std::unique_ptr<IContext> Context::Create() { return Unsupported(); }

std::unique_ptr<IContext> Context::CreateFromHost(std::shared_ptr<IHostContext>) { return Unsupported(); }

} // namespace velkor::lumivar::gpu::cuda
