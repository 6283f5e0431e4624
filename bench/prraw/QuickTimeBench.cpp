// The QuickTime reader's costs against plain reads of the same bytes, each printed as a ratio:
//   video sample reads (5-10 MB, warm cache) vs pread:                 ratio_vs_pread >= 0.9
//   frames/s on 1, 2, 4, 8 decoding threads (stand-in busy time on):   scaling >= 0.8 x N (up to the cores)
//   moov parse of a one-hour 4K clip vs a read-and-sum of its bytes:   ratio_vs_sum <= 50
//   2048-frame PCM requests vs pread:                                  ratio_vs_pread <= 2
#include "fixtures/mov/HourClip.h"
#include "fixtures/mov/PRRawClip.h"
#include "io/prraw/PRRawDecompressionSession.h"
#include "io/prraw/PRRawLibrary.h"
#include "io/prraw/ReaderPRRaw.h"
#include "io/quicktime/Movie.h"
#include "platform/prores-raw/include/ProResRawStandInHooks.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

using namespace velkor::lumivar;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The path joins TMPDIR (or /tmp when it is unset) with the process id, so runs at the same time
// never share files. gCleanup finds the same names by calling this again from the same process.
fs::path TempFile(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp ? tmp : "/tmp") / ("lumivar_bench_" + std::to_string(::getpid()) + "_" + name);
}

