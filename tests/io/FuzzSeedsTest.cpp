// Regenerates the committed seed corpora of the DNG fuzz targets (disabled; run by hand with
// --gtest_also_run_disabled_tests --gtest_filter='*WriteDngFuzzSeeds').
#include "AacInputs.h"
#include "fixtures/audio/AacLoopFuzzInput.h"
#include "fixtures/dng/DcmtkJpegEncoder.h"
#include "fixtures/dng/DngWriter.h"
#include "fixtures/dng/LosslessJpegEncoder.h"
#include "fixtures/dng/Samples.h"
#include "fixtures/dng/Tools.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace velkor::lumivar;

// Files go straight into the source tree under fuzz/io/dng and overwrite any with the same name.
TEST(FuzzSeeds, DISABLED_WriteDngFuzzSeeds) {
    const std::filesystem::path root = std::filesystem::path(LUMIVAR_SOURCE_DIR) / "fuzz/io/dng";
    // The reader corpus takes whole DNG files. The segment corpus takes bare JPEG segments behind
    // a 4-byte size header.
    const auto readerSeeds = root / "reader/corpus", segmentSeeds = root / "segment/corpus";
    int n = 0;
    // n counts up across calls, so the four frames land in frame0.dng to frame3.dng in the order
    // written.
    auto frame = [&](test::DngFrame f) { test::WriteFile(readerSeeds / ("frame" + std::to_string(n++) + ".dng"), test::BuildDng(f)); };
    const auto image = test::GradientNoise(24, 22, 12, 1);
    test::DngFrame f;
    f.width = 24;
    f.height = 22;
    f.bits = 12;
    // The first frame is one uncompressed strip of 12-bit packed rows.
    f.segments = {test::PackRows(image, 24, 12)};
    // These are DNG IFD0 tags: FrameRate 24000/1001, TimeCodes, ActiveArea {1, 2, 21, 23},
    // DefaultCropOrigin, DefaultCropSize and BlackLevel 64. The EXIF entry 34855 is the ISO value
    // 800.
    f.ifd0 = {test::TiffEntry::Rational(51044, {24000, 1001}), test::TiffEntry::Byte(51043, {0x12, 0x34, 0x56, 0x01}),
              test::TiffEntry::Long(50829, {1, 2, 21, 23}), test::TiffEntry::Long(50719, {1, 1}),
              test::TiffEntry::Long(50720, {20, 18}), test::TiffEntry::Short(50714, {64})};
    f.exif = {test::TiffEntry::Short(34855, {800})};
    frame(f);
    // The second frame reuses f with every tag above and changes only byte order, preview
    // placement and depth.
    f.bigEndian = true;
    f.previewIfd0 = true;
    f.bits = 16;
    f.segments = {test::PackRows(image, 24, 16, true)};
    frame(f);
    // The third frame is 32 x 32 at 14 bits, split into 2 x 2 tiles of 16 x 16, each a lossless
    // JPEG segment.
    test::DngFrame c;
    c.width = 32;
    c.height = 32;
    c.bits = 14;
    c.compression = 7;
    c.tiled = true;
    c.tileWidth = 16;
    c.tileLength = 16;
    const auto big = test::GradientNoise(32, 32, 14, 2);
    for (uint32_t ty = 0; ty < 2; ++ty)
        for (uint32_t tx = 0; tx < 2; ++tx) {
            // Each 16 x 16 tile is coded with two components at width 8, so a JPEG row of 8 x 2
            // samples covers one 16-sample tile row.
            test::LosslessJpegOptions o;
            o.precision = 14;
            o.components = 2;
            o.width = 8;
            o.height = 16;
            // The outer loop is ty and the inner is tx, so tiles go in row order: top-left,
            // top-right, bottom-left, bottom-right.
            c.segments.push_back(test::EncodeLosslessJpeg(test::Tile(big, 32, 32, 16, 16, tx, ty), o));
        }
    // LinearizationTable, a raw-directory tag, with four entries.
    c.raw = {test::TiffEntry::Short(50712, {0, 100, 200, 300})};
    // These are ColorMatrix2 (identity), CalibrationIlluminant2 17, ForwardMatrix1 and
    // ForwardMatrix2.
    c.ifd0 = {test::TiffEntry::SRationalOf(50722, {1, 0, 0, 0, 1, 0, 0, 0, 1}), test::TiffEntry::Short(50779, {17}),
              test::TiffEntry::SRationalOf(50964, {0.6, 0.3, 0.06, 0.25, 0.7, 0.05, 0.05, 0.1, 0.67}),
              test::TiffEntry::SRationalOf(50965, {0.6, 0.3, 0.06, 0.25, 0.7, 0.05, 0.05, 0.1, 0.67})};
    frame(c);
    test::DngFrame d;
    d.width = 16;
    d.height = 16;
    d.bits = 12;
    d.compression = 7;
    // The fourth frame holds one 16 x 16 12-bit DCT segment under JPEG compression.
    d.segments = {test::EncodeDct12(test::GradientNoise(16, 16, 12, 3), 16, 16)};
    frame(d);

    // The header is width then height, each big-endian 16-bit, with the width's top bit flagging a
    // DCT segment. For example, w 16, h 16 with DCT gives 0x80 0x10 0x00 0x10. Widths must stay
    // below 32768 to keep that bit free.
    auto segment = [&](const std::string& name, uint16_t w, uint16_t h, bool dct, const std::vector<uint8_t>& s) {
        std::vector<uint8_t> b = {static_cast<uint8_t>((w >> 8) | (dct ? 0x80 : 0)), static_cast<uint8_t>(w),
                                  static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)};
        b.insert(b.end(), s.begin(), s.end());
        test::WriteFile(segmentSeeds / name, b);
    };
    // The seed rises per stream, so each segment gets different random samples.
    uint32_t seed = 10;
    for (int pred : {1, 4, 6, 7}) {
        for (int ns : {1, 2}) {
            test::LosslessJpegOptions o;
            o.precision = 14;
            o.components = ns;
            // 16 / ns keeps a row at 16 samples (X 8 for two components). 16 x 8 = 128 matches the
            // samples drawn.
            o.width = 16 / ns;
            o.height = 8;
            o.predictor = pred;
            // Only predictor 1 restarts, once per JPEG row. Only predictor 6 uses codes longer
            // than 8 bits.
            o.restartInterval = pred == 1 ? o.width : 0;
            o.longCodes = pred == 6;
            segment("ljpeg_p" + std::to_string(pred) + "_n" + std::to_string(ns), 16, 8, false,
                    test::EncodeLosslessJpeg(test::RandomSamples(128, 14, seed++), o));
        }
    }
    // A 16-bit DCMTK lossless stream with predictor 6, 16 x 8.
    segment("dcmtk_lossless", 16, 8, false, test::EncodeDcmtkLossless16(test::GradientNoise(16, 8, 16, 5), 16, 8, 6));
    // Only this seed sets the DCT bit in its header.
    segment("dct12", 16, 16, true, test::EncodeDct12(test::GradientNoise(16, 16, 12, 6), 16, 16));
}

