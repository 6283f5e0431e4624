/*
 * Tests DecoderInstancePRRaw against a generated four-frame clip, a recording GPU context and a
 * fake development pipeline. The fixture writes the clip to a temporary directory, opens it and
 * builds one instance for each test. Read and AsyncRead target mOutput, which is prefilled with
 * 0xEE so bytes a read leaves alone stay visible. Writes counts the uploads recorded by the
 * context's last queue, and tests compare counts taken before and after a call. The tests cover
 * result codes and stored status, upload geometry, half size, both asynchronous roads, files of
 * another size, failed construction, the decoder's factory and audio track choice.
 */
#include "decoders/DecoderInstancePRRaw.h"

#include "DecoderTestSupport.h"
#include "PRRawTestSupport.h"
#include "audio/TrackQuickTime.h"
#include "fixtures/core/LogCapture.h"
#include "gpu/IQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace velkor::lumivar::decoders {
namespace {

using testing::FakePipeline;
using testing::RecordingContext;

// Bytes per BGRX16 pixel; a full output row of 60 pixels is 60 × 8 = 480 bytes.
constexpr u64 kBgrx16 = 8;
constexpr u64 kRowBytes = 60 * kBgrx16;
// 74 samples × 2 bytes = 148, and the next multiple of 64 is 192.
constexpr u64 kStandInStride = 192; // 74 samples of 2 bytes, rounded up to 64

// A four-frame clip: frame 1 GBRG with gain 4, frame 2 a CFA code no layout has; a timecode track.
class PRRawInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        mSpec = testing::PlaybackSpec();
        mSpec.timecode = test::PRRawClipSpec::Timecode{};
        auto gbrg = mSpec.header;
        gbrg.cfa = 2;
        gbrg.gain = 4.0f;
        auto bad = mSpec.header;
        bad.cfa = 7;
        mSpec.laterHeaders = {{1, gbrg}, {2, bad}};
        testing::WritePRRawFile(mPath, mSpec);
        mClip = testing::OpenPRRawClip(mPath);
        mInstance = std::make_unique<DecoderInstancePRRaw>(mSet.decoder, mClip);
        ASSERT_EQ(mInstance->GetStatus(), core::ERROR_NONE);
        // 36 rows of 480 bytes plus 64 spare bytes, all 0xEE, so a write past the expected rows
        // shows up.
        mOutput.assign(36 * kRowBytes + 64, 0xEE);
    }

public:
    // Writes into mOutput unless a host pointer is given; rowBytes defaults to a full-width row.
    core::eError Read(u64 frame, u64 stream = 0, eDownsample downsample = DOWNSAMPLE_NONE, FrameInfo* info = nullptr,
                      u64 rowBytes = kRowBytes, void* host = nullptr) {
        return mInstance->ReadVideoFrame(frame, stream, FrameOutput(host ? host : (void*)mOutput.data()),
                                         FORMAT_BGRX16, rowBytes, info, INTENT_GENERAL, downsample);
    }
    core::eError AsyncRead(u64 frame, u64 stream = 0, eDownsample downsample = DOWNSAMPLE_NONE) {
        return mInstance->AsyncReadVideoFrame(frame, stream, FrameOutput((void*)mOutput.data()), FORMAT_BGRX16,
                                              kRowBytes, nullptr, INTENT_GENERAL, downsample);
    }
    // Reads the queue the context made last, so it is only meaningful once the instance has a
    // queue.
    [[nodiscard]] size_t Writes() const { return mSet.context->lastQueue->writes.size(); }

    testing::TempDir mDir;
    std::filesystem::path mPath = mDir / "clip.mov";
    test::PRRawClipSpec mSpec;
    testing::FakePRRawDecoderSet mSet;
    std::shared_ptr<clip::ClipPRRaw> mClip;
    std::unique_ptr<DecoderInstancePRRaw> mInstance;
    std::vector<uint8_t> mOutput;
};

