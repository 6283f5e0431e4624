// lumivar-host and lumivar-sample-clip as programs, checked against outside tools: raw samples against
// dcraw's document mode (or LibRaw where dcraw's table limit differs), clip information against exiftool and ffprobe, written images against
// ffmpeg's decoding, and bad arguments or files against their exit codes and messages.

#include "decoders/DecoderTestSupport.h"
#include "fixtures/audio/WavWriter.h"
#include "fixtures/dng/LosslessJpegEncoder.h"
#include "fixtures/dng/SampleClip.h"
#include "fixtures/mov/PRRawClip.h"
#include "host/cli/ImageFiles.h"
#include "host/cli/PluginSession.h"

#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

namespace hc = velkor::lumivar::hostcli;
namespace lt = velkor::lumivar::testing;
namespace test = velkor::lumivar::test;
using velkor::lumivar::testhost::TestHost;

namespace {

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a program with its arguments (each quoted), capturing both streams and the exit code.
Result RunProgram(const std::string& program, const std::vector<std::string>& args) {
    test::TempFolder folder;
    // LeakSanitizer's exit check in the child can die reading a stale dynamic-TLS slot after pocl has
    // built programs (its compiler's libraries come and go); the child's leaks are checked by the
    // host's own books (a failed check exits 1), and this process drives the same plug-in in-process
    // under LeakSanitizer.
    std::string command = "ASAN_OPTIONS=detect_leaks=0 " + Quote(program);
    for (const auto& a : args)
        command += " " + Quote(a);
    command += " > " + Quote((folder / "out").string()) + " 2> " + Quote((folder / "err").string());
    const int status = std::system(command.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(folder / "out");
    r.err = ReadText(folder / "err");
    return r;
}

Result Host(const std::vector<std::string>& args) { return RunProgram(LUMIVAR_HOST_PROGRAM, args); }

// "key: value" lines of a program's output.
std::map<std::string, std::string> Fields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos && line[0] != ' ')
            fields.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    return fields;
}

