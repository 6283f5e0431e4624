// Parsing speed of .cube texts against the floor of a bare std::from_chars pass over the same text.
// The first frame with a LUT parses under the pipeline mutex, so a slow parse stalls playback.
// Target: parse <= 4 x floor. The ratio counter of BM_ParseToFloorRatio says where we stand.
#include "pipeline/CubeParser.h"

#include "fixtures/cube/CubeWriter.h"
#include "fixtures/gpu/Pocl.h"
#include "pipeline/Lut3D.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <map>

namespace {

using namespace velkor::lumivar;

const std::string& Text(int n) {
    static std::map<int, std::string> texts;
    auto found = texts.find(n);
    if (found == texts.end()) {
        test::CubeWriteOptions options;
        options.title = "Bench";
        found = texts.emplace(n, test::WriteCubeText(n, test::SmoothRandomLattice(n, 7), options)).first;
    }
    return found->second;
}

// Every token converted with from_chars; what any parser of this text must at least do.
float FloorPass(const std::string& text) {
    const char* p = text.data();
    const char* end = p + text.size();
    float sum = 0.0f;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) {
            ++p;
        }
        float value = 0.0f;
        const auto result = std::from_chars(p, end, value);
        if (result.ec == std::errc()) {
            sum += value;
            p = result.ptr;
        }
        while (p < end && !(*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) {
            ++p;
        }
    }
    return sum;
}

void BM_Parse(benchmark::State& state) {
    const std::string& text = Text(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(io::ParseCubeText(text));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Parse)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

void BM_FromCharsFloor(benchmark::State& state) {
    const std::string& text = Text(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(FloorPass(text));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_FromCharsFloor)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

// Both in the same run, interleaved, so the ratio is not skewed by the machine's load changing.
void BM_ParseToFloorRatio(benchmark::State& state) {
    const std::string& text = Text(int(state.range(0)));
    using Clock = std::chrono::steady_clock;
    double parse = 0.0, floor = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(io::ParseCubeText(text));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(FloorPass(text));
        const auto t2 = Clock::now();
        parse += std::chrono::duration<double, std::milli>(t1 - t0).count();
        floor += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    state.counters["parse_ms"] = parse / double(state.iterations());
    state.counters["floor_ms"] = floor / double(state.iterations());
    state.counters["ratio"] = parse / floor;
}
BENCHMARK(BM_ParseToFloorRatio)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

// The upload of a parsed table to pocl (image creation with the entries as initial data).
void BM_UploadPocl(benchmark::State& state) {
    static std::shared_ptr<gpu::IContext> context = testing::CreatePoclContext();
    if (!context) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    const io::CubeTable table = io::ParseCubeText(Text(int(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        io::CubeTable copy = table;
        state.ResumeTiming();
        io::Lut3D lut(std::move(copy), context);
        benchmark::DoNotOptimize(lut.GetImage());
    }
}
BENCHMARK(BM_UploadPocl)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

} // namespace
