#pragma once

#include "decoders/DecoderInstance.h"

#include <memory>
#include <optional>
#include <vector>

namespace velkor::lumivar::clip {
class ClipDNG;
}
namespace velkor::lumivar::core {
class ThreadPool;
}
namespace velkor::lumivar::gpu {
class IImage2D;
} // namespace velkor::lumivar::gpu
namespace velkor::lumivar::io::dng {
class MetadataDNG;
}

namespace velkor::lumivar::decoders {

// One open CinemaDNG clip. Locks as DecoderInstance says.
class DecoderInstanceDNG final : public DecoderInstance {
public:
    // hardwareThreads replaces std::thread::hardware_concurrency() (tests).
    DecoderInstanceDNG(std::shared_ptr<IDecoder> decoder, std::shared_ptr<clip::ClipDNG> clip,
                       std::optional<unsigned> hardwareThreads = std::nullopt);
    ~DecoderInstanceDNG() override;
    DecoderInstanceDNG(const DecoderInstanceDNG&) = delete;
    DecoderInstanceDNG& operator=(const DecoderInstanceDNG&) = delete;

    // IDecoderInstance
    core::eError ReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat outputFormat, u64 rowBytes,
                                FrameInfo* info, eIntent intent, eDownsample downsample) override;

    // IAsyncDecoderInstance
    void AsyncOpen() override;
    core::eError AsyncReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat outputFormat,
                                     u64 rowBytes, FrameInfo* info, eIntent intent, eDownsample downsample) override;

    // For tests and the cache workers.
    [[nodiscard]] const std::shared_ptr<core::ThreadPool>& ThreadPool() const { return mThreadPool; }
    [[nodiscard]] const std::vector<u8>& Scratch() const { return mScratch; }

    // Writes the decoded frame (the padded image row by row, tiles in their places) into the raw image
    // in one transfer.
    void UploadFrame(const std::vector<u8>& hostFrame, const io::dng::MetadataDNG& metadata) const;

private:
    [[nodiscard]] const io::dng::MetadataDNG& DngMetadata() const;
    [[nodiscard]] bool FrameInClip(u64 frame) const override;
    core::eError ReadFrame(u64 frame, const FrameOutput& output, eFormat outputFormat, u64 rowBytes, FrameInfo* info,
                           eIntent intent, eDownsample downsample);

    std::shared_ptr<clip::ClipDNG> mClipDNG;
    std::unique_ptr<gpu::IImage2D> mLinearisationImage;
    std::vector<u8> mScratch;
    std::shared_ptr<core::ThreadPool> mThreadPool;
};

} // namespace velkor::lumivar::decoders