// Regenerates the AAC decode fuzz target's seeds from the ffmpeg-made fixtures (disabled; run by hand
// after the fixture step with --gtest_also_run_disabled_tests --gtest_filter='*WriteAacFuzzSeeds').
TEST(FuzzSeeds, DISABLED_WriteAacFuzzSeeds) {
    namespace aac_seeds = velkor::lumivar::testing;
    // The fixture step writes its files here and a "done" marker when it finishes.
    const std::filesystem::path fixtures = LUMIVAR_MOV_FIXTURES;
    const std::filesystem::path seeds = std::filesystem::path(LUMIVAR_SOURCE_DIR) / "fuzz/io/aac/corpus";
    ASSERT_TRUE(std::filesystem::exists(fixtures / "done")) << "run the io_mov_ffmpeg_fixtures step first";
    // Creating the folder lets a first run succeed on a fresh checkout.
    std::filesystem::create_directories(seeds);
    // Every seed gets these same three requests, replacing whatever the input held.
    const std::vector<aac_seeds::AacFuzzRequest> requests{{0, 1024}, {1500, 1920}, {9000, 4096}};
    const auto write = [&](const std::string& name, aac_seeds::AacFuzzInput input) {
        input.requests = requests;
        test::WriteFile(seeds / name, aac_seeds::WriteAacFuzzInput(input));
    };
    // The stereo input is kept because the malformed cases are derived from it.
    const auto stereo = aac_seeds::AacInputFromFile(fixtures / "aac.mov");
    write("stereo_48k", stereo);
    write("mono_44k", aac_seeds::AacInputFromFile(fixtures / "aac44m.mov"));
    write("stereo_noise_substitution", aac_seeds::AacInputFromFile(fixtures / "a_aac.mov", 10));
    // One seed per malformed case, named after the case.
    for (const auto& c : aac_seeds::MalformedAacCases(stereo)) {
        write(c.name, c.input);
    }
}

