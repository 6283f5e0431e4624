// The container reader against ffprobe/ffmpeg (and exiftool) on the ffmpeg-written fixtures and the
// real files.

#include "StandIn.h"
#include "TestCodec.h"
#include "io/prraw/ReaderPRRaw.h"
#include "io/quicktime/Movie.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace velkor::lumivar::io::quicktime {
namespace {

namespace fs = std::filesystem;

// Runs the command through the shell and returns everything it wrote to stdout, read in 64 KiB
// chunks until fread returns 0. If popen fails the result is an empty string, and pclose's exit
// status is dropped, so a failing tool shows up only as short or empty output.
std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Wraps the path in single quotes so the shell passes a path with spaces as one argument.
std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// Splits the text into rows at newlines and into fields at commas, skipping empty lines and doing
// no unquoting. A trailing comma adds no empty field: "a,b," gives two fields, because getline
// stops at the end of input.
std::vector<std::vector<std::string>> Csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

// Fixture folder from the build definition. The ffmpeg-written .mov files and their "done" marker
// live here.
const fs::path kFfmpegFixtures = LUMIVAR_MOV_FIXTURES;

// Returns nothing until the "done" marker exists, so a folder whose generation has not finished
// counts as absent and the callers skip. The files are sorted because directory_iterator gives no
// fixed order.
std::vector<fs::path> FfmpegFixtures() {
    std::vector<fs::path> files;
    if (!fs::exists(kFfmpegFixtures / "done")) return files;
    for (const auto& e : fs::directory_iterator(kFfmpegFixtures)) {
        if (e.path().extension() == ".mov") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Lists every entry of the folder whatever its extension. Callers filter the list where needed.
std::vector<fs::path> RealFiles() {
    std::vector<fs::path> files;
    const fs::path folder = fs::path(LUMIVAR_REAL_FIXTURES) / "mov";
    if (!fs::exists(folder)) return files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// rfind from position 0 works as a prefix test: "pcm_s24le" gives true, "aac" gives false.
bool IsPcm(const std::string& codecName) { return codecName.rfind("pcm_", 0) == 0; }

// Streams, packets and PCM bytes of one file against ffprobe/ffmpeg. Tracks whose media is not in
// the file (stubs) are compared on their tables only.
void CompareWithFfprobe(const fs::path& file) {
    SCOPED_TRACE(file.string());
    const Movie movie(OpenFileByteSource(file));
    // -ignore_editlist makes ffprobe report the stored media tables rather than an edit-list view
    // of them. The code reads s[1] as the codec name, s[2] as the tag, s[3] as the time base, s[4]
    // as duration_ts and s[5] as nb_frames.
    const auto streams = Csv(RunCommand("ffprobe -v error -ignore_editlist 1 -show_entries "
                                 "stream=index,codec_name,codec_tag_string,time_base,duration_ts,nb_frames -of csv=p=0 " +
                                 Quote(file)));
    // ffprobe adds streams of its own (the exiftool stub's cover picture) after the tracks.
    ASSERT_GE(streams.size(), movie.Tracks().size());
    // Counts the audio tracks passed so far, because ffmpeg's "-map 0:a:N" picks the Nth audio
    // stream, not stream N. Every path through the loop must bump it for an audio track, or later
    // PCM tracks get compared with the wrong stream.
    int audioIndex = 0;
    for (size_t i = 0; i < movie.Tracks().size(); ++i) {
        // Pairs ffprobe's stream i with the movie's track i, so both lists must keep the file's
        // track order.
        const auto& s = streams[i];
        ASSERT_GE(s.size(), 6u);
        const Track& track = movie.Tracks()[i];
        SCOPED_TRACE("track " + std::to_string(i) + " " + s[2]);
        ASSERT_NE(track.Description(), nullptr);
        EXPECT_EQ(FourCCText(track.Description()->format), s[2]);
        // The exiftool stub's chunk offset tables are empty: ffprobe calls the header broken (and
        // falls back to its own time base); the tables contradict each other, so no samples here.
        if (track.Samples().ChunkCount() == 0) {
            EXPECT_EQ(track.SampleCount(), 0u);
            if (track.Type() == eTrackType::AUDIO) ++audioIndex;
            continue;
        }
        // The time base is printed as "1/timescale": a 48000 timescale must read "1/48000".
        EXPECT_EQ("1/" + std::to_string(track.MediaTimeScale()), s[3]);
        if (track.Type() == eTrackType::AUDIO || track.Type() == eTrackType::VIDEO) {
            // ffprobe derives the duration of data tracks (GoPro's gpmd) from its own packet timing.
            EXPECT_EQ(std::to_string(track.MediaDuration()), s[4]);
        }
        const bool pcm = IsPcm(s[1]);
        // Neither PCM tracks nor streams reporting "N/A" frames are checked against nb_frames.
        if (!pcm && s[5] != "N/A") {
            EXPECT_EQ(std::to_string(track.SampleCount()), s[5]);
        }
        const bool isAudio = track.Type() == eTrackType::AUDIO;
        if (pcm) {
            // Every run concatenated equals ffmpeg's raw copy of the track.
            const std::string format = s[1].substr(4);
            const std::string copy = RunCommand("ffmpeg -nostdin -v error -ignore_editlist 1 -i " + Quote(file) + " -map 0:a:" +
                                         std::to_string(audioIndex) + " -c:a copy -f " + format + " -");
            std::string ours;
            const SampleTable& table = track.Samples();
            uint64_t index = 0;
            bool readable = true;
            // Walks the track one run at a time. Run gives the file offset and the sample count of
            // the contiguous stretch starting at index. A run's size is count times the constant
            // sample size. The loop ends at the last sample or at the first read past the file's
            // end.
            while (index < track.SampleCount() && readable) {
                uint64_t offset = 0, count = 0;
                ASSERT_TRUE(table.Run(index, track.SampleCount() - index, offset, count));
                std::string bytes(count * table.ConstantSampleSize(), '\0');
                readable = movie.Read(offset, bytes.data(), bytes.size());
                ours += bytes;
                index += count;
            }
            // The comparison only happens when every run was readable. A track cut short by its
            // file is checked only for a walkable table.
            if (readable) {
                EXPECT_EQ(ours.size(), copy.size());
                EXPECT_TRUE(ours == copy) << "PCM bytes differ";
            }
        } else {
            // Per-packet listing for stream i. The code expects the columns in the order dts,
            // size, pos.
            const auto packets = Csv(RunCommand("ffprobe -v error -ignore_editlist 1 -select_streams " + std::to_string(i) +
                                         " -show_entries packet=pos,size,dts -of csv=p=0 " + Quote(file)));
            if (packets.empty() && track.SampleCount() != 0) {
                // ffprobe lists nothing for a track whose media was stripped.
                SampleInfo last;
                // The table still describes the last sample even though its bytes are missing.
                ASSERT_TRUE(track.Samples().Sample(track.SampleCount() - 1, last));
                std::vector<uint8_t> out;
                EXPECT_FALSE(movie.ReadSample(track, track.SampleCount() - 1, out)) << "stub: media beyond the file";
            } else {
                // Otherwise ffprobe must list exactly one packet per table sample, with equal dts,
                // size and file offset.
                ASSERT_EQ(packets.size(), track.SampleCount());
                for (size_t p = 0; p < packets.size(); ++p) {
                    SampleInfo info;
                    ASSERT_TRUE(track.Samples().Sample(p, info));
                    ASSERT_EQ(packets[p].size(), 3u);
                    ASSERT_EQ(std::to_string(info.dts), packets[p][0]) << "packet " << p;
                    ASSERT_EQ(std::to_string(info.size), packets[p][1]) << "packet " << p;
                    ASSERT_EQ(std::to_string(info.offset), packets[p][2]) << "packet " << p;
                }
            }
        }
        // Counted after both branches, so the PCM branch above used the index of this track.
        if (isAudio) ++audioIndex;
    }
}

TEST(QuickTimeOracle, FfmpegFixturesMatchFfprobe) {
    const auto files = FfmpegFixtures();
    if (files.empty()) GTEST_SKIP() << "ffmpeg fixtures not made (run through ctest: io_mov_ffmpeg_fixtures)";
    for (const fs::path& file : files) CompareWithFfprobe(file);
}

TEST(QuickTimeOracle, RealFilesMatchFfprobe) {
    const auto files = RealFiles();
    if (files.empty()) GTEST_SKIP() << "no real files beside the checkout";
    int opened = 0;
    for (const fs::path& file : files) {
        if (file.extension() != ".mov" && file.extension() != ".mp4") continue;
        CompareWithFfprobe(file);
        ++opened;
    }
    // Only .mov and .mp4 entries are compared, and their number is pinned, so adding or removing a
    // real file needs this count changed.
    EXPECT_EQ(opened, 7);
}

TEST(QuickTimeOracle, RealFileKeysAndEsdsPlacements) {
    const fs::path folder = fs::path(LUMIVAR_REAL_FIXTURES) / "mov";
    if (!fs::exists(folder)) GTEST_SKIP() << "no real files beside the checkout";
    // Loaded before any ReaderPRRaw is built, as in the other tests that construct one.
    test::LoadStandIn();
    struct Row { const char* file; const char* key; const char* value; };
    const Row rows[] = {
        {"mdx_iphone6_with-gps.mov", "com.apple.quicktime.make", "Apple"},
        {"mdx_iphone6_with-gps.mov", "com.apple.quicktime.model", "iPhone 6"},
        {"mdx_iphone6_with-gps.mov", "com.apple.quicktime.software", "12.3"},
        {"exiftool_QuickTime_stub.mov", "com.apple.quicktime.album", "\xC3\xA5lbum"},
    };
    for (const Row& row : rows) {
        prraw::ReaderPRRaw reader(folder / row.file);
        const auto& map = reader.QuickTimeMetadata();
        ASSERT_TRUE(map.contains(row.key)) << row.file << " " << row.key;
        EXPECT_EQ(std::get<std::string>(map.at(row.key)), row.value);
        // exiftool agrees (its Keys group lists the same value).
        const std::string tag = std::string(row.key).substr(std::string(row.key).rfind('.') + 1);
        const std::string exif = RunCommand("exiftool -s3 -Keys:" + tag + " " + Quote(folder / row.file));
        // Empty output means exiftool gave nothing (tool absent or tag unknown), and the
        // cross-check is skipped.
        if (!exif.empty()) {
            // -s3 prints bare values one per line. Only the first line is compared.
            EXPECT_EQ(exif.substr(0, exif.find('\n')), row.value) << row.file << " " << tag;
        }
    }
    // The iPhone's metadata track carries keys in its 'mebx' entries: not movie keys.
    EXPECT_EQ(prraw::ReaderPRRaw(folder / "mdx_iphone6_with-gps.mov").QuickTimeMetadata().size(), 5u);

    // Each of these files must have at least one audio track, and every audio track in it must
    // report the codec string "mp4a.40.2".
    for (const char* file : {"gopro_karma_tmcd.mp4", "mdx_iphone6_with-gps.mov"}) {
        const Movie movie(OpenFileByteSource(folder / file));
        bool found = false;
        for (const Track& t : movie.Tracks()) {
            if (t.Type() == eTrackType::AUDIO) {
                EXPECT_EQ(t.Description()->codec, "mp4a.40.2") << file;
                found = true;
            }
        }
        EXPECT_TRUE(found) << file;
    }
}

TEST(QuickTimeOracle, GoProTimecodes) {
    const fs::path folder = fs::path(LUMIVAR_REAL_FIXTURES) / "mov";
    if (!fs::exists(folder)) GTEST_SKIP() << "no real files beside the checkout";
    struct Row { const char* file; uint32_t frames; const char* text; };
    for (const Row& row : {Row{"gopro_karma_tmcd.mp4", 2100244, "19:26:48:04"},
                           Row{"gopro_max-heromode_tmcd.mp4", 1700260, "15:44:35:10"}}) {
        const Movie movie(OpenFileByteSource(folder / row.file));
        const Track* tmcd = nullptr;
        for (const Track& t : movie.Tracks()) {
            // The last track whose codec is "tmcd" is the one checked.
            if (t.Description() && t.Description()->codec == "tmcd") tmcd = &t;
        }
        ASSERT_NE(tmcd, nullptr) << row.file;
        const auto* entry = dynamic_cast<const TimecodeSampleDescriptionAtom*>(tmcd->Description()->atom.get());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->Flags(), 2u);
        EXPECT_EQ(entry->TimeScale(), 90000u);
        // A frame duration of 3003 at a timescale of 90000 gives 90000 / 3003 ≈ 29.97 frames per
        // second.
        EXPECT_EQ(entry->FrameDuration(), 3003u);
        std::vector<uint8_t> sample;
        ASSERT_TRUE(movie.ReadSample(*tmcd, 0, sample));
        ASSERT_EQ(sample.size(), 4u);
        // The sample is one big-endian 32-bit frame counter: 2100244 is 0x00200C14, stored as the
        // bytes 00 20 0C 14.
        EXPECT_EQ((uint32_t(sample[0]) << 24) | (uint32_t(sample[1]) << 16) | (uint32_t(sample[2]) << 8) | sample[3],
                  row.frames);
        // The frame count is turned into hours, minutes, seconds and frames using the timecode
        // entry's rate and flags.
        const auto tc = prraw::TimecodeOfSample(*entry, sample);
        ASSERT_TRUE(tc);
        char text[32];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", tc->hours, tc->minutes, unsigned(tc->seconds),
                      unsigned(tc->frames));
        EXPECT_STREQ(text, row.text);
        const std::string probe = RunCommand("ffprobe -v error -show_entries stream_tags=timecode -of csv=p=0 " +
                                      Quote(folder / row.file));
        // ffprobe prints one line per stream, so the text is searched for rather than compared
        // whole.
        EXPECT_NE(probe.find(row.text), std::string::npos) << probe;
    }
}

// The reader's PCM (little-endian layouts, big-endian ones swapped) equals ffmpeg's decode.
TEST(QuickTimeOracle, ReaderPcmEqualsFfmpegDecode) {
    if (FfmpegFixtures().empty()) GTEST_SKIP() << "ffmpeg fixtures not made";
    test::LoadStandIn();
    // format is the sample format the reader must expose, and decodeAs is ffmpeg's output format
    // in that same layout. A row without a format expects the reader to expose no audio track for
    // that file.
    struct Row { const char* file; int audio; std::optional<int32_t> format; const char* decodeAs; };
    const Row rows[] = {
        {"a_s24le.mov", 0, AUDIO_FORMAT_INT24_LE, "s24le"},
        {"a_s24be.mov", 0, AUDIO_FORMAT_INT24_LE, "s24le"},
        {"a_s16le_96k.mov", 0, AUDIO_FORMAT_INT16_LE, "s16le"},
        {"a_s24le_96k.mov", 0, AUDIO_FORMAT_INT24_LE, "s24le"},
        {"a_s32le_96k.mov", 0, AUDIO_FORMAT_INT32_LE, "s32le"},
        {"a_f32le_96k.mov", 0, AUDIO_FORMAT_FLOAT32, "f32le"},
        {"a_f32be_96k.mov", 0, AUDIO_FORMAT_FLOAT32, "f32le"},
        {"a_sowt_lpcm.mov", 1, AUDIO_FORMAT_INT16_LE, "s16le"},
        {"a_f64le_96k.mov", 0, std::nullopt, nullptr},
        {"a_sowt.mov", 0, std::nullopt, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        prraw::ReaderPRRaw reader(kFfmpegFixtures / row.file);
        const auto& props = reader.AudioTrackProperties();
        if (!row.format) {
            EXPECT_TRUE(props.empty());
            continue;
        }
        ASSERT_EQ(props.size(), 1u);
        EXPECT_EQ(props[0]->SampleFormat(), *row.format);
        const uint64_t frames = props[0]->SampleCount();
        // Bytes per frame are bytes per sample times channels: a 3-byte format with 2 channels
        // takes 6 bytes per frame.
        const uint64_t frameBytes = audio::AudioFormatBytesPerSample(props[0]->SampleFormat()) * props[0]->Channels();
        std::vector<uint8_t> out(frames * frameBytes);
        // The buffer holds exactly SampleCount frames, so the whole track is read in one call.
        ASSERT_EQ(reader.ReadAudioFrames(0, 0, out, frames), core::ERROR_NONE);
        // ffmpeg decodes the same audio stream into the layout the reader reports, so the two must
        // match byte for byte and in length.
        const std::string decoded = RunCommand("ffmpeg -nostdin -v error -ignore_editlist 1 -i " + Quote(kFfmpegFixtures / row.file) +
                                        " -map 0:a:" + std::to_string(row.audio) + " -f " + row.decodeAs + " -");
        ASSERT_EQ(decoded.size(), out.size());
        EXPECT_EQ(std::memcmp(out.data(), decoded.data(), out.size()), 0);
    }
}

TEST(QuickTimeOracle, FfmpegTimecodesAacAndKeys) {
    if (FfmpegFixtures().empty()) GTEST_SKIP() << "ffmpeg fixtures not made";
    test::LoadStandIn();
    struct Row { const char* file; std::optional<Timecode> tc; };
    const Row rows[] = {
        {"tc.mov", Timecode{0, 0, 0, 10, false}},
        {"tc_counter.mov", Timecode{0, 0, 0, 10, false}},
        {"tc_drop.mov", Timecode{0, 0, 0, 1, true}},
        // Without -video_track_timescale ffmpeg writes the video at 12800/512 and the timecode entry at
        // the same terms, so the rates are equal term by term here.
        {"tc_mismatch.mov", Timecode{0, 0, 0, 10, false}},
    };
    for (const Row& row : rows) {
        prraw::ReaderPRRaw reader(kFfmpegFixtures / row.file);
        ASSERT_TRUE(reader.ContainsTimecode()) << row.file;
        // StartTimecode is compared as an optional, so a missing timecode fails against these
        // rows.
        EXPECT_EQ(reader.StartTimecode(), row.tc) << row.file;
    }
    struct AacRow { const char* file; uint64_t priming; };
    // The sample count excludes the priming samples: a_aac.mov must report 10624 - 1024 = 9600.
    for (const AacRow& row : {AacRow{"a_aac.mov", 1024}, AacRow{"a_aac_noedit.mov", 2112}}) {
        prraw::ReaderPRRaw reader(kFfmpegFixtures / row.file);
        ASSERT_EQ(reader.AudioTrackProperties().size(), 1u) << row.file;
        // AAC tracks expose their priming count through the AAC-specific interface. A null cast
        // means the track was not presented as AAC.
        const auto* aac = dynamic_cast<const audio::ITrackPropertiesAAC*>(reader.AudioTrackProperties()[0].get());
        ASSERT_NE(aac, nullptr);
        EXPECT_EQ(aac->PrimingSamples(), row.priming) << row.file;
        EXPECT_EQ(reader.AudioTrackProperties()[0]->SampleCount(), 10624u - row.priming) << row.file;
    }
    // Camera name and colour temperature come from the file's keys metadata.
    prraw::ReaderPRRaw keys(kFfmpegFixtures / "keys.mov");
    EXPECT_EQ(keys.CameraName(), "Acme Cam 1");
    EXPECT_EQ(keys.ColorTemperature(), 5600u);
    prraw::ReaderPRRaw udta(kFfmpegFixtures / "keys_udta.mov");
    EXPECT_TRUE(udta.QuickTimeMetadata().empty()) << "only moov/meta is searched";
}

} // namespace
} // namespace velkor::lumivar::io::quicktime

#include "io/IAudioDecompressionSession.h"

namespace velkor::lumivar::io::quicktime {
namespace {

// Feeds every packet it is offered and records sizes and times.
class RecordingDecoder final : public IAudioDecoder {
public:
    // Always reports ERROR_NONE for its own status.
    core::eError Status() const override { return core::ERROR_NONE; }
    // Asks the reader to start feeding two packets before the one holding the first wanted frame.
    uint64_t PreRollPackets() const override { return 2; }
    // Pulls packets until the source stops, recording each packet's size and time. It zeroes at
    // most count * 4 bytes of out. Running out of samples counts as success, and any other source
    // error is returned.
    core::eError Decode(const PacketSource& source, uint64_t, uint64_t count, std::vector<uint8_t>* out) override {
        std::vector<uint8_t> packet;
        uint64_t size = 0;
        int64_t time = 0;
        core::eError result;
        while ((result = source(packet, size, time)) == core::ERROR_NONE) fed.push_back({size, time});
        std::fill(out->begin(), out->begin() + std::min<size_t>(out->size(), count * 4), 0);
        return result == core::ERROR_NO_MORE_SAMPLES ? core::ERROR_NONE : result;
    }
    // One (size, time) pair per packet, in the order the source gave them.
    std::vector<std::pair<uint64_t, int64_t>> fed;
};

class RecordingSession final : public IAudioDecompressionSession {
public:
    eAudioCodec Codec() const override { return AUDIO_CODEC_AAC; }
    // Hands out the same decoder on every call, so the test can inspect what was fed after
    // decoding.
    IAudioDecoder* Decoder() override { return &decoder; }
    core::eError Status() const override { return core::ERROR_NONE; }
    RecordingDecoder decoder;
};

// The packets fed to the decoder start two before the wanted one and carry ffprobe's sizes and times.
TEST(QuickTimeOracle, AacPacketsCarryFfprobeSizesAndTimes) {
    if (FfmpegFixtures().empty()) GTEST_SKIP() << "ffmpeg fixtures not made";
    test::LoadStandIn();
    const fs::path file = kFfmpegFixtures / "a_aac.mov";
    // ffprobe's packet pts and size for the audio stream. The code reads p[0] as pts and p[1] as
    // size.
    const auto packets = Csv(RunCommand("ffprobe -v error -ignore_editlist 1 -select_streams a:0 -show_entries "
                                        "packet=pts,size -of csv=p=0 " + Quote(file)));
    prraw::ReaderPRRaw reader(file);
    ASSERT_EQ(reader.AudioTrackProperties().size(), 1u);
    // Each start uses a fresh session, so fed holds only that decode's packets.
    for (const uint64_t first : {0ull, 3000ull, 9000ull}) {
        RecordingSession session;
        std::vector<uint8_t> out(1024 * 4);
        ASSERT_EQ(reader.DecodeAudioFrames(&session, first, 0, out, 1024), core::ERROR_NONE);
        // Stream position first + 1024 priming lies in packet (first + 1024) / 1024.
        const uint64_t wanted = (first + 1024) / 1024;
        const uint64_t start = wanted > 2 ? wanted - 2 : 0;
        // The source keeps offering packets to the end of the track, so the decoder sees every
        // packet from start onward.
        ASSERT_EQ(session.decoder.fed.size(), packets.size() - start) << first;
        for (size_t i = 0; i < session.decoder.fed.size(); ++i) {
            const auto& p = packets[start + i];
            EXPECT_EQ(std::to_string(session.decoder.fed[i].first), p[1]) << first << " packet " << start + i;
            const int64_t pts = std::stoll(p[0]);
            // pts at 48 kHz is converted to 100 ns units with rounding to nearest, since 24000 is
            // half of 48000. pts 1024 gives (10,240,000,000 + 24,000) / 48,000 = 213333.
            EXPECT_EQ(session.decoder.fed[i].second, (pts * 10'000'000 + 24'000) / 48'000) << "100 ns units";
        }
    }
}

// The playback files carry the frame tool's per-frame options: frame 3 GBRG, frame 4 gain 4, the
// fixture header elsewhere.
TEST(QuickTimeOracle, PlaybackFramesCarryTheirCfaAndGain) {
    if (FfmpegFixtures().empty()) GTEST_SKIP() << "ffmpeg fixtures not made";
    // Each file name is paired with the number of audio tracks it must contain.
    const std::pair<const char*, int> files[] = {{"aac.mov", 1}, {"aac44m.mov", 1}, {"aacnoedl.mov", 1},
                                                 {"pcm.mov", 1},  {"both.mov", 2},   {"pcmfirst.mov", 2}};
    for (const auto& [name, audioTracksWanted] : files) {
        SCOPED_TRACE(name);
        const Movie movie(OpenFileByteSource(kFfmpegFixtures / name));
        const Track* video = nullptr;
        int audioTracks = 0;
        for (const Track& track : movie.Tracks()) {
            // The last video track found is the one checked.
            if (track.Type() == eTrackType::VIDEO) video = &track;
            if (track.Type() == eTrackType::AUDIO) ++audioTracks;
        }
        EXPECT_EQ(audioTracks, audioTracksWanted);
        ASSERT_NE(video, nullptr);
        ASSERT_EQ(video->SampleCount(), 6u);
        // Frames other than 3 and 4 must carry exactly the fixture header.
        const auto fixture = standin::FixtureHeaderValues();
        for (uint64_t i = 0; i < 6; ++i) {
            std::vector<uint8_t> sample;
            ASSERT_TRUE(movie.ReadSample(*video, i, sample));
            standin::ParsedFrame frame;
            ASSERT_EQ(standin::ParseFrame(sample.data(), sample.size(), frame), standin::STATUS_OK);
            EXPECT_EQ(frame.width, 72u);
            EXPECT_EQ(frame.height, 40u);
            standin::HeaderValues want = fixture;
            want.cfa = i == 3 ? 2 : fixture.cfa;
            want.gain = i == 4 ? 4.0f : fixture.gain;
            EXPECT_EQ(frame.header, standin::MakeHeaderRecord(want)) << "frame " << i;
            std::vector<uint16_t> cfa(72 * 40);
            // Decodes into a 72 x 40 buffer with a row stride of 72 samples.
            ASSERT_EQ(standin::DecodeCfa(frame, cfa.data(), 72), standin::STATUS_OK);
            // The synthetic pattern is generated per frame index, so each of the six frames must
            // hold its own image.
            EXPECT_EQ(cfa, standin::SyntheticCfa(72, 40, uint32_t(i))) << "frame " << i;
        }
    }
}

} // namespace
} // namespace velkor::lumivar::io::quicktime
