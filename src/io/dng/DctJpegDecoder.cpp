// 12-bit DCT JPEG segments through DCMTK's IJG 12-bit codec. Debian's libjpeg-turbo is built for 8-bit
// samples only, and DCT JPEG has no 16-bit form (DCMTK's 16-bit codec is lossless only).
#include "io/dng/JpegSegment.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdijg12.h>
#include <dcmtk/oflog/oflog.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace velkor::lumivar::io::dng {

core::eError DecodeJpegSegment(uint16_t* out, const uint8_t* data, uint64_t size, const uint32_t* dims,
                               uint32_t bitsPerSample, uint64_t outStride) {
    if (size == 0 || size > std::numeric_limits<Uint32>::max()) return core::eError::ERROR_READ_FAILED;
    const JpegFrameInfo frame = ScanJpegFrameHeader(data, size);
    if (!frame.found) return core::eError::ERROR_READ_FAILED;
    if (frame.Lossless() || frame.precision != 12) return core::eError::ERROR_DECODED_SIZE_MISMATCH;
    // The decoded size is checked before anything is decoded: the codec writes X x Nf x Y samples.
    const uint64_t samples = uint64_t{frame.samplesPerLine} * frame.components * frame.lines;
    const uint64_t expected = uint64_t{dims[0]} * dims[1];
    if (samples == 0 || samples != expected || samples * 2 > std::numeric_limits<Uint32>::max()) {
        return core::eError::ERROR_DECODED_SIZE_MISMATCH;
    }
    // The codec reports corrupt data through DCMTK's logger; the result code is our report. We are
    // the process's only DCMTK user, so its logger is quieted once.
    static const bool quiet = [] {
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        return true;
    }();
    (void)quiet;
    // The codec writes its rows back to back: a rectangle inside a wider frame is decoded aside and
    // placed row by row.
    const bool strided = outStride != 0 && outStride != dims[0];
    std::vector<uint16_t> aside(strided ? samples : 0);
    uint16_t* decoded = strided ? aside.data() : out;
    try {
        // One codec object per call: segments are decoded on several threads at once.
        const DJCodecParameter parameters(ECC_lossyYCbCr, EDC_never, EUC_never, EPC_colorByPixel);
        DJDecompressIJG12Bit codec(parameters, OFFalse);
        if (codec.init().bad()) return core::eError::ERROR_READ_FAILED;
        const OFCondition result = codec.decode(const_cast<Uint8*>(data), static_cast<Uint32>(size),
                                                reinterpret_cast<Uint8*>(decoded), static_cast<Uint32>(samples * 2), OFFalse);
        if (result.bad()) return core::eError::ERROR_READ_FAILED;
    } catch (...) {
        return core::eError::ERROR_READ_FAILED;
    }
    if (bitsPerSample > 12 && bitsPerSample <= 16) {
        const int shift = static_cast<int>(bitsPerSample) - 12;
        for (uint64_t i = 0; i < samples; ++i) decoded[i] = static_cast<uint16_t>(decoded[i] << shift);
    }
    if (strided) {
        for (uint32_t y = 0; y < dims[1]; ++y) {
            std::memcpy(out + y * outStride, decoded + uint64_t{y} * dims[0], uint64_t{dims[0]} * sizeof(uint16_t));
        }
    }
    return core::eError::ERROR_NONE;
}

} // namespace velkor::lumivar::io::dng
