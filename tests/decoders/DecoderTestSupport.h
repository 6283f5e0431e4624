/*
 * Helpers for decoder tests: writing small DNG frames, opening a folder as a DNG clip, wiring a
 * decoder to a recording GPU context and a fake pipeline factory, and checking that repeated
 * asynchronous opens share one frame cache. StripFrame feeds the DNG writer, OpenDngClip reads the
 * written folder back, and FakeDecoderSetOf builds its decoder from its own context, factory and
 * metrics.
 */
#pragma once

#include "clip/ClipDNG.h"
#include "decoders/DecoderInstanceDNG.h"
#include "decoders/Decoders.h"
#include "decoders/Metrics.h"
#include "fixtures/decoders/FakePipeline.h"
#include "fixtures/dng/ClipFolder.h"
#include "fixtures/dng/DngWriter.h"
#include "fixtures/dng/Samples.h"
#include "fixtures/dng/Tools.h"
#include "fixtures/gpu/RecordingContext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velkor::lumivar::testing {

inline constexpr uint16_t kTagTimeCodes = 51043;

// A 16-bit RGGB strip frame of 64 x 32, with a TimeCodes entry when bytes are given.
inline test::DngFrame StripFrame(uint32_t seed, std::vector<int64_t> timeCodes = {}, uint32_t width = 64,
                                 uint32_t height = 32, uint16_t bits = 16) {
    test::DngFrame frame;
    frame.width = width;
    frame.height = height;
    frame.bits = bits;
    // One segment holds every row: the seeded gradient noise is packed at the frame's bit depth,
    // so one seed always gives the same pixels.
    frame.segments = {test::PackRows(test::GradientNoise(width, height, bits, seed), width, bits)};
    if (!timeCodes.empty()) {
        frame.ifd0.push_back(test::TiffEntry::Byte(kTagTimeCodes, timeCodes));
    }
    return frame;
}

using test::FramePath;
using test::WriteClip;

inline std::shared_ptr<clip::ClipDNG> OpenDngClip(const std::filesystem::path& folder) {
    auto clip = std::make_shared<clip::ClipDNG>(folder.string());
    // EXPECT rather than ASSERT, so the clip is still returned after a failed open and the test
    // goes on to report later checks.
    EXPECT_EQ(clip->Open(), core::ERROR_NONE);
    EXPECT_EQ(clip->LoadMetadata(std::nullopt), core::ERROR_NONE);
    return clip;
}

// A decoder on a recording context with a fake pipeline.
template <class Decoder>
struct FakeDecoderSetOf {
    std::shared_ptr<RecordingContext> context = std::make_shared<RecordingContext>();
    FakePipelineFactory pipelines;
    std::shared_ptr<decoders::Metrics> parent = std::make_shared<decoders::Metrics>();
    std::shared_ptr<Decoder> decoder;

    // Members are initialised in declaration order, so the context, factory and metrics already
    // exist when the decoder takes them here.
    FakeDecoderSetOf() { decoder = std::make_shared<Decoder>("", context, parent, nullptr, pipelines.Factory()); }
    // Dereferences the factory's last pipeline twice, so call it only after the decoder has had
    // the factory build a pipeline.
    [[nodiscard]] FakePipeline& Pipeline() const { return **pipelines.last; }
};
using FakeDecoderSet = FakeDecoderSetOf<decoders::DecoderDNG>;
using FakePRRawDecoderSet = FakeDecoderSetOf<decoders::DecoderPRRaw>;

// Opens the instance's asynchronous road twice: both opens must leave one and the same cache.
inline std::shared_ptr<decoders::Cache> OpenCacheTwice(decoders::DecoderInstance& instance) {
    instance.AsyncOpen();
    // Taken after the first open so the second open can be compared against it by pointer.
    const std::shared_ptr<decoders::Cache> cache = instance.FrameCache();
    EXPECT_TRUE(cache);
    instance.AsyncOpen();
    EXPECT_EQ(instance.FrameCache(), cache) << "a second open keeps the cache";
    return cache;
}

} // namespace velkor::lumivar::testing
