/*
 * Decodes a few QuickTime atom kinds from big-endian byte views: the metadata key table, metadata
 * items under 'ilst', uncompressed sound sample entries and timecode sample entries. CreateAtom
 * picks the class from the atom's type and its parent's type, and returns null for everything
 * else. Fixed-offset fields go through AtomFields, so a short atom reads zeros, while the key
 * table and metadata items throw when their own counts or sizes overrun the atom. A sound entry
 * first reads its version-specific fields, then scans its child atoms (also inside 'wave') for an
 * 'enda' byte order, then maps its layout to an eAudioFormat through AudioFormatFromLayout.
 */
#include "io/quicktime/Atoms.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace velkor::lumivar::io::quicktime {
namespace {

// The size word plus the type word of a short atom header.
constexpr size_t HEADER = 8;

// Walks the child atoms of [begin, end) of a sample entry without failing: a malformed child ends
// the walk. Calls visit(type, child view) for each.
template <typename Visit>
void WalkChildren(const core::ByteView& atom, size_t begin, Visit&& visit, int depth = 0) {
    size_t pos = begin;
    // Only 'wave' children are recursed into, and nothing is visited at depth 4, which bounds the
    // recursion on nested 'wave' atoms; siblings at one level keep looping until the bytes run
    // out.
    while (depth < 4 && atom.Has(pos, HEADER)) {
        const uint32_t size = atom.U32(pos);
        const uint32_t type = atom.U32(pos + 4);
        // A size below 8 could not move past its own header, and a size of 0 would loop forever,
        // so either one stops the walk instead of failing.
        if (size < HEADER || !atom.Has(pos, size)) {
            return;
        }
        const core::ByteView child = atom.Sub(pos, size);
        visit(type, child);
        if (type == FourCC("wave")) {
            // The nested walk starts after the 'wave' atom's own header, so visit sees the 'wave'
            // atom first and then its contents.
            WalkChildren(child, HEADER, visit, depth + 1);
        }
        pos += size;
    }
}

// Example: 44100.7 becomes 44100, while NaN fails the first comparison and yields 0.
uint64_t WholeHertz(double rate) {
    // The whole part only; NaN, negatives and absurd rates become 0 (never a float-to-int overflow).
    if (!(rate >= 0.0) || rate >= 1e12) {
        return 0;
    }
    return static_cast<uint64_t>(rate);
}

} // namespace

