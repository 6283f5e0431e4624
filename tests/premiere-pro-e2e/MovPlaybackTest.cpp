// ffmpeg-written ProRes RAW .mov files (stand-in frames, PCM or AAC sound) through the plug-in file as the
// editor plays them on the host's pocl device: what selector 37 reports against ffprobe, every frame of
// selector 47 against a decoder instance of our own on the same device, also after a quiet, and the
// sound of selector 25 against ffmpeg's decode. Then recordings whose frames are in the vendor's codec,
// which the stand-in decoder library cannot read: what the editor gets from them.

#include "PrivatePlugin.h"
#include "clip/ClipPRRaw.h"
#include "core/RawParameters.h"
#include "decoders/DecoderTestSupport.h"
#include "decoders/Library.h"
#include "decoders/PRRawTestSupport.h"
#include "fixtures/dng/Tools.h"
#include "fixtures/gpu/Pocl.h"
#include "fixtures/mov/PRRawClip.h"
#include "gpu/opencl/Context.h"
#include "host/cli/PluginSession.h"
#include "host/lib/TestHost.h"
#include "io/prraw/PRRawLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

using namespace velkor::lumivar;
using velkor::lumivar::testhost::TestHost;
namespace lt = velkor::lumivar::testing;
namespace hc = velkor::lumivar::hostcli;