// Each row's read is preceded by a read that fails in the pipeline. That stores
// ERROR_UNSUPPORTED_FORMAT, so a row that leaves the status alone can be told from one that stores
// its own. The table also checks the upload count, the error-log count and the parent's frame
// count.
TEST_F(PRRawInstanceTest, ResultTableStoredStatusUploadsAndFrameCounts) {
    const test::StandIn& standIn = test::LoadStandIn();
    struct Row {
        std::function<core::eError(PRRawInstanceTest&)> read;
        core::eError result;
        std::optional<core::eError> stored; // empty: the previous status (8) stays
        bool uploads;
        std::string why;
        bool logs = false; // one error line
    };
    const std::vector<Row> rows{
        {[](auto& t) { return t.Read(0); }, core::ERROR_NONE, core::ERROR_NONE, true, "good frame"},
        {[](auto& t) { return t.Read(3); }, core::ERROR_NONE, core::ERROR_NONE, true, "last frame"},
        {[](auto& t) { return t.Read(0, 0, DOWNSAMPLE_QUARTER); }, core::ERROR_UNSUPPORTED_DOWNSAMPLE, std::nullopt,
         false, "quarter size is never offered"},
        {[](auto& t) { return t.Read(0, 1, DOWNSAMPLE_QUARTER); }, core::ERROR_UNSUPPORTED_DOWNSAMPLE, std::nullopt,
         false, "the size before the stream"},
        {[](auto& t) { return t.Read(0, 1); }, core::ERROR_TRACK_OUT_OF_RANGE, std::nullopt, false, "stream 1"},
        {[](auto& t) { return t.Read(4); }, core::ERROR_FRAME_OUT_OF_RANGE, core::ERROR_FRAME_OUT_OF_RANGE, false,
         "the reader's range check"},
        {[&standIn](auto& t) {
             // Only the next decode fails; the later rows decode normally.
             standIn.failNextDecode();
             return t.Read(0);
         },
         core::ERROR_DECODE_FAILED, core::ERROR_DECODE_FAILED, false, "the decoder library fails"},
        {[](auto& t) { return t.Read(2); }, core::ERROR_FAILED, core::ERROR_FAILED, false,
         "a header CFA code outside 0-3 raises", true},
        {[](auto& t) { return t.Read(0, 0, DOWNSAMPLE_NONE, nullptr, kRowBytes, nullptr); }, core::ERROR_NONE,
         core::ERROR_NONE, true, "the frame after a failure reads"},
        {[](auto& t) { return t.Read(0, 0, DOWNSAMPLE_NONE, nullptr, kRowBytes - 1); }, core::ERROR_BUFFER_TOO_SMALL,
         std::nullopt, false, "row bytes below width x 8"},
        {[](auto& t) {
             // A null host pointer is refused like a too-small buffer, and the stored status is
             // left as it was.
             return t.mInstance->ReadVideoFrame(0, 0, FrameOutput(static_cast<void*>(nullptr)), FORMAT_BGRX16,
                                                kRowBytes, nullptr, INTENT_GENERAL, DOWNSAMPLE_NONE);
         },
         core::ERROR_BUFFER_TOO_SMALL, std::nullopt, false, "null host pointer"},
        {[](auto& t) {
             // Staging buffer creation fails for this read only and is restored before returning,
             // so later rows can create one. The temporary host vector lives until the end of the
             // full expression, which covers the call. The row still expects one upload: the raw
             // image is written before the staging buffer is needed.
             t.mSet.context->buffer = RecordingContext::eCreate::INVALID;
             const core::eError e = t.Read(0, 0, DOWNSAMPLE_NONE, nullptr, 2 * kRowBytes,
                                           std::vector<uint8_t>(36 * 2 * kRowBytes).data());
             t.mSet.context->buffer = RecordingContext::eCreate::VALID;
             return e;
         },
         core::ERROR_FAILED, core::ERROR_FAILED, true, "no staging buffer"},
    };
    testing::LogCapture log;
    u64 frames = 0;
    for (const auto& row : rows) {
        // A known previous status shows whether the row stored its own.
        mSet.Pipeline().mode = FakePipeline::eMode::FAIL;
        // This priming read fails, so it never adds to frames, and writes are counted only after
        // it.
        ASSERT_EQ(Read(0), core::ERROR_UNSUPPORTED_FORMAT);
        mSet.Pipeline().mode = FakePipeline::eMode::WRITE;
        const size_t writes = Writes();
        const size_t errors = log.Messages(core::LOG_CHANNEL_ERROR).size();
        EXPECT_EQ(row.read(*this), row.result) << row.why;
        // value_or makes rows with no stored status expect the priming read's status.
        EXPECT_EQ(mInstance->GetStatus(), row.stored.value_or(core::ERROR_UNSUPPORTED_FORMAT)) << row.why;
        EXPECT_EQ(Writes() - writes, row.uploads ? 1u : 0u) << row.why;
        EXPECT_EQ(log.Messages(core::LOG_CHANNEL_ERROR).size() - errors, row.logs ? 1u : 0u)
            << row.why;
        // Only successful rows add a frame, so the parent's count proves that failed and priming
        // reads are not counted.
        frames += row.result == core::ERROR_NONE ? 1 : 0;
        EXPECT_EQ(mSet.parent->GetFrameCount(), frames) << row.why;
    }
}

