// The DNG reader on generated frames: directory choice, tag answers with their defaults and error
// texts, sample layouts, and malformed files.
#include "io/dng/ReaderDNG.h"

#include "core/ThreadPool.h"
#include "fixtures/core/ErrorOf.h"
#include "fixtures/dng/DngWriter.h"
#include "fixtures/dng/LosslessJpegEncoder.h"
#include "fixtures/dng/Samples.h"
#include "fixtures/dng/Tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace velkor::lumivar;
using io::dng::ReaderDNG;
using test::DngFrame;
using test::TiffEntry;

namespace {

using test::ErrorOf;

// A 16-bit uncompressed 24 x 22 frame with extra entries.
DngFrame Frame(std::vector<TiffEntry> ifd0 = {}, std::vector<TiffEntry> raw = {}, std::vector<TiffEntry> exif = {}) {
    // This builds the same GradientNoise(24, 22, 16, 3) image that UncompressedLayoutsAndFaults,
    // ByteCountsAreCheckedBeforeUse and SegmentDecoderFailuresPassThrough regenerate, so their
    // decoded samples can be compared with it directly.
    DngFrame f;
    f.width = 24;
    f.height = 22;
    f.bits = 16;
    f.segments = {test::PackRows(test::GradientNoise(24, 22, 16, 3), 24, 16)};
    f.ifd0 = std::move(ifd0);
    // A row that supplies tag 33421 or 33422 in the raw directory clears f.cfa, so the entry the
    // reader sees is the row's own, as the GRBG row relies on.
    for (const auto& e : raw)
        if (e.tag == 33421 || e.tag == 33422) f.cfa = false;
    f.raw = std::move(raw);
    f.exif = std::move(exif);
    return f;
}

// Keeps the file bytes next to the reader built over their pointer. Members are destroyed in
// reverse order, so the reader goes before the buffer it was given.
struct Opened {
    std::vector<uint8_t> bytes;
    std::unique_ptr<ReaderDNG> reader;
};

Opened Open(const DngFrame& f) {
    // The reader is built only after the bytes are inside o. Moving a std::vector hands over its
    // buffer, so data() stays valid when o is returned.
    Opened o{test::BuildDng(f), nullptr};
    o.reader = std::make_unique<ReaderDNG>(o.bytes.data(), o.bytes.size());
    return o;
}

Opened OpenBytes(std::vector<uint8_t> bytes) {
    Opened o{std::move(bytes), nullptr};
    o.reader = std::make_unique<ReaderDNG>(o.bytes.data(), o.bytes.size());
    return o;
}

// Each call gets a fresh scratch buffer, so no state carries over between reads.
core::eError Read(ReaderDNG& r, std::vector<uint8_t>& out, const std::shared_ptr<core::ThreadPool>& pool = nullptr) {
    std::vector<uint8_t> scratch;
    return r.ReadImageData(out, false, scratch, pool);
}

// The caller must make sure bytes holds at least count * 2 bytes, because memcpy copies exactly
// that many.
std::vector<uint16_t> AsSamples(const std::vector<uint8_t>& bytes, size_t count) {
    std::vector<uint16_t> s(count);
    std::memcpy(s.data(), bytes.data(), count * 2);
    return s;
}

} // namespace

TEST(ReaderDng, RawDirectoryIsTheFirstFullResolutionSubIfdAndExifComesFromIt) {
    // ISO appears three times: 800 in IFD0, then 1600 and an exposure index of 3200 in the EXIF
    // directory that hangs off the raw SubIFD.
    DngFrame f = Frame({TiffEntry::Short(34855, {800})}, {}, {TiffEntry::Short(34855, {1600}), TiffEntry::Long(34866, {3200})});
    // With previews in IFD0 and in the first SubIFD, the 24 x 22 dimensions prove that the reader
    // skipped both previews and chose the full-resolution SubIFD.
    f.previewIfd0 = true;
    f.previewSubIfdFirst = true;
    auto o = Open(f);
    ASSERT_TRUE(o.reader->IsValid());
    EXPECT_EQ(o.reader->ImageDimensions(), glm::ivec2(24, 22));
    EXPECT_EQ(o.reader->ISO(), 1600) << "EXIF pointer of the raw SubIFD, not IFD0's ISO";
    EXPECT_EQ(o.reader->ExposureIndex(), 3200);

    // Without preview flags, IFD0 itself is the raw image, and the EXIF ISO of 400 comes through
    // it.
    DngFrame plain = Frame();
    plain.exif = {TiffEntry::Short(34855, {400})};
    auto p = Open(plain);
    ASSERT_TRUE(p.reader->IsValid()) << "no NewSubfileType: IFD0 is the raw image";
    EXPECT_EQ(p.reader->ISO(), 400);
}

