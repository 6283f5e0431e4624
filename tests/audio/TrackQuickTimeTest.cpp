// The read rules of the QuickTime tracks over a scripted reader and decoder: cursor, end of audio,
// growing buffer, sink called whatever the reader answered, the AAC session made once.
#include "AudioTestSupport.h"
#include "audio/TrackQuickTime.h"
#include "clip/IClip.h"
#include "fixtures/audio/WavWriter.h"
#include "io/IReaderQuickTime.h"
#include "io/aac/AacDecompressionSession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace velkor::lumivar::audio {
namespace {

using testing::PatternBytes;

// The PCM track's frame count; the AAC fixture's decoder also gets it as its data length, so both
// kinds of track end at the same frame.
constexpr uint64_t kFrames = 1000;

// A reader over frames held in memory; PCM reads copy them, AAC reads drive the session's decoder
// with a source that has no packets (the scripted decoder makes the frames).
class ScriptedReader final : public io::IReaderQuickTime {
public:
    std::vector<std::unique_ptr<ITrackProperties>> properties;
    std::vector<uint8_t> frames;      // the PCM track's bytes
    // ReadAudioFrames returns this only after it has copied the bytes, so a failing answer still
    // leaves data in the buffer for the sink.
    core::eError readResult = core::ERROR_NONE;
    // Each DecodeAudioFrames call appends the session it was handed and its first frame, so tests
    // can count decoder calls and check that one session is reused.
    std::vector<io::IAudioDecompressionSession*> sessions;
    std::vector<uint64_t> decodeFirsts;