// For frames 0 and 1, the upload covers the whole 74 × 42 sample image at the decoder's pitch, and
// reading the raw image back gives the frame's little-endian samples. The synchronous road clears
// the timecode and reports the header's CFA layout and exposure.
TEST_F(PRRawInstanceTest, UploadsTheDecodedSamplesAtTheDecodersPitchWithTheHeadersLayoutAndNoTimecode) {
    for (u32 frame : {0u, 1u}) {
        FrameInfo info;
        // Set beforehand, so a read that merely left the field alone would fail the timecode
        // check.
        info.timecode = Timecode{1, 2, 3, 4, false};
        ASSERT_EQ(Read(frame, 0, DOWNSAMPLE_NONE, &info), core::ERROR_NONE);
        const auto& write = mSet.context->lastQueue->writes.back();
        EXPECT_EQ(write.origin, glm::ivec2(0, 0));
        EXPECT_EQ(write.size, glm::ivec2(74, 42));
        ASSERT_TRUE(write.rowPitch);
        EXPECT_EQ(*write.rowPitch, kStandInStride);
        std::vector<uint8_t> raw;
        mSet.context->lastQueue->ReadImage2D(const_cast<gpu::IImage2D&>(*mInstance->RawImage()), raw);
        EXPECT_EQ(raw, testing::Le16Bytes(test::PRRawClipFrame(mSpec, frame))) << frame;
        EXPECT_FALSE(info.timecode) << "no timecode on this road, even with a timecode track";
        EXPECT_EQ(info.cfaPattern, frame == 0 ? CFA_PATTERN_RGGB : CFA_PATTERN_GBRG);
        ASSERT_TRUE(info.exposure);
        // Frame 1's gain of 4 gives log2(4) = 2.0.
        EXPECT_FLOAT_EQ(*info.exposure, frame == 0 ? 1.0f : 2.0f) << "log2 of the header's gain";
    }
}

// A half-size row is 30 × 8 = 240 bytes. After 18 rows, byte 18 × 240 − 1 = 4319 is overwritten
// with 0 while byte 4320 keeps 0xEE.
TEST_F(PRRawInstanceTest, HalfSizeDecodesFullAndReadsBackHalfTheRows) {
    constexpr u64 halfRow = 30 * kBgrx16;
    ASSERT_EQ(Read(0, 0, DOWNSAMPLE_HALF, nullptr, halfRow), core::ERROR_NONE);
    EXPECT_EQ(mSet.context->lastQueue->writes.back().size, glm::ivec2(74, 42)) << "decoded and uploaded at full size";
    EXPECT_EQ(mOutput[18 * halfRow - 1], 0) << "18 rows read back";
    EXPECT_EQ(mOutput[18 * halfRow], 0xEE) << "nothing after them";
}

