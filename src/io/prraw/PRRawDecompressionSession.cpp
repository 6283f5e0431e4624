/*
 * Wraps one decoder of the loaded ProRes RAW library. The constructor checks the downscale mode,
 * asks the library for the row stride, and creates the decoder and its metadata object.
 * DecodeFrame then decodes a frame into a caller's buffer sized from that stride and the
 * downscaled height. The outcome is kept in the record's status, and only a failed creation makes
 * later calls return at once.
 */
#include "io/prraw/PRRawDecompressionSession.h"

#include <limits>
#include <stdexcept>

namespace velkor::lumivar::io::prraw {

PRRawDecompressionSession::PRRawDecompressionSession(const glm::ivec2& frameSize, u32 downscaleMode)
    : mFunctions(Functions()), mRecord(std::make_unique<Record>()) {
    // Modes 0, 1 and 2 divide each side by 1, 2 or 4 in OutputDimensions.
    if (downscaleMode > 2) {
        throw std::runtime_error("Unsupported video downsampling mode for ProRes RAW decoder");
    }
    mRecord->downscaleMode = downscaleMode;
    mRecord->frameSize = frameSize;
    if (!mFunctions) {
        return;
    }
    mRecord->bytesPerRow = mFunctions->ImageBytesPerRowNeeded(frameSize.x, downscaleMode);
    mRecord->decoder = mFunctions->CreateDecoder(1);
    mRecord->metadata = mFunctions->CreateRawImageMetadata();
    // A stride of 0 or below would size no buffer (or a negative one): the decoder is unusable.
    const bool ready = mRecord->decoder && mRecord->metadata && mRecord->bytesPerRow > 0;
    mRecord->status = ready ? core::ERROR_NONE : core::ERROR_DECODER_NOT_CREATED;
}

PRRawDecompressionSession::~PRRawDecompressionSession() {
    if (!mFunctions) {
        return;
    }
    if (mRecord->metadata) {
        mFunctions->DestroyRawImageMetadata(mRecord->metadata);
    }
    if (mRecord->decoder) {
        mFunctions->DestroyDecoder(mRecord->decoder);
    }
}

glm::ivec2 PRRawDecompressionSession::OutputDimensions() const {
    // This is integer division: a 4096 x 2160 frame in mode 1 gives 2048 x 1080.
    const int divisor = 1 << mRecord->downscaleMode;
    return mRecord->frameSize / divisor;
}

core::eError PRRawDecompressionSession::DecodeFrame(const u8* data, u32 size, std::vector<u8>* out, u64* rowBytes) {
    Record& r = *mRecord;
    if (rowBytes) {
        *rowBytes = static_cast<u64>(std::max<i64>(r.bytesPerRow, 0));
    }
    if (r.status == core::ERROR_DECODER_NOT_CREATED) {
        return r.status;
    }
    const i64 rows = std::max(OutputDimensions().y, 0);
    // For 1080 rows of 8192 bytes, needed is 8,847,360.
    const u64 needed = static_cast<u64>(rows) * static_cast<u64>(r.bytesPerRow);
    if (needed > std::numeric_limits<u32>::max() || r.bytesPerRow > std::numeric_limits<u32>::max()) {
        r.status = core::ERROR_DECODE_FAILED; // the library takes 32-bit sizes
        return r.status;
    }
    // The buffer only grows, so one vector can be reused across frames without reallocating.
    if (out->size() < needed) {
        out->resize(needed);
    }
    const u32 outSize = static_cast<u32>(std::min<u64>(out->size(), std::numeric_limits<u32>::max()));
    const i32 result = mFunctions->DecodeFrame(r.decoder, data, size, out->data(), outSize,
                                               static_cast<u32>(r.bytesPerRow), r.metadata, r.downscaleMode);
    // A failed decode does not block the next call, because only ERROR_DECODER_NOT_CREATED is
    // checked on entry.
    r.status = result != 0 ? core::ERROR_DECODE_FAILED : core::ERROR_NONE;
    return r.status;
}

} // namespace velkor::lumivar::io::prraw