    bool IsValid() const override { return true; }
    // Refuses a track index past the property list. Otherwise it records the call and lets the
    // session's decoder fill `out` from a packet source that always reports no more samples, so
    // every frame comes from the decoder script.
    core::eError DecodeAudioFrames(io::IAudioDecompressionSession* session, u64 first, u64 track,
                                   std::vector<u8>& out, u64 count) override {
        if (track >= properties.size()) {
            return core::ERROR_TRACK_OUT_OF_RANGE;
        }
        sessions.push_back(session);
        decodeFirsts.push_back(first);
        return session->Decoder()->Decode(
            [](std::vector<u8>&, u64&, i64&) { return core::ERROR_NO_MORE_SAMPLES; }, first, count, &out);
    }
    core::eError ReadAudioFrames(u64 first, u64 track, std::vector<u8>& out, u64 count) override {
        if (track >= properties.size()) {
            return core::ERROR_TRACK_OUT_OF_RANGE;
        }
        const auto& p = *properties[track];
        // Bytes per frame: 2 bytes × 2 channels = 4 for the 16-bit fixture, and 3 × 2 = 6 for the
        // 24-bit one.
        const uint64_t frameBytes = AudioFormatBytesPerSample(p.SampleFormat()) * p.Channels();
        // Clamps to the track's end, so a request that runs past it copies only the frames that
        // exist.
        const uint64_t end = std::min(first + count, p.SampleCount());
        // The caller must already have sized `out` for the copied frames; a short buffer is
        // refused before any copy.
        if ((end - first) * frameBytes > out.size()) {
            return core::ERROR_BUFFER_TOO_SMALL;
        }
        std::memcpy(out.data(), frames.data() + first * frameBytes, (end - first) * frameBytes);
        return readResult;
    }
    core::eError DecodeVideoFrame(u64, std::vector<u8>&, u64*, decoders::FrameInfo*,
                                  io::IVideoDecompressionSession*) override {
        return core::ERROR_NOT_SUPPORTED;
    }
    const std::vector<std::unique_ptr<ITrackProperties>>& AudioTrackProperties() override { return properties; }
    std::optional<Timecode> StartTimecode() override { return std::nullopt; }
    bool ContainsTimecode() override { return false; }
};

// A clip that always reports itself open and hands out the scripted reader; it only borrows the
// reader, which lives in the fixture.
class ScriptedClip final : public clip::IClipQuickTime {
public:
    explicit ScriptedClip(io::IReaderQuickTime* reader) : mReader(reader) {}
    std::filesystem::path Path() const override { return "clip.mov"; }
    eContainer Container() const override { return CONTAINER_MOV; }
    bool IsOpen() const override { return true; }
    core::eError Open() override { return core::ERROR_NONE; }
    core::eError LoadMetadata(std::optional<int>) override { return core::ERROR_NONE; }
    const io::IMetadata* Metadata() const override { return nullptr; }
    RawParameters DefaultParameters() override { return {}; }
    bool IsReaderOpen() const override { return true; }
    void CloseReader() override {}
    io::IReaderQuickTime* Reader() override { return mReader; }

private:
    io::IReaderQuickTime* mReader;
};

// Decodes `available` frames of a known float pattern and fills the rest with zeros, as the AAC
// decoder does past the end of the stream.
class ScriptedDecoder final : public io::IAudioDecoder {
public:
    // Frames with an index below `available` carry data; frames from `available` onward decode to
    // zero.
    ScriptedDecoder(uint64_t channels, uint64_t available, core::eError result)
        : mChannels(channels), mAvailable(available), mResult(result) {}
    core::eError Status() const override { return core::ERROR_NONE; }
    u64 PreRollPackets() const override { return 2; }
    // Ignores the packet source and writes count × channels 32-bit floats into an `out` the caller
    // has already sized. Frame f, channel c holds f + 0.25c, so frame 900 on channel 1 is 900.25.
    core::eError Decode(const PacketSource&, u64 first, u64 count, std::vector<u8>* out) override {
        for (uint64_t i = 0; i < count; ++i) {
            for (uint64_t c = 0; c < mChannels; ++c) {
                const float value = first + i < mAvailable ? static_cast<float>(first + i) + 0.25f * c : 0.0f;
                std::memcpy(out->data() + (i * mChannels + c) * 4, &value, 4);
            }
        }
        // The scripted result comes back after the buffer is written, as with the reader.
        return mResult;
    }

private:
    uint64_t mChannels, mAvailable;
    core::eError mResult;
};

// One stereo 48 kHz LPCM track of kFrames frames, whose byte pattern is sized from the chosen
// format's bytes per sample.
struct PcmFixture {
    ScriptedReader reader;
    // The clip holds a raw pointer to `reader`, so the fixture must outlive every track built on
    // it.
    std::shared_ptr<ScriptedClip> clip = std::make_shared<ScriptedClip>(&reader);
    PcmFixture(eAudioFormat format = AUDIO_FORMAT_INT16_LE, uint64_t bits = 16) {
        reader.properties.push_back(
            std::make_unique<TrackPropertiesQuickTime>(AUDIO_CODEC_LPCM, 2, bits, 48000, format, kFrames, 0));
        reader.frames = PatternBytes(kFrames * 2 * AudioFormatBytesPerSample(format), 3);
    }
};

// One call to Read: the position passed in (empty means continue from the track's cursor), the
// frame count, and what Read must return, leave in the position and whether it calls the sink.
struct Read {
    std::optional<uint64_t> position;
    uint64_t count;
    core::eError result;
    uint64_t positionAfter;
    bool sinkCalled;
};

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// Within a row the reads run in order on one track, so each read sees the cursor the previous one
// left. A refused read still advances the cursor by its count (991 + 10 = 1001). Near 2^64 the
// cursor stops at the maximum instead of wrapping.
const std::pair<const char*, std::vector<Read>> kPcmCursorRows[] = {
    {"the last 10 frames, then one too many: 12, and the cursor moves to 1001",
     {{990, 10, core::ERROR_NONE, 990, true},
      {991, 10, core::ERROR_END_OF_AUDIO, 991, false},
      {std::nullopt, 1, core::ERROR_END_OF_AUDIO, 1001, false}}},
    {"two reads of 480 with an empty position",
     {{std::nullopt, 480, core::ERROR_NONE, 0, true}, {std::nullopt, 480, core::ERROR_NONE, 480, true}}},
    {"a position near 2^64 does not wrap past the check",
     {{kMax - 5, 10, core::ERROR_END_OF_AUDIO, kMax - 5, false},
      {std::nullopt, 1, core::ERROR_END_OF_AUDIO, kMax, false}}},
    {"a count near 2^64 does not wrap past the check", {{5, kMax, core::ERROR_END_OF_AUDIO, 5, false}}},
};

TEST(TrackQuickTime, CursorTable) {
    for (const auto& [why, reads] : kPcmCursorRows) {
        SCOPED_TRACE(why);
        // A fresh fixture and track for each row, so each row starts with the cursor at 0.
        PcmFixture fixture;
        TrackQuickTime track(*fixture.reader.properties[0], fixture.clip);
        for (const auto& read : reads) {
            std::optional<uint64_t> position = read.position;
            bool called = false;
            // The buffer may be longer than this read, so only its first count × 4 bytes are
            // compared. They are checked against the reader's bytes at the frame the position now
            // holds, which Read fills in when it was empty.
            const auto result = track.Read(read.count, position, [&](const std::vector<uint8_t>& buffer) {
                called = true;
                ASSERT_GE(buffer.size(), read.count * 4);
                EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(read.count * 4),
                                       fixture.reader.frames.begin() + static_cast<ptrdiff_t>(*position * 4)));
            });
            EXPECT_EQ(result, read.result);
            EXPECT_EQ(position, read.positionAfter);
            EXPECT_EQ(called, read.sinkCalled);
        }
    }
}

