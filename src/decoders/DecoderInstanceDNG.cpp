/*
 * Reads CinemaDNG frames, one file per frame, into the shared raw image and develops them through
 * the base instance. The constructor loads the clip's WAV audio tracks, sizes a thread pool for
 * JPEG-compressed frames with several segments, and makes the queue, raw image and optional
 * linearisation image; a failure marks the instance as failed instead of throwing. A synchronous
 * read opens the frame's file, checks it against the raw image, decodes it into mHostFrame,
 * uploads it under the instance mutex and develops it. The asynchronous road uploads the buffer a
 * cache worker decoded, and the destructor stops the workers and pool before releasing GPU
 * objects.
 */
#include "decoders/DecoderInstanceDNG.h"

#include "audio/TrackWav.h"
#include "clip/ClipDNG.h"
#include "core/Logger.h"
#include "core/RawLayout.h"
#include "core/ThreadPool.h"
#include "core/Timecode.h"
#include "decoders/CacheWorkerDNG.h"
#include "decoders/DngFrame.h"
#include "decoders/IDecoder.h"
#include "gpu/ContextUseGuard.h"
#include "gpu/Format.h"
#include "gpu/IContext.h"
#include "io/dng/MetadataDNG.h"
#include "io/dng/ReaderDNG.h"
#include "pipeline/IPipeline.h"
#include "pipeline/PipelineRaw.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace velkor::lumivar::decoders {

namespace {

constexpr i32 kCompressionJpeg = 7;

u64 SegmentCount(const io::dng::MetadataDNG& metadata) {
    // Tiles for a tiled image, strips otherwise; this count caps the pool's thread count.
    return metadata.tiled ? metadata.numberOfTiles : metadata.numberOfStrips;
}

} // namespace

DecoderInstanceDNG::DecoderInstanceDNG(std::shared_ptr<IDecoder> decoder, std::shared_ptr<clip::ClipDNG> clip,
                                       std::optional<unsigned> hardwareThreads)
    : DecoderInstance(std::move(decoder), clip), mClipDNG(std::move(clip)) {
    // Set before any cache exists, because OpenCache passes it to the cache it makes.
    mHardwareThreads = hardwareThreads;
    if (mClipDNG) {
        for (const auto& path : mClipDNG->AudioFiles()) {
            try {
                // Each track is numbered by the count accepted so far, so a rejected file leaves
                // no gap in the numbering.
                auto track = std::make_unique<audio::TrackWav>(mAudioTracks.size(), path);
                // Any layout the importer serves, 32-bit float included (what float field recorders write).
                if (!audio::IsAcceptedAudioFormat(static_cast<u64>(track->SampleFormat()))) {
                    throw std::runtime_error("Invalid audio format");
                }
                mAudioTracks.push_back(std::move(track));
            } catch (const std::exception&) {
                core::Logger::Log("Warning, failed to load CinemaDNG audio track: '" + path.string() + "'",
                                  core::LOG_CHANNEL_INFO);
            }
        }
    }

    try {
        if (!mDecoder || !mClipDNG) {
            throw std::runtime_error("No decoder or clip");
        }
        const io::dng::MetadataDNG& metadata = DngMetadata();
        const u64 segments = SegmentCount(metadata);
        // Only JPEG-compressed frames with two or more segments get a pool; otherwise mThreadPool
        // stays null and null is passed to the reader and workers.
        if (metadata.compression == kCompressionJpeg && segments >= 2) {
            // For example, 8 hardware threads and 4 tiles give 4 threads, and 2 hardware threads
            // and 16 strips give 2.
            const u64 hardware = hardwareThreads.value_or(std::thread::hardware_concurrency());
            // A machine that reports no thread count still gets one worker.
            const u64 threads = std::max<u64>(1, std::min(hardware, segments));
            mThreadPool = std::make_shared<core::ThreadPool>(static_cast<size_t>(threads));
        }

        CreateQueueAndRawImage(metadata);
        const std::vector<u16>& table = metadata.LinearizationTable();
        // An empty table leaves mLinearisationImage null, and the pipeline then receives null.
        if (!table.empty()) {
            gpu::ContextUseGuard use(mContext);
            // The pipeline's form of the table: exact lookup of every 16-bit code.
            mLinearisationImage = pipeline::CreateLinearisationImage(mContext, *mQueue, table);
            if (!mLinearisationImage || !mLinearisationImage->IsValid()) {
                throw std::runtime_error("Failed to create the linearisation image");
            }
        }
    } catch (const std::exception& e) {
        // The instance still exists in this state: ReadVideoFrame returns this status and
        // OpenCache makes no cache.
        mStatus = core::ERROR_INSTANCE_CREATION_FAILED;
        core::Logger::Log(std::string("Failed to create CinemaDNG decoder instance: ") + e.what(),
                          core::LOG_CHANNEL_ERROR);
    }
}

