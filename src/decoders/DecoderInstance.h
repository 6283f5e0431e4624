#pragma once

#include "decoders/Cache.h"
#include "decoders/IDecoderInstance.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <optional>
#include <vector>

namespace velkor::lumivar::gpu {
class IContext;
class IImage2D;
class IQueue;
} // namespace velkor::lumivar::gpu
namespace velkor::lumivar::io {
class MetadataRaw;
}

namespace velkor::lumivar::decoders {

// The stages of one synchronous frame request, in the order they end.
enum eFrameStage : u32 {
    FRAME_STAGE_OPEN,      // the frame found and checked (a DNG file opened, its tags read)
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

// What both instance classes share: the clip and its tracks, the settings, the GPU objects a frame is
// uploaded into and developed from, and the locks around them.
//
// Locks, always taken in this order: the frame lock (a caller's FrameScope, or the one a lone read
// or settings change takes for itself), the instance mutex (upload, development and read-back, also
// the asynchronous road's), then the pipeline's and the LUT library's own. Holding the frame lock
// across SetRawParameters and ReadVideoFrame makes the frame develop with the settings just set.
//
// The asynchronous road is the same for both: frames queued in a frame cache whose workers the
// instance's factory makes, each read uploading its job's samples as the instance says. Before
// AsyncOpen and after AsyncClose, and when no worker could be made, it answers as with no cache (17).
//
// The decoder is held shared so that an instance outliving the library still releases its GPU objects
// on a live context.
class DecoderInstance : public IDecoderInstance, public IAsyncDecoderInstance {
public:
    DecoderInstance(const DecoderInstance&) = delete;
    DecoderInstance& operator=(const DecoderInstance&) = delete;

    // Holds the instance's frame lock for its life; reentrant on the holding thread.
    class FrameScope {
    public:
        explicit FrameScope(DecoderInstance& instance) : mLock(instance.mFrameMutex) {}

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
    [[nodiscard]] std::shared_ptr<clip::IClip> GetClip() const override { return mClip; }
    [[nodiscard]] IDecoder* GetDecoder() const override { return mDecoder.get(); }
    [[nodiscard]] std::map<eDownsample, glm::ivec2> GetOutputSizes() const override;
    core::eError GetDefaultRawParameters(RawParameters& out) override;
    core::eError SetRawParameters(const std::optional<RawParameters>& parameters) override;
    [[nodiscard]] std::optional<RawParameters> GetRawParameters() const override;
    [[nodiscard]] u64 GetOpenInfo() const override { return 0; }
    [[nodiscard]] const std::vector<std::unique_ptr<audio::ITrack>>* GetAudioTracks() const override {
        return &mAudioTracks;
    }

    // IAsyncDecoderInstance, but for AsyncOpen and AsyncReadVideoFrame. The stream is not looked at.
    core::eError InitiateAsyncRead(u64 frame, u64 stream, eIntent intent) final;
    [[nodiscard]] bool IsFrameCached(u64 frame, u64 stream) final;
    core::eError CancelAsyncRead(u64, u64) final { return core::ERROR_NOT_SUPPORTED; }
    void AsyncFlush() final;
    void AsyncClose() final { mCache.Close(); }
    void AwaitAsyncFrame(u64 frame, u64 stream, eIntent intent) final;

    // For tests and benchmarks.
    [[nodiscard]] const gpu::IImage2D* RawImage() const { return mRawImage.get(); }
    [[nodiscard]] gpu::IQueue* Queue() const { return mQueue.get(); }
    [[nodiscard]] const gpu::IBuffer* StagingBuffer() const { return mStagingBuffer.get(); }
    [[nodiscard]] const std::vector<u8>& HostFrame() const { return mHostFrame; }
    // Null to stop observing. The observer must outlive its use by the instance.
    void SetStageObserver(IFrameStageObserver* observer) { mStageObserver.store(observer); }
    // Null before the asynchronous road is opened and after it is closed.
    [[nodiscard]] std::shared_ptr<Cache> FrameCache() const { return mCache.Get(); }

