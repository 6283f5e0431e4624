/*
 * Decodes ProRes RAW clips into the GPU raw image and hands them to the shared development code.
 * The constructor builds audio tracks from the reader's track properties and creates the queue and
 * raw image; any failure there is logged and recorded in mStatus. ReadVideoFrame checks its
 * arguments, decodes through a share of the clip's reader into mHostFrame, checks the frame
 * against the clip's dimensions, uploads under the instance mutex and then develops. On the
 * asynchronous road, CacheWorkerPRRaw workers decode and each job's buffer is uploaded in
 * ReadFromCache's callback. FrameFitsClip guards both uploads.
 */
#include "decoders/DecoderInstancePRRaw.h"

#include "audio/TrackPropertiesQuickTime.h"
#include "audio/TrackQuickTime.h"
#include "clip/ClipPRRaw.h"
#include "core/Logger.h"
#include "decoders/CacheWorkerPRRaw.h"
#include "decoders/IDecoder.h"
#include "gpu/IContext.h"
#include "io/prraw/ReaderPRRaw.h"

#include <stdexcept>

namespace velkor::lumivar::decoders {

namespace {

// A clip 4096 samples wide therefore has 8192-byte rows.
constexpr u64 kSampleBytes = 2; // the decoder's samples are 16-bit CFA

// Whether a decoded frame fills the clip's raw image: the decoder's rows hold at least a row of
// samples and the frame holds every row up to the last one's samples.
bool FrameFitsClip(const glm::ivec2& clipSize, u64 rowPitch, u64 frameBytes) {
    // A zero or negative size fits nothing. The check also keeps clipSize.y - 1 from going
    // negative before the widening cast below.
    if (clipSize.x <= 0 || clipSize.y <= 0) {
        return false;
    }
    const u64 rowBytes = static_cast<u64>(clipSize.x) * kSampleBytes;
    // Widened to 128 bits so that a huge reported pitch cannot wrap the product and pass. For
    // 4096x2160 with a pitch of 8192, needed is 2159 * 8192 + 8192 = 17,694,720 bytes.
    const unsigned __int128 needed =
        static_cast<unsigned __int128>(clipSize.y - 1) * rowPitch + rowBytes;
    // Only the last row is counted without its padding, so a buffer that ends right after the last
    // sample still fits.
    return rowPitch >= rowBytes && needed <= frameBytes;
}

} // namespace

DecoderInstancePRRaw::DecoderInstancePRRaw(std::shared_ptr<IDecoder> decoder, std::shared_ptr<clip::ClipPRRaw> clip)
    : DecoderInstance(std::move(decoder), clip), mClipPRRaw(std::move(clip)) {
    // Construction errors raised below land in the catch instead of leaving the constructor;
    // callers learn of them from the status.
    try {
        if (!mDecoder || !mClipPRRaw) {
            throw std::runtime_error("No decoder or clip");
        }
        // A null reader means the clip was never opened or has been closed.
        const std::shared_ptr<io::IReaderQuickTime> reader = mClipPRRaw->ShareReader();
        if (!reader) {
            throw std::runtime_error("Clip is not open");
        }
        // Properties of any other type make no track.
        for (const auto& properties : reader->AudioTrackProperties()) {
            // The AAC properties derive from the PCM ones: asked first.
            if (const auto* aac = dynamic_cast<const audio::TrackPropertiesQuickTimeAAC*>(properties.get())) {
                mAudioTracks.push_back(std::make_unique<audio::TrackQuickTimeAAC>(*aac, mClipPRRaw));
            } else if (const auto* pcm = dynamic_cast<const audio::TrackPropertiesQuickTime*>(properties.get())) {
                mAudioTracks.push_back(std::make_unique<audio::TrackQuickTime>(*pcm, mClipPRRaw));
            }
        }

        // Sized from the clip's metadata; both upload paths write that full size into it.
        CreateQueueAndRawImage(ClipMetadata());
    } catch (const std::exception& e) {
        // ReadVideoFrame tests for this exact value first and refuses every read.
        mStatus = core::ERROR_INSTANCE_CREATION_FAILED;
        core::Logger::Log(std::string("Failed to create ProRes RAW decoder instance: ") + e.what(),
                          core::LOG_CHANNEL_ERROR);
    }
}

DecoderInstancePRRaw::~DecoderInstancePRRaw() {
    // The workers decode from the clip and log: they end before anything else goes.
    CloseCache();
}

// With 100 frames, 0 to 99 pass and 100 fails.
bool DecoderInstancePRRaw::FrameInClip(u64 frame) const {
    const io::IMetadata* metadata = mClip ? mClip->Metadata() : nullptr;
    // In unsigned arithmetic, as the asynchronous road has always compared.
    return metadata != nullptr && frame <= metadata->FrameCount() - 1;
}

core::eError DecoderInstancePRRaw::ReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output,
                                                  eFormat outputFormat, u64 rowBytes, FrameInfo* info, eIntent intent,
                                                  eDownsample downsample) {
    // Held for the whole call, so reads of this instance run one at a time.
    std::lock_guard frameLock(mFrameMutex);
    // No read is tried on an instance whose construction failed.
    if (mStatus.load() == core::ERROR_INSTANCE_CREATION_FAILED) {
        return core::ERROR_INSTANCE_CREATION_FAILED;
    }
    // Deferred: DecodeAndUpload takes it only after the decode, and it then stays held through
    // development until this function returns.
    std::unique_lock instance(mMutex, std::defer_lock);
    FrameInfo decoded;
    try {
        // The downsample must be one the instance offers, and its size is what the output is
        // checked against.
        const auto sizes = GetOutputSizes();
        const auto size = sizes.find(downsample);
        if (size == sizes.end()) {
            return core::ERROR_UNSUPPORTED_DOWNSAMPLE;
        }
        // Only stream 0 is accepted.
        if (stream != 0) {
            return core::ERROR_TRACK_OUT_OF_RANGE;
        }
        if (const core::eError e = CheckOutput(output, outputFormat, rowBytes, size->second); e != core::ERROR_NONE) {
            return e;
        }
        if (const core::eError e = DecodeAndUpload(frame, decoded, instance); e != core::ERROR_NONE) {
            return e;
        }
    } catch (const std::exception& e) {
        // Exceptions from the checks, the decode and the upload all end here; the clip's path is
        // logged and the instance is marked failed.
        core::Logger::Log(std::string("Failed to read ProRes RAW frame: ") + mClipPRRaw->Path().string() + "\n" +
                              e.what(),
                          core::LOG_CHANNEL_ERROR);
        mStatus = core::ERROR_FAILED;
        return core::ERROR_FAILED;
    }
    // Filled before development, so the caller gets the decoded frame's info even when development
    // fails.
    if (info != nullptr) {
        *info = decoded;
    }

    // Development errors, whether returned or thrown, both become the status.
    core::eError status = core::ERROR_NONE;
    try {
        status = DevelopFrame(frame, decoded, ClipMetadata(), output, outputFormat, rowBytes, downsample, nullptr);
    } catch (const std::exception& e) {
        core::Logger::Log(std::string("Failed to develop ProRes RAW frame: ") + mClipPRRaw->Path().string() + "\n" +
                              e.what(),
                          core::LOG_CHANNEL_ERROR);
        status = core::ERROR_FAILED;
    }
    // The status follows the latest read, so a success clears an earlier failure.
    mStatus = status;
    if (status == core::ERROR_NONE) {
        // Metrics count only frames that developed.
        mDecoder->GetMetrics()->OnFrame(intent);
    }
    return status;
}

