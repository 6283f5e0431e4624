// Playback ahead of need through the frame cache, decode side: a noisy 4096 x 2160 12-bit frame
// hard-linked as 96 frames of a CinemaDNG clip, played in order with frames initiated N ahead and
// taken as the host takes them, by k = 1 ... hardware workers, against a synchronous read + decode of
// the same frames on one thread in the same run. Layouts: one lossless-JPEG strip, 256 x 256 tiles
// (the instance's pool shared with the workers) and packed 12-bit strips. A no-op decoder gives the
// cache's own cost per frame and its allocations once warm.
//
// Run (release): source scripts/env.sh && build/release/bench/decoders/bench_decoders_cache
// Prints each row with its target and PASS/MISS; wall clock, so the ratios need a quiet machine.
#include "BenchFrames.h"

#include "clip/ClipDNG.h"
#include "core/ThreadPool.h"
#include "decoders/Cache.h"
#include "decoders/CacheWorkerDNG.h"
#include "io/dng/ReaderDNG.h"

#include "fixtures/decoders/ScriptedCache.h"
#include "fixtures/dng/ClipFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace velkor::lumivar;

namespace {

constexpr int kFrames = 96;
constexpr u64 kAhead = 8;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

const char* Verdict(bool pass) { return pass ? "PASS" : "MISS"; }

// A clip folder of kFrames hard links to one frame file.
class Clip {
public:
    Clip(const std::filesystem::path& root, const std::vector<uint16_t>& source, bench::eLayout layout) : mFolder(root) {
        std::filesystem::create_directories(mFolder);
        const auto first = velkor::lumivar::test::FramePath(mFolder, 1);
        bench::WriteNoisyFrame(first, source, layout);
        for (int n = 2; n <= kFrames; ++n) {
            std::filesystem::create_hard_link(first, velkor::lumivar::test::FramePath(mFolder, n));
        }
        mClip = std::make_shared<clip::ClipDNG>(mFolder.string());
        if (mClip->Open() != core::ERROR_NONE || mClip->LoadMetadata(std::nullopt) != core::ERROR_NONE) {
            throw std::runtime_error("the clip does not open");
        }
    }
    [[nodiscard]] const std::shared_ptr<clip::ClipDNG>& Get() const { return mClip; }
    [[nodiscard]] std::string FramePath(int n) const { return velkor::lumivar::test::FramePath(mFolder, n).string(); }

private:
    std::filesystem::path mFolder;
    std::shared_ptr<clip::ClipDNG> mClip;
};

// Frames per second of open + decode of every frame in order on the calling thread.
double SynchronousFps(const Clip& clip, const std::shared_ptr<core::ThreadPool>& pool, bool lossy) {
    std::vector<u8> frame, scratch;
    const double start = Now();
    for (int n = 1; n <= kFrames; ++n) {
        io::dng::ReaderDNG reader(clip.FramePath(n));
        if (!reader.IsValid() || reader.ReadImageData(frame, lossy, scratch, pool) != core::ERROR_NONE) {
            throw std::runtime_error("the frame does not decode");
        }
    }
    return kFrames / (Now() - start);
}

struct Playback {
    double fps = 0;
    double getP50 = 0, getP99 = 0; // seconds a get waited
    size_t workers = 0;
};

// Plays the clip in order: frames initiated `ahead` beyond the one taken, each taken with GetJob.
Playback Play(decoders::Cache& cache, u64 ahead, u64 first = 1, u64 count = kFrames) {
    std::vector<double> waits;
    const double start = Now();
    for (u64 f = first; f < first + ahead && f < first + count; ++f) {
        (void)cache.RequestFrame(f, decoders::INTENT_GENERAL);
    }
    for (u64 f = first; f < first + count; ++f) {
        if (f + ahead < first + count) {
            (void)cache.RequestFrame(f + ahead, decoders::INTENT_GENERAL);
        }
        const double t = Now();
        const auto job = cache.GetJob(f, decoders::INTENT_GENERAL);
        waits.push_back(Now() - t);
        if (job->GetStatus() != core::ERROR_NONE) {
            throw std::runtime_error("frame " + std::to_string(f) + " failed: " + std::to_string(job->GetStatus()));
        }
    }
    Playback p;
    p.fps = static_cast<double>(count) / (Now() - start);
    p.getP50 = Percentile(waits, 0.5);
    p.getP99 = Percentile(waits, 0.99);
    p.workers = cache.WorkerCount();
    return p;
}

void ReadAndDecodeRows(const std::filesystem::path& root, const std::vector<uint16_t>& source) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    struct Layout {
        bench::eLayout layout;
        const char* name;
    };
    for (const Layout& l : {Layout{bench::eLayout::LOSSLESS_ONE_STRIP, "lossless JPEG, one strip"},
                            Layout{bench::eLayout::LOSSLESS_TILES, "lossless JPEG, 256 x 256 tiles"},
                            Layout{bench::eLayout::PACKED_STRIPS, "packed 12-bit strips"}}) {
        const Clip clip(root / ("layout" + std::to_string(static_cast<int>(l.layout))), source, l.layout);
        // Tiles decode on a pool, as the instance's (shared with its workers); strips need none.
        const std::shared_ptr<core::ThreadPool> pool =
            l.layout == bench::eLayout::LOSSLESS_TILES ? std::make_shared<core::ThreadPool>(cores) : nullptr;
        const bool lossy = false;
        const double sync = SynchronousFps(clip, pool, lossy);
        std::printf("\n%s: synchronous read + decode on one thread %.2f fps\n", l.name, sync);
        std::printf("  %-3s %8s %8s %10s %10s %8s   %s\n", "k", "fps", "ratio", "get p50", "get p99", "workers",
                    "target: ratio >= 0.7 x min(k, cores)");
        for (unsigned k = 1; k <= cores; ++k) {
            decoders::Cache cache(
                [&](decoders::ICacheJobScheduler* scheduler) {
                    return std::make_unique<decoders::CacheWorkerDNG>(scheduler, clip.Get(), pool);
                },
                std::nullopt, k);
            // Warm: the workers exist and the pool holds the frame buffers; then the measured pass.
            const u64 ahead = std::max<u64>(kAhead, k + 1);
            (void)Play(cache, ahead, 1, 32);
            cache.Flush();
            const Playback p = Play(cache, ahead);
            const double ratio = p.fps / sync;
            // Tiles decode in parallel on the pool already: the workers then add little; the target is
            // for strips, where a frame is one thread's work.
            const double target = 0.7 * std::min<double>(k, cores);
            std::printf("  %-3u %8.2f %8.2f %8.2f ms %8.2f ms %8zu   %s\n", k, p.fps, ratio, p.getP50 * 1e3,
                        p.getP99 * 1e3, p.workers,
                        l.layout == bench::eLayout::LOSSLESS_TILES ? "(pool-bound)" : Verdict(ratio >= target));
        }
    }
}

