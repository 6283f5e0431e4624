// Playback ahead of need through the frame cache, decode side: a noisy 4096 x 2160 12-bit frame
// hard-linked as 96 frames of a CinemaDNG clip, played in order with frames initiated N ahead and
// taken as the host takes them, by k = 1 ... hardware workers, against a synchronous read + decode of
// the same frames on one thread in the same run. Layouts: one lossless-JPEG strip, 256 x 256 tiles
// (the instance's pool shared with the workers) and packed 12-bit strips. A no-op decoder gives the
// cache's own cost per frame and its allocations once warm. Then, as Google Benchmark rows with
// counters: playback forward, in reverse and scrubbing; a get of a frame nobody initiated; and the whole
// road on the fake GPU (see "Playback rows" below).
//
// Run (release): source scripts/env.sh && build/release/bench/decoders/bench_decoders_cache
// Prints each row with its target and PASS/MISS; wall clock, so the ratios need a quiet machine.
#include "BenchFrames.h"

#include "clip/ClipDNG.h"
#include "core/ThreadPool.h"
#include "decoders/Cache.h"
#include "decoders/CacheWorkerDNG.h"
#include "io/dng/ReaderDNG.h"

#include "decoders/DecoderInstanceDNG.h"
#include "decoders/DecoderTestSupport.h"
#include "fixtures/decoders/ScriptedCache.h"
#include "fixtures/dng/ClipFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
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
double SynchronousFps(const Clip& clip, const std::shared_ptr<core::ThreadPool>& pool, bool lossy, int frames = kFrames) {
    std::vector<u8> frame, scratch;
    const double start = Now();
    for (int n = 1; n <= frames; ++n) {
        io::dng::ReaderDNG reader(clip.FramePath(n));
        if (!reader.IsValid() || reader.ReadImageData(frame, lossy, scratch, pool) != core::ERROR_NONE) {
            throw std::runtime_error("the frame does not decode");
        }
    }
    return frames / (Now() - start);
}

// `length` frames from sequence position `start` in one direction; positions wrap around the clip, as
// looping playback does. Where the end is not known the editor keeps initiating past it.
struct Run {
    i64 start = 0;
    u64 length = 0;
    int direction = 1;
    bool endKnown = true;
};

u64 FrameAt(i64 position) { return static_cast<u64>(((position % kFrames) + kFrames) % kFrames) + 1; }

struct Played {
    double seconds = 0;
    std::vector<double> waits; // seconds in GetJob, one per frame
    size_t peakCompleted = 0;
    size_t peakPending = 0; // initiated frames no worker has taken yet, at their most
};

// Before each frame is taken, the frames up to N beyond it are initiated, each once; a jump starts afresh.
Played PlayRuns(decoders::Cache& cache, const std::vector<Run>& runs, u64 ahead) {
    Played played;
    const double start = Now();
    for (const Run& run : runs) {
        const u64 limit = run.endKnown ? run.length : run.length + ahead;
        u64 announced = 0;
        for (u64 step = 0; step < run.length; ++step) {
            for (; announced <= step + ahead && announced < limit; ++announced) {
                (void)cache.RequestFrame(FrameAt(run.start + run.direction * static_cast<i64>(announced)),
                                         decoders::INTENT_GENERAL);
            }
            const u64 frame = FrameAt(run.start + run.direction * static_cast<i64>(step));
            const double t = Now();
            const auto job = cache.GetJob(frame, decoders::INTENT_GENERAL);
            played.waits.push_back(Now() - t);
            if (job->GetStatus() != core::ERROR_NONE) {
                throw std::runtime_error("frame " + std::to_string(frame) + " failed: " + std::to_string(job->GetStatus()));
            }
            const decoders::Cache::Counts counts = cache.JobCounts();
            played.peakCompleted = std::max(played.peakCompleted, counts.completed);
            played.peakPending = std::max(played.peakPending, counts.pending);
        }
    }
    played.seconds = Now() - start;
    return played;
}