DecoderInstanceDNG::~DecoderInstanceDNG() {
    // The workers use the clip, the thread pool and the log: they end first.
    CloseCache();
    if (mThreadPool) {
        // Pending tasks finish before the pool is dropped.
        mThreadPool->WaitForTasks();
        mThreadPool.reset();
    }
    // The linearisation image is released here together with the base's objects, so the base
    // destructor finds nothing left and skips its guard.
    if (mContext) {
        gpu::ContextUseGuard use(mContext);
        mRawImage.reset();
        mStagingBuffer.reset();
        mLinearisationImage.reset();
        mQueue.reset();
    }
}

const io::dng::MetadataDNG& DecoderInstanceDNG::DngMetadata() const {
    const auto* metadata = mClipDNG ? dynamic_cast<const io::dng::MetadataDNG*>(mClipDNG->Metadata()) : nullptr;
    if (metadata == nullptr) {
        throw std::runtime_error("Clip has no DNG metadata");
    }
    return *metadata;
}

bool DecoderInstanceDNG::FrameInClip(u64 frame) const {
    const auto* metadata = mClipDNG ? dynamic_cast<const io::dng::MetadataDNG*>(mClipDNG->Metadata()) : nullptr;
    // A negative first or last frame number leaves no valid range. With 100 and 199, frames 100 to
    // 199 are inside and 99 is not.
    if (metadata == nullptr || metadata->firstFrameNumber < 0 || metadata->lastFrameNumber < 0) {
        return false;
    }
    return frame >= static_cast<u64>(metadata->firstFrameNumber) && frame <= static_cast<u64>(metadata->lastFrameNumber);
}

core::eError DecoderInstanceDNG::ReadVideoFrame(u64 frame, u64, const FrameOutput& output, eFormat outputFormat,
                                                u64 rowBytes, FrameInfo* info, eIntent intent, eDownsample downsample) {
    // The lock is recursive, so a caller already holding a FrameScope on this thread does not
    // deadlock here.
    std::lock_guard frameLock(mFrameMutex);
    if (mStatus.load() == core::ERROR_INSTANCE_CREATION_FAILED) {
        return core::ERROR_INSTANCE_CREATION_FAILED;
    }
    return ReadFrame(frame, output, outputFormat, rowBytes, info, intent, downsample);
}

