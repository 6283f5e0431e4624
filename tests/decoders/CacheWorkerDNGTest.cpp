/*
 * Checks the DNG cache worker against a small clip written to a temporary folder. Good frames must
 * carry the samples that a direct reader produces, with their row pitch and timecode. Each bad
 * frame must complete with its own status while the single worker goes on decoding. The fixture
 * writes six frames, opens the clip, then deletes frame 2's file. It builds a one-worker cache
 * whose factory gives the same clip to each worker it makes.
 */
#include "decoders/CacheWorkerDNG.h"

#include "DecoderTestSupport.h"
#include "io/dng/ReaderDNG.h"

#include "fixtures/decoders/ScriptedCache.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velkor::lumivar::decoders {
namespace {

// Frames 1 to 6 of a 64 x 32 16-bit CFA clip: 1 and 6 good (with timecodes), 2 missing, 3 another
// size, 4 16-bit linear samples (the same image format, another layout), 5 8-bit CFA samples.
class CacheWorkerDNGTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto linear = testing::StripFrame(4);
        linear.photometric = 34892;
        linear.cfa = false;
        testing::WriteClip(mFolder.Path(), {test::BuildDng(testing::StripFrame(1, {0x15, 0x30, 0x45, 0x10})),
                                            test::BuildDng(testing::StripFrame(2)),
                                            test::BuildDng(testing::StripFrame(3, {}, 32, 32)),
                                            test::BuildDng(linear),
                                            test::BuildDng(testing::StripFrame(5, {}, 64, 32, 8)),
                                            test::BuildDng(testing::StripFrame(6, {0x55, 0x30, 0x45, 0x10}))});
        mClip = testing::OpenDngClip(mFolder.Path());
        // Removed after the clip is opened, so the failure expected for frame 2 comes from the
        // decode.
        std::filesystem::remove(testing::FramePath(mFolder.Path(), 2));
        mCache = std::make_unique<Cache>(
            [clip = mClip](ICacheJobScheduler* scheduler) {
                return std::make_unique<CacheWorkerDNG>(scheduler, clip, nullptr);
            },
            std::nullopt, 1);
    }

    test::TempFolder mFolder;
    std::shared_ptr<clip::ClipDNG> mClip;
    std::unique_ptr<Cache> mCache;
};

TEST_F(CacheWorkerDNGTest, AJobHoldsTheSamplesTheReaderDecodesWithPitchAndTimecode) {
    testing::Watchdog watchdog("DNG worker, good frames");
    // Frames 1 and 6 are the two good frames.
    for (const u64 frame : {1, 6}) {
        const auto job = mCache->GetJob(frame, INTENT_GENERAL);
        ASSERT_EQ(job->GetStatus(), core::ERROR_NONE) << frame;
        io::dng::ReaderDNG reader(testing::FramePath(mFolder.Path(), static_cast<int>(frame)).string());
        std::vector<u8> expected;
        std::vector<u8> scratch;
        // Reads the same file directly to get the bytes the job must hold.
        ASSERT_EQ(reader.ReadImageData(expected, false, scratch, nullptr), core::ERROR_NONE);
        EXPECT_EQ(*job->GetBuffer(), expected) << frame;
        // 64 pixels of 2 bytes each.
        EXPECT_EQ(job->GetRowPitch(), 64u * 2u);
        ASSERT_TRUE(job->GetFrameInfo()->timecode);
        // The two frames' expected timecodes differ only in the last field, which is true for
        // frame 6 alone.
        EXPECT_EQ(*job->GetFrameInfo()->timecode, (Timecode{15, 30, 45, 10, frame == 6}));
    }
}

TEST_F(CacheWorkerDNGTest, BadFramesCompleteWithTheirResultAndTheWorkerGoesOn) {
    testing::Watchdog watchdog("DNG worker, bad frames");
    std::string tooWide;
    // The clip's own result for this number is the status its job must complete with.
    const core::eError clipResult = mClip->FrameFileName(10000000, tooWide);
    ASSERT_NE(clipResult, core::ERROR_NONE);
    struct Row {
        u64 frame;
        core::eError result;
        const char* why;
    };
    for (const Row& row : {Row{10000000, clipResult, "the clip refuses the number: its code"},
                           Row{2, core::ERROR_FAILED, "missing file: the reader cannot open it"},
                           Row{3, core::ERROR_FRAME_MISMATCH, "another size"},
                           Row{4, core::ERROR_FRAME_MISMATCH, "linear samples in a CFA clip"},
                           Row{5, core::ERROR_FRAME_MISMATCH, "8-bit samples in a 16-bit clip"}}) {
        EXPECT_EQ(mCache->GetJob(row.frame, INTENT_GENERAL)->GetStatus(), row.result) << row.why;
        // Frame 1 is decoded after the first bad row and comes from the cache after later ones;
        // each later bad row itself needs the worker to decode.
        EXPECT_EQ(mCache->GetJob(1, INTENT_GENERAL)->GetStatus(), core::ERROR_NONE) << "after: " << row.why;
    }
    // No worker was added or replaced along the way.
    EXPECT_EQ(mCache->WorkerCount(), 1u);
}

} // namespace
} // namespace velkor::lumivar::decoders
