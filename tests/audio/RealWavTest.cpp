// Every WAV file of the real-file collection: what the reader makes of it, checked against the table
// below and, for the files it plays, against ffprobe's description and ffmpeg's own decode.
#include "AudioTestSupport.h"
#include "audio/TrackWav.h"
#include "audio/WavFile.h"
#include "fixtures/audio/Ffmpeg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace velkor::lumivar::audio {
namespace {

using testing::FfmpegDecode;
using testing::ProbeAudio;
using testing::SeededRanges;

// The real-file collection is outside the build tree, and each test skips when its wav folder is
// missing.
const std::filesystem::path kWavFolder = std::filesystem::path(LUMIVAR_REAL_FIXTURES) / "wav";

// How far a row is checked beyond the table's own values.
enum class eCheck {
    FFPROBE,           // counts equal ffprobe's, ffmpeg's decode equals the data chunk
    FFPROBE_OTHER,     // as FFPROBE, but against the file named in `reference` (ffprobe fails on this one)
    CUT,               // data cut by the end of the file: ffprobe counts the declared size, ffmpeg decodes what is there
    NONE,              // opens with -1 or is refused: nothing to compare
};

// One file's expected outcome: whether TrackWav opens it and, if it does, the channels, rate,
// bits, sample format and SampleCount the track reports.
struct Row {
    const char* file;
    char cls;           // A-G as in the collection's notes, '2' for the 32-bit float files
    bool opens;
    uint64_t channels, rate, bits;
    eAudioFormat format;
    uint64_t count;
    eCheck check;
    // Only FFPROBE_OTHER rows set this field.
    const char* reference = nullptr;
};

// Short names keep each table row on one line.
constexpr auto S16 = AUDIO_FORMAT_INT16_LE;
constexpr auto S24 = AUDIO_FORMAT_INT24_LE;
constexpr auto S32 = AUDIO_FORMAT_INT32_LE;
constexpr auto F32 = AUDIO_FORMAT_FLOAT32;
constexpr auto BAD = AUDIO_FORMAT_UNSUPPORTED;
constexpr auto PROBE = eCheck::FFPROBE;
constexpr auto NONE = eCheck::NONE;

// Rows are grouped by the collection's classes. Class D rows open, so their header values are
// checked, but their BAD format pairs with NONE, so no decode is compared. Rows with opens false
// carry zeros that are never read.
const Row kRows[] = {
    // A: plain PCM
    {"libbw64_rect_16bit.wav", 'A', true, 2, 44100, 16, S16, 22050, PROBE},
    {"libbw64_rect_24bit_bext.wav", 'A', true, 2, 44100, 24, S24, 22050, PROBE},
    {"libbw64_noise_24bit_uneven_data_chunk_size.wav", 'A', true, 1, 44100, 24, S24, 13, PROBE},
    {"ear_24bit_missing_padding.wav", 'A', true, 1, 48000, 24, S24, 1, PROBE},
    {"ear_empty_extradata.wav", 'A', true, 1, 48000, 16, S16, 4, PROBE},
    {"ear_fmt_padding.wav", 'A', true, 1, 48000, 16, S16, 4, PROBE},
    {"ear_test_bwf_adm_chna_axml.wav", 'A', true, 4, 48000, 24, S24, 12000, PROBE},
    {"hound_nonstandard-01.wav", 'A', true, 2, 48000, 24, S24, 1, PROBE},
    {"hound_pro_tools_bext.wav", 'A', true, 1, 48000, 24, S24, 1, PROBE},
    {"hound_reaper_bext.wav", 'A', true, 2, 44100, 16, S16, 343, PROBE},
    {"hound_wav_agent_bext.wav", 'A', true, 1, 44100, 16, S16, 1, PROBE},
    {"rawcooked_24ExtraNullBytesInFmtChunk.wav", 'A', true, 2, 48000, 24, S24, 512, PROBE},
    {"rawcooked_2ExtraNullBytesInFmtChunk.wav", 'A', true, 2, 48000, 16, S16, 1, PROBE},
    {"rawcooked_4ExtraNullBytesInFmtChunk.wav", 'A', true, 2, 48000, 16, S16, 1, PROBE},
    {"scipy_test-8000Hz-le-3ch-5S-24bit.wav", 'A', true, 3, 8000, 24, S24, 5, PROBE},
    {"xmpsdk_BlueSquare.wav", 'A', true, 1, 44100, 16, S16, 338688, PROBE},
    // B: WAVE_FORMAT_EXTENSIBLE PCM
    {"ear_pcm_extradata.wav", 'B', true, 1, 48000, 16, S16, 4, PROBE},
    {"hound_nonstandard-02.wav", 'B', true, 2, 48000, 32, S32, 2, PROBE},
    {"hound_waveformatextensible-24bit-192kHz-mono.wav", 'B', true, 1, 192000, 24, S24, 4, PROBE},
    {"hound_waveformatextensible-24bit-4byte-48kHz-stereo.wav", 'B', true, 2, 48000, 32, S32, 2, PROBE},
    {"hound_waveformatextensible-32bit-48kHz-stereo.wav", 'B', true, 2, 48000, 32, S32, 2, PROBE},
    {"libbw64_rect_32bit.wav", 'B', true, 2, 44100, 32, S32, 22050, PROBE},
    {"rawcooked_48000_24_6_LE_0x00000000.wav", 'B', true, 6, 48000, 24, S24, 48, PROBE},
    {"rawcooked_48000_24_6_S_LE.wav", 'B', true, 6, 48000, 24, S24, 4800, PROBE},
    {"scipy_test-44100Hz-le-1ch-4bytes.wav", 'B', true, 1, 44100, 32, S32, 4410, PROBE},
    // C: RF64
    {"libbw64_rect_24bit_rf64.wav", 'C', true, 2, 44100, 24, S24, 22050, PROBE},
    {"rawcooked_rf64_normal.wav", 'C', true, 2, 48000, 24, S24, 158842, PROBE},
    {"rawcooked_rf64_data_size.wav", 'C', true, 2, 48000, 24, S24, 158842, PROBE},
    {"rawcooked_rf64_extra_after_RIFF.wav", 'C', true, 2, 48000, 24, S24, 158842, PROBE},
    {"rawcooked_rf64_tablelength.wav", 'C', true, 2, 48000, 24, S24, 158842, eCheck::FFPROBE_OTHER,
     "rawcooked_rf64_normal.wav"},
    {"scipy_test-44100Hz-le-1ch-4bytes-rf64.wav", 'C', true, 1, 44100, 32, S32, 4410, PROBE},
    {"scipy_test-8000Hz-le-3ch-5S-24bit-rf64.wav", 'C', true, 3, 8000, 24, S24, 5, PROBE},
    // B2: 32-bit IEEE float (tag 3 and the float sub-format)
    {"hound_waveformatex-ieeefloat-44100Hz-mono.wav", '2', true, 1, 44100, 32, F32, 4, PROBE},
    {"scipy_test-44100Hz-2ch-32bit-float-le.wav", '2', true, 2, 44100, 32, F32, 441, PROBE},
    {"rawcooked_48000_32_2_F_LE_CodecID3.wav", '2', true, 2, 48000, 32, F32, 1536, PROBE},
    {"hound_waveformatextensible-ieeefloat-44100Hz-mono.wav", '2', true, 1, 44100, 32, F32, 4, PROBE},
    {"rawcooked_48000_32_2_F_LE.wav", '2', true, 2, 48000, 32, F32, 4800, PROBE},
    // D: opens, but no format the importer takes
    {"exiftool_RIFF.wav", 'D', true, 1, 7872, 8, BAD, 0, NONE},
    {"hound_waveformatex-8bit-11025Hz-mono.wav", 'D', true, 1, 11025, 8, BAD, 4, NONE},
    {"scipy_test-8000Hz-le-2ch-1byteu.wav", 'D', true, 2, 8000, 8, BAD, 800, NONE},
    {"rawcooked_48000_64_2_F_LE.wav", 'D', true, 2, 48000, 64, BAD, 4800, NONE},
    {"scipy_test-48000Hz-2ch-64bit-float-le-wavex.wav", 'D', true, 2, 48000, 64, BAD, 480, NONE},
    {"scipy_test-8000Hz-le-1ch-1byte-ulaw.wav", 'D', true, 1, 8000, 8, BAD, 9, NONE},
    {"scipy_test-8000Hz-le-5ch-9S-5bit.wav", 'D', true, 5, 8000, 5, BAD, 9, NONE},
    {"scipy_test-8000Hz-le-4ch-9S-12bit.wav", 'D', true, 4, 8000, 12, BAD, 9, NONE},
    {"scipy_test-1234Hz-le-1ch-10S-20bit-extra.wav", 'D', true, 1, 1234, 20, BAD, 10, NONE},
    {"scipy_test-8000Hz-le-3ch-5S-36bit.wav", 'D', true, 3, 8000, 36, BAD, 5, NONE},
    {"scipy_test-8000Hz-le-3ch-5S-45bit.wav", 'D', true, 3, 8000, 45, BAD, 5, NONE},
    {"scipy_test-8000Hz-le-3ch-5S-53bit.wav", 'D', true, 3, 8000, 53, BAD, 5, NONE},
    {"scipy_test-8000Hz-le-3ch-5S-64bit.wav", 'D', true, 3, 8000, 64, BAD, 5, NONE},
    // E: RIFX (big-endian RIFF)
    {"scipy_test-44100Hz-2ch-32bit-float-be.wav", 'E', false, 0, 0, 0, BAD, 0, NONE},
    {"scipy_test-44100Hz-be-1ch-4bytes.wav", 'E', false, 0, 0, 0, BAD, 0, NONE},
    {"scipy_test-8000Hz-be-3ch-5S-24bit.wav", 'E', false, 0, 0, 0, BAD, 0, NONE},
    // F: malformed
    {"libbw64_rect_24bit_nods64.wav", 'F', false, 0, 0, 0, BAD, 0, NONE},
    {"libbw64_rect_24bit_wrong_fmt_size.wav", 'F', false, 0, 0, 0, BAD, 0, NONE},
    {"scipy_test-44100Hz-le-1ch-4bytes-early-eof-no-data.wav", 'F', false, 0, 0, 0, BAD, 0, NONE},
    {"scipy_test-44100Hz-le-1ch-4bytes-incomplete-chunk.wav", 'F', false, 0, 0, 0, BAD, 0, NONE},
    {"hound_pcmwaveformat-24bit-4byte-48kHz-stereo.wav", 'F', false, 0, 0, 0, BAD, 0, NONE},
    {"scipy_test-8000Hz-le-3ch-5S-24bit-inconsistent.wav", 'F', false, 0, 0, 0, BAD, 0, NONE},
    // G: data cut by the end of the file (ffprobe counts 4410 declared frames; 944 bytes are there)
    {"scipy_test-44100Hz-le-1ch-4bytes-early-eof.wav", 'G', true, 1, 44100, 32, S32, 236, eCheck::CUT},
};

// ffmpeg's codec and raw format for a sample format, as it would decode the file.
std::pair<std::string, std::string> DecodeAs(const Row& row) {
    // Matches this file by name before the switch, because its S32 format alone would pick
    // pcm_s32le.
    if (std::strcmp(row.file, "hound_waveformatextensible-24bit-4byte-48kHz-stereo.wav") == 0) {
        // ffmpeg takes 24 valid bits in 4-byte containers for another codec: keep its bytes as stored.
        return {"copy", "s32le"};
    }
    switch (row.format) {
    case S16: return {"pcm_s16le", "s16le"};
    case S24: return {"pcm_s24le", "s24le"};
    case S32: return {"pcm_s32le", "s32le"};
    case F32: return {"pcm_f32le", "f32le"};
    // Every BAD row has check NONE and stops before DecodeAs, so the empty pair is reached only by
    // a row whose format has no case here.
    default: return {"", ""};
    }
}

// Every row skips in SetUp when the collection folder is absent, instead of failing.
class RealWav : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        if (!std::filesystem::is_directory(kWavFolder)) {
            GTEST_SKIP() << "real WAV files not present at " << kWavFolder;
        }
    }
};

