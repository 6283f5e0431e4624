// The read rules of a WAV track: cursor, end of audio, growing buffer, sink.
#include "AudioTestSupport.h"
#include "audio/TrackWav.h"
#include "fixtures/audio/WavWriter.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace velkor::lumivar::audio {
namespace {

using testing::FmtBody;
using testing::PatternBytes;
using testing::TempFolder;
using testing::WavWriter;

constexpr uint64_t kFrames = 1000;
constexpr uint64_t kFrameBytes = 4;  // 2 channels x 16 bits
// The data chunk's 4000 bytes, shared by every fixture so that reads can be compared with them
// directly.
const auto kSamples = PatternBytes(kFrames * kFrameBytes, 11);

struct Fixture {
    TempFolder folder;
    std::filesystem::path path = folder / "t.wav";
    // Writes a minimal file: format tag 1 (integer PCM), 2 channels, 48000 Hz, 4-byte blocks and
    // 16 bits, followed by kSamples as the data chunk.
    Fixture() { WavWriter().Chunk("fmt ", FmtBody(1, 2, 48000, 4, 16)).Chunk("data", kSamples).Write(path); }
};

// The expected bytes for frames [first, first + count); Frames(700, 10) is bytes 2800–2839.
std::vector<uint8_t> Frames(uint64_t first, uint64_t count) {
    return {kSamples.begin() + static_cast<ptrdiff_t>(first * kFrameBytes),
            kSamples.begin() + static_cast<ptrdiff_t>((first + count) * kFrameBytes)};
}

struct Read {
    std::optional<uint64_t> position;
    uint64_t count;
    core::eError result;
    uint64_t positionAfter;   // what the position argument holds afterwards
    bool sinkCalled;
};

struct CursorRow {
    const char* why;
    std::vector<Read> reads;
};

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// A refused read still advances the cursor, so 991 + 10 lands on 1001. Near 2^64 the cursor stops
// at the maximum instead of wrapping. A start past the end is refused even for zero frames.
const CursorRow kCursorRows[] = {
    {"the last 10 frames, then one frame too many: 12 and the cursor still moves to 1001",
     {{990, 10, core::ERROR_NONE, 990, true},
      {991, 10, core::ERROR_END_OF_AUDIO, 991, false},
      {std::nullopt, 1, core::ERROR_END_OF_AUDIO, 1001, false}}},
    {"two reads of 480 with an empty position continue from the cursor",
     {{std::nullopt, 480, core::ERROR_NONE, 0, true}, {std::nullopt, 480, core::ERROR_NONE, 480, true}}},
    {"an explicit position moves the cursor",
     {{100, 20, core::ERROR_NONE, 100, true}, {std::nullopt, 5, core::ERROR_NONE, 120, true}}},
    {"a read of 0 frames at the end succeeds",
     {{1000, 0, core::ERROR_NONE, 1000, true}}},
    {"a position near 2^64 does not wrap past the check",
     {{kMax - 5, 10, core::ERROR_END_OF_AUDIO, kMax - 5, false},
      {std::nullopt, 1, core::ERROR_END_OF_AUDIO, kMax, false}}},
    {"a count near 2^64 does not wrap past the check",
     {{5, kMax, core::ERROR_END_OF_AUDIO, 5, false}}},
    {"a position past the end",
     {{1001, 0, core::ERROR_END_OF_AUDIO, 1001, false}}},
};

TEST(TrackWav, CursorTable) {
    Fixture fixture;
    for (const auto& row : kCursorRows) {
        SCOPED_TRACE(row.why);
        // A new track for each row, so no row inherits another row's cursor; only the file is
        // shared.
        TrackWav track(0, fixture.path);
        for (const auto& read : row.reads) {
            std::optional<uint64_t> position = read.position;
            bool called = false;
            // Compares with the frames at the position Read filled in. A zero-frame read compares
            // nothing, but it must still call the sink.
            const auto result = track.Read(read.count, position, [&](const std::vector<uint8_t>& buffer) {
                called = true;
                ASSERT_GE(buffer.size(), read.count * kFrameBytes);
                const auto want = Frames(*position, read.count);
                EXPECT_TRUE(std::equal(want.begin(), want.end(), buffer.begin()));
            });
            EXPECT_EQ(result, read.result);
            EXPECT_EQ(position, read.positionAfter);
            EXPECT_EQ(called, read.sinkCalled);
        }
    }
}

TEST(TrackWav, BufferOnlyGrowsAndLeadsWithThisRead) {
    Fixture fixture;
    TrackWav track(0, fixture.path);
    std::optional<uint64_t> position = 0;
    size_t firstSize = 0;
    // The first read sizes the buffer to 300 × 4 = 1200 bytes.
    ASSERT_EQ(track.Read(300, position, [&](const std::vector<uint8_t>& b) { firstSize = b.size(); }), core::ERROR_NONE);
    position = 700;
    // The 10-frame read gets the same 1200 bytes with its own 40 bytes at the front; the rest is
    // left over from the earlier read.
    ASSERT_EQ(track.Read(10, position, [&](const std::vector<uint8_t>& b) {
        EXPECT_EQ(b.size(), firstSize) << "the buffer never shrinks";
        const auto want = Frames(700, 10);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), b.begin()));
    }), core::ERROR_NONE);
}

