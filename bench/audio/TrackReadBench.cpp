// Audio track reads against plain pread of the same byte ranges, in the same run. Each benchmark
// times both and reports `ratio` = pread time / track time (1.0: the track costs nothing over the
// raw read; the targets are at least 0.8 for WAV tracks and 0.7 for QuickTime PCM tracks).
// AAC track reads are measured against libavcodec decoding the same track's packets continuously:
// `ratio` = continuous decode time per frame / track read time per frame (target at least 0.05).
#include "audio/TrackQuickTime.h"
#include "audio/TrackWav.h"
#include "fixtures/audio/Ffmpeg.h"
#include "fixtures/audio/ReaderClip.h"
#include "fixtures/audio/WavWriter.h"
#include "fixtures/mov/MovBuilder.h"
#include "io/aac/LibavAacBackend.h"
#include "io/quicktime/Movie.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <numeric>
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
        for (const char* extension : {".wav", ".mov", "-aac.mov"}) {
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

// Ten minutes of 48 kHz stereo AAC in a .mov, encoded by ffmpeg once per run.
const std::filesystem::path& TenMinuteAacMov() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / ("lumivar-bench-" + std::to_string(::getpid()) + "-aac.mov");
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i "
            "'aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*1000*t)+0.05*random(0):s=48000:d=600' "
            "-c:a aac -aac_pns 0 " +
            testing::ShellQuote(p);
        if (!testing::RunCapture(command)) {
            return std::filesystem::path();
        }
        return p;
    }();
    return path;
}

// The track's packets and configuration, for the continuous reference decode.
struct AacPackets {
    io::aac::AacStreamFormat format;
    std::vector<std::vector<uint8_t>> packets;
};

AacPackets ReadAacPackets(const std::filesystem::path& file, const audio::TrackPropertiesQuickTimeAAC& properties) {
    AacPackets read;
    read.format = {properties.Channels(), properties.SampleRate(), properties.DecoderConfig()};
    const io::quicktime::Movie movie(io::quicktime::OpenFileByteSource(file));
    for (const auto& track : movie.Tracks()) {
        if (track.Type() == io::quicktime::eTrackType::AUDIO) {
            read.packets.resize(track.SampleCount());
            for (uint64_t i = 0; i < track.SampleCount(); ++i) {
                (void)movie.ReadSample(track, i, read.packets[i]);
            }
            break;
        }
    }
    return read;
}

// Reads of `frames` frames through TrackQuickTimeAAC (each a fresh decode from two packets before the
// range, under the reader mutex) against libavcodec decoding the track's packets one after another
// without restarting. Also reports the real-time factor of the reads and how long each read holds
// the reader mutex (the whole decode runs under it).
void AacReadVsContinuousDecode(benchmark::State& state) {
    const std::filesystem::path& file = TenMinuteAacMov();
    if (file.empty()) {
        state.SkipWithError("ffmpeg could not make the AAC track");
        return;
    }
    auto clip = std::make_shared<testing::ReaderClip>(file);
    const auto& entries = clip->Reader()->AudioTrackProperties();
    const auto* properties =
        entries.size() == 1 ? dynamic_cast<const audio::TrackPropertiesQuickTimeAAC*>(entries[0].get()) : nullptr;
    if (!properties) {
        state.SkipWithError("no AAC track");
        return;
    }
    audio::TrackQuickTimeAAC track(*properties, clip);
    const AacPackets packets = ReadAacPackets(file, *properties);
    auto reference = io::aac::MakeLibavAacBackend(packets.format);
    if (!reference || packets.packets.empty() || reference->Reset() != core::ERROR_NONE) {
        state.SkipWithError("reference decoder not opened");
        return;
    }
    const uint64_t count = static_cast<uint64_t>(state.range(0));
    const bool random = state.range(1) != 0;
    const uint64_t frames = track.SampleCount();
    std::mt19937_64 engine(42);
    uint64_t sequential = 0;
    size_t nextPacket = 0;
    uint64_t referenceFrames = 0;
    Clock::duration referenceTime{};
    std::vector<double> holds;
    for (auto _ : state) {
        const uint64_t position = random ? engine() % (frames - count) : sequential;
        sequential = (sequential + count) % (frames - count);
        core::eError result = core::ERROR_NONE;
        const auto t0 = Clock::now();
        std::optional<uint64_t> at = position;
        result = track.Read(count, at, [](const std::vector<uint8_t>& b) { benchmark::DoNotOptimize(b.data()); });
        const auto t1 = Clock::now();
        holds.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        // The reference decodes as many frames, carrying on where it stopped.
        uint64_t decoded = 0;
        const auto r0 = Clock::now();
        while (decoded < count) {
            if (nextPacket == packets.packets.size()) {
                nextPacket = 0;
                (void)reference->Reset();
            }
            const auto& packet = packets.packets[nextPacket];
            (void)reference->Feed(packet, packet.size(), static_cast<int64_t>(nextPacket++ * 213333), false);
            io::aac::AacBlock block;
            while (reference->TakeOutput(block) == core::ERROR_NONE && block.frames != 0) {
                benchmark::DoNotOptimize(block.samples);
                decoded += block.frames;
            }
        }
        referenceTime += Clock::now() - r0;
        referenceFrames += decoded;
        if (result != core::ERROR_NONE) {
            state.SkipWithError("AAC read failed");
            break;
        }
    }
    if (holds.empty() || referenceFrames == 0) {
        return;
    }
    const double readSeconds = std::accumulate(holds.begin(), holds.end(), 0.0) / 1e6;
    const double readFrames = static_cast<double>(holds.size() * count);
    const double referenceSeconds = std::chrono::duration<double>(referenceTime).count();
    state.counters["ratio"] = (referenceSeconds / static_cast<double>(referenceFrames)) / (readSeconds / readFrames);
    state.counters["realtime"] = readFrames / static_cast<double>(properties->SampleRate()) / readSeconds;
    std::sort(holds.begin(), holds.end());
    state.counters["hold_mean_us"] = readSeconds * 1e6 / static_cast<double>(holds.size());
    state.counters["hold_p99_us"] = holds[std::min(holds.size() - 1, holds.size() * 99 / 100)];
}
BENCHMARK(AacReadVsContinuousDecode)->ArgNames({"frames", "random"})->ArgsProduct({{1920}, {0, 1}});

} // namespace