TEST(ReaderDng, IsoWithoutExifComesFromIfd0ThenRaw) {
    // The ISO here lives only in the raw directory, with no EXIF directory at all.
    DngFrame f = Frame({}, {TiffEntry::Short(34855, {640})});
    f.previewIfd0 = true;
    auto o = Open(f);
    ASSERT_TRUE(o.reader->ContainsISO());
    EXPECT_EQ(o.reader->ISO(), 640);
    EXPECT_FALSE(o.reader->ContainsExposureIndex());
    // Absent tags throw different texts: "not present" for tag 34866 here, "not found" for ISO
    // below. A caller that matches on these texts has to keep them apart.
    EXPECT_EQ(ErrorOf([&] { (void)o.reader->ExposureIndex(); }), "Invalid TIFF read request, tag 34866 not present");
    auto none = Open(Frame());
    EXPECT_FALSE(none.reader->ContainsISO());
    EXPECT_EQ(ErrorOf([&] { (void)none.reader->ISO(); }), "Invalid TIFF read request, tag 34855 not found");
}

TEST(ReaderDng, TagAnswersAndDefaults) {
    struct Row {
        const char* why;
        std::vector<TiffEntry> ifd0, raw;
        std::function<void(const ReaderDNG&)> check;
    };
    // Each row opens a fresh frame with its entries and runs one check, so rows can't affect each
    // other.
    const std::vector<Row> rows = {
        {"CFAPattern 1,0,2,1 is GRBG", {}, {TiffEntry::Byte(33422, {1, 0, 2, 1})},
         [](const ReaderDNG& r) { EXPECT_EQ(r.CFAPattern(), CFA_PATTERN_GRBG); }},
        {"a 6-byte CFAPattern is unsupported", {}, {TiffEntry::Byte(33422, {0, 1, 1, 2, 0, 1})},
         [](const ReaderDNG& r) { EXPECT_EQ(r.CFAPattern(), CFA_PATTERN_UNSUPPORTED); }},
        {"BlackLevel 256.9 truncates to 256", {TiffEntry::Rational(50714, {2569, 10})}, {},
         [](const ReaderDNG& r) { EXPECT_EQ(r.BlackLevel(), 256); }},
        {"BlackLevel only in the raw directory, first value", {}, {TiffEntry::Short(50714, {64, 65, 66, 67})},
         [](const ReaderDNG& r) { EXPECT_EQ(r.BlackLevel(), 64); }},
        {"WhiteLevel absent at 16 bits", {}, {}, [](const ReaderDNG& r) { EXPECT_EQ(r.WhiteLevel(), 65535u); }},
        {"WhiteLevel present", {TiffEntry::Long(50717, {60000})}, {},
         [](const ReaderDNG& r) { EXPECT_EQ(r.WhiteLevel(), 60000u); }},
        {"defaults of the IFD0 tags", {}, {},
         [](const ReaderDNG& r) {
             EXPECT_EQ(r.BaselineExposure(), 0.0f);
             EXPECT_EQ(r.DefaultScale(), glm::vec2(1.0f, 1.0f));
             EXPECT_EQ(r.DefaultCropOrigin(), std::nullopt);
             EXPECT_EQ(r.Orientation(), 1);
             // With no ActiveArea tag the default is top 0, left 0, bottom 22 (the height), right
             // 24 (the width).
             EXPECT_EQ(r.ActiveArea(), (std::array<uint32_t, 4>{0, 0, 22, 24}));
             EXPECT_FALSE(r.ContainsTimecode());
             EXPECT_FALSE(r.ContainsFramerate());
             EXPECT_EQ(ErrorOf([&] { (void)r.Framerate(); }), "Invalid TIFF read request, tag 51044 not present");
             EXPECT_TRUE(r.LinearizationTable().empty());
             EXPECT_EQ(r.UniqueCameraModel(), "Lumivar Fixture");
             EXPECT_EQ(r.CFARepeatPatternDim(), glm::ivec2(2, 2));
         }},
        {"values of the IFD0 tags",
         {TiffEntry::SRational(50730, {-3, 2}), TiffEntry::Rational(50718, {2, 1, 1, 1}),
          TiffEntry::Long(50719, {8, 6}), TiffEntry::Long(50720, {12, 10}), TiffEntry::Short(274, {6}),
          TiffEntry::Long(50829, {2, 4, 20, 22})},
         {},
         [](const ReaderDNG& r) {
             // The SRATIONAL -3/2 gives -1.5, and the rationals 2/1, 1/1 give a DefaultScale of
             // (2, 1).
             EXPECT_EQ(r.BaselineExposure(), -1.5f);
             EXPECT_EQ(r.DefaultScale(), glm::vec2(2.0f, 1.0f));
             EXPECT_EQ(r.DefaultCropOrigin(), glm::ivec2(8, 6));
             EXPECT_EQ(r.DefaultCropSize(), glm::ivec2(12, 10));
             EXPECT_EQ(r.Orientation(), 6);
             EXPECT_EQ(r.ActiveArea(), (std::array<uint32_t, 4>{2, 4, 20, 22}));
         }},
        {"BaselineExposure 0/0 is 0, never NaN", {TiffEntry::SRational(50730, {0, 0})}, {},
         [](const ReaderDNG& r) { EXPECT_EQ(r.BaselineExposure(), 0.0f); }},
        {"FrameRate 24000/1001", {TiffEntry::Rational(51044, {24000, 1001})}, {},
         [](const ReaderDNG& r) { EXPECT_EQ(r.Framerate(), (maths::Rational{24000, 1001})); }},
        {"FrameRate 30000/1001", {TiffEntry::Rational(51044, {30000, 1001})}, {},
         [](const ReaderDNG& r) { EXPECT_EQ(r.Framerate(), (maths::Rational{30000, 1001})); }},
        {"FrameRate SRATIONAL 25/1 in the raw directory", {}, {TiffEntry::SRational(51044, {25, 1})},
         [](const ReaderDNG& r) { EXPECT_EQ(r.Framerate(), (maths::Rational{25, 1})); }},
        {"FrameRate with a zero term counts as absent", {TiffEntry::Rational(51044, {24, 0})}, {},
         [](const ReaderDNG& r) { EXPECT_FALSE(r.ContainsFramerate()); }},
        {"FrameRate with a negative term counts as absent", {TiffEntry::SRational(51044, {-24, 1})}, {},
         [](const ReaderDNG& r) { EXPECT_FALSE(r.ContainsFramerate()); }},
        {"FrameRate of another type counts as absent", {TiffEntry::Long(51044, {24})}, {},
         [](const ReaderDNG& r) { EXPECT_FALSE(r.ContainsFramerate()); }},
        {"TimeCodes: the first 8 bytes, little-endian", {TiffEntry::Byte(51043, {0x12, 0x34, 0x56, 0x01, 0, 0, 0, 0})}, {},
         [](const ReaderDNG& r) { EXPECT_EQ(r.Timecode(), 0x01563412u); }},
        {"TimeCodes shorter than 8 bytes: the rest is 0", {TiffEntry::Byte(51043, {0x12, 0x34})}, {},
         [](const ReaderDNG& r) { EXPECT_EQ(r.Timecode(), 0x3412u); }},
        {"LinearizationTable of 65536 entries", {}, {[] {
             std::vector<int64_t> v(65536);
             // The table runs downward, from 65535 at index 0 to 0 at index 65535, so front and
             // back catch any reversal or truncation.
             for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int64_t>(65535 - i);
             return TiffEntry::Short(50712, v);
         }()},
         [](const ReaderDNG& r) {
             const auto t = r.LinearizationTable();
             ASSERT_EQ(t.size(), 65536u);
             EXPECT_EQ(t.front(), 65535);
             EXPECT_EQ(t.back(), 0);
         }},
    };
    // SCOPED_TRACE attaches the row's description to any failure inside the loop.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        auto o = Open(Frame(row.ifd0, row.raw));
        ASSERT_TRUE(o.reader->IsValid());
        row.check(*o.reader);
    }
}

