/*
 * Tests DecoderInstanceDNG against a fake decoder set: a fake pipeline writes the frame number
 * into the first 8 bytes of the output and a settings hash into the next 8, and a recording GPU
 * context counts buffers, images, uses and writes. The InstanceResultTest fixture writes an
 * eight-frame clip of good and faulty frames, then checks each read's result and the status the
 * instance keeps, on the synchronous road and on the asynchronous road through the frame cache.
 * Other tests build one-frame clips to check construction, the tiled upload, lifetime past the
 * decoder and the filtering of audio tracks. A last test compares the uploaded raw image with
 * dcraw's samples.
 */
#include "decoders/DecoderInstanceDNG.h"

#include "DecoderTestSupport.h"
#include "core/ThreadPool.h"
#include "fixtures/core/LogCapture.h"
#include "fixtures/dng/LosslessJpegEncoder.h"
#include "audio/ITrack.h"
#include "clip/ClipPRRaw.h"
#include "fixtures/dng/Tools.h"
#include "gpu/IQueue.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velkor::lumivar::decoders {
namespace {

using testing::FakePipeline;
using testing::RecordingContext;

// Bytes per BGRX16 pixel, four 16-bit channels; a 64-pixel row is therefore 512 bytes.
constexpr uint64_t kBgrx16 = 8;

// Copies the 16-bit samples byte for byte in host order, to compare them with a raw image read
// back from the GPU.
std::vector<uint8_t> Le16(const std::vector<uint16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Frames 1 to 8 of 64 x 32: 1 and 8 good (with timecodes), 2 another size, 3 8-bit samples, 4 missing,
// 5 not a TIFF file, 6 Deflate-compressed, 7 a strip reaching past the end of the file.
class InstanceResultTest : public ::testing::Test {
protected:
    // The frames are numbered from 1 in push order; frame 4 is written empty and then its file is
    // removed.
    void SetUp() override {
        std::vector<std::vector<uint8_t>> frames;
        frames.push_back(test::BuildDng(testing::StripFrame(1, {0x15, 0x30, 0x45, 0x10})));
        frames.push_back(test::BuildDng(testing::StripFrame(2, {}, 32, 32)));
        frames.push_back(test::BuildDng(testing::StripFrame(3, {}, 64, 32, 8)));
        frames.push_back({});
        frames.push_back({'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
        auto deflate = testing::StripFrame(6);
        deflate.compression = 8;
        frames.push_back(test::BuildDng(deflate));
        auto truncated = testing::StripFrame(7);
        // Halving the only strip's data leaves the strip's stated extent reaching past the end of
        // the file.
        truncated.segments[0].resize(truncated.segments[0].size() / 2);
        frames.push_back(test::BuildDng(truncated));
        frames.push_back(test::BuildDng(testing::StripFrame(8, {0x55, 0x30, 0x45, 0x10})));
        testing::WriteClip(mFolder.Path(), frames);
        std::filesystem::remove(testing::FramePath(mFolder.Path(), 4));
        mClip = testing::OpenDngClip(mFolder.Path());
        mInstance = std::make_unique<DecoderInstanceDNG>(mSet.decoder, mClip);
        ASSERT_EQ(mInstance->GetStatus(), core::ERROR_NONE);
        // 32 rows of 512 bytes plus a 64-byte guard, all filled with 0xEE so that writes past the
        // frame show.
        mOutput.assign(32 * 64 * kBgrx16 + 64, 0xEE);
    }

public:
    // rowBytes defaults to a tight 64-pixel row; downsample and info are passed straight to
    // ReadVideoFrame.
    core::eError Read(u64 frame, FrameOutput output, u64 rowBytes = 64 * kBgrx16,
                      eDownsample downsample = DOWNSAMPLE_NONE, FrameInfo* info = nullptr) {
        return mInstance->ReadVideoFrame(frame, 0, output, FORMAT_BGRX16, rowBytes, info, INTENT_GENERAL, downsample);
    }
    core::eError Read(u64 frame) { return Read(frame, FrameOutput(static_cast<void*>(mOutput.data()))); }

public:
    test::TempFolder mFolder;
    testing::FakeDecoderSet mSet;
    std::shared_ptr<clip::ClipDNG> mClip;
    std::unique_ptr<DecoderInstanceDNG> mInstance;
    std::vector<uint8_t> mOutput;
};

TEST_F(InstanceResultTest, ResultTableAndStoredStatus) {
    struct Row {
        u64 frame;
        std::function<core::eError(InstanceResultTest&)> read;
        core::eError result;
        // Empty: the status keeps its previous value. 11 and 21 come after the frame-file lookup,
        // whose result (0) is stored; they themselves are not.
        std::optional<core::eError> stored;
        std::string why;
    };
    // plain(n) builds a row reader that reads frame n into the fixture's output with the default
    // stride.
    auto plain = [](u64 frame) { return [frame](InstanceResultTest& t) { return t.Read(frame); }; };
    // A null host pointer given as a FrameOutput, which the instance must reject.
    void* host = nullptr;
    const std::vector<Row> rows{
        {1, plain(1), core::ERROR_NONE, core::ERROR_NONE, "good frame"},
        {1, [](InstanceResultTest& t) { return t.Read(1, FrameOutput((void*)t.mOutput.data()), 512, DOWNSAMPLE_QUARTER); },
         core::ERROR_UNSUPPORTED_DOWNSAMPLE, std::nullopt, "quarter size is never offered"},
        {0, plain(0), core::ERROR_FRAME_OUT_OF_RANGE, std::nullopt, "before the first frame"},
        {9, plain(9), core::ERROR_FRAME_OUT_OF_RANGE, std::nullopt, "after the last frame"},
        {2, plain(2), core::ERROR_FRAME_MISMATCH, core::ERROR_NONE, "another size"},
        {3, plain(3), core::ERROR_FRAME_MISMATCH, core::ERROR_NONE, "8-bit samples in a 16-bit clip"},
        {4, plain(4), core::ERROR_FAILED, core::ERROR_FAILED, "missing frame file"},
        {5, plain(5), core::ERROR_FAILED, core::ERROR_FAILED, "not a TIFF file"},
        {6, plain(6), core::ERROR_FAILED, core::ERROR_FAILED, "Deflate compression"},
        {7, plain(7), core::ERROR_READ_FAILED, core::ERROR_NONE, "strip past the end of the file"},
        {1, [host](InstanceResultTest& t) { return t.Read(1, FrameOutput(host)); }, core::ERROR_BUFFER_TOO_SMALL,
         std::nullopt, "null host pointer"},
        {1, [](InstanceResultTest& t) { return t.Read(1, FrameOutput((void*)t.mOutput.data()), 0); },
         core::ERROR_BUFFER_TOO_SMALL, std::nullopt, "row bytes 0"},
        {1, [](InstanceResultTest& t) { return t.Read(1, FrameOutput((void*)t.mOutput.data()), 64 * 8 - 1); },
         core::ERROR_BUFFER_TOO_SMALL, std::nullopt, "row bytes below width x 8"},
        {1, [](InstanceResultTest& t) { return t.Read(1, FrameOutput(static_cast<gpu::IBuffer*>(nullptr))); },
         core::ERROR_BUFFER_TOO_SMALL, std::nullopt, "null GPU buffer"},
        {8, plain(8), core::ERROR_NONE, core::ERROR_NONE, "good last frame"},
    };
    testing::LogCapture log;
    for (const auto& row : rows) {
        // A known previous status shows whether the row stored its own.
        ASSERT_EQ(mInstance->SetRawParameters(std::nullopt), core::ERROR_NONE);
        (void)mInstance->ReadVideoFrame(1, 0, FrameOutput((void*)mOutput.data()), FORMAT_BGRX16, 512, nullptr,
                                        INTENT_GENERAL, DOWNSAMPLE_NONE);
        // A failing pipeline after a good read leaves the status at ERROR_UNSUPPORTED_FORMAT, a
        // value no row returns, so a row that stores nothing is seen to leave this value in place.
        mSet.Pipeline().mode = FakePipeline::eMode::FAIL;
        (void)Read(1);
        mSet.Pipeline().mode = FakePipeline::eMode::WRITE;
        ASSERT_EQ(mInstance->GetStatus(), core::ERROR_UNSUPPORTED_FORMAT);
        // row.read is given the fixture itself so the lambdas can reach its output and Read
        // overloads.
        EXPECT_EQ(row.read(*this), row.result) << row.why;
        EXPECT_EQ(mInstance->GetStatus(), row.stored.value_or(core::ERROR_UNSUPPORTED_FORMAT)) << row.why;
    }
}

TEST_F(InstanceResultTest, DevelopmentFailuresAndFrameCounts) {
    // Frames 1, 8 and 1 are all good; the last read leaves frame 1's number at the start of the
    // output.
    for (u64 frame : {1, 8, 1}) {
        ASSERT_EQ(Read(frame), core::ERROR_NONE);
    }
    // The decoder's metrics and the parent both count the three developments.
    EXPECT_EQ(mSet.decoder->GetMetrics()->GetFrameCount(), 3u);
    EXPECT_EQ(mSet.parent->GetFrameCount(), 3u);
    uint64_t frameWritten = 0;
    std::memcpy(&frameWritten, mOutput.data(), 8);
    EXPECT_EQ(frameWritten, 1u) << "read back into caller memory";
    // Byte 32 * 512 is the first guard byte just after the 32 rows of 512 bytes.
    EXPECT_EQ(mOutput[32 * 512], 0xEE) << "guard after the frame untouched";

    // A throwing pipeline gives ERROR_FAILED and stores it; a failing one gives
    // ERROR_UNSUPPORTED_FORMAT. Neither adds to the frame count.
    mSet.Pipeline().mode = FakePipeline::eMode::THROW;
    EXPECT_EQ(Read(1), core::ERROR_FAILED);
    EXPECT_EQ(mInstance->GetStatus(), core::ERROR_FAILED);
    mSet.Pipeline().mode = FakePipeline::eMode::FAIL;
    EXPECT_EQ(Read(1), core::ERROR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(mSet.parent->GetFrameCount(), 3u) << "failed developments count nothing";
}

TEST_F(InstanceResultTest, TimecodeFromTheFrame) {
    FrameInfo info;
    // Frame 1 was written with timecode bytes {0x15, 0x30, 0x45, 0x10}, and the test expects them
    // as frames, seconds, minutes, hours, with drop-frame off.
    ASSERT_EQ(Read(1, FrameOutput((void*)mOutput.data()), 512, DOWNSAMPLE_NONE, &info), core::ERROR_NONE);
    ASSERT_TRUE(info.timecode);
    EXPECT_EQ(*info.timecode, (Timecode{15, 30, 45, 10, false}));
    // Frame 8 differs only in the first byte, and the test expects that difference to show as the
    // drop-frame flag alone.
    ASSERT_EQ(Read(8, FrameOutput((void*)mOutput.data()), 512, DOWNSAMPLE_NONE, &info), core::ERROR_NONE);
    ASSERT_TRUE(info.timecode);
    EXPECT_EQ(*info.timecode, (Timecode{15, 30, 45, 10, true}));
}

TEST_F(InstanceResultTest, StagingBufferReusedForTheSameStrideReplacedForALargerOne) {
    ASSERT_EQ(Read(1), core::ERROR_NONE);
    // Two reads at the same 512-byte stride share one staging buffer.
    ASSERT_EQ(Read(1), core::ERROR_NONE);
    EXPECT_EQ(mSet.context->buffersCreated.load(), 1);
    // A 1024-byte stride needs 32 * 1024 bytes, more than the first buffer, so a second one is
    // made.
    std::vector<uint8_t> wide(32 * 1024 + 64, 0xEE);
    ASSERT_EQ(Read(1, FrameOutput((void*)wide.data()), 1024), core::ERROR_NONE);
    EXPECT_EQ(mSet.context->buffersCreated.load(), 2);
    // The new buffer must be made while the context is in use, between BeginUse and EndUse.
    EXPECT_EQ(mSet.context->openUseAtLastCreate.load(), 1) << "created between BeginUse and EndUse";
    EXPECT_EQ(mInstance->StagingBuffer()->GetSize(), 32u * 1024u);
    ASSERT_EQ(Read(1), core::ERROR_NONE);
    EXPECT_EQ(mSet.context->buffersCreated.load(), 2) << "a smaller stride keeps the larger buffer";
}

TEST_F(InstanceResultTest, InvalidStagingBufferIsDroppedAndRetried) {
    // The context now hands out invalid buffers; the instance must fail the read and keep no
    // buffer, so the next read makes a fresh one.
    mSet.context->buffer = RecordingContext::eCreate::INVALID;
    EXPECT_EQ(Read(1), core::ERROR_FAILED);
    EXPECT_EQ(mInstance->StagingBuffer(), nullptr);
    mSet.context->buffer = RecordingContext::eCreate::VALID;
    EXPECT_EQ(Read(1), core::ERROR_NONE);
}

// Without AsyncOpen there is no frame cache.
TEST_F(InstanceResultTest, AsyncRoadWithoutCache) {
    std::vector<uint8_t> out(512 * 32);
    const FrameOutput output((void*)out.data());
    // The range is checked before the cache: frame 0 is out of range, while frame 1 is in range
    // but has no cache job.
    EXPECT_EQ(mInstance->InitiateAsyncRead(0, 0, INTENT_GENERAL), core::ERROR_FRAME_OUT_OF_RANGE);
    EXPECT_EQ(mInstance->InitiateAsyncRead(1, 0, INTENT_GENERAL), core::ERROR_NO_CACHE_JOB);
    EXPECT_EQ(mInstance->AsyncReadVideoFrame(9, 0, output, FORMAT_BGRX16, 512, nullptr, INTENT_GENERAL,
                                             DOWNSAMPLE_QUARTER),
              core::ERROR_FRAME_OUT_OF_RANGE)
        << "the frame is checked before the size";
    // The downsample is checked after the frame and before the cache.
    EXPECT_EQ(mInstance->AsyncReadVideoFrame(1, 0, output, FORMAT_BGRX16, 512, nullptr, INTENT_GENERAL,
                                             DOWNSAMPLE_QUARTER),
              core::ERROR_UNSUPPORTED_DOWNSAMPLE);
    EXPECT_EQ(mInstance->AsyncReadVideoFrame(1, 0, output, FORMAT_BGRX16, 512, nullptr, INTENT_GENERAL,
                                             DOWNSAMPLE_NONE),
              core::ERROR_NO_CACHE_JOB);
    // The no-cache answer is stored as the instance's status.
    EXPECT_EQ(mInstance->GetStatus(), core::ERROR_NO_CACHE_JOB);
    EXPECT_FALSE(mInstance->IsFrameCached(1, 0));
    // Cancelling is not offered, with or without a cache.
    EXPECT_EQ(mInstance->CancelAsyncRead(1, 0), core::ERROR_NOT_SUPPORTED);
    // Opening, flushing and closing with no reads in between must work without error.
    mInstance->AsyncOpen();
    mInstance->AsyncFlush();
    mInstance->AsyncClose();
}

TEST_F(InstanceResultTest, AsyncRoadThroughTheFrameCache) {
    testing::LogCapture log;
    // The returned cache is held so that its worker count can still be checked after AsyncClose.
    const std::shared_ptr<Cache> cache = testing::OpenCacheTwice(*mInstance);
    ASSERT_TRUE(cache);
    EXPECT_EQ(mInstance->InitiateAsyncRead(0, 0, INTENT_GENERAL), core::ERROR_FRAME_OUT_OF_RANGE);
    EXPECT_EQ(mInstance->InitiateAsyncRead(9, 0, INTENT_GENERAL), core::ERROR_FRAME_OUT_OF_RANGE);
    // All eight frames are queued before any is collected, including the faulty ones.
    for (u64 frame = 1; frame <= 8; ++frame) {
        EXPECT_EQ(mInstance->InitiateAsyncRead(frame, 0, INTENT_GENERAL), core::ERROR_NONE);
    }
    struct Row {
        u64 frame;
        core::eError result;
        const char* why;
    };
    for (const Row& row : {Row{1, core::ERROR_NONE, "good frame"}, Row{2, core::ERROR_FRAME_MISMATCH, "another size"},
                           Row{3, core::ERROR_FRAME_MISMATCH, "8-bit samples in a 16-bit clip"},
                           Row{4, core::ERROR_FAILED, "missing frame file"}, Row{5, core::ERROR_FAILED, "not a TIFF"},
                           Row{6, core::ERROR_FAILED, "Deflate compression"},
                           Row{7, core::ERROR_READ_FAILED, "strip past the end of the file"},
                           Row{8, core::ERROR_NONE, "good last frame"}}) {
        // The output is refilled with 0xEE so that each row's frame number comes from its own
        // read.
        mOutput.assign(mOutput.size(), 0xEE);
        FrameInfo info;
        EXPECT_EQ(mInstance->AsyncReadVideoFrame(row.frame, 0, FrameOutput((void*)mOutput.data()), FORMAT_BGRX16, 512,
                                                 &info, INTENT_GENERAL, DOWNSAMPLE_NONE),
                  row.result)
            << row.why;
        EXPECT_EQ(mInstance->GetStatus(), row.result) << row.why;
        // A failed decode stays in the cache as a job with its error, so the same result comes
        // back without decoding again.
        EXPECT_TRUE(mInstance->IsFrameCached(row.frame, 0)) << "failed decodes are kept too: " << row.why;
        if (row.result == core::ERROR_NONE) {
            uint64_t frameWritten = 0;
            std::memcpy(&frameWritten, mOutput.data(), 8);
            EXPECT_EQ(frameWritten, row.frame);
            FrameInfo synchronous;
            // A synchronous read of the same frame must give the same timecode as the cached job
            // did.
            ASSERT_EQ(Read(row.frame, FrameOutput((void*)mOutput.data()), 512, DOWNSAMPLE_NONE, &synchronous),
                      core::ERROR_NONE);
            EXPECT_EQ(info.timecode, synchronous.timecode);
            EXPECT_TRUE(info.timecode);
        }
    }

    // The output is checked before any GPU work.
    const int calls = mSet.Pipeline().calls.load();
    // Row bytes of 0 must be refused before any pipeline call, so the call count stays the same.
    EXPECT_EQ(mInstance->AsyncReadVideoFrame(1, 0, FrameOutput((void*)mOutput.data()), FORMAT_BGRX16, 0, nullptr,
                                             INTENT_GENERAL, DOWNSAMPLE_NONE),
              core::ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(mSet.Pipeline().calls.load(), calls);

    // The frame develops with the instance's settings at the time of the read.
    RawParameters changed = mClip->DefaultParameters();
    changed.exposure = 2.5f;
    // The settings are applied when the cached frame is developed at AsyncReadVideoFrame, not when
    // it was queued, so the hash matches the changed settings.
    ASSERT_EQ(mInstance->SetRawParameters(changed), core::ERROR_NONE);
    ASSERT_EQ(mInstance->AsyncReadVideoFrame(8, 0, FrameOutput((void*)mOutput.data()), FORMAT_BGRX16, 512, nullptr,
                                             INTENT_GENERAL, DOWNSAMPLE_NONE),
              core::ERROR_NONE);
    uint64_t hash = 0;
    std::memcpy(&hash, mOutput.data() + 8, 8);
    EXPECT_EQ(hash, testing::SettingsHash(changed));

    // A throwing development is caught at the instance's edge; the instance mutex is free again.
    log.Clear();
    // The throw is turned into ERROR_FAILED and one log line that starts with the frame's path;
    // the next read succeeds, so the instance is not left locked.
    mSet.Pipeline().mode = FakePipeline::eMode::THROW;
    EXPECT_EQ(mInstance->AsyncReadVideoFrame(1, 0, FrameOutput((void*)mOutput.data()), FORMAT_BGRX16, 512, nullptr,
                                             INTENT_GENERAL, DOWNSAMPLE_NONE),
              core::ERROR_FAILED);
    EXPECT_EQ(mInstance->GetStatus(), core::ERROR_FAILED);
    const auto errors = log.Messages(core::LOG_CHANNEL_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Failed to develop CinemaDNG frame: " + testing::FramePath(mFolder.Path(), 1).string() +
                                  "\n",
                              0),
              0u)
        << errors[0];
    mSet.Pipeline().mode = FakePipeline::eMode::WRITE;
    EXPECT_EQ(mInstance->AsyncReadVideoFrame(1, 0, FrameOutput((void*)mOutput.data()), FORMAT_BGRX16, 512, nullptr,
                                             INTENT_GENERAL, DOWNSAMPLE_NONE),
              core::ERROR_NONE);

    // Closed: the no-cache answers; opened again: a fresh, empty cache.
    mInstance->AsyncClose();
    EXPECT_FALSE(mInstance->FrameCache());
    EXPECT_EQ(cache->WorkerCount(), 0u) << "the workers ended with the close";
    EXPECT_FALSE(mInstance->IsFrameCached(1, 0));
    EXPECT_EQ(mInstance->InitiateAsyncRead(1, 0, INTENT_GENERAL), core::ERROR_NO_CACHE_JOB);
    EXPECT_EQ(mInstance->AsyncReadVideoFrame(1, 0, FrameOutput((void*)mOutput.data()), FORMAT_BGRX16, 512, nullptr,
                                             INTENT_GENERAL, DOWNSAMPLE_NONE),
              core::ERROR_NO_CACHE_JOB);
    // Reopening gives a new cache that holds none of the old frames but decodes on request.
    mInstance->AsyncOpen();
    EXPECT_FALSE(mInstance->IsFrameCached(1, 0));
    EXPECT_EQ(mInstance->AsyncReadVideoFrame(1, 0, FrameOutput((void*)mOutput.data()), FORMAT_BGRX16, 512, nullptr,
                                             INTENT_GENERAL, DOWNSAMPLE_NONE),
              core::ERROR_NONE);
    mInstance->AsyncClose(); // the workers end before the log capture does
}

TEST(DecoderInstanceDNGCacheTest, TheHardwareThreadCountAlsoSetsTheWorkerMaximum) {
    test::TempFolder folder;
    testing::WriteClip(folder.Path(), {test::BuildDng(testing::StripFrame(1))});
    testing::FakeDecoderSet set;
    // The third constructor argument, 3, becomes the frame cache's worker maximum.
    DecoderInstanceDNG instance(set.decoder, testing::OpenDngClip(folder.Path()), 3);
    instance.AsyncOpen();
    ASSERT_TRUE(instance.FrameCache());
    EXPECT_EQ(instance.FrameCache()->MaximumWorkers(), 3u);
}

TEST_F(InstanceResultTest, OutputSizesAndSettings) {
    const auto sizes = mInstance->GetOutputSizes();
    // Only full and half size are offered; half of 64 x 32 is 32 x 16.
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes.at(DOWNSAMPLE_NONE), glm::ivec2(64, 32));
    EXPECT_EQ(sizes.at(DOWNSAMPLE_HALF), glm::ivec2(32, 16));
    EXPECT_EQ(mInstance->GetKind(), 3u);
    EXPECT_EQ(mInstance->GetOpenInfo(), 0u);
    // No instance settings are set at first, so reads use the clip's defaults.
    EXPECT_FALSE(mInstance->GetRawParameters());
    RawParameters changed = mClip->DefaultParameters();
    changed.exposure = 1.5f;
    EXPECT_EQ(mInstance->SetRawParameters(changed), core::ERROR_NONE);
    ASSERT_TRUE(mInstance->GetRawParameters());
    ASSERT_EQ(Read(1), core::ERROR_NONE);
    uint64_t hash = 0;
    std::memcpy(&hash, mOutput.data() + 8, 8);
    EXPECT_EQ(hash, testing::SettingsHash(changed));
    // Setting nullopt goes back to the clip's defaults, as the settings hash of the next read
    // shows.
    EXPECT_EQ(mInstance->SetRawParameters(std::nullopt), core::ERROR_NONE);
    ASSERT_EQ(Read(1), core::ERROR_NONE);
    std::memcpy(&hash, mOutput.data() + 8, 8);
    EXPECT_EQ(hash, testing::SettingsHash(mClip->DefaultParameters()));
}

// --- construction and upload ------------------------------------------------------------------

struct ClipCase {
    test::TempFolder folder;
    std::shared_ptr<clip::ClipDNG> clip;
};

std::unique_ptr<ClipCase> OneFrameClip(const test::DngFrame& frame) {
    auto c = std::make_unique<ClipCase>();
    testing::WriteClip(c->folder.Path(), {test::BuildDng(frame)});
    c->clip = testing::OpenDngClip(c->folder.Path());
    return c;
}

// Encodes h / strips rows per 12-bit lossless JPEG segment, so h should be a multiple of strips;
// for example 32 rows in 2 strips gives segments for rows 0 to 15 and 16 to 31.
test::DngFrame LosslessStrips(const std::vector<uint16_t>& image, uint32_t w, uint32_t h, uint32_t strips) {
    test::DngFrame f;
    f.width = w;
    f.height = h;
    f.bits = 12;
    f.compression = 7;
    f.rowsPerStrip = h / strips;
    for (uint32_t y = 0; y < h; y += h / strips) {
        test::LosslessJpegOptions o;
        o.precision = 12;
        o.width = w;
        o.height = h / strips;
        f.segments.push_back(test::EncodeLosslessJpeg(test::Rows(image, w, y, h / strips), o));
    }
    return f;
}

// A pool is made only for lossless JPEG frames with two or more segments; an uncompressed strip or
// a single segment gets none.
TEST(InstanceConstructionTest, ThreadPoolOnlyForJpegWithTwoOrMoreSegments) {
    const auto image = test::GradientNoise(64, 32, 12, 5);
    testing::FakeDecoderSet set;
    auto strip = OneFrameClip(testing::StripFrame(1));
    EXPECT_EQ(DecoderInstanceDNG(set.decoder, strip->clip).ThreadPool(), nullptr);
    auto single = OneFrameClip(LosslessStrips(image, 64, 32, 1));
    EXPECT_EQ(DecoderInstanceDNG(set.decoder, single->clip).ThreadPool(), nullptr);
    auto two = OneFrameClip(LosslessStrips(image, 64, 32, 2));
    {
        DecoderInstanceDNG instance(set.decoder, two->clip, 8u);
        ASSERT_NE(instance.ThreadPool(), nullptr);
        // Eight threads were asked for but the frame has two segments, so the pool has two
        // threads.
        EXPECT_EQ(instance.ThreadPool()->ThreadCount(), 2u) << "capped by the segments";
    }
    // A thread count of 0 still gives a one-thread pool, and decoding two segments on it must
    // finish.
    DecoderInstanceDNG noCount(set.decoder, two->clip, 0u);
    ASSERT_NE(noCount.ThreadPool(), nullptr);
    EXPECT_EQ(noCount.ThreadPool()->ThreadCount(), 1u);
    std::vector<uint8_t> out(32 * 512);
    EXPECT_EQ(noCount.ReadVideoFrame(1, 0, FrameOutput((void*)out.data()), FORMAT_BGRX16, 512, nullptr,
                                     INTENT_GENERAL, DOWNSAMPLE_NONE),
              core::ERROR_NONE)
        << "one worker, no hang";
    std::vector<uint8_t> raw;
    // The raw image read back must equal the source samples, so both strips were decoded and
    // placed.
    noCount.Queue()->ReadImage2D(const_cast<gpu::IImage2D&>(*noCount.RawImage()), raw);
    EXPECT_EQ(raw, Le16(image));
}

TEST(InstanceConstructionTest, FailingGpuObjectsGiveStatus28AndReadsLeaveTheGpuAlone) {
    // The clip carries tag 50712 with a 4096-entry table (entry i is i * 16), so construction
    // makes a linearisation image as well as the raw image.
    auto c = OneFrameClip([] {
        auto f = testing::StripFrame(1);
        std::vector<uint16_t> table(4096);
        for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint16_t>(i * 16);
        f.raw.push_back(test::TiffEntry::Short(50712, std::vector<int64_t>(table.begin(), table.end())));
        return f;
    }());
    // Case 0 makes every 2D image invalid, case 1 fails only the second image made, and case 2
    // makes image creation throw.
    for (auto which : {0, 1, 2}) {
        testing::FakeDecoderSet set;
        if (which == 0) set.context->image2D = RecordingContext::eCreate::INVALID;
        if (which == 1) set.context->failImage2DAt = 1; // the linearisation image
        if (which == 2) set.context->image2D = RecordingContext::eCreate::THROW;
        testing::LogCapture log;
        DecoderInstanceDNG instance(set.decoder, c->clip);
        EXPECT_EQ(instance.GetStatus(), core::ERROR_INSTANCE_CREATION_FAILED) << which;
        // The context must be left with as many EndUse calls as BeginUse calls, even when
        // construction fails.
        EXPECT_EQ(set.context->beginUse.load(), set.context->endUse.load()) << which;
        std::vector<uint8_t> out(32 * 512);
        EXPECT_EQ(instance.ReadVideoFrame(1, 0, FrameOutput((void*)out.data()), FORMAT_BGRX16, 512, nullptr,
                                          INTENT_GENERAL, DOWNSAMPLE_NONE),
                  core::ERROR_INSTANCE_CREATION_FAILED);
        // A read on a failed instance returns the creation error without touching the pipeline,
        // and the failure is logged once.
        EXPECT_EQ(set.Pipeline().calls.load(), 0);
        EXPECT_EQ(log.Messages(core::LOG_CHANNEL_ERROR).size(), 1u) << which;
    }
    testing::FakeDecoderSet set;
    DecoderInstanceDNG instance(set.decoder, c->clip);
    EXPECT_EQ(instance.GetStatus(), core::ERROR_NONE);
    std::vector<uint8_t> out(32 * 512);
    EXPECT_EQ(instance.ReadVideoFrame(1, 0, FrameOutput((void*)out.data()), FORMAT_BGRX16, 512, nullptr,
                                      INTENT_GENERAL, DOWNSAMPLE_NONE),
              core::ERROR_NONE);
    // With working GPU objects the development goes through the linearised path once.
    EXPECT_EQ(set.Pipeline().linearisedCalls.load(), 1);
}

TEST(InstanceUploadTest, TiledFramesGoUpInOneWriteOfThePaddedImage) {
    // 80 x 48 in 32 x 16 tiles: padded to 96 x 48, the right-hand tiles reaching past the image edge.
    const auto image = test::GradientNoise(80, 48, 16, 9);
    test::DngFrame f;
    f.width = 80;
    f.height = 48;
    f.tiled = true;
    f.tileWidth = 32;
    f.tileLength = 16;
    // Tiles are stored row by row of tiles, left to right, 9 in all.
    for (uint32_t ty = 0; ty < 3; ++ty) {
        for (uint32_t tx = 0; tx < 3; ++tx) {
            f.segments.push_back(test::PackRows(test::Tile(image, 80, 48, 32, 16, tx, ty), 32, 16));
        }
    }
    auto c = OneFrameClip(f);
    testing::FakeDecoderSet set;
    DecoderInstanceDNG instance(set.decoder, c->clip);
    ASSERT_EQ(instance.GetStatus(), core::ERROR_NONE);
    ASSERT_EQ(instance.RawImage()->GetDimensions(), glm::ivec2(96, 48));
    // 48 rows of 80 pixels at 8 bytes each; the row bytes 640 is 80 * 8.
    std::vector<uint8_t> out(48 * 80 * 8);
    ASSERT_EQ(instance.ReadVideoFrame(1, 0, FrameOutput((void*)out.data()), FORMAT_BGRX16, 640, nullptr,
                                      INTENT_GENERAL, DOWNSAMPLE_NONE),
              core::ERROR_NONE);
    const auto& writes = set.context->lastQueue->writes;
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].origin, glm::ivec2(0, 0));
    EXPECT_EQ(writes[0].size, glm::ivec2(96, 48));
    EXPECT_EQ(writes[0].offset, 0u);
    // No row pitch is given, so the 96-sample rows are packed with no gap between them.
    EXPECT_FALSE(writes[0].rowPitch) << "rows of the padded image lie back to back";
    std::vector<uint8_t> raw;
    set.context->lastQueue->ReadImage2D(const_cast<gpu::IImage2D&>(*instance.RawImage()), raw);
    std::vector<uint16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), raw.size());
    for (uint32_t y = 0; y < 48; ++y) {
        for (uint32_t x = 0; x < 80; ++x) {
            // The stored image is 96 samples wide, so sample (x, y) is at y * 96 + x; only the 80
            // image columns are compared.
            ASSERT_EQ(samples[y * 96 + x], image[y * 80 + x]) << x << "," << y;
        }
    }
}

