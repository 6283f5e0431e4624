#pragma once

#include "decoders/IDecoderInstance.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velkor::lumivar::clip {
class ClipDNG;
}
namespace velkor::lumivar::core {
class ThreadPool;
}
namespace velkor::lumivar::gpu {
class IContext;
class IImage1D;
class IImage2D;
class IQueue;
} // namespace velkor::lumivar::gpu
namespace velkor::lumivar::io {
class MetadataRaw;
namespace dng {
class MetadataDNG;
}
} // namespace velkor::lumivar::io

namespace velkor::lumivar::decoders {

// The stages of one synchronous frame request, in the order they end.
enum eFrameStage : u32 {
    FRAME_STAGE_OPEN,      // frame file found, opened, its tags read and checked
    FRAME_STAGE_DECODE,    // samples decoded into the host frame
    FRAME_STAGE_UPLOAD,    // host frame written into the raw image
    FRAME_STAGE_DEVELOP,   // the pipeline's kernels finished
    FRAME_STAGE_READ_BACK, // the developed frame is in caller memory
};

// Told as each stage of a request ends, on the requesting thread (benchmarks time the stages inside
// the real call). While one is set the instance finishes its queue after developing, so the kernels'
// time is not counted in the blocking read-back; unset, a request pays one pointer test per stage.
class IFrameStageObserver {
public:
    virtual ~IFrameStageObserver() = default;
    virtual void OnStageEnd(eFrameStage stage) = 0;
};

// One open CinemaDNG clip.
//
// Locks, always taken in this order: the frame lock (a caller's FrameScope, or the one a lone read
// or settings change takes for itself), the instance mutex (upload, development and read-back, also
// the asynchronous road's), then the pipeline's and the LUT library's own. Holding the frame lock
// across SetRawParameters and ReadVideoFrame makes the frame develop with the settings just set.
class DecoderInstanceDNG final : public IAsyncDecoderInstance, public DecoderInstance {
public:
    // hardwareThreads replaces std::thread::hardware_concurrency() (tests).
    DecoderInstanceDNG(std::shared_ptr<IDecoder> decoder, std::shared_ptr<clip::ClipDNG> clip,
                       std::optional<unsigned> hardwareThreads = std::nullopt);
    ~DecoderInstanceDNG() override;
    DecoderInstanceDNG(const DecoderInstanceDNG&) = delete;
    DecoderInstanceDNG& operator=(const DecoderInstanceDNG&) = delete;

    // Holds the instance's frame lock for its life; reentrant on the holding thread.
    class FrameScope {
    public:
        explicit FrameScope(DecoderInstanceDNG& instance) : mLock(instance.mFrameMutex) {}

    private:
        std::unique_lock<std::recursive_mutex> mLock;
    };
    [[nodiscard]] FrameScope LockFrame() { return FrameScope(*this); }

    // IDecoderInstance
    [[nodiscard]] u32 GetKind() const override { return 3; }
    [[nodiscard]] core::eError GetStatus() const override { return mStatus.load(); }
    [[nodiscard]] glm::ivec2 GetDimensions() const override;
    [[nodiscard]] float GetOutputMaxLevel() const override { return mOutputMaxLevel.load(); }
    [[nodiscard]] u32 GetFlipVertical() const override { return mFlipVertical.load(); }
    void SetOutputMaxLevel(float level) override { mOutputMaxLevel.store(level); }
    void SetFlipVertical(u32 flip) override { mFlipVertical.store(flip); }
    core::eError ReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat outputFormat, u64 rowBytes,
                                FrameInfo* info, eIntent intent, eDownsample downsample) override;
    [[nodiscard]] std::map<eDownsample, glm::ivec2> GetOutputSizes() const override;
    core::eError GetDefaultRawParameters(RawParameters& out) override;
    core::eError SetRawParameters(const std::optional<RawParameters>& parameters) override;
    [[nodiscard]] std::optional<RawParameters> GetRawParameters() const override;
    [[nodiscard]] u64 GetOpenInfo() const override { return 0; }

