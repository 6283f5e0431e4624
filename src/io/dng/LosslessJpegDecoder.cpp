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
    // Code and difference bits together for the common short codes (filled only for the fast paths):
    // 0 means "take the general path"; kComplete entries hold the bits to consume and the difference;
    // kPartial entries hold the code length and its category, whose bits follow.
    std::vector<uint32_t> fast;
};

constexpr int kFastBits = 12;
constexpr uint32_t kComplete = 1u << 24;
constexpr uint32_t kPartial = 1u << 25;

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

void BuildFastTable(HuffmanTable& t) {
    t.fast.assign(size_t{1} << kFastBits, 0);
    for (int length = 1; length <= kFastBits; ++length) {
        for (int i = 0; i < t.counts[length]; ++i) {
            const uint32_t code = static_cast<uint32_t>(t.minCode[length] + i);
            const int ssss = t.values[t.valPtr[length] + i];
            const int extra = (ssss == 0 || ssss == 16) ? 0 : ssss;
            const int free = kFastBits - length;
            const uint32_t first = code << free;
            const uint32_t count = 1u << free;
            for (uint32_t j = 0; j < count; ++j) {
                uint32_t entry;
                if (extra <= free) {
                    const int v = extra ? static_cast<int>(j >> (free - extra)) : 0;
                    const uint16_t d = static_cast<uint16_t>(Difference(ssss, v));
                    entry = kComplete | static_cast<uint32_t>(length + extra) << 16 | d;
                } else {
                    entry = kPartial | static_cast<uint32_t>(length) << 16 | static_cast<uint32_t>(ssss);
                }
                t.fast[first + j] = entry;
            }
        }
    }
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
            uint8_t byte = 0;
            if (!mStopped && mPos < mSize) {
                byte = mData[mPos];
                if (byte == 0xFF) {
                    if (mPos + 1 < mSize && mData[mPos + 1] == 0x00) {
                        mPos += 2;
                    } else {
                        // A marker (or a lone 0xFF at the very end): it stays unread.
                        mStopped = true;
                        byte = 0;
                    }
                } else {
                    ++mPos;
                }
            } else {
                mStopped = true;
            }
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
        while (mPos < mSize) {
            if (mData[mPos] != 0xFF) {
                ++mPos;
                continue;
            }
            size_t p = mPos + 1;
            while (p < mSize && mData[p] == 0xFF) ++p;
            if (p >= mSize) {
                mPos = mSize;
                return;
            }
            if (mData[p] == 0x00) {
                mPos = p + 1;
                continue;
            }
            mPos = p + 1;
            return;
        }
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
    if (!t.fast.empty()) {
        const uint32_t e = t.fast[bits.Peek(kFastBits)];
        if (e & kComplete) {
            bits.Consume(static_cast<int>((e >> 16) & 0xFF));
            return static_cast<int16_t>(e & 0xFFFF);
        }
        if (e & kPartial) {
            bits.Consume(static_cast<int>((e >> 16) & 0xFF));
            const int ssss = static_cast<int>(e & 0xFF);
            return Difference(ssss, static_cast<int>(bits.Get(ssss)));
        }
    }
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

// One row; NS and PRED fixed at compile time for the shapes DNG writers use, 0 for "at run time".
template <int NS, int PRED>
void DecodeRow(BitReader& bits, const Scan& s, uint16_t* row, const uint16_t* above, bool first) {
    const int ns = NS ? NS : s.components;
    const int pred = PRED ? PRED : s.predictor;
    const uint32_t x = s.width;
    for (int c = 0; c < ns; ++c) {
        const int p = first ? s.initial : above[c];
        row[c] = static_cast<uint16_t>(p + DecodeDifference(bits, *s.tables[c]));
    }
    if (first) {
        for (uint32_t i = 1; i < x; ++i) {
            for (int c = 0; c < ns; ++c) {
                const size_t k = static_cast<size_t>(i) * ns + c;
                row[k] = static_cast<uint16_t>(row[k - ns] + DecodeDifference(bits, *s.tables[c]));
            }
        }
        return;
    }
    if constexpr (NS == 2 && PRED == 1) {
        // Left samples kept in registers.
        int a0 = row[0], a1 = row[1];
        const HuffmanTable& t0 = *s.tables[0];
        const HuffmanTable& t1 = *s.tables[1];
        for (uint32_t i = 1; i < x; ++i) {
            a0 = (a0 + DecodeDifference(bits, t0)) & 0xFFFF;
            a1 = (a1 + DecodeDifference(bits, t1)) & 0xFFFF;
            row[2 * i] = static_cast<uint16_t>(a0);
            row[2 * i + 1] = static_cast<uint16_t>(a1);
        }
        return;
    }
    for (uint32_t i = 1; i < x; ++i) {
        for (int c = 0; c < ns; ++c) {
            const size_t k = static_cast<size_t>(i) * ns + c;
            const int ra = row[k - ns], rb = above[k], rc = above[k - ns];
            row[k] = static_cast<uint16_t>(Predict(pred, ra, rb, rc) + DecodeDifference(bits, *s.tables[c]));
        }
    }
}

using RowFunction = void (*)(BitReader&, const Scan&, uint16_t*, const uint16_t*, bool);

template <int NS>
RowFunction PickForComponents(int predictor) {
    switch (predictor) {
    case 1: return &DecodeRow<NS, 1>;
    case 2: return &DecodeRow<NS, 2>;
    case 3: return &DecodeRow<NS, 3>;
    case 4: return &DecodeRow<NS, 4>;
    case 5: return &DecodeRow<NS, 5>;
    case 6: return &DecodeRow<NS, 6>;
    case 7: return &DecodeRow<NS, 7>;
    default: return &DecodeRow<NS, 0>;
    }
}

RowFunction PickRow(const Scan& s) {
    if (!gFastPaths.load(std::memory_order_relaxed) || s.predictor < 1 || s.predictor > 7) return &DecodeRow<0, 0>;
    switch (s.components) {
    case 1: return PickForComponents<1>(s.predictor);
    case 2: return PickForComponents<2>(s.predictor);
    default: return &DecodeRow<0, 0>;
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
    std::vector<uint16_t> rows(2 * rowSamples);
    uint16_t* current = rows.data();
    uint16_t* previous = rows.data() + rowSamples;
    BitReader bits(data, static_cast<size_t>(size), in.Position());
    const RowFunction row = PickRow(scan);
    RectangleWriter writer(out, dims[0], outStride != 0 ? outStride : dims[0]);
    if (gFastPaths.load(std::memory_order_relaxed)) {
        for (auto& t : tables)
            if (t.defined) BuildFastTable(t);
    }
    for (uint32_t y = 0; y < lines; ++y) {
        bool first = y == 0;
        if (!first && restartRows != 0 && y % restartRows == 0) {
            bits.Restart();
            first = true;
        }
        row(bits, scan, current, previous, first);
        writer.Put(current, rowSamples);
        std::swap(current, previous);
    }
    return bits.Overrun() ? core::eError::ERROR_READ_FAILED : core::eError::ERROR_NONE;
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
