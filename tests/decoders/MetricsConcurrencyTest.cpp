/*
 * Checks Metrics and its parent chain. A Metrics built over a root forwards each frame upward, so
 * eight threads of 10000 OnFrame calls each must leave exactly 80000 on both objects. Program
 * builds must reach a CountingMetrics parent, and a parentless Metrics must take builds and count
 * frames itself.
 */
#include "decoders/Metrics.h"

#include "fixtures/gpu/CountingMetrics.h"
#include "fixtures/gpu/RecordingContext.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velkor::lumivar::decoders {
namespace {

TEST(MetricsConcurrencyTest, FramesFromManyThreadsAreCountedExactlyAlongTheChain) {
    auto root = std::make_shared<Metrics>();
    Metrics own(root);
    std::vector<std::thread> threads;
    // Eight threads of 10000 calls give the 80000 checked below. i % 2 alternates the two intents,
    // so the total must not depend on intent.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&own] {
            for (int i = 0; i < 10000; ++i) {
                own.OnFrame(i % 2 ? INTENT_GENERAL : INTENT_SPECIFIC);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(own.GetFrameCount(), 80000u);
    EXPECT_EQ(root->GetFrameCount(), 80000u);
    EXPECT_EQ(own.GetParent(), root.get());
    EXPECT_EQ(root->GetParent(), nullptr);
}

TEST(MetricsTest, ProgramBuildsAreForwardedAndARootAcceptsEverything) {
    auto counting = std::make_shared<testing::CountingMetrics>();
    Metrics own(counting);
    testing::RecordingContext context("v", "n", "d");
    own.OnProgramBuild(context, "PipelineRaw");
    EXPECT_EQ(counting->Builds(), std::vector<std::string>{"PipelineRaw"});
    Metrics root;
    root.OnProgramBuild(context, "PipelineRaw");
    root.OnFrame(INTENT_GENERAL);
    EXPECT_EQ(root.GetFrameCount(), 1u);
}

} // namespace
} // namespace velkor::lumivar::decoders