core::eError DecoderInstancePRRaw::DecodeAndUpload(u64 frame, FrameInfo& decoded,
                                                   std::unique_lock<std::mutex>& instance) {
    // Held for the whole read: a quiet meanwhile drops only the clip's share.
    const std::shared_ptr<io::IReaderQuickTime> shared = mClipPRRaw->ShareReader();
    // Any other reader type throws; ReadVideoFrame logs it and returns a failure.
    auto* reader = dynamic_cast<io::prraw::ReaderPRRaw*>(shared.get());
    if (reader == nullptr) {
        throw std::runtime_error("Clip has no ProRes RAW reader");
    }
    // The reader reports here the byte distance between rows of mHostFrame.
    u64 rowPitch = 0;
    const core::eError e = reader->DecodeVideoFrame(frame, mHostFrame, &rowPitch, &decoded, nullptr);
    // mStatus records the decode's outcome, success included.
    mStatus = e;
    if (e != core::ERROR_NONE) {
        return e;
    }
    StageEnded(FRAME_STAGE_DECODE);
    // The reader, opened again after a quiet, may have found another file at the path.
    const glm::ivec2 size = ClipMetadata().Dimensions();
    // A size that differs from the metadata, or a frame too short for it, stops the read before
    // anything reaches the GPU.
    if (reader->Dimensions() != size || !FrameFitsClip(size, rowPitch, mHostFrame.size())) {
        return core::ERROR_FRAME_MISMATCH;
    }
    // Taken only now, so the decode above runs without the instance mutex.
    instance.lock();
    // The whole frame is written at the origin, with rows read rowPitch bytes apart from
    // mHostFrame.
    mQueue->WriteImage2D(*mRawImage, glm::ivec2(0, 0), size, mHostFrame, 0, rowPitch);
    StageEnded(FRAME_STAGE_UPLOAD);
    return core::ERROR_NONE;
}

void DecoderInstancePRRaw::AsyncOpen() {
    // The lambda holds its own share of the clip, and every worker it makes receives that share.
    OpenCache([clip = mClipPRRaw](ICacheJobScheduler* scheduler) {
        return std::make_unique<CacheWorkerPRRaw>(scheduler, clip);
    });
}

// The stream argument is not examined on this road.
core::eError DecoderInstancePRRaw::AsyncReadVideoFrame(u64 frame, u64, const FrameOutput& output, eFormat outputFormat,
                                                       u64 rowBytes, FrameInfo* info, eIntent intent,
                                                       eDownsample downsample) {
    return ReadFromCache(
        frame, output, outputFormat, rowBytes, info, intent, downsample, nullptr,
        [&](ICacheJob& job) {
            // The worker refused a reader of another size; its rows must still cover the raw image.
            const std::vector<u8>& samples = *job.GetBuffer();
            const glm::ivec2 size = ClipMetadata().Dimensions();
            // This is the same check as on the synchronous road, made against the pitch the worker
            // recorded.
            if (!FrameFitsClip(size, job.GetRowPitch(), samples.size())) {
                return core::ERROR_FRAME_MISMATCH;
            }
            mQueue->WriteImage2D(*mRawImage, glm::ivec2(0, 0), size, samples, 0, job.GetRowPitch());
            return core::ERROR_NONE;
        },
        [&] { return "Failed to develop ProRes RAW frame: " + mClipPRRaw->Path().string(); });
}

} // namespace velkor::lumivar::decoders
