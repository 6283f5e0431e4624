// 10,000 tasks of about 20 us each, inline and on pools of 1, 2, 4 and 8 threads.
// Targets: 1 thread within 1.1x of inline; n threads at least 0.75 * min(n, cores) times faster.
#include "core/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

using velkor::lumivar::core::ThreadPool;

namespace {

constexpr int kTasks = 10000;

uint64_t Spin(uint64_t rounds) {
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t i = 0; i < rounds; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
    }
    return x;
}

// Rounds of Spin that take about 20 us on this machine, measured once.
uint64_t RoundsFor20us() {
    static const uint64_t rounds = [] {
        uint64_t n = 1000;
        for (;;) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(Spin(n));
            const auto elapsed = std::chrono::steady_clock::now() - start;
            if (elapsed > std::chrono::milliseconds(20)) {
                return static_cast<uint64_t>(static_cast<double>(n) * 20e-6 / std::chrono::duration<double>(elapsed).count());
            }
            n *= 2;
        }
    }();
    return rounds;
}

void Inline(benchmark::State& state) {
    const uint64_t rounds = RoundsFor20us();
    for (auto _ : state) {
        for (int i = 0; i < kTasks; ++i) {
            benchmark::DoNotOptimize(Spin(rounds));
        }
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}

void Pool(benchmark::State& state) {
    const uint64_t rounds = RoundsFor20us();
    ThreadPool pool(static_cast<size_t>(state.range(0)));
    std::vector<std::future<uint64_t>> futures;
    futures.reserve(kTasks);
    for (auto _ : state) {
        futures.clear();
        for (int i = 0; i < kTasks; ++i) {
            futures.push_back(pool.Submit([rounds] { return Spin(rounds); }));
        }
        for (auto& future : futures) {
            benchmark::DoNotOptimize(future.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}

// The pool's own cost per task (submit, queue, run an empty task, future): the part that a loaded
// machine hides in the 20 us figures above.
void PoolOverhead(benchmark::State& state) {
    ThreadPool pool(1);
    std::vector<std::future<void>> futures;
    futures.reserve(kTasks);
    for (auto _ : state) {
        futures.clear();
        for (int i = 0; i < kTasks; ++i) {
            futures.push_back(pool.Submit([] {}));
        }
        for (auto& future : futures) {
            future.get();
        }
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}

} // namespace

BENCHMARK(PoolOverhead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Inline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Pool)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
