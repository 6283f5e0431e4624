// What selectors 37, 52 and 25 tell the editor, against tools no one here wrote: exiftool reads the
// frame's tags, ffprobe the WAV's layout, and ffmpeg's float decode of the WAV is the audio reference,
// bit for bit.

#include "FakeEngine.h"

#include "core/Logger.h"
#include "fixtures/audio/Ffmpeg.h"
#include "fixtures/dng/Tools.h"
#include "host/lib/TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>

using namespace velkor::lumivar;
using namespace velkor::lumivar::vuzavoraziv;
using velkor::lumivar::testhost::TestHost;
namespace lt = velkor::lumivar::testing;

namespace {

// TIFF tag numbers for the frame rate and default scale entries added to each frame below.
constexpr uint16_t kFrameRate = 51044;
constexpr uint16_t kDefaultScale = 50718;

// Four 64 x 36 frames numbered from 1000 with a frame rate, timecode and default scale, and, when an
// ffmpeg source is given, the WAV it makes.
void WriteClip(const std::filesystem::path& folder, const std::string& audioArgs = "") {
    // Every frame carries the rate 24000/1001 in IFD0 and the default scale pair 2/1, 1/1 in the
    // raw IFD. The editor should therefore see a rate denominator of 1001, a pixel aspect of 2,
    // and four frames lasting 4 x 1001.
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t n = 0; n < 4; ++n) {
        test::DngFrame frame = lt::StripFrame(n + 1, {0x15, 0x30, 0x45, 0x10, 0, 0, 0, 0}, 64, 36);
        frame.ifd0.push_back(test::TiffEntry::SRational(kFrameRate, {24000, 1001}));
        frame.raw.push_back(test::TiffEntry::Rational(kDefaultScale, {2, 1, 1, 1}));
        frames.push_back(test::BuildDng(frame));
    }
    // Frames are numbered from 1000, which is why the exiftool runs below read frame 1000.
    lt::WriteClip(folder, frames, 1000);
    // ffmpeg writes sound.wav inside the clip folder. A failed command fails the test and prints
    // the arguments.
    if (!audioArgs.empty())
        ASSERT_TRUE(lt::RunCapture("ffmpeg -v error -y " + audioArgs + " " + lt::ShellQuote(folder / "sound.wav")))
            << audioArgs;
}

// One file opened through 39 and described by 37, closed with 9.
struct OpenedFile {
    // The file keeps the host by reference so the destructor closes on the same host, which
    // therefore must outlive it.
    TestHost& host;
    void* fileRef = nullptr;
    prsdk::imFileOpenRec8 open{};
    prsdk::FileAccessRecord access{};
    prsdk::FileInfoRecord info{};
    // open.path points into this string, so it has to live as long as the open record.
    std::u16string path;
    OpenedFile(TestHost& h, const std::filesystem::path& folder) : host(h), path(folder.u16string()) {
        open.path = path.c_str();
        // Open must run first, since its fileRef and privateData are what the info call is given.
        EXPECT_EQ(0, Plugin::Entry(prsdk::SELECTOR_OPEN_FILE8, host.StdParms(), &fileRef, &open));
        access.fileRef = fileRef;
        info.privateData = open.privateData;
        EXPECT_EQ(0, Plugin::Entry(prsdk::SELECTOR_GET_INFO8, host.StdParms(), &access, &info));
        if (info.prefs)
            host.AdoptBlock(info.prefs);
    }
    // Closing in the destructor means a failed ASSERT that leaves a test or row early still closes
    // the file.
    ~OpenedFile() { Plugin::Entry(prsdk::SELECTOR_CLOSE_FILE, host.StdParms(), &fileRef, open.privateData); }
};

std::string Text(const std::optional<std::vector<uint8_t>>& bytes) {
    // A tool that failed to run gives an empty string, which the callers' empty checks catch.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// A number exiftool printed for a tag (-n: no conversion); NaN when absent.
double ExifNumber(const std::string& json, const std::string& tag, int index = 0) {
    // The quotes are optional and the capture allows spaces, so a tag printed as several numbers
    // is taken whole. For DefaultScale printed as "2 1", index 0 reads 2 and index 1 reads twice
    // to give 1.
    const std::regex pattern("\"" + tag + "\": \"?([-0-9.e ]+)\"?");
    std::smatch match;
    if (!std::regex_search(json, match, pattern))
        return std::nan("");
    std::istringstream values(match[1].str());
    double value = std::nan("");
    for (int i = 0; i <= index; ++i)
        values >> value;
    return value;
}

} // namespace

