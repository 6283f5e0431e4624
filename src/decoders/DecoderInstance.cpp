/*
 * Holds what the raw decoder instances share: it makes the GPU queue and raw image from the
 * decoder's context, checks a caller's output against the raw pipeline's output sizes, develops
 * the uploaded raw image, and delivers the result either into a GPU buffer or into host memory
 * through a staging buffer. The asynchronous road goes through the cache slot. OpenCache fills the
 * slot, each asynchronous call works on a copy taken from it, and ReadFromCache waits for a job
 * and then uploads and develops it under the frame lock and then the instance mutex. Most calls
 * store their result in mStatus as well as returning it.
 */
#include "decoders/DecoderInstance.h"

#include "audio/ITrack.h"
#include "clip/IClip.h"
#include "core/Logger.h"
#include "core/RawLayout.h"
#include "decoders/IDecoder.h"
#include "gpu/ContextUseGuard.h"
#include "gpu/Format.h"
#include "gpu/IContext.h"
#include "pipeline/IPipeline.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace velkor::lumivar::decoders {

// Only stores the decoder and clip; DevelopFrame dereferences the queue and raw image, so a
// derived constructor has to call CreateQueueAndRawImage before any frame is developed.
DecoderInstance::DecoderInstance(std::shared_ptr<IDecoder> decoder, std::shared_ptr<clip::IClip> clip)
    : mDecoder(std::move(decoder)), mClip(std::move(clip)) {}

DecoderInstance::~DecoderInstance() {
    // A derived instance closes its cache before its own members go; this one is for a cache
    // opened afterwards or by an instance that owns nothing its workers use.
    mCache.Close();
    // The guard is skipped when a derived destructor already released everything, so an instance
    // that reset its own GPU objects does not begin a context use for nothing.
    if (mContext && (mRawImage || mStagingBuffer || mQueue)) {
        gpu::ContextUseGuard use(mContext);
        mRawImage.reset();
        mStagingBuffer.reset();
        mQueue.reset();
    }
}

void DecoderInstance::CreateQueueAndRawImage(const io::MetadataRaw& metadata) {
    // Kept in mContext because the destructor and DevelopFrame's staging allocation use the
    // context later.
    mContext = mDecoder->GetContext();
    if (!mContext) {
        throw std::runtime_error("No GPU context");
    }
    gpu::ContextUseGuard use(mContext);
    mQueue = mContext->CreateQueue();
    // Sized to the stored dimensions rather than the active ones; it is device-read and
    // host-write-only, so uploads write it from the host and kernels only read it.
    mRawImage = mContext->CreateImage2D(metadata.StoredDimensions(), RawFormatToGpuFormat(metadata.RawFormat()),
                                        gpu::MEMORY_DEVICE_ACCESS_READ, gpu::MEMORY_HOST_ACCESS_WRITE_ONLY,
                                        gpu::MEMORY_LOCATION_HOST_ALLOCATED);
    // Throwing here is how a constructor learns of failure; the CinemaDNG one turns it into an
    // instance-creation failure status.
    if (!mQueue || !mRawImage || !mRawImage->IsValid()) {
        throw std::runtime_error("Failed to create the raw image");
    }
}

glm::ivec2 DecoderInstance::GetDimensions() const {
    const io::IMetadata* metadata = mClip ? mClip->Metadata() : nullptr;
    // The active size, not the stored one; (0, 0) without a clip or metadata, which makes
    // DevelopFrame's staging buffer and read-back rows zero.
    return metadata ? metadata->ActiveDimensions() : glm::ivec2(0, 0);
}

std::map<eDownsample, glm::ivec2> DecoderInstance::GetOutputSizes() const {
    const auto* pipeline = mDecoder ? dynamic_cast<pipeline::IPipelineRaw*>(mDecoder->GetPipeline()) : nullptr;
    const auto* metadata = mClip ? dynamic_cast<const io::MetadataRaw*>(mClip->Metadata()) : nullptr;
    // Both casts must succeed: a non-raw pipeline or non-raw metadata gives an empty map, which
    // FindOutputSize reports as an unsupported downsample.
    if (pipeline == nullptr || metadata == nullptr) {
        return {};
    }
    return pipeline->GetOutputSizes(*metadata);
}

core::eError DecoderInstance::GetDefaultRawParameters(RawParameters& out) {
    std::lock_guard frame(mFrameMutex);
    // Leaves the override untouched, so reading the defaults never changes what the next frame
    // develops with.
    out = mClip->DefaultParameters();
    mStatus = core::ERROR_NONE;
    return core::ERROR_NONE;
}

