/*
 * Tests Movie, which parses a whole QuickTime file from a MemoryByteSource into an atom tree and
 * tracks with sample tables, and reads sample bytes back through ReadSample. The files come from
 * test::BuildMov with varied layouts, metadata forms and audio entries; some are built valid and
 * then damaged with Patch32. Structural damage must throw std::runtime_error while opening.
 * Inconsistent sample tables must open with zero samples. A sample whose size or offset lies past
 * the file must fail on read without sizing the output. The last test checks that table memory
 * grows with video samples and PCM chunks rather than with every PCM sample.
 */
#include "fixtures/mov/MovBuilder.h"
#include "io/quicktime/Movie.h"

#include <gtest/gtest.h>

namespace velkor::lumivar::io::quicktime {
namespace {

using test::Bytes;

// Parsing happens during construction, so the damaged-file tests expect their throw from this
// call.
std::unique_ptr<Movie> Open(const Bytes& file) {
    return std::make_unique<Movie>(std::make_unique<MemoryByteSource>(file));
}

// Samples differ in length, bytes + i, and in fill byte, 0x10 + i, so reading the wrong sample or
// length shows; time scale 24000 with delta 1001 gives 23.976 frames per second.
test::TrackSpec VideoTrack(size_t frames, size_t bytes = 40) {
    test::TrackSpec t;
    t.handler = "vide";
    t.timeScale = 24000;
    t.sampleDelta = 1001;
    t.sampleEntry = test::VideoEntry("aprn", 16, 8);
    for (size_t i = 0; i < frames; ++i) {
        t.samples.push_back(Bytes(bytes + i, uint8_t(0x10 + i)));
    }
    return t;
}

// Every sample reads back its own bytes.
void ExpectSamplesReadBack(const Movie& movie, const test::TrackSpec& spec, size_t track) {
    const Track& t = movie.Tracks().at(track);
    ASSERT_EQ(t.SampleCount(), spec.samples.size());
    for (size_t i = 0; i < spec.samples.size(); ++i) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(movie.ReadSample(t, i, out)) << i;
        EXPECT_EQ(out, spec.samples[i]) << i;
        SampleInfo info;
        ASSERT_TRUE(t.Samples().Sample(i, info));
        // Decode times start at 0 and step by the sample delta, so with 1001 sample 3 has dts
        // 3003.
        EXPECT_EQ(info.dts, i * spec.sampleDelta);
    }
}

TEST(Movie, LayoutsReadTheSameSamples) {
    struct Row { bool moovFirst; bool largeSize; bool co64; std::vector<uint32_t> chunks; const char* why; };
    const Row rows[] = {
        {true, false, false, {}, "moov before mdat"},
        {false, false, false, {}, "moov after mdat"},
        {false, true, false, {}, "64-bit mdat size"},
        {true, false, true, {}, "co64 chunk offsets"},
        {true, false, false, {2, 2, 1}, "several samples per chunk, two stsc runs"},
    };
    for (const Row& row : rows) {
        test::MovSpec spec;
        spec.moovFirst = row.moovFirst;
        spec.largeSizeMdat = row.largeSize;
        spec.tracks.push_back(VideoTrack(5));
        spec.tracks[0].co64 = row.co64;
        // Empty chunks keeps the builder's default layout; {2, 2, 1} splits the five samples into
        // three chunks, which stsc records as two runs, two per chunk and then one.
        spec.tracks[0].samplesPerChunk = row.chunks;
        const auto movie = Open(test::BuildMov(spec));
        SCOPED_TRACE(row.why);
        ExpectSamplesReadBack(*movie, spec.tracks[0], 0);
        EXPECT_EQ(movie->Tracks()[0].Type(), eTrackType::VIDEO);
        EXPECT_EQ(movie->Tracks()[0].MediaTimeScale(), 24000u);
        EXPECT_EQ(movie->Tracks()[0].Description()->codec, "aprn");
    }
}

TEST(Movie, MetaInBothForms) {
    // meta is built once as a plain atom and once as a full atom with version and flags, and both
    // must give the same keys and ilst children.
    for (const bool fullBox : {false, true}) {
        test::MovSpec spec;
        spec.tracks.push_back(VideoTrack(1));
        spec.moovExtra = test::MetaAtom(test::KeysAtom({{"mdta", "k1"}, {"mdta", "k2"}}),
                                        test::Concat({test::TextItem(2, "two"), test::TextItem(1, "one")}), fullBox);
        const auto movie = Open(test::BuildMov(spec));
        const AtomNode* keys = movie->MovieAtom().Find("meta/keys");
        ASSERT_NE(keys, nullptr) << fullBox;
        const auto* atom = dynamic_cast<const MetadataKeysAtom*>(keys->atom.get());
        ASSERT_NE(atom, nullptr);
        EXPECT_EQ(atom->Entries().size(), 2u);
        const AtomNode* ilst = movie->MovieAtom().Find("meta/ilst");
        ASSERT_NE(ilst, nullptr);
        ASSERT_EQ(ilst->children.size(), 2u);
        // Items keep file order, so the first child is the one written for key 2.
        EXPECT_EQ(dynamic_cast<const MetadataValueAtom*>(ilst->children[0].atom.get())->KeyIndex(), 2u);
    }
}

TEST(Movie, EsdsDirectlyOrInsideWave) {
    const Bytes asc{0x11, 0x90}; // AAC LC, 48 kHz, stereo
    // The esds sits either directly in the sample entry or inside a wave atom, and both must give
    // the same description.
    for (const bool inWave : {false, true}) {
        test::MovSpec spec;
        spec.tracks.push_back(VideoTrack(1));
        test::TrackSpec audio;
        audio.handler = "soun";
        audio.timeScale = 48000;
        audio.sampleDelta = 1024;
        audio.sampleEntry = test::Mp4aEntry(2, 48000, asc, inWave);
        audio.samples = {Bytes(10, 1), Bytes(12, 2)};
        spec.tracks.push_back(audio);
        const auto movie = Open(test::BuildMov(spec));
        const SampleDescription* d = movie->Tracks()[1].Description();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->codec, "mp4a.40.2") << inWave;
        ASSERT_TRUE(d->mpegAudio);
        EXPECT_EQ(d->mpegAudio->decoderConfig, asc);
        EXPECT_EQ(d->mpegAudio->fields.channels, 2u);
        EXPECT_EQ(d->mpegAudio->fields.sampleRate, 48000u);
        EXPECT_EQ(d->mpegAudio->esDescriptor.front(), 0x03) << "the descriptor as stored";
    }
    // Audio object type 31 escapes to 32 + the next six bits.
    MpegAudioDescription mpeg;
    const Bytes esds = test::EsdsAtom({0xF8, 0x20});
    // The first 12 bytes of the esds atom are size, type, version and flags, so the descriptor
    // starts at offset 12.
    ASSERT_TRUE(ParseEsDescriptor(core::ByteView(esds.data() + 12, esds.size() - 12, core::eByteOrder::BIG_ENDIAN_ORDER), mpeg));
    // 0xF8 0x20 start with five bits 11111 = 31, and the next six bits 000001 give 1, hence 32 +
    // 1.
    EXPECT_EQ(mpeg.audioObjectType, 32 + 1);
}