core::eError DecoderInstanceDNG::ReadFrame(u64 frame, const FrameOutput& output, eFormat outputFormat, u64 rowBytes,
                                           FrameInfo* info, eIntent intent, eDownsample downsample) {
    // Unlike the asynchronous road, the downsample is checked before the range.
    glm::ivec2 size;
    if (const core::eError e = FindOutputSize(downsample, size); e != core::ERROR_NONE) {
        return e;
    }
    if (!FrameInClip(frame)) {
        return core::ERROR_FRAME_OUT_OF_RANGE;
    }
    if (const core::eError e = CheckOutput(output, outputFormat, rowBytes, size); e != core::ERROR_NONE) {
        return e;
    }

    std::string path;
    try {
        const core::eError e = mClipDNG->FrameFileName(frame, path);
        // Stored even on success, which clears an earlier error before the frame is decoded.
        mStatus = e;
        if (e != core::ERROR_NONE) {
            return e;
        }
    } catch (const std::exception& e) {
        core::Logger::Log(std::string("Failed to read CinemaDNG frame: ") + e.what(), core::LOG_CHANNEL_ERROR);
        mStatus = core::ERROR_FAILED;
        return core::ERROR_FAILED;
    }

    // Deferred, so opening and decoding run without the instance mutex; it is taken only for the
    // upload and then held through development.
    std::unique_lock instance(mMutex, std::defer_lock);
    FrameInfo decoded;
    try {
        const io::dng::MetadataDNG& metadata = DngMetadata();
        io::dng::ReaderDNG reader(path);
        if (!reader.IsValid()) {
            throw std::runtime_error("Failed to instance DNG reader");
        }
        // A file whose padded size or sample layout differs from the raw image is refused rather
        // than uploaded.
        if (reader.PaddedDimensions() != mRawImage->GetDimensions()) {
            return core::ERROR_FRAME_MISMATCH;
        }
        if (RawFormatToGpuFormat(FrameLayout(reader)) != mRawImage->GetFormat()) {
            return core::ERROR_FRAME_MISMATCH;
        }
        StageEnded(FRAME_STAGE_OPEN);
        if (const core::eError e = reader.ReadImageData(mHostFrame, metadata.IsLossy(), mScratch, mThreadPool);
            e != core::ERROR_NONE) {
            return e;
        }
        StageEnded(FRAME_STAGE_DECODE);
        // Without a timecode in the file, decoded keeps its default timecode.
        if (const auto word = TimeCodeWord(reader)) {
            DecodeSmpteTimecode(decoded.timecode, *word);
        }
        instance.lock();
        UploadFrame(mHostFrame, metadata);
        StageEnded(FRAME_STAGE_UPLOAD);
    } catch (const std::exception& e) {
        core::Logger::Log(std::string("Failed to read CinemaDNG frame: ") + path + "\n" + e.what(),
                          core::LOG_CHANNEL_ERROR);
        mStatus = core::ERROR_FAILED;
        return core::ERROR_FAILED;
    }
    // Filled in before development, so the caller gets the frame info even when development fails.
    if (info != nullptr) {
        *info = decoded;
    }

    core::eError status = core::ERROR_NONE;
    try {
        // Still under the instance mutex taken for the upload, as DevelopFrame requires.
        status = DevelopFrame(frame, decoded, DngMetadata(), output, outputFormat, rowBytes, downsample,
                              mLinearisationImage.get());
    } catch (const std::exception& e) {
        core::Logger::Log(std::string("Failed to develop CinemaDNG frame: ") + path + "\n" + e.what(),
                          core::LOG_CHANNEL_ERROR);
        status = core::ERROR_FAILED;
    }
    mStatus = status;
    if (status == core::ERROR_NONE) {
        mDecoder->GetMetrics()->OnFrame(intent);
    }
    return status;
}

void DecoderInstanceDNG::UploadFrame(const std::vector<u8>& hostFrame, const io::dng::MetadataDNG& metadata) const {
    const u64 bytesPerPixel = RawFormatBytesPerPixel(metadata.RawFormat());
    const glm::ivec2 stored = mRawImage->GetDimensions();
    // The host frame must cover the whole stored image. For example, 4096×2160 at 2 bytes per
    // pixel needs 17,694,720 bytes.
    if (hostFrame.size() < static_cast<u64>(stored.x) * static_cast<u64>(stored.y) * bytesPerPixel) {
        throw std::runtime_error("Decoded frame too small");
    }
    mQueue->WriteImage2D(*mRawImage, glm::ivec2(0, 0), stored, hostFrame, 0, std::nullopt);
}

void DecoderInstanceDNG::AsyncOpen() {
    // The clip and pool are captured as shared copies, so each worker holds them for as long as it
    // lives.
    OpenCache([clip = mClipDNG, pool = mThreadPool](ICacheJobScheduler* scheduler) {
        return std::make_unique<CacheWorkerDNG>(scheduler, clip, pool);
    });
}

core::eError DecoderInstanceDNG::AsyncReadVideoFrame(u64 frame, u64, const FrameOutput& output, eFormat outputFormat,
                                                     u64 rowBytes, FrameInfo* info, eIntent intent,
                                                     eDownsample downsample) {
    // The upload reads the buffer the worker decoded. The failure text looks up the file name only
    // when it is needed and ignores that lookup's status.
    return ReadFromCache(
        frame, output, outputFormat, rowBytes, info, intent, downsample, mLinearisationImage.get(),
        [&](ICacheJob& job) {
            UploadFrame(*job.GetBuffer(), DngMetadata());
            return core::ERROR_NONE;
        },
        [&] {
            std::string path;
            (void)mClipDNG->FrameFileName(frame, path);
            return "Failed to develop CinemaDNG frame: " + path;
        });
}

} // namespace velkor::lumivar::decoders
