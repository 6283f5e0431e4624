/*
 * Reads classic TIFF directories out of a DNG held in memory or behind a file descriptor.
 * ByteSource bounds-checks every read and repeats pread until all bytes arrive. IfdDirectory reads
 * the entry count and the 12-byte entry table. It then takes each entry's value bytes either from
 * the entry itself, when they fit in four bytes, or from the offset the entry names. IfdEntry
 * decodes those bytes in the directory's byte order as numbers, unsigned integers, a rational or
 * text.
 */
#include "io/dng/IfdEntries.h"

#include <cstring>
#include <unistd.h>

namespace velkor::lumivar::io::dng {

namespace {

// Bytes per value of each TIFF field type (0 for unknown types).
uint32_t TypeSize(uint16_t type) {
    // An unknown type gives 0, which leaves the entry unreadable with an empty value, so every
    // accessor returns nothing for it.
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;     // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                     // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4;   // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;           // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
    }
}

// The largest directory we parse: a DNG directory holds a few dozen entries.
constexpr uint32_t kMaxEntries = 4096;

} // namespace

// The descriptor is neither duplicated nor closed here. A negative one makes every non-empty read
// fail.
ByteSource ByteSource::FromFile(int fd, uint64_t size) {
    ByteSource s;
    s.mFd = fd;
    s.mSize = size;
    return s;
}

ByteSource ByteSource::FromMemory(const uint8_t* data, uint64_t size) {
    ByteSource s;
    s.mMemory = data;
    // A null pointer gives an empty source, where only zero-length reads at offset 0 succeed.
    s.mSize = data ? size : 0;
    return s;
}

bool ByteSource::Read(uint64_t offset, uint64_t count, uint8_t* out) const {
    // The bounds check comes before the zero-count shortcut, so even an empty read past the end
    // fails.
    if (!Contains(offset, count)) return false;
    if (count == 0) return true;
    if (mMemory) {
        std::memcpy(out, mMemory + offset, count);
        return true;
    }
    // Memory takes precedence, and the descriptor is used only when no memory was given.
    if (mFd < 0) return false;
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = pread(mFd, out + done, count - done, static_cast<off_t>(offset + done));
        // pread may return fewer bytes than asked, so the loop carries on from there. A zero
        // return (the file ends early) or an error fails the whole read.
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

std::vector<double> IfdEntry::Numbers(size_t maxCount) const {
    std::vector<double> out;
    if (!readable) return out;
    const core::ByteView v(value.data(), value.size(), order);
    // readable means value holds exactly TypeSize x count bytes, so with n at most count every
    // offset i x size stays inside value.
    const size_t n = std::min<size_t>(count, maxCount);
    const uint32_t size = TypeSize(type);
    // ASCII and UNDEFINED have a size but are not numbers, so they give an empty list.
    if (size == 0 || type == 2 || type == 7) return out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t at = i * size;
        switch (type) {
        case 1: out.push_back(v.U8(at)); break;
        case 6: out.push_back(static_cast<int8_t>(v.U8(at))); break;
        case 3: out.push_back(v.U16(at)); break;
        case 8: out.push_back(v.I16(at)); break;
        // The IFD type is read like LONG, as an unsigned offset.
        case 4: case 13: out.push_back(v.U32(at)); break;
        case 9: out.push_back(v.I32(at)); break;
        case 11: out.push_back(v.F32(at)); break;
        case 12: out.push_back(v.F64(at)); break;
        case 5: {
            const uint32_t num = v.U32(at), den = v.U32(at + 4);
            // For example, 72/1 gives 72.0, and 1/0 gives 0.0 instead of infinity.
            out.push_back(den == 0 ? 0.0 : static_cast<double>(num) / den);
            break;
        }
        case 10: {
            const int32_t num = v.I32(at), den = v.I32(at + 4);
            out.push_back(den == 0 ? 0.0 : static_cast<double>(num) / den);
            break;
        }
        default: break;
        }
    }
    return out;
}