// Patches a 32-bit big-endian value at the first occurrence of a four-character code + offset.
void Patch32(Bytes& file, const std::string& type, size_t offsetFromType, uint32_t value) {
    // Takes the first occurrence anywhere in the file, so the four characters must first appear as
    // the intended atom's type.
    const auto it = std::search(file.begin(), file.end(), type.begin(), type.end());
    ASSERT_NE(it, file.end()) << type;
    // offsetFromType is size_t, so a -4 from a caller wraps, and the sum wraps back to the four
    // bytes before the type, where the atom's size is stored.
    const size_t at = size_t(it - file.begin()) + offsetFromType;
    // Writes the most significant byte first, matching the file's big-endian fields.
    for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(value >> (24 - 8 * i));
}

TEST(Movie, MalformedStructureFailsCleanly) {
    test::MovSpec base;
    base.tracks.push_back(VideoTrack(3));
    const Bytes good = test::BuildMov(base);
    // The undamaged file must open, so each throw below comes from its patch alone.
    ASSERT_NO_THROW(Open(good));

    struct Row { std::function<void(Bytes&)> damage; const char* why; };
    // Offsets count from the first byte of the type code, with version and flags at 4 to 7: in
    // stco, stsc and stts, 8 is the entry count and 12 the first entry, while stsz has its default
    // size at 8 and its sample count at 12.
    const Row rows[] = {
        {[](Bytes& f) { Patch32(f, "stbl", -4, 0x7FFFFFFF); }, "child size past its parent"},
        {[](Bytes& f) { Patch32(f, "stbl", -4, 7); }, "child size below a header"},
        {[](Bytes& f) { Patch32(f, "stbl", -4, 0); }, "nested size 0"},
        {[](Bytes& f) { Patch32(f, "stsz", 12, 0xFFFFFFFF); }, "sample count 0xFFFFFFFF with a size table"},
        {[](Bytes& f) { Patch32(f, "stco", 8, 0xFFFFFFFF); }, "chunk count 0xFFFFFFFF"},
        {[](Bytes& f) { Patch32(f, "stsc", 8, 0xFFFFFFFF); }, "stsc count 0xFFFFFFFF"},
        {[](Bytes& f) { Patch32(f, "stts", 8, 0xFFFFFFFF); }, "stts count 0xFFFFFFFF"},
        {[](Bytes& f) { Patch32(f, "moov", 0, 0x6D6F6F66); }, "moof only (no moov)"},
        {[](Bytes& f) { Patch32(f, "moov", 0, 0x66726565); }, "no moov"},
        {[](Bytes& f) { Patch32(f, "moov", -4, 0xFFFFFF00); }, "moov past the end of the file"},
    };
    for (const Row& row : rows) {
        Bytes file = good;
        row.damage(file);
        EXPECT_THROW(Open(file), std::runtime_error) << row.why;
    }
}