TEST(ReaderDng, BigEndianTagsReadInFileOrder) {
    // TimeCodes is BYTE data, which has no byte order, so 0x12, 0x34, 0x56, 0x01 still assemble to
    // 0x01563412 in a big-endian file.
    DngFrame f = Frame({TiffEntry::Rational(51044, {24000, 1001}), TiffEntry::Byte(51043, {0x12, 0x34, 0x56, 0x01})});
    f.bigEndian = true;
    auto o = Open(f);
    EXPECT_EQ(o.reader->Framerate(), (maths::Rational{24000, 1001})) << "numerator first, whatever the byte order";
    EXPECT_EQ(o.reader->Timecode(), 0x01563412u);
}

TEST(ReaderDng, PresentButUnreadableTagsRaiseTheirTexts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        std::vector<TiffEntry> ifd0, raw;
        std::function<void(const ReaderDNG&)> ask;
        std::string text;
    };
    // Moves an entry's value offset far past the end of the file, so the tag is listed but its
    // data can't be read.
    auto pastEnd = [](TiffEntry e) {
        e.forcedOffset = 0x7FFFFFF0;
        return e;
    };
    // Each row stores a tag that exists but has an unusable value: a NaN or an out-of-range float,
    // too few values (one rational for DefaultScale, two longs for ActiveArea) or data past the
    // end. Each must throw the same "not present" text as a missing tag.
    const std::vector<Row> rows = {
        {{TiffEntry::Float(50714, {nan})}, {}, [](const ReaderDNG& r) { (void)r.BlackLevel(); },
         "Invalid TIFF read request, tag 50714 not present"},
        {{TiffEntry::Float(50714, {1e30})}, {}, [](const ReaderDNG& r) { (void)r.BlackLevel(); },
         "Invalid TIFF read request, tag 50714 not present"},
        {{TiffEntry::Float(50719, {nan, 0})}, {}, [](const ReaderDNG& r) { (void)r.DefaultCropOrigin(); },
         "Invalid TIFF read request, tag 50719 not present"},
        {{TiffEntry::Float(50720, {1e12, 10})}, {}, [](const ReaderDNG& r) { (void)r.DefaultCropSize(); },
         "Invalid TIFF read request, tag 50720 not present"},
        {{TiffEntry::Rational(50718, {1, 1})}, {}, [](const ReaderDNG& r) { (void)r.DefaultScale(); },
         "Invalid TIFF read request, tag 50718 not present"},
        {{TiffEntry::Long(50829, {1, 2})}, {}, [](const ReaderDNG& r) { (void)r.ActiveArea(); },
         "Invalid TIFF read request, tag 50829 not present"},
        {{pastEnd(TiffEntry::SRational(50730, {1, 1, 1, 1}))}, {}, [](const ReaderDNG& r) { (void)r.BaselineExposure(); },
         "Invalid TIFF read request, tag 50730 not present"},
        {{}, {pastEnd(TiffEntry::Short(50712, {1, 2, 3, 4}))}, [](const ReaderDNG& r) { (void)r.LinearizationTable(); },
         "Invalid TIFF read request, tag 50712 not present"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto o = Open(Frame(row.ifd0, row.raw));
        ASSERT_TRUE(o.reader->IsValid());
        EXPECT_EQ(ErrorOf([&] { row.ask(*o.reader); }), row.text);
    }
}