// Writes the AAC decode-loop fuzz target's seeds: a plain codec and one script per kind of trouble
// (disabled; run by hand with --gtest_also_run_disabled_tests --gtest_filter='*WriteAacLoopFuzzSeeds').
TEST(FuzzSeeds, DISABLED_WriteAacLoopFuzzSeeds) {
    namespace loop = velkor::lumivar::testing;
    using loop::eBlockFrames;
    using loop::eBlockTime;
    const std::filesystem::path seeds = std::filesystem::path(LUMIVAR_SOURCE_DIR) / "fuzz/io/aac/loop-corpus";
    std::filesystem::create_directories(seeds);
    // Answers as the script codes them.
    constexpr uint8_t ok = 0, failed = 1, needInput = 2, notCreated = 3;
    // Codes for the first argument of FeedByte, 0 to 3.
    constexpr uint8_t one = 0, none = 1, two = 2, twice = 3;
    // Every seed shares one stream and differs only in its script and its channel count and rate.
    const auto write = [&](const std::string& name, std::vector<uint8_t> script, uint64_t channels = 2,
                           uint64_t rate = 48000) {
        loop::AacLoopFuzzInput input;
        input.script = std::move(script);
        input.stream.channels = channels;
        input.stream.sampleRate = rate;
        // Two fixed config bytes shared by every seed.
        input.stream.config = {0x11, 0x90};
        for (uint8_t p = 0; p < 13; ++p) {
            // Packet 6 is empty. The other twelve are 8 bytes, each filled with its own index.
            input.stream.packets.push_back(std::vector<uint8_t>(p == 6 ? 0 : 8, p));
        }
        // Four requests: the three of the decode seeds plus {5000, 3000}.
        input.stream.requests = {{0, 1024}, {1500, 1920}, {5000, 3000}, {9000, 4096}};
        test::WriteFile(seeds / name, loop::WriteAacLoopFuzzInput(input));
    };
    // An all-ok reset and an ok block at packet time with 1024 frames, reused across scripts.
    const uint8_t plainReset = loop::ResetByte(ok, ok, 0);
    const uint8_t plainBlock = loop::BlockByte(eBlockTime::PACKET, eBlockFrames::F1024, ok);
    // An empty script.
    write("plain", {});
    write("plain_mono_44k", {}, 1, 44100);
    write("plain_six_channels_7350", {}, 6, 7350);
    write("plain_48_channels_96k", {}, 48, 96000);
    // Feeds of one, none, twice and two packets, separated by plain blocks.
    write("missing_and_repeated",
          {plainReset, loop::FeedByte(one, ok), plainBlock, loop::FeedByte(none, ok), loop::FeedByte(twice, ok),
           plainBlock, loop::FeedByte(two, ok), plainBlock, plainBlock});
    // The reset's third argument is 1 here, and blocks answer needInput and failed between feeds.
    write("held_back_and_lost",
          {loop::ResetByte(ok, ok, 1), loop::FeedByte(one, ok),
           loop::BlockByte(eBlockTime::PACKET, eBlockFrames::F1024, needInput), loop::FeedByte(two, ok),
           loop::BlockByte(eBlockTime::PACKET, eBlockFrames::F1024, failed), plainBlock, loop::FeedByte(one, ok),
           loop::BlockByte(eBlockTime::PACKET, eBlockFrames::F1024, needInput)});
    // Some block bytes take operand bytes after them. Besides the commented ones, the first FRAME
    // operand is four big-endian bytes giving 0x1770 = 6000, and NEAR_MAX and NEGATIVE each take
    // one byte, 3.
    write("times",
          {plainReset, loop::FeedByte(two, ok), loop::BlockByte(eBlockTime::NONE, eBlockFrames::F1024, ok),
           loop::BlockByte(eBlockTime::PACKET_FRAMES, eBlockFrames::F1024, ok), 0xFE, 0x0C, // -500 frames
           loop::FeedByte(two, ok), loop::BlockByte(eBlockTime::AFTER_LAST, eBlockFrames::F1024, ok),
           loop::BlockByte(eBlockTime::PACKET_TICKS, eBlockFrames::F1024, ok), 0xF6,  // -10 ticks
           loop::FeedByte(two, ok), loop::BlockByte(eBlockTime::FRAME, eBlockFrames::F1024, ok), 0, 0, 0x17, 0x70,
           loop::BlockByte(eBlockTime::FRAME, eBlockFrames::F1024, ok), 0x10, 0, 0, 0,  // far past the range
           loop::FeedByte(two, ok), loop::BlockByte(eBlockTime::NEAR_MAX, eBlockFrames::F1024, ok), 3,
           loop::BlockByte(eBlockTime::NEGATIVE, eBlockFrames::F1024, ok), 3});
    // Covers every eBlockFrames value. SHORT and ANY carry trailing operand bytes like the time
    // operands above.
    write("frames",
          {plainReset, loop::FeedByte(two, ok), loop::BlockByte(eBlockTime::PACKET, eBlockFrames::ZERO, ok),
           loop::BlockByte(eBlockTime::PACKET, eBlockFrames::SHORT, ok), 99, loop::FeedByte(two, ok),
           loop::BlockByte(eBlockTime::PACKET, eBlockFrames::F960, ok),
           loop::BlockByte(eBlockTime::AFTER_LAST, eBlockFrames::ONE, ok), loop::FeedByte(two, ok),
           loop::BlockByte(eBlockTime::PACKET, eBlockFrames::F2048, ok),
           loop::BlockByte(eBlockTime::PACKET, eBlockFrames::F4096, ok), loop::FeedByte(one, ok),
           loop::BlockByte(eBlockTime::PACKET, eBlockFrames::ANY, ok), 0x20, 0x00});
    // Non-ok answers come in each of the first two reset places and at feeds; every block stays
    // plain.
    write("failures",
          {loop::ResetByte(needInput, ok, 0), loop::ResetByte(failed, ok, 0), loop::ResetByte(ok, failed, 2),
           loop::FeedByte(one, failed), plainBlock, loop::FeedByte(one, needInput), plainBlock,
           loop::FeedByte(one, notCreated), plainBlock, loop::ResetByte(ok, notCreated, 3)});
    // After two fed packets and one plain block, the last block answers notCreated.
    write("output_no_longer_matches",
          {plainReset, loop::FeedByte(one, ok), plainBlock, loop::FeedByte(one, ok),
           loop::BlockByte(eBlockTime::PACKET, eBlockFrames::F1024, notCreated)});
}
