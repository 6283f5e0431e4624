/*
 * Round-trips streams from the test lossless JPEG encoder through DecodeLosslessJpegSegment. Each
 * decode must equal the source shifted right by Al, and a second decode with the fast paths turned
 * off must equal the first. Further tests cover a tile coded at half width with two components,
 * the first-row predictor, and malformed or cut streams with the code each must return. Refusals
 * other than read failures must leave the caller's 0xBEEF fill untouched. Invalid codes must read
 * as zero differences, and ScanJpegFrameHeader is checked. A last test, skipped without ffmpeg,
 * compares one-component streams with ffmpeg's decode.
 */
#include "io/dng/JpegSegment.h"

#include "fixtures/dng/LosslessJpegEncoder.h"
#include "fixtures/dng/Samples.h"
#include "fixtures/dng/Tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace velkor::lumivar;
using test::LosslessJpegOptions;

namespace {

// Turns the decoder's fast paths off for its lifetime. On destruction it switches them back on,
// not to whatever setting was in force before.
struct FastPathsOff {
    FastPathsOff() { io::dng::detail::SetLosslessFastPaths(false); }
    ~FastPathsOff() { io::dng::detail::SetLosslessFastPaths(true); }
};

core::eError Decode(const std::vector<uint8_t>& jpeg, uint32_t w, uint32_t h, std::vector<uint16_t>& out) {
    // Samples still 0xBEEF afterwards are ones the decoder never wrote.
    out.assign(static_cast<size_t>(w) * h, 0xBEEF);
    // The width is in segment samples, which for Ns components is the JPEG X times Ns.
    const uint32_t dims[2] = {w, h};
    return io::dng::DecodeLosslessJpegSegment(out.data(), jpeg.data(), jpeg.size(), dims);
}

// The expected decode under point transform Al: 1000 >> 2 = 250.
std::vector<uint16_t> Shifted(std::vector<uint16_t> v, int al) {
    for (auto& s : v) s = static_cast<uint16_t>(s >> al);
    return v;
}

// One round-trip case: its label, the encoder options, and whether the random source is replaced
// by a checkerboard.
struct RoundTrip {
    const char* why;
    LosslessJpegOptions o;
    bool checkerboard = false;
};

// Argument order is precision, components, X, Y, predictor. All other options keep their defaults.
LosslessJpegOptions Opt(int p, int ns, uint32_t x, uint32_t y, int pred) {
    LosslessJpegOptions o;
    o.precision = p;
    o.components = ns;
    o.width = x;
    o.height = y;
    o.predictor = pred;
    return o;
}

std::vector<RoundTrip> RoundTrips() {
    std::vector<RoundTrip> rows;
    // Predictors 0 to 7 times Ns 1 to 4 give 32 cases, all at P 14, 37 x 11.
    for (int pred = 0; pred <= 7; ++pred) {
        for (int ns = 1; ns <= 4; ++ns) rows.push_back({"every predictor and component count", Opt(14, ns, 37, 11, pred)});
    }
    for (int p : {2, 8, 12, 16}) rows.push_back({"precisions", Opt(p, 1, 24, 9, 1)});
    // One case each for Al 0 to 3.
    for (int al = 0; al <= 3; ++al) {
        auto o = Opt(14, 2, 20, 8, 6);
        o.pointTransform = al;
        rows.push_back({"point transform: samples come out as source >> Al", o});
    }
    {
        auto o = Opt(12, 1, 16, 12, 1);
        // With X 16, RI 16 is one row and RI 32 is two. The RI 15 case reuses o, so it keeps P 12
        // and X 16.
        o.restartInterval = 16;
        rows.push_back({"restart every row", o});
        o.restartInterval = 32;
        rows.push_back({"restart every second row", o});
        o.restartInterval = 15;
        o.restartMarkers = false;
        rows.push_back({"RI = X - 1 without markers never restarts", o});
        // Reassigning o drops the restartMarkers = false set for the previous case.
        o = Opt(16, 2, 16, 12, 7);
        o.restartInterval = 32;
        rows.push_back({"restarts with two components, predictor 7", o});
    }
    {
        auto o = Opt(16, 2, 21, 9, 4);
        o.longCodes = true;
        rows.push_back({"codes longer than 8 bits", o});
        o = Opt(16, 1, 16, 16, 1);
        o.longCodes = true;
        rows.push_back({"SSSS 16 from a 0/65535 checkerboard", o, true});
        o = Opt(16, 1, 16, 16, 7);
        rows.push_back({"SSSS 16 with the optimal table", o, true});
    }
    {
        auto o = Opt(12, 2, 10, 10, 1);
        o.fillBytes = true;
        o.appBeforeSof = true;
        o.dhtAfterSof = true;
        o.restartInterval = 10;
        // RI 10 equals X 10, so there is one restart per row.
        rows.push_back({"fill bytes, APP/COM before SOF, DHT after SOF", o});
        o = Opt(12, 2, 10, 10, 1);
        o.sof = 0xC0;
        rows.push_back({"SOF0 decoded as lossless", o});
        o.sof = 0xC1;
        rows.push_back({"SOF1 decoded as lossless", o});
        o.sof = 0xC3;
        // Two components share one Huffman table.
        o.sharedTable = true;
        rows.push_back({"one table for both components", o});
    }
    return rows;
}

} // namespace