TEST(Movie, InconsistentTablesGiveNoSamples) {
    test::MovSpec base;
    base.tracks.push_back(VideoTrack(3));
    const Bytes good = test::BuildMov(base);
    struct Row { std::function<void(Bytes&)> damage; const char* why; };
    const Row rows[] = {
        {[](Bytes& f) { Patch32(f, "stsc", 12, 0); }, "first chunk 0"},
        {[](Bytes& f) { Patch32(f, "stsc", 12, 9); }, "first chunk beyond the chunks"},
        {[](Bytes& f) { Patch32(f, "stsz", 8, 40); Patch32(f, "stsz", 12, 9); }, "more samples than the chunks hold"},
        {[](Bytes& f) { Patch32(f, "stts", 12, 2); }, "stts covers fewer samples"},
    };
    for (const Row& row : rows) {
        Bytes file = good;
        row.damage(file);
        const auto movie = Open(file);
        EXPECT_EQ(movie->Tracks()[0].SampleCount(), 0u) << row.why;
    }
}

TEST(Movie, SamplesPastTheFileFailBeforeAllocating) {
    test::MovSpec spec;
    spec.tracks.push_back(VideoTrack(3));
    Bytes file = test::BuildMov(spec);
    // Sample 0 claims 0xFFFFFFFF bytes and chunk 1 starts past the end, so both reads must fail
    // before out is resized, while sample 2 still reads.
    Patch32(file, "stsz", 16, 0xFFFFFFFF); // sample 0's size
    Patch32(file, "stco", 16, 0xFFFFFF00); // chunk 1 offset past the end
    const auto movie = Open(file);
    std::vector<uint8_t> out;
    EXPECT_FALSE(movie->ReadSample(movie->Tracks()[0], 0, out));
    EXPECT_FALSE(movie->ReadSample(movie->Tracks()[0], 1, out));
    EXPECT_TRUE(out.empty()) << "nothing sized for a hostile size";
    EXPECT_TRUE(movie->ReadSample(movie->Tracks()[0], 2, out));
}

TEST(Movie, DepthLimit) {
    // 'edts' nested n deep inside a track.
    auto nested = [](int depth) {
        Bytes inner;
        // Each pass wraps the previous bytes in one more edts atom, so depth n gives n levels
        // below moov.
        for (int i = 0; i < depth; ++i) inner = test::Atom("edts", inner);
        test::MovSpec spec;
        spec.tracks.push_back(VideoTrack(1));
        spec.moovExtra = inner;
        return test::BuildMov(spec);
    };
    EXPECT_NO_THROW(Open(nested(15))) << "moov + 15 = depth 16";
    // The limit is 16 levels counting moov, and one level more throws.
    EXPECT_THROW(Open(nested(16)), std::runtime_error) << "depth 17";
}

