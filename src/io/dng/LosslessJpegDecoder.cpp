// Lossless JPEG (the Huffman-coded predictive process) as DNG writers use it: one scan, up to four
// interleaved components, optional restart intervals of whole rows.
#include "io/dng/JpegSegment.h"

#include "core/ByteView.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

namespace velkor::lumivar::io::dng {

namespace {

std::atomic<bool> gFastPaths{true};

// Thrown inside the decoder for a malformed stream; the entry point turns it into ERROR_FAILED.
struct Malformed {};

struct HuffmanTable {
    bool defined = false;
    std::array<uint8_t, 17> counts{};  // counts[1..16]
    std::array<uint8_t, 256> values{};
    std::array<int32_t, 18> minCode{};
    std::array<int32_t, 18> maxCode{};  // -1 for a length without codes; [17] ends every search
    std::array<int32_t, 18> valPtr{};
    std::array<uint8_t, 256> lookLength{}; // 0: the 8-bit prefix starts no code of <= 8 bits
    std::array<uint8_t, 256> lookSymbol{};
};

// Builds the decoding tables. Counts must describe a prefix code (no length over-subscribed) and
// every symbol must be a difference category 0..16: anything else would overflow the look-ahead
// table or shift by more than the sample width.
void BuildTable(HuffmanTable& t) {
    int32_t code = 0;
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        const int n = t.counts[length];
        if (n == 0) {
            t.maxCode[length] = -1;
            t.minCode[length] = 0;
            t.valPtr[length] = k;
        } else {
            t.valPtr[length] = k;
            t.minCode[length] = code;
            code += n;
            if (code > (1 << length)) throw Malformed{};
            t.maxCode[length] = code - 1;
            k += n;
        }
        code <<= 1;
    }
    for (int i = 0; i < k; ++i) {
        if (t.values[i] > 16) throw Malformed{};
    }
    t.maxCode[17] = 0xFFFFF;
    t.lookLength.fill(0);
    t.lookSymbol.fill(0);
    for (int length = 1; length <= 8; ++length) {
        for (int i = 0; i < t.counts[length]; ++i) {
            const int c = t.minCode[length] + i;
            const uint8_t symbol = t.values[t.valPtr[length] + i];
            const int first = c << (8 - length);
            const int last = (c + 1) << (8 - length);
            for (int j = first; j < last; ++j) {
                t.lookLength[j] = static_cast<uint8_t>(length);
                t.lookSymbol[j] = symbol;
            }
        }
    }
}

int Difference(int ssss, int v) {
    if (ssss == 0) return 0;
    if (ssss == 16) return 32768;
    return v >= (1 << (ssss - 1)) ? v : v + 1 - (1 << ssss);
}

// The reference path: the decoding rules step by step (an 8-bit look-ahead, then one bit at a time),
// kept as the measure of the production path below and behind the test hook.

// The next byte of entropy-coded data at pos: a stuffed 0xFF 0x00 gives 0xFF; a marker (or a lone
// 0xFF at the very end) stays unread, as does the end, and from then on `stopped` holds and 0 comes.
inline uint32_t NextCodedByte(const uint8_t* data, size_t size, size_t& pos, bool& stopped) {
    if (stopped || pos >= size) {
        stopped = true;
        return 0;
    }
    const uint32_t byte = data[pos];
    if (byte != 0xFF) {
        ++pos;
        return byte;
    }
    if (pos + 1 < size && data[pos + 1] == 0x00) {
        pos += 2;
        return 0xFF;
    }
    stopped = true;
    return 0;
}

// The position after the next marker from pos (skipping fill bytes and stuffed 0xFF 0x00 pairs),
// whatever its code; the end when none is left.
size_t AfterNextMarker(const uint8_t* data, size_t size, size_t pos) {
    while (pos < size) {
        if (data[pos] != 0xFF) {
            ++pos;
            continue;
        }
        size_t p = pos + 1;
        while (p < size && data[p] == 0xFF) ++p;
        if (p >= size) return size;
        if (data[p] == 0x00) {
            pos = p + 1;
            continue;
        }
        return p + 1;
    }
    return pos;
}

// Reads the entropy-coded bits. Bytes past the segment or behind a marker are fed as zeros (so no
// read ever leaves the data); consuming any such bit marks the decode as overrun.
class BitReader final {
public:
    BitReader(const uint8_t* data, size_t size, size_t position) : mData(data), mSize(size), mPos(position) {}