TEST(LosslessJpeg, EncoderStreamsDecodeToSourceShiftedByAl) {
    uint32_t seed = 1;
    for (const auto& row : RoundTrips()) {
        SCOPED_TRACE(row.why);
        const auto& o = row.o;
        SCOPED_TRACE("P " + std::to_string(o.precision) + " Ns " + std::to_string(o.components) + " pred " +
                     std::to_string(o.predictor) + " Al " + std::to_string(o.pointTransform));
        // Total samples are X x Y x Ns.
        const size_t n = static_cast<size_t>(o.width) * o.height * o.components;
        std::vector<uint16_t> source = test::RandomSamples(n, o.precision, seed++);
        if (row.checkerboard) {
            // With Ns 1, i / width is the row, so (column + row) & 1 alternates 0 and 65535 along
            // rows and columns alike.
            for (size_t i = 0; i < n; ++i) source[i] = ((i + i / o.width) & 1) ? 65535 : 0;
        }
        const auto jpeg = test::EncodeLosslessJpeg(source, o);
        // The segment's shape: one JPEG row is one segment row of X x Ns samples.
        const uint32_t w = o.width * o.components, h = o.height;
        std::vector<uint16_t> out;
        ASSERT_EQ(Decode(jpeg, w, h, out), core::eError::ERROR_NONE);
        EXPECT_EQ(out, Shifted(source, o.pointTransform));
        // Declared after the first decode, so that decode uses the fast paths and the second the
        // general path. It is destroyed at the end of each pass, so the next case starts fast
        // again.
        FastPathsOff off;
        std::vector<uint16_t> general;
        ASSERT_EQ(Decode(jpeg, w, h, general), core::eError::ERROR_NONE);
        EXPECT_EQ(general, out) << "fast path differs from the general path";
    }
}

TEST(LosslessJpeg, TileCodedAsHalfWidthTwoComponentsFillsTheTileInOrder) {
    // 256 x 256 tile as Y 256, X 128, Ns 2 and as Y 128, X 256, Ns 2: both pass the size test and
    // give the samples in their stored order.
    const auto tile = test::GradientNoise(256, 256, 12, 5);
    for (uint32_t x : {128u, 256u}) {
        // Y is 65536 / (2 x X): X 128 gives 256 rows and X 256 gives 128. Either way X x 2 x Y =
        // 65536 = 256 x 256.
        auto o = Opt(12, 2, x, 65536 / (2 * x), 1);
        std::vector<uint16_t> out;
        ASSERT_EQ(Decode(test::EncodeLosslessJpeg(tile, o), 256, 256, out), core::eError::ERROR_NONE);
        EXPECT_EQ(out, tile);
    }
}

TEST(LosslessJpeg, FirstRowStartsFromHalfRangeLessPointTransform) {
    // P 14, Al 1: the first sample is predicted by 4096, so an all-zero difference stream of a
    // constant image reproduces 4096 >> 0 for the coded values.
    auto o = Opt(14, 1, 8, 2, 1);
    o.pointTransform = 1;
    std::vector<uint16_t> source(16, 8192);  // coded as 4096: every difference is 0
    std::vector<uint16_t> out;
    ASSERT_EQ(Decode(test::EncodeLosslessJpeg(source, o), 8, 2, out), core::eError::ERROR_NONE);
    EXPECT_EQ(out, std::vector<uint16_t>(16, 4096));
}

namespace {

// Byte surgery on an encoded stream.
size_t FindMarker(const std::vector<uint8_t>& s, uint8_t code) {
    // Finds only the first occurrence, so each offset points at the first marker with that code.
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == code) return i;
    return std::string::npos;
}

