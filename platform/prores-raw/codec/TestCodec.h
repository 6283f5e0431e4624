#pragma once

// The stand-in decoder library's test codec (see FORMAT.md), shared by the stand-in library, the
// frame tool that writes frames for the ffmpeg fixtures, and the tests' .mov builder.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkor::lumivar::standin {

constexpr uint32_t FRAME_MAGIC = 0x54525250;  // "PRRT" in file order
constexpr uint16_t FRAME_VERSION = 1;
constexpr size_t FRAME_HEAD_BYTES = 88;
constexpr size_t HEADER_RECORD_BYTES = 64;
constexpr uint32_t MAX_DIMENSION = 16384;

enum eCoding : uint16_t { CODING_RAW = 0, CODING_DELTA = 1 };

// Status codes of the codec (and of the stand-in library's calls).
enum eStatus : int32_t {
    STATUS_OK = 0,
    STATUS_NULL_ARGUMENT = 1,
    STATUS_TRUNCATED = 2,
    STATUS_BAD_MAGIC = 3,
    STATUS_BAD_VERSION = 4,
    STATUS_BAD_CODING = 5,
    STATUS_BAD_SIZE = 6,
    STATUS_BAD_CRC = 7,
    STATUS_BAD_PAYLOAD = 8,
    STATUS_BAD_MODE = 9,
    STATUS_BAD_STRIDE = 10,
    STATUS_OUTPUT_TOO_SMALL = 11,
    STATUS_INJECTED_FAILURE = 12,
};

// The values a frame header record carries, at the offsets the plug-in reads.
struct HeaderValues {
    std::array<uint8_t, 4> crop{};         // left, right, top, bottom
    uint8_t cfa = 0;                        // 0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR
    uint16_t whiteLevel = 4095;
    float redGain = 1.0f;
    float blueGain = 1.0f;
    std::array<float, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row by row
    float gain = 1.0f;
    uint16_t temperature = 0;
};
[[nodiscard]] std::array<uint8_t, HEADER_RECORD_BYTES> MakeHeaderRecord(const HeaderValues& values);
// The header the frame tool writes into every fixture frame (tests compare the clip's metadata with it).
[[nodiscard]] HeaderValues FixtureHeaderValues();

struct ParsedFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t coding = 0;
    std::array<uint8_t, HEADER_RECORD_BYTES> header{};
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
};

// Checks the frame's head and sizes, and with checkPayload its CRC and payload size too.
[[nodiscard]] eStatus ParseFrame(const uint8_t* data, size_t size, ParsedFrame& frame, bool checkPayload = true);
// Decodes the CFA samples into rows of strideSamples u16 values (strideSamples >= width).
[[nodiscard]] eStatus DecodeCfa(const ParsedFrame& frame, uint16_t* out, size_t strideSamples);

// Encodes width x height CFA samples (row after row).
[[nodiscard]] std::vector<uint8_t> EncodeFrame(uint32_t width, uint32_t height, const uint16_t* samples,
                                               eCoding coding, const std::array<uint8_t, HEADER_RECORD_BYTES>& header);
// The size of a coding-0 frame.
[[nodiscard]] constexpr size_t RawFrameBytes(uint32_t width, uint32_t height) {
    return FRAME_HEAD_BYTES + size_t(width) * height * 2;
}

// Output geometry: mode 0 is width x height u16; modes 1 and 2 are RGBA16 at width/2 x height/2 and
// width/4 x height/4. Row bytes are rounded up to 64.
[[nodiscard]] int32_t RowBytes(int32_t width, uint32_t mode);
[[nodiscard]] uint32_t OutputWidth(uint32_t width, uint32_t mode);
[[nodiscard]] uint32_t OutputHeight(uint32_t height, uint32_t mode);
// Renders decoded CFA (width x height, tightly packed) at mode into out with rowBytes per row.
void Render(const std::vector<uint16_t>& cfa, uint32_t width, uint32_t height, uint8_t cfaCode, uint32_t mode,
            uint8_t* out, uint32_t rowBytes);

[[nodiscard]] uint32_t Crc32(const uint8_t* data, size_t size);

// A deterministic synthetic CFA image (tests compare decodes with it).
[[nodiscard]] std::vector<uint16_t> SyntheticCfa(uint32_t width, uint32_t height, uint32_t seed);

} // namespace velkor::lumivar::standin