std::string FourCCText(uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
        text[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

std::string Atom::Inspect() const {
    std::ostringstream out;
    out << "[" << FourCCText(mType) << "] size=" << mSize << "\n";
    return out.str();
}

// --- 'keys' ------------------------------------------------------------------------------------------

MetadataKeysAtom::MetadataKeysAtom(core::ByteView atom) : Atom(FourCC("keys"), atom.Size()) {
    // Bytes 8 to 11 hold the version and flags, and the entry count sits at 12; an atom of 12 to
    // 15 bytes has no count and leaves the table empty.
    const core::ByteView view = atom.WithOrder(core::eByteOrder::BIG_ENDIAN_ORDER);
    if (view.Size() == 12 || !view.Has(12, 4)) {
        return; // no entry count
    }
    const uint32_t count = view.U32(12);
    // Every entry takes at least 8 bytes: a count beyond the atom's bytes is malformed, found before
    // anything is allocated.
    if (count > (view.Size() - 16) / 8) {
        throw std::runtime_error("QuickTime keys atom: entry count exceeds the atom");
    }
    mEntries.reserve(count);
    size_t pos = 16;
    for (uint32_t i = 0; i < count; ++i) {
        if (!view.Has(pos, 8)) {
            throw std::runtime_error("QuickTime keys atom: entry runs past the atom");
        }
        const uint32_t keySize = view.U32(pos);
        // The key size counts its own 4 size bytes and the 4 namespace bytes, so a value below 8
        // would make keySize - 8 wrap and would not advance pos.
        if (keySize < 8) {
            throw std::runtime_error("QuickTime keys atom: key size below 8");
        }
        if (!view.Has(pos, keySize)) {
            throw std::runtime_error("QuickTime keys atom: entry runs past the atom");
        }
        // Layout: size at pos, 4 namespace bytes at pos + 4, then the name fills the rest of
        // keySize.
        const auto ns = view.Bytes(pos + 4, 4);
        const auto name = view.Bytes(pos + 8, keySize - 8);
        mEntries.push_back({std::string(ns.begin(), ns.end()), std::string(name.begin(), name.end())});
        pos += keySize;
    }
}

// The base line, followed by one indented "namespace key" line per entry in file order.
std::string MetadataKeysAtom::Inspect() const {
    std::ostringstream out;
    out << Atom::Inspect();
    for (const Entry& entry : mEntries) {
        out << "  " << entry.nameSpace << " " << entry.key << "\n";
    }
    return out.str();
}

// --- children of 'ilst' ------------------------------------------------------------------------------

MetadataValueAtom::MetadataValueAtom(uint32_t keyIndex, core::ByteView atom) : Atom(keyIndex, atom.Size()) {
    const AtomFields fields(atom);
    // The type indicator is read through AtomFields, so an item shorter than 20 bytes reads 0
    // here. Example: a 12-byte item gets indicator 0, reaches the size check and throws.
    const uint32_t indicator = fields.U32(16);
    if (indicator != 0 && indicator != 1) {
        return; // other value types stay empty text
    }
    if (atom.Size() < 24) {
        throw std::runtime_error("QuickTime metadata item shorter than its header");
    }
    const auto value = atom.Bytes(24, atom.Size() - 24);
    // Indicator 1 keeps the value as text; indicator 0 keeps it as raw bytes. Example: a 30-byte
    // item yields 6 value bytes.
    if (indicator == 1) {
        mValue = std::string(value.begin(), value.end());
    } else {
        mValue = std::vector<uint8_t>(value.begin(), value.end());
    }
}

// --- sound sample entry ------------------------------------------------------------------------------

eAudioFormat AudioFormatFromLayout(bool isFloat, bool isSigned, bool bigEndian, bool packed, uint64_t bits) {
    // The result is computed as an enum value: sign (0 or 1), plus byte order (0 or 8), plus width
    // (16 bits: 0, 24 unpacked: 2, 24 packed: 4, 32 bits: 6). Example: signed, big-endian, packed
    // 24 bits gives 1 + 8 + 4 = 13. This depends on the order of eAudioFormat's values.
    if (isFloat) {
        // Only 32-bit float has a format; a 64-bit float track must not be read as 4-byte samples.
        return bits == 32 ? AUDIO_FORMAT_FLOAT32 : AUDIO_FORMAT_UNSUPPORTED;
    }
    const int32_t sign = isSigned ? 1 : 0;
    const int32_t order = bigEndian ? 8 : 0;
    switch (bits) {
    case 16:
        return static_cast<eAudioFormat>(sign + order);
    case 24:
        return static_cast<eAudioFormat>(sign + order + (packed ? 4 : 2));
    case 32:
        return static_cast<eAudioFormat>(sign + order + 6);
    default:
        return AUDIO_FORMAT_UNSUPPORTED;
    }
}

// The type is read from offset 4 of the entry, its format code, and not fixed by the class, so
// 'lpcm' and 'in24' keep their own type.
AudioSampleDescriptionAtom::AudioSampleDescriptionAtom(core::ByteView atom)
    : Atom(AtomFields(atom).U32(4), atom.Size()) {
    const AtomFields f(atom);
    mIsPCM = Type() == FourCC("lpcm") || Type() == FourCC("in24");
    mVersion = f.U16(16);
    size_t childrenAt = 0;
    // Versions 0 and 1 are always treated as valid and never set mFormatFlags, so they always take
    // the no-flags path below.
    if (mVersion == 0 || mVersion == 1) {
        mChannels = f.U16(24);
        mBitsPerSample = f.U16(26);
        // Only the upper 16 bits are kept as whole hertz. Example: 0xAC440000 gives 0xAC44 =
        // 44100.
        mSampleRate = f.U32(32) >> 16;
        childrenAt = 36;
        if (mVersion == 1) {
            mBitsPerSample = uint64_t(f.U32(40)) * 8; // bytes per packet decides, not the 16-bit field
            childrenAt = 52;
        }
        mValid = true;
    } else if (mVersion == 2) {
        // A version 2 entry is valid only when each of these fixed fields holds exactly the listed
        // value; any other value makes the format unsupported.
        mValid = f.U16(24) == 3 && f.U16(26) == 16 && f.U16(28) == 0xFFFE && f.U16(30) == 0 &&
                 f.U32(32) == 65536 && f.U32(52) == 0x7F000000;
        mSampleRate = WholeHertz(f.F64(40));
        mChannels = f.U32(48);
        mBitsPerSample = f.U32(56);
        mFormatFlags = f.U32(60);
        childrenAt = 72;
    }
    // Any version above 2, and a version 2 entry that failed its checks, lands here with the
    // unsupported format.
    if (!mValid) {
        mFormat = AUDIO_FORMAT_UNSUPPORTED;
        return;
    }
    // Children begin after the version-specific fields (36, 52 or 72). Only the first 'enda' is
    // kept, even one found inside 'wave', and a short 'enda' reads 0.
    WalkChildren(f.View(), childrenAt, [&](uint32_t type, const core::ByteView& child) {
        if (type == FourCC("enda") && !mEnda) {
            mEnda = AtomFields(child).U16(8);
        }
    });
    // Only versions 0 and 1 get here, because version 2 always sets the optional, even to 0.
    if (!mFormatFlags) {
        // 'in24' is big-endian unless 'enda' says little; 'lpcm' without flags is little-endian.
        mBigEndian = Type() == FourCC("in24") && !(mEnda && *mEnda == 1);
        // This path always assumes signed, packed samples. Example: 'in24' at 24 bits with no
        // 'enda' gives 1 + 8 + 4 = 13, and 'lpcm' at 16 bits gives 1.
        mFormat = AudioFormatFromLayout(false, true, mBigEndian, true, mBitsPerSample);
        return;
    }
    const uint32_t flags = *mFormatFlags;
    // The bits map to the arguments in order: 0x1 float, 0x2 big-endian, 0x4 signed, 0x8 packed.
    // Example: flags 0xC at 24 bits give 1 + 0 + 4 = 5, and flags 0 at 16 bits give 0 (unsigned,
    // little-endian).
    mBigEndian = (flags & 0x2) != 0;
    mFormat = AudioFormatFromLayout((flags & 0x1) != 0, (flags & 0x4) != 0, mBigEndian, (flags & 0x8) != 0,
                                    mBitsPerSample);
}

std::string AudioSampleDescriptionAtom::Inspect() const {
    std::ostringstream out;
    out << Atom::Inspect() << "  version=" << mVersion << " channels=" << mChannels << " bits=" << mBitsPerSample
        << " rate=" << mSampleRate << " flags=" << (mFormatFlags ? std::to_string(*mFormatFlags) : "none")
        << " format=" << mFormat << " bigEndian=" << mBigEndian << " valid=" << mValid << "\n";
    return out.str();
}

// --- timecode sample entry ---------------------------------------------------------------------------

TimecodeSampleDescriptionAtom::TimecodeSampleDescriptionAtom(core::ByteView atom)
    : Atom(FourCC("tmcd"), atom.Size()) {
    // The type is always 'tmcd' whatever the entry holds, and fields past a short entry's end read
    // 0.
    const AtomFields f(atom);
    mFlags = f.U32(20);
    mTimeScale = f.U32(24);
    mFrameDuration = f.U32(28);
    mNumberOfFrames = f.U8(32);
}

std::string TimecodeSampleDescriptionAtom::Inspect() const {
    std::ostringstream out;
    out << Atom::Inspect() << "  flags=" << mFlags << " rate=" << mTimeScale << "/" << mFrameDuration << "\n";
    return out.str();
}

// --- the handler -------------------------------------------------------------------------------------

std::unique_ptr<Atom> AtomTypeHandler::CreateAtom(uint32_t type, core::ByteView atom, uint32_t context) {
    // The type checks come before the context check, so 'keys', 'tmcd', 'lpcm' and 'in24' atoms
    // are decoded even when they sit directly under 'ilst'.
    if (type == FourCC("keys")) {
        if (atom.Size() < 12) {
            return nullptr; // the full-atom header cannot be read
        }
        return std::make_unique<MetadataKeysAtom>(atom);
    }
    if (type == FourCC("tmcd")) {
        return std::make_unique<TimecodeSampleDescriptionAtom>(atom);
    }
    if (type == FourCC("lpcm") || type == FourCC("in24")) {
        return std::make_unique<AudioSampleDescriptionAtom>(atom);
    }
    if (context == FourCC("ilst")) {
        // Items shorter than 12 bytes return null and are left to the generic tree instead of
        // being decoded.
        if (atom.Size() < 12) {
            return nullptr;
        }
        return std::make_unique<MetadataValueAtom>(type, atom);
    }
    return nullptr;
}

} // namespace velkor::lumivar::io::quicktime