TEST(Movie, KeysAndItemsThatRunPastTheirAtomFailTheFile) {
    for (const bool badKey : {true, false}) {
        test::MovSpec spec;
        spec.tracks.push_back(VideoTrack(1));
        Bytes keys = test::KeysAtom({{"mdta", "key"}});
        // Byte 19 is the low byte of the first key size, after 8 header bytes, 4 of version and
        // flags and the 4-byte count; 7 is below the 8 bytes of size and namespace.
        if (badKey) keys[19] = 7; // key size 7
        Bytes item = test::TextItem(1, "v");
        if (!badKey) {
            // Cut to 20 bytes with its size set to 20, the item's data atom has no room for a
            // value, as in the -4 case of MetadataValueAtom.
            item = Bytes(item.begin(), item.begin() + 20);
            item[3] = 20;         // item size 20, text indicator
        }
        spec.moovExtra = test::MetaAtom(keys, item, false);
        // A bad key or a bad item inside meta fails the whole open, not just the metadata.
        EXPECT_THROW(Open(test::BuildMov(spec)), std::runtime_error) << badKey;
    }
}

TEST(Movie, EveryPrefixOpensOrFailsCleanly) {
    test::MovSpec spec;
    spec.moovFirst = false;
    spec.tracks.push_back(VideoTrack(2, 8));
    spec.moovExtra = test::MetaAtom(test::KeysAtom({{"mdta", "k"}}), test::TextItem(1, "v"), true);
    const Bytes file = test::BuildMov(spec);
    // Every length from 0 to the full size is opened; with moov written after mdat, the later cuts
    // fall inside the movie atom.
    for (size_t n = 0; n <= file.size(); ++n) {
        try {
            const auto movie = Open(Bytes(file.begin(), file.begin() + n));
            for (const Track& t : movie->Tracks()) {
                std::vector<uint8_t> out;
                // Every sample that an opened prefix reports is read; a failed read is accepted,
                // and so is a std::runtime_error from opening, but a crash or any other exception
                // fails the test.
                for (uint64_t i = 0; i < t.SampleCount(); ++i) (void)movie->ReadSample(t, i, out);
            }
        } catch (const std::runtime_error&) {
        }
    }
}

} // namespace
} // namespace velkor::lumivar::io::quicktime

#include "fixtures/mov/HourClip.h"

namespace velkor::lumivar::io::quicktime {
namespace {

// Memory follows the video samples and the PCM chunks, never the 172.8 M PCM samples.
TEST(Movie, HourLongClipTablesStayProportional) {
    // 86400 video samples over 3600 seconds is 24 per second, and 172,800,000 audio samples is
    // 48000 per second.
    const auto movie = Open(test::BuildHourClipTables());
    ASSERT_EQ(movie->Tracks().size(), 2u);
    const Track& video = movie->Tracks()[0];
    const Track& audio = movie->Tracks()[1];
    EXPECT_EQ(video.SampleCount(), 86400u);
    EXPECT_EQ(audio.SampleCount(), 172'800'000u);
    // Video may take up to 24 bytes per sample, and audio 8 bytes for each of 3600 chunks, each
    // with 4096 bytes of slack.
    EXPECT_LE(video.Samples().MemoryBytes(), 86400u * 24 + 4096);
    EXPECT_LE(audio.Samples().MemoryBytes(), 3600u * 8 + 4096);
    uint64_t offset = 0, count = 0;
    // Starting 1000 samples before the end, a request for 5000 returns only the 172,800,000 -
    // 172,799,000 = 1000 that are left.
    ASSERT_TRUE(audio.Samples().Run(172'799'000, 5000, offset, count));
    EXPECT_EQ(count, 1000u) << "a run stops at the end of the track";
    // From sample 47,990 only 10 samples remain before sample 48,000, where the next chunk begins,
    // so the run stops there.
    ASSERT_TRUE(audio.Samples().Run(47'990, 100, offset, count));
    EXPECT_EQ(count, 10u) << "a run never crosses a chunk";
    SampleInfo last;
    ASSERT_TRUE(video.Samples().Sample(86399, last));
    // The last frame lies beyond 4 GiB, which 32-bit chunk offsets cannot express.
    EXPECT_GT(last.offset, uint64_t(1) << 32) << "64-bit chunk offsets";
}

} // namespace
} // namespace velkor::lumivar::io::quicktime