// By default a P 12, one-component 8 x 8 stream of random samples drawn with seed 9.
std::vector<uint8_t> Base(LosslessJpegOptions o = Opt(12, 1, 8, 8, 1)) {
    return test::EncodeLosslessJpeg(test::RandomSamples(size_t{o.width} * o.height * o.components, o.precision, 9), o);
}

struct BadRow {
    const char* why;
    std::vector<uint8_t> bytes;
    uint32_t w, h;
    core::eError expected;
};

std::vector<BadRow> BadRows() {
    std::vector<BadRow> rows;
    const auto base = Base();
    // Starts from a copy of base unless given a stream, applies f to it and returns it.
    auto patched = [&](auto&& f, std::vector<uint8_t> s = {}) {
        if (s.empty()) s = base;
        f(s);
        return s;
    };
    // Every patch below indexes from a marker's start: +2 and +3 are the length, and +4 is the
    // first payload byte.
    const size_t dht = FindMarker(base, 0xC4), sof = FindMarker(base, 0xC3), sos = FindMarker(base, 0xDA);
    // Byte 1 set to 0xD9 turns SOI into EOI.
    rows.push_back({"no SOI", patched([](auto& s) { s[1] = 0xD9; }), 8, 8, core::eError::ERROR_FAILED});
    rows.push_back({"SOF2 (progressive)", patched([&](auto& s) { s[sof + 1] = 0xC2; }), 8, 8, core::eError::ERROR_FAILED});
    rows.push_back({"SOF9 (arithmetic)", patched([&](auto& s) { s[sof + 1] = 0xC9; }), 8, 8, core::eError::ERROR_FAILED});
    // dht+4 is the class and table byte. 0x10 makes the table an AC table; 0x04 gives it number 4.
    rows.push_back({"AC table", patched([&](auto& s) { s[dht + 4] = 0x10; }), 8, 8, core::eError::ERROR_FAILED});
    rows.push_back({"table number 4", patched([&](auto& s) { s[dht + 4] = 0x04; }), 8, 8, core::eError::ERROR_FAILED});
    {
        // Counts summing to 257 (the DHT length grown to match, so only the sum is wrong).
        std::vector<uint8_t> s(base.begin(), base.begin() + dht);
        s.insert(s.end(), {0xFF, 0xC4});
        // 2 length bytes + 1 class byte + 16 counts + 257 symbols = 276. The counts, 2 at length
        // 15 and 255 at length 16, sum to 257.
        const uint32_t len = 2 + 17 + 257;
        s.push_back(static_cast<uint8_t>(len >> 8));
        s.push_back(static_cast<uint8_t>(len));
        s.push_back(0);
        for (int l = 1; l <= 16; ++l) s.push_back(l == 16 ? 255 : (l == 15 ? 2 : 0));
        s.insert(s.end(), 257, 0);
        // Resuming at sof drops base's own DHT, which runs up to the SOF.
        s.insert(s.end(), base.begin() + sof, base.end());
        rows.push_back({"counts summing to 257", s, 8, 8, core::eError::ERROR_FAILED});
    }
    {
        // Three codes of length 1: over-subscribed; would overflow the look-ahead table.
        std::vector<uint8_t> s(base.begin(), base.begin() + dht);
        // Length 2 + 17 + 3 = 22. There are three codes of length 1, then 15 zero counts and the
        // symbols 0, 1, 2.
        s.insert(s.end(), {0xFF, 0xC4, 0x00, 2 + 17 + 3, 0x00, 3});
        s.insert(s.end(), 15, 0);
        s.insert(s.end(), {0, 1, 2});
        s.insert(s.end(), base.begin() + sof, base.end());
        rows.push_back({"over-subscribed code lengths", s, 8, 8, core::eError::ERROR_FAILED});
        // The same spliced table, with its third symbol changed to 17.
        s[dht + 4 + 17 + 2] = 17;
        s[dht + 4 + 1] = 2;
        s[dht + 4 + 2] = 1;
        rows.push_back({"a symbol above 16", s, 8, 8, core::eError::ERROR_FAILED});
    }
    // The DHT length byte is one short of the table that follows it.
    rows.push_back({"DHT length shorter than its table",
                    patched([&](auto& s) { s[dht + 3] = static_cast<uint8_t>(s[dht + 3] - 1); }), 8, 8,
                    core::eError::ERROR_FAILED});
    {
        // base is cut before its scan and ends in EOI, which gives a size mismatch rather than a
        // header error.
        std::vector<uint8_t> s(base.begin(), base.begin() + sos);
        s.insert(s.end(), {0xFF, 0xD9});
        rows.push_back({"EOI where the scan should be", s, 8, 8, core::eError::ERROR_DECODED_SIZE_MISMATCH});
    }
    // In SOS, +4 is Ns, +5 the first component selector and +6 its table byte. 0x20 selects DC
    // table 2, which no DHT defines.
    rows.push_back({"scan component not in the frame", patched([&](auto& s) { s[sos + 5] = 7; }), 8, 8, core::eError::ERROR_FAILED});
    rows.push_back({"undefined table", patched([&](auto& s) { s[sos + 6] = 0x20; }), 8, 8, core::eError::ERROR_FAILED});
    rows.push_back({"Ns 5", patched([&](auto& s) { s[sos + 4] = 5; }), 8, 8, core::eError::ERROR_FAILED});
    // sof+4 is the frame precision P.
    rows.push_back({"P 0", patched([&](auto& s) { s[sof + 4] = 0; }), 8, 8, core::eError::ERROR_FAILED});
    rows.push_back({"P 17", patched([&](auto& s) { s[sof + 4] = 17; }), 8, 8, core::eError::ERROR_FAILED});
    // sos+9 is the scan's Ah/Al byte. Al 12 with P 12 leaves no bits; base already has P 12, so
    // the second write changes nothing.
    rows.push_back({"Al equal to P", patched([&](auto& s) { s[sos + 9] = 12; s[sof + 4] = 12; }), 8, 8, core::eError::ERROR_FAILED});
    // sof+9 is Nf, after P at +4, Y at +5 and X at +7.
    rows.push_back({"Nf 0", patched([&](auto& s) { s[sof + 9] = 0; }), 8, 8, core::eError::ERROR_FAILED});
    // The caller asks for 8 x 9 from an 8 x 8 stream.
    rows.push_back({"size mismatch", base, 8, 9, core::eError::ERROR_DECODED_SIZE_MISMATCH});
    // A zero X is refused even though the caller's width agrees with it.
    rows.push_back({"X 0", patched([&](auto& s) { s[sof + 7] = 0; s[sof + 8] = 0; }), 0, 8, core::eError::ERROR_DECODED_SIZE_MISMATCH});
    {
        auto o = Opt(12, 1, 8, 8, 1);
        o.restartInterval = 8;
        // The same zero-X patch on a stream that carries a restart interval.
        auto s = Base(o);
        const size_t sof2 = FindMarker(s, 0xC3);
        s[sof2 + 7] = 0;
        s[sof2 + 8] = 0;
        rows.push_back({"X 0 with a restart interval", s, 0, 8, core::eError::ERROR_DECODED_SIZE_MISMATCH});
    }
    // The cut falls halfway between the SOS marker and the end of the stream.
    rows.push_back({"truncated scan", std::vector<uint8_t>(base.begin(), base.begin() + (sos + base.size()) / 2), 8, 8,
                    core::eError::ERROR_READ_FAILED});
    // The cut falls 6 bytes into the SOF segment, inside Y.
    rows.push_back({"truncated header", std::vector<uint8_t>(base.begin(), base.begin() + sof + 6), 8, 8,
                    core::eError::ERROR_READ_FAILED});
    {
        auto s = base;
        s.insert(s.end(), {1, 2, 3, 4, 0xFF, 0xD9});
        // Bytes after EOI are ignored, and a segment that ends without EOI still decodes.
        rows.push_back({"trailing bytes after EOI", s, 8, 8, core::eError::ERROR_NONE});
        s = base;
        s.resize(s.size() - 2);
        rows.push_back({"segment ending without EOI", s, 8, 8, core::eError::ERROR_NONE});
    }
    {
        // RI not a multiple of X, markers written: a row runs into a marker mid-way.
        auto o = Opt(12, 1, 8, 8, 1);
        o.restartInterval = 12;
        // With X 8, RI 12 puts the first restart 4 samples into the second row, and RI 7 puts one
        // before each row's last sample.
        rows.push_back({"restart markers in the middle of rows", Base(o), 8, 8, core::eError::ERROR_READ_FAILED});
        o.restartInterval = 7;
        rows.push_back({"RI = X - 1 with markers", Base(o), 8, 8, core::eError::ERROR_READ_FAILED});
    }
    return rows;
}

} // namespace

