// 12-bit DCT segments through DCMTK's codec, and lossless streams from DCMTK's encoder.
#include "io/dng/JpegSegment.h"
#include "io/dng/ReaderDNG.h"

#include "fixtures/dng/DcmtkJpegEncoder.h"
#include "fixtures/dng/DngWriter.h"
#include "fixtures/dng/Samples.h"
#include "fixtures/dng/Tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace velkor::lumivar;

namespace {

constexpr uint16_t kW = 48, kH = 32;

// Scans from the start and returns the offset of the first 0xFF byte followed by code, or npos
// when none follows. Every caller here indexes past the result unchecked, so the marker must be in
// the stream.
size_t FindMarker(const std::vector<uint8_t>& s, uint8_t code) {
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == code) return i;
    return std::string::npos;
}

core::eError Dct(const std::vector<uint8_t>& jpeg, uint32_t bits, std::vector<uint16_t>& out, uint32_t w = kW,
                 uint32_t h = kH) {
    // The 0xBEEF fill shows which samples the decoder never wrote. The refused-segment test relies
    // on it.
    out.assign(size_t{w} * h, 0xBEEF);
    const uint32_t dims[2] = {w, h};
    // dims is {width, height}. bits is the frame depth that the decoded 12-bit samples are scaled
    // to.
    return io::dng::DecodeJpegSegment(out.data(), jpeg.data(), jpeg.size(), dims, bits);
}

} // namespace

// Assumes the marker is present in the stream.
TEST(DctJpeg, TwelveBitSegmentsDecodeAndScaleToTheFrameDepth) {
    const auto source = test::GradientNoise(kW, kH, 12, 77, 20.0);
    const auto jpeg = test::EncodeDct12(source, kW, kH, 98);
    // A SOF segment is FF C1, two length bytes and then the precision byte, so offset +4 reads P.
    ASSERT_EQ(jpeg[FindMarker(jpeg, 0xC1) + 4], 12) << "a 12-bit SOF1 stream";
    std::vector<uint16_t> twelve, fourteen, sixteen;
    ASSERT_EQ(Dct(jpeg, 12, twelve), core::ERROR_NONE);
    int worst = 0;
    // Records the largest absolute sample error between the lossy decode and the source.
    for (size_t i = 0; i < source.size(); ++i) worst = std::max(worst, std::abs(int(twelve[i]) - int(source[i])));
    EXPECT_LT(worst, 64) << "lossy, but close to the source";
    ASSERT_EQ(Dct(jpeg, 14, fourteen), core::ERROR_NONE);
    ASSERT_EQ(Dct(jpeg, 16, sixteen), core::ERROR_NONE);
    for (size_t i = 0; i < source.size(); ++i) {
        // Scaling is a left shift by bits - 12. A 12-bit 1000 comes out as 4000 at 14 bits and
        // 16000 at 16 bits.
        ASSERT_EQ(fourteen[i], twelve[i] * 4) << i;
        ASSERT_EQ(sixteen[i], twelve[i] * 16) << i;
    }
    // The checks above run without ffmpeg. Only the cross-check against ffmpeg below is skipped.
    if (!test::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    test::TempFolder tmp;
    test::WriteFile(tmp / "s.jpg", jpeg);
    const auto raw = test::RunCapture("ffmpeg -v error -f jpeg_pipe -i " + (tmp / "s.jpg").string() +
                                      " -f rawvideo -pix_fmt gray16le -");
    ASSERT_TRUE(raw.has_value());
    ASSERT_EQ(raw->size(), source.size() * 2);
    for (size_t i = 0; i < source.size(); ++i) {
        // The gray16le bytes are little-endian. Shifting right by 4 compares them at 12 bits, and
        // a difference of one code value is accepted.
        const int ff = ((*raw)[2 * i] | (*raw)[2 * i + 1] << 8) >> 4;
        ASSERT_LE(std::abs(ff - int(twelve[i])), 1) << "sample " << i;
    }
}

TEST(DctJpeg, RefusedAndCorruptSegments) {
    const auto source = test::GradientNoise(kW, kH, 12, 78, 20.0);
    const auto jpeg = test::EncodeDct12(source, kW, kH);
    const size_t sof = FindMarker(jpeg, 0xC1);
    struct Row { const char* why; std::vector<uint8_t> bytes; uint32_t w, h; core::eError expected; };
    std::vector<Row> rows;
    // Returns a copy of the stream with one byte replaced.
    auto patched = [&](size_t at, uint8_t v) { auto s = jpeg; s[at] = v; return s; };
    // Precision 8 or 16 in the SOF1 header is reported with the same code as a wrong frame size.
    rows.push_back({"8-bit precision", patched(sof + 4, 8), kW, kH, core::ERROR_DECODED_SIZE_MISMATCH});
    rows.push_back({"16-bit SOF1", patched(sof + 4, 16), kW, kH, core::ERROR_DECODED_SIZE_MISMATCH});
    // The caller asks for 33 rows from a 32-row stream.
    rows.push_back({"size mismatch", jpeg, kW, kH + 1, core::ERROR_DECODED_SIZE_MISMATCH});
    // Zeroing byte 1 turns FF D8 into FF 00, so the stream no longer starts with SOI.
    rows.push_back({"no SOI", patched(1, 0), kW, kH, core::ERROR_READ_FAILED});
    {
        auto s = jpeg;
        const size_t dht = FindMarker(s, 0xC4);
        // Offsets dht+5 to dht+20 hold the 16 code-length counts. Setting each to 255 declares 16
        // x 255 = 4080 codes.
        for (size_t i = dht + 5; i < dht + 21; ++i) s[i] = 0xFF;  // code counts far beyond 256
        rows.push_back({"corrupt Huffman table", s, kW, kH, core::ERROR_READ_FAILED});
    }
    {
        auto s = jpeg;
        const size_t sos = FindMarker(s, 0xDA);
        // Only FF DA is kept; the scan header's length and fields are cut away.
        s.resize(sos + 2);
        rows.push_back({"cut inside the scan header", s, kW, kH, core::ERROR_READ_FAILED});
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        std::vector<uint16_t> out;
        EXPECT_EQ(Dct(r.bytes, 12, out, r.w, r.h), r.expected);
        // Only size-mismatch refusals are checked for an untouched 0xBEEF buffer.
        if (r.expected == core::ERROR_DECODED_SIZE_MISMATCH)
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 0xBEEF; }));
    }
    // Random damage never ends the process.
    for (int seed = 0; seed < 20; ++seed) {
        auto s = jpeg;
        // Seeding per pass makes each of the 20 damaged streams reproducible.
        std::srand(seed);
        // Eight bytes are flipped with XOR 0x5A. The offset is sos+10 plus rand() % (size - sos -
        // 12), which ranges from sos+10 to size-3, so the SOS header bytes and the final two bytes
        // stay intact.
        for (int k = 0; k < 8; ++k) s[FindMarker(s, 0xDA) + 10 + std::rand() % (s.size() - FindMarker(s, 0xDA) - 12)] ^= 0x5A;
        std::vector<uint16_t> out;
        (void)Dct(s, 12, out);
    }
}

