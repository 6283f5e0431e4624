/*
 * Parses a QuickTime movie from an IByteSource. It walks the top-level atoms, copies the first
 * 'moov' into memory and builds an AtomNode tree over those bytes: container types recurse, and
 * types that AtomTypeHandler knows get decoded atoms. ParseTracks then turns each 'trak' child
 * into a Track with its id, time scale, handler, first edit, first sample description (including
 * the MPEG-4 audio ES descriptor for 'mp4a') and views of its sample table atoms. Node byte views
 * point into mMoovBytes, and each track points at its node in mMoov, so both must stay in place
 * while tracks are used. ParseTracks depends on ParseTopLevel having filled mMoov.
 */
#include "io/quicktime/Movie.h"

#include <stdexcept>

namespace velkor::lumivar::io::quicktime {
namespace {

using core::ByteView;
constexpr auto BE = core::eByteOrder::BIG_ENDIAN_ORDER;

// Types whose bodies ParseChildren parses as child atoms, but only when CreateAtom returned no
// decoded atom for them.
bool IsContainer(uint32_t type) {
    switch (type) {
    case FourCC("moov"): case FourCC("trak"): case FourCC("mdia"): case FourCC("minf"):
    case FourCC("stbl"): case FourCC("edts"): case FourCC("udta"): case FourCC("meta"):
    case FourCC("ilst"):
        return true;
    default:
        return false;
    }
}

[[noreturn]] void Malformed(const std::string& what) {
    throw std::runtime_error("Malformed QuickTime file: " + what);
}

// Walks the child atoms of a sample entry from begin without failing: a malformed child ends it.
template <typename Visit>
void WalkEntryChildren(const ByteView& atom, size_t begin, Visit&& visit, int depth = 0) {
    size_t pos = begin;
    while (depth < 4 && atom.Has(pos, 8)) {
        const uint32_t size = atom.U32(pos);
        const uint32_t type = atom.U32(pos + 4);
        // A size below 8 would not advance pos (0 would loop forever), so it ends the walk.
        if (size < 8 || !atom.Has(pos, size)) {
            return;
        }
        const ByteView child = atom.Sub(pos, size);
        visit(type, child);
        if (type == FourCC("wave")) {
            WalkEntryChildren(child, 8, visit, depth + 1);
        }
        pos += size;
    }
}

// childrenAt returns where the entry's child atoms start: 72 for version 2, 52 for version 1, and
// 36 for version 0 or any other version.
SoundEntryFields ReadSoundFields(const ByteView& entry, size_t& childrenAt) {
    const AtomFields f(entry);
    SoundEntryFields fields;
    fields.version = f.U16(16);
    if (fields.version == 2) {
        const double rate = f.F64(40);
        // NaN fails both comparisons and becomes 0, as does any rate too large to convert safely.
        fields.sampleRate = (rate >= 0.0 && rate < 1e12) ? static_cast<uint64_t>(rate) : 0;
        fields.channels = f.U32(48);
        fields.sampleSize = f.U32(56);
        childrenAt = 72;
    } else {
        fields.channels = f.U16(24);
        fields.sampleSize = f.U16(26);
        // Keeps only the upper 16 bits as whole hertz.
        fields.sampleRate = f.U32(32) >> 16;
        childrenAt = fields.version == 1 ? 52 : 36;
    }
    return fields;
}

// Reads one tag byte, then a length stored as 7 bits per byte, with the high bit meaning another
// byte follows, up to 4 bytes. Example: 80 80 80 22 gives 0x22 = 34. It returns true only when
// that many body bytes follow, and leaves pos at the body's start.
bool ReadDescriptorHeader(const ByteView& view, size_t& pos, uint8_t& tag, size_t& length) {
    if (!view.Has(pos, 1)) {
        return false;
    }
    tag = view.U8(pos++);
    length = 0;
    for (int i = 0; i < 4; ++i) {
        if (!view.Has(pos, 1)) {
            return false;
        }
        const uint8_t b = view.U8(pos++);
        length = (length << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) {
            return view.Has(pos, length);
        }
    }
    return false; // more than 4 size bytes
}

} // namespace

const AtomNode* AtomNode::Child(uint32_t childType) const {
    for (const AtomNode& child : children) {
        if (child.type == childType) {
            return &child;
        }
    }
    return nullptr;
}

const AtomNode* AtomNode::Find(const std::string& path) const {
    const AtomNode* node = this;
    size_t pos = 0;
    while (node && pos < path.size()) {
        const size_t slash = path.find('/', pos);
        const std::string name = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (name.size() != 4) {
            return nullptr;
        }
        const char text[5] = {name[0], name[1], name[2], name[3], 0};
        node = node->Child(FourCC(text));
        pos = slash == std::string::npos ? path.size() : slash + 1;
    }
    return node;
}

bool ParseEsDescriptor(ByteView descriptor, MpegAudioDescription& out) {
    const ByteView view = descriptor.WithOrder(BE);
    size_t pos = 0;
    uint8_t tag = 0;
    size_t length = 0;
    // The outer descriptor must carry tag 0x03; es covers exactly its body.
    if (!ReadDescriptorHeader(view, pos, tag, length) || tag != 0x03) {
        return false;
    }
    const ByteView es = view.Sub(pos, length);
    // The first 3 bytes are a 2-byte id and a flag byte; flag 0x80 adds 2 bytes, 0x40 adds a
    // length byte plus that many bytes, and 0x20 adds 2 bytes.
    size_t at = 3; // ES_ID, flags
    if (!es.Has(0, 3)) {
        return false;
    }
    const uint8_t flags = es.U8(2);
    if (flags & 0x80) {
        at += 2;
    }
    if (flags & 0x40) {
        if (!es.Has(at, 1)) {
            return false;
        }
        at += 1 + es.U8(at);
    }
    if (flags & 0x20) {
        at += 2;
    }
    // Sub-descriptors other than tag 0x04 are skipped by their length; the first 0x04 ends the
    // search.
    while (es.Has(at, 2)) {
        if (!ReadDescriptorHeader(es, at, tag, length)) {
            return false;
        }
        if (tag != 0x04) {
            at += length;
            continue;
        }
        const ByteView config = es.Sub(at, length);
        // The object type is its first byte, and its nested descriptors start 13 bytes in, so a
        // shorter body is rejected.
        if (!config.Has(0, 13)) {
            return false;
        }
        out.objectType = config.U8(0);
        size_t inner = 13;
        while (config.Has(inner, 2)) {
            uint8_t innerTag = 0;
            size_t innerLength = 0;
            if (!ReadDescriptorHeader(config, inner, innerTag, innerLength)) {
                break;
            }
            if (innerTag == 0x05) {
                const auto bytes = config.Bytes(inner, innerLength);
                out.decoderConfig.assign(bytes.begin(), bytes.end());
                out.hasDecoderConfig = true;
                if (innerLength >= 1) {
                    // The audio object type is the top 5 bits of the first config byte; 31 escapes
                    // to 32 plus the next 6 bits. Example: F8 40 gives 32 + ((0 << 3) | 2) = 34,
                    // while 12 10 gives 2.
                    uint8_t aot = bytes[0] >> 3;
                    if (aot == 31 && innerLength >= 2) {
                        aot = static_cast<uint8_t>(32 + (((bytes[0] & 0x07) << 3) | (bytes[1] >> 5)));
                    }
                    out.audioObjectType = aot;
                }
                break;
            }
            inner += innerLength;
        }
        // Returns true once a 0x04 descriptor is found, even with no 0x05 inside; hasDecoderConfig
        // tells whether a config was found.
        return true;
    }
    // Reached when the body holds no 0x04 descriptor.
    return false;
}

// A null source throws. The tree must be built before the tracks, because ParseTracks reads mMoov.
Movie::Movie(std::unique_ptr<IByteSource> source) : mSource(std::move(source)) {
    if (!mSource) {
        throw std::runtime_error("Invalid .MOV/Mp4 file or path");
    }
    ParseTopLevel();
    ParseTracks();
}

bool Movie::Read(uint64_t offset, void* dst, size_t count) const {
    return mSource->ReadAt(offset, dst, count);
}

// The sample's range is checked against the file size before the buffer is resized. A zero-size
// sample succeeds without a read and leaves out empty.
bool Movie::ReadSample(const Track& track, uint64_t index, std::vector<uint8_t>& out) const {
    SampleInfo info;
    if (!track.Samples().Sample(index, info)) {
        return false;
    }
    const uint64_t size = FileSize();
    if (info.offset > size || info.size > size - info.offset) {
        return false; // before the buffer is sized: a hostile size never allocates
    }
    out.resize(info.size);
    return info.size == 0 || Read(info.offset, out.data(), info.size);
}

// Damage before the 'moov' is fatal, while a cut or bad atom after it just ends the walk. Only the
// first 'moov' is parsed. Example: in a 100-byte file, an atom at 90 claiming 20 bytes ends the
// loop, unless it is the 'moov' itself.
void Movie::ParseTopLevel() {
    const uint64_t fileSize = mSource->Size();
    uint64_t offset = 0;
    bool haveMoov = false;
    while (fileSize - offset >= 8) {
        // Room for a 64-bit size; only the first 8 bytes are read unless the size word is 1.
        uint8_t head[16];
        if (!mSource->ReadAt(offset, head, 8)) {
            Malformed("unreadable atom header");
        }
        const ByteView h(head, 16, BE);
        uint64_t size = h.U32(0);
        const uint32_t type = h.U32(4);
        uint64_t header = 8;
        if (size == 1) {
            if (fileSize - offset < 16 || !mSource->ReadAt(offset + 8, head + 8, 8)) {
                if (haveMoov) break;
                Malformed("cut 64-bit atom size");
            }
            size = h.U64(8);
            header = 16;
        } else if (size == 0) {
            // Size 0 means the atom runs to the end of the file.
            size = fileSize - offset; // to the end of the file
        }
        if (type == FourCC("moof")) {
            throw std::runtime_error("Fragmented QuickTime movies are not supported");
        }
        if (size < header) {
            if (haveMoov) break;
            Malformed("atom size below its header");
        }
        if (size > fileSize - offset) {
            if (type == FourCC("moov") && !haveMoov) {
                Malformed("movie atom runs past the end of the file");
            }
            break; // a cut atom (e.g. media data) ends the file
        }
        if (type == FourCC("moov") && !haveMoov) {
            // The check above bounds size by the bytes left in the file.
            mMoovBytes.resize(size); // at most the file's size
            if (!mSource->ReadAt(offset, mMoovBytes.data(), size)) {
                Malformed("unreadable movie atom");
            }
            const ByteView all(mMoovBytes.data(), mMoovBytes.size(), BE);
            mMoov.type = type;
            mMoov.fileOffset = offset;
            // For a 16-byte header, the first 8 bytes are dropped so that the view starts 8 bytes
            // before the body, the same layout as a short header.
            mMoov.bytes = all.Sub(header - 8);
            ParseChildren(mMoov, 1);
            haveMoov = true;
        }
        offset += size;
    }
    if (!haveMoov) {
        Malformed("no movie atom");
    }
}

// Inside the 'moov' every structural error throws, a size of 0 is not allowed, and trailing bytes
// shorter than a header are ignored.
void Movie::ParseChildren(AtomNode& parent, int depth) {
    const ByteView& bytes = parent.bytes;
    size_t pos = parent.bodyOffset;
    while (pos < bytes.Size()) {
        const size_t remaining = bytes.Size() - pos;
        if (remaining < 8) {
            break; // a terminator or padding shorter than a header
        }
        uint64_t size = bytes.U32(pos);
        const uint32_t type = bytes.U32(pos + 4);
        size_t header = 8;
        if (size == 1) {
            if (remaining < 16) {
                Malformed("cut 64-bit atom size");
            }
            size = bytes.U64(pos + 8);
            header = 16;
        } else if (size == 0) {
            Malformed("nested atom of size 0");
        }
        if (size < header) {
            Malformed("atom size below its header");
        }
        if (size > remaining) {
            Malformed("atom runs past its parent");
        }
        if (type == FourCC("cmov")) {
            throw std::runtime_error("Compressed QuickTime movies are not supported");
        }
        AtomNode node;
        node.type = type;
        node.fileOffset = parent.fileOffset + pos;
        // The same 8-byte shift as the top level, so decoded classes find their fields at fixed
        // offsets whatever header size the atom used.
        node.bytes = bytes.Sub(pos + header - 8, size - (header - 8));
        // The parent's type is passed as context, so children of 'ilst' become metadata items.
        node.atom = AtomTypeHandler::CreateAtom(type, node.bytes, parent.type);
        // An atom that got a decoded class is never descended into, even when its type is a
        // container type.
        if (!node.atom && IsContainer(type)) {
            if (depth + 1 > MAX_DEPTH) {
                Malformed("atoms nested too deeply");
            }
            if (type == FourCC("meta")) {
                // QuickTime's 'meta' has no version and flags; the ISO full box has four zero bytes.
                node.bodyOffset = (node.bytes.Has(8, 4) && node.bytes.U32(8) == 0) ? 12 : 8;
            }
            ParseChildren(node, depth + 1);
        }
        parent.children.push_back(std::move(node));
        pos += size;
    }
}

// Only direct 'trak' children of 'moov' are read. A missing child atom leaves the track's
// defaults, and every 'trak' still yields a track, kept in file order.
void Movie::ParseTracks() {
    for (const AtomNode& trak : mMoov.children) {
        if (trak.type != FourCC("trak")) {
            continue;
        }
        Track track;
        track.mNode = &trak;
        if (const AtomNode* tkhd = trak.Child(FourCC("tkhd"))) {
            const AtomFields f(tkhd->bytes);
            // Version 1 widens the two time fields before the id to 64 bits, which moves the id
            // from 20 to 28.
            track.mId = f.U8(8) == 1 ? f.U32(28) : f.U32(20);
        }
        if (const AtomNode* mdhd = trak.Find("mdia/mdhd")) {
            const AtomFields f(mdhd->bytes);
            // Version 1 has 64-bit times: time scale at 28 and duration at 32, against 20 and 24
            // for version 0.
            if (f.U8(8) == 1) {
                track.mMediaTimeScale = f.U32(28);
                track.mMediaDuration = f.U64(32);
            } else {
                track.mMediaTimeScale = f.U32(20);
                track.mMediaDuration = f.U32(24);
            }
        }
        if (const AtomNode* hdlr = trak.Find("mdia/hdlr")) {
            // After the version and flags (8 to 11) and a 4-byte field, the handler subtype is at
            // 16.
            track.mHandlerType = AtomFields(hdlr->bytes).U32(16);
            track.mType = track.mHandlerType == FourCC("vide")   ? eTrackType::VIDEO
                          : track.mHandlerType == FourCC("soun") ? eTrackType::AUDIO
                                                                 : eTrackType::OTHER;
        }
        if (const AtomNode* elst = trak.Find("edts/elst")) {
            const ByteView v = elst->bytes;
            if (v.Has(8, 8)) {
                const bool wide = v.U8(8) == 1;
                const uint64_t count = v.U32(12);
                const size_t entryBytes = wide ? 20 : 12;
                // The count is checked against the bytes from 16 on (12 or 20 per entry) before
                // any entry is read; only the first edit is kept. Example: 2 narrow entries need
                // 24 bytes.
                if (!v.HasArray(16, count, entryBytes)) {
                    Malformed("edit list count exceeds its atom");
                }
                track.mEditCount = count;
                if (count > 0) {
                    EditListEntry edit;
                    edit.segmentDuration = wide ? v.U64(16) : v.U32(16);
                    // The media time is read as signed.
                    edit.mediaTime = wide ? v.I64(24) : v.I32(20);
                    track.mFirstEdit = edit;
                }
            }
        }
        const AtomNode* stbl = trak.Find("mdia/minf/stbl");
        if (stbl) {
            if (const AtomNode* stsd = stbl->Child(FourCC("stsd"))) {
                const ByteView v = stsd->bytes;
                // Only the first sample description is used; its own size sits at 16, after the
                // entry count at 12.
                if (v.Has(12, 4) && v.U32(12) > 0 && v.Has(16, 8)) {
                    const uint32_t entrySize = v.U32(16);
                    if (entrySize >= 8 && v.Has(16, entrySize)) {
                        const ByteView entry = v.Sub(16, entrySize);
                        SampleDescription description;
                        description.format = entry.U32(4);
                        description.codec = FourCCText(description.format);
                        // The context 'stsd' gets 'lpcm', 'in24' and 'tmcd' entries decoded; other
                        // formats keep only their code.
                        description.atom = AtomTypeHandler::CreateAtom(description.format, entry, FourCC("stsd"));
                        if (track.mType == eTrackType::AUDIO && description.format == FourCC("mp4a")) {
                            MpegAudioDescription mpeg;
                            size_t childrenAt = 0;
                            mpeg.fields = ReadSoundFields(entry, childrenAt);
                            bool found = false;
                            WalkEntryChildren(entry, childrenAt, [&](uint32_t type, const ByteView& child) {
                                // Has(12, 0) requires at least 12 bytes (the header plus version
                                // and flags); only the first 'esds' is used. A failed parse keeps
                                // the raw descriptor bytes but clears hasDecoderConfig.
                                if (type == FourCC("esds") && !found && child.Has(12, 0)) {
                                    found = true;
                                    const auto stored = child.Bytes(12, child.Size() - 12);
                                    mpeg.esDescriptor.assign(stored.begin(), stored.end());
                                    if (!ParseEsDescriptor(child.Sub(12), mpeg)) {
                                        mpeg.hasDecoderConfig = false;
                                    }
                                }
                            });
                            // Object type 0x40 gives "mp4a.40.<audio object type>", for example
                            // "mp4a.40.2"; any other object type keeps the plain "mp4a" text.
                            if (mpeg.objectType == 0x40) {
                                description.codec = mpeg.hasDecoderConfig
                                                        ? "mp4a.40." + std::to_string(mpeg.audioObjectType)
                                                        : "mp4a.40";
                            }
                            description.mpegAudio = std::move(mpeg);
                        }
                        track.mDescription = std::move(description);
                    }
                }
            }
            SampleTableAtoms atoms;
            // A missing table atom yields an empty ByteView, so SampleTable receives empty views
            // for absent tables.
            auto view = [&](const char (&name)[5]) {
                const AtomNode* node = stbl->Child(FourCC(name));
                return node ? node->bytes : ByteView();
            };
            atoms.stsz = view("stsz");
            atoms.stsc = view("stsc");
            atoms.stco = view("stco");
            atoms.co64 = view("co64");
            atoms.stts = view("stts");
            atoms.ctts = view("ctts");
            track.mSamples = SampleTable(atoms);
        }
        mTracks.push_back(std::move(track));
    }
}

} // namespace velkor::lumivar::io::quicktime