void WriteFile(const fs::path& path, const test::Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A .mov of 8 video samples of 5 to 10 MB.
const fs::path& VideoFile() {
    // The lambda runs once, on the first call, so the file is built a single time and every later
    // call returns the same path.
    static const fs::path path = [] {
        test::MovSpec spec;
        test::TrackSpec video;
        video.sampleEntry = test::VideoEntry("aprn", 4096, 2160);
        std::mt19937 random(1);
        // Each size is 5,000,000 plus random() % 5,000,000, so each sample is 5,000,000 to
        // 9,999,999 bytes and fits the 10,000,000-byte plain buffer. Seed 1 gives the same sizes
        // on every run, and sample i is filled with the byte i.
        for (int i = 0; i < 8; ++i) video.samples.push_back(test::Bytes(5'000'000 + random() % 5'000'000, uint8_t(i)));
        spec.tracks.push_back(video);
        const fs::path p = TempFile("video.mov");
        WriteFile(p, test::BuildMov(spec));
        return p;
    }();
    return path;
}

void BM_VideoSampleRead(benchmark::State& state) {
    const io::quicktime::Movie movie(io::quicktime::OpenFileByteSource(VideoFile()));
    const auto& track = movie.Tracks()[0];
    // The plain reads use their own descriptor, separate from the movie's byte source.
    const int fd = ::open(VideoFile().c_str(), O_RDONLY);
    std::vector<uint8_t> ours, plain(10'000'000);
    double oursTime = 0, plainTime = 0;
    uint64_t index = 0;
    for (auto _ : state) {
        // Cycles through the samples: with 8 samples, iterations 0, 8, 16 … read sample 0.
        const uint64_t i = index++ % track.SampleCount();
        io::quicktime::SampleInfo info;
        (void)track.Samples().Sample(i, info);
        // Whichever read goes second finds the same bytes warmer, so the order flips each
        // iteration. Over 200 iterations each read goes first 100 times.
        const bool oursFirst = (index & 1) != 0;
        for (int k = 0; k < 2; ++k) {
            const auto t0 = Clock::now();
            if ((k == 0) == oursFirst) {
                if (!movie.ReadSample(track, i, ours)) state.SkipWithError("read failed");
                oursTime += Seconds(Clock::now() - t0);
            } else {
                // Reads exactly the size and offset the sample table reports, so both paths move
                // the same bytes.
                if (::pread(fd, plain.data(), info.size, off_t(info.offset)) != ssize_t(info.size)) state.SkipWithError("pread");
                plainTime += Seconds(Clock::now() - t0);
            }
        }
        benchmark::DoNotOptimize(ours.data());
    }
    ::close(fd);
    // Plain time over reader time, so higher is better. For example, 0.9 s plain against 1.0 s for
    // the reader gives 0.9.
    state.counters["ratio_vs_pread"] = oursTime > 0 ? plainTime / oursTime : 0;
}
BENCHMARK(BM_VideoSampleRead)->Iterations(200);

struct Hooks {
    PFN_PRRawStandInSetBusyMicroseconds setBusy = nullptr;
};
const Hooks& LoadStandIn() {
    static const Hooks hooks = [] {
        Hooks h;
        if (!io::prraw::Load(LUMIVAR_PRRAW_STANDIN_DIR)) return h;
        // RTLD_NOLOAD returns a handle only for a library that is already loaded, here by the Load
        // call above. It never opens a second copy.
        void* handle = dlopen((std::string(LUMIVAR_PRRAW_STANDIN_DIR) + "/" + io::prraw::LIBRARY_FILE_NAME).c_str(),
                              RTLD_NOW | RTLD_NOLOAD);
        if (handle) h.setBusy = reinterpret_cast<PFN_PRRawStandInSetBusyMicroseconds>(dlsym(handle, "PRRawStandInSetBusyMicroseconds"));
        return h;
    }();
    return hooks;
}

// Written only by the one-thread run. Later runs divide by it, so scaling is reported only when
// Arg(1) has run first.
double gOneThreadFramesPerSecond = 0;

void BM_DecodeThreads(benchmark::State& state) {
    const Hooks& hooks = LoadStandIn();
    if (!hooks.setBusy) {
        state.SkipWithError("stand-in not loaded");
        return;
    }
    // A fixed busy time of 4000 microseconds per decode makes the cost per frame steady enough for
    // scaling to show. It is reset to 0 after the loop.
    hooks.setBusy(4000);
    test::PRRawClipSpec spec;
    spec.frames = 48;
    spec.width = 256;
    spec.height = 64;
    io::prraw::ReaderPRRaw reader(std::make_unique<io::quicktime::MemoryByteSource>(test::BuildPRRawClip(spec)), "b.mov");
    const int threads = int(state.range(0));
    double frames = 0, seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                // Each thread gets its own session, while all threads share the one reader.
                io::prraw::PRRawDecompressionSession session(glm::ivec2(256, 64), 0);
                std::vector<uint8_t> out;
                uint64_t stride = 0;
                // Frames are dealt round-robin: with 4 threads, thread 1 decodes frames 1, 5, …
                // 45. 48 divides evenly by 1, 2, 4 and 8.
                for (uint32_t f = uint32_t(t); f < spec.frames; f += uint32_t(threads)) {
                    (void)reader.DecodeVideoFrame(f, out, &stride, nullptr, &session);
                }
            });
        }
        for (auto& p : pool) p.join();
        seconds += Seconds(Clock::now() - t0);
        frames += spec.frames;
    }
    hooks.setBusy(0);
    const double fps = frames / seconds;
    if (threads == 1) gOneThreadFramesPerSecond = fps;
    state.counters["frames_per_s"] = fps;
    if (gOneThreadFramesPerSecond > 0) {
        // For example, 200 fps on one thread and 720 fps on four give 720 / (200 × 4) = 0.9.
        state.counters["scaling_over_N"] = fps / (gOneThreadFramesPerSecond * threads);
    }
    state.counters["cores"] = std::thread::hardware_concurrency();
}
// Real time is used because decoding happens on the pool threads, not the benchmark's own thread.
BENCHMARK(BM_DecodeThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(3)->UseRealTime();

void BM_HourClipMoovParse(benchmark::State& state) {
    // Built once and reused by every iteration.
    static const test::Bytes file = test::BuildHourClipTables();
    double parse = 0, sum = 0;
    size_t memory = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Constructing the Movie from memory is the parse being timed.
        io::quicktime::Movie movie(std::make_unique<io::quicktime::MemoryByteSource>(file));
        auto t1 = Clock::now();
        uint64_t total = 0;
        for (uint8_t b : file) total += b;  // the read-and-sum of the same bytes
        benchmark::DoNotOptimize(total);
        auto t2 = Clock::now();
        parse += Seconds(t1 - t0);
        sum += Seconds(t2 - t1);
        // Overwritten each iteration; the counter shows the table size from the last parse.
        memory = movie.Tracks()[0].Samples().MemoryBytes() + movie.Tracks()[1].Samples().MemoryBytes();
    }
    // For example, 20 ms of parse against 1 ms of summing gives 20.
    state.counters["ratio_vs_sum"] = sum > 0 ? parse / sum : 0;
    state.counters["moov_bytes"] = double(file.size());
    state.counters["table_bytes"] = double(memory);
}
BENCHMARK(BM_HourClipMoovParse)->Iterations(10);