    void Fill() {
        // Whole words when no 0xFF is among the next 8 bytes (the usual case).
        if (!mStopped && mPos + 8 <= mSize) {
            uint64_t word;
            std::memcpy(&word, mData + mPos, 8);
            const uint64_t ff = ~word;  // a zero byte here is a 0xFF byte there
            if (((ff - 0x0101010101010101ull) & ~ff & 0x8080808080808080ull) == 0) {
                const int take = (64 - mBits) / 8;  // whole bytes that fit
                word = __builtin_bswap64(word);
                if (take > 0) {
                    mAcc = take == 8 ? word : (mAcc << (8 * take)) | (word >> (64 - 8 * take));
                    mBits += 8 * take;
                    mPos += static_cast<size_t>(take);
                }
                if (mBits > 56) return;
            }
        }
        while (mBits <= 56) {
            const uint32_t byte = NextCodedByte(mData, mSize, mPos, mStopped);
            mAcc = (mAcc << 8) | byte;
            mBits += 8;
            if (mStopped) mFake += 8;
        }
    }

    [[nodiscard]] uint32_t Peek(int n) {
        if (mBits < n) Fill();
        return static_cast<uint32_t>((mAcc >> (mBits - n)) & ((uint64_t{1} << n) - 1));
    }
    void Consume(int n) {
        mBits -= n;
        if (mBits < mFake) {
            mOverrun = true;
            mFake = mBits;
        }
    }
    [[nodiscard]] uint32_t Get(int n) {
        if (n == 0) return 0;
        const uint32_t v = Peek(n);
        Consume(n);
        return v;
    }
    [[nodiscard]] int Available() const { return mBits; }

    // Drops the buffered bits and consumes the next marker (whatever its code). The bytes still held
    // lie before the marker (a marker's 0xFF is never taken into the buffer), so the search can go
    // on from the current position and never falls back before the scan.
    void Restart() {
        mAcc = 0;
        mBits = 0;
        mFake = 0;
        mStopped = false;
        mPos = AfterNextMarker(mData, mSize, mPos);
    }

