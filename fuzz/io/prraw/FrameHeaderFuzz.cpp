// The stand-in codec's frame parse and decode, and our frame-header record parse, over the fuzzer's
// bytes.
#include "TestCodec.h"
#include "io/prraw/FrameHeader.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace velkor::lumivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // ParsedFrame is used only after ParseFrame returns STATUS_OK, and the decode also needs width
    // times height of at most 2^20 (1024 x 1024, say), which caps the CFA buffer at 2 MiB.
    standin::ParsedFrame frame;
    if (standin::ParseFrame(data, size, frame) == standin::STATUS_OK &&
        uint64_t(frame.width) * frame.height <= 1u << 20) {
        std::vector<uint16_t> cfa(size_t(frame.width) * frame.height);
        (void)standin::DecodeCfa(frame, cfa.data(), frame.width);
        const auto header = io::prraw::ParseFrameHeaderRecord(frame.header);
        (void)io::prraw::CfaPatternFromCode(header.cfaCode);
        (void)io::prraw::EvenCropMargins(header.cropMargins);
        (void)io::prraw::ExposureFromGain(header.gain);
    }
    std::array<uint8_t, io::prraw::FRAME_HEADER_RECORD_BYTES> record{};
    // Copies at most the record's size into a zeroed record, so a short input is zero-padded and
    // this parse runs on every input, whether the frame parse accepted it or not.
    std::memcpy(record.data(), data, std::min(size, record.size()));
    (void)io::prraw::ParseFrameHeaderRecord(record);
    return 0;
}