TEST(TrackWav, EmptySinkRaisesBadFunctionCall) {
    Fixture fixture;
    TrackWav track(0, fixture.path);
    std::optional<uint64_t> position = 0;
    EXPECT_THROW((void)track.Read(10, position, nullptr), std::bad_function_call);
}

TEST(TrackWav, SampleFormatsOfPcmAndFloat) {
    TempFolder folder;
    struct Row {
        const char* why;
        std::vector<uint8_t> fmt;
        eAudioFormat format;
    };
    // In WAVE, format tag 1 is integer PCM and 3 is IEEE float. Only 16-, 24- and 32-bit integer
    // and 32-bit float map to a format, and everything else is unsupported. Codec reports LPCM for
    // every row.
    const Row rows[] = {
        {"16-bit PCM", FmtBody(1, 1, 48000, 2, 16), AUDIO_FORMAT_INT16_LE},
        {"24-bit PCM, packed", FmtBody(1, 1, 48000, 3, 24), AUDIO_FORMAT_INT24_LE},
        {"32-bit PCM", FmtBody(1, 1, 48000, 4, 32), AUDIO_FORMAT_INT32_LE},
        {"32-bit float", FmtBody(3, 1, 48000, 4, 32), AUDIO_FORMAT_FLOAT32},
        {"8-bit PCM", FmtBody(1, 1, 48000, 1, 8), AUDIO_FORMAT_UNSUPPORTED},
        {"64-bit float", FmtBody(3, 1, 48000, 8, 64), AUDIO_FORMAT_UNSUPPORTED},
        {"64-bit integer", FmtBody(1, 1, 48000, 8, 64), AUDIO_FORMAT_UNSUPPORTED},
        {"µ-law", FmtBody(7, 1, 8000, 1, 8), AUDIO_FORMAT_UNSUPPORTED},
        {"20 bits in 3 bytes", FmtBody(1, 1, 8000, 3, 20), AUDIO_FORMAT_UNSUPPORTED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const auto path = folder / "f.wav";
        // One path serves every row, and each row overwrites the file before a new track opens it.
        WavWriter().Chunk("fmt ", row.fmt).Chunk("data", PatternBytes(48)).Write(path);
        TrackWav track(0, path);
        EXPECT_EQ(track.SampleFormat(), row.format);
        EXPECT_EQ(track.Codec(), AUDIO_CODEC_LPCM);
    }
}

TEST(TrackWav, TwentyFourBitSamplesReachTheSinkUnchanged) {
    TempFolder folder;
    const auto path = folder / "f.wav";
    // 50 stereo frames of 3-byte samples, at 6 bytes a frame.
    const auto data = PatternBytes(3 * 2 * 50, 5);
    WavWriter().Chunk("fmt ", FmtBody(1, 2, 48000, 6, 24)).Chunk("data", data).Write(path);
    TrackWav track(0, path);
    ASSERT_EQ(track.SampleFormat(), AUDIO_FORMAT_INT24_LE);
    std::optional<uint64_t> position = 7;
    std::vector<uint8_t> got;
    // Frames 7–26 are bytes 42–161 of the data, and they must arrive without conversion.
    ASSERT_EQ(track.Read(20, position, [&](const std::vector<uint8_t>& b) { got = b; }), core::ERROR_NONE);
    EXPECT_TRUE(std::equal(data.begin() + 7 * 6, data.begin() + 27 * 6, got.begin()));
}

TEST(TrackWav, ReadOfAnUnsupportedFormatRaises) {
    TempFolder folder;
    const auto path = folder / "f.wav";
    WavWriter().Chunk("fmt ", FmtBody(1, 1, 8000, 1, 8)).Chunk("data", PatternBytes(10)).Write(path);
    // Opening a track with an unsupported format succeeds; only Read throws invalid_argument,
    // instead of returning an error code.
    TrackWav track(0, path);
    std::optional<uint64_t> position = 0;
    try {
        (void)track.Read(2, position, [](const std::vector<uint8_t>&) {});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid audio format");
    }
}

} // namespace
} // namespace velkor::lumivar::audio
