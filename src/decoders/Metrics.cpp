/*
 * Counts each frame with a relaxed atomic increment and passes frame and program-build events on
 * to the parent, when there is one.
 */
#include "decoders/Metrics.h"

namespace velkor::lumivar::decoders {

void Metrics::OnFrame(eIntent intent) {
    mFrameCount.fetch_add(1, std::memory_order_relaxed);
    if (mParent) {
        mParent->OnFrame(intent);
    }
}

void Metrics::OnProgramBuild(const gpu::IContext& context, const std::string& programName) {
    if (mParent) {
        mParent->OnProgramBuild(context, programName);
    }
}

} // namespace velkor::lumivar::decoders