TEST(ReaderDng, MissingLayoutTagsRaiseTheirTexts) {
    // Builds a valid frame, then hides one tag by renaming its first directory entry to the
    // unknown tag 0xFFFE.
    auto without = [](uint16_t tag) {
        DngFrame f = Frame();
        auto bytes = test::BuildDng(f);
        // Rename the entry to an unknown tag: the byte patcher keeps every offset valid.
        const uint8_t lo = static_cast<uint8_t>(tag), hi = static_cast<uint8_t>(tag >> 8);
        // The scan starts after the 8-byte header and steps by 2. It matches the tag low byte
        // first, assuming a little-endian file, and requires the next two bytes to form a type of
        // at most 12, so a stray match inside image data is unlikely.
        for (size_t i = 8; i + 12 < bytes.size(); i += 2) {
            if (bytes[i] == lo && bytes[i + 1] == hi && bytes[i + 2] <= 12 && bytes[i + 3] == 0) {
                bytes[i] = 0xFE;
                bytes[i + 1] = 0xFF;
                break;
            }
        }
        return OpenBytes(bytes);
    };
    EXPECT_EQ(ErrorOf([&] { auto o = without(258); (void)o.reader->BitsPerSample(); }),
              "Invalid TIFF read request, no bits per sample data");
    {
        // Without PhotometricInterpretation the directory may or may not be accepted, so the text
        // is checked only when it is.
        auto o = without(262);
        if (o.reader->IsValid()) {
            EXPECT_EQ(ErrorOf([&] { (void)o.reader->IsLinearRaw(); }), "Invalid TIFF read request, no photometric data");
        }
    }
    {
        auto o = without(256);
        EXPECT_FALSE(o.reader->IsValid()) << "libtiff refuses a directory without ImageWidth";
    }
}

