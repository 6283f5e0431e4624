// The CUDA program's rules that need no driver: the compute target, the compiler options, the block
// shapes, the grid and the build report.
#include <gtest/gtest.h>

#include "gpu/cuda/Program.h"
#include "gpu/cuda/Runtime.h"

namespace velkor::lumivar::gpu::cuda {
namespace {

// 53 is picked when the list holds it. Otherwise the lowest listed value above 53 is picked, and
// 53 is the fallback when the list is empty, missing, or has nothing above it.
TEST(CudaProgramRules, TheComputeTargetIs53WhenListedElseTheLowestAbove) {
    std::vector<int> toolkit13;
    for (int arch : {75, 80, 86, 87, 88, 89, 90, 100, 103, 110, 120, 121})
        toolkit13.push_back(arch);
    struct Row {
        std::optional<std::vector<int>> supported;
        int target;
    };
    // {121, 90, 75} is unsorted and still gives 75. {50, 52} has nothing above 53 and falls back
    // to 53.
    const std::vector<Row> rows{
        {toolkit13, 75},
        {std::vector<int>{121, 90, 75}, 75},
        {std::vector<int>{52, 53, 60}, 53},
        {std::vector<int>{50, 52}, 53},
        {std::vector<int>{}, 53},
        {std::nullopt, 53},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PickComputeTarget(row.supported), row.target);
}

TEST(CudaProgramRules, OptionsAreSeparateStringsInOrder) {
    // Order: include path, architecture, fast math, then one -D per define in the order given.
    EXPECT_EQ(Program::CompileOptions(75, std::nullopt, {BUILD_OPTION_FAST_MATH}, {"LINEARIZE", "BAYER_XGGX"}),
              (std::vector<std::string>{"--gpu-architecture=compute_75", "--use_fast_math", "-DLINEARIZE",
                                        "-DBAYER_XGGX"}));
    // A folder with a blank stays one option: nothing is split or quoted.
    EXPECT_EQ(Program::CompileOptions(53, std::string("/tmp/a folder"), {}, {}),
              (std::vector<std::string>{"--include-path=/tmp/a folder", "--gpu-architecture=compute_53"}));
    // Build options without a text add nothing.
    EXPECT_EQ(Program::CompileOptions(75, std::nullopt, {static_cast<eBuildOption>(7)}, {}),
              (std::vector<std::string>{"--gpu-architecture=compute_75"}));
}

// Each accepted size maps to a shape whose product is that size, e.g. 640 = 32 x 20. Any other
// size, such as 384, 0 or -1, has no shape.
TEST(CudaProgramRules, BlockShapesFollowTheSuggestedSize) {
    const std::vector<std::pair<int, std::optional<glm::ivec2>>> rows{
        {256, glm::ivec2(16, 16)}, {512, glm::ivec2(32, 16)}, {640, glm::ivec2(32, 20)},
        {768, glm::ivec2(32, 24)}, {1024, glm::ivec2(64, 16)}, {384, std::nullopt},
        {0, std::nullopt},         {-1, std::nullopt}};
    for (const auto& [size, shape] : rows)
        EXPECT_EQ(Program::BlockShape(size), shape) << size;
}

TEST(CudaProgramRules, TheGridCoversTheWholeRange) {
    // Division rounds up: 1080 / 16 = 67.5 becomes 68, and 33 / 32 and 9 / 8 each need two blocks.
    EXPECT_EQ(Program::GridSize({1920, 1080}, {32, 8}), glm::ivec2(60, 135));
    EXPECT_EQ(Program::GridSize({1920, 1080}, {16, 16}), glm::ivec2(120, 68));
    EXPECT_EQ(Program::GridSize({1, 1}, {32, 8}), glm::ivec2(1, 1));
    EXPECT_EQ(Program::GridSize({33, 9}, {32, 8}), glm::ivec2(2, 2));
}

TEST(CudaProgramRules, TheBuildReportFollowsOutcomeAndLogSize) {
    struct Row {
        bool compiled;
        size_t logSize;
        std::string log;
        std::string line;
    };
    // A log size of 0 or 1 gives the short line, since NVRTC's log size counts the terminating
    // null. Larger sizes append ":\n" and the log, as 9 does for the eight characters of
    // "warning\n".
    const std::vector<Row> rows{
        {true, 0, "", "CUDA program 'A.cu' built."},
        {true, 1, "", "CUDA program 'A.cu' built."},
        {true, 9, "warning\n", "CUDA program 'A.cu' built:\nwarning\n"},
        {false, 0, "", "CUDA program 'A.cu' failed to build."},
        {false, 1, "", "CUDA program 'A.cu' failed to build."},
        {false, 7, "error\n", "CUDA program 'A.cu' failed to build:\nerror\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Program::BuildLine("A.cu", row.compiled, row.logSize, row.log), row.line);
}

} // namespace
} // namespace velkor::lumivar::gpu::cuda
