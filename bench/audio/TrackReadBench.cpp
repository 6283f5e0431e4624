// Audio track reads against plain pread of the same byte ranges, in the same run. Each benchmark
// times both and reports `ratio` = pread time / track time (1.0: the track costs nothing over the
// raw read; the targets are at least 0.8 for WAV tracks and 0.7 for QuickTime PCM tracks).
#include "audio/TrackQuickTime.h"
#include "audio/TrackWav.h"
#include "fixtures/audio/ReaderClip.h"
#include "fixtures/audio/WavWriter.h"
#include "fixtures/mov/MovBuilder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
        for (const char* extension : {".wav", ".mov"}) {
            std::filesystem::remove(std::filesystem::temp_directory_path() /
                                        ("lumivar-bench-" + std::to_string(::getpid()) + extension),
                                    ignored);
        }
    }
} cleanup;

// Times track reads and pread of the same frame ranges in turn; the second reader of a range finds
// it in the CPU caches, so the two take turns at going first.
void TrackReadVsPread(benchmark::State& state, audio::ITrack& track, const std::filesystem::path& file,
                      uint64_t dataOffset, uint64_t frames, uint64_t frameBytes) {
    const uint64_t count = static_cast<uint64_t>(state.range(0));
    const bool random = state.range(1) != 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> raw(count * frameBytes);
    std::vector<uint64_t> positions(4096);
    std::mt19937_64 engine(42);
    for (size_t i = 0; i < positions.size(); ++i) {
        positions[i] = random ? engine() % (frames - count) : (i * count) % (frames - count);
    }
    size_t next = 0;
    Clock::duration trackTime{}, preadTime{};
    for (auto _ : state) {
        const uint64_t position = positions[next % positions.size()];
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
            got = ::pread(fd, raw.data(), raw.size(), static_cast<off_t>(dataOffset + position * frameBytes));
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * frameBytes));
}

void WavReadVsPread(benchmark::State& state) {
    audio::TrackWav track(0, TenMinuteFile());
    TrackReadVsPread(state, track, TenMinuteFile(), kDataOffset, kFrames, kFrameBytes);
}
BENCHMARK(WavReadVsPread)->ArgNames({"frames", "random"})->ArgsProduct({{1920, 4096}, {0, 1}});

// A builder-made lpcm track (24-bit stereo, 48 kHz, one chunk per second) of one minute; its chunks
// lie one after another in mdat, which ends the file, so any frame range is one pread.
constexpr uint64_t kMovSeconds = 60;
constexpr uint64_t kMovFrames = kRate * kMovSeconds;

const std::filesystem::path& OneMinuteMov() {
    static const std::filesystem::path path = [] {
        test::TrackSpec track;
        track.handler = "soun";
        track.timeScale = kRate;
        track.sampleEntry = test::SoundEntryV2("lpcm", kChannels, kBits, kRate, 0xC);  // signed, packed, little-endian
        track.constantSize = kFrameBytes;
        track.constantCount = kMovFrames;
        track.constantData = testing::PatternBytes(kMovFrames * kFrameBytes, 5);
        track.samplesPerChunk.assign(kMovSeconds, kRate);
        test::MovSpec spec;
        spec.tracks.push_back(std::move(track));
        const auto bytes = test::BuildMov(spec);
        auto p = std::filesystem::temp_directory_path() / ("lumivar-bench-" + std::to_string(::getpid()) + ".mov");
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p;
    }();
    return path;
}

void QuickTimeReadVsPread(benchmark::State& state) {
    auto clip = std::make_shared<testing::ReaderClip>(OneMinuteMov());
    const auto& properties = clip->Reader()->AudioTrackProperties();
    if (properties.size() != 1 || properties[0]->SampleCount() != kMovFrames) {
        state.SkipWithError("builder track not read");
        return;
    }
    audio::TrackQuickTime track(*properties[0], clip);
    const uint64_t dataOffset = std::filesystem::file_size(OneMinuteMov()) - kMovFrames * kFrameBytes;
    TrackReadVsPread(state, track, OneMinuteMov(), dataOffset, kMovFrames, kFrameBytes);
}
BENCHMARK(QuickTimeReadVsPread)->ArgNames({"frames", "random"})->ArgsProduct({{1920, 4096}, {0, 1}});

} // namespace