TEST(ReaderDng, RawFormatTable) {
    struct Row { uint16_t compression, photometric, bits; eRawFormat expected; };
    // An uncompressed image keeps its stored width (8 bits stays 8, 12 bits widens to 16).
    // Compression 7 always yields a 16-bit format, even for 8-bit CFA data.
    const Row rows[] = {
        {1, 34892, 8, RAW_FORMAT_LINEAR_8},  {1, 34892, 12, RAW_FORMAT_LINEAR_16}, {1, 32803, 8, RAW_FORMAT_CFA_8},
        {1, 32803, 16, RAW_FORMAT_CFA_16},   {7, 34892, 12, RAW_FORMAT_LINEAR_16}, {7, 32803, 8, RAW_FORMAT_CFA_16},
    };
    for (const Row& r : rows) {
        DngFrame f = Frame();
        f.compression = r.compression;
        f.photometric = r.photometric;
        f.bits = r.bits;
        auto o = Open(f);
        EXPECT_EQ(o.reader->RawFormat(), r.expected) << r.compression << "/" << r.photometric << "/" << r.bits;
    }
    DngFrame deflate = Frame();
    deflate.compression = 8;
    auto o = Open(deflate);
    // Compression 8 makes RawFormat throw, and ReadImageData reports ERROR_NOT_SUPPORTED instead
    // of throwing.
    EXPECT_EQ(ErrorOf([&] { (void)o.reader->RawFormat(); }), "Unsupported DNG compression");
    std::vector<uint8_t> out;
    EXPECT_EQ(Read(*o.reader, out), core::eError::ERROR_NOT_SUPPORTED);
    EXPECT_EQ(io::dng::RawFormatBytesPerSample(RAW_FORMAT_CFA_8), 1u);
    // An RGBA_16 sample takes 8 bytes, four channels of two bytes each.
    EXPECT_EQ(io::dng::RawFormatBytesPerSample(RAW_FORMAT_RGBA_16), 8u);
    EXPECT_EQ(ErrorOf([] { (void)io::dng::RawFormatBytesPerSample(RAW_FORMAT_NOT_SET); }), "Unhandled Raw format");
}

TEST(ReaderDng, PackedSamplesUnpack) {
    struct Row { int bits; uint32_t width; std::vector<int64_t> bytes; std::vector<uint16_t> expected; };
    // Samples are packed most significant bit first. 0xAB 0xCD 0xEF splits into 0xABC and 0xDEF.
    // The five 10-bit bytes hold 40 bits, and the seven 14-bit bytes hold 56 bits, both four
    // samples whose first is all ones and whose last is 1.
    const Row rows[] = {
        {12, 2, {0xAB, 0xCD, 0xEF}, {0xABC, 0xDEF}},
        {10, 4, {0xFF, 0xC0, 0x00, 0x00, 0x01}, {1023, 0, 0, 1}},
        {14, 4, {0xFF, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x01}, {16383, 0, 0, 1}},
    };
    for (const Row& r : rows) {
        DngFrame f;
        f.width = r.width;
        f.height = 1;
        f.bits = static_cast<uint16_t>(r.bits);
        std::vector<uint8_t> seg(r.bytes.begin(), r.bytes.end());
        f.segments = {seg};
        auto o = Open(f);
        std::vector<uint8_t> out;
        ASSERT_EQ(Read(*o.reader, out), core::eError::ERROR_NONE) << r.bits;
        EXPECT_EQ(AsSamples(out, r.width), r.expected) << r.bits;
    }
}

