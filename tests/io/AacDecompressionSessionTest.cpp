// The AAC session and the decoder it is given until an AAC codec is wired in.
#include "audio/TrackPropertiesQuickTime.h"
#include "io/aac/AacDecoder.h"
#include "io/aac/AacDecoderFactory.h"
#include "io/aac/AacDecompressionSession.h"

#include <gtest/gtest.h>

namespace velkor::lumivar::io::aac {
namespace {

audio::TrackPropertiesQuickTimeAAC Properties() {
    return audio::TrackPropertiesQuickTimeAAC(2, 16, 48000, {0x11, 0x90}, {}, std::nullopt, 48000, 0);
}

TEST(AacDecoder, FactoryDecoderIsNotCreatedAndDecodesNothing) {
    const auto properties = Properties();
    auto decoder = CreateAacDecoder(properties, 0);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->Status(), core::ERROR_DECODER_NOT_CREATED);
    bool asked = false;
    std::vector<u8> out(1024 * 2 * 4, 0xAB);
    const auto result = decoder->Decode(
        [&](std::vector<u8>&, u64&, i64&) {
            asked = true;
            return core::ERROR_NONE;
        },
        0, 1024, &out);
    EXPECT_EQ(result, core::ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(asked) << "the source is never called";
    EXPECT_EQ(out[0], 0xAB) << "out is left alone";
}

TEST(AacDecompressionSession, OwnsItsDecoderAndReportsItsStatus) {
    auto decoder = std::make_unique<AacDecoder>();
    IAudioDecoder* raw = decoder.get();
    AacDecompressionSession session(std::move(decoder));
    EXPECT_EQ(session.Codec(), AUDIO_CODEC_AAC);
    EXPECT_EQ(session.Decoder(), raw);
    EXPECT_EQ(session.Status(), core::ERROR_DECODER_NOT_CREATED);

    AacDecompressionSession empty(nullptr);
    EXPECT_EQ(empty.Decoder(), nullptr);
    EXPECT_EQ(empty.Status(), core::ERROR_DECODER_NOT_CREATED);
}

} // namespace
} // namespace velkor::lumivar::io::aac