TEST(LosslessJpeg, MalformedSegmentsAreRefusedWithTheirCode) {
    for (const auto& row : BadRows()) {
        SCOPED_TRACE(row.why);
        std::vector<uint16_t> out;
        EXPECT_EQ(Decode(row.bytes, row.w, row.h, out), row.expected);
        // Read failures are not checked, so only these two codes must leave the buffer untouched.
        if (row.expected == core::eError::ERROR_DECODED_SIZE_MISMATCH || row.expected == core::eError::ERROR_FAILED) {
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 0xBEEF; }))
                << "a refused segment wrote into the caller's buffer";
        }
    }
}

TEST(LosslessJpeg, InvalidCodesCountAsZeroDifference) {
    // A table of one 2-bit code (00, category 0): the stream 0xC0 (11...) holds no valid code.
    std::vector<uint8_t> s = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 2 + 17 + 1, 0x00, 0, 1};
    // Fourteen more zero counts complete the sixteen, then the one symbol, 0.
    s.insert(s.end(), 14, 0);
    s.push_back(0);
    // SOF3 has P 8, Y 1, X 2 and one component. SOS selects table 0, predictor 1 and Al 0.
    s.insert(s.end(), {0xFF, 0xC3, 0, 11, 8, 0, 1, 0, 2, 1, 1, 0x11, 0});
    s.insert(s.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 1, 0, 0});
    // 0x3F begins 00, a valid zero difference. Everything after is 1 bits, including the stuffed
    // FF 00 pairs, which match no code.
    s.insert(s.end(), {0x3F, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xD9});
    std::vector<uint16_t> out;
    ASSERT_EQ(Decode(s, 2, 1, out), core::eError::ERROR_NONE);
    // The first sample is 2^(8 - 1) = 128 plus 0. The second is its left neighbour 128 plus an
    // invalid code read as 0.
    EXPECT_EQ(out, (std::vector<uint16_t>{128, 128}));
}