std::vector<uint16_t> Rgb48FromFfmpeg(const std::filesystem::path& image) {
    const auto bytes = test::RunCapture("ffmpeg -v error -i " + Quote(image.string()) +
                                        " -f rawvideo -pix_fmt rgb48le - 2>/dev/null");
    if (!bytes)
        return {};
    std::vector<uint16_t> samples(bytes->size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>((*bytes)[2 * i] | ((*bytes)[2 * i + 1] << 8));
    return samples;
}

// What a BGRX host frame (bottom row first, white at 32768) becomes in an RGB file, computed here in
// floating point: v × 65535 / 32768 rounded, at most 65535.
std::vector<uint16_t> ExpectedRgb(const unsigned char* pixels, int64_t rowBytes, uint32_t w, uint32_t h) {
    std::vector<uint16_t> rgb;
    for (uint32_t y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(pixels + int64_t(h - 1 - y) * rowBytes);
        for (uint32_t x = 0; x < w; ++x)
            for (int c : {2, 1, 0})
                rgb.push_back(static_cast<uint16_t>(std::min(65535.0, std::round(row[x * 4 + c] * 65535.0 / 32768.0))));
    }
    return rgb;
}

bool HavePoclEnvironment() { return std::getenv("XDG_DATA_HOME") && std::getenv("POCL_CACHE_DIR"); }

// ffprobe's fields of the first audio stream of a file (sample_rate, channels, bits_per_sample,
// duration_ts); empty when ffprobe refuses it.
std::map<std::string, std::string> ProbeAudio(const std::filesystem::path& file) {
    const auto probe = test::RunCapture("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,"
                                        "bits_per_sample,duration_ts -of default=nw=1 " + Quote(file.string()));
    std::map<std::string, std::string> fields;
    std::istringstream in(probe ? std::string(probe->begin(), probe->end()) : std::string());
    for (std::string line; std::getline(in, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            fields.emplace(line.substr(0, eq), line.substr(eq + 1));
    return fields;
}

// The audio line of `lumivar-host info` for a WAV as ffprobe reads it.
std::string ExpectedAudioLine(const std::filesystem::path& wav, const std::string& sampleType) {
    auto p = ProbeAudio(wav);
    return p["channels"] + " channels, " + p["sample_rate"] + " Hz, " + sampleType + ", " + p["duration_ts"] +
           " sample frames";
}

// ffmpeg's decode of a file's audio as interleaved little-endian 32-bit floats.
std::vector<uint8_t> FfmpegFloatSamples(const std::filesystem::path& file) {
    return test::RunCapture("ffmpeg -v error -i " + Quote(file.string()) + " -f f32le - 2>/dev/null")
        .value_or(std::vector<uint8_t>{});
}

// The peak of the first `values` floats as `lumivar-host info` prints it (dBFS, two decimals).
std::string PeakText(const std::vector<uint8_t>& f32le, size_t values) {
    float peak = 0;
    for (size_t i = 0; i < values && 4 * i + 4 <= f32le.size(); ++i) {
        float v;
        std::memcpy(&v, f32le.data() + 4 * i, 4);
        peak = std::max(peak, std::fabs(v));
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", peak > 0 ? 20.0 * std::log10(double(peak)) : -999.0);
    return text;
}

} // namespace

// ---- image files ----------------------------------------------------------------------------------------

TEST(HostCliImages, PngAndTiffDecodeThroughFfmpegToTheScaledBufferValues) {
    if (!test::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    // 5 x 3 pixels, rows padded by 24 bytes; values around white, the rounding edges and above white.
    const uint32_t w = 5, h = 3;
    const int64_t rowBytes = w * 8 + 24;
    std::vector<unsigned char> buffer(size_t(rowBytes) * h, 0xEE);
    const uint16_t values[] = {0, 1, 2, 16383, 16384, 32767, 32768, 32769, 40000, 65535, 12345, 255, 256, 7, 30000};
    size_t n = 0;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t px[4] = {values[n % 15], values[(n + 5) % 15], values[(n + 10) % 15], 0xBEEF};
            std::memcpy(buffer.data() + y * rowBytes + x * 8, px, 8);
            ++n;
        }
    }
    const auto expected = ExpectedRgb(buffer.data(), rowBytes, w, h);
    const auto image = hc::FromBottomUpBgrx(buffer.data(), rowBytes, w, h);
    EXPECT_EQ(expected, image.samples);
    EXPECT_EQ(65535, hc::ToFullScale(32768));
    EXPECT_EQ(65535, hc::ToFullScale(40000));
    EXPECT_EQ(2, hc::ToFullScale(1));

    test::TempFolder folder;
    ASSERT_EQ("", hc::WritePng48(folder / "f.png", image));
    ASSERT_EQ("", hc::WriteTiff48(folder / "f.tiff", image));
    EXPECT_EQ(expected, Rgb48FromFfmpeg(folder / "f.png"));
    EXPECT_EQ(expected, Rgb48FromFfmpeg(folder / "f.tiff"));
    // An unwritable place is an error text, not a crash.
    EXPECT_NE("", hc::WritePng48(folder / "missing" / "f.png", image));
    EXPECT_NE("", hc::WriteTiff48(folder / "missing" / "f.tiff", image));
}

// ---- raw samples against dcraw ----------------------------------------------------------------------------

namespace {

struct RawCase {
    std::string name;
    test::DngFrame frame;
    // Compared with LibRaw instead of dcraw: dcraw reads at most 4096 entries of a LinearizationTable
    // and leaves codes from 4096 up unmapped, where the DNG rule (and LibRaw) map every code.
    bool libRaw = false;
};

// The raw image as LibRaw unpacks it (its linearisation table applied), or nothing when it refuses.
std::optional<test::Pgm> LibRawImage(const std::filesystem::path& path) {
    std::unique_ptr<libraw_data_t, void (*)(libraw_data_t*)> raw(libraw_init(0), libraw_close);
    if (!raw || libraw_open_file(raw.get(), path.c_str()) != LIBRAW_SUCCESS ||
        libraw_unpack(raw.get()) != LIBRAW_SUCCESS || !raw->rawdata.raw_image)
        return std::nullopt;
    test::Pgm image;
    image.width = raw->sizes.raw_width;
    image.height = raw->sizes.raw_height;
    const size_t pitch = raw->sizes.raw_pitch / 2;
    for (uint32_t y = 0; y < image.height; ++y)
        image.samples.insert(image.samples.end(), raw->rawdata.raw_image + y * pitch,
                             raw->rawdata.raw_image + y * pitch + image.width);
    return image;
}

// `frame` varies the noise, so that the frames of a clip differ.
RawCase Uncompressed(const std::string& name, uint32_t w, uint32_t h, int bits, bool bigEndian, uint32_t frame = 0) {
    RawCase c{name, {}};
    c.frame.width = w;
    c.frame.height = h;
    c.frame.bits = static_cast<uint16_t>(bits);
    c.frame.bigEndian = bigEndian;
    c.frame.segments = {test::PackRows(test::GradientNoise(w, h, bits, w + h + bits + frame, 30.0), w, bits, bigEndian)};
    return c;
}

RawCase Lossless(const std::string& name, uint32_t w, uint32_t h, int bits, int components, bool tiled,
                 uint32_t frame = 0) {
    RawCase c{name, {}};
    const auto image = test::GradientNoise(w, h, bits, w * 3 + components + frame, 40.0);
    c.frame.width = w;
    c.frame.height = h;
    c.frame.bits = static_cast<uint16_t>(bits);
    c.frame.compression = 7;
    test::LosslessJpegOptions o;
    o.precision = bits;
    o.components = components;
    if (!tiled) {
        o.width = w / components;
        o.height = h;
        c.frame.segments = {test::EncodeLosslessJpeg(image, o)};
        return c;
    }
    c.frame.tiled = true;
    c.frame.tileWidth = c.frame.tileLength = 32;
    c.frame.previewIfd0 = true;
    o.width = 32 / components;
    o.height = 32;
    for (uint32_t ty = 0; ty * 32 < h; ++ty)
        for (uint32_t tx = 0; tx * 32 < w; ++tx)
            c.frame.segments.push_back(test::EncodeLosslessJpeg(test::Tile(image, w, h, 32, 32, tx, ty), o));
    return c;
}

// A LinearizationTable of `entries` rising values up to 65535, so that codes past its end (which take
// its last entry) and codes within it both show.
RawCase WithLinearisation(RawCase c, const std::string& name, size_t entries) {
    std::vector<int64_t> table(entries);
    for (size_t i = 0; i < entries; ++i)
        table[i] = int64_t(65535.0 * std::pow(double(i) / double(entries - 1), 2.2));
    c.name = name;
    c.frame.raw.push_back(test::TiffEntry::Short(50712, table));
    c.libRaw = entries > 4096 || c.frame.bits > 12;
    return c;
}

} // namespace

TEST(HostCliRaw, PgmEqualsDcrawDocumentModeByteForByte) {
    if (!test::HaveTool("dcraw"))
        GTEST_SKIP() << "dcraw not installed";
    const std::vector<RawCase> cases = {
        Uncompressed("16-bit little-endian", 40, 30, 16, false),
        Uncompressed("16-bit big-endian", 40, 30, 16, true),
        Uncompressed("12-bit packed", 40, 30, 12, false),
        Uncompressed("10-bit packed", 30, 30, 10, false),
        Uncompressed("14-bit packed, big-endian file", 34, 30, 14, true),
        Lossless("lossless, one component", 40, 32, 14, 1, false),
        Lossless("lossless, two components, 12-bit", 40, 32, 12, 2, false),
        Lossless("lossless tiles with partial edge tiles", 80, 50, 14, 2, true),
        WithLinearisation(Uncompressed("", 40, 30, 12, false), "12-bit packed, table shorter than the codes", 1000),
        WithLinearisation(Lossless("", 80, 50, 12, 2, true), "lossless tiles, 12-bit table", 4096),
        WithLinearisation(Uncompressed("", 40, 30, 16, true), "16-bit big-endian, a table for every code", 65536),
    };
    test::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clip = folder.Path() / "clip";
        std::filesystem::remove_all(clip);
        lt::WriteClip(clip, {test::BuildDng(c.frame)}, 1);
        const auto pgm = folder / "ours.pgm";
        const Result r = Host({"raw", clip.string(), "0", pgm.string()});
        ASSERT_EQ(0, r.code) << r.err;
        if (c.libRaw) {
            const auto theirs = LibRawImage(lt::FramePath(clip, 1));
            ASSERT_TRUE(theirs.has_value()) << "LibRaw refused the file";
            const auto ours = test::ParsePgm16(test::ReadFile(pgm));
            ASSERT_TRUE(ours.has_value());
            EXPECT_EQ(theirs->width, ours->width);
            EXPECT_TRUE(theirs->samples == ours->samples);
            continue;
        }
        const auto theirs = test::RunCapture("dcraw -D -4 -c " + Quote(lt::FramePath(clip, 1).string()) + " 2>/dev/null");
        ASSERT_TRUE(theirs.has_value()) << "dcraw refused the file";
        const auto ours = test::ReadFile(pgm);
        ASSERT_EQ(theirs->size(), ours.size());
        EXPECT_TRUE(*theirs == ours);
    }
}

// Frame 3 of an ffmpeg-muxed .mov (uncompressed stand-in frames) equals its packet as ffmpeg extracts it:
// the little-endian samples after the frame head (the PGM holds them big-endian).
TEST(HostCliRaw, MovFrameEqualsTheFfmpegExtractedPayload) {
    if (!test::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    const std::filesystem::path mov = std::filesystem::path(LUMIVAR_MOV_FIXTURES) / "pcm.mov";
    ASSERT_TRUE(std::filesystem::exists(mov)) << mov << " (made by the io_mov_ffmpeg_fixtures step)";
    test::TempFolder folder;
    const auto pgm = folder / "frame3.pgm";
    const Result r = Host({"raw", mov.string(), "3", pgm.string()});
    ASSERT_EQ(0, r.code) << r.err;
    const auto ours = test::ParsePgm16(test::ReadFile(pgm));
    ASSERT_TRUE(ours);
    ASSERT_EQ(72u, ours->width);
    ASSERT_EQ(40u, ours->height);

    const auto payload = test::RunCapture("ffmpeg -v error -nostdin -i " + Quote(mov.string()) +
                                          " -map 0:v:0 -c copy -f data -");
    ASSERT_TRUE(payload.has_value());
    constexpr size_t kHead = 88; // the stand-in's frame head
    const size_t frameBytes = kHead + 72 * 40 * 2;
    ASSERT_EQ(payload->size(), 6 * frameBytes) << "six uncompressed frames";
    const uint8_t* frame = payload->data() + 3 * frameBytes + kHead;
    size_t differ = 0;
    for (size_t i = 0; i < ours->samples.size(); ++i)
        differ += ours->samples[i] != uint16_t(frame[2 * i] | (frame[2 * i + 1] << 8));
    EXPECT_EQ(0u, differ) << "samples unlike the packet's payload";
}

// ---- the sample clip ---------------------------------------------------------------------------------------

TEST(HostCliSampleClip, WritesSixLosslessFramesAndAToneThatOutsideToolsRead) {
    test::TempFolder folder;
    const auto clip = folder.Path() / "clip";
    const Result made = RunProgram(LUMIVAR_SAMPLE_CLIP_PROGRAM, {clip.string()});
    ASSERT_EQ(0, made.code) << made.err;
    for (int n = 1; n <= 6; ++n)
        EXPECT_TRUE(std::filesystem::exists(clip / ("clip_00000" + std::to_string(n) + ".dng"))) << n;
    ASSERT_TRUE(std::filesystem::exists(clip / "clip.wav"));

    // The last frame's mosaic is what dcraw reads (1920 x 1080, lossless JPEG, 12 bits).
    if (test::HaveTool("dcraw")) {
        const auto theirs = test::RunCapture("dcraw -D -4 -c " + Quote((clip / "clip_000006.dng").string()) + " 2>/dev/null");
        ASSERT_TRUE(theirs.has_value());
        const auto parsed = test::ParsePgm16(*theirs);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(1920u, parsed->width);
        EXPECT_EQ(1080u, parsed->height);
        EXPECT_EQ(test::SampleClipMosaic(5, 1920, 1080), parsed->samples);
        const auto pgm = folder / "raw.pgm";
        const Result r = Host({"raw", clip.string(), "5", pgm.string()});
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_TRUE(*theirs == test::ReadFile(pgm));
    }
    if (test::HaveTool("ffprobe")) {
        const auto probe = test::RunCapture("ffprobe -v error -show_entries stream=sample_rate,channels,bits_per_sample "
                                            "-of default=nw=1 " + Quote((clip / "clip.wav").string()));
        ASSERT_TRUE(probe.has_value());
        const std::string text(probe->begin(), probe->end());
        EXPECT_NE(std::string::npos, text.find("sample_rate=48000")) << text;
        EXPECT_NE(std::string::npos, text.find("channels=2")) << text;
        EXPECT_NE(std::string::npos, text.find("bits_per_sample=24")) << text;
    }
    const Result bad = RunProgram(LUMIVAR_SAMPLE_CLIP_PROGRAM, {});
    EXPECT_EQ(2, bad.code);
    EXPECT_NE(std::string::npos, bad.err.find("lumivar-sample-clip: "));
}

// ---- info against exiftool and ffprobe, develop against the buffer ----------------------------------------

TEST(HostCliPocl, InfoAgreesWithExiftoolAndFfprobeAndPngsHoldTheBufferValues) {
    if (!HavePoclEnvironment())
        GTEST_SKIP() << "XDG_DATA_HOME / POCL_CACHE_DIR not set (source scripts/env.sh)";
    test::TempFolder folder;
    const auto clip = folder.Path() / "A001";
    test::SampleClipOptions options;
    options.width = 128;
    options.height = 72;
    options.frames = 3;
    options.defaultScale = {4, 3, 1, 1};
    test::WriteSampleClip(clip, options);

    const Result info = Host({"info", clip.string()});
    if (info.code != 0 && info.err.find("no OpenCL device") != std::string::npos)
        GTEST_SKIP() << "no OpenCL device";
    ASSERT_EQ(0, info.code) << info.err;
    auto fields = Fields(info.out);
    EXPECT_EQ("cDNG", fields["file type"]);
    EXPECT_EQ("Bgrx", fields["pixel formats"]);
    EXPECT_EQ("3", fields["frames"]);
    EXPECT_NE(std::string::npos, fields["clip record"].find("codec 0 (CinemaDNG), raw format 3")) << info.out;
    EXPECT_NE(std::string::npos, fields["clip record"].find(clip.string())) << info.out;
    EXPECT_NE(std::string::npos, fields["preferred sizes"].find("128x72")) << info.out;

    // Rate, pixel aspect ratio and timecode as exiftool reads the first frame's tags.
    if (test::HaveTool("exiftool")) {
        const auto first = Quote((clip / "A001_000001.dng").string());
        const auto exif = test::RunCapture("exiftool -n -s -s -s -FrameRate -DefaultScale " + first);
        const auto exifTimecode = test::RunCapture("exiftool -s -s -s -TimeCodes " + first);
        ASSERT_TRUE(exif.has_value() && exifTimecode.has_value());
        std::istringstream lines(std::string(exif->begin(), exif->end()));
        std::string rate, scale;
        std::getline(lines, rate);
        std::getline(lines, scale);
        unsigned num = 0, den = 0;
        ASSERT_EQ(2, std::sscanf(fields["frame rate"].c_str(), "%u/%u", &num, &den)) << info.out;
        // exiftool prints the rate to eight decimals.
        EXPECT_NEAR(std::stod(rate), double(num) / den, 1e-7) << rate;
        double sx = 0, sy = 0;
        ASSERT_EQ(2, std::sscanf(scale.c_str(), "%lf %lf", &sx, &sy)) << scale;
        ASSERT_EQ(2, std::sscanf(fields["pixel aspect ratio"].c_str(), "%u/%u", &num, &den)) << info.out;
        EXPECT_NEAR(sx / sy, double(num) / den, 1e-6);
        // exiftool writes the time address as HH:MM:SS.FF.
        std::string timecode(exifTimecode->begin(), exifTimecode->end());
        timecode = timecode.substr(0, timecode.find('\n'));
        if (const size_t dot = timecode.rfind('.'); dot != std::string::npos)
            timecode[dot] = ':';
        EXPECT_EQ(timecode, fields["timecode"]);
        EXPECT_EQ("01:00:00:00", fields["timecode"]);
    }
    // The audio layout as ffprobe reads the WAV beside the frames.
    if (test::HaveTool("ffprobe")) {
        EXPECT_EQ(ExpectedAudioLine(clip / "A001.wav", ProbeAudio(clip / "A001.wav")["bits_per_sample"] + "-bit integer"),
                  fields["audio"]);
    }
    // The audio read through selector 25 peaks where ffmpeg's float decoding of the WAV peaks.
    if (test::HaveTool("ffmpeg")) {
        const auto decoded = FfmpegFloatSamples(clip / "A001.wav");
        ASSERT_FALSE(decoded.empty());
        EXPECT_EQ("6006 sample frames in 2 chunks, peak " + PeakText(decoded, decoded.size() / 4) + " dBFS",
                  fields["audio read"]);
    }

    // Frames 1 and 2 at half size through the program, frame 1 at full size too; each PNG must decode
    // to the frame this process develops through the same plug-in file, scaled.
    const auto out = folder.Path() / "frames";
    const Result half = Host({"develop", clip.string(), "--out", out.string(), "--frames", "1:2", "--size", "half"});
    ASSERT_EQ(0, half.code) << half.err;
    EXPECT_FALSE(std::filesystem::exists(out / "frame_000000.png"));
    ASSERT_TRUE(std::filesystem::exists(out / "frame_000002.png"));
    const auto halfPng = Rgb48FromFfmpeg(out / "frame_000001.png");
    // Played as the editor plays during playback (asynchronous importer, 8 ahead): the same files, and
    // the frame rates of both roads.
    const Result ahead = Host({"develop", clip.string(), "--out", (out / "ahead").string(), "--frames", "1:2", "--size",
                               "half", "--ahead", "8"});
    ASSERT_EQ(0, ahead.code) << ahead.err;
    for (const char* name : {"frame_000001.png", "frame_000002.png"})
        EXPECT_EQ(test::ReadFile(out / name), test::ReadFile(out / "ahead" / name)) << name;
    EXPECT_NE(std::string::npos, ahead.out.find("synchronous: ")) << ahead.out;
    EXPECT_NE(std::string::npos, ahead.out.find("asynchronous, 8 ahead: ")) << ahead.out;
    const Result full = Host({"develop", clip.string(), "--out", (out / "full").string(), "--frames", "1:1",
                              "--format", "tiff"});
    ASSERT_EQ(0, full.code) << full.err;
    const auto fullTiff = Rgb48FromFfmpeg(out / "full" / "frame_000001.tiff");

    TestHost host;
    ASSERT_TRUE(host.UsePoclDevice());
    host.SetCacheEnabled(false);
    {
        hc::PluginSession session(host);
        std::string error;
        ASSERT_TRUE(session.Load(LUMIVAR_PLUGIN_FILE, error)) << error;
        ASSERT_TRUE(session.Open(clip, error)) << error;
        // The program develops with the clip's default settings, as the editor does after import.
        const auto settings = session.StoredRecordWithDefaults();
        ASSERT_EQ(8400u, settings.size());
        for (const auto& [w, h, file] : {std::tuple{64u, 36u, halfPng}, std::tuple{128u, 72u, fullTiff}}) {
            prsdk::PPixHandle frame = session.Frame(1, w, h, settings, error);
            ASSERT_NE(nullptr, frame) << error;
            const auto* pixels = host.Frame(frame);
            const auto expected = ExpectedRgb(pixels->Pixels(), pixels->rowBytes, w, h);
            host.ReleaseFrame(frame);
            ASSERT_EQ(expected.size(), file.size()) << w;
            EXPECT_TRUE(expected == file) << w;
            // The red patch (second row, first column) develops red.
            const auto rect = test::SampleClipPatchRect(0, 1, 128, 72);
            const uint32_t step = 128 / w;
            const size_t at = (size_t(rect[1] + rect[3] / 2) / step * w + (rect[0] + rect[2] / 2) / step) * 3;
            EXPECT_GT(file[at], file[at + 1] * 2) << w;
            EXPECT_GT(file[at], file[at + 2] * 2) << w;
        }
        session.Close();
        session.Unload();
    }
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}

// A clip folder whose sound is 32-bit float (ffmpeg's WAVE_FORMAT_EXTENSIBLE form and a recorder's
// format tag 3): the editor is told host sample type 6 with the file's channels, and selector 25 read
// in chunks gives ffmpeg's float decode bit for bit; `info` prints its audio line and peak.
TEST(HostCliPocl, FloatWavPlaysAsFfmpegDecodesIt) {
    if (!HavePoclEnvironment())
        GTEST_SKIP() << "XDG_DATA_HOME / POCL_CACHE_DIR not set (source scripts/env.sh)";
    if (!test::HaveTool("ffmpeg") || !test::HaveTool("ffprobe"))
        GTEST_SKIP() << "ffmpeg or ffprobe not installed";
    test::TempFolder folder;
    const auto made = folder / "made.wav";
    ASSERT_TRUE(test::RunCapture("ffmpeg -v error -nostdin -y -f lavfi -i sine=f=440:d=0.5:sample_rate=48000 -ac 2 "
                                 "-af volume=0.7 -c:a pcm_f32le -rf64 never " + Quote(made.string())));
    std::vector<std::filesystem::path> wavs = {made};
    const auto real = std::filesystem::path(LUMIVAR_REAL_FIXTURES) / "wav" / "hound_waveformatex-ieeefloat-44100Hz-mono.wav";
    if (std::filesystem::exists(real))
        wavs.push_back(real);
    else
        std::cout << "[   INFO   ] " << real << " not present: only the ffmpeg-made float file is played\n";

    TestHost host;
    ASSERT_TRUE(host.UsePoclDevice());
    host.SetCacheEnabled(false);
    for (const auto& wav : wavs) {
        SCOPED_TRACE(wav.filename().string());
        const auto clip = folder.Path() / wav.stem();
        lt::WriteClip(clip, {test::BuildDng(lt::StripFrame(1, {}, 64, 36))}, 1);
        std::filesystem::copy_file(wav, clip / "sound.wav");
        auto probe = ProbeAudio(wav);
        const auto decoded = FfmpegFloatSamples(wav);
        ASSERT_FALSE(decoded.empty());

        const Result info = Host({"info", clip.string()});
        if (info.err.find("no OpenCL device") != std::string::npos)
            GTEST_SKIP() << "no OpenCL device";
        ASSERT_EQ(0, info.code) << info.err;
        auto fields = Fields(info.out);
        EXPECT_EQ(ExpectedAudioLine(wav, "32-bit float"), fields["audio"]) << info.out;
        const std::string read = fields["audio read"];
        EXPECT_NE(std::string::npos, read.find("peak " + PeakText(decoded, decoded.size() / 4) + " dBFS")) << read;

        hc::PluginSession session(host);
        std::string error;
        ASSERT_TRUE(session.Load(LUMIVAR_PLUGIN_FILE, error)) << error;
        ASSERT_TRUE(session.Open(clip, error)) << error;
        ASSERT_TRUE(session.Report().hasAudio);
        EXPECT_EQ(6u, session.Report().sampleType);
        EXPECT_EQ(probe["channels"], std::to_string(session.Report().channels));
        // Odd chunks, so that chunk edges fall inside the file and at its end.
        const hc::AudioRead audio = session.ReadAudio(1001, UINT64_MAX);
        EXPECT_EQ(0, audio.result);
        ASSERT_EQ(decoded.size(), audio.samples.size() * 4);
        EXPECT_EQ(0, std::memcmp(decoded.data(), audio.samples.data(), decoded.size())) << "not bit for bit";
        session.Close();
        session.Unload();
    }
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}

// The mean of every sample of a written 16-bit image, as ffmpeg decodes it.
double MeanOfImage(const std::filesystem::path& image) {
    const auto samples = Rgb48FromFfmpeg(image);
    double sum = 0;
    for (uint16_t v : samples)
        sum += v;
    return samples.empty() ? -1 : sum / double(samples.size());
}

// develop without --prefs starts from the settings the editor takes at import: the clip's metadata
// with its .as-shot sidecars applied, farthest global file first and the clip's own file last.
TEST(HostCliPocl, DevelopAndInfoUseTheClipsSidecars) {
    if (!HavePoclEnvironment())
        GTEST_SKIP() << "XDG_DATA_HOME / POCL_CACHE_DIR not set (source scripts/env.sh)";
    if (!test::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    test::TempFolder folder;
    const auto shoot = folder.Path() / "shoot";
    const auto clip = shoot / "A001";
    // 12-bit values in a 16-bit frame: a dark frame, far from clipping after +1 EV.
    test::DngFrame dark = lt::StripFrame(1, {}, 64, 36);
    dark.segments = {test::PackRows(test::GradientNoise(64, 36, 12, 1), 64, 16)};
    lt::WriteClip(clip, {test::BuildDng(dark)}, 1);
    auto write = [](const std::filesystem::path& file, const std::string& text) {
        test::WriteFile(file, std::vector<uint8_t>(text.begin(), text.end()));
    };
    // Develops frame 0 and answers the mean of the written image; the info fields beside it.
    auto developed = [&](const std::string& name) {
        const Result r = Host({"develop", clip.string(), "--out", (folder / name).string()});
        EXPECT_EQ(0, r.code) << r.err;
        return MeanOfImage(folder / name / "frame_000000.png");
    };
    auto info = [&] {
        const Result r = Host({"--verbose", "info", clip.string()});
        EXPECT_EQ(0, r.code) << r.err;
        return std::pair{Fields(r.out)["default settings"], r.err};
    };

    const Result first = Host({"info", clip.string()});
    if (first.err.find("no OpenCL device") != std::string::npos)
        GTEST_SKIP() << "no OpenCL device";
    const std::string asShot = Fields(first.out)["default settings"];
    EXPECT_EQ(0u, asShot.find("white balance ")) << "the metadata's white balance only: " << first.out;
    const double plain = developed("plain");

    write(shoot / "A001.as-shot", R"({"exposure-ev": 1})");
    const double brighter = developed("plus1");
    EXPECT_GT(brighter, plain * 1.3) << plain;

    // Both global files apply, the nearer over the farther, and the clip's own file over both.
    write(shoot / "global.as-shot", R"({"exposure-ev": -3, "color-space": "Rec.2020"})");
    write(folder / "global.as-shot", R"({"exposure-ev": 3, "color-space": "ACES AP1", "gamma-space": "sRGB"})");
    EXPECT_EQ("exposure +1 EV, " + asShot + ", gamma sRGB, colour space Rec.2020", info().first);

    // A broken farthest file is logged by path; the nearer one still applies, and the frame is the
    // one that file alone gives.
    std::filesystem::remove(shoot / "global.as-shot");
    write(folder / "global.as-shot", R"({"exposure-ev": )");
    const auto [fields, log] = info();
    EXPECT_EQ("exposure +1 EV, " + asShot, fields);
    EXPECT_NE(std::string::npos, log.find("Failed to load and apply sidecar: " + (folder / "global.as-shot").string()))
        << log;
    EXPECT_EQ(brighter, developed("plus1-again"));
}

// A size the clip does not offer is refused before any frame request, naming the sizes it offers.
TEST(HostCliPocl, DevelopAtASizeTheClipLacksNamesTheSizesItOffers) {
    if (!HavePoclEnvironment())
        GTEST_SKIP() << "XDG_DATA_HOME / POCL_CACHE_DIR not set (source scripts/env.sh)";
    test::TempFolder folder;
    const auto clip = folder.Path() / "clip";
    // 250 x 130: the half size, 125 x 65, has odd sides.
    lt::WriteClip(clip, {test::BuildDng(lt::StripFrame(1, {}, 250, 130))}, 1);
    const Result r = Host({"--verbose", "develop", clip.string(), "--out", (folder / "out").string(), "--size", "half"});
    if (r.err.find("no OpenCL device") != std::string::npos)
        GTEST_SKIP() << "no OpenCL device";
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("offers no half size (125x65); it offers: 250x130")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("SDKGetSourceVideo")) << "a frame was requested";
    EXPECT_FALSE(std::filesystem::exists(folder / "out" / "frame_000000.png"));
}

// ---- playback ahead of need --------------------------------------------------------------------------------

namespace {

// A kind of clip the host tests make: three frames that differ, written into a folder (or a file).
struct AheadKind {
    std::string name;
    std::function<void(const std::filesystem::path&)> write;
    bool half = true;      // the clip offers the half size
    std::string extension; // of a clip that is one file
};

constexpr uint32_t kAheadFrames = 3;

void WriteDngFrames(const std::filesystem::path& clip, const std::function<test::DngFrame(uint32_t)>& frame) {
    std::vector<std::vector<uint8_t>> files;
    for (uint32_t i = 0; i < kAheadFrames; ++i)
        files.push_back(test::BuildDng(frame(i)));
    lt::WriteClip(clip, files, 1);
}

// A short stereo tone beside the frames: 16-bit integer, or 32-bit float.
void WriteTone(const std::filesystem::path& file, bool floatSamples) {
    std::vector<uint8_t> samples;
    for (int i = 0; i < 4800; ++i) {
        const double v = 0.5 * std::sin(i * 0.0575);
        for (int channel = 0; channel < 2; ++channel) {
            if (floatSamples) {
                const float f = static_cast<float>(v);
                uint8_t bytes[4];
                std::memcpy(bytes, &f, 4);
                samples.insert(samples.end(), bytes, bytes + 4);
            } else {
                const auto word = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767)));
                samples.push_back(static_cast<uint8_t>(word));
                samples.push_back(static_cast<uint8_t>(word >> 8));
            }
        }
    }
    lt::WavWriter()
        .Chunk("fmt ", floatSamples ? lt::FmtBody(3, 2, 48000, 8, 32) : lt::FmtBody(1, 2, 48000, 4, 16))
        .Chunk("data", samples)
        .Write(file);
}

