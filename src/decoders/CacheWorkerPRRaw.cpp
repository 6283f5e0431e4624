/*
 * Decodes ProRes RAW frames for cache jobs through the clip's shared reader and a decompression
 * session owned by this worker. Each decode takes its own share of the reader, checks that it
 * still decodes the clip's dimensions, derives the frame's timecode from the track's start, then
 * lets the reader decode into the job's buffer.
 */
#include "decoders/CacheWorkerPRRaw.h"

#include "clip/ClipPRRaw.h"
#include "core/Timecode.h"
#include "io/IReaderQuickTime.h"
#include "io/prraw/PRRawDecompressionSession.h"
#include "io/prraw/ReaderPRRaw.h"

#include <stdexcept>

namespace velkor::lumivar::decoders {

CacheWorkerPRRaw::CacheWorkerPRRaw(ICacheJobScheduler* scheduler, std::shared_ptr<clip::ClipPRRaw> clip,
                                   std::function<void()> readerTaken)
    : CacheWorker(scheduler), mClip(std::move(clip)), mReaderTaken(std::move(readerTaken)) {
    // A missing clip or metadata throws, which AddWorker turns into a logged failure.
    const io::IMetadata* metadata = mClip ? mClip->Metadata() : nullptr;
    if (metadata == nullptr) {
        throw std::runtime_error("Clip has no metadata");
    }
    mSession = std::make_unique<io::prraw::PRRawDecompressionSession>(metadata->Dimensions(), 0);
}

CacheWorkerPRRaw::~CacheWorkerPRRaw() { Stop(); }

core::eError CacheWorkerPRRaw::Decode(u64 frame, std::vector<u8>* buffer, u64* rowPitch, FrameInfo* info) {
    const std::shared_ptr<io::IReaderQuickTime> shared = mClip->ShareReader();
    auto* reader = dynamic_cast<io::prraw::ReaderPRRaw*>(shared.get());
    if (reader == nullptr) {
        // Thrown rather than returned; the worker loop turns it into ERROR_FAILED for this job.
        throw std::runtime_error("No ProRes RAW reader");
    }
    if (mReaderTaken) {
        mReaderTaken();
    }
    if (reader->Dimensions() != mClip->Metadata()->Dimensions()) {
        return core::ERROR_FRAME_MISMATCH;
    }
    if (reader->ContainsTimecode()) {
        if (const std::optional<Timecode> start = reader->StartTimecode()) {
            // The start timecode's own drop-frame flag decides the counting, not the rate.
            const maths::Rational rate = mClip->Metadata()->Framerate();
            // The start becomes a frame count offset by the frame number: a start of 100 frames
            // and frame 5 give 105, converted back with the same rate and flag.
            const u64 startFrames = maths::TimecodeToFrames(*start, rate, start->dropFrame);
            info->timecode = maths::TimecodeFromFrames(static_cast<i64>(startFrames + frame), rate, start->dropFrame);
        }
    }
    return reader->DecodeVideoFrame(frame, *buffer, rowPitch, info, mSession.get());
}

} // namespace velkor::lumivar::decoders