TEST_P(RealWav, OpensAsTheTableSaysAndReadsLikeFfmpeg) {
    const Row& row = GetParam();
    const auto path = kWavFolder / row.file;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    // A file the table marks as not opening must make the TrackWav constructor throw
    // std::runtime_error.
    if (!row.opens) {
        EXPECT_THROW(TrackWav(0, path), std::runtime_error) << row.file;
        return;
    }
    // Index 3 shows that the track index is kept as passed, not taken from the file.
    TrackWav track(3, path);
    EXPECT_EQ(track.TrackIndex(), 3u);
    EXPECT_EQ(track.Codec(), AUDIO_CODEC_LPCM);
    EXPECT_EQ(track.Channels(), row.channels);
    EXPECT_EQ(track.SampleRate(), row.rate);
    EXPECT_EQ(track.BitsPerSample(), row.bits);
    EXPECT_EQ(track.SampleFormat(), row.format);
    EXPECT_EQ(track.SampleCount(), row.count);
    // NONE rows end after the table check, with their header values read but no decode to compare
    // against.
    if (row.check == eCheck::NONE) {
        return;
    }

    // For FFPROBE_OTHER rows, both ffprobe and ffmpeg run on the reference file. For example,
    // rawcooked_rf64_tablelength is compared with the description and decode of
    // rawcooked_rf64_normal.
    const auto probePath = row.check == eCheck::FFPROBE_OTHER ? kWavFolder / row.reference : path;
    const auto probed = ProbeAudio(probePath);
    ASSERT_TRUE(probed) << "ffprobe failed on " << probePath;
    EXPECT_EQ(track.Channels(), probed->channels);
    EXPECT_EQ(track.SampleRate(), probed->sampleRate);
    EXPECT_EQ(track.BitsPerSample(), probed->bitsPerSample);
    // For a CUT file, ffprobe reports the declared 4410 frames while the track offers only the
    // frames present. 944 bytes of 4-byte mono frames give 236, so only a strict greater-than is
    // checked.
    if (row.check == eCheck::CUT) {
        EXPECT_GT(probed->durationTs, track.SampleCount()) << "ffprobe counts the declared size";
    } else {
        EXPECT_EQ(track.SampleCount(), probed->durationTs);
    }

    const auto [codec, format] = DecodeAs(row);
    const auto decoded = FfmpegDecode(probePath, codec, format);
    ASSERT_TRUE(decoded) << "ffmpeg failed on " << probePath;
    // Bytes per frame come from the track's sample format. For example, 6-channel s24 is 3 × 6 =
    // 18 bytes, so 4800 frames make 86400 bytes of decode.
    const uint64_t frameBytes = AudioFormatBytesPerSample(track.SampleFormat()) * track.Channels();
    // This also holds for a CUT file, since ffmpeg decodes only the bytes that are present.
    ASSERT_EQ(decoded->size(), track.SampleCount() * frameBytes) << "ffmpeg decodes every frame we offer";

    // The whole data chunk equals ffmpeg's decode ...
    WavFile file(path);
    // The buffer is sized from DataSize so that the read below has room for every frame.
    std::vector<uint8_t> all(file.DataSize());
    // Read must return every frame that FrameCount promises.
    ASSERT_EQ(file.Read(0, file.FrameCount(), all.data()), file.FrameCount());
    // Cut to whole frames read, FrameCount × BlockAlign, so the comparison is over exactly what
    // ffmpeg decoded.
    all.resize(file.FrameCount() * file.BlockAlign());
    EXPECT_TRUE(all == *decoded) << "data chunk differs from ffmpeg's decode";

    // ... and so does every track read at seeded positions.
    for (const auto& range : SeededRanges(track.SampleCount())) {
        std::optional<uint64_t> position = range.position;
        std::vector<uint8_t> got;
        ASSERT_EQ(track.Read(range.count, position, [&](const std::vector<uint8_t>& b) { got = b; }),
                  core::ERROR_NONE);
        // The sink may receive more than was asked for, so only the first count frames are
        // compared.
        ASSERT_GE(got.size(), range.count * frameBytes);
        const auto first = decoded->begin() + static_cast<ptrdiff_t>(range.position * frameBytes);
        ASSERT_TRUE(std::equal(first, first + static_cast<ptrdiff_t>(range.count * frameBytes), got.begin()))
            << "frames " << range.position << "+" << range.count;
    }
    // Past the end: 12.
    std::optional<uint64_t> past = track.SampleCount();
    // A read starting at SampleCount returns ERROR_END_OF_AUDIO, and the sink must not be called.
    EXPECT_EQ(track.Read(1, past, [](const std::vector<uint8_t>&) { FAIL() << "sink called"; }),
              core::ERROR_END_OF_AUDIO);
}

