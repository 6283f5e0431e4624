/*
 * Turns one row of packed 10-, 12- or 14-bit samples into 16-bit values, and copies 16-bit samples
 * taking the first byte of each pair as the high byte. Each row unpacker runs three passes in
 * order: whole groups read as one eight-byte word while that word stays inside the row, then the
 * remaining groups byte by byte, then the leftover samples bit by bit.
 */
#include "io/dng/Unpack.h"

#include <algorithm>
#include <cstring>

namespace velkor::lumivar::io::dng {

namespace {

// The samples of a row's last, partial group, bit by bit.
void UnpackTail(const uint8_t* in, uint16_t* out, size_t count, int bits) {
    // Every group ends on a byte boundary, so `in` points at bit 0 of the first leftover byte;
    // bits are taken most significant first.
    uint64_t bitPos = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        for (int b = 0; b < bits; ++b, ++bitPos) v = (v << 1) | ((in[bitPos >> 3] >> (7 - (bitPos & 7))) & 1u);
        out[i] = static_cast<uint16_t>(v);
    }
}

uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    // The swap is unconditional, which puts the first byte in the top bits on a little-endian
    // host.
    return __builtin_bswap64(v);
}

} // namespace

void UnpackRow10(const uint8_t* in, uint16_t* out, size_t count) {
    const size_t rowBytes = (count * 10 + 7) / 8;
    size_t groups = count / 4;
    // Eight-byte loads while a whole word lies inside the row.
    const size_t wide = rowBytes >= 8 ? std::min(groups, (rowBytes - 8) / 5 + 1) : 0;
    // Group g reads bytes 5g to 5g+7; for count 8, rowBytes is 10 and only the first of the two
    // groups takes this path.
    for (size_t g = 0; g < wide; ++g, in += 5, out += 4) {
        const uint64_t v = LoadBigEndian64(in);
        // Sample 0 sits in bits 63 to 54; the low 24 bits belong to the next group and are
        // dropped.
        out[0] = static_cast<uint16_t>((v >> 54) & 1023);
        out[1] = static_cast<uint16_t>((v >> 44) & 1023);
        out[2] = static_cast<uint16_t>((v >> 34) & 1023);
        out[3] = static_cast<uint16_t>((v >> 24) & 1023);
    }
    groups -= wide;
    for (size_t g = 0; g < groups; ++g, in += 5, out += 4) {
        const uint64_t v = uint64_t{in[0]} << 32 | uint64_t{in[1]} << 24 | uint64_t{in[2]} << 16 | uint64_t{in[3]} << 8 | in[4];
        out[0] = static_cast<uint16_t>((v >> 30) & 1023);
        out[1] = static_cast<uint16_t>((v >> 20) & 1023);
        out[2] = static_cast<uint16_t>((v >> 10) & 1023);
        out[3] = static_cast<uint16_t>(v & 1023);
    }
    UnpackTail(in, out, count % 4, 10);
}

void UnpackRow12(const uint8_t* in, uint16_t* out, size_t count) {
    const size_t rowBytes = (count * 12 + 7) / 8;
    size_t groups = count / 2;
    // Each wide step covers two three-byte pairs (four samples), hence groups / 2 and the later
    // subtraction of 2 * wide; for count 6, rowBytes is 9, one wide step runs and one pair is left
    // for the byte loop.
    const size_t wide = rowBytes >= 8 ? std::min(groups / 2, (rowBytes - 8) / 6 + 1) : 0;
    for (size_t g = 0; g < wide; ++g, in += 6, out += 4) {
        const uint64_t v = LoadBigEndian64(in);
        out[0] = static_cast<uint16_t>(v >> 52);
        out[1] = static_cast<uint16_t>((v >> 40) & 4095);
        out[2] = static_cast<uint16_t>((v >> 28) & 4095);
        out[3] = static_cast<uint16_t>((v >> 16) & 4095);
    }
    groups -= 2 * wide;
    for (size_t g = 0; g < groups; ++g, in += 3, out += 2) {
        out[0] = static_cast<uint16_t>(in[0] << 4 | in[1] >> 4);
        out[1] = static_cast<uint16_t>((in[1] & 15) << 8 | in[2]);
    }
    UnpackTail(in, out, count % 2, 12);
}

void UnpackRow14(const uint8_t* in, uint16_t* out, size_t count) {
    const size_t rowBytes = (count * 14 + 7) / 8;
    size_t groups = count / 4;
    // The load takes eight bytes for seven bytes of samples, so the last wide group needs one more
    // byte inside the row.
    const size_t wide = rowBytes >= 8 ? std::min(groups, (rowBytes - 8) / 7 + 1) : 0;
    for (size_t g = 0; g < wide; ++g, in += 7, out += 4) {
        const uint64_t v = LoadBigEndian64(in);
        out[0] = static_cast<uint16_t>((v >> 50) & 16383);
        out[1] = static_cast<uint16_t>((v >> 36) & 16383);
        out[2] = static_cast<uint16_t>((v >> 22) & 16383);
        out[3] = static_cast<uint16_t>((v >> 8) & 16383);
    }
    groups -= wide;
    for (size_t g = 0; g < groups; ++g, in += 7, out += 4) {
        out[0] = static_cast<uint16_t>(in[0] << 6 | in[1] >> 2);
        out[1] = static_cast<uint16_t>((in[1] & 3) << 12 | in[2] << 4 | in[3] >> 4);
        out[2] = static_cast<uint16_t>((in[3] & 15) << 10 | in[4] << 2 | in[5] >> 6);
        out[3] = static_cast<uint16_t>((in[5] & 63) << 8 | in[6]);
    }
    UnpackTail(in, out, count % 4, 14);
}

void CopySwapped16(const uint8_t* in, uint16_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(in[2 * i] << 8 | in[2 * i + 1]);
}

} // namespace velkor::lumivar::io::dng
