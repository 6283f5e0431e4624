// The AAC session and the decoders the factory makes over libavcodec.
#include "StandIn.h"
#include "audio/AacStartup.h"
#include "audio/TrackPropertiesQuickTime.h"
#include "io/aac/AacDecoder.h"
#include "io/aac/AacDecoderFactory.h"
#include "io/aac/AacDecompressionSession.h"
#include "io/prraw/ReaderPRRaw.h"

#include <gtest/gtest.h>

namespace velkor::lumivar::io::aac {
namespace {

// The factory's decoder is ready exactly when libavcodec can decode the track as described.
TEST(AacDecoder, FactoryDecoderIsReadyOnlyForAUsableTrack) {
    struct Row {
        const char* name;
        uint64_t channels;
        uint64_t rate;
        std::vector<u8> config;
        u8 payload;
        bool startFailed;
        core::eError status;
    };
    const std::vector<Row> rows{
        {"48 kHz stereo", 2, 48000, {0x11, 0x90}, 0, false, core::ERROR_NONE},
        {"44.1 kHz mono", 1, 44100, {0x12, 0x08}, 0, false, core::ERROR_NONE},
        {"no AudioSpecificConfig", 2, 48000, {}, 0, false, core::ERROR_DECODER_NOT_CREATED},
        {"payload type 1", 2, 48000, {0x11, 0x90}, 1, false, core::ERROR_DECODER_NOT_CREATED},
        {"no channels", 0, 48000, {0x11, 0x90}, 0, false, core::ERROR_DECODER_NOT_CREATED},
        {"rate 0", 2, 0, {0x11, 0x90}, 0, false, core::ERROR_DECODER_NOT_CREATED},
        {"stereo config on a mono track", 1, 48000, {0x11, 0x90}, 0, false, core::ERROR_DECODER_NOT_CREATED},
        {"one-byte config", 2, 48000, {0x11}, 0, false, core::ERROR_DECODER_NOT_CREATED},
        {"object type 0", 2, 48000, {0x01, 0x90}, 0, false, core::ERROR_DECODER_NOT_CREATED},
        {"the audio start-up failed", 2, 48000, {0x11, 0x90}, 0, true, core::ERROR_DECODER_NOT_CREATED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        audio::RecordAacStart(!row.startFailed);
        const audio::TrackPropertiesQuickTimeAAC track(row.channels, 16, row.rate, row.config, {}, std::nullopt,
                                                      48000, 0);
        auto decoder = CreateAacDecoder(track, row.payload);
        (void)audio::TakeAacStarted();
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->Status(), row.status);
        EXPECT_EQ(decoder->PreRollPackets(), 2u);
        if (row.status == core::ERROR_NONE) {
            continue;
        }
        bool asked = false;
        std::vector<u8> out(1024 * 8, 0xAB);
        EXPECT_EQ(decoder->Decode(
                      [&](std::vector<u8>&, u64&, i64&) {
                          asked = true;
                          return core::ERROR_NO_MORE_SAMPLES;
                      },
                      0, 1024, &out),
                  core::ERROR_DECODER_NOT_CREATED);
        EXPECT_FALSE(asked) << "the source is never called";
        EXPECT_EQ(out, std::vector<u8>(1024 * 8, 0xAB)) << "out is left alone";
    }
}

// The base decodes nothing on its own.
TEST(AacDecoder, BaseIsNotCreatedAndDecodesNothing) {
    AacDecoder decoder;
    EXPECT_EQ(decoder.Status(), core::ERROR_DECODER_NOT_CREATED);
    bool asked = false;
    std::vector<u8> out(1024 * 2 * 4, 0xAB);
    EXPECT_EQ(decoder.Decode(
                  [&](std::vector<u8>&, u64&, i64&) {
                      asked = true;
                      return core::ERROR_NONE;
                  },
                  0, 1024, &out),
              core::ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(asked);
    EXPECT_EQ(out[0], 0xAB);
}

// A 44.1 kHz stream described as a 48 kHz track: its frames cannot be placed on the track's time
// line, so the first decoded frame turns the decoder to 34 for good, with nothing copied.
TEST(AacDecoder, StreamAtAnotherRateThanTheTrackIsRefusedFromItsFirstFrame) {
    test::LoadStandIn();
    const std::filesystem::path file = std::filesystem::path(LUMIVAR_MOV_FIXTURES) / "aac44m.mov";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " not made (run through ctest)";
    prraw::ReaderPRRaw reader(file);
    ASSERT_EQ(reader.AudioTrackProperties().size(), 1u);
    const auto& real = dynamic_cast<const audio::TrackPropertiesQuickTimeAAC&>(*reader.AudioTrackProperties()[0]);
    ASSERT_EQ(real.SampleRate(), 44100u);
    const audio::TrackPropertiesQuickTimeAAC claimed(1, 16, 48000, real.DecoderConfig(), {}, std::nullopt,
                                                     real.SampleCount() + real.PrimingSamples(), 0);
    AacDecompressionSession session(CreateAacDecoder(claimed, 0));
    ASSERT_EQ(session.Status(), core::ERROR_NONE) << "the configuration itself opens";
    for (int call = 0; call < 2; ++call) {
        std::vector<u8> out(1024 * 4, 0xAB);
        EXPECT_EQ(reader.DecodeAudioFrames(&session, 0, 0, out, 1024), core::ERROR_DECODER_NOT_CREATED) << call;
        EXPECT_EQ(out, std::vector<u8>(1024 * 4, 0xAB)) << "nothing copied, call " << call;
        EXPECT_EQ(session.Status(), core::ERROR_DECODER_NOT_CREATED);
    }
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