// Counts only .wav entries, and each one must have a row. The count check against the table's size
// catches a row whose file is gone.
TEST(RealWavCollection, TableCoversEveryFileOfTheFolder) {
    if (!std::filesystem::is_directory(kWavFolder)) {
        GTEST_SKIP() << "real WAV files not present at " << kWavFolder;
    }
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kWavFolder)) {
        if (entry.path().extension() != ".wav") {
            continue;
        }
        ++files;
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(std::any_of(std::begin(kRows), std::end(kRows), [&](const Row& r) { return name == r.file; }))
            << name << " has no row";
    }
    EXPECT_EQ(files, std::size(kRows));
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    // The name is the class letter plus the file stem, with every non-alphanumeric character
    // turned into an underscore, since gtest parameter names allow only letters, digits and
    // underscores. Class '2' becomes Float_. For example,
    // scipy_test-44100Hz-2ch-32bit-float-le.wav gives Float_scipy_test_44100Hz_2ch_32bit_float_le.
    std::string name = std::string(1, info.param.cls == '2' ? 'F' : info.param.cls) +
                       (info.param.cls == '2' ? "loat_" : "_") + info.param.file;
    name = name.substr(0, name.size() - 4);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// Each row becomes one instance, named by RowName.
INSTANTIATE_TEST_SUITE_P(Files, RealWav, ::testing::ValuesIn(kRows), RowName);

} // namespace
} // namespace velkor::lumivar::audio