std::vector<AheadKind> AheadKinds() {
    return {
        {"sample clip (lossless 12-bit) with its WAV",
         [](const auto& clip) {
             test::SampleClipOptions options;
             options.width = 128;
             options.height = 72;
             options.frames = kAheadFrames;
             test::WriteSampleClip(clip, options);
         }},
        {"12-bit packed strips, 16-bit WAV",
         [](const auto& clip) {
             WriteDngFrames(clip, [](uint32_t i) { return Uncompressed("", 64, 36, 12, false, i).frame; });
             WriteTone(clip / "sound.wav", false);
         }},
        {"16-bit strips, 32-bit float WAV",
         [](const auto& clip) {
             WriteDngFrames(clip, [](uint32_t i) { return lt::StripFrame(4 + i, {}, 64, 36); });
             WriteTone(clip / "sound.wav", true);
         }},
        // 34 x 30: the half size, 17 x 15, has odd sides and is not offered.
        {"14-bit packed, big-endian file",
         [](const auto& clip) { WriteDngFrames(clip, [](uint32_t i) { return Uncompressed("", 34, 30, 14, true, i).frame; }); },
         false},
        {"8-bit CFA strips", [](const auto& clip) { WriteDngFrames(clip, [](uint32_t i) { return lt::StripFrame(7 + i, {}, 64, 36, 8); }); }},
        {"8-bit linear strips",
         [](const auto& clip) {
             WriteDngFrames(clip, [](uint32_t i) {
                 auto frame = lt::StripFrame(10 + i, {}, 64, 36, 8);
                 frame.photometric = 34892;
                 frame.cfa = false;
                 return frame;
             });
         }},
        {"lossless JPEG, one strip, 12-bit",
         [](const auto& clip) { WriteDngFrames(clip, [](uint32_t i) { return Lossless("", 64, 32, 12, 1, false, i).frame; }); }},
        // 80 x 50: the half size, 40 x 25, is not offered.
        {"lossless JPEG tiles with partial edge tiles, two components",
         [](const auto& clip) { WriteDngFrames(clip, [](uint32_t i) { return Lossless("", 80, 50, 14, 2, true, i).frame; }); },
         false},
        // 74 x 42 less the crop 8, 6, 4, 2: 60 x 36, half 30 x 18. The cache's workers decode with
        // decompression sessions of their own.
        {"ProRes RAW .mov",
         [](const auto& clip) {
             test::PRRawClipSpec spec;
             spec.frames = kAheadFrames;
             spec.width = 74;
             spec.height = 42;
             spec.header.crop = {8, 6, 4, 2};
             test::WriteFile(clip, test::BuildPRRawClip(spec));
         },
         true, ".mov"},
    };
}

