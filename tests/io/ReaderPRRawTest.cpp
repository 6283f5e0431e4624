/*
 * Checks ReaderPRRaw against QuickTime clips built in memory by the test fixtures. It covers
 * values read from the first frame header, the lookup tables behind them, color temperature
 * fallbacks and their log lines, and the keys/items metadata map. It also covers start timecode,
 * video decoding with and without a caller session, PCM reads, and AAC decoding through a scripted
 * decoder. Each test first calls LoadStandIn so the library's hooks start from reset counters.
 * Tables of rows pin each case, and the row's reason is attached to failures.
 */
#include "StandIn.h"
#include "core/Logger.h"
#include "fixtures/mov/PRRawClip.h"
#include "io/IAudioDecompressionSession.h"
#include "io/prraw/PRRawDecompressionSession.h"
#include "io/prraw/ReaderPRRaw.h"

#include <cstring>
#include <gtest/gtest.h>

namespace velkor::lumivar::io::prraw {
namespace {

using test::Bytes;

// Both overloads wrap the bytes in a MemoryByteSource; the spec overload builds the clip first.
std::unique_ptr<ReaderPRRaw> Open(const Bytes& file) {
    return std::make_unique<ReaderPRRaw>(std::make_unique<quicktime::MemoryByteSource>(file), "clip.mov");
}
std::unique_ptr<ReaderPRRaw> Open(const test::PRRawClipSpec& spec) { return Open(test::BuildPRRawClip(spec)); }

// Collects log lines for one test.
struct LogCapture {
    // Clears every installed handler before adding its own, so only this test's lines are
    // collected; the destructor clears again so the handler, which captures this, cannot outlive
    // the object.
    LogCapture() {
        core::Logger::ClearHandlers();
        core::Logger::AddHandler([this](core::eLogChannel channel, const std::string& message) {
            lines.push_back({channel, message});
        });
    }
    ~LogCapture() { core::Logger::ClearHandlers(); }
    std::vector<std::pair<core::eLogChannel, std::string>> lines;
};

TEST(ReaderPRRaw, ValuesFromTheFirstFrameHeader) {
    test::LoadStandIn();
    test::PRRawClipSpec spec;
    // Nine distinct values, so a transposed matrix would fail the element checks below.
    spec.header.matrix = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // not symmetric: pins the row order
    const auto reader = Open(spec);
    ASSERT_TRUE(reader->IsValid());
    EXPECT_EQ(reader->Codec(), decoders::CODEC_PRORES_RAW);
    EXPECT_EQ(reader->Dimensions(), glm::ivec2(40, 6));
    EXPECT_EQ(reader->FrameRate(), (maths::Rational{24000, 1001}));
    EXPECT_EQ(reader->FrameCount(), 3u);
    EXPECT_EQ(reader->RawFormat(), RAW_FORMAT_CFA_16);
    // The reader adds 256 to the header's white level, 4095 here; HeaderTables shows the sum is
    // capped at 65535.
    EXPECT_EQ(reader->WhiteLevel(), 4095 + 256);
    EXPECT_FLOAT_EQ(reader->BaselineExposure(), 1.0f) << "log2 of gain 2";
    EXPECT_EQ(reader->WhiteBalanceGains(), glm::vec3(2.0f, 1.0f, 1.5f));
    const glm::mat3 m = reader->ColorMatrix();
    EXPECT_EQ(m[0][1], 4.0f) << "glm is column-major: column 0, row 1 is the header's fourth value";
    EXPECT_EQ(m[1][0], 2.0f);
    EXPECT_EQ(m * glm::vec3(1, 0, 0), glm::vec3(1, 4, 7)) << "row i makes output component i";
    EXPECT_EQ(reader->CropOrigin(), glm::ivec2(8, 4));
    // These expected values come from the fixture's default crop for a 40x6 frame.
    EXPECT_EQ(reader->CropSize(), glm::ivec2(40 - 14, 6 - 6));

    spec.fourcc = "aprh";
    EXPECT_EQ(Open(spec)->Codec(), decoders::CODEC_PRORES_RAW_HQ);
}

TEST(ReaderPRRaw, HeaderTables) {
    test::LoadStandIn();
    struct CfaRow { uint8_t code; std::optional<eCfaPattern> pattern; };
    // Codes 0 to 3 map to the four Bayer layouts; code 7 has no pattern, and CfaPattern throws
    // instead of returning one.
    for (const CfaRow& row : {CfaRow{0, CFA_PATTERN_RGGB}, CfaRow{1, CFA_PATTERN_GRBG}, CfaRow{2, CFA_PATTERN_GBRG},
                              CfaRow{3, CFA_PATTERN_BGGR}, CfaRow{7, std::nullopt}}) {
        test::PRRawClipSpec spec;
        spec.header.cfa = row.code;
        const auto reader = Open(spec);
        if (row.pattern) {
            EXPECT_EQ(reader->CfaPattern(), *row.pattern) << int(row.code);
        } else {
            EXPECT_THROW((void)reader->CfaPattern(), std::runtime_error);
        }
    }
    struct WhiteRow { uint16_t header; uint16_t level; };
    // 4095 + 256 = 4351; 65300 + 256 = 65556 is above 65535, so it is clamped, just as 65535 stays
    // 65535.
    for (const WhiteRow& row : {WhiteRow{65535, 65535}, WhiteRow{4095, 4351}, WhiteRow{65300, 65535}}) {
        test::PRRawClipSpec spec;
        spec.header.whiteLevel = row.header;
        EXPECT_EQ(Open(spec)->WhiteLevel(), row.level) << row.header;
    }
    struct GainRow { float gain; float exposure; bool usable; };
    // log2(4) = 2; gains of zero, below zero or infinite give exposure 0 and HasExposure false.
    for (const GainRow& row : {GainRow{4.0f, 2.0f, true}, GainRow{0.0f, 0.0f, false}, GainRow{-1.0f, 0.0f, false},
                               GainRow{std::numeric_limits<float>::infinity(), 0.0f, false}}) {
        test::PRRawClipSpec spec;
        spec.header.gain = row.gain;
        const auto reader = Open(spec);
        EXPECT_EQ(reader->BaselineExposure(), row.exposure) << row.gain;
        EXPECT_EQ(reader->HasExposure(), row.usable) << row.gain;
    }
    test::PRRawClipSpec crop;
    crop.width = 600;
    crop.height = 300;
    // A 600x300 frame lets these four header values give the origin (4, 254) and size (592, 46)
    // checked below.
    crop.header.crop = {3, 4, 255, 0};
    const auto reader = Open(crop);
    EXPECT_EQ(reader->CropOrigin(), glm::ivec2(4, 254));
    EXPECT_EQ(reader->CropSize(), glm::ivec2(600 - 8, 300 - 254));
}

TEST(ReaderPRRaw, ColorTemperatureSources) {
    test::LoadStandIn();
    const char* notFound = "Warning, could not find color temperature in QuickTime metadata, using default CCT: 5500";
    const char* notParsed = "Warning, could not parse color temperature from QuickTime metadata, using default CCT: 5500";
    // key is doubly optional: an outer nullopt adds no metadata item, while an inner nullopt adds
    // the key with no string value.
    struct Row { uint16_t header; std::optional<std::optional<std::string>> key; uint32_t kelvin; const char* log; };
    // A nonzero header temperature wins over the key. Otherwise the key is parsed, with leading
    // spaces and a trailing K allowed. Text, zero, negative and overlong values fall back to 5500,
    // each with exactly one log line.
    const Row rows[] = {
        {3200, std::optional<std::string>("5600K"), 3200, nullptr},
        {0, std::optional<std::string>("5600K"), 5600, nullptr},
        {0, std::optional<std::string>("  4300"), 4300, nullptr},
        {0, std::optional<std::string>("abc"), 5500, notParsed},
        {0, std::optional<std::string>("0"), 5500, notParsed},
        {0, std::optional<std::string>("-5600"), 5500, notParsed},
        {0, std::optional<std::string>("99999999999"), 5500, notParsed},
        {0, std::nullopt, 5500, notFound},
        {0, std::optional<std::string>(std::nullopt), 5500, notFound},
    };
    for (const Row& row : rows) {
        LogCapture log;
        test::PRRawClipSpec spec;
        spec.header.temperature = row.header;
        if (row.key) spec.keys.push_back({"org.smpte.rdd18.camera.whitebalance", *row.key});
        EXPECT_EQ(Open(spec)->ColorTemperature(), row.kelvin);
        if (row.log) {
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_EQ(log.lines[0].second, row.log);
            EXPECT_EQ(log.lines[0].first, core::LOG_CHANNEL_INFO);
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
}

TEST(ReaderPRRaw, CameraNameAndMetadataMap) {
    test::LoadStandIn();
    test::PRRawClipSpec spec;
    spec.keys = {{"com.apple.proapps.manufacturer", "Acme"}, {"com.apple.proapps.modelname", "Cam 1"}};
    // The name is manufacturer and model joined by a space, and empty when the model key is
    // missing.
    EXPECT_EQ(Open(spec)->CameraName(), "Acme Cam 1");
    spec.keys = {{"com.apple.proapps.manufacturer", "Acme"}};
    EXPECT_EQ(Open(spec)->CameraName(), "");
    spec.keys = {{"com.apple.proapps.manufacturer", std::nullopt}, {"com.apple.proapps.modelname", "Cam 1"}};
    // A manufacturer key with no string value makes CameraName throw bad_variant_access rather
    // than skip it.
    EXPECT_THROW((void)Open(spec)->CameraName(), std::bad_variant_access);

    // An item whose key index is beyond the keys is left out.
    test::MovSpec mov;
    test::TrackSpec video;
    video.sampleEntry = test::VideoEntry("aprn", 40, 6);
    video.samples = {Bytes(100, 0)};
    mov.tracks.push_back(video);
    mov.moovExtra = test::MetaAtom(test::KeysAtom({{"mdta", "a"}}),
                                   test::Concat({test::TextItem(1, "x"), test::TextItem(2, "y"), test::TextItem(1, "z")}), false);
    const auto reader = Open(test::BuildMov(mov));
    ASSERT_EQ(reader->QuickTimeMetadata().size(), 1u);
    EXPECT_EQ(std::get<std::string>(reader->QuickTimeMetadata().at("a")), "z") << "a later item overwrites";

    // An item written with a 64-bit size keeps its key index.
    mov.moovExtra = test::MetaAtom(test::KeysAtom({{"mdta", "a"}, {"mdta", "b"}}),
                                   test::Concat({test::TextItem(1, "x"), test::TextItem(2, "y", true)}), false);
    const auto large = Open(test::BuildMov(mov));
    ASSERT_EQ(large->QuickTimeMetadata().size(), 2u);
    EXPECT_EQ(std::get<std::string>(large->QuickTimeMetadata().at("a")), "x");
    EXPECT_EQ(std::get<std::string>(large->QuickTimeMetadata().at("b")), "y");
}

TEST(ReaderPRRaw, StartTimecode) {
    test::LoadStandIn();
    // flags carries the timecode track's flags: in the rows, 8 goes with a counter and 1 with drop
    // frame; number is the frame number stored in the timecode sample.
    struct Row { uint32_t ts, fd; uint32_t flags; uint32_t tcTs, tcFd; uint32_t number; std::optional<Timecode> expected; const char* why; };
    // 86400 frames at 24 per second is 3600 seconds, one hour; 107892 frames at 30000/1001 with
    // drop frame is also one hour.
    const Row rows[] = {
        {24, 1, 8, 24, 1, 86400, Timecode{0, 0, 0, 1, false}, "counter frame number at 24/1"},
        {24, 1, 0, 24, 1, 86400, Timecode{0, 0, 0, 1, false}, "without the counter flag: still a frame number"},
        {30000, 1001, 1, 30000, 1001, 107892, Timecode{0, 0, 0, 1, true}, "drop frame"},
        {24000, 1001, 0, 25, 1, 10, std::nullopt, "25/1 timecode in a 24000/1001 clip"},
        {24000, 1001, 0, 48000, 2002, 10, std::nullopt, "equal rates that differ term by term"},
    };
    for (const Row& row : rows) {
        test::PRRawClipSpec spec;
        spec.timeScale = row.ts;
        spec.frameDuration = row.fd;
        spec.timecode = test::PRRawClipSpec::Timecode{row.flags, row.tcTs, row.tcFd, row.number};
        const auto reader = Open(spec);
        // ContainsTimecode is true before StartTimecode is first asked and matches its result
        // afterwards, so a timecode track whose rate does not match the clip's is only rejected on
        // that first request.
        EXPECT_TRUE(reader->ContainsTimecode()) << row.why;
        EXPECT_EQ(reader->StartTimecode(), row.expected) << row.why;
        EXPECT_EQ(reader->ContainsTimecode(), row.expected.has_value()) << row.why;
    }
    const auto none = Open(test::PRRawClipSpec{});
    EXPECT_FALSE(none->ContainsTimecode());
    // Without a timecode track, StartTimecode throws out_of_range instead of returning an empty
    // optional.
    EXPECT_THROW((void)none->StartTimecode(), std::out_of_range);
}

TEST(ReaderPRRaw, DecodeVideoFrameOnBothRoads) {
    const test::StandIn& hooks = test::LoadStandIn();
    test::PRRawClipSpec spec;
    // Only frame 2 gets a different header: code 3 is BGGR and gain 0.5 gives exposure log2(0.5) =
    // -1, so FrameInfo must follow each frame's own header.
    spec.laterHeaders = {{2, [] { auto h = standin::FixtureHeaderValues(); h.cfa = 3; h.gain = 0.5f; return h; }()}};
    const auto reader = Open(spec);
    PRRawDecompressionSession worker(reader->Dimensions(), 0);
    for (uint32_t frame = 0; frame < spec.frames; ++frame) {
        const auto cfa = test::PRRawClipFrame(spec, frame);
        for (const bool own : {true, false}) {
            std::vector<uint8_t> out;
            uint64_t stride = 0;
            decoders::FrameInfo info;
            // A null session takes the reader's own decoder, and &worker takes the caller's
            // session; both must give identical bytes.
            ASSERT_EQ(reader->DecodeVideoFrame(frame, out, &stride, &info, own ? nullptr : &worker), core::ERROR_NONE);
            // A 40-sample row holds 80 bytes, yet rows start 128 bytes apart, so the row loop
            // below must step by stride.
            ASSERT_EQ(stride, 128u);
            for (uint32_t y = 0; y < spec.height; ++y) {
                ASSERT_EQ(std::memcmp(out.data() + y * stride, cfa.data() + y * spec.width, spec.width * 2), 0)
                    << frame << " row " << y;
            }
            EXPECT_EQ(info.cfaPattern, frame == 2 ? CFA_PATTERN_BGGR : CFA_PATTERN_RGGB);
            EXPECT_EQ(info.exposure, frame == 2 ? -1.0f : 1.0f);
        }
    }
    std::vector<uint8_t> out;
    uint64_t stride = 0;
    // The default clip has 3 frames, so frame 3 is the first index out of range.
    EXPECT_EQ(reader->DecodeVideoFrame(3, out, &stride, nullptr, nullptr), core::ERROR_FRAME_OUT_OF_RANGE);
    EXPECT_EQ(hooks.overlaps(), 0);

    spec.laterHeaders = {{1, [] { auto h = standin::FixtureHeaderValues(); h.cfa = 7; return h; }()}};
    const auto bad = Open(spec);
    decoders::FrameInfo info;
    // A later frame whose header has CFA code 7 makes DecodeVideoFrame throw rather than return an
    // error code.
    EXPECT_THROW((void)bad->DecodeVideoFrame(1, out, &stride, &info, nullptr), std::runtime_error);
}

// PCM: 1000 stereo 16-bit frames in chunks of 300, 300 and 400, stsz size 1 (the old convention).
test::PRRawClipSpec PcmClip(Bytes entry, uint32_t stszSize, uint32_t frameBytes, uint32_t frames = 1000) {
    test::PRRawClipSpec spec;
    test::PRRawClipSpec::Pcm pcm;
    pcm.sampleEntry = std::move(entry);
    pcm.stszSize = stszSize;
    pcm.frameBytes = frameBytes;
    pcm.frames = frames;
    // The first two chunks hold 300 frames each, and the last holds the rest; with 700 frames that
    // is 100.
    pcm.samplesPerChunk = {300, 300, frames - 600};
    // Byte i is i*7 plus i/251, truncated to a byte, so the pattern keeps shifting and does not
    // repeat every 256 bytes.
    for (uint32_t i = 0; i < frames * frameBytes; ++i) pcm.data.push_back(uint8_t(i * 7 + i / 251));
    spec.pcm = pcm;
    return spec;
}

TEST(ReaderPRRaw, ReadAudioFrames) {
    test::LoadStandIn();
    const auto spec = PcmClip(test::SoundEntryV0("lpcm", 2, 16, 48000), 1, 4);
    const auto reader = Open(spec);
    const auto& props = reader->AudioTrackProperties();
    ASSERT_EQ(props.size(), 1u);
    EXPECT_EQ(props[0]->SampleFormat(), AUDIO_FORMAT_INT16_LE);
    EXPECT_EQ(props[0]->SampleCount(), 1000u);
    EXPECT_EQ(props[0]->Channels(), 2u);

    std::vector<uint8_t> all(4000);
    // 1000 frames of 4 bytes fill all 4000 bytes, crossing both chunk boundaries at frames 300 and
    // 600.
    ASSERT_EQ(reader->ReadAudioFrames(0, 0, all, 1000), core::ERROR_NONE);
    EXPECT_EQ(all, spec.pcm->data) << "runs across three chunks";

    std::vector<uint8_t> shortBuffer(4 * 500 - 1, 0xEE);
    // 500 frames need 2000 bytes, and the buffer is one byte short; it is checked before any read,
    // so the buffer keeps its 0xEE fill.
    EXPECT_EQ(reader->ReadAudioFrames(250, 0, shortBuffer, 500), core::ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortBuffer, std::vector<uint8_t>(4 * 500 - 1, 0xEE)) << "nothing read";

    std::vector<uint8_t> tail(4 * 100, 0xEE);
    // Frames 950 to 999 exist, so 50 frames (200 bytes, from byte 3800) are written; the 0xEE
    // after them shows nothing beyond the end is written.
    ASSERT_EQ(reader->ReadAudioFrames(950, 0, tail, 100), core::ERROR_NONE) << "reads up to the end";
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 200, spec.pcm->data.begin() + 3800));
    EXPECT_EQ(tail[200], 0xEE);

    EXPECT_EQ(reader->ReadAudioFrames(0, 1, all, 1), core::ERROR_TRACK_OUT_OF_RANGE);
    EXPECT_EQ(reader->ReadAudioFrames(1001, 0, all, 1), core::ERROR_BUFFER_TOO_SMALL);
}

TEST(ReaderPRRaw, BigEndianSamplesAreSwappedAsRead) {
    test::LoadStandIn();
    // in24 without enda: big-endian. The track reports the little-endian layout and hands out swapped bytes.
    const auto spec = PcmClip(test::SoundEntryV0("in24", 2, 24, 48000), 6, 6);
    const auto reader = Open(spec);
    ASSERT_EQ(reader->AudioTrackProperties().size(), 1u);
    EXPECT_EQ(reader->AudioTrackProperties()[0]->SampleFormat(), AUDIO_FORMAT_INT24_LE);
    std::vector<uint8_t> out(6000);
    ASSERT_EQ(reader->ReadAudioFrames(0, 0, out, 1000), core::ERROR_NONE);
    // Swapping each 3-byte sample exchanges its first and last bytes and leaves the middle byte in
    // place.
    for (size_t i = 0; i < 6000; i += 3) {
        ASSERT_EQ(out[i], spec.pcm->data[i + 2]);
        ASSERT_EQ(out[i + 2], spec.pcm->data[i]);
    }
}

TEST(ReaderPRRaw, UnusablePcmDescriptionsGiveNoTrack) {
    test::LoadStandIn();
    const char* warning = "Warning, unsupported audio sample description for ProRes RAW clip";
    struct Row { Bytes entry; uint32_t stsz; uint32_t frameBytes; const char* why; };
    // Each row is a sample description the reader refuses; the reason is given in the row's text.
    const Row rows[] = {
        {test::SoundEntryV0("in24", 2, 16, 48000), 6, 6, "v0 in24 with size field 16: stsz above one frame"},
        {test::SoundEntryV1("lpcm", 2, 16, 48000, 3), 16, 6, "bad v1 bytes per packet against stsz"},
        {test::SoundEntryV2("lpcm", 2, 64, 96000, 0x9), 16, 16, "64-bit float"},
        {test::SoundEntryV0("lpcm", 0, 16, 48000), 4, 4, "no channels"},
    };
    for (const Row& row : rows) {
        LogCapture log;
        const auto reader = Open(PcmClip(row.entry, row.stsz, row.frameBytes, 700));
        EXPECT_TRUE(reader->AudioTrackProperties().empty()) << row.why;
        ASSERT_EQ(log.lines.size(), 1u) << row.why;
        EXPECT_EQ(log.lines[0].second, warning);
        std::vector<uint8_t> out(64);
        // With no track created, index 0 is out of range, just as a missing track index is.
        EXPECT_EQ(reader->ReadAudioFrames(0, 0, out, 1), core::ERROR_TRACK_OUT_OF_RANGE);
    }
}

// A decoder that records what it is fed and writes the frame numbers it is asked for.
class ScriptedDecoder final : public IAudioDecoder {
public:
    struct Packet { Bytes bytes; int64_t time; };
    core::eError Status() const override { return core::ERROR_NONE; }
    // Two packets of pre-roll make the reader start feeding two packets before the one holding the
    // first frame.
    uint64_t PreRollPackets() const override { return 2; }
    // Pulls packets from source until it returns something other than ERROR_NONE or stopAfter
    // packets have been taken. It then writes count floats valued first, first+1 and so on, which
    // needs out to hold count*4 bytes. Running out of packets counts as success; any other error
    // is returned.
    core::eError Decode(const PacketSource& source, uint64_t first, uint64_t count, std::vector<uint8_t>* out) override {
        firstAsked = first;
        countAsked = count;
        std::vector<uint8_t> packet;
        uint64_t size = 0;
        int64_t time = 0;
        core::eError result;
        while ((result = source(packet, size, time)) == core::ERROR_NONE) {
            fed.push_back({Bytes(packet.begin(), packet.begin() + size), time});
            if (fed.size() >= stopAfter) break;
        }
        lastResult = result;
        for (uint64_t i = 0; i < count; ++i) {
            const float v = float(first + i);
            std::memcpy(out->data() + i * 4, &v, 4);
        }
        return result == core::ERROR_NO_MORE_SAMPLES ? core::ERROR_NONE : result;
    }
    std::vector<Packet> fed;
    uint64_t firstAsked = 0;
    uint64_t countAsked = 0;
    size_t stopAfter = 4;
    core::eError lastResult = core::ERROR_NONE;
};

class ScriptedSession final : public IAudioDecompressionSession {
public:
    eAudioCodec Codec() const override { return AUDIO_CODEC_AAC; }
    IAudioDecoder* Decoder() override { return &decoder; }
    core::eError Status() const override { return core::ERROR_NONE; }
    ScriptedDecoder decoder;
};

// Twenty AAC packets of 1024 frames each; packet i is 10+i bytes, all equal to i, so a fed packet
// shows which index it came from.
test::MovSpec AacClip(std::optional<int64_t> edit) {
    test::MovSpec mov;
    test::TrackSpec video;
    video.sampleEntry = test::VideoEntry("aprn", 40, 6);
    const auto cfa = standin::SyntheticCfa(40, 6, 0);
    video.samples = {standin::EncodeFrame(40, 6, cfa.data(), standin::CODING_DELTA, standin::MakeHeaderRecord({}))};
    mov.tracks.push_back(video);
    test::TrackSpec audio;
    audio.handler = "soun";
    audio.timeScale = 48000;
    audio.sampleDelta = 1024;
    audio.sampleEntry = test::Mp4aEntry(1, 48000, {0x11, 0x88}, true);
    for (int i = 0; i < 20; ++i) audio.samples.push_back(Bytes(10 + i, uint8_t(i)));
    // editMediaTime sets the edit's media time; the tests expect it to become the priming sample
    // count, and 2112 when there is no edit.
    audio.editMediaTime = edit;
    mov.tracks.push_back(audio);
    return mov;
}

TEST(ReaderPRRaw, DecodeAudioFramesFeedsPacketsFromThePreRoll) {
    test::LoadStandIn();
    const auto reader = Open(test::BuildMov(AacClip(1024)));
    const auto& props = reader->AudioTrackProperties();
    ASSERT_EQ(props.size(), 1u);
    const auto* aac = dynamic_cast<const audio::ITrackPropertiesAAC*>(props[0].get());
    ASSERT_NE(aac, nullptr);
    EXPECT_EQ(aac->PrimingSamples(), 1024u);
    // 20 packets * 1024 frames = 20480 in the stream, less 1024 priming frames, leaves 19456
    // frames in the track.
    EXPECT_EQ(props[0]->SampleCount(), 20u * 1024 - 1024);
    EXPECT_EQ(aac->DecoderConfig(), (Bytes{0x11, 0x88}));

    ScriptedSession session;
    std::vector<uint8_t> out(1024 * 4);
    // Frame 5000 of the track is frame 6024 of the stream: packet 5; feeding starts at packet 3.
    ASSERT_EQ(reader->DecodeAudioFrames(&session, 5000, 0, out, 1024), core::ERROR_NONE);
    EXPECT_EQ(session.decoder.firstAsked, 6024u);
    ASSERT_EQ(session.decoder.fed.size(), 4u);
    EXPECT_EQ(session.decoder.fed[0].bytes, Bytes(13, 3));
    // Packet 3 starts at 3*1024 = 3072 frames; 3072 * 10,000,000 / 48000 = 640000. Packet 4 gives
    // 853333.33, which becomes 853333.
    EXPECT_EQ(session.decoder.fed[0].time, 3 * 1024 * 10'000'000LL / 48000 + 0) << "100 ns units, rounded";
    EXPECT_EQ(session.decoder.fed[1].time, 853333);

    // At the end the source answers 37.
    ScriptedSession end;
    end.decoder.stopAfter = 100;
    // 18000 + 1024 = 19024 falls in packet 18, so feeding starts at packet 16 and runs through
    // packet 19, the last one, which is 29 bytes of 19.
    ASSERT_EQ(reader->DecodeAudioFrames(&end, 18000, 0, out, 1024), core::ERROR_NONE);
    EXPECT_EQ(end.decoder.lastResult, core::ERROR_NO_MORE_SAMPLES);
    EXPECT_EQ(end.decoder.fed.back().bytes, Bytes(29, 19));

    // The buffer must hold count frames, not just those before the end.
    std::vector<uint8_t> small(1023 * 4);
    // 18900 leaves only 556 frames before the track ends, yet the buffer is still checked against
    // all 1024.
    EXPECT_EQ(reader->DecodeAudioFrames(&session, 18900, 0, small, 1024), core::ERROR_BUFFER_TOO_SMALL);
    // A start past the last packet's time: no sample index.
    std::vector<uint8_t> zeros(1024 * 4, 0xFF);
    // 30000 + 1024 lies beyond the stream's 20480 frames; the call fails and zero-fills out, which
    // was filled with 0xFF.
    EXPECT_EQ(reader->DecodeAudioFrames(&session, 30000, 0, zeros, 1024), core::ERROR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(zeros, std::vector<uint8_t>(1024 * 4, 0));

    const auto noEdit = Open(test::BuildMov(AacClip(std::nullopt)));
    EXPECT_EQ(dynamic_cast<const audio::ITrackPropertiesAAC*>(noEdit->AudioTrackProperties()[0].get())->PrimingSamples(),
              2112u);
}

// Past the track's last frame the decoded stream holds the encoder's tail, not silence: only the
// frames before the end are decoded, the rest of out is zeros.
TEST(ReaderPRRaw, DecodeNearTheEndDecodesOnlyTheFramesBeforeIt) {
    test::LoadStandIn();
    const auto reader = Open(test::BuildMov(AacClip(1024)));
    const uint64_t frames = reader->AudioTrackProperties()[0]->SampleCount();
    for (const uint64_t before : {100ull, 1ull}) {
        ScriptedSession session;
        session.decoder.stopAfter = 100;
        std::vector<uint8_t> out(1024 * 4, 0xAB);
        ASSERT_EQ(reader->DecodeAudioFrames(&session, frames - before, 0, out, 1024), core::ERROR_NONE);
        // Track frame N is stream frame N + 1024 because of the priming frames from the edit.
        EXPECT_EQ(session.decoder.firstAsked, frames - before + 1024);
        EXPECT_EQ(session.decoder.countAsked, before);
        for (uint64_t i = 0; i < 1024; ++i) {
            float v;
            std::memcpy(&v, out.data() + i * 4, 4);
            // Only the frames before the track end get values from the decoder; the remaining 1024
            // - before floats are zero, and none keep the 0xAB fill.
            ASSERT_EQ(v, i < before ? float(frames - before + 1024 + i) : 0.0f) << before << " frame " << i;
        }
    }
}

// Neither a media time scale of 0 nor a sample rate of 0 may reach a division: no AAC property then.
TEST(ReaderPRRaw, AacWithoutTimeScaleOrRateHasNoProperties) {
    test::LoadStandIn();
    auto noScale = AacClip(1024);
    noScale.tracks[1].timeScale = 0;
    EXPECT_TRUE(Open(test::BuildMov(noScale))->AudioTrackProperties().empty());
    auto noRate = AacClip(1024);
    noRate.tracks[1].sampleEntry = test::Mp4aEntry(1, 0, {0x11, 0x88}, true);
    EXPECT_TRUE(Open(test::BuildMov(noRate))->AudioTrackProperties().empty());
}

TEST(ReaderPRRaw, AacPacketPastTheFileAnswers22) {
    test::LoadStandIn();
    // The last audio chunk points past the end of the file: its packet read fails.
    Bytes f = test::BuildMov(AacClip(1024));
    const std::string co = "stco";
    auto it = std::find_end(f.begin(), f.end(), co.begin(), co.end());
    // it points at the last "stco" tag, the audio track's; 4 tag bytes, 4 version/flags bytes and
    // 4 count bytes come before the table, and 4*19 skips to the twentieth chunk offset.
    const size_t at = size_t(it - f.begin()) + 12 + 4 * 19; // audio chunk 19
    // Setting the high byte of that big-endian offset moves the chunk far beyond the file's end.
    f[at] = 0x7F;
    const auto damaged = Open(f);
    ScriptedSession session;
    session.decoder.stopAfter = 100;
    std::vector<uint8_t> out(1024 * 4);
    // 17000 + 1024 = 18024 is in packet 17, so feeding starts at 15 and reaches packet 19, whose
    // read fails; the decoder passes that error through unchanged.
    EXPECT_EQ(damaged->DecodeAudioFrames(&session, 17000, 0, out, 1024), core::ERROR_SAMPLE_READ_FAILED);
}

} // namespace
} // namespace velkor::lumivar::io::prraw