    // IAsyncDecoderInstance: until the frame cache exists these answer as with no cache.
    void AsyncOpen() override {}
    core::eError InitiateAsyncRead(u64 frame, u64 stream, eIntent intent) override;
    [[nodiscard]] bool IsFrameCached(u64, u64) override { return false; }
    core::eError AsyncReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat outputFormat,
                                     u64 rowBytes, FrameInfo* info, eIntent intent, eDownsample downsample) override;
    core::eError CancelAsyncRead(u64, u64) override { return core::ERROR_NOT_SUPPORTED; }
    void AsyncFlush() override {}
    void AsyncClose() override {}

    // For tests and the cache workers.
    [[nodiscard]] const std::shared_ptr<core::ThreadPool>& ThreadPool() const { return mThreadPool; }
    [[nodiscard]] const gpu::IImage2D* RawImage() const { return mRawImage.get(); }
    [[nodiscard]] gpu::IQueue* Queue() const { return mQueue.get(); }
    [[nodiscard]] const gpu::IBuffer* StagingBuffer() const { return mStagingBuffer.get(); }
    [[nodiscard]] const std::vector<u8>& HostFrame() const { return mHostFrame; }
    [[nodiscard]] const std::vector<u8>& Scratch() const { return mScratch; }
    // Null to stop observing. The observer must outlive its use by the instance.
    void SetStageObserver(IFrameStageObserver* observer) { mStageObserver.store(observer); }

    // Writes the decoded frame (the padded image row by row, tiles in their places) into the raw image
    // in one transfer.
    void UploadFrame(const std::vector<u8>& hostFrame, const io::dng::MetadataDNG& metadata) const;
    // Runs the pipeline on the raw image and delivers the result. Call under the instance mutex.
    core::eError DevelopFrame(u64 frame, const FrameInfo& info, const io::MetadataRaw& metadata,
                              const FrameOutput& output, eFormat outputFormat, u64 rowBytes, eDownsample downsample);

private:
    [[nodiscard]] const io::dng::MetadataDNG& DngMetadata() const;
    [[nodiscard]] bool FrameInClip(u64 frame) const;
    [[nodiscard]] core::eError CheckOutput(const FrameOutput& output, eFormat outputFormat, u64 rowBytes,
                                           const glm::ivec2& size) const;
    core::eError ReadFrame(u64 frame, const FrameOutput& output, eFormat outputFormat, u64 rowBytes, FrameInfo* info,
                           eIntent intent, eDownsample downsample);

    std::shared_ptr<clip::ClipDNG> mClipDNG;
    std::shared_ptr<gpu::IContext> mContext;
    std::optional<RawParameters> mSettingsOverride;
    std::vector<u8> mHostFrame;
    std::unique_ptr<gpu::IImage2D> mRawImage;
    std::unique_ptr<gpu::IBuffer> mStagingBuffer;
    std::unique_ptr<gpu::IImage2D> mLinearisationImage;
    std::unique_ptr<gpu::IQueue> mQueue;
    std::atomic<float> mOutputMaxLevel{1.0f};
    std::atomic<u32> mFlipVertical{0};
    std::vector<u8> mScratch;
    std::vector<u8> mReadBack; // rows of a padded destination, before their pixels are copied out
    std::shared_ptr<core::ThreadPool> mThreadPool;
    mutable std::recursive_mutex mFrameMutex;
    std::mutex mMutex;
    std::atomic<core::eError> mStatus{core::ERROR_NONE};
    std::atomic<IFrameStageObserver*> mStageObserver{nullptr};

    void StageEnded(eFrameStage stage) const {
        if (IFrameStageObserver* observer = mStageObserver.load(std::memory_order_relaxed)) {
            observer->OnStageEnd(stage);
        }
    }
};

} // namespace velkor::lumivar::decoders