const fs::path& PcmFile() {
    static const fs::path path = [] {
        test::PRRawClipSpec spec;
        spec.frames = 1;
        test::PRRawClipSpec::Pcm pcm;
        pcm.sampleEntry = test::SoundEntryV0("lpcm", 2, 24, 48000);
        // Two channels of 24 bits each make 6 bytes per frame, hence stszSize and frameBytes of 6.
        pcm.stszSize = 6;
        pcm.frameBytes = 6;
        pcm.frames = 60 * 48000;
        // 60 chunks of 48000 frames, one per second, cover all 2,880,000 frames.
        pcm.samplesPerChunk = std::vector<uint32_t>(60, 48000);
        pcm.data.resize(size_t(pcm.frames) * 6);
        // Multiplying by 31 and truncating to a byte gives varied data rather than a constant
        // fill.
        for (size_t i = 0; i < pcm.data.size(); ++i) pcm.data[i] = uint8_t(i * 31);
        spec.pcm = pcm;
        const fs::path p = TempFile("pcm.mov");
        WriteFile(p, test::BuildPRRawClip(spec));
        return p;
    }();
    return path;
}

void BM_PcmRequests(benchmark::State& state) {
    LoadStandIn();
    io::prraw::ReaderPRRaw reader(PcmFile());
    const auto& movie = reader.Movie();
    const auto& track = movie.Tracks()[1];
    (void)reader.AudioTrackProperties();
    const int fd = ::open(PcmFile().c_str(), O_RDONLY);
    std::vector<uint8_t> out(2048 * 6), plain(2048 * 6);
    std::mt19937 random(7);
    double oursTime = 0, plainTime = 0;
    uint64_t round = 0;
    for (auto _ : state) {
        // Keeps first + 2048 within the 2,880,000 frames.
        const uint64_t first = random() % (60 * 48000 - 2048);
        // Run fills in the byte offset for the frames starting at first. The plain read then takes
        // 2048 × 6 = 12,288 bytes from that offset.
        uint64_t offset = 0, count = 0;
        (void)track.Samples().Run(first, 2048, offset, count);
        // Alternate which read goes first: the second finds the same bytes warmer in the CPU caches.
        const bool oursFirst = (++round & 1) != 0;
        for (int k = 0; k < 2; ++k) {
            const auto t0 = Clock::now();
            if ((k == 0) == oursFirst) {
                if (reader.ReadAudioFrames(first, 0, out, 2048) != core::ERROR_NONE) state.SkipWithError("read failed");
                oursTime += Seconds(Clock::now() - t0);
            } else {
                (void)!::pread(fd, plain.data(), plain.size(), off_t(offset));
                plainTime += Seconds(Clock::now() - t0);
            }
        }
    }
    ::close(fd);
    // Reader time over plain time, so lower is better, the reverse of the video ratio. For
    // example, 3 µs against 2 µs gives 1.5.
    state.counters["ratio_vs_pread"] = plainTime > 0 ? oursTime / plainTime : 0;
}
BENCHMARK(BM_PcmRequests)->Iterations(20000);

// A global object whose destructor runs at exit and removes both temporary files. The error_code
// overload keeps a missing file, such as after a skipped benchmark, from throwing.
struct Cleanup {
    ~Cleanup() {
        std::error_code e;
        fs::remove(TempFile("video.mov"), e);
        fs::remove(TempFile("pcm.mov"), e);
    }
} gCleanup;

} // namespace