core::eError DecoderInstance::SetRawParameters(const std::optional<RawParameters>& parameters) {
    std::lock_guard frame(mFrameMutex);
    // An empty optional clears the override and DevelopFrame falls back to the clip's defaults.
    mSettingsOverride = parameters;
    mStatus = core::ERROR_NONE;
    return core::ERROR_NONE;
}

std::optional<RawParameters> DecoderInstance::GetRawParameters() const {
    std::lock_guard frame(mFrameMutex);
    return mSettingsOverride;
}

core::eError DecoderInstance::FindOutputSize(eDownsample downsample, glm::ivec2& size) {
    std::map<eDownsample, glm::ivec2> sizes;
    // Only a failure to work out the sizes is stored in mStatus; an unsupported downsample is
    // returned but not stored.
    try {
        sizes = GetOutputSizes();
    } catch (const std::exception&) {
        mStatus = core::ERROR_FAILED;
        return core::ERROR_FAILED;
    }
    const auto found = sizes.find(downsample);
    if (found == sizes.end()) {
        return core::ERROR_UNSUPPORTED_DOWNSAMPLE;
    }
    size = found->second;
    return core::ERROR_NONE;
}

core::eError DecoderInstance::CheckOutput(const FrameOutput& output, eFormat outputFormat, u64 rowBytes,
                                          const glm::ivec2& size) const {
    u64 bytesPerPixel = 0;
    try {
        // An unknown format throws here and is reported as a too-small buffer, not as a format
        // error.
        bytesPerPixel = gpu::GetBytesPerPixel(outputFormat);
    } catch (const std::exception&) {
        return core::ERROR_BUFFER_TOO_SMALL;
    }
    const u64 width = static_cast<u64>(std::max(size.x, 0));
    const u64 height = static_cast<u64>(std::max(size.y, 0));
    // Negative sizes were clamped to zero above. With a width of 1920 and a format of 8 bytes per
    // pixel, rowBytes must be at least 15360.
    if (rowBytes == 0 || rowBytes < width * bytesPerPixel) {
        return core::ERROR_BUFFER_TOO_SMALL;
    }
    // Host memory carries no size, so beyond the row stride only its pointer can be checked.
    if (output.index() == 1) {
        return std::get<1>(output) == nullptr ? core::ERROR_BUFFER_TOO_SMALL : core::ERROR_NONE;
    }
    const gpu::IBuffer* buffer = std::get<0>(output);
    // The division test keeps height * rowBytes from overflowing before the comparison. For
    // example, a height of 1080 at a stride of 15360 needs a buffer of at least 16,588,800 bytes.
    if (buffer == nullptr || height > std::numeric_limits<u64>::max() / rowBytes || buffer->GetSize() < height * rowBytes) {
        return core::ERROR_BUFFER_TOO_SMALL;
    }
    return core::ERROR_NONE;
}