// The cache's own cost: a decoder that only sizes the buffer, played in order, N ahead.
void NoOpRows(const std::filesystem::path& root, const std::vector<uint16_t>& source) {
    const Clip clip(root / "no-op", source, bench::eLayout::LOSSLESS_ONE_STRIP);
    const double sync = SynchronousFps(clip, nullptr, false);
    const size_t frameBytes = size_t{bench::kWidth} * bench::kHeight * 2;
    decoders::Cache cache(velkor::lumivar::testing::ScriptedFactory([frameBytes](u64, std::vector<u8>* buffer, u64* pitch, decoders::FrameInfo*) {
                              buffer->resize(frameBytes);
                              *pitch = bench::kWidth * 2;
                              return core::ERROR_NONE;
                          }),
                          std::nullopt, 1);
    constexpr u64 kWarm = 64, kMeasured = 4000;
    (void)Play(cache, kAhead, 1, kWarm);
    bench::gAllocations = 0;
    bench::gAllocatedBytes = 0;
    bench::gLargeAllocations = 0;
    bench::gCounting = true;
    const Playback p = Play(cache, kAhead, 1000, kMeasured);
    bench::gCounting = false;
    const double perFrame = 1.0 / p.fps;
    const double share = perFrame * sync;
    std::printf("\nNo-op decode (cache cost): %.2f us per frame = %.3f %% of one synchronous read + decode "
                "(%.1f ms)   target <= 1 %%: %s\n",
                perFrame * 1e6, share * 100, 1e3 / sync, Verdict(share <= 0.01));
    if (bench::kCounting) {
        std::printf("  once warm, per frame: %.2f allocations (%.0f bytes; job bookkeeping), %.3f frame-sized   "
                    "target 0 frame-sized: %s\n",
                    static_cast<double>(bench::gAllocations) / kMeasured,
                    static_cast<double>(bench::gAllocatedBytes) / kMeasured,
                    static_cast<double>(bench::gLargeAllocations) / kMeasured, Verdict(bench::gLargeAllocations == 0));
    }
    std::printf("  buffers made %llu, pooled %zu\n", static_cast<unsigned long long>(cache.BuffersMade()),
                cache.PooledBuffers());
}

void BM_CacheRows(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / ("lumivar-bench-cache-" + std::to_string(getpid()));
    for (auto _ : state) {
        std::printf("machine: %u hardware threads, load %s\n", std::thread::hardware_concurrency(),
                    LoadAverage().c_str());
        const std::vector<uint16_t> source = bench::NoisySource();
        ReadAndDecodeRows(root, source);
        NoOpRows(root, source);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

} // namespace

BENCHMARK(BM_CacheRows)->Iterations(1)->Unit(benchmark::kSecond);