TEST(ReaderDng, UncompressedLayoutsAndFaults) {
    const auto image = test::GradientNoise(24, 22, 16, 3);
    struct Row {
        const char* why;
        std::function<void(DngFrame&)> edit;
        core::eError expected;
    };
    // Extra bytes after the segment are ignored, but two bytes short (one 16-bit sample) fails.
    // Three samples per pixel, 9 bits and 32 bits are refused.
    const std::vector<Row> rows = {
        {"byte counts beyond the expected input: only the expected bytes are read",
         [](DngFrame& f) { f.segments[0].resize(f.segments[0].size() + 100, 0xEE); }, core::eError::ERROR_NONE},
        {"too few bytes", [](DngFrame& f) { f.segments[0].resize(f.segments[0].size() - 2); }, core::eError::ERROR_READ_FAILED},
        {"three samples per pixel", [](DngFrame& f) { f.samplesPerPixel = 3; }, core::eError::ERROR_NOT_SUPPORTED},
        {"9 bits per sample", [](DngFrame& f) { f.bits = 9; }, core::eError::ERROR_NOT_SUPPORTED},
        {"32 bits per sample", [](DngFrame& f) { f.bits = 32; }, core::eError::ERROR_NOT_SUPPORTED},
        {"a frame above the size cap",
         [](DngFrame& f) {
             // 40000 x 40000 at 2 bytes per sample would need 3.2e9 bytes. The reader must refuse
             // it, and the 1 GiB bound below shows that out never grew towards that size.
             f.width = 40000;
             f.height = 40000;
         },
         core::eError::ERROR_NOT_SUPPORTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        DngFrame f = Frame();
        row.edit(f);
        auto o = Open(f);
        ASSERT_TRUE(o.reader->IsValid());
        std::vector<uint8_t> out;
        EXPECT_EQ(Read(*o.reader, out), row.expected);
        if (row.expected == core::eError::ERROR_NONE) EXPECT_EQ(AsSamples(out, image.size()), image);
        // This bound is checked for every row, including those that fail.
        EXPECT_LE(out.size(), size_t{1} << 30);
    }
}

TEST(ReaderDng, ByteCountsAreCheckedBeforeUse) {
    struct Row {
        const char* why;
        bool compressed;
        std::vector<int64_t> counts;
        core::eError expected = core::eError::ERROR_READ_FAILED;
    };
    // Uncompressed reads take only the bytes the frame needs, so a huge count is accepted.
    // Compressed segments are checked against the file, so a zero or past-the-end count fails.
    const std::vector<Row> rows = {
        {"zero byte count, uncompressed", false, {0}},
        {"count past the end of the file, uncompressed: only the expected bytes are read", false, {0x7FFFFFFF},
         core::eError::ERROR_NONE},
        {"zero byte count in segment 1, compressed", true, {-1, 0}},
        {"count past the end, compressed", true, {-1, 0x7FFFFFFF}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        DngFrame f = Frame();
        if (row.compressed) {
            f.compression = 7;
            f.rowsPerStrip = 11;
            test::LosslessJpegOptions o;
            o.precision = 16;
            o.width = 24;
            o.height = 11;
            const auto image = test::GradientNoise(24, 22, 16, 3);
            f.segments = {test::EncodeLosslessJpeg(test::Rows(image, 24, 0, 11), o),
                          test::EncodeLosslessJpeg(test::Rows(image, 24, 11, 11), o)};
        }
        std::vector<int64_t> counts = row.counts;
        // A negative count stands for the true size of its segment, so each row forces only the
        // count it tests.
        for (size_t i = 0; i < counts.size(); ++i)
            if (counts[i] < 0) counts[i] = static_cast<int64_t>(f.segments[i].size());
        // A bare raw directory written with forced byte counts.
        test::TiffIfd ifd;
        ifd.entries = {TiffEntry::Long(256, {24}), TiffEntry::Long(257, {22}), TiffEntry::Short(258, {16}),
                       TiffEntry::Short(259, {f.compression}), TiffEntry::Short(262, {32803}),
                       TiffEntry::Short(277, {1}), TiffEntry::Long(278, {f.rowsPerStrip ? f.rowsPerStrip : 22u})};
        ifd.segments = f.segments;
        ifd.forcedByteCounts = counts;
        auto o = OpenBytes(test::WriteTiff(ifd, false));
        ASSERT_TRUE(o.reader->IsValid());
        std::vector<uint8_t> out, scratch;
        EXPECT_EQ(o.reader->ReadImageData(out, false, scratch, nullptr), row.expected);
        auto pool = std::make_shared<core::ThreadPool>(2);
        // The pooled path must give the same answer as the single-threaded one.
        EXPECT_EQ(o.reader->ReadImageData(out, false, scratch, pool), row.expected);
        // For compressed input the scratch buffer must still be empty after a failed read.
        if (row.compressed) EXPECT_TRUE(scratch.empty()) << "scratch sized before the counts were checked";
    }
}

TEST(ReaderDng, CompressedStripsAndTiles) {
    const auto image = test::GradientNoise(40, 30, 12, 11);
    // Strips: 30 rows in 3 strips of 10; the segment height is the padded height / strips.
    DngFrame f;
    f.width = 40;
    f.height = 30;
    f.bits = 12;
    f.compression = 7;
    f.rowsPerStrip = 10;
    for (uint32_t y = 0; y < 30; y += 10) {
        test::LosslessJpegOptions o;
        o.precision = 12;
        o.width = 40;
        o.height = 10;
        f.segments.push_back(test::EncodeLosslessJpeg(test::Rows(image, 40, y, 10), o));
    }
    {
        auto o = Open(f);
        EXPECT_FALSE(o.reader->RequiresLibjpeg());
        std::vector<uint8_t> out;
        ASSERT_EQ(Read(*o.reader, out), core::eError::ERROR_NONE);
        EXPECT_EQ(AsSamples(out, image.size()), image);
        auto pool = std::make_shared<core::ThreadPool>(3);
        std::vector<uint8_t> pooled;
        ASSERT_EQ(Read(*o.reader, pooled, pool), core::eError::ERROR_NONE);
        // The three-thread pool must produce output identical byte for byte to the single-threaded
        // read.
        EXPECT_EQ(pooled, out);
    }
    // Height not a multiple of the strip count: rows left uncovered fail on both paths.
    f.height = 31;
    {
        auto o = Open(f);
        std::vector<uint8_t> out;
        EXPECT_EQ(Read(*o.reader, out), core::eError::ERROR_READ_FAILED);
        auto pool = std::make_shared<core::ThreadPool>(3);
        EXPECT_EQ(Read(*o.reader, out, pool), core::eError::ERROR_READ_FAILED);
    }
    // A tiled image of width 1000 with 256-wide tiles is padded to 1024.
    DngFrame t;
    t.width = 1000;
    t.height = 16;
    t.bits = 12;
    t.compression = 7;
    t.tiled = true;
    t.tileWidth = 256;
    t.tileLength = 16;
    const auto wide = test::GradientNoise(1000, 16, 12, 4);
    for (uint32_t tx = 0; tx < 4; ++tx) {
        test::LosslessJpegOptions o;
        o.precision = 12;
        // Each 256-wide tile row is encoded as 128 pixels of 2 components, so it still holds 256
        // samples.
        o.components = 2;
        o.width = 128;
        o.height = 16;
        t.segments.push_back(test::EncodeLosslessJpeg(test::Tile(wide, 1000, 16, 256, 16, tx, 0), o));
    }
    auto o = Open(t);
    // Four 256-wide tiles cover 1000 columns, so a padded row is 4 * 256 = 1024 samples.
    EXPECT_EQ(o.reader->PaddedDimensions(), glm::ivec2(1024, 16));
    std::vector<uint8_t> out;
    ASSERT_EQ(Read(*o.reader, out), core::eError::ERROR_NONE);
    ASSERT_EQ(out.size(), size_t{1024} * 16 * 2);
    const auto samples = AsSamples(out, 1024 * 16);
    // The padded image row by row: each tile in its place, the padding past x = 1000 from the last tile.
    for (uint32_t tx = 0; tx < 4; ++tx) {
        const auto tile = test::Tile(wide, 1000, 16, 256, 16, tx, 0);
        for (uint32_t y = 0; y < 16; ++y) {
            // Tile tx's row y must start at sample y * 1024 + tx * 256; for example tile 3, row 5
            // starts at 5 * 1024 + 768 = 5888.
            EXPECT_TRUE(std::equal(tile.begin() + y * 256, tile.begin() + (y + 1) * 256,
                                   samples.begin() + y * 1024 + tx * 256))
                << "tile " << tx << " row " << y;
        }
    }
}

// Uncompressed tiles (dcraw refuses them, so the source is the reference): each tile's rows land in
// its place of the padded frame, edge tiles with their zero padding, for every stored sample width.
TEST(ReaderDng, UncompressedTilesFillThePaddedFrameRowByRow) {
    struct Row {
        int bits;
        bool bigEndian;
    };
    // The cases cover both byte orders at 16 bits and one order each at 14, 12, 10 and 8 bits.
    for (const Row row : {Row{16, false}, Row{16, true}, Row{14, false}, Row{12, true}, Row{10, false}, Row{8, false}}) {
        SCOPED_TRACE(std::to_string(row.bits) + (row.bigEndian ? " bits MM" : " bits II"));
        const auto image = test::GradientNoise(80, 50, row.bits, 21, 30.0);
        DngFrame f;
        f.width = 80;
        f.height = 50;
        f.bits = static_cast<uint16_t>(row.bits);
        f.bigEndian = row.bigEndian;
        f.tiled = true;
        f.tileWidth = 32;
        f.tileLength = 16;
        for (uint32_t ty = 0; ty < 4; ++ty) {
            for (uint32_t tx = 0; tx < 3; ++tx) {
                f.segments.push_back(
                    test::PackRows(test::Tile(image, 80, 50, 32, 16, tx, ty), 32, row.bits, row.bigEndian));
            }
        }
        auto o = Open(f);
        // 80 x 50 with 32 x 16 tiles needs 3 x 4 tiles, giving a padded frame of 96 x 64.
        ASSERT_EQ(o.reader->PaddedDimensions(), glm::ivec2(96, 64));
        std::vector<uint16_t> expected(size_t{96} * 64, 0);
        // Only the first 80 samples of the first 50 rows carry image data; the rest of the 96 x 64
        // frame stays zero.
        for (uint32_t y = 0; y < 50; ++y) std::copy_n(&image[y * 80], 80, &expected[y * 96]);
        std::vector<uint8_t> out;
        ASSERT_EQ(Read(*o.reader, out), core::eError::ERROR_NONE);
        std::vector<uint16_t> samples(expected.size());
        // 8-bit output holds one byte per sample, so it is widened byte by byte rather than read
        // as 16-bit pairs.
        if (row.bits == 8) {
            ASSERT_GE(out.size(), samples.size());
            std::copy_n(out.begin(), samples.size(), samples.begin());
        } else {
            ASSERT_GE(out.size(), samples.size() * 2);
            samples = AsSamples(out, samples.size());
        }
        EXPECT_EQ(samples, expected);
    }
}

TEST(ReaderDng, SegmentDecoderFailuresPassThrough) {
    DngFrame f = Frame();
    f.compression = 7;
    f.rowsPerStrip = 11;
    test::LosslessJpegOptions o;
    o.precision = 16;
    o.width = 24;
    o.height = 11;
    const auto image = test::GradientNoise(24, 22, 16, 3);
    auto good = test::EncodeLosslessJpeg(test::Rows(image, 24, 0, 11), o);
    auto bad = good;
    bad[1] = 0x00;  // no SOI
    f.segments = {good, bad};
    auto r = Open(f);
    std::vector<uint8_t> out;
    // A broken segment decoder gives ERROR_FAILED, not ERROR_READ_FAILED, both single-threaded and
    // pooled, so callers can tell a decode failure from a layout failure.
    EXPECT_EQ(Read(*r.reader, out), core::eError::ERROR_FAILED);
    EXPECT_EQ(Read(*r.reader, out, std::make_shared<core::ThreadPool>(2)), core::eError::ERROR_FAILED);
    // 14-bit frames go to the lossless decoder whatever their segments hold.
    f.bits = 14;
    auto r14 = Open(f);
    // With 14 bits, RequiresLibjpeg is false even though the second segment is still corrupt.
    EXPECT_FALSE(r14.reader->RequiresLibjpeg());
}

TEST(ReaderDng, EmptyExifPointerOfTypeIfdMeansNoExif) {
    // An EXIF pointer typed IFD (13) whose count is 0 carries no offset bytes at all.
    TiffEntry pointer;
    pointer.tag = 34665;
    pointer.type = 13;
    pointer.count = 0;
    std::unique_ptr<Opened> o;
    // Building the reader must not throw on an EXIF pointer that has no offset bytes.
    ASSERT_NO_THROW(o = std::make_unique<Opened>(Open(Frame({pointer, TiffEntry::Short(34855, {200})}))));
    ASSERT_TRUE(o->reader->IsValid());
    EXPECT_EQ(o->reader->ISO(), 200) << "the ISO of IFD0, as without an EXIF directory";
    std::vector<uint8_t> out;
    // The empty EXIF pointer must not disturb reading the image data either.
    EXPECT_EQ(Read(*o->reader, out), core::eError::ERROR_NONE);
}

TEST(ReaderDng, MalformedContainersAreRefusedQuietly) {
    const auto good = test::BuildDng(Frame());
    // The inputs are an empty buffer, a lone header, a header whose first-directory offset points
    // far past the end, a big-endian header with version 43 instead of 42, and the first half of a
    // valid file.
    std::vector<std::vector<uint8_t>> inputs = {
        {},
        {'I', 'I', 42, 0},
        {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F},
        {'M', 'M', 0, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2)),
    };
    for (auto& in : inputs) {
        ReaderDNG reader(in.data(), in.size());
        // The loop asserts nothing; an exception or crash in the constructor or the read would
        // fail the test, and an invalid reader is never read.
        if (!reader.IsValid()) continue;
        std::vector<uint8_t> out, scratch;
        (void)reader.ReadImageData(out, false, scratch, nullptr);
    }
    ReaderDNG missing("/nonexistent/frame.dng");
    // A path that doesn't exist leaves Found() false without throwing.
    EXPECT_FALSE(missing.Found());
}
