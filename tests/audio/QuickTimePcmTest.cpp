// PCM tracks of ffmpeg-made QuickTime files (made by the fixture step), read through the container
// reader and TrackQuickTime: bytes equal ffmpeg's own decode at chunk edges, across chunks, at the
// last frame and at seeded positions.
#include "AudioTestSupport.h"
#include "audio/TrackQuickTime.h"
#include "fixtures/audio/Ffmpeg.h"
#include "fixtures/audio/ReaderClip.h"
#include "io/prraw/ReaderPRRaw.h"

#include <gtest/gtest.h>

#include <sstream>

namespace velkor::lumivar::audio {
namespace {

// The QuickTime fixtures are in the build tree, written by the audio_make_mov_fixtures step.
const std::filesystem::path kFolder = std::filesystem::path(LUMIVAR_BINARY_DIR) / "fixtures" / "audio-mov";

using testing::ReaderClip;

// The frame index at which each chunk of the stream starts, from ffprobe's packet positions (a
// packet that does not follow the previous one's bytes starts a new chunk).
std::vector<uint64_t> ChunkStarts(const std::filesystem::path& file, unsigned stream, uint64_t frameBytes) {
    // ffprobe prints one size,pos line per packet of the chosen audio stream. A failed run gives
    // no starts, and the test's check for more than three starts then stops the test.
    const auto out = testing::RunCapture("ffprobe -v error -select_streams a:" + std::to_string(stream) +
                                         " -show_entries packet=pos,size -of csv=p=0 " + testing::ShellQuote(file));
    std::vector<uint64_t> starts;
    if (!out) {
        return starts;
    }
    std::istringstream lines(std::string(out->begin(), out->end()));
    std::string line;
    uint64_t frames = 0, nextPos = 0;
    while (std::getline(lines, line)) {
        uint64_t size = 0, pos = 0;
        char comma;
        std::istringstream fields(line);
        // Lines that do not parse as a number, a separator and a number are skipped.
        if (!(fields >> size >> comma >> pos)) {
            continue;
        }
        // Example with 4-byte frames: packets (400 bytes at 1000), (400 at 1400) and (400 at 5000)
        // give starts 0 and 200. The second packet begins at 1400, where the first ended, but the
        // third does not begin at 1800.
        if (starts.empty() || pos != nextPos) {
            starts.push_back(frames);
        }
        nextPos = pos + size;
        // Frames are counted from packet sizes with integer division, so a size that is not a
        // whole number of frames drops its remainder.
        frames += size / frameBytes;
    }
    return starts;
}

// One fixture: the codec, sample format and rate the reader should report for its track, and how
// ffmpeg decodes the same stream for reference.
struct Row {
    const char* file;
    unsigned stream;        // ffmpeg's audio stream of the track the reader takes
    eAudioCodec codec;
    eAudioFormat format;
    uint64_t rate;
    const char* ffmpegCodec;
    const char* rawFormat;
};

// Every row expects a little-endian format, the big-endian files included, and is compared with
// ffmpeg's little-endian decode. The sowt_then_lpcm row decodes ffmpeg's stream 1, the one the
// reader takes as its track.
const Row kRows[] = {
    {"in24_le.mov", 0, AUDIO_CODEC_IN24, AUDIO_FORMAT_INT24_LE, 48000, "pcm_s24le", "s24le"},
    // Big-endian in24: the reader swaps as it reads; the track must not swap again.
    {"in24_be.mov", 0, AUDIO_CODEC_IN24, AUDIO_FORMAT_INT24_LE, 48000, "pcm_s24le", "s24le"},
    {"lpcm_s16.mov", 0, AUDIO_CODEC_LPCM, AUDIO_FORMAT_INT16_LE, 96000, "pcm_s16le", "s16le"},
    {"lpcm_s24.mov", 0, AUDIO_CODEC_LPCM, AUDIO_FORMAT_INT24_LE, 96000, "pcm_s24le", "s24le"},
    {"lpcm_s32.mov", 0, AUDIO_CODEC_LPCM, AUDIO_FORMAT_INT32_LE, 96000, "pcm_s32le", "s32le"},
    {"lpcm_f32.mov", 0, AUDIO_CODEC_LPCM, AUDIO_FORMAT_FLOAT32, 96000, "pcm_f32le", "f32le"},
    {"lpcm_f32_be.mov", 0, AUDIO_CODEC_LPCM, AUDIO_FORMAT_FLOAT32, 96000, "pcm_f32le", "f32le"},
    {"sowt_then_lpcm.mov", 1, AUDIO_CODEC_LPCM, AUDIO_FORMAT_INT16_LE, 96000, "pcm_s16le", "s16le"},
};

class QuickTimePcm : public ::testing::TestWithParam<Row> {};

TEST_P(QuickTimePcm, ReadsLikeFfmpeg) {
    const Row& row = GetParam();
    const auto path = kFolder / row.file;
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " (made by the audio_make_mov_fixtures step)";
    auto clip = std::make_shared<ReaderClip>(path);
    const auto& properties = clip->Reader()->AudioTrackProperties();
    ASSERT_EQ(properties.size(), 1u);
    TrackQuickTime track(*properties[0], clip);
    EXPECT_EQ(track.Codec(), row.codec);
    EXPECT_EQ(track.SampleFormat(), row.format);
    EXPECT_EQ(track.SampleRate(), row.rate);
    // The reader's single track has index 0, even when it is ffmpeg's stream 1.
    EXPECT_EQ(track.TrackIndex(), 0u);

    const uint64_t frameBytes = AudioFormatBytesPerSample(row.format) * track.Channels();
    // The -ignore_editlist option makes ffmpeg decode every stored frame, and the size check below
    // requires that output to hold exactly the track's frame count.
    const auto decoded = testing::FfmpegDecode(path, row.ffmpegCodec, row.rawFormat, row.stream, "-ignore_editlist 1");
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), track.SampleCount() * frameBytes);