TEST(TrackQuickTime, CopiesThePropertiesAndPassesBytesThrough) {
    PcmFixture fixture(AUDIO_FORMAT_INT24_LE, 24);
    TrackQuickTime track(*fixture.reader.properties[0], fixture.clip);
    EXPECT_EQ(track.Channels(), 2u);
    EXPECT_EQ(track.BitsPerSample(), 24u);
    EXPECT_EQ(track.SampleRate(), 48000u);
    EXPECT_EQ(track.SampleFormat(), AUDIO_FORMAT_INT24_LE);
    EXPECT_EQ(track.SampleCount(), kFrames);
    EXPECT_EQ(track.TrackIndex(), 0u);
    EXPECT_EQ(track.Codec(), AUDIO_CODEC_LPCM);
    // Frames 17–46; at 6 bytes a frame they start at byte 102 of the reader's data.
    std::optional<uint64_t> position = 17;
    std::vector<uint8_t> got;
    ASSERT_EQ(track.Read(30, position, [&](const std::vector<uint8_t>& b) { got = b; }), core::ERROR_NONE);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 30 * 6, fixture.reader.frames.begin() + 17 * 6))
        << "24-bit samples reach the sink as the reader gave them";
}

TEST(TrackQuickTime, SinkIsCalledWhateverTheReaderAnswered) {
    PcmFixture fixture;
    fixture.reader.readResult = core::ERROR_SAMPLE_READ_FAILED;
    TrackQuickTime track(*fixture.reader.properties[0], fixture.clip);
    std::optional<uint64_t> position = 0;
    bool called = false;
    // Read returns the reader's failure, but it has handed the sink the buffer first.
    EXPECT_EQ(track.Read(10, position, [&](const std::vector<uint8_t>&) { called = true; }),
              core::ERROR_SAMPLE_READ_FAILED);
    EXPECT_TRUE(called);
}

TEST(TrackQuickTime, BufferOnlyGrows) {
    PcmFixture fixture;
    TrackQuickTime track(*fixture.reader.properties[0], fixture.clip);
    std::optional<uint64_t> position = 0;
    size_t first = 0, second = 0;
    // 500 frames × 4 bytes gives a 2000-byte buffer. The later 10-frame read leaves it at 2000
    // rather than shrinking it to 40.
    ASSERT_EQ(track.Read(500, position, [&](const std::vector<uint8_t>& b) { first = b.size(); }), core::ERROR_NONE);
    position = 900;
    ASSERT_EQ(track.Read(10, position, [&](const std::vector<uint8_t>& b) { second = b.size(); }), core::ERROR_NONE);
    EXPECT_EQ(first, 500u * 4);
    EXPECT_EQ(second, first);
}