TEST(HostReferences, FileInfoAndTimecodeAgreeWithExiftoolAndFfprobe) {
    // Skips rather than fails when a reference tool is not installed.
    if (!test::HaveTool("exiftool") || !test::HaveTool("ffprobe") || !test::HaveTool("ffmpeg"))
        GTEST_SKIP() << "exiftool, ffprobe or ffmpeg missing";
    core::Logger::ClearHandlers();
    lt::FakeEngine engine;
    TestHost host;
    test::TempFolder folder;
    const auto clip = folder.Path() / "A001";
    // A 0.3 s stereo 24-bit tone at 48000 Hz, so ffprobe's duration and the plugin's sampleFrames
    // should both be 14400.
    WriteClip(clip, "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.3 -ac 2 -c:a pcm_s24le");
    OpenedFile file(host, clip);

    const std::string exif =
        Text(test::RunCapture("exiftool -j -n -ImageWidth -ImageHeight -FrameRate -DefaultScale " +
                              lt::ShellQuote(lt::FramePath(clip, 1000))));
    ASSERT_FALSE(exif.empty());
    EXPECT_EQ(ExifNumber(exif, "ImageWidth"), +file.info.width) << exif;
    EXPECT_EQ(ExifNumber(exif, "ImageHeight"), +file.info.height) << exif;
    // The rate is compared within 1e-6 against exiftool's decimal, and the next line pins the
    // denominator to exactly 1001.
    EXPECT_NEAR(ExifNumber(exif, "FrameRate"), double(file.info.rateNum) / double(file.info.rateDen), 1e-6) << exif;
    EXPECT_EQ(1001u, +file.info.rateDen);
    EXPECT_EQ(4u * 1001u, +file.info.duration);
    // Pixel aspect is the first DefaultScale value over the second, 2 / 1 here.
    EXPECT_DOUBLE_EQ(ExifNumber(exif, "DefaultScale", 0) / ExifNumber(exif, "DefaultScale", 1),
                     double(file.info.pixelAspectNum) / double(file.info.pixelAspectDen))
        << exif;

    const auto probed = lt::ProbeAudio(clip / "sound.wav");
    ASSERT_TRUE(probed);
    EXPECT_EQ(1, +file.info.hasAudio);
    EXPECT_EQ(probed->channels, +file.info.channels);
    EXPECT_EQ(float(probed->sampleRate), +file.info.sampleRate);
    EXPECT_EQ(probed->durationTs, +file.info.sampleFrames);

    // The first frame's timecode: exiftool decodes the TimeCodes tag to h:m:s:f.
    const std::string timecode = Text(test::RunCapture("exiftool -s3 -IFD0:TimeCodes " + lt::ShellQuote(lt::FramePath(clip, 1000))));
    std::smatch parts;
    // exiftool may separate the frames with a colon, semicolon or dot. The plugin's timecode is
    // expected with colons throughout.
    ASSERT_TRUE(std::regex_search(timecode, parts, std::regex("(\\d\\d):(\\d\\d):(\\d\\d)[:;.](\\d\\d)"))) << timecode;
    prsdk::TimeInfoRecord time{};
    time.wantTimecode = 1;
    // This selector takes the fileRef itself, not an access record.
    ASSERT_EQ(0, Plugin::Entry(prsdk::SELECTOR_GET_TIME_INFO8, host.StdParms(), file.fileRef, &time));
    EXPECT_EQ(parts[1].str() + ":" + parts[2].str() + ":" + parts[3].str() + ":" + parts[4].str(),
              std::string(time.timecode))
        << timecode;
}

