// The WAV files ffmpeg writes (made by the fixture step): counts equal ffprobe's and bytes equal
// ffmpeg's own decode at seeded positions.
#include "AudioTestSupport.h"
#include "audio/TrackWav.h"
#include "audio/WavFile.h"
#include "fixtures/audio/Ffmpeg.h"

#include <gtest/gtest.h>

namespace velkor::lumivar::audio {
namespace {

// The fixture WAVs are in the build tree, written by the audio_make_wav_fixtures step.
const std::filesystem::path kFolder = std::filesystem::path(LUMIVAR_BINARY_DIR) / "fixtures" / "audio";

// One fixture file: its expected container, stored format tag and the sample format the track
// should report. It also holds ffmpeg's codec and raw output format for the reference decode, both
// null when there is nothing to decode.
struct Row {
    const char* file;
    WavFile::eContainer container;
    uint16_t formatTag;
    eAudioFormat format;
    const char* codec;
    const char* rawFormat;
};

// Tag 1 is plain PCM and 0xFFFE is the extensible header. The u8 row has no sample format the
// track takes, so its test ends after the ffprobe checks.
const Row kRows[] = {
    {"s16.wav", WavFile::eContainer::RIFF, 1, AUDIO_FORMAT_INT16_LE, "pcm_s16le", "s16le"},
    {"s24.wav", WavFile::eContainer::RIFF, 0xFFFE, AUDIO_FORMAT_INT24_LE, "pcm_s24le", "s24le"},
    {"s32.wav", WavFile::eContainer::RIFF, 0xFFFE, AUDIO_FORMAT_INT32_LE, "pcm_s32le", "s32le"},
    {"rf64.wav", WavFile::eContainer::RF64, 0xFFFE, AUDIO_FORMAT_INT24_LE, "pcm_s24le", "s24le"},
    {"bw64.wav", WavFile::eContainer::BW64, 0xFFFE, AUDIO_FORMAT_INT24_LE, "pcm_s24le", "s24le"},
    {"f32.wav", WavFile::eContainer::RIFF, 0xFFFE, AUDIO_FORMAT_FLOAT32, "pcm_f32le", "f32le"},
    {"u8.wav", WavFile::eContainer::RIFF, 1, AUDIO_FORMAT_UNSUPPORTED, nullptr, nullptr},
    {"cut.wav", WavFile::eContainer::RIFF, 0xFFFE, AUDIO_FORMAT_INT24_LE, "pcm_s24le", "s24le"},
};

class FfmpegWav : public ::testing::TestWithParam<Row> {};

TEST_P(FfmpegWav, MatchesFfprobeAndFfmpegDecode) {
    const Row& row = GetParam();
    const auto path = kFolder / row.file;
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " (made by the audio_make_wav_fixtures step)";
    TrackWav track(0, path);
    const WavFile file(path);
    EXPECT_EQ(file.Container(), row.container);
    EXPECT_EQ(file.FormatTag(), row.formatTag);
    // The effective tag looks through the extensible header to the data itself: 3 for float, 1 for
    // integer PCM, whatever tag is stored.
    EXPECT_EQ(track.EffectiveFormatTag(), row.format == AUDIO_FORMAT_FLOAT32 ? 3 : 1);
    EXPECT_EQ(track.SampleFormat(), row.format);

    const auto probed = testing::ProbeAudio(path);
    ASSERT_TRUE(probed);
    EXPECT_EQ(track.Channels(), probed->channels);
    EXPECT_EQ(track.SampleRate(), probed->sampleRate);
    EXPECT_EQ(track.BitsPerSample(), probed->bitsPerSample);
    EXPECT_EQ(track.SampleCount(), probed->durationTs);
    // Rows without a codec end here; their counts have already been checked against ffprobe.
    if (!row.codec) {
        return;
    }
    const auto decoded = testing::FfmpegDecode(path, row.codec, row.rawFormat);
    ASSERT_TRUE(decoded);
    // One frame is BlockAlign bytes, so frame f starts at byte f * BlockAlign of ffmpeg's raw
    // output. For example, stereo s24 has 6-byte frames, and frame 10 starts at byte 60.
    const uint64_t frameBytes = file.BlockAlign();
    ASSERT_EQ(decoded->size(), track.SampleCount() * frameBytes);
    for (const auto& range : testing::SeededRanges(track.SampleCount())) {
        std::optional<uint64_t> position = range.position;
        std::vector<uint8_t> got;
        // Read hands its bytes to the sink, and the test keeps the buffer it received.
        ASSERT_EQ(track.Read(range.count, position, [&](const std::vector<uint8_t>& b) { got = b; }), core::ERROR_NONE);
        const auto first = decoded->begin() + static_cast<ptrdiff_t>(range.position * frameBytes);
        ASSERT_TRUE(std::equal(first, first + static_cast<ptrdiff_t>(range.count * frameBytes), got.begin()))
            << "frames " << range.position << "+" << range.count;
    }
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name = info.param.file;
    // Drops the four-character .wav extension, so a row's name is for example s16.
    return name.substr(0, name.size() - 4);
}

INSTANTIATE_TEST_SUITE_P(Files, FfmpegWav, ::testing::ValuesIn(kRows), RowName);

} // namespace
} // namespace velkor::lumivar::audio
