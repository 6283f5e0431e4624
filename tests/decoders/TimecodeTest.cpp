/*
 * Tests SMPTE timecode reading at two levels: DecodeSmpteTimecode on raw 32-bit words, then the
 * DNG decoder instance, which reads the tag from each frame's TimeCodes entry both synchronously
 * and through its cache workers. Frames are written as DNG files in a temporary folder and decoded
 * into a FORMAT_BGRX16 buffer. When exiftool is installed, its reading of the tag is compared with
 * the decoded fields printed as text.
 */
#include "core/Timecode.h"

#include "DecoderTestSupport.h"
#include "fixtures/dng/Tools.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace velkor::lumivar::decoders {
namespace {

TEST(SmpteTimecodeTest, TimeAddressFields) {
    struct Row {
        u32 word;
        Timecode expected;
    };
    // Bytes are read as written in hex, lowest byte first: 0x10453015 gives 15, 30, 45, 10. 0x55
    // differs from 0x15 only by bit 0x40, which turns into the drop flag.
    const std::vector<Row> rows{
        {0x10453015u, {15, 30, 45, 10, false}},
        {0x10453055u, {15, 30, 45, 10, true}},   // bit 6: drop frame
        {0x23595929u, {29, 59, 59, 23, false}},
        {0xFFFFFFBFu, {45, 85, 85, 45, false}},  // every digit bit set, other flags ignored
        {0u, {0, 0, 0, 0, false}},
    };
    for (const auto& row : rows) {
        // Starting from a filled value with the drop flag set shows that decoding overwrites every
        // field; the zero word must clear them all.
        std::optional<Timecode> out = Timecode{1, 1, 1, 1, true};
        DecodeSmpteTimecode(out, row.word);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, row.expected) << std::hex << row.word;
    }
}

// exiftool's form, "HH:MM:SS.FF"; it does not show the drop-frame flag.
std::string Text(const Timecode& t) {
    // 32 chars hold four two-digit fields and three separators with room to spare; %02u pads, so 5
    // prints as 05.
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%02u", t.hours, t.minutes, unsigned(t.seconds),
                  unsigned(t.frames));
    return text;
}

// Reads frames through the instance and compares the timecode with exiftool's reading of the tag; a
// TimeCodes entry with one byte is zero-padded, never read past.
TEST(FrameTimecodeTest, MatchesExiftoolAndShortEntriesArePadded) {
    test::TempFolder folder;
    // Frame 3's TimeCodes entry has a single byte and frame 4 has no entry, covering both padding
    // and absence.
    testing::WriteClip(folder.Path(), {test::BuildDng(testing::StripFrame(1, {0x15, 0x30, 0x45, 0x10, 0, 0, 0, 0})),
                                       test::BuildDng(testing::StripFrame(2, {0x55, 0x30, 0x45, 0x10, 0, 0, 0, 0})),
                                       test::BuildDng(testing::StripFrame(3, {0x15})),
                                       test::BuildDng(testing::StripFrame(4))});
    auto clip = testing::OpenDngClip(folder.Path());
    testing::FakeDecoderSet set;
    DecoderInstanceDNG instance(set.decoder, clip);
    // 32 rows of 512 bytes; the 512 passed as the row stride below matches this buffer's row size.
    std::vector<uint8_t> out(32 * 512);
    auto read = [&](u64 frame) {
        FrameInfo info;
        EXPECT_EQ(instance.ReadVideoFrame(frame, 0, FrameOutput((void*)out.data()), FORMAT_BGRX16, 512, &info,
                                          INTENT_GENERAL, DOWNSAMPLE_NONE),
                  core::ERROR_NONE);
        return info.timecode;
    };
    const auto first = read(1);
    const auto drop = read(2);
    const auto shortEntry = read(3);
    EXPECT_FALSE(read(4)) << "no tag, no timecode";
    ASSERT_TRUE(first && drop && shortEntry);
    EXPECT_EQ(*first, (Timecode{15, 30, 45, 10, false}));
    EXPECT_EQ(*drop, (Timecode{15, 30, 45, 10, true}));
    // The one byte 0x15 fills the first field and the seven absent bytes read as zero.
    EXPECT_EQ(*shortEntry, (Timecode{15, 0, 0, 0, false}));

    // The cache workers read the same tag the same way.
    instance.AsyncOpen();
    // Indexed by frame - 1, so frames 1 to 4 map onto these synchronous results.
    const std::optional<Timecode> synchronous[] = {first, drop, shortEntry, std::nullopt};
    for (u64 frame = 1; frame <= 4; ++frame) {
        FrameInfo info;
        EXPECT_EQ(instance.AsyncReadVideoFrame(frame, 0, FrameOutput((void*)out.data()), FORMAT_BGRX16, 512, &info,
                                               INTENT_GENERAL, DOWNSAMPLE_NONE),
                  core::ERROR_NONE);
        EXPECT_EQ(info.timecode, synchronous[frame - 1]) << "frame " << frame;
    }
    instance.AsyncClose();

    // The skip comes after the instance checks, so those still run without exiftool.
    if (!test::HaveTool("exiftool")) {
        GTEST_SKIP() << "exiftool not installed";
    }
    for (int frame : {1, 2}) {
        const auto text = test::RunCapture("exiftool -s3 -IFD0:TimeCodes '" +
                                           testing::FramePath(folder.Path(), frame).string() + "'");
        ASSERT_TRUE(text);
        std::string s(text->begin(), text->end());
        // Only the text before the first space or newline is compared.
        s = s.substr(0, s.find_first_of(" \n"));
        EXPECT_EQ(s, Text(frame == 1 ? *first : *drop)) << "frame " << frame;
    }
}

} // namespace
} // namespace velkor::lumivar::decoders
