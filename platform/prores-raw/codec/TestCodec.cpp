/*
 * Implements the test frame codec. ParseFrame checks an 88-byte little-endian head and points into
 * the caller's buffer for the payload. DecodeCfa turns that payload into 16-bit CFA samples, and
 * EncodeFrame writes the same layout back, so the two must agree field for field. Payloads are
 * either raw little-endian samples or, per row, a first sample followed by zigzag varint deltas.
 * Render averages decoded samples into the layout that RowBytes, OutputWidth and OutputHeight
 * describe, and SyntheticCfa makes deterministic test images.
 */
#include "TestCodec.h"

#include <cstring>

namespace velkor::lumivar::standin {
namespace {

// Reads little-endian whatever the host's byte order; the caller must supply 4 readable bytes for
// Le32 and 2 for Le16.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void Put32(std::vector<uint8_t>& out, uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i))); }
void Put16(std::vector<uint8_t>& out, uint16_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); }
// Writes seven bits per byte, lowest first, and sets the top bit on every byte but the last, so
// 300 gives 0xAC then 0x02. Samples and zigzagged 16-bit deltas stay below 2^17, so at most three
// bytes are written, which is the most GetVarint accepts.
void PutVarint(std::vector<uint8_t>& out, uint32_t v) {
    while (v >= 0x80) {
        out.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}
// Reads one varint of at most 3 bytes (values below 2^21); false when cut or too long.
bool GetVarint(const uint8_t* data, size_t size, size_t& pos, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 3; ++i) {
        if (pos >= size) return false;
        const uint8_t b = data[pos++];
        // Each byte adds its low seven bits above those already read: 0xAC, 0x02 gives 44 + (2 <<
        // 7) = 300.
        value |= uint32_t(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

} // namespace

// Copies each field at a fixed offset in the host's byte order, unlike the head fields that
// EncodeFrame writes with Put16/Put32. Byte 5 and bytes 58 to 63 stay zero. Render takes the CFA
// code from byte 4 of this record.
std::array<uint8_t, HEADER_RECORD_BYTES> MakeHeaderRecord(const HeaderValues& v) {
    std::array<uint8_t, HEADER_RECORD_BYTES> r{};
    std::memcpy(r.data() + 0, v.crop.data(), 4);
    r[4] = v.cfa;
    std::memcpy(r.data() + 6, &v.whiteLevel, 2);
    std::memcpy(r.data() + 8, &v.redGain, 4);
    std::memcpy(r.data() + 12, &v.blueGain, 4);
    std::memcpy(r.data() + 16, v.matrix.data(), 36);
    std::memcpy(r.data() + 52, &v.gain, 4);
    std::memcpy(r.data() + 56, &v.temperature, 2);
    return r;
}

HeaderValues FixtureHeaderValues() {
    HeaderValues v;
    v.crop = {8, 6, 4, 2};
    v.cfa = 0;
    v.whiteLevel = 4095;
    v.redGain = 2.0f;
    v.blueGain = 1.5f;
    v.matrix = {0.7f, 0.2f, 0.1f, 0.3f, 0.6f, 0.1f, 0.05f, 0.15f, 0.8f};
    v.gain = 2.0f;
    v.temperature = 0;  // the clip's key gives the temperature
    return v;
}

// Table-driven CRC-32 with the reflected polynomial, an all-ones start and a final inversion. The
// table is a function-local static, so it is filled once, on the first call. An empty input gives
// 0.
uint32_t Crc32(const uint8_t* data, size_t size) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// The head holds the magic (bytes 0-3), version (4-5), coding (6-7), width (8-11), height (12-15),
// the 64-byte header record (16-79), payload size (80-83) and payload CRC (84-87), with the
// payload at 88. Without checkPayload only the head and the payload-size bound are checked, which
// is all the width, height and header queries need. frame.payload points into data and is valid
// only while data is.
eStatus ParseFrame(const uint8_t* data, size_t size, ParsedFrame& frame, bool checkPayload) {
    if (!data) return STATUS_NULL_ARGUMENT;
    if (size < FRAME_HEAD_BYTES) return STATUS_TRUNCATED;
    if (Le32(data) != FRAME_MAGIC) return STATUS_BAD_MAGIC;
    if (Le16(data + 4) != FRAME_VERSION) return STATUS_BAD_VERSION;
    frame.coding = Le16(data + 6);
    if (frame.coding != CODING_RAW && frame.coding != CODING_DELTA) return STATUS_BAD_CODING;
    frame.width = Le32(data + 8);
    frame.height = Le32(data + 12);
    if (frame.width < 1 || frame.width > MAX_DIMENSION || frame.height < 1 || frame.height > MAX_DIMENSION) {
        return STATUS_BAD_SIZE;
    }
    std::memcpy(frame.header.data(), data + 16, HEADER_RECORD_BYTES);
    const uint32_t payloadSize = Le32(data + 80);
    // size is at least 88 here, so the subtraction cannot wrap; bytes after the payload are
    // allowed.
    if (payloadSize > size - FRAME_HEAD_BYTES) return STATUS_TRUNCATED;
    frame.payload = data + FRAME_HEAD_BYTES;
    frame.payloadSize = payloadSize;
    if (!checkPayload) return STATUS_OK;
    if (Crc32(frame.payload, payloadSize) != Le32(data + 84)) return STATUS_BAD_CRC;
    // Only raw coding has a fixed size, two bytes per sample. Delta payloads are checked instead
    // by DecodeCfa having to consume exactly payloadSize bytes.
    if (frame.coding == CODING_RAW && payloadSize != size_t(frame.width) * frame.height * 2) {
        return STATUS_BAD_PAYLOAD;
    }
    return STATUS_OK;
}

// Expects a frame parsed with checkPayload, since the raw path relies on the payload holding width
// x height x 2 bytes. out must hold (height - 1) x strideSamples + width values. On a bad delta
// payload, out may already be partly written.
eStatus DecodeCfa(const ParsedFrame& frame, uint16_t* out, size_t strideSamples) {
    const size_t w = frame.width;
    if (frame.coding == CODING_RAW) {
        for (size_t y = 0; y < frame.height; ++y) {
            const uint8_t* row = frame.payload + y * w * 2;
            for (size_t x = 0; x < w; ++x) out[y * strideSamples + x] = Le16(row + 2 * x);
        }
        return STATUS_OK;
    }
    size_t pos = 0;
    for (size_t y = 0; y < frame.height; ++y) {
        uint32_t v = 0;
        // Each row restarts from an absolute first sample, so rows decode independently of one
        // another.
        if (!GetVarint(frame.payload, frame.payloadSize, pos, v) || v > 0xFFFF) return STATUS_BAD_PAYLOAD;
        int32_t previous = int32_t(v);
        out[y * strideSamples] = uint16_t(previous);
        for (size_t x = 1; x < w; ++x) {
            if (!GetVarint(frame.payload, frame.payloadSize, pos, v)) return STATUS_BAD_PAYLOAD;
            // Undoes the zigzag mapping: 5 gives 2 ^ -1 = -3 and 4 gives 2, so small deltas of
            // either sign take one byte.
            const int32_t delta = int32_t(v >> 1) ^ -int32_t(v & 1);
            const int32_t sample = previous + delta;
            // A running sum that leaves 0..65535 means the payload is corrupt, since EncodeFrame
            // only emits deltas between valid samples.
            if (sample < 0 || sample > 0xFFFF) return STATUS_BAD_PAYLOAD;
            out[y * strideSamples + x] = uint16_t(sample);
            previous = sample;
        }
    }
    // Unconsumed bytes after the last row also make the payload bad.
    return pos == frame.payloadSize ? STATUS_OK : STATUS_BAD_PAYLOAD;
}

// samples must hold width x height values packed row after row. The head is written in the field
// order ParseFrame reads, with the size and CRC taken over the finished payload.
std::vector<uint8_t> EncodeFrame(uint32_t width, uint32_t height, const uint16_t* samples, eCoding coding,
                                 const std::array<uint8_t, HEADER_RECORD_BYTES>& header) {
    std::vector<uint8_t> payload;
    if (coding == CODING_RAW) {
        payload.reserve(size_t(width) * height * 2);
        for (size_t i = 0; i < size_t(width) * height; ++i) Put16(payload, samples[i]);
    } else {
        for (size_t y = 0; y < height; ++y) {
            const uint16_t* row = samples + y * width;
            PutVarint(payload, row[0]);
            for (size_t x = 1; x < width; ++x) {
                const int32_t delta = int32_t(row[x]) - int32_t(row[x - 1]);
                // Zigzag keeps the sign in the lowest bit: -3 becomes 5 and 2 becomes 4.
                PutVarint(payload, uint32_t((delta << 1) ^ (delta >> 31)));
            }
        }
    }
    std::vector<uint8_t> out;
    out.reserve(FRAME_HEAD_BYTES + payload.size());
    Put32(out, FRAME_MAGIC);
    Put16(out, FRAME_VERSION);
    Put16(out, coding);
    Put32(out, width);
    Put32(out, height);
    out.insert(out.end(), header.begin(), header.end());
    Put32(out, uint32_t(payload.size()));
    Put32(out, Crc32(payload.data(), payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Any mode other than 0 or 1 divides by four; only RowBytes rejects modes above 2.
uint32_t OutputWidth(uint32_t width, uint32_t mode) { return mode == 0 ? width : mode == 1 ? width / 2 : width / 4; }
uint32_t OutputHeight(uint32_t height, uint32_t mode) { return mode == 0 ? height : mode == 1 ? height / 2 : height / 4; }

// Mode 0 needs two bytes per sample, and modes 1 and 2 need eight bytes per RGBA16 pixel, rounded
// up to a multiple of 64. Width 100 gives 256 in mode 0, 448 in mode 1 (50 x 8 = 400) and 256 in
// mode 2 (25 x 8 = 200). An invalid width or mode gives 0.
int32_t RowBytes(int32_t width, uint32_t mode) {
    if (width < 1 || uint32_t(width) > MAX_DIMENSION || mode > 2) return 0;
    const uint32_t bytes = mode == 0 ? uint32_t(width) * 2 : OutputWidth(uint32_t(width), mode) * 8;
    return int32_t((bytes + 63) / 64 * 64);
}

// cfa must hold width x height samples, and out must hold the output height in rows of rowBytes.
// Mode 0 copies rows unchanged. The other modes average whole 2x2 cells, so odd trailing columns
// or rows are dropped: mode 2 at width 10 gives two pixels, reading columns 0 to 7.
void Render(const std::vector<uint16_t>& cfa, uint32_t width, uint32_t height, uint8_t cfaCode, uint32_t mode,
            uint8_t* out, uint32_t rowBytes) {
    if (mode == 0) {
        for (uint32_t y = 0; y < height; ++y) std::memcpy(out + size_t(y) * rowBytes, &cfa[size_t(y) * width], width * 2);
        return;
    }
    // Positions of red and blue in a 2x2 cell (index = row * 2 + column); greens are the other two.
    static const int RED[4] = {0, 1, 2, 3};
    static const int BLUE[4] = {3, 2, 1, 0};
    // cfaCode is masked to its low two bits, so any byte value selects one of the four layouts.
    const int red = RED[cfaCode & 3];
    const int blue = BLUE[cfaCode & 3];
    const uint32_t cells = mode == 1 ? 1 : 2;  // 2x2 cells per output pixel side
    const uint32_t ow = OutputWidth(width, mode);
    const uint32_t oh = OutputHeight(height, mode);
    for (uint32_t y = 0; y < oh; ++y) {
        for (uint32_t x = 0; x < ow; ++x) {
            uint64_t r = 0, g = 0, b = 0;
            for (uint32_t cy = 0; cy < cells; ++cy) {
                for (uint32_t cx = 0; cx < cells; ++cx) {
                    const size_t top = (size_t(y) * cells + cy) * 2;
                    const size_t left = (size_t(x) * cells + cx) * 2;
                    for (int i = 0; i < 4; ++i) {
                        const uint16_t s = cfa[(top + i / 2) * width + left + i % 2];
                        if (i == red) r += s; else if (i == blue) b += s; else g += s;
                    }
                }
            }
            // n cells each contribute one red, one blue and two green samples, so the green sum is
            // divided by 2n.
            const uint64_t n = uint64_t(cells) * cells;
            // Each pixel is R, G, B and an opaque alpha, copied in the host's byte order.
            const uint16_t px[4] = {uint16_t(r / n), uint16_t(g / (2 * n)), uint16_t(b / n), 0xFFFF};
            std::memcpy(out + size_t(y) * rowBytes + size_t(x) * 8, px, 8);
        }
    }
}

// Mixes seed into the starting state, then advances a linear congruential step per sample, so the
// same seed always gives the same image. The noise term is 12 bits wide, and the sum is truncated
// to 16 bits.
std::vector<uint16_t> SyntheticCfa(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint16_t> cfa(size_t(width) * height);
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // A smooth ramp plus noise: deltas small and large, values over the whole range.
            cfa[size_t(y) * width + x] = uint16_t((x * 97 + y * 31 + seed * 1000) ^ (state >> 20));
        }
    }
    return cfa;
}

} // namespace velkor::lumivar::standin