// With no cache, InitiateAsyncRead checks the frame range before reporting the missing cache job.
// AsyncReadVideoFrame checks the frame, then the downsample, then the cache, and never the stream.
// The final status is the no-cache-job code. The open, flush and close calls carry no expectation
// beyond returning.
TEST_F(PRRawInstanceTest, AsyncRoadWithoutCache) {
    const u64 count = mClip->Metadata()->FrameCount();
    EXPECT_EQ(mInstance->InitiateAsyncRead(count, 0, INTENT_GENERAL), core::ERROR_FRAME_OUT_OF_RANGE);
    EXPECT_EQ(mInstance->InitiateAsyncRead(count - 1, 7, INTENT_GENERAL), core::ERROR_NO_CACHE_JOB);
    EXPECT_EQ(AsyncRead(count, 0, DOWNSAMPLE_QUARTER), core::ERROR_FRAME_OUT_OF_RANGE) << "frame before size";
    EXPECT_EQ(AsyncRead(count - 1, 0, DOWNSAMPLE_QUARTER), core::ERROR_UNSUPPORTED_DOWNSAMPLE);
    EXPECT_EQ(AsyncRead(count - 1, 1), core::ERROR_NO_CACHE_JOB) << "the stream is not looked at";
    EXPECT_EQ(mInstance->GetStatus(), core::ERROR_NO_CACHE_JOB);
    EXPECT_FALSE(mInstance->IsFrameCached(0, 0));
    EXPECT_EQ(mInstance->CancelAsyncRead(0, 0), core::ERROR_NOT_SUPPORTED);
    mInstance->AsyncOpen();
    mInstance->AsyncFlush();
    mInstance->AsyncClose();
}