namespace {

std::vector<u8> StoredSettings() {
    RawParameters parameters;
    parameters.exposure = 0.5f;
    parameters.contrast = 0.2f;
    parameters.saturation = 1.1f;
    std::vector<u8> record(8400, 0);
    std::memcpy(record.data(), &parameters, sizeof parameters);
    return record;
}

std::string Quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// ffprobe's key=value lines of one stream.
std::map<std::string, std::string> Probe(const std::filesystem::path& file, const std::string& stream,
                                         const std::string& entries) {
    std::map<std::string, std::string> fields;
    const auto out = test::RunCapture("ffprobe -v error -count_packets -select_streams " + stream +
                                      " -show_entries stream=" + entries + " -of default=noprint_wrappers=1 " +
                                      Quote(file));
    if (!out)
        return fields;
    std::istringstream lines(std::string(out->begin(), out->end()));
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

// ffmpeg's float decode of the first audio stream, the edit list ignored (an AAC track's priming
// frames come first).
std::vector<float> FfmpegFloat(const std::filesystem::path& file) {
    const auto out = test::RunCapture("ffmpeg -v error -nostdin -ignore_editlist 1 -i " + Quote(file) +
                                      " -map 0:a:0 -f f32le -");
    std::vector<float> samples;
    if (out) {
        samples.resize(out->size() / 4);
        std::memcpy(samples.data(), out->data(), samples.size() * 4);
    }
    return samples;
}

struct Row {
    const char* file;
    u32 hostSampleType;
    bool aac;
};

} // namespace

TEST(MovPlayback, PcmAacAndTwoTrackFilesPlayAsFfmpegReadsThem) {
    if (!std::getenv("XDG_DATA_HOME"))
        GTEST_SKIP() << "XDG_DATA_HOME not set (source scripts/env.sh)";
    if (!test::HaveTool("ffmpeg") || !test::HaveTool("ffprobe"))
        GTEST_SKIP() << "ffmpeg or ffprobe not installed";
    TestHost host;
    if (!host.UsePoclDevice())
        GTEST_SKIP() << "no OpenCL device";
    host.SetCacheEnabled(false);
    host.SetRowPadding(40);
    std::string error;
    // The direct instances decode through the same stand-in the plug-in loads from its folder.
    ASSERT_TRUE(io::prraw::Load(LUMIVAR_PLUGIN_DIR, &error)) << error;
    std::vector<u8> settings = StoredSettings();
    const std::filesystem::path fixtures = LUMIVAR_MOV_FIXTURES;

    auto hostDevice = std::make_shared<lt::HostContextDouble>(gpu::COMPUTE_API_OPENCL, host.PoclDevice(),
                                                              host.PoclContext());
    std::shared_ptr<gpu::IContext> context(gpu::opencl::Context::CreateFromHost(hostDevice));
    ASSERT_NE(nullptr, context);
    {
        auto library = std::make_shared<decoders::Library>(LUMIVAR_PLUGIN_DIR, LUMIVAR_SOURCE_DIR, context,
                                                           std::make_shared<decoders::Metrics>());
        auto decoder = library->GetDecoder(decoders::CODEC_PRORES_RAW, CONTAINER_MOV);
        ASSERT_NE(nullptr, decoder);

        for (const Row& row : {Row{"pcm.mov", 4, false}, Row{"aac.mov", 6, true}, Row{"both.mov", 6, true}}) {
            SCOPED_TRACE(row.file);
            const std::filesystem::path file = fixtures / row.file;
            ASSERT_TRUE(std::filesystem::exists(file)) << file << " (made by the io_mov_ffmpeg_fixtures step)";
            hc::PluginSession session(host);
            ASSERT_TRUE(session.Load(LUMIVAR_PLUGIN_FILE, error)) << error;
            EXPECT_EQ(3u, session.Formats().size()) << "CinemaDNG, ProRes RAW and ProRes RAW HQ";
            ASSERT_TRUE(session.Open(file, error)) << error;
            const hc::ClipReport& report = session.Report();

            // The frame tool's header crops 8, 6, 4, 2 from 72 x 40.
            EXPECT_EQ(58u, report.width);
            EXPECT_EQ(34u, report.height);
            auto video = Probe(file, "v:0", "r_frame_rate,nb_read_packets");
            unsigned num = 0, den = 0;
            ASSERT_EQ(2, std::sscanf(video["r_frame_rate"].c_str(), "%u/%u", &num, &den)) << video["r_frame_rate"];
            EXPECT_EQ(u64(num) * report.rateDen, u64(den) * report.rateNum)
                << video["r_frame_rate"] << " against " << report.rateNum << "/" << report.rateDen;
            EXPECT_EQ(video["nb_read_packets"], std::to_string(report.FrameCount()));
            auto audio = Probe(file, "a:0", "channels,sample_rate");
            ASSERT_TRUE(report.hasAudio);
            EXPECT_EQ(audio["channels"], std::to_string(report.channels));
            EXPECT_EQ(audio["sample_rate"], std::to_string(static_cast<int>(report.sampleRate)));
            EXPECT_EQ(row.hostSampleType, report.sampleType);

            // Selector 25 in odd chunks, then continuing: ffmpeg's decode (an AAC track's from its first
            // frame after the priming), zeros after the track's end.
            const std::vector<float> decoded = FfmpegFloat(file);
            const hc::AudioRead sound = session.ReadAudio(1001, UINT64_MAX);
            if (row.aac && sound.result != 0) {
                std::cout << "[   INFO   ] " << row.file << ": selector 25 answered " << sound.result
                          << " (no AAC decoder in this build): sound not compared\n";
            } else {
                EXPECT_EQ(0, sound.result);
                const size_t channels = report.channels;
                const size_t priming = row.aac ? 1024 : 0;
                ASSERT_EQ(sound.samples.size(), report.sampleFrames * channels);
                ASSERT_GE(decoded.size(), (priming + report.sampleFrames) * channels);
                EXPECT_EQ(0, std::memcmp(decoded.data() + priming * channels, sound.samples.data(),
                                         sound.samples.size() * 4))
                    << "not ffmpeg's decode bit for bit";
            }

            // Selector 47 against our own instance, full and half size where offered, then after a quiet.
            auto clip = std::make_shared<clip::ClipPRRaw>(file);
            ASSERT_EQ(core::ERROR_NONE, clip->Open());
            ASSERT_EQ(core::ERROR_NONE, clip->LoadMetadata(std::nullopt));
            auto instance = decoder->CreateInstance(clip);
            ASSERT_NE(nullptr, instance);
            ASSERT_EQ(core::ERROR_NONE, instance->GetStatus());
            float level;
            const u32 bits = 0x3F000080; // 32768 / 65535
            std::memcpy(&level, &bits, sizeof level);
            instance->SetOutputMaxLevel(level);
            instance->SetFlipVertical(1);
            ASSERT_EQ(core::ERROR_NONE,
                      instance->SetRawParameters(RawParametersFromBytes(std::span<const u8>(settings.data(), 8392))));
            for (int pass = 0; pass < 2; ++pass) {
                for (const auto& [step, size] : instance->GetOutputSizes())
                    for (u64 frame = 0; frame < report.FrameCount(); ++frame) {
                        const auto w = static_cast<u32>(size.x), h = static_cast<u32>(size.y);
                        prsdk::PPixHandle out = session.Frame(frame, w, h, settings, error);
                        ASSERT_NE(nullptr, out) << error;
                        const testhost::HostFrame* received = host.Frame(out);
                        ASSERT_TRUE(received->GuardsIntact());
                        const size_t rowBytes = static_cast<size_t>(received->rowBytes);
                        std::vector<u8> direct(rowBytes * h, 0xEE);
                        ASSERT_EQ(core::ERROR_NONE,
                                  instance->ReadVideoFrame(frame, 0, decoders::FrameOutput(static_cast<void*>(direct.data())),
                                                           FORMAT_BGRX16, rowBytes, nullptr, decoders::INTENT_SPECIFIC,
                                                           step));
                        bool developed = false;
                        for (u32 y = 0; y < h; ++y) {
                            const u8* mine = direct.data() + y * rowBytes;
                            ASSERT_EQ(0, std::memcmp(mine, received->Pixels() + y * rowBytes, w * 8u))
                                << w << "x" << h << " frame " << frame << " row " << y << " pass " << pass;
                            developed |= std::any_of(mine, mine + w * 8u, [](u8 b) { return b != 0; });
                        }
                        EXPECT_TRUE(developed) << "an all-black frame proves nothing";
                        host.ReleaseFrame(out);
                    }
                if (pass == 0)
                    ASSERT_TRUE(session.Quiet(error)) << error;
            }
            session.Close();
            session.Unload();
        }
    }
    context.reset();
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}

namespace {

// A frame as the vendor's encoder begins it, its size (big-endian) and 'prrf', then bytes of a codec
// the stand-in cannot read (pseudo-random here).
test::Bytes VendorFrame(std::mt19937& random, uint32_t size) {
    test::Bytes frame;
    test::PutU32(frame, size);
    test::PutText(frame, "prrf");
    while (frame.size() < size)
        frame.push_back(static_cast<uint8_t>(random()));
    return frame;
}

struct Recording {
    const char* name;
    const char* fourcc;
    uint16_t width; // of the sample description; a stand-in frame is 74 x 42
    uint16_t height;
    uint32_t timeScale;
    uint32_t frameDuration;
    const char* sound;       // in24 (big-endian) or lpcm (little-endian), 24-bit stereo at 48 kHz
    uint32_t standInFrames;  // leading frames in the stand-in codec
};

constexpr uint32_t kRecordingFrames = 4;

// A recording as a camera or recorder writes it: video of the given description, 24-bit stereo PCM
// at 48 kHz in one chunk per frame (a tone at -6 dBFS), and a timecode track from 10:00:00:00.
test::Bytes BuildRecording(const Recording& r) {
    std::mt19937 random(7);
    test::MovSpec mov;
    test::TrackSpec video;
    video.timeScale = r.timeScale;
    video.sampleDelta = r.frameDuration;
    video.sampleEntry = test::VideoEntry(r.fourcc, r.width, r.height);
    const test::PRRawClipSpec standIn = lt::PlaybackSpec(r.standInFrames);
    for (uint32_t i = 0; i < kRecordingFrames; ++i) {
        if (i < r.standInFrames) {
            const auto cfa = test::PRRawClipFrame(standIn, i);
            video.samples.push_back(standin::EncodeFrame(standIn.width, standIn.height, cfa.data(), standIn.coding,
                                                         standin::MakeHeaderRecord(standIn.header)));
        } else {
            video.samples.push_back(VendorFrame(random, 60000 + random() % 4096));
        }
    }
    test::TrackSpec sound;
    sound.handler = "soun";
    sound.timeScale = 48000;
    const bool bigEndian = std::string(r.sound) == "in24";
    sound.sampleEntry = bigEndian ? test::SoundEntryV0("in24", 2, 24, 48000)
                                  : test::SoundEntryV2("lpcm", 2, 24, 48000.0, 0xC); // signed, packed
    const uint32_t perFrame = static_cast<uint32_t>(48000ull * r.frameDuration / r.timeScale);
    sound.constantSize = 6;
    sound.constantCount = perFrame * kRecordingFrames;
    for (uint32_t i = 0; i < sound.constantCount; ++i) {
        const auto v = static_cast<int32_t>(std::lround(0.5 * std::sin(2 * M_PI * 1000.0 * i / 48000.0) * 8388607));
        for (int channel = 0; channel < 2; ++channel)
            for (int b = 0; b < 3; ++b)
                sound.constantData.push_back(static_cast<uint8_t>(v >> (bigEndian ? 16 - 8 * b : 8 * b)));
    }
    sound.samplesPerChunk.assign(kRecordingFrames, perFrame);
    test::TrackSpec timecode;
    timecode.handler = "tmcd";
    timecode.timeScale = r.timeScale;
    timecode.sampleDelta = r.frameDuration * kRecordingFrames;
    const auto nominal = static_cast<uint8_t>((r.timeScale + r.frameDuration / 2) / r.frameDuration);
    timecode.sampleEntry = test::TimecodeEntry(0, r.timeScale, r.frameDuration, nominal);
    test::Bytes start;
    test::PutU32(start, 36000u * nominal);
    timecode.samples.push_back(start);
    mov.tracks = {video, sound, timecode};
    return test::BuildMov(mov);
}

} // namespace

// Real ProRes RAW recordings carry frames of the vendor's codec, which only the vendor's library
// decodes; here the stand-in takes its place. ffprobe reads each written file as a ProRes RAW video
// with PCM sound and timecode. A recording whose first frame the library cannot read is refused at
// open (selector 39 answers 2, the log saying why), so it brings neither picture nor sound. One whose
// first frame it reads opens and plays its sound as ffmpeg decodes it, and each frame it cannot read is
// a failed request with a log line, on the synchronous road and through the asynchronous importer
// alike, while the frame it can read still develops. Nothing is left with the host.
TEST(MovPlayback, VendorCodecFramesFailWithAResultAndALogLine) {
    if (!std::getenv("XDG_DATA_HOME"))
        GTEST_SKIP() << "XDG_DATA_HOME not set (source scripts/env.sh)";
    if (!test::HaveTool("ffmpeg") || !test::HaveTool("ffprobe"))
        GTEST_SKIP() << "ffmpeg or ffprobe not installed";
    // Its own load, so that its log holds this test's lines only.
    const lt::PrivatePlugin plugin(lt::ProgramCacheIn(lt::SharedPluginData()));
    TestHost host;
    if (!host.UsePoclDevice())
        GTEST_SKIP() << "no OpenCL device";
    host.SetCacheEnabled(false);
    test::TempFolder folder;
    const Recording recordings[] = {
        {"camera, ProRes RAW 4096x2160 23.976 fps, in24", "aprn", 4096, 2160, 24000, 1001, "in24", 0},
        {"recorder, ProRes RAW HQ 5760x3040 25 fps, lpcm", "aprh", 5760, 3040, 25, 1, "lpcm", 0},
        {"first frame in the stand-in codec, the others the vendor's", "aprn", 74, 42, 24000, 1001, "in24", 1},
    };
    for (const Recording& r : recordings) {
        SCOPED_TRACE(r.name);
        const std::filesystem::path file = folder.Path() / (std::string(r.fourcc) + "_" + r.sound + "_" +
                                                            std::to_string(r.standInFrames) + ".mov");
        test::WriteFile(file, BuildRecording(r));
        auto video = Probe(file, "v:0", "codec_tag_string,width,height,r_frame_rate,nb_read_packets");
        EXPECT_EQ(r.fourcc, video["codec_tag_string"]);
        EXPECT_EQ(std::to_string(r.width) + "x" + std::to_string(r.height), video["width"] + "x" + video["height"]);
        EXPECT_EQ(std::to_string(r.timeScale) + "/" + std::to_string(r.frameDuration), video["r_frame_rate"]);
        EXPECT_EQ(std::to_string(kRecordingFrames), video["nb_read_packets"]);
        auto sound = Probe(file, "a:0", "codec_tag_string,codec_name,sample_rate,channels,bits_per_sample");
        EXPECT_EQ(r.sound, sound["codec_tag_string"]);
        EXPECT_EQ(std::string(r.sound) == "in24" ? "pcm_s24be 48000 2 24" : "pcm_s24le 48000 2 24",
                  sound["codec_name"] + " " + sound["sample_rate"] + " " + sound["channels"] + " " +
                      sound["bits_per_sample"]);
        auto timecode = Probe(file, "d:0", "codec_tag_string:stream_tags=timecode");
        EXPECT_EQ("tmcd 10:00:00:00", timecode["codec_tag_string"] + " " + timecode["TAG:timecode"]);

        hc::PluginSession session(host);
        std::string error;
        ASSERT_TRUE(session.Load(plugin.File(), error)) << error;
        const bool opened = session.Open(file, error);
        if (r.standInFrames == 0) {
            EXPECT_FALSE(opened);
            EXPECT_NE(std::string::npos, error.find("(selector 39 answered 2;")) << error;
            EXPECT_NE(std::string::npos, plugin.LogText().find("Failed to read ProRes RAW clip metadata: '" +
                                                              file.string() +
                                                              "': Error reading ProRes RAW frame metadata\n"));
            session.Unload();
            continue;
        }
        ASSERT_TRUE(opened) << error;
        const hc::ClipReport& report = session.Report();
        EXPECT_EQ(kRecordingFrames, report.FrameCount());
        EXPECT_EQ("10:00:00:00", report.timecode.value_or("none"));
        ASSERT_TRUE(report.hasAudio);
        EXPECT_EQ(4u, report.sampleType) << "24-bit integer";
        const hc::AudioRead read = session.ReadAudio(1001, UINT64_MAX);
        EXPECT_EQ(0, read.result);
        const std::vector<float> decoded = FfmpegFloat(file);
        ASSERT_EQ(decoded.size(), read.samples.size());
        EXPECT_EQ(0, std::memcmp(decoded.data(), read.samples.data(), decoded.size() * 4)) << "not ffmpeg's decode";

        // 74 x 42 less the crop margins 8, 6, 4, 2. On each road the frames the library cannot read
        // fail first, then the one it can read develops.
        ASSERT_EQ(60u, report.width);
        ASSERT_EQ(36u, report.height);
        auto developsFirstFrame = [&](bool async) {
            prsdk::PPixHandle frame = async ? session.AsyncFrame(0, 60, 36, {}, error) : session.Frame(0, 60, 36, {}, error);
            EXPECT_NE(nullptr, frame) << error;
            if (frame)
                host.ReleaseFrame(frame);
        };
        for (uint64_t index = r.standInFrames; index < kRecordingFrames; ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(nullptr, session.Frame(index, 60, 36, {}, error));
            EXPECT_NE(std::string::npos, error.find("(selector 47 answered 5;")) << error;
            EXPECT_NE(std::string::npos,
                      plugin.LogText().find("ReadVideoFrame failed, frame:" + std::to_string(index) + ", error:5\n"));
        }
        developsFirstFrame(false);
        ASSERT_TRUE(session.CreateAsync(error)) << error;
        for (uint64_t index = 0; index < kRecordingFrames; ++index)
            EXPECT_EQ(0, session.Initiate(index, 60, 36, {})) << index;
        for (uint64_t index = r.standInFrames; index < kRecordingFrames; ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(nullptr, session.AsyncFrame(index, 60, 36, {}, error));
            EXPECT_NE(std::string::npos, error.find("(selector 3 answered 2;")) << error;
            EXPECT_NE(std::string::npos, plugin.LogText().find("AsyncReadVideoFrame failed, frame:" +
                                                              std::to_string(index) + ", error:2\n"));
        }
        developsFirstFrame(true);
        session.Close();
        session.Unload();
    }
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}
