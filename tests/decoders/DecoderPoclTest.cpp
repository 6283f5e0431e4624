#include "decoders/Library.h"

#include "DecoderTestSupport.h"
#include "fixtures/core/ScopedEnv.h"
#include "fixtures/dng/LosslessJpegEncoder.h"
#include "fixtures/gpu/CountingMetrics.h"
#include "fixtures/gpu/Pocl.h"
#include "gpu/IQueue.h"

#include <gtest/gtest.h>

#include <cstring>

// The whole engine on pocl: the library builds the raw pipeline's programs from the kernel folder,
// the CinemaDNG instance reads, uploads, develops and reads back into caller memory.

namespace velkor::lumivar::decoders {
namespace {

constexpr uint8_t kGuard = 0xA5;

class DecoderPoclTest : public ::testing::Test {
protected:
    void SetUp() override {
        mContext = testing::CreatePoclContext();
        if (!mContext) {
            GTEST_SKIP() << "no OpenCL device";
        }
    }

    std::shared_ptr<Library> MakeLibrary(std::shared_ptr<IMetrics> metrics) {
        // The kernel sources come from the source tree's folder (the plug-in reads its own resources).
        return std::make_shared<Library>("/nonexistent-folder", LUMIVAR_SOURCE_DIR, mContext, std::move(metrics));
    }

    test::TempFolder mAppData;
    testing::ScopedEnv mXdg{"XDG_DATA_HOME", mAppData.Path().string()}; // an empty program cache
    std::shared_ptr<gpu::IContext> mContext;
};

// Reads one frame into a buffer with guard bytes around it and padding after every row; returns the
// frame rows without padding.
struct Delivered {
    core::eError result;
    std::vector<uint8_t> rows;
    bool guardsIntact;
};

Delivered ReadInto(DecoderInstanceDNG& instance, u64 frame, eDownsample downsample, u64 padding) {
    const glm::ivec2 size = instance.GetOutputSizes().at(downsample);
    const u64 rowBytes = static_cast<u64>(size.x) * 8 + padding;
    std::vector<uint8_t> buffer(64 + rowBytes * size.y + 64, kGuard);
    Delivered d;
    d.result = instance.ReadVideoFrame(frame, 0, FrameOutput(static_cast<void*>(buffer.data() + 64)), FORMAT_BGRX16,
                                       rowBytes, nullptr, INTENT_SPECIFIC, downsample);
    d.guardsIntact = true;
    for (size_t i = 0; i < 64; ++i) {
        d.guardsIntact &= buffer[i] == kGuard && buffer[buffer.size() - 1 - i] == kGuard;
    }
    for (int y = 0; y < size.y; ++y) {
        const uint8_t* row = buffer.data() + 64 + y * rowBytes;
        d.rows.insert(d.rows.end(), row, row + size.x * 8);
        for (u64 p = 0; p < padding; ++p) {
            d.guardsIntact &= row[size.x * 8 + p] == kGuard;
        }
    }
    return d;
}

TEST_F(DecoderPoclTest, TwoClipsShareOneDecoderBuiltOnceAndFramesDevelopIntoCallerMemory) {
    auto builds = std::make_shared<testing::CountingMetrics>();
    auto library = MakeLibrary(builds);
    test::TempFolder first, second;
    testing::WriteClip(first.Path(), {test::BuildDng(testing::StripFrame(1)), test::BuildDng(testing::StripFrame(2)),
                                      test::BuildDng(testing::StripFrame(3))});
    testing::WriteClip(second.Path(), {test::BuildDng(testing::StripFrame(4))});

    auto decoder = library->GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(builds->Builds().size(), 6u) << "six programs built from source into an empty cache";
    EXPECT_EQ(library->GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG), decoder);
    EXPECT_EQ(builds->Builds().size(), 6u) << "the second clip builds nothing";

    auto instance = decoder->CreateInstance(testing::OpenDngClip(first.Path()));
    auto* dng = dynamic_cast<DecoderInstanceDNG*>(instance.get());
    ASSERT_NE(dng, nullptr);
    ASSERT_EQ(dng->GetStatus(), core::ERROR_NONE);
    dng->SetOutputMaxLevel(32768.0f);

