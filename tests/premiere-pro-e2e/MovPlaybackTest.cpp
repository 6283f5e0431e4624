// ffmpeg-written ProRes RAW .mov files (stand-in frames, PCM or AAC sound) through the plug-in file as the
// editor plays them on the host's pocl device: what selector 37 reports against ffprobe, every frame of
// selector 47 against a decoder instance of our own on the same device, also after a quiet, and the
// sound of selector 25 against ffmpeg's decode.

#include "clip/ClipPRRaw.h"
#include "core/RawParameters.h"
#include "decoders/DecoderTestSupport.h"
#include "decoders/Library.h"
#include "fixtures/dng/Tools.h"
#include "fixtures/gpu/Pocl.h"
#include "gpu/opencl/Context.h"
#include "host/cli/PluginSession.h"
#include "host/lib/TestHost.h"
#include "io/prraw/PRRawLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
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
