// The pooled segment decode: identical bytes for any pool, failures reported, buffers reused.
#include "io/dng/ReaderDNG.h"

#include "core/ThreadPool.h"
#include "fixtures/dng/DngWriter.h"
#include "fixtures/dng/LosslessJpegEncoder.h"
#include "fixtures/dng/Samples.h"

#include <gtest/gtest.h>

using namespace velkor::lumivar;
using io::dng::ReaderDNG;

namespace {

// 128 x 64, 14-bit, 32 x 32 tiles of two components: 8 segments.
std::vector<uint8_t> TiledFrame(int corruptTile = -1) {
    const auto image = test::GradientNoise(128, 64, 14, 21);
    test::DngFrame f;
    f.width = 128;
    f.height = 64;
    f.bits = 14;
    f.compression = 7;
    f.tiled = true;
    f.tileWidth = 32;
    f.tileLength = 32;
    // Two rows of four 32 x 32 tiles cover the 128 x 64 image. Tile number ty * 4 + tx means
    // corruptTile 5 is tx 1, ty 1.
    for (uint32_t ty = 0; ty < 2; ++ty) {
        for (uint32_t tx = 0; tx < 4; ++tx) {
            test::LosslessJpegOptions o;
            o.precision = 14;
            o.components = 2;
            // Two components of width 16 code each 32-sample tile row as one JPEG row.
            o.width = 16;
            o.height = 32;
            o.predictor = 1;
            auto seg = test::EncodeLosslessJpeg(test::Tile(image, 128, 64, 32, 32, tx, ty), o);
            // Halving the chosen segment cuts its coded data, so decoding that tile fails.
            if (static_cast<int>(ty * 4 + tx) == corruptTile) seg.resize(seg.size() / 2);
            f.segments.push_back(seg);
        }
    }
    return test::BuildDng(f);
}

} // namespace

TEST(ReaderDngConcurrency, AnyPoolGivesTheSameBytes) {
    const auto file = TiledFrame();
    ReaderDNG reader(file.data(), file.size());
    ASSERT_TRUE(reader.IsValid());
    std::vector<uint8_t> expected, scratch;
    // A null pool gives the serial decode used as the reference for every pool size.
    ASSERT_EQ(reader.ReadImageData(expected, false, scratch, nullptr), core::ERROR_NONE);
    for (size_t threads : {1u, 2u, 8u}) {
        auto pool = std::make_shared<core::ThreadPool>(threads);
        std::vector<uint8_t> out, s;
        ASSERT_EQ(reader.ReadImageData(out, false, s, pool), core::ERROR_NONE) << threads;
        EXPECT_EQ(out, expected) << threads << " threads";
        // A second frame reuses the buffers: no growth once the first frame sized them.
        const size_t outCapacity = out.capacity(), scratchCapacity = s.capacity();
        const uint8_t* data = out.data();
        ASSERT_EQ(reader.ReadImageData(out, false, s, pool), core::ERROR_NONE);
        EXPECT_EQ(out.capacity(), outCapacity);
        EXPECT_EQ(s.capacity(), scratchCapacity);
        EXPECT_EQ(out.data(), data);
    }
}

TEST(ReaderDngConcurrency, AFailingSegmentIsReportedAfterAllTasksFinish) {
    const auto file = TiledFrame(5);
    ReaderDNG reader(file.data(), file.size());
    auto pool = std::make_shared<core::ThreadPool>(4);
    std::vector<uint8_t> out, scratch;
    // The pooled decode and the serial one must report the same error for the same cut tile.
    EXPECT_EQ(reader.ReadImageData(out, false, scratch, pool), core::ERROR_READ_FAILED);
    EXPECT_EQ(reader.ReadImageData(out, false, scratch, nullptr), core::ERROR_READ_FAILED);
}

TEST(ReaderDngConcurrency, ReadersShareOnePoolFromSeveralThreads) {
    const auto file = TiledFrame();
    // The reference comes from a serial read by a reader that is gone before the threads start.
    std::vector<uint8_t> expected, scratch;
    {
        ReaderDNG reader(file.data(), file.size());
        ASSERT_EQ(reader.ReadImageData(expected, false, scratch, nullptr), core::ERROR_NONE);
    }
    auto pool = std::make_shared<core::ThreadPool>(3);
    std::vector<std::thread> workers;
    // Each thread writes only its own slot, so the counters need no locking. A thread ends at 3
    // only if all three of its pooled reads succeed and match.
    std::vector<int> ok(4, 0);
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            ReaderDNG reader(file.data(), file.size());
            std::vector<uint8_t> out, s;
            for (int i = 0; i < 3; ++i) {
                if (reader.ReadImageData(out, false, s, pool) == core::ERROR_NONE && out == expected) ++ok[w];
            }
        });
    }
    for (auto& t : workers) t.join();
    EXPECT_EQ(ok, std::vector<int>(4, 3));
}