// Three integer PCM widths, each in mono, stereo and six channels, must decode to exactly the
// floats ffmpeg's pcm_f32le decode gives.
TEST(HostReferences, AudioEqualsFfmpegsFloatDecodeBitForBit) {
    if (!test::HaveTool("ffmpeg") || !test::HaveTool("ffprobe"))
        GTEST_SKIP() << "ffmpeg missing";
    core::Logger::ClearHandlers();
    lt::FakeEngine engine;
    TestHost host;
    struct Row {
        const char* codec;
        int channels;
    };
    const Row rows[] = {{"pcm_s16le", 1}, {"pcm_s16le", 2}, {"pcm_s16le", 6}, {"pcm_s24le", 1}, {"pcm_s24le", 2},
                        {"pcm_s24le", 6}, {"pcm_s32le", 1}, {"pcm_s32le", 2}, {"pcm_s32le", 6}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.codec) + " x" + std::to_string(row.channels));
        // Every channel its own tone near full scale, so a swapped channel or a clipped peak shows.
        std::string exprs;
        for (int c = 0; c < row.channels; ++c)
            exprs += (c ? "|" : "") + std::string("0.999*sin(2*PI*") + std::to_string(110 * (c + 1)) + "*t)";
        test::TempFolder folder;
        const auto clip = folder.Path() / "A001";
        WriteClip(clip, "-f lavfi -i 'aevalsrc=exprs=" + exprs + ":s=48000:d=0.25' -c:a " + row.codec);
        const auto reference = lt::FfmpegDecode(clip / "sound.wav", "pcm_f32le", "f32le");
        ASSERT_TRUE(reference);
        // The reference is interleaved 4-byte floats. 0.25 s at 48000 Hz gives 12000 frames per
        // channel.
        const size_t total = reference->size() / 4 / static_cast<size_t>(row.channels);
        ASSERT_EQ(12000u, total);

        OpenedFile file(host, clip);
        ASSERT_EQ(static_cast<u32>(row.channels), +file.info.channels);
        // Buffers start at -7, which no sample of these tones can reach, so any frame the plugin
        // leaves unwritten breaks the comparison.
        std::vector<std::vector<float>> channels(static_cast<size_t>(row.channels), std::vector<float>(total, -7.0f));
        // A first chunk from position 0, then the rest from where the track stands (-1).
        size_t done = 0;
        // Two reads, of 4096 and then 7904 frames, so the second must continue exactly where the
        // first stopped.
        for (const size_t chunk : {size_t{4096}, total - 4096}) {
            std::vector<float*> buffers;
            for (auto& channel : channels)
                buffers.push_back(channel.data() + done);
            prsdk::imImportAudioRec7 audio{};
            // Position -1 relies on the plugin having tracked the end of the previous read.
            audio.position = done == 0 ? 0 : -1;
            audio.size = static_cast<u32>(chunk);
            audio.buffers = buffers.data();
            audio.privateData = file.open.privateData;
            ASSERT_EQ(0, Plugin::Entry(prsdk::SELECTOR_IMPORT_AUDIO7, host.StdParms(), nullptr, &audio));
            done += chunk;
        }
        // Rebuilds ffmpeg's layout: one frame at a time, channels in order.
        std::vector<float> interleaved;
        for (size_t i = 0; i < total; ++i)
            for (const auto& channel : channels)
                interleaved.push_back(channel[i]);
        ASSERT_EQ(reference->size(), interleaved.size() * 4);
        // memcmp rather than a float comparison, so every bit, including the sign of zero, must
        // match.
        EXPECT_EQ(0, std::memcmp(reference->data(), interleaved.data(), reference->size()));
    }
    // Unsigned 8-bit samples are not offered to the editor.
    test::TempFolder folder;
    // A 0.1 s unsigned 8-bit tone.
    WriteClip(folder.Path() / "A001", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.1 -c:a pcm_u8");
    OpenedFile file(host, folder.Path() / "A001");
    std::vector<float> mono(100);
    float* buffers[] = {mono.data()};
    prsdk::imImportAudioRec7 audio{};
    audio.size = 100;
    audio.buffers = buffers;
    audio.privateData = file.open.privateData;
    // The plugin refuses the read with 3 rather than converting the samples.
    EXPECT_EQ(3, Plugin::Entry(prsdk::SELECTOR_IMPORT_AUDIO7, host.StdParms(), nullptr, &audio));
}
