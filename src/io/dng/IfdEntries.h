#pragma once

#include "core/ByteView.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkor::lumivar::io::dng {

// The bytes of one DNG file, from a file descriptor or from memory. Every read is checked against
// the source's size (in u64, without overflow) before it is made.
class ByteSource final {
public:
    ByteSource() = default;
    static ByteSource FromFile(int fd, uint64_t size);
    static ByteSource FromMemory(const uint8_t* data, uint64_t size);

    [[nodiscard]] uint64_t Size() const { return mSize; }
    [[nodiscard]] bool Contains(uint64_t offset, uint64_t count) const { return offset <= mSize && count <= mSize - offset; }
    // Reads exactly count bytes at offset; false when they are not all inside the source or the read fails.
    [[nodiscard]] bool Read(uint64_t offset, uint64_t count, uint8_t* out) const;

private:
    int mFd = -1;
    const uint8_t* mMemory = nullptr;
    uint64_t mSize = 0;
};

// One directory entry of a classic TIFF file with its value bytes (read only when they lie inside
// the file). Multi-byte values are decoded in the file's byte order.
struct IfdEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    bool readable = false;  // the value bytes lie inside the file
    std::vector<uint8_t> value;
    core::eByteOrder order = core::eByteOrder::LITTLE_ENDIAN_ORDER;

    // Numeric values of an integer, rational or floating-point entry (rationals as num / den, a zero
    // denominator giving 0); empty for other types or unreadable entries.
    [[nodiscard]] std::vector<double> Numbers(size_t maxCount = SIZE_MAX) const;
    // Unsigned integer values of a BYTE, SHORT or LONG entry; empty otherwise.
    [[nodiscard]] std::vector<uint32_t> Unsigned(size_t maxCount = SIZE_MAX) const;
    // The two 32-bit terms of the first value of a RATIONAL or SRATIONAL entry, in file order.
    [[nodiscard]] std::optional<std::pair<int64_t, int64_t>> Rational() const;
    [[nodiscard]] std::string Text() const;
};

// The entries of one directory, parsed once. Entries whose value bytes lie outside the file are
// kept (they are present) but unreadable.
class IfdDirectory final {
public:
    IfdDirectory() = default;
    // Parses the directory at offset; an offset outside the file gives an empty directory.
    IfdDirectory(const ByteSource& source, uint64_t offset, core::eByteOrder order);

    [[nodiscard]] const IfdEntry* Find(uint16_t tag) const;
    [[nodiscard]] bool Valid() const { return mValid; }

private:
    std::map<uint16_t, IfdEntry> mEntries;
    bool mValid = false;
};

} // namespace velkor::lumivar::io::dng