TEST(TrackQuickTime, CodecAsksTheReaderAgain) {
    PcmFixture fixture;
    TrackQuickTime track(*fixture.reader.properties[0], fixture.clip);
    // Replacing the reader's properties after construction shows that Codec asks the reader on
    // every call instead of keeping a copy.
    fixture.reader.properties[0] =
        std::make_unique<TrackPropertiesQuickTime>(AUDIO_CODEC_IN24, 2, 16, 48000, AUDIO_FORMAT_INT16_LE, kFrames, 0);
    EXPECT_EQ(track.Codec(), AUDIO_CODEC_IN24);
    // With no tracks left, the lookup is a checked subscript, which throws out_of_range instead of
    // returning a codec.
    fixture.reader.properties.clear();
    try {
        (void)track.Codec();
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
}

TEST(TrackQuickTime, EmptySinkRaisesBadFunctionCall) {
    PcmFixture fixture;
    TrackQuickTime track(*fixture.reader.properties[0], fixture.clip);
    std::optional<uint64_t> position = 0;
    // A valid read invokes the empty std::function, so it throws bad_function_call instead of
    // being skipped.
    EXPECT_THROW((void)track.Read(10, position, nullptr), std::bad_function_call);
}

struct AacFixture {
    ScriptedReader reader;
    std::shared_ptr<ScriptedClip> clip = std::make_shared<ScriptedClip>(&reader);
    // The decoder factory records how often it runs and which payload type it was given.
    int factoryCalls = 0;
    std::vector<uint8_t> payloadTypes;
    // The factory reads this when it runs, so it must be set before the track's first Read creates
    // the session.
    core::eError decodeResult = core::ERROR_NONE;
    explicit AacFixture(std::vector<uint8_t> config = {0x11, 0x90}) {
        // 3112 frames in the stream, 2112 of them priming: 1000 frames offered.
        reader.properties.push_back(std::make_unique<TrackPropertiesQuickTimeAAC>(
            2, 16, 48000, std::move(config), std::vector<uint8_t>{3, 4}, std::nullopt, 3112, 0));
    }
    // Builds an AAC track whose factory checks that it receives AAC properties and returns a
    // scripted decoder with kFrames frames of data. The dynamic_cast on a reference throws if the
    // fixture holds other properties.
    TrackQuickTimeAAC MakeTrack() {
        const auto& properties = dynamic_cast<const TrackPropertiesQuickTimeAAC&>(*reader.properties[0]);
        return TrackQuickTimeAAC(properties, clip, [this](const ITrackProperties& track, uint8_t payload) {
            ++factoryCalls;
            payloadTypes.push_back(payload);
            EXPECT_NE(dynamic_cast<const ITrackPropertiesAAC*>(&track), nullptr);
            return std::make_unique<ScriptedDecoder>(track.Channels(), kFrames, decodeResult);
        });
    }
};

// Reads the 32-bit float at sample index `index`, which counts frame × channels + channel through
// an interleaved buffer.
float Sample(const std::vector<uint8_t>& buffer, uint64_t index) {
    float value;
    std::memcpy(&value, buffer.data() + index * 4, 4);
    return value;
}

TEST(TrackQuickTimeAAC, ReadNearTheEndGivesDecodedFramesThenZeros) {
    AacFixture fixture;
    fixture.decodeResult = core::ERROR_NONE;
    auto track = fixture.MakeTrack();
    EXPECT_EQ(track.SampleFormat(), AUDIO_FORMAT_FLOAT32);
    // SampleCount leaves out the priming frames, and the output format is 32-bit float whatever
    // the stored bit depth.
    EXPECT_EQ(track.SampleCount(), kFrames);
    EXPECT_EQ(track.PrimingSamples(), 2112u);
    EXPECT_EQ(track.DecoderConfig(), (std::vector<uint8_t>{0x11, 0x90}));
    EXPECT_EQ(track.EsDescriptor(), (std::vector<uint8_t>{3, 4}));

    // Starts 100 frames before the end and asks for 1024 frames. Frames 900–999 carry data, sample
    // indices from 200 on (frames 1000 and up) are zeros, and the read is not refused.
    std::optional<uint64_t> position = kFrames - 100;
    std::vector<uint8_t> got;
    ASSERT_EQ(track.Read(1024, position, [&](const std::vector<uint8_t>& b) { got = b; }), core::ERROR_NONE);
    ASSERT_GE(got.size(), 1024u * 2 * 4);
    EXPECT_EQ(Sample(got, 0), 900.0f);
    EXPECT_EQ(Sample(got, 1), 900.25f);
    EXPECT_EQ(Sample(got, 99 * 2), 999.0f);
    for (uint64_t i = 100 * 2; i < 1024 * 2; ++i) {
        ASSERT_EQ(Sample(got, i), 0.0f) << "sample " << i;
    }
}

TEST(TrackQuickTimeAAC, CursorAndSessionTable) {
    AacFixture fixture;
    // Every decode fails here, which shows that Read returns the decoder's failure only after
    // calling the sink.
    fixture.decodeResult = core::ERROR_SAMPLE_READ_FAILED;
    auto track = fixture.MakeTrack();
    struct Row {
        std::optional<uint64_t> position;
        uint64_t count;
        core::eError result;
        uint64_t positionAfter;
        bool sinkCalled;
    };
    // Unlike PCM, a read that starts before the end is accepted even when it runs past it. Only a
    // start at or beyond SampleCount is refused, and a refused read still moves the cursor.
    const Row rows[] = {
        {std::nullopt, 480, core::ERROR_SAMPLE_READ_FAILED, 0, true},   // the decoder's answer, after sink
        {std::nullopt, 480, core::ERROR_SAMPLE_READ_FAILED, 480, true},
        {999, 1024, core::ERROR_SAMPLE_READ_FAILED, 999, true},          // runs past the end: not refused
        {1000, 1, core::ERROR_END_OF_AUDIO, 1000, false},                // starts at the end
        {std::nullopt, 1, core::ERROR_END_OF_AUDIO, 1001, false},
        {kMax, 1, core::ERROR_END_OF_AUDIO, kMax, false},
    };
    for (const auto& row : rows) {
        std::optional<uint64_t> position = row.position;
        bool called = false;
        EXPECT_EQ(track.Read(row.count, position, [&](const std::vector<uint8_t>& b) {
            called = true;
            EXPECT_GE(b.size(), row.count * 2 * 4);
        }), row.result);
        EXPECT_EQ(position, row.positionAfter);
        EXPECT_EQ(called, row.sinkCalled);
    }
    EXPECT_EQ(fixture.factoryCalls, 1) << "the session is made once, on the first read";
    EXPECT_EQ(fixture.payloadTypes, std::vector<uint8_t>{0});
    // Only the three accepted reads reach the reader; the refused ones stop before any decoding.
    ASSERT_EQ(fixture.reader.sessions.size(), 3u);
    // Every decode is handed the same session object.
    EXPECT_EQ(fixture.reader.sessions[0], fixture.reader.sessions[2]);
    EXPECT_EQ(fixture.reader.sessions[0]->Codec(), AUDIO_CODEC_AAC);
    // Each decode starts at the track frame its read began at: 0, 480 after the cursor moved, then
    // 999.
    EXPECT_EQ(fixture.reader.decodeFirsts, (std::vector<uint64_t>{0, 480, 999}));
}

// The default factory makes the libavcodec decoder: ready for a usable AudioSpecificConfig (a
// source without packets then gives zeros), refusing with 34 for an empty one.
TEST(TrackQuickTimeAAC, DefaultFactoryDecoderDecodesOnlyAUsableTrack) {
    for (const bool usable : {true, false}) {
        SCOPED_TRACE(usable ? "usable" : "no AudioSpecificConfig");
        AacFixture fixture(usable ? std::vector<uint8_t>{0x11, 0x90} : std::vector<uint8_t>{});
        const auto& properties = dynamic_cast<const TrackPropertiesQuickTimeAAC&>(*fixture.reader.properties[0]);
        // No factory is passed, so the track builds its decoder with the default factory.
        TrackQuickTimeAAC track(properties, fixture.clip);
        std::optional<uint64_t> position = 0;
        std::vector<uint8_t> got;
        EXPECT_EQ(track.Read(10, position, [&](const std::vector<uint8_t>& b) { got = b; }),
                  usable ? core::ERROR_NONE : core::ERROR_DECODER_NOT_CREATED);
        ASSERT_GE(got.size(), 10u * 2 * 4) << "sink is called whatever the answer";
        if (usable) {
            // 10 frames × 2 channels × 4 bytes = 80 zero bytes, because the source has no packets.
            EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 80), std::vector<uint8_t>(80, 0));
        }
        // The reader is called even when the decoder was not created; the session's Status holds
        // the same failure that Read returns.
        ASSERT_EQ(fixture.reader.sessions.size(), 1u);
        EXPECT_EQ(fixture.reader.sessions[0]->Status(), usable ? core::ERROR_NONE : core::ERROR_DECODER_NOT_CREATED);
    }
}

TEST(TrackQuickTimeAAC, EmptySinkRaisesBadFunctionCall) {
    AacFixture fixture;
    auto track = fixture.MakeTrack();
    std::optional<uint64_t> position = 0;
    // The AAC track also invokes the sink on a valid read, so an empty one throws.
    EXPECT_THROW((void)track.Read(10, position, nullptr), std::bad_function_call);
}

} // namespace
} // namespace velkor::lumivar::audio
