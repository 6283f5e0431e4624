/*
 * Checks that one DecoderInstancePRRaw keeps frames, their settings and audio consistent while
 * several threads use it at once. ReadAudio first records a baseline of audio bytes and result
 * codes on the calling thread, before any thread starts. The worker threads then count failed
 * reads, frames developed with the wrong settings and audio rounds that differ from the baseline
 * in atomics. Only after those threads are joined is the closer told to stop, so the reader keeps
 * being closed for as long as any read runs.
 */
#include "decoders/DecoderInstancePRRaw.h"

#include "DecoderTestSupport.h"
#include "PRRawTestSupport.h"
#include "audio/ITrack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velkor::lumivar::decoders {
namespace {

constexpr u64 kRowBytes = 58 * 8; // the frame tool's crop leaves 58 x 34 of 72 x 40
constexpr u64 kAudioFrames = 1024;

// For each position, in order, reads kAudioFrames frames starting there and appends the result
// code. It keeps at most kAudioFrames * 8 = 8192 bytes of the callback's buffer and keeps a
// shorter buffer whole. Position 0 appears twice in the test's list, so two entries of the output
// come from the same place.
std::vector<std::vector<uint8_t>> ReadAudio(audio::ITrack& track, const std::vector<u64>& positions,
                                            std::vector<core::eError>& results) {
    std::vector<std::vector<uint8_t>> reads;
    for (u64 position : positions) {
        std::optional<uint64_t> at = position;
        std::vector<uint8_t> bytes;
        results.push_back(track.Read(kAudioFrames, at, [&bytes](const std::vector<uint8_t>& buffer) {
            bytes.assign(buffer.begin(), buffer.begin() + std::min<size_t>(buffer.size(), kAudioFrames * 8));
        }));
        reads.push_back(std::move(bytes));
    }
    return reads;
}

// Three requests each lock the frame, set their own settings and read; a fourth thread reads the AAC
// track; a fifth keeps quieting the clip's reader. Each frame carries its own request's settings, the
// audio equals what one thread alone reads, and no reader is closed under a read.
TEST(DecoderInstancePRRawConcurrencyTest, FramesKeepTheirSettingsAndAudioItsBytesWhileTheReaderIsQuieted) {
    const std::filesystem::path file = std::filesystem::path(LUMIVAR_MOV_FIXTURES) / "aac.mov";
    ASSERT_TRUE(std::filesystem::exists(file)) << file << " (made by the io_mov_ffmpeg_fixtures step)";
    auto clip = testing::OpenPRRawClip(file);
    testing::FakePRRawDecoderSet set;
    DecoderInstancePRRaw instance(set.decoder, clip);
    ASSERT_EQ(instance.GetStatus(), core::ERROR_NONE);
    ASSERT_EQ(instance.GetAudioTracks()->size(), 1u);
    audio::ITrack& track = *instance.GetAudioTracks()->front();
    const RawParameters defaults = clip->DefaultParameters();
    const u64 frameCount = clip->Metadata()->FrameCount();

    const std::vector<u64> positions{0, 1500, 4096, 2048, 9000, 0, 11000};
    std::vector<core::eError> expectedResults;
    // Taken before any thread starts, so this is what one thread alone reads.
    const auto expected = ReadAudio(track, positions, expectedResults);

    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value because the loop variable changes before the thread body runs.
        threads.emplace_back([&, t] {
            std::vector<uint8_t> out(34 * kRowBytes);
            for (int i = 0; i < 24; ++i) {
                RawParameters mine = defaults;
                // Every thread and iteration gets its own exposure: thread 2, iteration 5 gets
                // 205. A frame developed with another request's settings then fails DevelopedWith.
                mine.exposure = static_cast<float>(t * 100 + i);
                const u64 frame = static_cast<u64>(i) % frameCount;
                // The scope holds the frame lock for the rest of the iteration, so
                // SetRawParameters and ReadVideoFrame form one unit; the continue on failure also
                // ends the scope and releases it.
                auto scope = instance.LockFrame();
                instance.SetRawParameters(mine);
                if (instance.ReadVideoFrame(frame, 0, FrameOutput((void*)out.data()), FORMAT_BGRX16, kRowBytes,
                                            nullptr, INTENT_GENERAL, DOWNSAMPLE_NONE) != core::ERROR_NONE) {
                    ++failures;
                    continue;
                }
                if (!testing::DevelopedWith(out, frame, mine)) {
                    ++mismatches;
                }
            }
        });
    }
    std::atomic<int> audioMismatches{0};
    threads.emplace_back([&] {
        for (int round = 0; round < 4; ++round) {
            std::vector<core::eError> results;
            // Both the bytes and the result codes must match the baseline; a difference in either
            // counts as one mismatching round.
            if (ReadAudio(track, positions, results) != expected || results != expectedResults) {
                ++audioMismatches;
            }
        }
    });
    // Kept out of threads so it can be joined only after every reader has finished.
    std::thread closer([&] {
        while (!stop.load()) {
            clip->CloseReader();
            std::this_thread::yield();
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    stop = true;
    closer.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(audioMismatches.load(), 0);
    // 3 threads × 24 reads = 72, so each successful frame read is counted once; the audio reads
    // add nothing here.
    EXPECT_EQ(set.parent->GetFrameCount(), 72u);
}

} // namespace
} // namespace velkor::lumivar::decoders