TEST(LosslessJpeg, FrameHeaderScanFindsPrecisionAndMode) {
    const auto s = Base(Opt(14, 2, 8, 8, 1));
    const auto info = io::dng::ScanJpegFrameHeader(s.data(), s.size());
    EXPECT_TRUE(info.found);
    EXPECT_TRUE(info.Lossless());
    EXPECT_EQ(info.precision, 14);
    // samplesPerLine is the frame's X of 8, not X times Ns.
    EXPECT_EQ(info.samplesPerLine, 8);
    // The first 10 bytes end before any SOF.
    EXPECT_FALSE(io::dng::ScanJpegFrameHeader(s.data(), 10).found);
    // SOI, then an APP0 whose length 0xFFFF runs past the buffer.
    const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF};
    EXPECT_FALSE(io::dng::ScanJpegFrameHeader(junk, sizeof junk).found);
}

TEST(LosslessJpeg, OneComponentStreamsEqualFfmpeg) {
    if (!test::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    test::TempFolder tmp;
    struct Row { int p, pred; uint32_t ri; };
    // Each row is precision, predictor and RI. RI 40 is one row of X 40 and RI 80 two.
    const Row rows[] = {{12, 4, 0}, {13, 5, 40}, {14, 7, 80}, {15, 4, 40}, {16, 5, 80}, {16, 7, 40}, {14, 6, 0}, {12, 1, 40}};
    uint32_t seed = 100;
    for (const auto& r : rows) {
        SCOPED_TRACE("P " + std::to_string(r.p) + " predictor " + std::to_string(r.pred) + " RI " + std::to_string(r.ri));
        auto o = Opt(r.p, 1, 40, 24, r.pred);
        o.restartInterval = r.ri;
        const auto source = test::GradientNoise(40, 24, r.p, seed++, 200.0);
        const auto jpeg = test::EncodeLosslessJpeg(source, o);
        test::WriteFile(tmp / "s.ljpg", jpeg);
        const auto raw = test::RunCapture("ffmpeg -v error -f jpeg_pipe -i " + (tmp / "s.ljpg").string() +
                                          " -f rawvideo -pix_fmt gray16le -");
        ASSERT_TRUE(raw.has_value());
        ASSERT_EQ(raw->size(), source.size() * 2);
        std::vector<uint16_t> ours;
        ASSERT_EQ(Decode(jpeg, 40, 24, ours), core::eError::ERROR_NONE);
        for (size_t i = 0; i < source.size(); ++i) {
            const uint16_t ff = static_cast<uint16_t>((*raw)[2 * i] | (*raw)[2 * i + 1] << 8);
            // ffmpeg's samples are P bits scaled to 16, so P 12 is shifted right by 4 to compare.
            ASSERT_EQ(ff >> (16 - r.p), source[i]) << "ffmpeg sample " << i;
            ASSERT_EQ(ours[i], source[i]) << "our sample " << i;
        }
    }
}
