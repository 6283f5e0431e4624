#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace velkor::lumivar::core {

enum class eByteOrder { LITTLE_ENDIAN_ORDER, BIG_ENDIAN_ORDER };

// Raised by every bounded read that would leave its view. Parsers let it travel to their module
// boundary, which turns it into that boundary's result code.
class ByteViewError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A non-owning, bounded view of file bytes with a byte order. Every read checks its range first
// (without overflow), so a malformed count or offset fails at the first read instead of reading past
// the data. Sub-views cut segments out without copying.
class ByteView final {
public:
    ByteView() = default;
    ByteView(const void* data, size_t size, eByteOrder order = eByteOrder::LITTLE_ENDIAN_ORDER)
        : mData(static_cast<const uint8_t*>(data)), mSize(data ? size : 0), mOrder(order) {}
    explicit ByteView(std::span<const uint8_t> bytes, eByteOrder order = eByteOrder::LITTLE_ENDIAN_ORDER)
        : ByteView(bytes.data(), bytes.size(), order) {}

    [[nodiscard]] size_t Size() const { return mSize; }
    [[nodiscard]] bool Empty() const { return mSize == 0; }
    [[nodiscard]] eByteOrder Order() const { return mOrder; }
    [[nodiscard]] ByteView WithOrder(eByteOrder order) const { return ByteView(mData, mSize, order); }

    // True when [offset, offset + count) lies inside the view.
    [[nodiscard]] bool Has(size_t offset, size_t count) const { return offset <= mSize && count <= mSize - offset; }
    // True when count items of itemSize bytes starting at offset lie inside the view.
    [[nodiscard]] bool HasArray(size_t offset, size_t count, size_t itemSize) const {
        return itemSize == 0 || (count <= SIZE_MAX / itemSize && Has(offset, count * itemSize));
    }
    void Check(size_t offset, size_t count) const;
    void CheckArray(size_t offset, size_t count, size_t itemSize) const;

    [[nodiscard]] ByteView Sub(size_t offset, size_t count) const {
        Check(offset, count);
        return ByteView(mData + offset, count, mOrder);
    }
    [[nodiscard]] ByteView Sub(size_t offset) const { return Sub(offset, mSize - std::min(offset, mSize)); }

    // The checked bytes [offset, offset + count).
    [[nodiscard]] std::span<const uint8_t> Bytes(size_t offset, size_t count) const {
        Check(offset, count);
        return {mData + offset, count};
    }
    [[nodiscard]] std::span<const uint8_t> Bytes() const { return {mData, mSize}; }

    [[nodiscard]] uint8_t U8(size_t offset) const { Check(offset, 1); return mData[offset]; }
    [[nodiscard]] uint16_t U16(size_t offset) const { return static_cast<uint16_t>(Read(offset, 2)); }
    [[nodiscard]] uint32_t U24(size_t offset) const { return static_cast<uint32_t>(Read(offset, 3)); }
    [[nodiscard]] uint32_t U32(size_t offset) const { return static_cast<uint32_t>(Read(offset, 4)); }
    [[nodiscard]] uint64_t U64(size_t offset) const { return Read(offset, 8); }
    [[nodiscard]] int16_t I16(size_t offset) const { return static_cast<int16_t>(U16(offset)); }
    [[nodiscard]] int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
    [[nodiscard]] int64_t I64(size_t offset) const { return static_cast<int64_t>(U64(offset)); }
    [[nodiscard]] float F32(size_t offset) const;
    [[nodiscard]] double F64(size_t offset) const;
    // The bytes [offset, offset + count) as text, stopped at the first NUL.
    [[nodiscard]] std::string Text(size_t offset, size_t count) const;

private:
    [[nodiscard]] uint64_t Read(size_t offset, size_t width) const;

    const uint8_t* mData = nullptr;
    size_t mSize = 0;
    eByteOrder mOrder = eByteOrder::LITTLE_ENDIAN_ORDER;
};

// A read cursor over a ByteView.
class ByteReader final {
public:
    explicit ByteReader(ByteView view) : mView(view) {}

    [[nodiscard]] size_t Position() const { return mPosition; }
    [[nodiscard]] size_t Remaining() const { return mView.Size() - mPosition; }
    [[nodiscard]] const ByteView& View() const { return mView; }
    void Seek(size_t position) { mView.Check(position, 0); mPosition = position; }
    void Skip(size_t count) { mView.Check(mPosition, count); mPosition += count; }

    [[nodiscard]] uint8_t U8() { return Advance(mView.U8(mPosition), 1); }
    [[nodiscard]] uint16_t U16() { return Advance(mView.U16(mPosition), 2); }
    [[nodiscard]] uint32_t U24() { return Advance(mView.U24(mPosition), 3); }
    [[nodiscard]] uint32_t U32() { return Advance(mView.U32(mPosition), 4); }
    [[nodiscard]] uint64_t U64() { return Advance(mView.U64(mPosition), 8); }
    [[nodiscard]] int16_t I16() { return Advance(mView.I16(mPosition), 2); }
    [[nodiscard]] int32_t I32() { return Advance(mView.I32(mPosition), 4); }
    [[nodiscard]] float F32() { return Advance(mView.F32(mPosition), 4); }
    [[nodiscard]] double F64() { return Advance(mView.F64(mPosition), 8); }
    // The next count bytes as a sub-view.
    [[nodiscard]] ByteView Take(size_t count) { return Advance(mView.Sub(mPosition, count), count); }

private:
    template <typename T>
    T Advance(T value, size_t count) {
        mPosition += count;
        return value;
    }

    ByteView mView;
    size_t mPosition = 0;
};

} // namespace velkor::lumivar::core