TEST_F(PRRawInstanceTest, AsyncRoadThroughTheFrameCache) {
    testing::LogCapture log;
    const std::shared_ptr<Cache> cache = testing::OpenCacheTwice(*mInstance);
    ASSERT_TRUE(cache);
    EXPECT_EQ(mInstance->InitiateAsyncRead(4, 0, INTENT_GENERAL), core::ERROR_FRAME_OUT_OF_RANGE);
    // All four frames are queued, including frame 2, whose CFA code fails in the worker.
    for (u64 frame = 0; frame < 4; ++frame) {
        EXPECT_EQ(mInstance->InitiateAsyncRead(frame, 0, INTENT_GENERAL), core::ERROR_NONE);
    }
    struct Row {
        u64 frame;
        u64 stream;
        core::eError result;
        const char* why;
    };
    // Stream 7 succeeds on this road, while the synchronous road refuses stream 1.
    for (const Row& row : {Row{0, 0, core::ERROR_NONE, "good frame"}, Row{1, 7, core::ERROR_NONE, "GBRG, gain 4, stream 7"},
                           Row{2, 0, core::ERROR_FAILED, "a header CFA code outside 0-3"},
                           Row{3, 0, core::ERROR_NONE, "good last frame"}}) {
        mOutput.assign(mOutput.size(), 0xEE);
        const size_t writes = Writes();
        FrameInfo info;
        EXPECT_EQ(mInstance->AsyncReadVideoFrame(row.frame, row.stream, FrameOutput((void*)mOutput.data()),
                                                 FORMAT_BGRX16, kRowBytes, &info, INTENT_GENERAL, DOWNSAMPLE_NONE),
                  row.result)
            << row.why;
        EXPECT_EQ(mInstance->GetStatus(), row.result) << row.why;
        // A failed decode still counts as cached, and it uploads nothing.
        EXPECT_TRUE(mInstance->IsFrameCached(row.frame, 0)) << "failed decodes are kept too: " << row.why;
        if (row.result != core::ERROR_NONE) {
            EXPECT_EQ(Writes(), writes) << row.why;
            continue;
        }
        // Uploaded from the job's buffer at the decoder's pitch: the frame's own samples.
        ASSERT_EQ(Writes(), writes + 1) << row.why;
        const auto& write = mSet.context->lastQueue->writes.back();
        EXPECT_EQ(write.size, glm::ivec2(74, 42));
        ASSERT_TRUE(write.rowPitch);
        EXPECT_EQ(*write.rowPitch, kStandInStride);
        std::vector<uint8_t> raw;
        mSet.context->lastQueue->ReadImage2D(const_cast<gpu::IImage2D&>(*mInstance->RawImage()), raw);
        EXPECT_EQ(raw, testing::Le16Bytes(test::PRRawClipFrame(mSpec, static_cast<uint32_t>(row.frame)))) << row.why;
        uint64_t frameWritten = 0;
        // The fake pipeline's first eight output bytes hold the developed frame index, which shows
        // the job belongs to the requested frame.
        std::memcpy(&frameWritten, mOutput.data(), 8);
        EXPECT_EQ(frameWritten, row.frame) << row.why;
        // The worker's timecode (the track's start plus the frame); the header's layout and gain.
        ASSERT_TRUE(info.timecode) << row.why;
        EXPECT_EQ(*info.timecode, (Timecode{static_cast<u16>(row.frame), 0, 0, 0, false})) << row.why;
        FrameInfo synchronous;
        // The synchronous read of the same frame must report the same CFA layout and exposure, but
        // no timecode.
        ASSERT_EQ(Read(row.frame, 0, DOWNSAMPLE_NONE, &synchronous), core::ERROR_NONE);
        EXPECT_EQ(info.cfaPattern, synchronous.cfaPattern) << row.why;
        EXPECT_EQ(info.exposure, synchronous.exposure) << row.why;
        EXPECT_FALSE(synchronous.timecode) << row.why;
    }
    EXPECT_EQ(log.Messages(core::LOG_CHANNEL_ERROR).size(), 1u) << "the worker's line for the CFA code";

    // Half size: decoded and uploaded at full size, half the rows read back.
    constexpr u64 halfRow = 30 * kBgrx16;
    mOutput.assign(mOutput.size(), 0xEE);
    ASSERT_EQ(mInstance->AsyncReadVideoFrame(0, 0, FrameOutput((void*)mOutput.data()), FORMAT_BGRX16, halfRow, nullptr,
                                             INTENT_GENERAL, DOWNSAMPLE_HALF),
              core::ERROR_NONE);
    EXPECT_EQ(mSet.context->lastQueue->writes.back().size, glm::ivec2(74, 42));
    EXPECT_EQ(mOutput[18 * halfRow - 1], 0);
    EXPECT_EQ(mOutput[18 * halfRow], 0xEE);

    // The output is checked before any GPU work.
    const int calls = mSet.Pipeline().calls.load();
    EXPECT_EQ(mInstance->AsyncReadVideoFrame(0, 0, FrameOutput((void*)mOutput.data()), FORMAT_BGRX16, kRowBytes - 1,
                                             nullptr, INTENT_GENERAL, DOWNSAMPLE_NONE),
              core::ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(mSet.Pipeline().calls.load(), calls);

    // The frame develops with the instance's settings at the time of the read.
    RawParameters changed = mClip->DefaultParameters();
    changed.exposure = 2.5f;
    ASSERT_EQ(mInstance->SetRawParameters(changed), core::ERROR_NONE);
    ASSERT_EQ(AsyncRead(3), core::ERROR_NONE);
    uint64_t hash = 0;
    // The next eight bytes hold the hash of the settings the pipeline was given; it must match the
    // settings set just before the read.
    std::memcpy(&hash, mOutput.data() + 8, 8);
    EXPECT_EQ(hash, testing::SettingsHash(changed));

    // A throwing development is caught at the instance's edge; the instance mutex is free again.
    log.Clear();
    mSet.Pipeline().mode = FakePipeline::eMode::THROW;
    EXPECT_EQ(AsyncRead(0), core::ERROR_FAILED);
    EXPECT_EQ(mInstance->GetStatus(), core::ERROR_FAILED);
    const auto errors = log.Messages(core::LOG_CHANNEL_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 matches only at the start, so this checks that the logged line begins
    // with the message, path and newline.
    EXPECT_EQ(errors[0].rfind("Failed to develop ProRes RAW frame: " + mPath.string() + "\n", 0), 0u) << errors[0];
    mSet.Pipeline().mode = FakePipeline::eMode::WRITE;
    // With the pipeline restored, the next read succeeds, so a throw does not leave the instance
    // stuck.
    EXPECT_EQ(AsyncRead(0), core::ERROR_NONE);

    // Closed: the no-cache answers; opened again: a fresh, empty cache.
    mInstance->AsyncClose();
    EXPECT_FALSE(mInstance->FrameCache());
    // The test's shared_ptr keeps the cache object alive after the close, which lets the worker
    // count be read.
    EXPECT_EQ(cache->WorkerCount(), 0u) << "the workers ended with the close";
    EXPECT_FALSE(mInstance->IsFrameCached(0, 0));
    EXPECT_EQ(mInstance->InitiateAsyncRead(0, 0, INTENT_GENERAL), core::ERROR_NO_CACHE_JOB);
    EXPECT_EQ(AsyncRead(0), core::ERROR_NO_CACHE_JOB);
    mInstance->AsyncOpen();
    // The reopened cache holds nothing yet, so frame 0 must be decoded again.
    EXPECT_FALSE(mInstance->IsFrameCached(0, 0));
    EXPECT_EQ(AsyncRead(0), core::ERROR_NONE);
    mInstance->AsyncClose(); // the workers end before the log capture does
}

// Frames of another size than the clip's never reach the raw image on the asynchronous road either:
// a file replaced after a quiet (the worker's reader decodes another size) and frames of the clip
// itself whose rows are narrower or fewer than the clip's.
TEST_F(PRRawInstanceTest, AsyncFramesOfAnotherSizeAreRefusedWithNothingUploaded) {
    mInstance->AsyncOpen();
    ASSERT_EQ(AsyncRead(0), core::ERROR_NONE);
    struct Row {
        uint32_t width, height;
        std::string why;
    };
    // Against the clip's 74 × 42: 40 is narrower, 20 is fewer rows and 136 is wider.
    for (const Row& row : {Row{40, 42, "narrower"}, Row{74, 20, "fewer rows"}, Row{136, 42, "wider"}}) {
        auto spec = testing::PlaybackSpec();
        spec.width = row.width;
        spec.height = row.height;
        // The reader is closed before the file is rewritten, so the next open reads the new file;
        // the flush follows before frame 1 is queued again.
        mClip->CloseReader();
        testing::WritePRRawFile(mPath, spec);
        mInstance->AsyncFlush();
        const size_t writes = Writes();
        EXPECT_EQ(mInstance->InitiateAsyncRead(1, 0, INTENT_GENERAL), core::ERROR_NONE);
        EXPECT_EQ(AsyncRead(1), core::ERROR_FRAME_MISMATCH) << row.why;
        EXPECT_EQ(mInstance->GetStatus(), core::ERROR_FRAME_MISMATCH) << row.why;
        EXPECT_EQ(Writes(), writes) << row.why;
        mClip->CloseReader();
        // The clip's own file is written back, so each row starts from the original.
        testing::WritePRRawFile(mPath, mSpec);
    }
    mInstance->AsyncFlush();
    EXPECT_EQ(AsyncRead(1), core::ERROR_NONE) << "the clip's own size reads again";

    auto odd = mSpec;
    // The clip's own file now has frame 1 at 40 × 42 and frame 2 at 74 × 20, while the other
    // frames keep the clip's size.
    odd.laterSizes = {{1, 40, 42}, {2, 74, 20}};
    mClip->CloseReader();
    testing::WritePRRawFile(mPath, odd);
    mInstance->AsyncFlush();
    for (u64 frame : {1u, 2u}) {
        const size_t writes = Writes();
        const core::eError synchronous = Read(frame);
        // Whatever the synchronous road answers, the asynchronous road must answer the same; it
        // must be an error and nothing is uploaded.
        EXPECT_EQ(AsyncRead(frame), synchronous) << "frame " << frame << " as the synchronous road answers";
        EXPECT_NE(synchronous, core::ERROR_NONE) << frame;
        EXPECT_EQ(Writes(), writes) << frame;
    }
    mInstance->AsyncClose();
}

// After a quiet the reader is opened again on whatever the path now holds. A file of another size must
// not reach the raw image: the decoded rows would be narrower than the upload reads (the GPU refuses
// the pitch and the previous frame develops) or fewer (the host frame keeps stale rows).
TEST_F(PRRawInstanceTest, ReplacedFileOfAnotherSizeIsRefusedWithNothingUploaded) {
    struct Row {
        uint32_t width, height;
        std::string why;
    };
    // 40 samples × 2 = 80 bytes, rounded up to 64 gives 128, below the clip's 74 × 2 = 148.
    for (const Row& row : {Row{40, 42, "narrower: pitch 128 below 148"}, Row{74, 20, "fewer rows"},
                           Row{136, 42, "wider"}}) {
        // readFirst covers an instance whose raw image already holds a good frame as well as one
        // that has never uploaded.
        for (bool readFirst : {true, false}) {
            // A new instance per case, so one case's stored state cannot reach the next.
            auto instance = std::make_unique<DecoderInstancePRRaw>(mSet.decoder, mClip);
            if (readFirst) {
                ASSERT_EQ(instance->ReadVideoFrame(0, 0, FrameOutput((void*)mOutput.data()), FORMAT_BGRX16, kRowBytes,
                                                   nullptr, INTENT_GENERAL, DOWNSAMPLE_NONE),
                          core::ERROR_NONE);
            }
            auto spec = testing::PlaybackSpec();
            spec.width = row.width;
            spec.height = row.height;
            mClip->CloseReader();
            testing::WritePRRawFile(mPath, spec);
            const size_t writes = Writes();
            EXPECT_EQ(instance->ReadVideoFrame(0, 0, FrameOutput((void*)mOutput.data()), FORMAT_BGRX16, kRowBytes,
                                               nullptr, INTENT_GENERAL, DOWNSAMPLE_NONE),
                      core::ERROR_FRAME_MISMATCH)
                << row.why << readFirst;
            EXPECT_EQ(Writes(), writes) << row.why << readFirst;
            mClip->CloseReader();
            testing::WritePRRawFile(mPath, mSpec);
        }
    }
    EXPECT_EQ(Read(0), core::ERROR_NONE) << "the clip's own size reads again";
}

// With the reader closed and the file moved away, the next read cannot reopen it: it fails and
// logs one error line. Once the file is moved back, the following read reopens it and succeeds.
TEST_F(PRRawInstanceTest, FileGoneAfterAQuietGives20AndTheNextReadWorksOnceItIsBack) {
    testing::LogCapture log;
    mClip->CloseReader();
    std::filesystem::rename(mPath, mDir / "away.mov");
    EXPECT_EQ(Read(0), core::ERROR_FAILED);
    EXPECT_EQ(mInstance->GetStatus(), core::ERROR_FAILED);
    EXPECT_EQ(log.Messages(core::LOG_CHANNEL_ERROR).size(), 1u);
    std::filesystem::rename(mDir / "away.mov", mPath);
    EXPECT_EQ(Read(0), core::ERROR_NONE);
}

// Each row makes construction fail in a different way. Each must still end every GPU use it began,
// log exactly one error, refuse reads with the creation status and never call the pipeline.
TEST_F(PRRawInstanceTest, FailedConstructionGives28WithBalancedUseAndReadsLeaveTheGpuAlone) {
    struct Row {
        std::function<void(testing::FakePRRawDecoderSet&, clip::ClipPRRaw&)> arrange;
        std::string why;
    };
    const std::filesystem::path away = mDir / "away.mov";
    const std::vector<Row> rows{
        {[](auto& set, auto&) { set.context->image2D = RecordingContext::eCreate::INVALID; }, "invalid raw image"},
        {[](auto& set, auto&) { set.context->image2D = RecordingContext::eCreate::THROW; }, "raw image throws"},
        {[this, away](auto&, auto& clip) {
             // The reader is closed and the file moved, so the construction step that reads audio
             // cannot reopen it; the loop moves the file back afterwards.
             clip.CloseReader();
             std::filesystem::rename(mPath, away);
         },
         "the audio step throws: the reader cannot be opened again"},
    };
    for (const Row& row : rows) {
        // A fresh set per row, so an arranged failure cannot reach the fixture's set or the next
        // row.
        testing::FakePRRawDecoderSet set;
        row.arrange(set, *mClip);
        testing::LogCapture log;
        DecoderInstancePRRaw instance(set.decoder, mClip);
        EXPECT_EQ(instance.GetStatus(), core::ERROR_INSTANCE_CREATION_FAILED) << row.why;
        EXPECT_EQ(set.context->beginUse.load(), set.context->endUse.load()) << row.why;
        EXPECT_EQ(log.Messages(core::LOG_CHANNEL_ERROR).size(), 1u) << row.why;
        EXPECT_EQ(instance.ReadVideoFrame(0, 0, FrameOutput((void*)mOutput.data()), FORMAT_BGRX16, kRowBytes, nullptr,
                                          INTENT_GENERAL, DOWNSAMPLE_NONE),
                  core::ERROR_INSTANCE_CREATION_FAILED)
            << row.why;
        EXPECT_EQ(set.Pipeline().calls.load(), 0) << row.why;
        if (std::filesystem::exists(away)) {
            std::filesystem::rename(away, mPath);
        }
    }
}

// The decoder builds a DecoderInstancePRRaw for this clip and returns null for a null clip, while
// the other decoder set's decoder refuses the clip. The half-size output is 30 × 18, half of 60 ×
// 36. Once both instances are released, no GPU object remains live and every use has ended.
TEST_F(PRRawInstanceTest, DecoderMakesTheInstanceOnlyForAProResRawClipAndReleasesEverything) {
    auto made = mSet.decoder->CreateInstance(mClip);
    ASSERT_NE(dynamic_cast<DecoderInstancePRRaw*>(made.get()), nullptr);
    EXPECT_EQ(mSet.decoder->CreateInstance(nullptr), nullptr);
    testing::FakeDecoderSet dng;
    EXPECT_EQ(dng.decoder->CreateInstance(mClip), nullptr);
    EXPECT_EQ(made->GetOutputSizes().at(DOWNSAMPLE_HALF), glm::ivec2(30, 18));
    EXPECT_EQ(made->GetDimensions(), glm::ivec2(60, 36));
    made.reset();
    // The fixture's instance also holds GPU objects, so it must be released too before the live
    // count can reach 0.
    mInstance.reset();
    EXPECT_EQ(mSet.context->live.load(), 0) << "every GPU object released";
    EXPECT_EQ(mSet.context->beginUse.load(), mSet.context->endUse.load());
}

// The generated file has no audio, while each fixture file yields exactly one QuickTime track with
// two channels at index 0. both.mov yields the AAC track and pcmfirst.mov a PCM one.
TEST(PRRawInstanceAudioTest, OneTrackOfTheFilesCodecOrNone) {
    struct Row {
        std::filesystem::path file;
        size_t tracks;
        bool aac;
    };
    testing::TempDir dir;
    auto spec = testing::PlaybackSpec();
    testing::WritePRRawFile(dir / "silent.mov", spec);
    const std::filesystem::path fixtures = LUMIVAR_MOV_FIXTURES;
    for (const Row& row : {Row{dir / "silent.mov", 0, false}, Row{fixtures / "pcm.mov", 1, false},
                           Row{fixtures / "aac.mov", 1, true}, Row{fixtures / "both.mov", 1, true},
                           Row{fixtures / "pcmfirst.mov", 1, false}}) {
        ASSERT_TRUE(std::filesystem::exists(row.file)) << row.file << " (made by the io_mov_ffmpeg_fixtures step)";
        testing::FakePRRawDecoderSet set;
        DecoderInstancePRRaw instance(set.decoder, testing::OpenPRRawClip(row.file));
        ASSERT_EQ(instance.GetStatus(), core::ERROR_NONE) << row.file;
        const auto& tracks = *instance.GetAudioTracks();
        ASSERT_EQ(tracks.size(), row.tracks) << row.file;
        if (row.tracks == 1) {
            EXPECT_NE(dynamic_cast<audio::TrackQuickTime*>(tracks[0].get()), nullptr) << row.file;
            EXPECT_EQ(dynamic_cast<audio::TrackQuickTimeAAC*>(tracks[0].get()) != nullptr, row.aac) << row.file;
            EXPECT_EQ(tracks[0]->Channels(), 2u) << row.file;
            EXPECT_EQ(tracks[0]->TrackIndex(), 0u) << row.file;
        }
    }
}

} // namespace
} // namespace velkor::lumivar::decoders