struct Playback {
    double fps = 0;
    double getP50 = 0, getP99 = 0; // seconds a get waited
    size_t workers = 0;
};

// Plays the clip in order: frames initiated `ahead` beyond the one taken, each taken with GetJob.
Playback Play(decoders::Cache& cache, u64 ahead, u64 first = 1, u64 count = kFrames) {
    const Played played = PlayRuns(cache, {{static_cast<i64>(first) - 1, count, 1, true}}, ahead);
    Playback p;
    p.fps = static_cast<double>(count) / played.seconds;
    p.getP50 = Percentile(played.waits, 0.5);
    p.getP99 = Percentile(played.waits, 0.99);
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
    // The measured frames find none of the warm ones cached (positions wrap around the clip).
    cache.Flush();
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

// ---- Playback rows ----------------------------------------------------------------------------------------
// Playback as the editor plays: forward with N = 4 ... 32 frames initiated ahead, in reverse, and scrubbing
// (seeded random jumps, each followed by a short forward run whose end the editor does not know, so it
// initiates past it). Each row runs on a fresh cache of the default capacity and worker maximum, warmed on
// its own pattern and flushed, then measured: frames per second, decodes per delivered frame, the most
// completed jobs held, the buffers the cache made (each one is held by a job or pooled: live + pooled),
// the growth of the resident set and how long GetJob waited. The forward N = 8 rows play 1000 frames
// (LUMIVAR_BENCH_PLAYBACK_FRAMES sets fewer for a quick run), the others 144. Then a get of a frame nobody
// initiated behind P pending ones, and the whole road on the fake GPU with one worker against
// ReadVideoFrame on one thread.
//
// Run only these: bench_decoders_cache --benchmark_filter='Playback|Uninitiated|WholeRoad'

namespace {

constexpr u64 kCapacity = 16;  // the cache's default, which the instances use
constexpr u64 kHostThreads = 1; // the rows take frames on one thread
constexpr u64 kWarmFrames = 96;
constexpr u64 kRowFrames = 144;
constexpr u64 kScrubSeed = 1729;
constexpr size_t kFrameBytes = size_t{bench::kWidth} * bench::kHeight * 2;

u64 LongRowFrames() {
    const char* text = std::getenv("LUMIVAR_BENCH_PLAYBACK_FRAMES");
    const long long n = text != nullptr ? std::atoll(text) : 0;
    return n > 0 ? static_cast<u64>(n) : 1000;
}

size_t ResidentBytes() {
    std::ifstream in("/proc/self/statm");
    size_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

constexpr double kMiB = 1024.0 * 1024.0;

// A layout's clip, the pool its tiles decode on and its synchronous one-thread rate, made once per run.
struct Fixture {
    std::unique_ptr<Clip> clip;
    std::shared_ptr<core::ThreadPool> pool;
    double synchronousFps = 0;

    [[nodiscard]] decoders::Cache::WorkerFactory Workers() const {
        return [this](decoders::ICacheJobScheduler* scheduler) {
            return std::make_unique<decoders::CacheWorkerDNG>(scheduler, clip->Get(), pool);
        };
    }
};

class Fixtures final {
public:
    static const Fixture& Of(bench::eLayout layout) {
        static Fixtures fixtures;
        return fixtures.Get(layout);
    }

private:
    Fixtures() : mRoot(std::filesystem::temp_directory_path() / ("lumivar-bench-playback-" + std::to_string(getpid()))) {}
    ~Fixtures() {
        mFixtures.clear();
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }

    const Fixture& Get(bench::eLayout layout) {
        auto& fixture = mFixtures[layout];
        if (!fixture.clip) {
            if (mSource.empty()) {
                mSource = bench::NoisySource();
            }
            fixture.clip = std::make_unique<Clip>(mRoot / std::to_string(static_cast<int>(layout)), mSource, layout);
            if (layout == bench::eLayout::LOSSLESS_TILES) {
                fixture.pool = std::make_shared<core::ThreadPool>(std::max(1u, std::thread::hardware_concurrency()));
            }
            fixture.synchronousFps = SynchronousFps(*fixture.clip, fixture.pool, false, 32);
        }
        return fixture;
    }

    std::filesystem::path mRoot;
    std::vector<uint16_t> mSource;
    std::map<bench::eLayout, Fixture> mFixtures;
};

enum class eMode { FORWARD, REVERSE, SCRUB };

std::vector<Run> Plan(eMode mode, u64 frames, u64 seed) {
    if (mode == eMode::FORWARD) {
        return {{0, frames, 1, true}};
    }
    if (mode == eMode::REVERSE) {
        return {{kFrames - 1, frames, -1, true}};
    }
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<i64> where(0, kFrames - 1);
    std::uniform_int_distribution<u64> howLong(1, 12);
    std::vector<Run> runs;
    for (u64 planned = 0; planned < frames;) {
        const u64 length = std::min(howLong(random), frames - planned);
        runs.push_back({where(random), length, 1, false});
        planned += length;
    }
    return runs;
}

void PlaybackRow(benchmark::State& state, bench::eLayout layout, eMode mode, u64 ahead, u64 frames) {
    const Fixture& fixture = Fixtures::Of(layout);
    for (auto _ : state) {
        std::atomic<u64> decodes{0};
        decoders::CacheHooks hooks;
        // Every decode a worker finishes is reported once, published or not.
        hooks.beforeCompletedLookup = [&decodes](decoders::ICacheJob*) { decodes.fetch_add(1); };
        decoders::Cache cache(fixture.Workers(), std::nullopt, std::nullopt, std::nullopt, hooks);
        (void)PlayRuns(cache, Plan(mode, kWarmFrames, kScrubSeed + 1), ahead);
        cache.Flush();
        decodes = 0;
        const u64 warmBuffers = cache.BuffersMade();
        const size_t warmWorkers = cache.WorkerCount();
        const size_t residentBefore = ResidentBytes();
        const Played played = PlayRuns(cache, Plan(mode, frames, kScrubSeed), ahead);
        // Waits for decodes still running (scrubbing initiates past a run), so that they are counted.
        cache.Flush();
        const double residentGrowth = static_cast<double>(ResidentBytes()) - static_cast<double>(residentBefore);
        state.SetIterationTime(played.seconds);

        const double redecode = static_cast<double>(decodes.load()) / static_cast<double>(frames);
        const u64 buffers = cache.BuffersMade();
        const u64 bound = kCapacity + ahead + kHostThreads;
        const bool redecodeTarget = mode != eMode::SCRUB && ahead <= 8;
        const bool redecodeHeld = !redecodeTarget || decodes.load() == frames;
        const bool buffersHeld = buffers <= bound;
        // The resident set is held to its target over the long rows only: a short row may still make
        // the one buffer its warm-up did not need.
        const bool residentTarget = frames >= LongRowFrames();
        const bool residentHeld = !residentTarget || residentGrowth < static_cast<double>(kFrameBytes);
        state.counters["fps"] = static_cast<double>(frames) / played.seconds;
        state.counters["decodes_per_frame"] = redecode;
        state.counters["peak_completed"] = static_cast<double>(played.peakCompleted);
        state.counters["peak_pending"] = static_cast<double>(played.peakPending);
        state.counters["buffers"] = static_cast<double>(buffers);
        state.counters["buffer_bound"] = static_cast<double>(bound);
        state.counters["buffers_warm"] = static_cast<double>(warmBuffers);
        state.counters["pooled"] = static_cast<double>(cache.PooledBuffers());
        state.counters["workers_warm"] = static_cast<double>(warmWorkers);
        state.counters["workers"] = static_cast<double>(cache.WorkerCount());
        state.counters["rss_growth_MiB"] = residentGrowth / kMiB;
        state.counters["get_p50_ms"] = Percentile(played.waits, 0.5) * 1e3;
        state.counters["get_p99_ms"] = Percentile(played.waits, 0.99) * 1e3;
        state.counters["targets_met"] = redecodeHeld && buffersHeld && residentHeld ? 1 : 0;
        std::string label = std::to_string(frames) + " frames";
        if (mode == eMode::SCRUB) {
            label += ", seed " + std::to_string(kScrubSeed);
        }
        label += redecodeTarget ? std::string(", decodes/frame = 1: ") + Verdict(redecodeHeld) : "";
        label += std::string(", buffers <= capacity + N + host threads: ") + Verdict(buffersHeld);
        label += residentTarget ? std::string(", RSS growth < one frame: ") + Verdict(residentHeld) : "";
        state.SetLabel(label);
    }
}

// A frame nobody initiated, asked for while P initiated ones wait: how long the get takes, also in
// decodes of one frame on one thread (workers warm, median of 5).
void UninitiatedGetRow(benchmark::State& state, bench::eLayout layout, u64 pending) {
    const Fixture& fixture = Fixtures::Of(layout);
    for (auto _ : state) {
        decoders::Cache cache(fixture.Workers());
        (void)PlayRuns(cache, Plan(eMode::FORWARD, kWarmFrames, 0), kAhead);
        cache.Flush();
        std::vector<double> latencies;
        for (u64 round = 0; round < 5; ++round) {
            for (u64 f = 1; f <= pending; ++f) {
                (void)cache.RequestFrame(f, decoders::INTENT_GENERAL);
            }
            const double t = Now();
            const auto job = cache.GetJob(kFrames - round, decoders::INTENT_GENERAL);
            latencies.push_back(Now() - t);
            if (job->GetStatus() != core::ERROR_NONE) {
                throw std::runtime_error("the un-initiated frame failed");
            }
            cache.Flush();
        }
        const double latency = Percentile(latencies, 0.5);
        state.SetIterationTime(latency);
        state.counters["latency_ms"] = latency * 1e3;
        state.counters["one_decode_ms"] = 1e3 / fixture.synchronousFps;
        state.counters["in_decodes"] = latency * fixture.synchronousFps;
        state.counters["workers"] = static_cast<double>(cache.WorkerCount());
    }
}

// The whole road, decode to developed frame in caller memory, on the fake GPU (the upload copies, the
// pipeline develops nothing, the read-back copies): ReadVideoFrame of every frame in order on one thread,
// against the asynchronous road with one cache worker (N = 8 initiated ahead, AsyncReadVideoFrame in
// order), instances with one hardware thread each (so one worker, and a one-thread pool for tiles). The
// roads alternate, best pass of three: a load change on the shared machine hits both.
void WholeRoadRow(benchmark::State& state, bench::eLayout layout) {
    constexpr u64 kPassFrames = 32;
    const Fixture& fixture = Fixtures::Of(layout);
    for (auto _ : state) {
        velkor::lumivar::testing::FakeDecoderSet set;
        decoders::DecoderInstanceDNG synchronous(set.decoder, fixture.clip->Get(), 1u);
        decoders::DecoderInstanceDNG asynchronous(set.decoder, fixture.clip->Get(), 1u);
        if (synchronous.GetStatus() != core::ERROR_NONE || asynchronous.GetStatus() != core::ERROR_NONE) {
            throw std::runtime_error("no decoder instance on the fake GPU");
        }
        asynchronous.AsyncOpen();
        const u64 rowBytes = u64{bench::kWidth} * 8;
        std::vector<u8> output(rowBytes * bench::kHeight);
        const decoders::FrameOutput into(static_cast<void*>(output.data()));
        auto check = [](core::eError e) {
            if (e != core::ERROR_NONE) throw std::runtime_error("a frame failed: " + std::to_string(e));
        };
        auto synchronousPass = [&] {
            const double start = Now();
            for (u64 f = 1; f <= kPassFrames; ++f) {
                check(synchronous.ReadVideoFrame(f, 0, into, FORMAT_BGRX16, rowBytes, nullptr,
                                                 decoders::INTENT_GENERAL, DOWNSAMPLE_NONE));
            }
            return static_cast<double>(kPassFrames) / (Now() - start);
        };
        auto asynchronousPass = [&] {
            asynchronous.AsyncFlush();
            const double start = Now();
            for (u64 f = 1; f <= std::min(kAhead, kPassFrames); ++f) {
                check(asynchronous.InitiateAsyncRead(f, 0, decoders::INTENT_GENERAL));
            }
            for (u64 f = 1; f <= kPassFrames; ++f) {
                if (f + kAhead <= kPassFrames) {
                    check(asynchronous.InitiateAsyncRead(f + kAhead, 0, decoders::INTENT_GENERAL));
                }
                check(asynchronous.AsyncReadVideoFrame(f, 0, into, FORMAT_BGRX16, rowBytes, nullptr,
                                                       decoders::INTENT_GENERAL, DOWNSAMPLE_NONE));
            }
            return static_cast<double>(kPassFrames) / (Now() - start);
        };
        double synchronousFps = 0, asynchronousFps = 0, spent = 0;
        const double start = Now();
        for (int pass = 0; pass < 3; ++pass) {
            synchronousFps = std::max(synchronousFps, synchronousPass());
            asynchronousFps = std::max(asynchronousFps, asynchronousPass());
        }
        spent = Now() - start;
        const auto cache = asynchronous.FrameCache();
        const double ratio = asynchronousFps / synchronousFps;
        state.SetIterationTime(spent);
        state.counters["sync_fps"] = synchronousFps;
        state.counters["async_fps"] = asynchronousFps;
        state.counters["ratio"] = ratio;
        state.counters["workers"] = cache ? static_cast<double>(cache->WorkerCount()) : 0;
        state.counters["targets_met"] = ratio >= 0.95 ? 1 : 0;
        state.SetLabel(std::string("fake GPU, asynchronous >= 0.95 x synchronous: ") + Verdict(ratio >= 0.95));
        asynchronous.AsyncClose();
    }
}

struct LayoutName {
    bench::eLayout layout;
    const char* name;
};
constexpr LayoutName kLayouts[] = {{bench::eLayout::LOSSLESS_ONE_STRIP, "strip"},
                                   {bench::eLayout::LOSSLESS_TILES, "tiles"},
                                   {bench::eLayout::PACKED_STRIPS, "packed"}};

void Register(const std::string& name, std::function<void(benchmark::State&)> row) {
    benchmark::RegisterBenchmark(name.c_str(), [row](benchmark::State& state) {
        try {
            row(state);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
    })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

const bool kPlaybackRowsRegistered = [] {
    for (const LayoutName& l : kLayouts) {
        const std::string prefix = std::string("Playback/") + l.name;
        for (u64 ahead : {4, 8, 16, 32}) {
            const u64 frames = ahead == 8 ? LongRowFrames() : kRowFrames;
            Register(prefix + "/forward/N:" + std::to_string(ahead),
                     [=](benchmark::State& s) { PlaybackRow(s, l.layout, eMode::FORWARD, ahead, frames); });
        }
        Register(prefix + "/reverse/N:8",
                 [=](benchmark::State& s) { PlaybackRow(s, l.layout, eMode::REVERSE, 8, kRowFrames); });
        Register(prefix + "/scrub/N:8", [=](benchmark::State& s) { PlaybackRow(s, l.layout, eMode::SCRUB, 8, kRowFrames); });
    }
    for (const LayoutName& l : kLayouts) {
        for (u64 pending : {8, 32}) {
            Register(std::string("UninitiatedGet/") + l.name + "/P:" + std::to_string(pending),
                     [=](benchmark::State& s) { UninitiatedGetRow(s, l.layout, pending); });
        }
    }
    for (const LayoutName& l : kLayouts) {
        Register(std::string("WholeRoad/") + l.name + "/fake", [=](benchmark::State& s) { WholeRoadRow(s, l.layout); });
    }
    return true;
}();

} // namespace