std::vector<uint32_t> IfdEntry::Unsigned(size_t maxCount) const {
    std::vector<uint32_t> out;
    // Unlike Numbers, this accepts UNDEFINED bytes as byte values. Signed, rational and floating
    // types give nothing.
    if (!readable || (type != 1 && type != 3 && type != 4 && type != 7)) return out;
    const core::ByteView v(value.data(), value.size(), order);
    const size_t n = std::min<size_t>(count, maxCount);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // Each type has its own stride: 1 byte for BYTE and UNDEFINED, 2 for SHORT, 4 for LONG.
        if (type == 1 || type == 7) out.push_back(v.U8(i));
        else if (type == 3) out.push_back(v.U16(2 * i));
        else out.push_back(v.U32(4 * i));
    }
    return out;
}

std::optional<std::pair<int64_t, int64_t>> IfdEntry::Rational() const {
    // Only the first value is returned, and the denominator is passed through as is, zero
    // included, for the caller to handle.
    if (!readable || count < 1 || (type != 5 && type != 10)) return std::nullopt;
    const core::ByteView v(value.data(), value.size(), order);
    // The unsigned terms are widened to int64, so 4294967295 keeps its value.
    if (type == 5) return std::pair<int64_t, int64_t>{v.U32(0), v.U32(4)};
    return std::pair<int64_t, int64_t>{v.I32(0), v.I32(4)};
}

std::string IfdEntry::Text() const {
    if (!readable) return {};
    const core::ByteView v(value.data(), value.size(), order);
    // The bytes of any type are returned as text, not only those of ASCII entries.
    return v.Text(0, value.size());
}

IfdDirectory::IfdDirectory(const ByteSource& source, uint64_t offset, core::eByteOrder order) {
    uint8_t head[2];
    // A failed read of the count leaves mValid false and no entries.
    if (!source.Read(offset, 2, head)) return;
    const uint32_t n = core::ByteView(head, 2, order).U16(0);
    // A count above kMaxEntries rejects the whole directory rather than reading part of the table.
    if (n > kMaxEntries) return;
    // Each entry is 12 bytes: tag, type, count and a four-byte value-or-offset field.
    std::vector<uint8_t> table(size_t{n} * 12);
    // The whole table must lie inside the source, or the directory stays invalid.
    if (!source.Read(offset + 2, table.size(), table.data())) return;
    const core::ByteView t(table.data(), table.size(), order);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t at = size_t{i} * 12;
        IfdEntry e;
        e.tag = t.U16(at);
        e.type = t.U16(at + 2);
        e.count = t.U32(at + 4);
        e.order = order;
        // Computed in 64 bits because TypeSize x count can pass 32 bits: a DOUBLE entry with a
        // count of 2^30 needs 2^33 bytes.
        const uint64_t bytes = uint64_t{TypeSize(e.type)} * e.count;  // at most 8 x (2^32 - 1)
        if (TypeSize(e.type) != 0) {
            // Values of four bytes or fewer sit in the entry's own last field. Two SHORTs fill all
            // four bytes, while one BYTE uses only the first.
            if (bytes <= 4) {
                e.value.assign(table.begin() + static_cast<ptrdiff_t>(at + 8),
                               table.begin() + static_cast<ptrdiff_t>(at + 8 + bytes));
                e.readable = true;
            } else {
                const uint64_t where = t.U32(at + 8);
                // Bounds are checked before the resize, so a huge count pointing outside the file
                // allocates nothing.
                if (source.Contains(where, bytes)) {
                    e.value.resize(bytes);
                    e.readable = source.Read(where, bytes, e.value.data());
                    if (!e.readable) e.value.clear();
                }
            }
        }
        // The first entry of a tag wins, as in libtiff.
        mEntries.emplace(e.tag, std::move(e));
    }
    // The directory is valid once the table has been read, even when some entries are unreadable
    // or of unknown type.
    mValid = true;
}

const IfdEntry* IfdDirectory::Find(uint16_t tag) const {
    const auto it = mEntries.find(tag);
    // The pointer points into this directory's map and is usable only while the directory lives.
    return it == mEntries.end() ? nullptr : &it->second;
}

} // namespace velkor::lumivar::io::dng