    const Delivered full = ReadInto(*dng, 1, DOWNSAMPLE_NONE, 0);
    ASSERT_EQ(full.result, core::ERROR_NONE);
    EXPECT_TRUE(full.guardsIntact);
    EXPECT_NE(std::count(full.rows.begin(), full.rows.end(), 0), static_cast<long>(full.rows.size()))
        << "something was developed";
    const Delivered padded = ReadInto(*dng, 1, DOWNSAMPLE_NONE, 24);
    ASSERT_EQ(padded.result, core::ERROR_NONE);
    EXPECT_TRUE(padded.guardsIntact) << "row padding untouched";
    EXPECT_EQ(padded.rows, full.rows);

    dng->SetFlipVertical(1);
    const Delivered flipped = ReadInto(*dng, 1, DOWNSAMPLE_NONE, 0);
    ASSERT_EQ(flipped.result, core::ERROR_NONE);
    const size_t row = 64 * 8;
    for (size_t y = 0; y < 32; ++y) {
        EXPECT_TRUE(std::equal(flipped.rows.begin() + y * row, flipped.rows.begin() + (y + 1) * row,
                               full.rows.begin() + (31 - y) * row))
            << "row " << y;
    }
    dng->SetFlipVertical(0);
    const Delivered half = ReadInto(*dng, 2, DOWNSAMPLE_HALF, 8);
    ASSERT_EQ(half.result, core::ERROR_NONE);
    EXPECT_TRUE(half.guardsIntact);
    EXPECT_EQ(half.rows.size(), 32u * 16u * 8u);
    EXPECT_EQ(decoder->GetMetrics()->GetFrameCount(), 4u);

    // The second clip: an instance of the same decoder.
    auto other = decoder->CreateInstance(testing::OpenDngClip(second.Path()));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ReadInto(*dynamic_cast<DecoderInstanceDNG*>(other.get()), 1, DOWNSAMPLE_NONE, 0).result,
              core::ERROR_NONE);
    EXPECT_EQ(builds->GetFrameCount(), 5u);
}

TEST_F(DecoderPoclTest, InstanceOutlivingTheLibraryIsClean) {
    auto library = MakeLibrary(nullptr);
    test::TempFolder folder;
    testing::WriteClip(folder.Path(), {test::BuildDng(testing::StripFrame(1))});
    auto decoder = library->GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG);
    ASSERT_NE(decoder, nullptr);
    auto instance = decoder->CreateInstance(testing::OpenDngClip(folder.Path()));
    decoder.reset();
    library.reset();
    mContext.reset();
    auto* dng = dynamic_cast<DecoderInstanceDNG*>(instance.get());
    EXPECT_EQ(ReadInto(*dng, 1, DOWNSAMPLE_NONE, 0).result, core::ERROR_NONE);
    instance.reset();
}

// A full 65536-entry linearisation table (libtiff would drop it; the reader and the pipeline's long
// table form must not) and an ActiveArea entry.
TEST_F(DecoderPoclTest, FullLinearisationTableAndActiveAreaDevelop) {
    auto library = MakeLibrary(nullptr);
    auto decoder = library->GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG);
    ASSERT_NE(decoder, nullptr);
    for (const size_t entries : {size_t{4096}, size_t{65536}}) {
        auto f = testing::StripFrame(1, {}, 64, 36);
        std::vector<int64_t> table(entries);
        for (size_t i = 0; i < entries; ++i) {
            table[i] = static_cast<int64_t>((i * 65535) / (entries - 1));
        }
        f.raw.push_back(test::TiffEntry::Short(50712, table));
        f.raw.push_back(test::TiffEntry::Long(50829, {2, 0, 34, 64})); // ActiveArea: rows 2 to 33
        test::TempFolder folder;
        testing::WriteClip(folder.Path(), {test::BuildDng(f)});
        auto clip = testing::OpenDngClip(folder.Path());
        auto instance = decoder->CreateInstance(clip);
        auto* dng = dynamic_cast<DecoderInstanceDNG*>(instance.get());
        ASSERT_NE(dng, nullptr);
        ASSERT_EQ(dng->GetStatus(), core::ERROR_NONE) << entries;
        const Delivered d = ReadInto(*dng, 1, DOWNSAMPLE_NONE, 16);
        EXPECT_EQ(d.result, core::ERROR_NONE) << entries;
        EXPECT_TRUE(d.guardsIntact) << entries;
        EXPECT_NE(std::count(d.rows.begin(), d.rows.end(), 0), static_cast<long>(d.rows.size())) << entries;
    }
}

} // namespace
} // namespace velkor::lumivar::decoders
