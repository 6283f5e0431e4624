#pragma once

#include "core/Metrics.h"

#include <atomic>
#include <memory>

namespace velkor::lumivar::decoders {

// Counts developed frames and forwards every event to its parent, when it has one. No lock: the
// count is atomic and the parent is fixed at construction.
class Metrics : public IMetrics {
public:
    explicit Metrics(std::shared_ptr<IMetrics> parent = nullptr) : mParent(std::move(parent)) {}

    void OnFrame(eIntent intent) override;
    void OnProgramBuild(const gpu::IContext& context, const std::string& programName) override;
    [[nodiscard]] u64 GetFrameCount() const override { return mFrameCount.load(std::memory_order_relaxed); }
    [[nodiscard]] IMetrics* GetParent() const override { return mParent.get(); }

private:
    std::atomic<u64> mFrameCount{0};
    std::shared_ptr<IMetrics> mParent;
};

} // namespace velkor::lumivar::decoders
