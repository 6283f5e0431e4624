// The chunk reader on files made by our own writer: the layouts real recorders produce, every
// malformed header we refuse, and every prefix of small files.
#include "AudioTestSupport.h"
#include "audio/TrackWav.h"
#include "audio/WavFile.h"
#include "fixtures/audio/WavWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

namespace velkor::lumivar::audio {
namespace {

using testing::Ds64Body;
using testing::FmtBody;
using testing::FmtExtensibleBody;
using testing::PatternBytes;
using testing::TempFolder;
using testing::WavWriter;

// Written into a size field, this all-ones value is the placeholder that RF64 and BW64 use for a
// size held in ds64. In a plain RIFF the reader is expected to clamp it to the bytes actually
// present.
constexpr uint32_t kUnknown = 0xFFFFFFFF;
// Tag 1, 2 channels, 48000 Hz, 4-byte block align and 16 bits, the order the refusal rows confirm,
// so kData's 40 bytes make 10 frames.
const auto kFmt16 = FmtBody(1, 2, 48000, 4, 16);
const auto kData = PatternBytes(40);  // 10 frames of 2 x 16 bits

// One layout that must open: the bytes to write, the frame count and effective tag WavFile
// reports, the sample format TrackWav reports, and the bytes a read returns.
struct OpenRow {
    const char* why;
    std::function<std::vector<uint8_t>()> make;
    uint64_t frames;
    uint16_t effectiveTag;
    eAudioFormat format;
    std::vector<uint8_t> data = kData;  // the frames' bytes (frames x block align of them)
};

// Each expected frame count is the data bytes present divided by block align, rounded down.
const OpenRow kOpens[] = {
    {"fmt after data", [] { return WavWriter().Chunk("data", kData).Chunk("fmt ", kFmt16).Bytes(); },
     10, 1, AUDIO_FORMAT_INT16_LE},
    {"odd chunk plus pad before fmt",
     [] { return WavWriter().Chunk("odd ", {1, 2, 3}).Chunk("fmt ", kFmt16).Chunk("data", kData).Bytes(); },
     10, 1, AUDIO_FORMAT_INT16_LE},
    {"LIST and JUNK before fmt",
     [] {
         // Two chunks before fmt that the reader has to step over by their sizes to reach fmt and
         // data.
         return WavWriter().Chunk("LIST", PatternBytes(26)).Chunk("JUNK", std::vector<uint8_t>(92))
             .Chunk("fmt ", kFmt16).Chunk("data", kData).Bytes();
     },
     10, 1, AUDIO_FORMAT_INT16_LE},
    {"only the first fmt and data count",
     [] {
         // A second fmt (1 channel, 8000 Hz, 1-byte frames) and a second 8-byte data follow. If
         // either were read, the count and bytes would differ from 10 frames of kData.
         return WavWriter().Chunk("fmt ", kFmt16).Chunk("data", kData).Chunk("fmt ", FmtBody(1, 1, 8000, 1, 8))
             .Chunk("data", PatternBytes(8, 9)).Bytes();
     },
     10, 1, AUDIO_FORMAT_INT16_LE},
    {"odd data size: pad, then a chunk after data",
     [] {
         // 39 bytes of 3-byte mono frames give 13 frames. The odd size puts a pad byte after data,
         // which must be skipped to land on chna.
         auto data = PatternBytes(39);
         return WavWriter().Chunk("fmt ", FmtBody(1, 1, 44100, 3, 24)).Chunk("data", data)
             .Chunk("chna", PatternBytes(12)).Bytes();
     },
     13, 1, AUDIO_FORMAT_INT24_LE, PatternBytes(39)},
    {"odd data size without the final pad",
     [] { return WavWriter().Chunk("fmt ", FmtBody(1, 1, 48000, 3, 24)).Chunk("data", PatternBytes(3), {}, false).Bytes(); },
     1, 1, AUDIO_FORMAT_INT24_LE, PatternBytes(3)},
    {"plain RIFF with data size 0xFFFFFFFF is clamped to the bytes present",
     [] { return WavWriter().Chunk("fmt ", kFmt16).Chunk("data", kData, kUnknown).Bytes(); },
     10, 1, AUDIO_FORMAT_INT16_LE},
    {"data cut by the end of the file",
     [] {
         // The header still claims 40 data bytes, but after dropping the last 6 only 34 remain.
         // That is 8 whole 4-byte frames, and the partial ninth frame must not be offered.
         auto bytes = WavWriter().Chunk("fmt ", kFmt16).Chunk("data", kData).Bytes();
         bytes.resize(bytes.size() - 6);
         return bytes;
     },
     8, 1, AUDIO_FORMAT_INT16_LE, PatternBytes(32)},
    {"RF64: data size from ds64, ds64 table entry for a non-data chunk",
     [] {
         // Both the junk and data headers carry the unknown size. Junk's 6 comes from the ds64
         // table and data's 40 from the ds64 data size, giving 10 frames whatever the 999999
         // argument says.
         return WavWriter("RF64").RiffSize(kUnknown)
             .Chunk("ds64", Ds64Body(0, kData.size(), 999999, {{"junk", 6}}))
             .Chunk("fmt ", kFmt16).Chunk("junk", PatternBytes(6), kUnknown).Chunk("data", kData, kUnknown).Bytes();
     },
     10, 1, AUDIO_FORMAT_INT16_LE},
    {"RF64: a real size in the data header is used",
     [] {
         // The ds64 claims 1234567 data bytes while the data header holds a real 40; the expected
         // 10 frames show that the header's size wins.
         return WavWriter("RF64").Chunk("ds64", Ds64Body(0, 1234567, 0)).Chunk("fmt ", kFmt16).Chunk("data", kData).Bytes();
     },
     10, 1, AUDIO_FORMAT_INT16_LE},
    {"BW64 magic",
     [] {
         // The RF64 case again under the BW64 magic, with data's unknown size taken from ds64.
         return WavWriter("BW64").Chunk("ds64", Ds64Body(0, kData.size(), 0)).Chunk("fmt ", kFmt16)
             .Chunk("data", kData, kUnknown).Bytes();
     },
     10, 1, AUDIO_FORMAT_INT16_LE},
    {"EXTENSIBLE 24-bit PCM",
     [] { return WavWriter().Chunk("fmt ", FmtExtensibleBody(2, 48000, 6, 24, 24, 1)).Chunk("data", PatternBytes(36)).Bytes(); },
     6, 1, AUDIO_FORMAT_INT24_LE, PatternBytes(36)},
    {"EXTENSIBLE 24 valid bits in 32-bit containers",
     [] { return WavWriter().Chunk("fmt ", FmtExtensibleBody(2, 48000, 8, 32, 24, 1)).Chunk("data", kData).Bytes(); },
     5, 1, AUDIO_FORMAT_INT32_LE},
    {"EXTENSIBLE float sub-format",
     [] { return WavWriter().Chunk("fmt ", FmtExtensibleBody(1, 48000, 4, 32, 32, 3)).Chunk("data", kData).Bytes(); },
     10, 3, AUDIO_FORMAT_FLOAT32},
    {"tag 3 with 64 bits stays unsupported",
     [] { return WavWriter().Chunk("fmt ", FmtBody(3, 1, 48000, 8, 64)).Chunk("data", kData).Bytes(); },
     5, 3, AUDIO_FORMAT_UNSUPPORTED},
    {"EXTENSIBLE with a foreign GUID: unknown coding",
     [] {
         // The seventh argument, 22, is the cbSize and the 16 pattern bytes sit where the
         // sub-format GUID goes. The coding cannot be named, so the effective tag is
         // FORMAT_TAG_UNKNOWN while the frames still count.
         return WavWriter().Chunk("fmt ", FmtExtensibleBody(2, 48000, 4, 16, 16, 1, 22, PatternBytes(16, 3)))
             .Chunk("data", kData).Bytes();
     },
     10, WavFile::FORMAT_TAG_UNKNOWN, AUDIO_FORMAT_UNSUPPORTED},
    {"a plain fmt's garbage cbSize is not read",
     [] {
         // Two extra bytes after a plain tag-1 body sit where a cbSize would be. With tag 1 they
         // must not be read as an extension size.
         auto fmt = FmtBody(1, 2, 48000, 4, 16);
         fmt.push_back('J');
         fmt.push_back('U');
         return WavWriter().Chunk("fmt ", fmt).Chunk("data", kData).Bytes();
     },
     10, 1, AUDIO_FORMAT_INT16_LE},
    {"wrong RIFF size is ignored",
     [] { return WavWriter().RiffSize(0x405E).Chunk("fmt ", kFmt16).Chunk("data", kData).Bytes(); },
     10, 1, AUDIO_FORMAT_INT16_LE},
};

// Every call writes the same f.wav and truncates it, so each row replaces the last. The unnamed
// ofstream is destroyed at the end of its statement, which flushes and closes it before the path
// is returned.
std::filesystem::path WriteFile(const TempFolder& folder, const std::vector<uint8_t>& bytes) {
    const auto path = folder / "f.wav";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Each row is opened by both TrackWav and WavFile, and the two must agree on the frame count.
TEST(WavFile, OpensTheLayoutsRecordersWrite) {
    TempFolder folder;
    for (const auto& row : kOpens) {
        SCOPED_TRACE(row.why);
        const auto path = WriteFile(folder, row.make());
        std::optional<TrackWav> track;
        // Emplacing inside ASSERT_NO_THROW turns a constructor throw into a failure under this
        // row's trace, and stops the row before track is dereferenced.
        ASSERT_NO_THROW(track.emplace(0, path));
        const WavFile file(path);
        EXPECT_EQ(file.FrameCount(), row.frames);
        EXPECT_EQ(track->SampleCount(), row.frames);
        EXPECT_EQ(file.EffectiveFormatTag(), row.effectiveTag);
        EXPECT_EQ(track->SampleFormat(), row.format);
        // The buffer holds exactly the expected frames while the read asks for 5 more. A read that
        // did not stop at the frames present would write past it.
        std::vector<uint8_t> got(row.frames * file.BlockAlign());
        EXPECT_EQ(file.Read(0, row.frames + 5, got.data()), row.frames);
        // Only the prefix that the frames cover is compared, so rows with a cut or odd-sized data
        // check just the bytes returned.
        const std::vector<uint8_t> want(row.data.begin(), row.data.begin() + static_cast<ptrdiff_t>(got.size()));
        EXPECT_EQ(got, want);
    }
}

// A file that both readers must refuse by throwing std::runtime_error.
struct RefuseRow {
    const char* why;
    std::function<std::vector<uint8_t>()> make;
};

// Wraps a fmt body with the usual 40 data bytes, so a refusal can only come from the fmt.
std::vector<uint8_t> Plain(const std::vector<uint8_t>& fmt) {
    return WavWriter().Chunk("fmt ", fmt).Chunk("data", kData).Bytes();
}

const RefuseRow kRefusals[] = {
    {"empty file", [] { return std::vector<uint8_t>{}; }},
    {"RIFX", [] { return WavWriter("RIFX").Chunk("fmt ", kFmt16).Chunk("data", kData).Bytes(); }},
    {"RIFF of another form", [] { return WavWriter("RIFF", "AVI ").Chunk("fmt ", kFmt16).Chunk("data", kData).Bytes(); }},
    {"no fmt", [] { return WavWriter().Chunk("data", kData).Bytes(); }},
    {"no data", [] { return WavWriter().Chunk("fmt ", kFmt16).Chunk("LIST", PatternBytes(8)).Bytes(); }},
    {"channels 0", [] { return Plain(FmtBody(1, 0, 48000, 4, 16)); }},
    {"rate 0", [] { return Plain(FmtBody(1, 2, 0, 4, 16)); }},
    {"bits 0", [] { return Plain(FmtBody(1, 2, 48000, 4, 0)); }},
    {"block align 0", [] { return Plain(FmtBody(1, 2, 48000, 0, 16)); }},
    {"24 bits in 4-byte containers without EXTENSIBLE", [] { return Plain(FmtBody(1, 2, 48000, 8, 24)); }},
    {"14-byte fmt",
     [] {
         // Truncated to 14 bytes, kFmt16 no longer holds a whole plain fmt and must be refused.
         auto fmt = kFmt16;
         fmt.resize(14);
         return Plain(fmt);
     }},
    {"EXTENSIBLE with cbSize 0", [] { return Plain(FmtExtensibleBody(2, 48000, 4, 16, 16, 1, 0)); }},
    {"EXTENSIBLE in an 18-byte fmt",
     [] {
         // Cut to 18 bytes, the EXTENSIBLE body keeps its cbSize but loses the extension that
         // cbSize announces.
         auto fmt = FmtExtensibleBody(2, 48000, 4, 16, 16, 1);
         fmt.resize(18);
         return Plain(fmt);
     }},
    {"RF64 without ds64", [] { return WavWriter("RF64").Chunk("fmt ", kFmt16).Chunk("data", kData, kUnknown).Bytes(); }},
    {"ds64 of 20 bytes",
     [] {
         // A ds64 body shortened to 20 bytes must be refused.
         auto ds64 = Ds64Body(0, kData.size(), 0);
         ds64.resize(20);
         return WavWriter("RF64").Chunk("ds64", ds64).Chunk("fmt ", kFmt16).Chunk("data", kData, kUnknown).Bytes();
     }},
    {"ds64 table length 0xFFFFFFFF",
     [] {
         // The fifth argument is the ds64 table length, here the all-ones value.
         return WavWriter("RF64").Chunk("ds64", Ds64Body(0, kData.size(), 0, {}, kUnknown)).Chunk("fmt ", kFmt16)
             .Chunk("data", kData, kUnknown).Bytes();
     }},
    {"RF64 chunk of unknown size without a table entry",
     [] {
         // Junk's size is unknown and the ds64 table has no entry for it, so the reader cannot
         // tell where fmt begins.
         return WavWriter("RF64").Chunk("ds64", Ds64Body(0, kData.size(), 0)).Chunk("junk", PatternBytes(6), kUnknown)
             .Chunk("fmt ", kFmt16).Chunk("data", kData, kUnknown).Bytes();
     }},
};

TEST(WavFile, RefusesMalformedHeaders) {
    TempFolder folder;
    for (const auto& row : kRefusals) {
        SCOPED_TRACE(row.why);
        const auto path = WriteFile(folder, row.make());
        EXPECT_THROW(WavFile{path}, std::runtime_error);
        EXPECT_THROW(TrackWav(0, path), std::runtime_error);
    }
}

TEST(WavFile, RefusesWhatIsNotAFile) {
    TempFolder folder;
    // A directory and a path that does not exist both throw.
    EXPECT_THROW(WavFile{folder.Path()}, std::runtime_error);
    EXPECT_THROW(WavFile{folder / "missing.wav"}, std::runtime_error);
}

// Every prefix of a small file either opens, offering only frames that are wholly present and whose
// bytes are the file's, or is refused; none reads out of bounds (the sanitizers watch).
TEST(WavFile, EveryPrefixOpensOrIsRefused) {
    TempFolder folder;
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
        {"RIFF", WavWriter().Chunk("LIST", PatternBytes(5)).Chunk("fmt ", kFmt16).Chunk("data", kData)
                     .Chunk("iXML", PatternBytes(9)).Bytes()},
        {"RF64", WavWriter("RF64").Chunk("ds64", Ds64Body(0, kData.size(), 0, {{"junk", 3}}))
                     .Chunk("fmt ", FmtExtensibleBody(2, 48000, 4, 16, 16, 1)).Chunk("junk", PatternBytes(3), kUnknown)
                     .Chunk("data", kData, kUnknown).Bytes()},
    };
    for (const auto& [name, whole] : files) {
        size_t opened = 0;
        // Sizes run from 0 to the whole length inclusive, so the empty file and the complete file
        // are both tried.
        for (size_t size = 0; size <= whole.size(); ++size) {
            SCOPED_TRACE(std::string(name) + " prefix of " + std::to_string(size) + " bytes");
            const auto path = WriteFile(folder, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size)));
            std::optional<WavFile> file;
            try {
                file.emplace(path);
            } catch (const std::runtime_error&) {
                // A refused prefix is acceptable; only prefixes that open are checked further.
                continue;
            }
            ++opened;
            // Whatever opens must place its data region wholly inside the bytes written.
            ASSERT_LE(file->DataOffset() + file->DataSize(), size);
            ASSERT_LE(file->FrameCount(), 10u);
            // 41 bytes of 0xAA hold all 10 four-byte frames plus one sentinel byte.
            std::vector<uint8_t> got(10 * 4 + 1, 0xAA);
            // Asking for 11 frames, one more than any prefix can hold, means the count returned
            // must equal FrameCount.
            const uint64_t frames = file->Read(0, 11, got.data());
            ASSERT_EQ(frames, file->FrameCount());
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(frames * 4), kData.begin()));
            EXPECT_EQ(got[frames * 4], 0xAA) << "wrote past the frames read";
        }
        EXPECT_GT(opened, 0u) << "the whole file at least opens";
    }
}

} // namespace
} // namespace velkor::lumivar::audio