// The line of a program's output that starts with `start`, without its end of line.
std::string LineStartingWith(const std::string& text, const std::string& start) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0)
            return line;
    return {};
}

// Develops the clip at each size it offers, with and without --ahead 8, and checks that both write the
// same files byte for byte. Returns the rates of both roads as the program prints them, one line per
// size; "no OpenCL device" when there is none.
std::string CheckDevelopAhead(const AheadKind& kind, const std::filesystem::path& clip) {
    SCOPED_TRACE(kind.name);
    std::string rates;
    for (const std::string size : {"full", "half"}) {
        if (size == "half" && !kind.half)
            continue;
        SCOPED_TRACE(size);
        const auto plainOut = clip.parent_path() / (clip.filename().string() + "-" + size);
        const auto aheadOut = clip.parent_path() / (clip.filename().string() + "-" + size + "-ahead");
        const Result plain = Host({"develop", clip.string(), "--out", plainOut.string(), "--size", size});
        if (plain.err.find("no OpenCL device") != std::string::npos)
            return "no OpenCL device";
        EXPECT_EQ(0, plain.code) << plain.err;
        const Result ahead = Host({"develop", clip.string(), "--out", aheadOut.string(), "--size", size, "--ahead", "8"});
        EXPECT_EQ(0, ahead.code) << ahead.err;
        if (plain.code != 0 || ahead.code != 0)
            continue;
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(plainOut)) {
            const auto name = entry.path().filename();
            ++files;
            EXPECT_TRUE(test::ReadFile(entry.path()) == test::ReadFile(aheadOut / name)) << name;
        }
        EXPECT_EQ(kAheadFrames, files);
        EXPECT_EQ(files, static_cast<size_t>(std::distance(std::filesystem::directory_iterator(aheadOut),
                                                           std::filesystem::directory_iterator())));
        const std::string synchronous = LineStartingWith(ahead.out, "synchronous: ");
        const std::string asynchronous = LineStartingWith(ahead.out, "asynchronous, 8 ahead: ");
        EXPECT_FALSE(synchronous.empty()) << ahead.out;
        EXPECT_FALSE(asynchronous.empty()) << ahead.out;
        rates += "[   INFO   ] " + kind.name + ", " + size + ": " + synchronous + "; " + asynchronous + "\n";
    }
    return rates;
}

} // namespace

