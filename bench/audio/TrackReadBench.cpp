// Audio track reads against plain pread of the same byte ranges, in the same run. Each benchmark
// times both and reports `ratio` = pread time / track time (1.0: the track costs nothing over the
// raw read; the target is at least 0.8 for WAV tracks).
#include "audio/TrackWav.h"
#include "fixtures/audio/WavWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace velkor::lumivar;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kChannels = 2;
constexpr uint16_t kBits = 24;
constexpr uint32_t kRate = 48000;
constexpr uint64_t kFrames = uint64_t{kRate} * 600;  // 10 minutes
constexpr uint64_t kFrameBytes = kChannels * kBits / 8;
constexpr uint64_t kDataOffset = 44;  // plain RIFF: header, 16-byte fmt, data header

const std::filesystem::path& TenMinuteFile() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / ("lumivar-bench-" + std::to_string(::getpid()) + ".wav");
        testing::WritePcmWav(p, kChannels, kRate, kBits, kFrames);
        return p;
    }();
    return path;
}

struct Cleanup {
    ~Cleanup() {
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::temp_directory_path() /
                                    ("lumivar-bench-" + std::to_string(::getpid()) + ".wav"),
                                ignored);
    }
} cleanup;

std::vector<uint64_t> Positions(uint64_t count, bool random, size_t n) {
    std::vector<uint64_t> positions(n);
    std::mt19937_64 engine(42);
    for (size_t i = 0; i < n; ++i) {
        positions[i] = random ? engine() % (kFrames - count) : (i * count) % (kFrames - count);
    }
    return positions;
}

void WavReadVsPread(benchmark::State& state) {
    const uint64_t count = static_cast<uint64_t>(state.range(0));
    const bool random = state.range(1) != 0;
    audio::TrackWav track(0, TenMinuteFile());
    const int fd = ::open(TenMinuteFile().c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> raw(count * kFrameBytes);
    const auto positions = Positions(count, random, 4096);
    size_t next = 0;
    Clock::duration trackTime{}, preadTime{};
    for (auto _ : state) {
        const uint64_t position = positions[next % positions.size()];
        // The second reader of a range finds it in the CPU caches: take turns at going first.
        const bool trackFirst = (next++ & 1) == 0;
        core::eError result = core::ERROR_NONE;
        ssize_t got = 0;
        const auto timeTrack = [&] {
            const auto t0 = Clock::now();
            std::optional<uint64_t> at = position;
            result = track.Read(count, at, [](const std::vector<uint8_t>& b) { benchmark::DoNotOptimize(b.data()); });
            trackTime += Clock::now() - t0;
        };
        const auto timePread = [&] {
            const auto t0 = Clock::now();
            got = ::pread(fd, raw.data(), raw.size(), static_cast<off_t>(kDataOffset + position * kFrameBytes));
            benchmark::DoNotOptimize(raw.data());
            preadTime += Clock::now() - t0;
        };
        if (trackFirst) {
            timeTrack();
            timePread();
        } else {
            timePread();
            timeTrack();
        }
        if (result != core::ERROR_NONE || got != static_cast<ssize_t>(raw.size())) {
            state.SkipWithError("read failed");
            break;
        }
    }
    ::close(fd);
    state.counters["ratio"] = trackTime.count() ? static_cast<double>(preadTime.count()) / trackTime.count() : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * kFrameBytes));
}
BENCHMARK(WavReadVsPread)->ArgNames({"frames", "random"})->ArgsProduct({{1920, 4096}, {0, 1}});

} // namespace
