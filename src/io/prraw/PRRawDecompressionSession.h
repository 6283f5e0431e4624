#pragma once

#include "io/IVideoDecompressionSession.h"
#include "io/prraw/PRRawLibrary.h"

#include <memory>

namespace velkor::lumivar::io::prraw {

// One decoder of the ProRes RAW library for one thread: decodes frame samples into 16-bit raw images at
// full size (mode 0), or half (1) and quarter (2) size.
class PRRawDecompressionSession final : public IVideoDecompressionSession {
public:
    // Throws std::runtime_error for a mode other than 0, 1 or 2. Without a loaded library, or when a
    // handle or the row stride cannot be had, the status is ERROR_DECODER_NOT_CREATED.
    PRRawDecompressionSession(const glm::ivec2& frameSize, u32 downscaleMode);
    ~PRRawDecompressionSession() override;
    PRRawDecompressionSession(const PRRawDecompressionSession&) = delete;
    PRRawDecompressionSession& operator=(const PRRawDecompressionSession&) = delete;

    [[nodiscard]] core::eError DecodeFrame(const u8* data, u32 size, std::vector<u8>* out, u64* rowBytes) override;
    [[nodiscard]] core::eError Status() const override { return mRecord->status; }
    [[nodiscard]] glm::ivec2 OutputDimensions() const override;
    [[nodiscard]] i64 BytesPerRow() const { return mRecord->bytesPerRow; }

private:
    struct Record {
        PRRawDecoderRef decoder = nullptr;
        i64 bytesPerRow = 0;
        PRRawImageMetadataRef metadata = nullptr;
        u32 downscaleMode = 0;
        glm::ivec2 frameSize{0, 0};
        core::eError status = core::ERROR_DECODER_NOT_CREATED;
    };
    const PRRawFunctions* const mFunctions;
    std::unique_ptr<Record> mRecord;
};

} // namespace velkor::lumivar::io::prraw
