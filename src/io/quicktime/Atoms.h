#pragma once

#include "audio/AudioFormat.h"
#include "core/ByteView.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velkor::lumivar::io::quicktime {

// A four-character code as a 32-bit value, first character in the most significant byte.
[[nodiscard]] constexpr uint32_t FourCC(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}
[[nodiscard]] std::string FourCCText(uint32_t code);

// Big-endian fields of one atom where bytes past the atom's end read as zero: a short atom yields
// zero fields, never a read of its neighbour.
class AtomFields final {
public:
    explicit AtomFields(core::ByteView atom) : mAtom(atom.WithOrder(core::eByteOrder::BIG_ENDIAN_ORDER)) {}
    [[nodiscard]] uint8_t U8(size_t offset) const { return mAtom.Has(offset, 1) ? mAtom.U8(offset) : 0; }
    [[nodiscard]] uint16_t U16(size_t offset) const { return mAtom.Has(offset, 2) ? mAtom.U16(offset) : 0; }
    [[nodiscard]] uint32_t U32(size_t offset) const { return mAtom.Has(offset, 4) ? mAtom.U32(offset) : 0; }
    [[nodiscard]] uint64_t U64(size_t offset) const { return mAtom.Has(offset, 8) ? mAtom.U64(offset) : 0; }
    [[nodiscard]] double F64(size_t offset) const { return mAtom.Has(offset, 8) ? mAtom.F64(offset) : 0.0; }
    [[nodiscard]] const core::ByteView& View() const { return mAtom; }

private:
    core::ByteView mAtom;
};

// An atom decoded by one of our own classes: its type and size as read.
class Atom {
public:
    Atom(uint32_t type, uint64_t size) : mType(type), mSize(size) {}
    virtual ~Atom() = default;
    [[nodiscard]] uint32_t Type() const { return mType; }
    [[nodiscard]] uint64_t Size() const { return mSize; }
    // A line-per-field description for dumps and test failures.
    [[nodiscard]] virtual std::string Inspect() const;

private:
    uint32_t mType;
    uint64_t mSize;
};

// 'keys': the QuickTime metadata key table (namespace, key name), in file order.
class MetadataKeysAtom final : public Atom {
public:
    struct Entry {
        std::string nameSpace;
        std::string key;
    };
    // Throws std::runtime_error when an entry's key size is below 8 or an entry runs past the atom.
    explicit MetadataKeysAtom(core::ByteView atom);
    [[nodiscard]] const std::vector<Entry>& Entries() const { return mEntries; }
    [[nodiscard]] std::string Inspect() const override;

private:
    std::vector<Entry> mEntries;
};

using MetadataValue = std::variant<std::string, std::vector<uint8_t>>;

// A child of 'ilst': its atom type is the 1-based index of a 'keys' entry.
class MetadataValueAtom final : public Atom {
public:
    // keyIndex is the item's atom type, passed in because an item with a 64-bit size keeps the low
    // half of that size where a short header keeps the type. Throws std::runtime_error when a text
    // or bytes item is shorter than its 24-byte head.
    MetadataValueAtom(uint32_t keyIndex, core::ByteView atom);
    [[nodiscard]] uint32_t KeyIndex() const { return Type(); }
    [[nodiscard]] const MetadataValue& Value() const { return mValue; }

private:
    MetadataValue mValue{std::string()};
};

// The sound sample entry of uncompressed audio ('lpcm', 'in24').
class AudioSampleDescriptionAtom final : public Atom {
public:
    explicit AudioSampleDescriptionAtom(core::ByteView atom);

    [[nodiscard]] uint64_t Channels() const { return mChannels; }
    [[nodiscard]] uint64_t BitsPerSample() const { return mBitsPerSample; }
    [[nodiscard]] uint64_t SampleRate() const { return mSampleRate; }
    [[nodiscard]] const std::optional<uint32_t>& FormatFlags() const { return mFormatFlags; }
    // The samples' layout as stored, by the format table (big-endian layouts included).
    [[nodiscard]] eAudioFormat Format() const { return mFormat; }
    // Stored big-endian ('in24' without an 'enda' of 1, or the big-endian format flag).
    [[nodiscard]] bool BigEndian() const { return mBigEndian; }
    [[nodiscard]] const std::optional<uint16_t>& Enda() const { return mEnda; }
    [[nodiscard]] bool IsPCM() const { return mIsPCM; }
    [[nodiscard]] bool IsValid() const { return mValid; }
    [[nodiscard]] uint16_t Version() const { return mVersion; }
    [[nodiscard]] std::string Inspect() const override;

private:
    uint64_t mChannels = 0;
    uint64_t mBitsPerSample = 0;
    uint64_t mSampleRate = 0;
    std::optional<uint32_t> mFormatFlags;
    eAudioFormat mFormat = AUDIO_FORMAT_NOT_SET;
    bool mBigEndian = false;
    std::optional<uint16_t> mEnda;
    bool mIsPCM = false;
    bool mValid = false;
    uint16_t mVersion = 0;
};

// The eAudioFormat of a sample layout (signedness, byte order, packing, bits); float takes 32 bits only.
[[nodiscard]] eAudioFormat AudioFormatFromLayout(bool isFloat, bool isSigned, bool bigEndian, bool packed,
                                                 uint64_t bits);

// The timecode sample entry ('tmcd').
class TimecodeSampleDescriptionAtom final : public Atom {
public:
    static constexpr uint32_t FLAG_DROP_FRAME = 0x1;
    static constexpr uint32_t FLAG_COUNTER = 0x8;

    explicit TimecodeSampleDescriptionAtom(core::ByteView atom);
    [[nodiscard]] uint32_t Flags() const { return mFlags; }
    [[nodiscard]] uint32_t TimeScale() const { return mTimeScale; }
    [[nodiscard]] uint32_t FrameDuration() const { return mFrameDuration; }
    [[nodiscard]] uint8_t NumberOfFrames() const { return mNumberOfFrames; }
    [[nodiscard]] std::string Inspect() const override;

private:
    uint32_t mFlags = 0;
    uint32_t mTimeScale = 0;
    uint32_t mFrameDuration = 0;
    uint8_t mNumberOfFrames = 0;
};

// Makes our own atom classes while the tree is read: 'keys' and the two sample entries in any
// context, and every child of 'ilst'. Null leaves the atom to the generic tree.
class AtomTypeHandler final {
public:
    // atom: the whole atom, header included; context: the type of its parent.
    [[nodiscard]] static std::unique_ptr<Atom> CreateAtom(uint32_t type, core::ByteView atom, uint32_t context);
};

} // namespace velkor::lumivar::io::quicktime