core::eError DecoderInstance::DevelopFrame(u64 frame, const FrameInfo& info, const io::MetadataRaw& metadata,
                                           const FrameOutput& output, eFormat outputFormat, u64 rowBytes,
                                           eDownsample downsample, gpu::IImage2D* linearisation) {
    gpu::IBuffer* target = nullptr;
    // A GPU buffer is written directly; host memory is written through the staging buffer, which
    // only ever grows.
    if (output.index() == 0) {
        target = std::get<0>(output);
    } else {
        // Sized for the full active height at the caller's stride, so any downsampled output with
        // that stride fits too.
        const u64 required = static_cast<u64>(std::max(GetDimensions().y, 0)) * rowBytes;
        if (!mStagingBuffer || mStagingBuffer->GetSize() < required) {
            gpu::ContextUseGuard use(mContext);
            // The old buffer goes before the new one is made, so the two never hold device memory
            // at once.
            mStagingBuffer.reset();
            mStagingBuffer = mContext->CreateBuffer(required, gpu::MEMORY_DEVICE_ACCESS_WRITE,
                                                    gpu::MEMORY_HOST_ACCESS_READ_ONLY, gpu::MEMORY_LOCATION_DEVICE);
            if (!mStagingBuffer || !mStagingBuffer->IsValid()) {
                // Dropped, so that the next read tries again.
                mStagingBuffer.reset();
                return core::ERROR_FAILED;
            }
        }
        target = mStagingBuffer.get();
    }

    auto* pipeline = dynamic_cast<pipeline::IPipelineRaw*>(mDecoder->GetPipeline());
    if (pipeline == nullptr) {
        throw std::runtime_error("No raw pipeline");
    }
    // Read under the caller's frame lock, so a settings change cannot land between this copy and
    // the kernels.
    const RawParameters settings = mSettingsOverride ? *mSettingsOverride : mClip->DefaultParameters();
    const eImageFlip flip = mFlipVertical.load() != 0 ? IMAGE_FLIP_Y : IMAGE_FLIP_NONE;
    const core::eError e =
        pipeline->Process(info, metadata, *mQueue, *mRawImage, *target, rowBytes, outputFormat,
                          linearisation, settings, static_cast<u32>(frame), downsample,
                          mOutputMaxLevel.load(), flip);
    if (e != core::ERROR_NONE) {
        return e;
    }
    // Host-other queues are finished and OpenCL queues get a barrier before any read-back; other
    // APIs get neither.
    switch (mContext->GetApi()) {
    case gpu::COMPUTE_API_HOST_OTHER: mQueue->Finish(); break;
    case gpu::COMPUTE_API_OPENCL: mQueue->Barrier(); break;
    default: break;
    }
    // The relaxed load is enough because only the pointer's presence matters here; StageEnded
    // loads it again.
    if (mStageObserver.load(std::memory_order_relaxed) != nullptr) {
        mQueue->Finish();
        StageEnded(FRAME_STAGE_DEVELOP);
    }
    if (output.index() == 1) {
        u64 divisor = 1;
        // Maps the downsample to a divisor of the active size. For example, 4000×3000 at quarter
        // gives 750 rows of 1000 pixels.
        switch (downsample) {
        case DOWNSAMPLE_NONE: divisor = 1; break;
        case DOWNSAMPLE_HALF: divisor = 2; break;
        case DOWNSAMPLE_QUARTER: divisor = 4; break;
        default: throw std::runtime_error("Invalid downsampling option");
        }
        const u64 rows = static_cast<u64>(std::max(GetDimensions().y, 0)) / divisor;
        const u64 rowPixels = static_cast<u64>(std::max(GetDimensions().x, 0)) / divisor;
        const u64 pixelBytes = rowPixels * gpu::GetBytesPerPixel(outputFormat);
        auto* destination = static_cast<u8*>(std::get<1>(output));
        // Unpadded rows, or no rows at all, are read straight into the destination in one
        // transfer.
        if (pixelBytes == rowBytes || rows == 0) {
            mQueue->ReadBufferToPointer(*mStagingBuffer, destination, rows * rowBytes);
        } else {
            // The caller's row padding is not ours to write: read the rows whole, then copy their
            // pixels only. The staging copy keeps its capacity from frame to frame.
            mReadBack.resize(std::max<size_t>(mReadBack.size(), rows * rowBytes));
            mQueue->ReadBufferToPointer(*mStagingBuffer, mReadBack.data(), rows * rowBytes);
            for (u64 y = 0; y < rows; ++y) {
                std::memcpy(destination + y * rowBytes, mReadBack.data() + y * rowBytes, pixelBytes);
            }
        }
    }
    // Reported for both output kinds, including a GPU buffer target that needed no read-back.
    StageEnded(FRAME_STAGE_READ_BACK);
    return core::ERROR_NONE;
}

void DecoderInstance::OpenCache(const Cache::WorkerFactory& factory) {
    // A failed instance gets no cache, so every asynchronous call keeps answering as if it had
    // none.
    if (GetStatus() == core::ERROR_INSTANCE_CREATION_FAILED) {
        return;
    }
    try {
        // The factory is captured by reference and only used inside Open, which runs the lambda
        // only when the slot is empty.
        mCache.Open([&] { return std::make_shared<Cache>(factory, std::nullopt, std::nullopt, mHardwareThreads); });
    } catch (const std::exception&) {
        // The cache logged why it has no worker; without a cache the road answers 17.
    }
}

void DecoderInstance::AsyncFlush() {
    // Works on a copy from the slot, so a concurrent close cannot destroy the cache during the
    // flush; without a cache it does nothing.
    if (const std::shared_ptr<Cache> cache = mCache.Get()) {
        cache->Flush();
    }
}

bool DecoderInstance::IsFrameCached(u64 frame, u64) {
    const std::shared_ptr<Cache> cache = mCache.Get();
    // False without a cache; the stream is ignored.
    return cache && cache->IsCached(frame);
}

