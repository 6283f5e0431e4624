// Raw samples of generated DNG frames against dcraw's document mode (`dcraw -D -4 -c`), bit for bit.
#include "io/dng/ReaderDNG.h"

#include "fixtures/dng/DngWriter.h"
#include "fixtures/dng/LosslessJpegEncoder.h"
#include "fixtures/dng/Samples.h"
#include "fixtures/dng/Tools.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velkor::lumivar;
using test::DngFrame;

namespace {

struct Case {
    std::string name;
    DngFrame frame;
    // Every case's source samples, row by row.
    std::vector<uint16_t> image;  // the samples dcraw should report (width x height)
};

// Reads the frame into a byte buffer laid out at the padded size and copies it into 16-bit
// samples, copying no more than the smaller of the two. It then keeps the first width samples of
// each padded row, so row y starts at y * padded.x in the copy and at y * width in the result.
std::vector<uint16_t> OurSamples(const std::vector<uint8_t>& file, const DngFrame& f) {
    io::dng::ReaderDNG reader(file.data(), file.size());
    EXPECT_TRUE(reader.IsValid());
    std::vector<uint8_t> out, scratch;
    EXPECT_EQ(reader.ReadImageData(out, false, scratch, nullptr), core::eError::ERROR_NONE);
    const glm::ivec2 padded = reader.PaddedDimensions();
    std::vector<uint16_t> all(static_cast<size_t>(padded.x) * padded.y);
    std::memcpy(all.data(), out.data(), std::min(out.size(), all.size() * 2));
    // The padded image row by row: cut the padding.
    std::vector<uint16_t> image(size_t{f.width} * f.height);
    for (uint32_t y = 0; y < f.height; ++y) {
        std::memcpy(&image[size_t{y} * f.width], &all[size_t{y} * padded.x], size_t{f.width} * 2);
    }
    return image;
}

// Splits the image into strips of rowsPerStrip rows, and the last strip takes what is left: 30
// rows in strips of 8 gives 8, 8, 8 and 6. Each strip is packed at the given bit depth and byte
// order.
Case Uncompressed(const std::string& name, uint32_t w, uint32_t h, int bits, bool big, uint32_t rowsPerStrip) {
    Case c{name, {}, test::GradientNoise(w, h, bits, w * 7 + h + bits, 30.0)};
    c.frame.width = w;
    c.frame.height = h;
    c.frame.bits = static_cast<uint16_t>(bits);
    c.frame.bigEndian = big;
    c.frame.rowsPerStrip = rowsPerStrip;
    for (uint32_t y = 0; y < h; y += rowsPerStrip) {
        const uint32_t n = std::min(rowsPerStrip, h - y);
        c.frame.segments.push_back(test::PackRows(test::Rows(c.image, w, y, n), w, bits, big));
    }
    return c;
}

// Lossless strips: `components` 1 codes each strip row as X = width, 2 as X = width / 2 with Ns 2.
Case LosslessStrips(const std::string& name, uint32_t w, uint32_t h, int bits, int components, int predictor,
                    uint32_t stripRows, uint32_t restartRows = 0) {
    // Each strip is one lossless JPEG of stripRows rows, with width / components samples per
    // component row. The restart interval counts those row units: width 40 with two components
    // restarting every row gives an interval of 20.
    Case c{name, {}, test::GradientNoise(w, h, bits, w + predictor * 31 + components, 40.0)};
    c.frame.width = w;
    c.frame.height = h;
    c.frame.bits = static_cast<uint16_t>(bits);
    c.frame.compression = 7;
    c.frame.rowsPerStrip = stripRows;
    for (uint32_t y = 0; y < h; y += stripRows) {
        test::LosslessJpegOptions o;
        o.precision = bits;
        o.components = components;
        o.width = w / components;
        o.height = stripRows;
        o.predictor = predictor;
        o.restartInterval = restartRows * o.width;
        c.frame.segments.push_back(test::EncodeLosslessJpeg(test::Rows(c.image, w, y, stripRows), o));
    }
    return c;
}

Case LosslessTiles(const std::string& name, uint32_t w, uint32_t h, uint32_t tw, uint32_t tl, int components,
                   int predictor) {
    Case c{name, {}, test::GradientNoise(w, h, 14, w + h + predictor + components, 40.0)};
    c.frame.width = w;
    c.frame.height = h;
    c.frame.bits = 14;
    c.frame.compression = 7;
    c.frame.tiled = true;
    c.frame.tileWidth = tw;
    c.frame.tileLength = tl;
    c.frame.previewIfd0 = true;
    // The loops run while a tile starts inside the image, so edge tiles reach past it: 80 x 50 in
    // 32 x 32 tiles gives three columns starting at 0, 32 and 64, and two rows starting at 0 and
    // 32, which is six tiles.
    for (uint32_t ty = 0; ty * tl < h; ++ty) {
        for (uint32_t tx = 0; tx * tw < w; ++tx) {
            test::LosslessJpegOptions o;
            o.precision = 14;
            o.components = components;
            o.width = tw / components;
            o.height = tl;
            o.predictor = predictor;
            c.frame.segments.push_back(test::EncodeLosslessJpeg(test::Tile(c.image, w, h, tw, tl, tx, ty), o));
        }
    }
    return c;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back(Uncompressed("16-bit II, one strip", 40, 30, 16, false, 30));
    cases.push_back(Uncompressed("16-bit MM, one strip", 40, 30, 16, true, 30));
    cases.push_back(Uncompressed("16-bit II, strips of 8 rows", 40, 30, 16, false, 8));
    cases.push_back(Uncompressed("16-bit MM, strips of 8 rows", 40, 30, 16, true, 8));
    // Packed widths are chosen so some rows end mid-byte: 35 samples at 12 bits is 420 bits (52.5
    // bytes), and 34 at 14 bits is 476 bits (59.5 bytes).
    cases.push_back(Uncompressed("12-bit packed", 40, 30, 12, false, 30));
    cases.push_back(Uncompressed("12-bit packed, odd width (rows end mid-byte)", 35, 30, 12, false, 30));
    cases.push_back(Uncompressed("10-bit packed", 40, 30, 10, false, 30));
    cases.push_back(Uncompressed("10-bit packed, rows of 37.5 bytes", 30, 30, 10, false, 30));
    cases.push_back(Uncompressed("14-bit packed", 40, 30, 14, false, 30));
    cases.push_back(Uncompressed("14-bit packed, width 34", 34, 30, 14, true, 10));
    // Covers each lossless predictor from 1 to 7 on a single strip.
    for (int p = 1; p <= 7; ++p)
        cases.push_back(LosslessStrips("lossless one component, predictor " + std::to_string(p), 40, 32, 14, 1, p, 32));
    cases.push_back(LosslessStrips("lossless two components", 40, 32, 16, 2, 1, 32));
    cases.push_back(LosslessStrips("lossless restart every row", 40, 32, 14, 1, 1, 32, 1));
    cases.push_back(LosslessStrips("lossless restart every second row", 40, 32, 14, 1, 1, 32, 2));
    cases.push_back(LosslessStrips("lossless two components, restart every row", 40, 32, 14, 2, 1, 32, 1));
    for (int p : {1, 6, 7}) {
        cases.push_back(LosslessTiles("tiles, one component, predictor " + std::to_string(p), 64, 64, 32, 32, 1, p));
        cases.push_back(LosslessTiles("tiles, two components, predictor " + std::to_string(p), 64, 64, 32, 32, 2, p));
    }
    cases.push_back(LosslessTiles("partial edge tiles 80 x 50 in 32 x 32", 80, 50, 32, 32, 2, 1));
    cases.push_back(LosslessTiles("partial edge tiles, one component", 80, 50, 32, 32, 1, 7));
    return cases;
}

} // namespace

// Each case is written to the same temporary file and read by dcraw in document mode as a 16-bit
// PGM, with its stderr discarded. An empty result means dcraw refused the file. dcraw is first
// checked against the source samples, then this reader against dcraw, so a failure shows which
// side departs.
TEST(ReaderDngDcraw, SamplesEqualDcrawDocumentMode) {
    if (!test::HaveTool("dcraw")) GTEST_SKIP() << "dcraw not installed";
    test::TempFolder tmp;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const auto file = test::BuildDng(c.frame);
        const auto path = tmp / "frame.dng";
        test::WriteFile(path, file);
        const auto pgm = test::RunCapture("dcraw -D -4 -c " + path.string() + " 2>/dev/null");
        ASSERT_TRUE(pgm.has_value()) << "dcraw refused the file";
        const auto parsed = test::ParsePgm16(*pgm);
        ASSERT_TRUE(parsed.has_value());
        ASSERT_EQ(parsed->width, c.frame.width);
        ASSERT_EQ(parsed->height, c.frame.height);
        EXPECT_EQ(parsed->samples, c.image) << "dcraw disagrees with the source";
        EXPECT_EQ(OurSamples(file, c.frame), parsed->samples) << "we disagree with dcraw";
    }
}