    // Runs the pipeline on the raw image and delivers the result; linearisation is the clip's
    // linearisation image, or null. Call under the instance mutex.
    core::eError DevelopFrame(u64 frame, const FrameInfo& info, const io::MetadataRaw& metadata,
                              const FrameOutput& output, eFormat outputFormat, u64 rowBytes, eDownsample downsample,
                              gpu::IImage2D* linearisation);

protected:
    DecoderInstance(std::shared_ptr<IDecoder> decoder, std::shared_ptr<clip::IClip> clip);
    // Releases the GPU objects a derived destructor left, between the context's begin- and end-use.
    ~DecoderInstance() override;

    // The asynchronous road both instances share. The cache sits behind its own small mutex: calls
    // work on a copy, so a close meanwhile only makes them answer 17.
    // Makes the cache when there is none, unless the instance failed to construct; a cache that
    // cannot get its first worker is not made (logged).
    void OpenCache(const Cache::WorkerFactory& factory);
    void CloseCache() { mCache.Close(); }
    // An asynchronous read: 10 for a frame outside the clip, 9 for a size not offered, 17 without a
    // cache, 16 for an output too small. Then waits for the frame's job with no lock held and, under
    // the frame lock (the caller's unit, or its own) and the instance mutex, uploads it with
    // upload(job) (a non-zero result ends the read with nothing developed) and develops it. Anything
    // thrown becomes 20 with failureText and the exception's text on channel 1.
    using JobUpload = std::function<core::eError(ICacheJob& job)>;
    core::eError ReadFromCache(u64 frame, const FrameOutput& output, eFormat outputFormat, u64 rowBytes, FrameInfo* info,
                               eIntent intent, eDownsample downsample, gpu::IImage2D* linearisation,
                               const JobUpload& upload, const std::function<std::string()>& failureText);

    // Whether the frame number lies inside the clip, in the clip's own numbering.
    [[nodiscard]] virtual bool FrameInClip(u64 frame) const = 0;
    // The clip's raw metadata; throws when the clip has none.
    [[nodiscard]] const io::MetadataRaw& ClipMetadata() const;

    // Takes the decoder's context and makes the queue and the raw image frames are uploaded into, the
    // clip's stored size and sample format, between the context's begin- and end-use. Throws when any
    // of them cannot be had.
    void CreateQueueAndRawImage(const io::MetadataRaw& metadata);
    // The output size of a downsample: 9 when it is not offered, 20 (stored) when the sizes cannot be
    // worked out.
    [[nodiscard]] core::eError FindOutputSize(eDownsample downsample, glm::ivec2& size);
    // 16 when the output cannot take a frame of this size in this format and row stride.
    [[nodiscard]] core::eError CheckOutput(const FrameOutput& output, eFormat outputFormat, u64 rowBytes,
                                           const glm::ivec2& size) const;
    void StageEnded(eFrameStage stage) const {
        if (IFrameStageObserver* observer = mStageObserver.load(std::memory_order_relaxed)) {
            observer->OnStageEnd(stage);
        }
    }

    std::shared_ptr<IDecoder> mDecoder;
    std::shared_ptr<clip::IClip> mClip;
    std::vector<std::unique_ptr<audio::ITrack>> mAudioTracks;
    std::shared_ptr<gpu::IContext> mContext;
    std::optional<RawParameters> mSettingsOverride;
    std::vector<u8> mHostFrame;
    std::unique_ptr<gpu::IImage2D> mRawImage;
    std::unique_ptr<gpu::IBuffer> mStagingBuffer;
    std::unique_ptr<gpu::IQueue> mQueue;
    std::atomic<float> mOutputMaxLevel{1.0f};
    std::atomic<u32> mFlipVertical{0};
    std::vector<u8> mReadBack; // rows of a padded destination, before their pixels are copied out
    mutable std::recursive_mutex mFrameMutex;
    std::mutex mMutex;
    std::atomic<core::eError> mStatus{core::ERROR_NONE};
    std::atomic<IFrameStageObserver*> mStageObserver{nullptr};
    // The frame cache's hardware thread count (tests set it; empty: std::thread::hardware_concurrency()).
    std::optional<unsigned> mHardwareThreads;

private:
    CacheSlot mCache;
};

} // namespace velkor::lumivar::decoders