TEST(DctJpeg, DngFramesWithDctSegments) {
    // The image is twice kH tall, so it splits into two 32-row strips.
    const auto source = test::GradientNoise(kW, kH * 2, 12, 79, 20.0);
    std::vector<std::vector<uint8_t>> segments = {test::EncodeDct12(test::Rows(source, kW, 0, kH), kW, kH),
                                                  test::EncodeDct12(test::Rows(source, kW, kH, kH), kW, kH)};
    std::vector<uint16_t> first, second;
    ASSERT_EQ(Dct(segments[0], 12, first), core::ERROR_NONE);
    ASSERT_EQ(Dct(segments[1], 12, second), core::ERROR_NONE);
    // The expected frame is the two strips' separate decodes stacked top to bottom.
    first.insert(first.end(), second.begin(), second.end());
    for (uint16_t bits : {12, 16, 14}) {
        SCOPED_TRACE(bits);
        test::DngFrame f;
        f.width = kW;
        f.height = kH * 2;
        f.bits = bits;
        // Compression 7 is the TIFF JPEG code. rowsPerStrip of kH makes each segment one strip.
        f.compression = 7;
        f.rowsPerStrip = kH;
        f.segments = segments;
        const auto file = test::BuildDng(f);
        io::dng::ReaderDNG reader(file.data(), file.size());
        std::vector<uint8_t> out, scratch;
        if (bits == 14) {
            EXPECT_FALSE(reader.RequiresLibjpeg()) << "only 12 and 16 bits go to the DCT decoder";
            EXPECT_EQ(reader.ReadImageData(out, false, scratch, nullptr), core::ERROR_FAILED);
            continue;
        }
        ASSERT_TRUE(reader.RequiresLibjpeg());
        ASSERT_EQ(reader.ReadImageData(out, true, scratch, nullptr), core::ERROR_NONE);
        std::vector<uint16_t> samples(first.size());
        // The reader hands back bytes. They are copied into 16-bit samples in host byte order.
        std::memcpy(samples.data(), out.data(), samples.size() * 2);
        // Expected samples are the 12-bit decode shifted by bits - 12: unchanged at 12 bits, times
        // 16 at 16 bits.
        for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], first[i] << (bits - 12)) << i;
    }
}

TEST(DctJpeg, DcmtkLosslessStreamsDecodeExactly) {
    // Seven predictors times Pt 0 and 2 make 14 streams.
    for (int predictor = 1; predictor <= 7; ++predictor) {
        for (int pt : {0, 2}) {
            SCOPED_TRACE("predictor " + std::to_string(predictor) + " Pt " + std::to_string(pt));
            const auto source = test::GradientNoise(kW, kH, 16, 80 + predictor, 300.0);
            const auto jpeg = test::EncodeDcmtkLossless16(source, kW, kH, predictor, pt);
            std::vector<uint16_t> out(source.size());
            const uint32_t dims[2] = {kW, kH};
            ASSERT_EQ(io::dng::DecodeLosslessJpegSegment(out.data(), jpeg.data(), jpeg.size(), dims), core::ERROR_NONE);
            // The point transform drops the low Pt bits, so a source of 1001 with Pt 2 decodes as
            // 250.
            for (size_t i = 0; i < source.size(); ++i) ASSERT_EQ(out[i], source[i] >> pt) << i;
        }
    }
    if (!test::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    // DCMTK's predictor 6 confirmed by an independent decoder.
    const auto source = test::GradientNoise(kW, kH, 16, 86, 300.0);
    const auto jpeg = test::EncodeDcmtkLossless16(source, kW, kH, 6);
    test::TempFolder tmp;
    test::WriteFile(tmp / "s.ljpg", jpeg);
    const auto raw = test::RunCapture("ffmpeg -v error -f jpeg_pipe -i " + (tmp / "s.ljpg").string() +
                                      " -f rawvideo -pix_fmt gray16le -");
    ASSERT_TRUE(raw.has_value());
    ASSERT_EQ(raw->size(), source.size() * 2);
    // The lossless decode must match the full 16-bit source exactly, with no shift.
    for (size_t i = 0; i < source.size(); ++i) ASSERT_EQ((*raw)[2 * i] | (*raw)[2 * i + 1] << 8, source[i]) << i;
}