const io::MetadataRaw& DecoderInstance::ClipMetadata() const {
    const auto* metadata = mClip ? dynamic_cast<const io::MetadataRaw*>(mClip->Metadata()) : nullptr;
    if (metadata == nullptr) {
        throw std::runtime_error("Clip has no raw metadata");
    }
    return *metadata;
}

core::eError DecoderInstance::InitiateAsyncRead(u64 frame, u64, eIntent intent) {
    // The range is checked before the cache, so an out-of-range frame is reported even without
    // one; neither result is stored in mStatus.
    if (!FrameInClip(frame)) {
        return core::ERROR_FRAME_OUT_OF_RANGE;
    }
    const std::shared_ptr<Cache> cache = mCache.Get();
    return cache ? cache->RequestFrame(frame, intent) : core::ERROR_NO_CACHE_JOB;
}

// Blocks until the frame's job is ready and discards it; returns silently for a frame outside the
// clip or without a cache.
void DecoderInstance::AwaitAsyncFrame(u64 frame, u64, eIntent intent) {
    if (!FrameInClip(frame)) {
        return;
    }
    if (const std::shared_ptr<Cache> cache = mCache.Get()) {
        (void)cache->GetJob(frame, intent);
    }
}

core::eError DecoderInstance::ReadFromCache(u64 frame, const FrameOutput& output, eFormat outputFormat, u64 rowBytes,
                                            FrameInfo* info, eIntent intent, eDownsample downsample,
                                            gpu::IImage2D* linearisation, const JobUpload& upload,
                                            const std::function<std::string()>& failureText) {
    // The order of the checks decides which error wins: range, then downsample, then cache, then
    // output.
    if (!FrameInClip(frame)) {
        return core::ERROR_FRAME_OUT_OF_RANGE;
    }
    glm::ivec2 size;
    if (const core::eError e = FindOutputSize(downsample, size); e != core::ERROR_NONE) {
        return e;
    }
    // Only a presence check to keep that order; the cache is taken again below.
    if (!mCache.Get()) {
        mStatus = core::ERROR_NO_CACHE_JOB;
        return core::ERROR_NO_CACHE_JOB;
    }
    if (const core::eError e = CheckOutput(output, outputFormat, rowBytes, size); e != core::ERROR_NONE) {
        return e;
    }
    // A close after the check above leaves this null, and the read ends as with no cache job.
    const std::shared_ptr<Cache> cache = mCache.Get();
    // Waits here, holding no lock: other requests develop meanwhile.
    std::shared_ptr<ICacheJob> job = cache ? cache->GetJob(frame, intent) : nullptr;
    if (!job) {
        mStatus = core::ERROR_NO_CACHE_JOB;
        return core::ERROR_NO_CACHE_JOB;
    }
    if (const core::eError e = job->GetStatus(); e != core::ERROR_NONE) {
        mStatus = e;
        return e;
    }
    // Copied out because the job is released before development.
    const FrameInfo decoded = *job->GetFrameInfo();
    if (info != nullptr) {
        *info = decoded;
    }
    // The metrics count the job's intent, not the argument.
    const eIntent latest = job->GetIntent();
    core::eError status = core::ERROR_NONE;
    try {
        // The frame lock first, as on the synchronous road: a caller's unit holding it keeps the
        // settings it set for this frame; alone, no settings change slips in mid-development.
        std::lock_guard frameLock(mFrameMutex);
        std::lock_guard instance(mMutex);
        status = upload(*job);
        job.reset(); // the buffer may go back to the pool while the kernels run
        if (status == core::ERROR_NONE) {
            status = DevelopFrame(frame, decoded, ClipMetadata(), output, outputFormat, rowBytes, downsample,
                                  linearisation);
        }
    } catch (const std::exception& e) {
        // failureText is only called on failure, so the file-name lookup it may do costs nothing
        // on success.
        core::Logger::Log(failureText() + "\n" + e.what(), core::LOG_CHANNEL_ERROR);
        status = core::ERROR_FAILED;
    } catch (...) {
        core::Logger::Log(failureText(), core::LOG_CHANNEL_ERROR);
        status = core::ERROR_FAILED;
    }
    mStatus = status;
    if (status == core::ERROR_NONE) {
        // Counted only after a successful develop; a failed upload or develop leaves the metrics
        // unchanged.
        mDecoder->GetMetrics()->OnFrame(latest);
    }
    return status;
}

} // namespace velkor::lumivar::decoders