    [[nodiscard]] bool Overrun() const { return mOverrun; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos;
    uint64_t mAcc = 0;
    int mBits = 0;
    int mFake = 0;  // zero bits at the bottom of the buffer that were not in the data
    bool mStopped = false;
    bool mOverrun = false;
};

inline int DecodeCategory(BitReader& bits, const HuffmanTable& t) {
    const uint32_t look = bits.Peek(8);
    const int length = t.lookLength[look];
    if (length != 0) {
        bits.Consume(length);
        return t.lookSymbol[look];
    }
    int32_t code = static_cast<int32_t>(look);
    bits.Consume(8);
    int l = 8;
    while (code > t.maxCode[l]) {
        if (l == 16) {
            // Unmatched after 16 bits: the search takes one more bit and ends; no difference.
            (void)bits.Get(1);
            return -1;
        }
        code = (code << 1) | static_cast<int32_t>(bits.Get(1));
        ++l;
    }
    return t.values[t.valPtr[l] + code - t.minCode[l]];
}

inline int DecodeDifference(BitReader& bits, const HuffmanTable& t) {
    const int ssss = DecodeCategory(bits, t);
    if (ssss <= 0) return 0;
    if (ssss == 16) return 32768;  // no difference bits follow
    return Difference(ssss, static_cast<int>(bits.Get(ssss)));
}

inline int Predict(int predictor, int ra, int rb, int rc) {
    switch (predictor) {
    case 1: return ra;
    case 2: return rb;
    case 3: return rc;
    case 4: return ra + rb - rc;
    case 5: return ra + ((rb - rc) >> 1);
    case 6: return rb + ((ra - rc) >> 1);
    case 7: return static_cast<int>((static_cast<unsigned>(ra) + static_cast<unsigned>(rb)) >> 1);
    default: return 0;
    }
}

struct Scan {
    uint32_t lines = 0;
    uint32_t width = 0;  // X
    int components = 0;  // Ns
    int predictor = 0;
    int initial = 0;     // 2^(P - Al - 1)
    std::array<const HuffmanTable*, 4> tables{};
};

void ReferenceRow(BitReader& bits, const Scan& s, uint16_t* row, const uint16_t* above, bool first) {
    const int ns = s.components;
    const uint32_t x = s.width;
    for (int c = 0; c < ns; ++c) {
        const int p = first ? s.initial : above[c];
        row[c] = static_cast<uint16_t>(p + DecodeDifference(bits, *s.tables[c]));
    }
    for (uint32_t i = 1; i < x; ++i) {
        for (int c = 0; c < ns; ++c) {
            const size_t k = static_cast<size_t>(i) * ns + c;
            const int ra = row[k - ns];
            const int p = first ? ra : Predict(s.predictor, ra, above[k], above[k - ns]);
            row[k] = static_cast<uint16_t>(p + DecodeDifference(bits, *s.tables[c]));
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The production path: the same bits and samples as the reference path above, decoded faster. The
// reader's hot state (bit buffer, bit count, read position) lives in locals of the row loops; only a
// refill that meets a 0xFF byte, a marker or the end of the segment leaves them.

// Bits of the code-and-difference lookup. Each entry describes the next kLookupBits bits:
// bit 7 clear: the whole sample (code and difference bits) lies in them: the low six bits count the
//              bits to consume (so the entry itself is a shift count), the high 16 the difference;
// bit 7 set:   the low six bits hold the code's length and bits 8 to 15 its category, whose
//              difference bits follow beyond the lookup; a length of 0 means the code is longer than
//              the lookup (or no code at all).
constexpr int kLookupBits = 11;
using SampleLookup = std::array<uint32_t, size_t{1} << kLookupBits>;

constexpr uint32_t kSlowEntry = 0x80;

void BuildSampleLookup(const HuffmanTable& t, SampleLookup& lookup) {
    lookup.fill(kSlowEntry);
    for (int length = 1; length <= kLookupBits; ++length) {
        for (int i = 0; i < t.counts[length]; ++i) {
            const uint32_t code = static_cast<uint32_t>(t.minCode[length] + i);
            const int ssss = t.values[t.valPtr[length] + i];
            const int extra = (ssss == 0 || ssss == 16) ? 0 : ssss;
            const int free = kLookupBits - length;
            const uint32_t first = code << free;
            for (uint32_t j = 0; j < (1u << free); ++j) {
                uint32_t entry;
                if (extra <= free) {
                    const int v = extra ? static_cast<int>(j >> (free - extra)) : 0;
                    const uint16_t d = static_cast<uint16_t>(Difference(ssss, v));
                    entry = uint32_t{d} << 16 | static_cast<uint32_t>(length + extra);
                } else {
                    entry = kSlowEntry | static_cast<uint32_t>(ssss) << 8 | static_cast<uint32_t>(length);
                }
                lookup[first + j] = entry;
            }
        }
    }
}

// The cold half of the reader: bytes that need care, and the overrun bookkeeping. The bit buffer is
// left-aligned (the next bit is the top bit); `bits` counts the valid ones.
class StreamTail {
public:
    StreamTail(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    // Appends bytes one at a time until at least 56 bits are valid: the caller's count grows to
    // bits + 8 x ((63 - bits) / 8), so it never reaches 64. A stuffed 0xFF 0x00 gives 0xFF; a marker
    // (or the end) stays unread and zero bytes take its place, counted as not being data. Returns the
    // buffer and the read position.
    [[gnu::noinline]] std::pair<uint64_t, size_t> Fill(uint64_t acc, int bits, size_t pos) {
        // Bits below the valid ones may hold a word refill's look-ahead: cleared before appending.
        acc = bits == 0 ? 0 : acc & (~uint64_t{0} << (64 - bits));
        while (bits < 56) {
            const uint32_t byte = NextCodedByte(mData, mSize, pos, mStopped);
            acc |= uint64_t{byte} << (56 - bits);
            bits += 8;
            if (mStopped) mFake += 8;
        }
        return {acc, pos};
    }

    // Fake zero bits sit at the bottom of the valid ones and only follow each other, so the decode
    // has used one of them exactly when fewer valid bits than fake ones are left.
    void Check(int bits) { mOverrun = mOverrun || bits < mFake; }

    // Drops the buffered bits and consumes the next marker, as the reference reader does.
    size_t Restart(size_t pos) {
        mFake = 0;
        mStopped = false;
        return AfterNextMarker(mData, mSize, pos);
    }

    [[nodiscard]] const uint8_t* Data() const { return mData; }
    [[nodiscard]] size_t Size() const { return mSize; }
    [[nodiscard]] bool Overrun() const { return mOverrun; }

private:
    const uint8_t* mData;
    size_t mSize;
    int mFake = 0;
    bool mStopped = false;
    bool mOverrun = false;
};

// The reader's state between rows.
struct StreamState {
    uint64_t acc = 0;
    int bits = 0;
    size_t pos = 0;
};

bool HasByteFF(uint64_t word) {
    const uint64_t v = ~word;  // a zero byte here is a 0xFF byte there
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// Makes at least 56 bits valid (and never 64), whatever the count was. Whole words while no 0xFF lies
// among the next 8 bytes; the bits of the word past the last whole byte taken stay below the valid
// ones and are the same bits the next refill brings, so topping up a buffer that was nearly full
// changes nothing but the count.
[[gnu::always_inline]] inline void TopUp(StreamTail& tail, const uint8_t* data, size_t size, uint64_t& acc, int& bits,
                                        size_t& pos) {
    if (pos + 8 <= size) [[likely]] {
        uint64_t word;
        std::memcpy(&word, data + pos, 8);
        if (!HasByteFF(word)) {
            acc |= __builtin_bswap64(word) >> bits;
            pos += static_cast<size_t>((63 - bits) >> 3);
            bits |= 56;
            return;
        }
    }
    const auto [a, p] = tail.Fill(acc, bits, pos);
    acc = a;
    pos = p;
    bits += (63 - bits) & ~7;
}

// Makes at least 32 bits valid, enough for any one sample (a code of up to 16 bits and up to 15
// difference bits, or an invalid code's 17).
[[gnu::always_inline]] inline void Refill(StreamTail& tail, const uint8_t* data, size_t size, uint64_t& acc, int& bits,
                                         size_t& pos) {
    if (bits < 32) TopUp(tail, data, size, acc, bits, pos);
}

// One sample's difference; needs 32 valid bits.
[[gnu::always_inline]] inline int DecodeSample(const SampleLookup& lookup, const HuffmanTable& t, uint64_t& acc,
                                               int& bits) {
    const uint32_t e = lookup[acc >> (64 - kLookupBits)];
    if ((e & kSlowEntry) == 0) [[likely]] {
        // The shift takes the count from the entry's low six bits.
        acc <<= (e & 63);
        bits -= static_cast<int>(e & 63);
        return static_cast<int32_t>(e) >> 16;
    }
    int length = static_cast<int>(e & 63);
    int ssss;
    if (length != 0) {
        ssss = static_cast<int>((e >> 8) & 0xFF);
    } else {
        // Longer than the lookup: the canonical code's search, one length at a time.
        int32_t code = 0;
        for (length = kLookupBits + 1; length <= 16; ++length) {
            code = static_cast<int32_t>(acc >> (64 - length));
            if (code <= t.maxCode[length]) break;
        }
        if (length > 16) {
            // Unmatched after 16 bits: the search takes one more bit and ends; no difference.
            acc <<= 17;
            bits -= 17;
            return 0;
        }
        ssss = t.values[static_cast<size_t>(t.valPtr[length] + code - t.minCode[length])];
    }
    acc <<= length;
    bits -= length;
    if (ssss == 0) return 0;
    if (ssss == 16) return 32768;
    const int v = static_cast<int>(acc >> (64 - ssss));
    acc <<= ssss;
    bits -= ssss;
    return v >= (1 << (ssss - 1)) ? v : v + 1 - (1 << ssss);
}

struct FastScan {
    std::array<const SampleLookup*, 4> lookups{};
    std::array<const HuffmanTable*, 4> tables{};
};

// One row; NS and PRED fixed at compile time for the shapes DNG writers use, 0 for "at run time".
template <int NS, int PRED>
void FastRow(StreamTail& tail, StreamState& state, const Scan& s, const FastScan& f, uint16_t* row,
             const uint16_t* above, bool first) {
    const int ns = NS ? NS : s.components;
    const int pred = PRED ? PRED : s.predictor;
    const uint32_t x = s.width;
    uint64_t acc = state.acc;
    int bits = state.bits;
    size_t pos = state.pos;
    const uint8_t* const data = tail.Data();
    const size_t size = tail.Size();
    auto next = [&](int c) __attribute__((always_inline)) -> int {
        Refill(tail, data, size, acc, bits, pos);
        return DecodeSample(*f.lookups[static_cast<size_t>(c)], *f.tables[static_cast<size_t>(c)], acc, bits);
    };
    // Two samples per top-up: the buffer is topped up without a test of its count (a test whose
    // outcome follows the data and so is often mispredicted). A first sample decoded through the
    // lookup takes at most kLookupBits of the 56, leaving enough for the second; only a longer one
    // needs the test.
    int d0 = 0, d1 = 0;
    auto two = [&](const SampleLookup& lookup0, const HuffmanTable& table0, const SampleLookup& lookup1,
                   const HuffmanTable& table1) __attribute__((always_inline)) {
        TopUp(tail, data, size, acc, bits, pos);
        d0 = DecodeSample(lookup0, table0, acc, bits);
        Refill(tail, data, size, acc, bits, pos);
        d1 = DecodeSample(lookup1, table1, acc, bits);
    };
    if constexpr (NS == 2) {
        // One pixel per top-up.
        const SampleLookup& lookup0 = *f.lookups[0];
        const SampleLookup& lookup1 = *f.lookups[1];
        const HuffmanTable& table0 = *f.tables[0];
        const HuffmanTable& table1 = *f.tables[1];
        auto pixel = [&]() __attribute__((always_inline)) { two(lookup0, table0, lookup1, table1); };
        // Left samples kept in locals; every row after the first pixel predicts from the left when it is
        // a first row or the predictor is 1.
        pixel();
        uint16_t a0 = static_cast<uint16_t>((first ? s.initial : above[0]) + d0);
        uint16_t a1 = static_cast<uint16_t>((first ? s.initial : above[1]) + d1);
        row[0] = a0;
        row[1] = a1;
        if (first || PRED == 1) {
            for (uint16_t *p = row + 2, *end = row + 2 * size_t{x}; p != end; p += 2) {
                pixel();
                a0 = static_cast<uint16_t>(a0 + d0);
                a1 = static_cast<uint16_t>(a1 + d1);
                p[0] = a0;
                p[1] = a1;
            }
        } else {
            int c0 = above[0], c1 = above[1];
            for (uint32_t i = 1; i < x; ++i) {
                const int b0 = above[2 * i], b1 = above[2 * i + 1];
                pixel();
                a0 = static_cast<uint16_t>(Predict(PRED, a0, b0, c0) + d0);
                a1 = static_cast<uint16_t>(Predict(PRED, a1, b1, c1) + d1);
                row[2 * i] = a0;
                row[2 * i + 1] = a1;
                c0 = b0;
                c1 = b1;
            }
        }
    } else if constexpr (NS == 1) {
        // Two pixels per top-up.
        const SampleLookup& lookup = *f.lookups[0];
        const HuffmanTable& table = *f.tables[0];
        auto pixels = [&]() __attribute__((always_inline)) { two(lookup, table, lookup, table); };
        uint16_t a = static_cast<uint16_t>((first ? s.initial : above[0]) + next(0));
        row[0] = a;
        uint32_t i = 1;
        int c = above[0];
        if (first || PRED == 1) {
            for (; i + 1 < x; i += 2) {
                pixels();
                a = static_cast<uint16_t>(a + d0);
                row[i] = a;
                a = static_cast<uint16_t>(a + d1);
                row[i + 1] = a;
            }
        } else {
            for (; i + 1 < x; i += 2) {
                const int b0 = above[i], b1 = above[i + 1];
                pixels();
                a = static_cast<uint16_t>(Predict(PRED, a, b0, c) + d0);
                row[i] = a;
                a = static_cast<uint16_t>(Predict(PRED, a, b1, b0) + d1);
                row[i + 1] = a;
                c = b1;
            }
        }
        if (i < x) {
            const int p = (first || PRED == 1) ? a : Predict(PRED, a, above[i], c);
            row[i] = static_cast<uint16_t>(p + next(0));
        }
    } else {
        for (int c = 0; c < ns; ++c) row[c] = static_cast<uint16_t>((first ? s.initial : above[c]) + next(c));
        for (uint32_t i = 1; i < x; ++i) {
            for (int c = 0; c < ns; ++c) {
                const size_t k = static_cast<size_t>(i) * static_cast<size_t>(ns) + static_cast<size_t>(c);
                const int ra = row[k - static_cast<size_t>(ns)];
                const int p = first ? ra : Predict(pred, ra, above[k], above[k - static_cast<size_t>(ns)]);
                row[k] = static_cast<uint16_t>(p + next(c));
            }
        }
    }
    state.acc = acc;
    state.bits = bits;
    state.pos = pos;
}

using FastRowFunction = void (*)(StreamTail&, StreamState&, const Scan&, const FastScan&, uint16_t*, const uint16_t*,
                                 bool);

template <int NS>
FastRowFunction PickFastForComponents(int predictor) {
    switch (predictor) {
    case 1: return &FastRow<NS, 1>;
    case 2: return &FastRow<NS, 2>;
    case 3: return &FastRow<NS, 3>;
    case 4: return &FastRow<NS, 4>;
    case 5: return &FastRow<NS, 5>;
    case 6: return &FastRow<NS, 6>;
    case 7: return &FastRow<NS, 7>;
    default: return &FastRow<0, 0>;
    }
}

FastRowFunction PickFastRow(const Scan& s) {
    if (s.predictor < 1 || s.predictor > 7) return &FastRow<0, 0>;
    switch (s.components) {
    case 1: return PickFastForComponents<1>(s.predictor);
    case 2: return PickFastForComponents<2>(s.predictor);
    default: return &FastRow<0, 0>;
    }
}

// Searches the next marker from the reader's position (skipping fill bytes and stuffed zeros),
// handling the ones that never end a search. Returns the code that ends it.
uint8_t NextMarker(core::ByteReader& in, std::array<HuffmanTable, 4>& tables, uint32_t& restartInterval) {
    for (;;) {
        while (in.U8() != 0xFF) {}
        uint8_t code = in.U8();
        while (code == 0xFF) code = in.U8();
        if (code == 0x00) continue;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7) || code == 0xDB) continue;
        if (code == 0xC4) {
            const uint16_t length = in.U16();
            if (length < 2) throw Malformed{};
            uint32_t left = length - 2u;
            while (left > 0) {
                if (left < 17) throw Malformed{};
                const uint8_t tcth = in.U8();
                if (tcth >= 4) throw Malformed{};
                HuffmanTable t;
                uint32_t sum = 0;
                for (int i = 1; i <= 16; ++i) {
                    t.counts[i] = in.U8();
                    sum += t.counts[i];
                }
                if (sum > 256 || left < 17 + sum) throw Malformed{};
                for (uint32_t i = 0; i < sum; ++i) t.values[i] = in.U8();
                BuildTable(t);
                t.defined = true;
                tables[tcth] = t;
                left -= 17 + sum;
            }
            continue;
        }
        if (code == 0xDD) {
            (void)in.U16();
            restartInterval = in.U16();
            continue;
        }
        if ((code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xCC) || code == 0xD8 || code == 0xD9 ||
            code == 0xDA) {
            return code;
        }
        const uint16_t length = in.U16();
        if (length < 2) throw Malformed{};
        in.Skip(length - 2u);
    }
}

// Lays the JPEG's stream of samples into a rectangle dims[0] samples wide whose rows lie `stride`
// apart. A JPEG row is usually one rectangle row; any other whole split is followed as well.
class RectangleWriter {
public:
    RectangleWriter(uint16_t* out, uint32_t width, uint64_t stride) : mRow(out), mWidth(width), mStride(stride) {}
    void Put(const uint16_t* samples, size_t count) {
        while (count > 0) {
            const size_t n = std::min<size_t>(count, mWidth - mColumn);
            std::memcpy(mRow + mColumn, samples, n * sizeof(uint16_t));
            samples += n;
            count -= n;
            mColumn += n;
            if (mColumn == mWidth) {
                mRow += mStride;
                mColumn = 0;
            }
        }
    }

private:
    uint16_t* mRow;
    size_t mWidth;
    uint64_t mStride;
    size_t mColumn = 0;
};

core::eError Decode(uint16_t* out, const uint8_t* data, uint64_t size, const uint32_t* dims, uint64_t outStride) {
    const core::ByteView view(data, static_cast<size_t>(size), core::eByteOrder::BIG_ENDIAN_ORDER);
    core::ByteReader in(view);
    if (size < 2 || view.U8(0) != 0xFF || view.U8(1) != 0xD8) return core::eError::ERROR_FAILED;
    in.Skip(2);

    std::array<HuffmanTable, 4> tables{};
    uint32_t restartInterval = 0;
    const uint8_t sof = NextMarker(in, tables, restartInterval);
    if (sof != 0xC0 && sof != 0xC1 && sof != 0xC3) return core::eError::ERROR_FAILED;
    (void)in.U16();
    const int precision = in.U8();
    const uint32_t lines = in.U16();
    const uint32_t width = in.U16();
    const int frameComponents = in.U8();
    if (precision < 2 || precision > 16 || frameComponents == 0 || frameComponents > 4) return core::eError::ERROR_FAILED;
    std::array<uint8_t, 4> componentIds{};
    for (int i = 0; i < frameComponents; ++i) {
        componentIds[i] = in.U8();
        (void)in.U8();  // sampling factors: not used
        (void)in.U8();
    }

    const uint8_t sos = NextMarker(in, tables, restartInterval);
    Scan scan;
    scan.lines = lines;
    scan.width = width;
    int pointTransform = 0;
    if (sos == 0xDA) {
        (void)in.U16();
        scan.components = in.U8();
        if (scan.components == 0 || scan.components > 4) return core::eError::ERROR_FAILED;
        for (int i = 0; i < scan.components; ++i) {
            const uint8_t id = in.U8();
            const uint8_t selectors = in.U8();
            bool known = false;
            for (int j = 0; j < frameComponents; ++j) known = known || componentIds[j] == id;
            const int td = selectors >> 4;
            if (!known || td > 3 || !tables[td].defined) return core::eError::ERROR_FAILED;
            scan.tables[i] = &tables[td];
        }
        scan.predictor = in.U8();
        (void)in.U8();
        pointTransform = in.U8() & 15;
        if (pointTransform >= precision) return core::eError::ERROR_FAILED;
    } else if (sos != 0xD9) {
        return core::eError::ERROR_FAILED;
    }

    if (width == 0 || scan.components == 0) return core::eError::ERROR_DECODED_SIZE_MISMATCH;
    const uint64_t samples = uint64_t{lines} * width * static_cast<uint64_t>(scan.components);
    if (samples != uint64_t{dims[0]} * dims[1]) return core::eError::ERROR_DECODED_SIZE_MISMATCH;
    if (samples == 0) return core::eError::ERROR_NONE;
    const uint32_t restartRows = restartInterval / width;
    scan.initial = 1 << (precision - pointTransform - 1);

    const size_t rowSamples = static_cast<size_t>(width) * scan.components;
    const uint64_t stride = outStride != 0 ? outStride : dims[0];
    // A JPEG row that is one row of the rectangle is decoded in place; other splits go through two
    // row buffers.
    const bool inPlace = rowSamples == dims[0];
    std::vector<uint16_t> rows(inPlace ? 0 : 2 * rowSamples);
    uint16_t* current = rows.data();
    uint16_t* previous = rows.data() + (inPlace ? 0 : rowSamples);
    RectangleWriter writer(out, dims[0], stride);
    const size_t start = in.Position();
    auto nextRow = [&](uint32_t y, auto&& decode) {
        bool first = y == 0;
        const bool restart = !first && restartRows != 0 && y % restartRows == 0;
        first = first || restart;
        if (inPlace) {
            uint16_t* row = out + y * stride;
            decode(row, first ? row : row - stride, first, restart);
            return;
        }
        decode(current, previous, first, restart);
        writer.Put(current, rowSamples);
        std::swap(current, previous);
    };

    if (!gFastPaths.load(std::memory_order_relaxed)) {
        BitReader bits(data, static_cast<size_t>(size), start);
        for (uint32_t y = 0; y < lines; ++y) {
            nextRow(y, [&](uint16_t* row, const uint16_t* above, bool first, bool restart) {
                if (restart) bits.Restart();
                ReferenceRow(bits, scan, row, above, first);
            });
        }
        return bits.Overrun() ? core::eError::ERROR_READ_FAILED : core::eError::ERROR_NONE;
    }

    // One lookup per Huffman table the scan uses.
    std::array<SampleLookup, 4> lookups;
    FastScan fast;
    for (int c = 0; c < scan.components; ++c) {
        const auto t = static_cast<size_t>(scan.tables[c] - tables.data());
        bool built = false;
        for (int d = 0; d < c; ++d) built = built || fast.tables[d] == scan.tables[c];
        if (!built) BuildSampleLookup(*scan.tables[c], lookups[t]);
        fast.lookups[c] = &lookups[t];
        fast.tables[c] = scan.tables[c];
    }
    StreamTail tail(data, static_cast<size_t>(size));
    StreamState state;
    state.pos = start;
    const FastRowFunction row = PickFastRow(scan);
    for (uint32_t y = 0; y < lines; ++y) {
        nextRow(y, [&](uint16_t* rowOut, const uint16_t* above, bool first, bool restart) {
            if (restart) {
                tail.Check(state.bits);
                state = StreamState{0, 0, tail.Restart(state.pos)};
            }
            row(tail, state, scan, fast, rowOut, above, first);
        });
    }
    tail.Check(state.bits);
    return tail.Overrun() ? core::eError::ERROR_READ_FAILED : core::eError::ERROR_NONE;
}

} // namespace

core::eError DecodeLosslessJpegSegment(uint16_t* out, const uint8_t* data, uint64_t size, const uint32_t* dims,
                                       uint64_t outStride) {
    try {
        return Decode(out, data, size, dims, outStride);
    } catch (const Malformed&) {
        return core::eError::ERROR_FAILED;
    } catch (const core::ByteViewError&) {
        // A header or table that runs past the segment.
        return core::eError::ERROR_READ_FAILED;
    }
}

JpegFrameInfo ScanJpegFrameHeader(const uint8_t* data, uint64_t size) {
    JpegFrameInfo info;
    try {
        const core::ByteView view(data, static_cast<size_t>(size), core::eByteOrder::BIG_ENDIAN_ORDER);
        core::ByteReader in(view);
        if (in.U8() != 0xFF || in.U8() != 0xD8) return info;
        for (;;) {
            while (in.U8() != 0xFF) {}
            uint8_t code = in.U8();
            while (code == 0xFF) code = in.U8();
            if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
            if (code == 0xD8 || code == 0xD9 || code == 0xDA) return info;
            const uint16_t length = in.U16();
            if (length < 2) return info;
            if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
                info.marker = code;
                info.precision = in.U8();
                info.lines = in.U16();
                info.samplesPerLine = in.U16();
                info.components = in.U8();
                info.found = true;
                return info;
            }
            in.Skip(length - 2u);
        }
    } catch (const core::ByteViewError&) {
        return JpegFrameInfo{};
    }
}

namespace detail {
void SetLosslessFastPaths(bool enabled) { gFastPaths.store(enabled); }
} // namespace detail

} // namespace velkor::lumivar::io::dng
