// The AAC session and the decoders the factory makes over libavcodec.
#include "AacInputs.h"
#include "StandIn.h"
#include "audio/AacStartup.h"
#include "audio/TrackPropertiesQuickTime.h"
#include "io/aac/AacDecoder.h"
#include "io/aac/AacDecoderFactory.h"
#include "io/aac/AacDecompressionSession.h"
#include "io/aac/LibavAacBackend.h"
#include "io/prraw/ReaderPRRaw.h"

#include <gtest/gtest.h>

namespace velkor::lumivar::io::aac {
namespace {

// The factory's decoder is ready exactly when libavcodec can decode the track as described.
TEST(AacDecoder, FactoryDecoderIsReadyOnlyForAUsableTrack) {
    // Each row describes one track and the status the factory's decoder must report for it; only
    // the first two rows describe a track that opens.
    struct Row {
        const char* name;
        uint64_t channels;
        uint64_t rate;
        std::vector<u8> config;
        u8 payload;
        bool startFailed;
        core::eError status;
    };
    // Every refused row differs from the 48 kHz stereo row in one field only (config, payload,
    // channels, rate or the start-up flag), so each refusal traces to that single difference.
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
        // The start-up outcome is recorded before the factory runs, so a row with startFailed set
        // is refused even though its track is otherwise the usable 48 kHz stereo one.
        audio::RecordAacStart(!row.startFailed);
        const audio::TrackPropertiesQuickTimeAAC track(row.channels, 16, row.rate, row.config, {}, std::nullopt,
                                                      48000, 0);
        auto decoder = CreateAacDecoder(track, row.payload);
        (void)audio::TakeAacStarted();
        // The factory hands back a decoder object even for a refused track; the refusal shows only
        // in Status and Decode.
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->Status(), row.status);
        // Two pre-roll packets are reported whether or not the decoder opened.
        EXPECT_EQ(decoder->PreRollPackets(), 2u);
        // Opened decoders are not driven here; only refused ones are checked to fail without
        // calling the source or writing the output.
        if (row.status == core::ERROR_NONE) {
            continue;
        }
        bool asked = false;
        // 1024 frames of 8 bytes each (two channels of 4-byte samples), filled with 0xAB so the
        // comparison below proves no byte was written.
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
    // A default-constructed base decoder: its Status reports NOT_CREATED, but its Decode answers
    // NOT_SUPPORTED.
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
    // The fixture exists only when the ctest run produced it; a direct run skips the test.
    if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " not made (run through ctest)";
    prraw::ReaderPRRaw reader(file);
    ASSERT_EQ(reader.AudioTrackProperties().size(), 1u);
    const auto& real = dynamic_cast<const audio::TrackPropertiesQuickTimeAAC&>(*reader.AudioTrackProperties()[0]);
    ASSERT_EQ(real.SampleRate(), 44100u);
    // The claimed track keeps the real configuration and its frame count (samples plus priming)
    // but states 48000 Hz mono, so only the rate disagrees with the stream.
    const audio::TrackPropertiesQuickTimeAAC claimed(1, 16, 48000, real.DecoderConfig(), {}, std::nullopt,
                                                     real.SampleCount() + real.PrimingSamples(), 0);
    AacDecompressionSession session(CreateAacDecoder(claimed, 0));
    // The configuration itself is valid, so the mismatch is found only once a decoded frame's rate
    // is compared with the track's.
    ASSERT_EQ(session.Status(), core::ERROR_NONE) << "the configuration itself opens";
    // Two calls show the refusal lasts: the second call fails the same way without trying again,
    // and the buffer is still untouched.
    for (int call = 0; call < 2; ++call) {
        // 1024 frames of one channel at 4 bytes per sample: 4096 bytes.
        std::vector<u8> out(1024 * 4, 0xAB);
        EXPECT_EQ(reader.DecodeAudioFrames(&session, 0, 0, out, 1024), core::ERROR_DECODER_NOT_CREATED) << call;
        EXPECT_EQ(out, std::vector<u8>(1024 * 4, 0xAB)) << "nothing copied, call " << call;
        EXPECT_EQ(session.Status(), core::ERROR_DECODER_NOT_CREATED);
    }
}

// Damaged configurations refuse the stream (34); damaged packets cost their own frames only: the
// whole stream still decodes (0), and every block whose packet and two before it are intact equals
// the undamaged decode.
TEST(AacDecoder, MalformedStreamsAnswerCodesAndIntactBlocksStillDecode) {
    const std::filesystem::path file = std::filesystem::path(LUMIVAR_MOV_FIXTURES) / "aac.mov";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " not made (run through ctest)";
    const testing::AacFuzzInput good = testing::AacInputFromFile(file);
    ASSERT_EQ(good.packets.size(), 13u);
    // 13 packets of 1024 frames each give 13312 frames.
    const uint64_t count = good.packets.size() * 1024;
    // Builds a fresh track and decoder from the input's own channels, rate and configuration,
    // reports the open status and the request's result through the references, and returns the
    // output buffer.
    const auto decode = [&](const testing::AacFuzzInput& input, core::eError& status, core::eError& result) {
        const audio::TrackPropertiesQuickTimeAAC track(input.channels, 16, input.sampleRate, input.config, {},
                                                      std::nullopt, count, 0);
        auto decoder = CreateAacDecoder(track, 0);
        status = decoder->Status();
        // count × channels × 4 bytes, prefilled so that regions the decoder never writes differ
        // from the reference.
        std::vector<u8> out(count * input.channels * 4, 0xAB);
        result = testing::DecodeAacRequest(*decoder, input, 0, count, out);
        return out;
    };
    core::eError status, result;
    const auto reference = decode(good, status, result);
    ASSERT_EQ(result, core::ERROR_NONE);
    for (const auto& c : testing::MalformedAacCases(good)) {
        SCOPED_TRACE(c.name);
        const auto out = decode(c.input, status, result);
        EXPECT_EQ(status, c.opens ? core::ERROR_NONE : core::ERROR_DECODER_NOT_CREATED);
        // The request answers what the open did: 34 for a refused configuration, 0 for an opened
        // one even when its packets are damaged.
        EXPECT_EQ(result, status);
        if (!c.opens) {
            continue;
        }
        const size_t blockBytes = 1024 * good.channels * 4;
        int compared = 0;
        // Block k is compared only when packets k-2 to k are intact, matching the two pre-roll
        // packets; for k = 2 that means packets 0, 1 and 2, and blocks 0 and 1 are never compared.
        for (size_t k = 2; k < good.packets.size(); ++k) {
            bool intact = true;
            for (size_t j = k - 2; j <= k; ++j) intact = intact && c.input.packets[j] == good.packets[j];
            if (!intact) continue;
            ++compared;
            EXPECT_TRUE(std::equal(out.begin() + k * blockBytes, out.begin() + (k + 1) * blockBytes,
                                   reference.begin() + k * blockBytes))
                << "block " << k;
        }
        // The packets_truncated case is exempt from needing at least one compared block; every
        // other case that opens must compare one or more.
        if (c.name != "packets_truncated") {
            EXPECT_GT(compared, 0);
        }
    }
}

// The libavcodec backend's four calls on real packets: a size beyond the buffer is refused unread, a
// zero-size packet is not sent (libavcodec would end the stream), times come back in 100 ns units, a
// packet without a time follows the block before, after the drain the codec says it has no more,
// and a reset starts a stream that decodes the first packet as the first time.
TEST(AacDecoder, LibavBackendCalls) {
    const std::filesystem::path file = std::filesystem::path(LUMIVAR_MOV_FIXTURES) / "aac.mov";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " not made (run through ctest)";
    const testing::AacFuzzInput stream = testing::AacInputFromFile(file);
    auto backend = MakeLibavAacBackend({stream.channels, stream.sampleRate, stream.config});
    ASSERT_NE(backend, nullptr);
    ASSERT_EQ(backend->Reset(), core::ERROR_NONE);
    AacBlock block;
    const auto& first = stream.packets[0];
    // A size one byte past the packet's length is refused with DECODE_FAILED.
    EXPECT_EQ(backend->Feed(first, first.size() + 1, 0, true), core::ERROR_DECODE_FAILED);
    // A zero size counts as success but sends nothing, which the following NEED_MORE_INPUT
    // confirms.
    EXPECT_EQ(backend->Feed(first, 0, 0, true), core::ERROR_NONE);
    EXPECT_EQ(backend->TakeOutput(block), core::ERROR_NEED_MORE_INPUT) << "nothing was sent";
    // The time 2000 comes back unchanged as block.time 2000.
    EXPECT_EQ(backend->Feed(first, first.size(), 2000, true), core::ERROR_NONE);
    ASSERT_EQ(backend->TakeOutput(block), core::ERROR_NONE);
    EXPECT_EQ(block.frames, 1024u);
    EXPECT_EQ(block.time, 2000);
    ASSERT_NE(block.samples, nullptr);
    // The first block's samples are copied so they can be compared with the first block decoded
    // after the reset.
    const std::vector<float> firstBlock(block.samples, block.samples + block.frames * stream.channels);
    EXPECT_EQ(backend->TakeOutput(block), core::ERROR_NEED_MORE_INPUT);
    // A time of -1 makes the block follow the one before: 1024 frames at 48000 Hz last 0.0213333
    // s, which is 213333 units of 100 ns.
    EXPECT_EQ(backend->Feed(stream.packets[1], stream.packets[1].size(), -1, false), core::ERROR_NONE);
    ASSERT_EQ(backend->TakeOutput(block), core::ERROR_NONE);
    EXPECT_EQ(block.time, 2000 + 213333) << "right after the block before";
    // After the drain, TakeOutput keeps answering NEED_MORE_INPUT, as the two calls below show.
    EXPECT_EQ(backend->Drain(), core::ERROR_NONE);
    EXPECT_EQ(backend->TakeOutput(block), core::ERROR_NEED_MORE_INPUT);
    EXPECT_EQ(backend->TakeOutput(block), core::ERROR_NEED_MORE_INPUT);

    // After the reset, the same first packet must decode to exactly the samples of the first run,
    // so nothing from the earlier decode carries over.
    ASSERT_EQ(backend->Reset(), core::ERROR_NONE);
    EXPECT_EQ(backend->Feed(first, first.size(), 2000, true), core::ERROR_NONE);
    ASSERT_EQ(backend->TakeOutput(block), core::ERROR_NONE);
    EXPECT_EQ(std::vector<float>(block.samples, block.samples + block.frames * stream.channels), firstBlock);
}

TEST(AacDecompressionSession, OwnsItsDecoderAndReportsItsStatus) {
    auto decoder = std::make_unique<AacDecoder>();
    // The raw pointer is taken before the move so the session's Decoder() can be checked to be the
    // same object.
    IAudioDecoder* raw = decoder.get();
    AacDecompressionSession session(std::move(decoder));
    EXPECT_EQ(session.Codec(), AUDIO_CODEC_AAC);
    EXPECT_EQ(session.Decoder(), raw);
    // The session reports the status of the decoder it holds; the base decoder's NOT_CREATED
    // passes straight through.
    EXPECT_EQ(session.Status(), core::ERROR_DECODER_NOT_CREATED);

    // A session built on a null decoder is allowed: it holds no decoder and reports NOT_CREATED.
    AacDecompressionSession empty(nullptr);
    EXPECT_EQ(empty.Decoder(), nullptr);
    EXPECT_EQ(empty.Status(), core::ERROR_DECODER_NOT_CREATED);
}

} // namespace
} // namespace velkor::lumivar::io::aac
