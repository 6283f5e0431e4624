// ClipDNG::Open of a folder of 10,000 frame files against a bare directory_iterator walk of the same
// folder in the same run. Target: Open at most 3x the bare walk.
#include "clip/ClipDNG.h"

#include "fixtures/core/TempDir.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace velkor::lumivar;
namespace fs = std::filesystem;

namespace {

const fs::path& Folder() {
    static testing::TempDir temp;
    static const fs::path folder = [] {
        const fs::path f = temp / "A001";
        fs::create_directories(f);
        char name[32];
        for (int i = 0; i < 10000; ++i) {
            std::snprintf(name, sizeof name, "A001_%06d.dng", i);
            std::ofstream(f / name);
        }
        return f;
    }();
    return folder;
}

void BareWalk(benchmark::State& state) {
    const fs::path& folder = Folder();
    for (auto _ : state) {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            benchmark::DoNotOptimize(entry.path());
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BareWalk)->Unit(benchmark::kMillisecond);

void ClipOpen(benchmark::State& state) {
    const std::string folder = Folder().string();
    for (auto _ : state) {
        clip::ClipDNG clip(folder);
        if (clip.Open() != core::ERROR_NONE) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(clip.LastFramePath());
    }
}
BENCHMARK(ClipOpen)->Unit(benchmark::kMillisecond);

} // namespace