// develop --ahead 8 (the asynchronous importer, frames announced ahead and fetched each on its own
// thread) writes the same files as develop, byte for byte, for every kind of clip the host tests make,
// at both sizes where the clip offers them; both rates are printed.
TEST(HostCliPocl, DevelopAheadWritesTheFilesOfDevelopForEveryClipKind) {
    if (!HavePoclEnvironment())
        GTEST_SKIP() << "XDG_DATA_HOME / POCL_CACHE_DIR not set (source scripts/env.sh)";
    test::TempFolder folder;
    int index = 0;
    for (const AheadKind& kind : AheadKinds()) {
        const auto clip = folder.Path() / ("clip" + std::to_string(index++) + kind.extension);
        kind.write(clip);
        const std::string rates = CheckDevelopAhead(kind, clip);
        if (rates == "no OpenCL device")
            GTEST_SKIP() << rates;
        std::cout << rates << std::flush;
    }
}

// ---- bad arguments and bad files ---------------------------------------------------------------------------

TEST(HostCliErrors, BadArgumentsAndBadFilesExitNonZeroWithAMessage) {
    test::TempFolder folder;
    const auto clip = folder.Path() / "clip";
    lt::WriteClip(clip, {test::BuildDng(lt::StripFrame(1, {}, 64, 36))}, 1);
    const auto broken = folder.Path() / "broken";
    auto bytes = test::BuildDng(lt::StripFrame(1, {}, 64, 36));
    bytes.resize(bytes.size() / 3);
    lt::WriteClip(broken, {bytes}, 1);
    test::WriteFile(folder / "short.prefs", std::vector<uint8_t>(100));

    const std::string c = clip.string(), out = (folder / "out").string(), pgm = (folder / "x.pgm").string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, 2, "no command"},
        {{"bogus"}, 2, "unknown command"},
        {{"info"}, 2, "info takes one clip"},
        {{"info", c, c}, 2, "info takes one clip"},
        {{"develop", c}, 2, "--out"},
        {{"develop", "--out", out}, 2, "needs a clip"},
        {{"develop", c, "--out"}, 2, "needs a value"},
        {{"develop", c, "--out", out, "--size", "quarter"}, 2, "full or half"},
        {{"develop", c, "--out", out, "--format", "jpeg"}, 2, "png or tiff"},
        {{"develop", c, "--out", out, "--frames", "3:1"}, 2, "A <= B"},
        {{"develop", c, "--out", out, "--frames", "x"}, 2, "--frames"},
        {{"develop", c, "--out", out, "--wobble"}, 2, "unknown option"},
        {{"develop", c, "--out", out, "--ahead", "0"}, 2, "--ahead wants a frame count"},
        {{"raw", c, "first", pgm}, 2, "index"},
        {{"raw", c, "0"}, 2, "raw takes"},
        {{"--plugin"}, 2, "--plugin needs"},
        {{"raw", (folder / "nowhere").string(), "0", pgm}, 1, "not a CinemaDNG clip folder"},
        {{"raw", c, "1", pgm}, 1, "outside the clip"},
        {{"raw", broken.string(), "0", pgm}, 1, "lumivar-host: "},
        {{"raw", c, "0", (folder / "no" / "x.pgm").string()}, 1, "cannot create"},
        {{"develop", c, "--out", out, "--prefs", (folder / "short.prefs").string()}, 1, "8400 bytes"},
        {{"develop", c, "--out", out, "--prefs", (folder / "none.prefs").string()}, 1, "cannot read"},
        {{"--plugin", (folder / "none.prm").string(), "info", c}, 1, "cannot load the plug-in file"},
    };
    for (const auto& k : cases) {
        std::string joined;
        for (const auto& a : k.args)
            joined += " " + a;
        SCOPED_TRACE(joined);
        const Result r = Host(k.args);
        EXPECT_EQ(k.code, r.code) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(k.message)) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("AddressSanitizer")) << r.err;
    }
}

TEST(HostCliErrors, ClipsThePlugInRefusesExitNonZeroWithAMessage) {
    if (!HavePoclEnvironment())
        GTEST_SKIP() << "XDG_DATA_HOME / POCL_CACHE_DIR not set (source scripts/env.sh)";
    test::TempFolder folder;
    const auto empty = folder.Path() / "empty";
    std::filesystem::create_directories(empty);
    const auto clip = folder.Path() / "clip";
    lt::WriteClip(clip, {test::BuildDng(lt::StripFrame(1, {}, 64, 36))}, 1);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"info", (folder / "nowhere").string()},
             {"info", empty.string()},
             {"develop", empty.string(), "--out", (folder / "out").string()},
             {"develop", clip.string(), "--out", (folder / "out").string(), "--frames", "0:5"},
         }) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const Result r = Host(args);
        if (r.err.find("no OpenCL device") != std::string::npos)
            GTEST_SKIP() << "no OpenCL device";
        EXPECT_EQ(1, r.code) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("lumivar-host: ")) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("host check failed")) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("Sanitizer")) << r.err;
    }
}
