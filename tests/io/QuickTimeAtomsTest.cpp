/*
 * Tests the QuickTime atom classes on bytes built by the mov fixture helpers, each read through a
 * big-endian ByteView. MetadataKeysAtom lists namespace and key pairs in file order and throws
 * std::runtime_error for any entry that does not fit. MetadataValueAtom turns an item into text,
 * raw bytes or empty text according to its type indicator. AudioSampleDescriptionAtom derives
 * channels, bit depth, format code and byte order from version 0, 1 and 2 sound entries and from
 * optional enda atoms, while TimecodeSampleDescriptionAtom keeps the timecode fields.
 * AtomTypeHandler::CreateAtom picks a class from the atom type together with its parent's type, or
 * returns null.
 */
#include "fixtures/mov/MovBuilder.h"
#include "io/quicktime/Atoms.h"

#include <gtest/gtest.h>

namespace velkor::lumivar::io::quicktime {
namespace {

using test::Bytes;

// Every atom here is read big-endian, as QuickTime stores its fields.
core::ByteView View(const Bytes& bytes) { return core::ByteView(bytes.data(), bytes.size(), core::eByteOrder::BIG_ENDIAN_ORDER); }

TEST(MetadataKeysAtom, EntriesInFileOrder) {
    const Bytes keys = test::KeysAtom({{"mdta", "com.apple.proapps.manufacturer"}, {"udta", "x"}});
    const MetadataKeysAtom atom(View(keys));
    ASSERT_EQ(atom.Entries().size(), 2u);
    EXPECT_EQ(atom.Entries()[0].nameSpace, "mdta");
    EXPECT_EQ(atom.Entries()[0].key, "com.apple.proapps.manufacturer"); // key size 38
    EXPECT_EQ(atom.Entries()[1].nameSpace, "udta");
    EXPECT_EQ(atom.Entries()[1].key, "x");
}

TEST(MetadataKeysAtom, NoEntriesAndMalformedEntries) {
    // A full atom of size 12 is just its 8-byte header plus version and flags, so there is no
    // entry count to read.
    const Bytes size12 = test::FullAtom("keys", 0, 0, {});
    EXPECT_TRUE(MetadataKeysAtom(View(size12)).Entries().empty()) << "size 12 has no count";
    Bytes zero;
    test::PutU32(zero, 0);
    // A count of zero also gives no entries and does not throw.
    EXPECT_TRUE(MetadataKeysAtom(View(test::FullAtom("keys", 0, 0, zero))).Entries().empty());

    // One entry whose true length is 9 bytes: a 4-byte size, the namespace mdta and the one-byte
    // key X; each row sets a key size or a count that does not match those bytes.
    struct Row { uint32_t count; uint32_t keySize; const char* why; };
    const Row rows[] = {
        {1, 7, "key size below 8"},
        {1, 40, "entry runs past the atom"},
        {0xFFFFFFFF, 9, "count far beyond the atom's bytes"},
        {2, 9, "second entry missing"},
    };
    for (const Row& row : rows) {
        Bytes body;
        test::PutU32(body, row.count);
        test::PutU32(body, row.keySize);
        test::PutText(body, "mdtaX");
        EXPECT_THROW(MetadataKeysAtom(View(test::FullAtom("keys", 0, 0, body))), std::runtime_error) << row.why;
    }
}

TEST(MetadataValueAtom, ValueKinds) {
    const Bytes text = test::TextItem(2, "Acme");
    const MetadataValueAtom a(2, View(text));
    EXPECT_EQ(a.KeyIndex(), 2u);
    EXPECT_EQ(std::get<std::string>(a.Value()), "Acme");

    // Indicator 0 keeps the payload as raw bytes.
    const Bytes bytes = test::IlstItem(3, 0, {1, 2, 3});
    EXPECT_EQ(std::get<std::vector<uint8_t>>(MetadataValueAtom(3, View(bytes)).Value()), (std::vector<uint8_t>{1, 2, 3}));

    const Bytes other = test::IlstItem(2, 21, {0, 0, 0, 1});
    EXPECT_EQ(std::get<std::string>(MetadataValueAtom(2, View(other)).Value()), "") << "indicator 21: empty text";

    // An item of size 20: its value would have length -4.
    Bytes shortItem;
    // The data atom claims size 12, less than its own 16 bytes of size, type, indicator and
    // locale, hence the value length 12 - 16 = -4 and a throw.
    test::PutU32(shortItem, 20);
    test::PutU32(shortItem, 1);
    test::PutU32(shortItem, 12);
    test::PutText(shortItem, "data");
    test::PutU32(shortItem, 1);
    EXPECT_THROW(MetadataValueAtom(1, View(shortItem)), std::runtime_error);
}

// One expected result per sound entry; a format of -1 goes with depths that have no code, such as
// 8 bits or 64-bit float.
struct SoundRow {
    Bytes entry;
    uint64_t channels;
    uint64_t bits;
    int32_t format;
    bool bigEndian;
    bool valid;
    const char* why;
};

TEST(AudioSampleDescriptionAtom, FormatTable) {
    using namespace test;
    const SoundRow rows[] = {
        {SoundEntryV0("lpcm", 2, 16, 48000), 2, 16, 1, false, true, "v0 16 bits"},
        {SoundEntryV0("lpcm", 2, 24, 48000), 2, 24, 5, false, true, "v0 24 bits"},
        {SoundEntryV0("lpcm", 2, 32, 48000), 2, 32, 7, false, true, "v0 32 bits"},
        {SoundEntryV0("lpcm", 2, 8, 48000), 2, 8, -1, false, true, "v0 8 bits"},
        {SoundEntryV1("lpcm", 2, 16, 48000, 3), 2, 24, 5, false, true, "v1: bytes per packet 3 gives 24 bits"},
        {SoundEntryV2("lpcm", 2, 32, 96000, 0x9), 2, 32, 16, false, true, "v2 float packed"},
        {SoundEntryV2("lpcm", 2, 32, 96000, 0xB), 2, 32, 16, true, true, "v2 float big-endian"},
        {SoundEntryV2("lpcm", 2, 64, 96000, 0x9), 2, 64, -1, false, true, "v2 64-bit float is not 4-byte samples"},
        {SoundEntryV2("lpcm", 2, 24, 96000, 0xE), 2, 24, 13, true, true, "signed big-endian packed"},
        {SoundEntryV2("lpcm", 2, 24, 96000, 0x4), 2, 24, 3, false, true, "signed, not packed"},
        {SoundEntryV2("lpcm", 2, 16, 96000, 0xC), 2, 16, 1, false, true, "signed packed 16"},
        {SoundEntryV2("lpcm", 2, 32, 96000, 0xE), 2, 32, 15, true, true, "signed big-endian 32"},
        {SoundEntryV2("lpcm", 2, 16, 96000, 0xC, {}, 0x7F000001), 2, 16, -1, false, false, "bad constant"},
        {SoundEntryV0("in24", 2, 24, 48000), 2, 24, 13, true, true, "in24 without enda is big-endian"},
        {SoundEntryV0("in24", 2, 24, 48000, EndaAtom(1)), 2, 24, 5, false, true, "in24 enda 1 after the fields"},
        {SoundEntryV0("in24", 2, 24, 48000, EndaAtom(0)), 2, 24, 13, true, true, "in24 enda 0"},
        {SoundEntryV1("in24", 2, 16, 48000, 3, test::Atom("wave", EndaAtom(1))), 2, 24, 5, false, true,
         "ffmpeg's in24: size field 16, bytes per packet 3, enda inside wave"},
        {SoundEntryV0("lpcm", 2, 24, 48000, EndaAtom(0)), 2, 24, 5, false, true, "lpcm v0 stays little-endian"},
    };
    for (const SoundRow& row : rows) {
        const AudioSampleDescriptionAtom atom(View(row.entry));
        EXPECT_EQ(atom.Channels(), row.channels) << row.why;
        EXPECT_EQ(atom.BitsPerSample(), row.bits) << row.why;
        EXPECT_EQ(atom.Format(), row.format) << row.why;
        EXPECT_EQ(atom.BigEndian(), row.bigEndian) << row.why;
        EXPECT_EQ(atom.IsValid(), row.valid) << row.why;
        // IsPCM holds for every row, including the invalid ones and those whose format is -1.
        EXPECT_TRUE(atom.IsPCM()) << row.why;
    }
}

TEST(AudioSampleDescriptionAtom, VersionThreeAndShortEntries) {
    Bytes v3 = test::SoundEntryV0("lpcm", 2, 16, 48000);
    // Byte 17 is the low byte of the version field, which follows 16 bytes of size, format,
    // reserved bytes and data reference index.
    v3[16 + 1] = 3; // version 3
    const AudioSampleDescriptionAtom atom(View(v3));
    EXPECT_FALSE(atom.IsValid());
    EXPECT_EQ(atom.Format(), AUDIO_FORMAT_UNSUPPORTED);

    // An entry that ends before its channel count: the fields read as zero, nothing beyond is read.
    const Bytes full = test::SoundEntryV0("lpcm", 2, 16, 48000);
    // 22 bytes end before the channel count at offset 24; cut[3] rewrites the size's low byte so
    // that the entry claims exactly these 22 bytes.
    Bytes cut(full.begin(), full.begin() + 22);
    cut[3] = 22;
    const AudioSampleDescriptionAtom shortAtom(View(cut));
    EXPECT_EQ(shortAtom.Channels(), 0u);
    EXPECT_EQ(shortAtom.Format(), AUDIO_FORMAT_UNSUPPORTED);
}

TEST(TimecodeSampleDescriptionAtom, KeepsFlagsAndRate) {
    const Bytes entry = test::TimecodeEntry(1, 30000, 1001, 30);
    const TimecodeSampleDescriptionAtom atom(View(entry));
    // The flags are masked, so other flag bits would not affect this check.
    EXPECT_EQ(atom.Flags() & TimecodeSampleDescriptionAtom::FLAG_DROP_FRAME, 1u);
    EXPECT_EQ(atom.TimeScale(), 30000u);
    EXPECT_EQ(atom.FrameDuration(), 1001u);
    EXPECT_EQ(atom.NumberOfFrames(), 30);
}

TEST(AtomTypeHandler, MakesOwnClassesByTypeAndContext) {
    const Bytes keys = test::KeysAtom({{"mdta", "a"}});
    // keys is recognised by its type alone, with parent 0.
    EXPECT_NE(dynamic_cast<MetadataKeysAtom*>(AtomTypeHandler::CreateAtom(FourCC("keys"), View(keys), 0).get()), nullptr);
    const Bytes item = test::TextItem(1, "v");
    // An item's type is its key index, here 1, so it becomes a value atom only when its parent is
    // ilst.
    EXPECT_NE(dynamic_cast<MetadataValueAtom*>(AtomTypeHandler::CreateAtom(1, View(item), FourCC("ilst")).get()), nullptr);
    EXPECT_EQ(AtomTypeHandler::CreateAtom(1, View(item), FourCC("udta")), nullptr) << "only below ilst";
    const Bytes sound = test::SoundEntryV0("sowt", 2, 16, 48000);
    // sowt under stsd has no class of its own here, so CreateAtom returns null.
    EXPECT_EQ(AtomTypeHandler::CreateAtom(FourCC("sowt"), View(sound), FourCC("stsd")), nullptr);
}

} // namespace
} // namespace velkor::lumivar::io::quicktime
