// PipelineRaw on pocl for the suites that develop through it: its six programs come from the program
// cache in the build tree that the plugin_programs fixture fills (the plug-in builds them from the same
// kernel files), so this binary loads them instead of compiling them cold. A cold cache, as when the
// binary runs alone, builds and stores them there.
#pragma once

#include <memory>

#include "fixtures/core/ScopedEnv.h"
#include "fixtures/gpu/Pocl.h"
#include "pipeline/PipelineRaw.h"

namespace velkor::lumivar::test {

inline std::unique_ptr<pipeline::PipelineRaw> MakeWarmPipelineRaw(const std::shared_ptr<gpu::IContext>& context)
{
    const testing::ScopedEnv data("XDG_DATA_HOME", testing::SharedPluginData().string());
    return std::make_unique<pipeline::PipelineRaw>(LUMIVAR_SOURCE_DIR, context, nullptr, nullptr);
}

} // namespace velkor::lumivar::test
