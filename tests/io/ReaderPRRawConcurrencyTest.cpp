/*
 * Runs ReaderPRRaw from several threads at once over clips built in memory. It checks that decoded
 * frames and PCM reads match the clip's known contents, and that lazily filled values come out
 * right when raced. Failures from all threads are counted in one atomic and checked after every
 * thread is joined. The library's hook counters are read after the joins as well.
 */
#include "StandIn.h"
#include "fixtures/mov/PRRawClip.h"
#include "io/prraw/PRRawDecompressionSession.h"
#include "io/prraw/ReaderPRRaw.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace velkor::lumivar::io::prraw {
namespace {

// Four workers with their own sessions, two threads on the synchronous road (the reader's own
// decoder) and a PCM reader, all at once on one reader: every frame exact, no overlapping decodes on
// one decoder handle, no handle left behind.
TEST(ReaderPRRawConcurrency, WorkersSynchronousReadsAndAudio) {
    const test::StandIn& hooks = test::LoadStandIn();
    test::PRRawClipSpec spec;
    spec.frames = 12;
    test::PRRawClipSpec::Pcm pcm;
    pcm.sampleEntry = test::SoundEntryV0("lpcm", 2, 16, 48000);
    pcm.stszSize = 4;
    pcm.frameBytes = 4;
    pcm.frames = 4800;
    pcm.samplesPerChunk = {2000, 2000, 800};
    // Each of the 4800 stereo 16-bit frames takes 4 bytes, so 19200 bytes are filled with i*13
    // truncated to a byte, which gives neighbouring bytes different values.
    for (uint32_t i = 0; i < pcm.frames * 4; ++i) pcm.data.push_back(uint8_t(i * 13));
    spec.pcm = pcm;
    {
        ReaderPRRaw reader(std::make_unique<quicktime::MemoryByteSource>(test::BuildPRRawClip(spec)), "c.mov");
        std::vector<std::vector<uint16_t>> expected;
        for (uint32_t f = 0; f < spec.frames; ++f) expected.push_back(test::PRRawClipFrame(spec, f));
        std::atomic<int> failures{0};
        // With own true the session stays null and DecodeVideoFrame uses the reader's own decoder;
        // otherwise each thread makes its own session for the 40x6 frame and drops it when the
        // lambda returns.
        auto decodeAll = [&](bool own) {
            std::unique_ptr<PRRawDecompressionSession> session;
            if (!own) session = std::make_unique<PRRawDecompressionSession>(glm::ivec2(40, 6), 0);
            for (int round = 0; round < 3; ++round) {
                for (uint32_t f = 0; f < spec.frames; ++f) {
                    std::vector<uint8_t> out;
                    uint64_t stride = 0;
                    decoders::FrameInfo info;
                    // A failed decode is counted and the row comparison is skipped, since out
                    // holds nothing to compare.
                    if (reader.DecodeVideoFrame(f, out, &stride, &info, session.get()) != core::ERROR_NONE) {
                        ++failures;
                        continue;
                    }
                    for (uint32_t y = 0; y < spec.height; ++y) {
                        // Rows are compared one at a time because the output row pitch is stride
                        // bytes, while the expected frame is packed at width uint16 values per
                        // row; width*2 is the byte length of one row.
                        if (std::memcmp(out.data() + y * stride, expected[f].data() + y * spec.width, spec.width * 2) != 0) {
                            ++failures;
                        }
                    }
                }
            }
        };
        std::vector<std::thread> threads;
        // Each decoding thread runs 3 rounds over all 12 frames, so different threads often ask
        // for the same frame at the same time.
        for (int i = 0; i < 4; ++i) threads.emplace_back(decodeAll, false);
        for (int i = 0; i < 2; ++i) threads.emplace_back(decodeAll, true);
        threads.emplace_back([&] {
            std::vector<uint8_t> out(1024 * 4);
            // Reads 1024 frames starting at 0, 500, ..., 3500, eight reads with the last ending at
            // frame 4524; reads such as 1500 to 2524 cross the 2000-frame chunk boundary.
            for (uint64_t first = 0; first + 1024 <= 4800; first += 500) {
                if (reader.ReadAudioFrames(first, 0, out, 1024) != core::ERROR_NONE ||
                    std::memcmp(out.data(), pcm.data.data() + first * 4, out.size()) != 0) {
                    ++failures;
                }
            }
        });
        for (auto& t : threads) t.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(hooks.overlaps(), 0) << "the reader's own decoder is never used by two threads at once";
    }
    // Checked after the inner block, so the reader and its decoder are already destroyed;
    // LoadStandIn reset the counters when the test began.
    EXPECT_EQ(hooks.liveHandles(), 0);
}

// After a reopen, workers ask for the lazily filled values at once.
TEST(ReaderPRRawConcurrency, LazyValuesFilledOnceUnderRace) {
    test::LoadStandIn();
    test::PRRawClipSpec spec;
    spec.keys = {{"org.smpte.rdd18.camera.whitebalance", "4300K"}};
    // With the header temperature at 0, ColorTemperature must fall back to the metadata key, so
    // the race also covers that lookup and the parse of "4300K".
    spec.header.temperature = 0;
    spec.timecode = test::PRRawClipSpec::Timecode{0, 24000, 1001, 48};
    const test::Bytes file = test::BuildPRRawClip(spec);
    // A fresh reader each round, so each of the five rounds has four threads racing on values that
    // are not yet filled.
    for (int round = 0; round < 5; ++round) {
        ReaderPRRaw reader(std::make_unique<quicktime::MemoryByteSource>(file), "c.mov");
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                if (reader.Dimensions() != glm::ivec2(40, 6)) ++failures;
                if (reader.ColorTemperature() != 4300) ++failures;
                if (!reader.StartTimecode() || !reader.ContainsTimecode()) ++failures;
                if (reader.QuickTimeMetadata().size() != 1) ++failures;
                if (reader.FirstFrame().empty()) ++failures;
                if (reader.RawFormat() != RAW_FORMAT_CFA_16) ++failures;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(failures.load(), 0);
    }
}

} // namespace
} // namespace velkor::lumivar::io::prraw