    const uint64_t frames = track.SampleCount();
    auto ranges = testing::SeededRanges(frames);
    const auto starts = ChunkStarts(path, row.stream, frameBytes);
    // More than three starts are needed because the long read below runs from chunk 1 into chunk
    // 3.
    ASSERT_GT(starts.size(), 3u) << "the audio lies in several chunks";
    // Around each chunk edge after the first, the test reads the frame before, at and after the
    // edge, plus a read of up to three frames crossing it.
    for (const uint64_t start : starts) {
        if (start == 0) {
            continue;
        }
        ranges.push_back({start - 1, 1});
        ranges.push_back({start, 1});
        if (start + 1 < frames) {
            ranges.push_back({start + 1, 1});
        }
        // Example with frames 1000 and start 999: the count is min(3, 2) = 2, covering frames 998
        // and 999, so the read stays inside the track.
        ranges.push_back({start - 1, std::min<uint64_t>(3, frames - start + 1)});  // across the edge
    }
    // Starts 5 frames before chunk 1 and runs to 5 frames past the start of chunk 3, capped at the
    // end of the track. Example: starts 0, 100, 200 and 300 give frames 95 to 304, which is 210
    // frames.
    ranges.push_back({starts[1] - 5, std::min<uint64_t>(frames - starts[1] + 5, starts[3] - starts[1] + 10)});

    for (const auto& range : ranges) {
        std::optional<uint64_t> position = range.position;
        std::vector<uint8_t> got;
        ASSERT_EQ(track.Read(range.count, position, [&](const std::vector<uint8_t>& b) { got = b; }), core::ERROR_NONE)
            << "frames " << range.position << "+" << range.count;
        const auto first = decoded->begin() + static_cast<ptrdiff_t>(range.position * frameBytes);
        ASSERT_TRUE(std::equal(first, first + static_cast<ptrdiff_t>(range.count * frameBytes), got.begin()))
            << "frames " << range.position << "+" << range.count;
    }
    // Two frames starting at the last frame reach past the end, so the read returns
    // ERROR_END_OF_AUDIO.
    std::optional<uint64_t> past = frames - 1;
    EXPECT_EQ(track.Read(2, past, [](const std::vector<uint8_t>&) {}), core::ERROR_END_OF_AUDIO);
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name = info.param.file;
    return name.substr(0, name.size() - 4);
}

INSTANTIATE_TEST_SUITE_P(Files, QuickTimePcm, ::testing::ValuesIn(kRows), RowName);

// A 64-bit float PCM track is left out of the reader's track list altogether.
TEST(QuickTimePcm, SixtyFourBitFloatGivesNoTrack) {
    const auto path = kFolder / "lpcm_f64.mov";
    ASSERT_TRUE(std::filesystem::exists(path));
    io::prraw::ReaderPRRaw reader(path);
    EXPECT_TRUE(reader.AudioTrackProperties().empty());
}

// Codec() is called after the clip's reader is closed. It still answers, and afterwards the reader
// is open again.
TEST(QuickTimePcm, CodecAsksTheReopenedReader) {
    const auto path = kFolder / "in24_le.mov";
    ASSERT_TRUE(std::filesystem::exists(path));
    auto clip = std::make_shared<ReaderClip>(path);
    TrackQuickTime track(*clip->Reader()->AudioTrackProperties()[0], clip);
    clip->CloseReader();
    EXPECT_EQ(track.Codec(), AUDIO_CODEC_IN24);
    EXPECT_TRUE(clip->IsReaderOpen());
}

} // namespace
} // namespace velkor::lumivar::audio