TEST(InstanceLifetimeTest, InstanceOutlivesItsDecoderAndLibrary) {
    auto c = OneFrameClip(testing::StripFrame(1));
    auto set = std::make_unique<testing::FakeDecoderSet>();
    // The recording context is kept so it can be inspected after the decoder set is gone.
    auto context = set->context;
    auto instance = std::make_unique<DecoderInstanceDNG>(set->decoder, c->clip);
    // The decoder set is released before the read, so the instance must hold what it needs.
    set.reset();
    std::vector<uint8_t> out(32 * 512);
    EXPECT_EQ(instance->ReadVideoFrame(1, 0, FrameOutput((void*)out.data()), FORMAT_BGRX16, 512, nullptr,
                                       INTENT_GENERAL, DOWNSAMPLE_NONE),
              core::ERROR_NONE);
    instance.reset();
    // Releasing the instance must release every GPU object it made and close every use it began.
    EXPECT_EQ(context->live.load(), 0) << "every GPU object released";
    EXPECT_EQ(context->beginUse.load(), context->endUse.load());
}

// A canonical 44-byte-header WAV of 16 silent mono frames with the given format tag and sample bits.
std::vector<uint8_t> SilentWav(uint16_t tag, uint16_t bits) {
    const uint16_t channels = 1;
    // block is bytes per frame; at 16 bits this gives block 2, data 32 bytes, a RIFF size of 36 +
    // 32 = 68 and a 76-byte file.
    const uint32_t rate = 48000, frames = 16, block = channels * bits / 8, data = frames * block;
    std::vector<uint8_t> b;
    // put writes the lowest n bytes of v, least significant first, as RIFF needs.
    auto put = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts the 36 bytes of header after this field plus the data.
    put(36 + data, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // A 16-byte fmt chunk is the plain WAVEFORMATEX, with no extension.
    put(16, 4);
    put(tag, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * block, 4);
    put(block, 2);
    put(bits, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put(data, 4);
    // The data bytes are zero, silence in each signed PCM and float layout used here.
    b.resize(b.size() + data, 0);
    return b;
}

// Opens an instance on a one-frame clip in `folder` and checks the tracks it kept (layout in set
// order, indices from 0) and the files it warned about, in order.
void ExpectAudioTracks(const test::TempFolder& folder, const std::vector<eAudioFormat>& kept,
                       const std::vector<std::string>& skipped) {
    // The clip is opened from the folder's files, so the WAV files must be written before this
    // call.
    auto clip = testing::OpenDngClip(folder.Path());
    testing::FakeDecoderSet set;
    testing::LogCapture log;
    DecoderInstanceDNG instance(set.decoder, clip);
    const auto& tracks = *instance.GetAudioTracks();
    ASSERT_EQ(tracks.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(tracks[i]->TrackIndex(), i);
        EXPECT_EQ(tracks[i]->SampleFormat(), kept[i]) << i;
    }
    std::vector<std::string> warnings;
    // The expected warnings go to the info channel as whole messages, in the order the files were
    // skipped.
    for (const auto& name : skipped)
        warnings.push_back("Warning, failed to load CinemaDNG audio track: '" + (folder / name).string() + "'");
    EXPECT_EQ(log.Messages(core::LOG_CHANNEL_INFO), warnings);
}

// Files in the layouts the importer serves (16/24/32-bit integer, 32-bit float) are tracks; 8-bit,
// 64-bit float and mu-law files are skipped with a warning and the next kept file takes the index.
TEST(InstanceAudioTest, OnlyTracksInAServedLayoutAreKept) {
    // WAVE format tags: 1 is integer PCM, 3 is IEEE float, 7 is mu-law.
    constexpr uint16_t kPcm = 1, kFloat = 3, kMuLaw = 7;
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files; // in set order
        std::vector<eAudioFormat> kept;
        std::vector<std::string> skipped;
    };
    const std::vector<Case> cases = {
        {"16-bit kept, 8-bit skipped",
         {{"a_sound.wav", SilentWav(kPcm, 16)}, {"b_sound.wav", SilentWav(kPcm, 8)}},
         {AUDIO_FORMAT_INT16_LE},
         {"b_sound.wav"}},
        {"8-bit skipped, float becomes track 0",
         {{"a_sound.wav", SilentWav(kPcm, 8)}, {"b_sound.wav", SilentWav(kFloat, 32)}},
         {AUDIO_FORMAT_FLOAT32},
         {"a_sound.wav"}},
        {"64-bit float and mu-law skipped",
         {{"a.wav", SilentWav(kFloat, 64)}, {"b.wav", SilentWav(kMuLaw, 8)}, {"c.wav", SilentWav(kPcm, 24)},
          {"d.wav", SilentWav(kPcm, 32)}},
         {AUDIO_FORMAT_INT24_LE, AUDIO_FORMAT_INT32_LE},
         {"a.wav", "b.wav"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case gets a fresh folder so that files from one case do not reach the next.
        test::TempFolder folder;
        testing::WriteClip(folder.Path(), {test::BuildDng(testing::StripFrame(1))});
        for (const auto& [name, bytes] : k.files)
            test::WriteFile(folder / name, bytes);
        ExpectAudioTracks(folder, k.kept, k.skipped);
    }
}

// ffmpeg writes 24-bit PCM and 32-bit float as WAVE_FORMAT_EXTENSIBLE with the PCM or IEEE-float
// sub-format: tracks all the same.
TEST(InstanceAudioTest, FfmpegExtensibleWavsAreTracks) {
    if (!test::HaveTool("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    struct Case {
        std::string codec;
        uint16_t subFormat;
        uint16_t bits;
        eAudioFormat layout;
    };
    for (const Case& k : {Case{"pcm_s24le", 1, 24, AUDIO_FORMAT_INT24_LE}, Case{"pcm_f32le", 3, 32, AUDIO_FORMAT_FLOAT32}}) {
        SCOPED_TRACE(k.codec);
        test::TempFolder folder;
        testing::WriteClip(folder.Path(), {test::BuildDng(testing::StripFrame(1))});
        const auto wav = folder / "sound.wav";
        // ffmpeg makes a 0.2 s 440 Hz stereo sine at 48 kHz in the case's codec; -rf64 never keeps
        // a plain RIFF header.
        ASSERT_TRUE(test::RunCapture("ffmpeg -v error -nostdin -y -f lavfi -i sine=f=440:d=0.2:sample_rate=48000 -ac 2 "
                                     "-c:a " + k.codec + " -rf64 never '" + wav.string() + "'"));
        // Check that the file is what the test is about: format tag 0xFFFE and the sub-format GUID's
        // first two bytes.
        const auto bytes = test::ReadFile(wav);
        const std::string text(bytes.begin(), bytes.end());
        // The fmt chunk's data starts 8 bytes after its id, past the 4-byte id and the 4-byte
        // size.
        const size_t fmt = text.find("fmt ");
        ASSERT_NE(fmt, std::string::npos);
        // 26 bytes reach through the first two bytes of the sub-format, which starts at offset 24
        // of the extensible format.
        ASSERT_GE(bytes.size(), fmt + 8 + 26);
        EXPECT_EQ(bytes[fmt + 8] | (bytes[fmt + 9] << 8), 0xFFFE) << "not WAVE_FORMAT_EXTENSIBLE";
        EXPECT_EQ(bytes[fmt + 8 + 24] | (bytes[fmt + 8 + 25] << 8), k.subFormat);
        // Bits per sample sit at offset 14 of the format data.
        EXPECT_EQ(bytes[fmt + 8 + 14] | (bytes[fmt + 8 + 15] << 8), k.bits);
        ExpectAudioTracks(folder, {k.layout}, {});
    }
}

// A float WAV as a recorder writes it: format tag 3 in a plain WAVEFORMATEX.
TEST(InstanceAudioTest, RealTag3FloatWavIsATrack) {
    // LUMIVAR_REAL_FIXTURES points at recorded fixtures; without the file the test is skipped.
    const auto real = std::filesystem::path(LUMIVAR_REAL_FIXTURES) / "wav" / "hound_waveformatex-ieeefloat-44100Hz-mono.wav";
    if (!std::filesystem::exists(real)) {
        GTEST_SKIP() << real << " not present";
    }
    test::TempFolder folder;
    testing::WriteClip(folder.Path(), {test::BuildDng(testing::StripFrame(1))});
    std::filesystem::copy_file(real, folder / "sound.wav");
    ExpectAudioTracks(folder, {AUDIO_FORMAT_FLOAT32}, {});
}

TEST(InstanceConstructionTest, DngDecoderGivesNoInstanceForANonDngClip) {
    testing::FakeDecoderSet set;
    // The DNG decoder must give no instance for a ProRes RAW clip, even one whose file does not
    // exist, and none for a null clip.
    EXPECT_EQ(set.decoder->CreateInstance(std::make_shared<clip::ClipPRRaw>("/nonexistent/clip.mov")), nullptr);
    EXPECT_EQ(set.decoder->CreateInstance(nullptr), nullptr);
}

// The uploaded raw image equals dcraw's raw samples bit for bit (fixtures without linearisation or
// active area, which dcraw would apply). The raw image is write-only for the host on a real device, so
// the upload is checked on the recording context, which keeps what was written.
TEST(DecoderUploadTest, UploadedRawImageEqualsDcraw) {
    if (!test::HaveTool("dcraw")) {
        GTEST_SKIP() << "dcraw not installed";
    }
    testing::FakePipelineFactory pipelines;
    // A recording context is used because it keeps what was written to the raw image, so the
    // upload can be read back.
    auto decoder = std::make_shared<DecoderDNG>("", std::make_shared<testing::RecordingContext>(),
                                                std::make_shared<Metrics>(), nullptr, pipelines.Factory());

    std::vector<std::pair<std::string, test::DngFrame>> cases;
    // dcraw reads only the first strip of a multi-strip lossless frame: that case is checked against
    // the samples the frame was written from.
    std::vector<uint16_t> twoStripSource;
    // The tiled frame with its first two tiles stored the other way round, checked against the source:
    // only the samples of those two tiles may differ, and they must, so a misplaced tile cannot pass.
    std::vector<uint16_t> tiledSource;
    // A 16-bit uncompressed strip frame.
    cases.emplace_back("16-bit strip", testing::StripFrame(1));
    {
        // The same frame size with 12-bit packed samples.
        auto f = testing::StripFrame(2, {}, 64, 32, 12);
        cases.emplace_back("12-bit packed strip", f);
    }
    {
        // 80 x 48, 12-bit lossless JPEG in 32 x 16 one-component tiles (padded to 96 x 48).
        const auto image = test::GradientNoise(80, 48, 12, 3);
        tiledSource = image;
        test::DngFrame f;
        f.width = 80;
        f.height = 48;
        f.bits = 12;
        f.compression = 7;
        f.tiled = true;
        f.tileWidth = 32;
        f.tileLength = 16;
        for (uint32_t ty = 0; ty < 3; ++ty) {
            for (uint32_t tx = 0; tx < 3; ++tx) {
                test::LosslessJpegOptions o;
                o.precision = 12;
                o.width = 32;
                o.height = 16;
                f.segments.push_back(test::EncodeLosslessJpeg(test::Tile(image, 80, 48, 32, 16, tx, ty), o));
            }
        }
        cases.emplace_back("lossless tiles", f);
        // The unswapped frame was already copied into cases, so only the second case has its first
        // two tiles swapped.
        std::swap(f.segments[0], f.segments[1]);
        cases.emplace_back("lossless tiles, the first two swapped", f);
    }
    {
        const auto image = test::GradientNoise(64, 32, 12, 4);
        twoStripSource = image;
        test::DngFrame f;
        f.width = 64;
        f.height = 32;
        f.bits = 12;
        f.compression = 7;
        f.rowsPerStrip = 16;
        // Two 16-row lossless strips of the 64 x 32 source.
        for (uint32_t y = 0; y < 32; y += 16) {
            test::LosslessJpegOptions o;
            o.precision = 12;
            o.width = 64;
            o.height = 16;
            f.segments.push_back(test::EncodeLosslessJpeg(test::Rows(image, 64, y, 16), o));
        }
        cases.emplace_back("two lossless strips", f);
    }
    for (const auto& [name, frame] : cases) {
        test::TempFolder folder;
        testing::WriteClip(folder.Path(), {test::BuildDng(frame)});
        DecoderInstanceDNG instance(decoder, testing::OpenDngClip(folder.Path()));
        ASSERT_EQ(instance.GetStatus(), core::ERROR_NONE) << name;
        // The buffer is larger than the biggest frame, 48 rows of 80 pixels at 8 bytes.
        std::vector<uint8_t> out(32 * 80 * 8 * 2);
        // The row bytes are set from the instance's active width, times 8 bytes per pixel.
        const glm::ivec2 active = instance.GetDimensions();
        ASSERT_EQ(instance.ReadVideoFrame(1, 0, FrameOutput((void*)out.data()), FORMAT_BGRX16, active.x * 8, nullptr,
                                          INTENT_GENERAL, DOWNSAMPLE_NONE),
                  core::ERROR_NONE)
            << name;
        std::vector<uint8_t> raw(instance.RawImage()->GetSize());
        // The raw image is read at its stored size, which may be padded wider than the frame, as
        // with the 96-wide tiled image.
        instance.Queue()->ReadImage2D(const_cast<gpu::IImage2D&>(*instance.RawImage()), raw);
        const glm::ivec2 stored = instance.RawImage()->GetDimensions();

        // dcraw -D -4 -c writes the raw samples, unscaled, as a 16-bit PGM to standard output.
        const auto pgm = test::RunCapture("dcraw -D -4 -c '" + testing::FramePath(folder.Path(), 1).string() + "'");
        ASSERT_TRUE(pgm) << name;
        auto parsed = test::ParsePgm16(*pgm);
        ASSERT_TRUE(parsed) << name;
        const bool swapped = name == "lossless tiles, the first two swapped";
        if (name == "two lossless strips") {
            parsed->samples = twoStripSource;
        }
        if (swapped) {
            parsed->samples = tiledSource;
        }
        ASSERT_EQ(parsed->width, frame.width) << name;
        ASSERT_EQ(parsed->height, frame.height) << name;
        size_t differ = 0, differOutsideSwapped = 0;
        for (uint32_t y = 0; y < frame.height; ++y) {
            for (uint32_t x = 0; x < frame.width; ++x) {
                uint16_t ours = 0;
                // The GPU image is indexed with its stored width, the PGM and sources with the
                // frame width.
                std::memcpy(&ours, raw.data() + (static_cast<size_t>(y) * stored.x + x) * 2, 2);
                if (ours != parsed->samples[y * frame.width + x]) {
                    ++differ;
                    // The two swapped 32 x 16 tiles cover x below 64 and y below 16; any
                    // difference outside that area is counted apart.
                    differOutsideSwapped += !(y < 16 && x < 64);
                }
            }
        }
        if (swapped) {
            // More than half of the 16 * 64 = 1024 swapped samples must differ, so a misplaced
            // tile cannot pass.
            EXPECT_GT(differ, 16u * 64 / 2) << name << ": the swapped tiles went unnoticed";
            EXPECT_EQ(differOutsideSwapped, 0u) << name;
        } else {
            EXPECT_EQ(differ, 0u) << name;
        }
    }
}

} // namespace
} // namespace velkor::lumivar::decoders
