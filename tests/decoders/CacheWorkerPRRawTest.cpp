/*
 * Tests the ProRes RAW cache worker. Each test writes a generated clip to a temporary folder,
 * opens it as a ClipPRRaw and builds a Cache whose worker factory makes one CacheWorkerPRRaw per
 * scheduler; an optional hook can also run inside each decode. Jobs come back through GetJob,
 * after RequestFrame has queued them where parallel work is wanted. The tests check decoded rows
 * against the generated CFA, timecodes from the timecode track (none, 24 fps and drop-frame
 * against libavutil), a frame with an unknown CFA layout, a reader closed mid-decode, and one
 * session per worker.
 */
#include "decoders/CacheWorkerPRRaw.h"

#include "clip/ClipPRRaw.h"
#include "core/Timecode.h"
#include "io/StandIn.h"

#include "fixtures/core/LogCapture.h"
#include "fixtures/core/TimecodeText.h"
#include "fixtures/decoders/ScriptedCache.h"
#include "fixtures/dng/Tools.h"
#include "fixtures/mov/PRRawClip.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include <cstdio>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>

namespace velkor::lumivar::decoders {
namespace {

// A ProRes RAW clip in a temporary file, and a cache of ProRes RAW workers on it.
// readerTaken runs in every decode once the worker has its reader.
struct PRRawCache {
    // maximumWorkers goes to the Cache as its worker maximum; the default of 1 keeps every decode
    // on a single worker.
    explicit PRRawCache(const test::PRRawClipSpec& spec, std::optional<u64> maximumWorkers = 1,
                        std::function<void(clip::ClipPRRaw&)> readerTaken = {}) {
        (void)test::LoadStandIn();
        const auto path = folder.Path() / "clip.mov";
        test::WriteFile(path, test::BuildPRRawClip(spec));
        clip = std::make_shared<clip::ClipPRRaw>(path);
        EXPECT_EQ(clip->Open(), core::ERROR_NONE);
        EXPECT_EQ(clip->LoadMetadata(std::nullopt), core::ERROR_NONE);
        // The factory captures the clip's shared pointer by value, so every worker it makes gets
        // the same clip. The hook is built only when readerTaken was given; otherwise the worker
        // gets an empty std::function.
        cache = std::make_unique<Cache>(
            [c = clip, readerTaken](ICacheJobScheduler* scheduler) {
                std::function<void()> hook;
                if (readerTaken) {
                    // The hook captures the clip's raw pointer and passes the clip by reference to
                    // readerTaken.
                    hook = [raw = c.get(), readerTaken] { readerTaken(*raw); };
                }
                return std::make_unique<CacheWorkerPRRaw>(scheduler, c, hook);
            },
            std::nullopt, maximumWorkers);
    }
    // Members are destroyed in reverse order, so the cache and then the clip are gone before the
    // temporary folder and its file are removed.
    test::TempFolder folder;
    std::shared_ptr<clip::ClipPRRaw> clip;
    std::unique_ptr<Cache> cache;
};

TEST(CacheWorkerPRRawTest, JobsHoldTheDecodedSamplesAndNoTimecodeWithoutATrack) {
    testing::Watchdog watchdog("ProRes RAW worker, samples");
    test::PRRawClipSpec spec;
    PRRawCache c(spec);
    // Every frame of the default spec is fetched in turn; with one worker each GetJob waits for
    // that frame's decode.
    for (u64 frame = 0; frame < spec.frames; ++frame) {
        const auto job = c.cache->GetJob(frame, INTENT_GENERAL);
        ASSERT_EQ(job->GetStatus(), core::ERROR_NONE) << frame;
        const auto cfa = test::PRRawClipFrame(spec, static_cast<uint32_t>(frame));
        // The pitch may be wider than the 2 bytes per 16-bit sample times the width, so rows are
        // compared one at a time at the job's pitch against the tightly packed generated frame.
        const u64 pitch = job->GetRowPitch();
        ASSERT_GE(pitch, spec.width * 2u);
        for (uint32_t y = 0; y < spec.height; ++y) {
            ASSERT_EQ(std::memcmp(job->GetBuffer()->data() + y * pitch, cfa.data() + y * spec.width, spec.width * 2), 0)
                << frame << " row " << y;
        }
        // The default spec has no timecode track, so a frame carries no timecode but still carries
        // its CFA pattern.
        EXPECT_FALSE(job->GetFrameInfo()->timecode);
        EXPECT_TRUE(job->GetFrameInfo()->cfaPattern);
    }
}

TEST(CacheWorkerPRRawTest, TheFramesTimecodeIsTheTracksStartPlusTheFrame) {
    testing::Watchdog watchdog("ProRes RAW worker, 24 fps timecode");
    test::PRRawClipSpec spec;
    spec.frames = 49;
    spec.timeScale = 24;
    spec.frameDuration = 1;
    // The fields of Timecode run frames, seconds, minutes, hours, drop-frame, as the comment on
    // the drop-frame start shows.
    spec.timecode = test::PRRawClipSpec::Timecode{0, 24, 1, 86400}; // 01:00:00:00
    PRRawCache c(spec);
    // Frame 48 at 24 fps is 2 seconds after the start, so 01:00:00:00 becomes 01:00:02:00, that is
    // Timecode{0, 2, 0, 1, false}.
    const auto job = c.cache->GetJob(48, INTENT_GENERAL);
    ASSERT_EQ(job->GetStatus(), core::ERROR_NONE);
    ASSERT_TRUE(job->GetFrameInfo()->timecode);
    EXPECT_EQ(*job->GetFrameInfo()->timecode, (Timecode{0, 2, 0, 1, false}));
}

TEST(CacheWorkerPRRawTest, DropFrameTimecodesAcrossAMinuteMatchLibavutil) {
    testing::Watchdog watchdog("ProRes RAW worker, drop-frame timecode");
    const maths::Rational rate{30000, 1001};
    // The start is the frame count of 00:00:59;20 at 30000/1001 with drop-frame. Twenty frames run
    // 59;20 to 59;29 and then, since drop-frame skips frame numbers 00 and 01 at this minute,
    // 01:00;02 to 01:00;11.
    const u64 start = maths::TimecodeToFrames(Timecode{20, 59, 0, 0, true}, rate, true); // 00:00:59;20
    test::PRRawClipSpec spec;
    spec.frames = 20;
    spec.timeScale = 30000;
    spec.frameDuration = 1001;
    spec.timecode = test::PRRawClipSpec::Timecode{1, 30000, 1001, static_cast<uint32_t>(start)};
    // Four workers let the twenty frames decode in parallel.
    PRRawCache c(spec, 4);
    AVTimecode tc{};
    // libavutil is given the same rate, flag and start, and av_timecode_make_string adds the frame
    // index to that start, so its text is the reference for each frame.
    ASSERT_EQ(av_timecode_init(&tc, AVRational{30000, 1001}, AV_TIMECODE_FLAG_DROPFRAME, static_cast<int>(start), nullptr), 0);
    char expected[AV_TIMECODE_STR_SIZE];
    for (u64 frame = 0; frame < spec.frames; ++frame) {
        // All frames are requested before any is collected, so the workers run them side by side.
        ASSERT_EQ(c.cache->RequestFrame(frame, INTENT_GENERAL), core::ERROR_NONE);
    }
    for (u64 frame = 0; frame < spec.frames; ++frame) {
        const auto job = c.cache->GetJob(frame, INTENT_GENERAL);
        ASSERT_EQ(job->GetStatus(), core::ERROR_NONE);
        ASSERT_TRUE(job->GetFrameInfo()->timecode);
        EXPECT_EQ(test::TimecodeText(*job->GetFrameInfo()->timecode), av_timecode_make_string(&tc, expected, static_cast<int>(frame)))
            << "frame " << frame;
    }
}

TEST(CacheWorkerPRRawTest, AnUnknownCfaLayoutGives20AndTheWorkerGoesOn) {
    testing::Watchdog watchdog("ProRes RAW worker, CFA 7");
    testing::LogCapture log;
    test::PRRawClipSpec spec;
    // Only frame 1 gets a later header whose CFA layout is 7.
    spec.laterHeaders = {{1, [] {
                              auto h = standin::FixtureHeaderValues();
                              h.cfa = 7;
                              return h;
                          }()}};
    {
        PRRawCache c(spec);
        // The frame with the unknown layout fails; the next frame decodes on the same single
        // worker, so the worker was not replaced.
        EXPECT_EQ(c.cache->GetJob(1, INTENT_GENERAL)->GetStatus(), core::ERROR_FAILED);
        EXPECT_EQ(c.cache->GetJob(2, INTENT_GENERAL)->GetStatus(), core::ERROR_NONE);
        EXPECT_EQ(c.cache->WorkerCount(), 1u);
    }
    // Checked after the block, once the cache and its workers are gone: the bad frame logs exactly
    // one error.
    EXPECT_EQ(log.Messages(core::LOG_CHANNEL_ERROR).size(), 1u);
}

// A quiet closes the clip's reader while a worker decodes: the decode goes on with its own share of the
// reader (timecode track, header, sample) and gives the frame; the next decode opens the reader again.
TEST(CacheWorkerPRRawTest, AReaderClosedMidDecodeLivesOnForThatDecode) {
    testing::Watchdog watchdog("ProRes RAW worker, reader closed mid-decode");
    test::PRRawClipSpec spec;
    spec.timeScale = 24;
    spec.frameDuration = 1;
    spec.timecode = test::PRRawClipSpec::Timecode{0, 24, 1, 86400}; // 01:00:00:00
    std::atomic<int> closes{0};
    // The hook closes the clip's reader inside every decode, right after the worker has taken it.
    PRRawCache c(spec, 1, [&closes](clip::ClipPRRaw& clip) {
        clip.CloseReader();
        ++closes;
    });
    for (u64 frame = 0; frame < spec.frames; ++frame) {
        const auto job = c.cache->GetJob(frame, INTENT_GENERAL);
        ASSERT_EQ(job->GetStatus(), core::ERROR_NONE) << frame;
        const auto cfa = test::PRRawClipFrame(spec, static_cast<uint32_t>(frame));
        const u64 pitch = job->GetRowPitch();
        for (uint32_t y = 0; y < spec.height; ++y) {
            ASSERT_EQ(std::memcmp(job->GetBuffer()->data() + y * pitch, cfa.data() + y * spec.width, spec.width * 2), 0)
                << frame << " row " << y;
        }
        ASSERT_TRUE(job->GetFrameInfo()->timecode) << frame;
        // The frame index lands in the frames field of 01:00:00:00 at 24 fps.
        EXPECT_EQ(*job->GetFrameInfo()->timecode, (Timecode{static_cast<u16>(frame), 0, 0, 1, false}));
    }
    // One close per decode, so each frame was decoded exactly once.
    EXPECT_EQ(closes.load(), static_cast<int>(spec.frames));
    EXPECT_FALSE(c.clip->IsReaderOpen()) << "the last decode ended on a reader its clip had closed";
}

TEST(CacheWorkerPRRawTest, EachWorkerDecodesWithASessionOfItsOwn) {
    testing::Watchdog watchdog("ProRes RAW worker, sessions");
    const test::StandIn& hooks = test::LoadStandIn();
    test::PRRawClipSpec spec;
    spec.frames = 12;
    const int64_t before = hooks.liveHandles ? hooks.liveHandles() : 0;
    {
        // Three workers and twelve requested frames make the sessions run at the same time.
        PRRawCache c(spec, 3);
        for (u64 frame = 0; frame < spec.frames; ++frame) {
            ASSERT_EQ(c.cache->RequestFrame(frame, INTENT_GENERAL), core::ERROR_NONE);
        }
        for (u64 frame = 0; frame < spec.frames; ++frame) {
            EXPECT_EQ(c.cache->GetJob(frame, INTENT_GENERAL)->GetStatus(), core::ERROR_NONE);
        }
        if (hooks.overlaps) {
            EXPECT_EQ(hooks.overlaps(), 0) << "no session is used by two threads at once";
        }
    }
    if (hooks.liveHandles) {
        EXPECT_EQ(hooks.liveHandles(), before) << "every worker's session is released with it";
    }
}

} // namespace
} // namespace velkor::lumivar::decoders
