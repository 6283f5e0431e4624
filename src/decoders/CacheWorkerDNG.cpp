/*
 * Decodes one CinemaDNG frame file per cache job into the job's buffer. It resolves the frame's
 * path from the clip, opens a reader, rejects files whose padded size or sample layout differ from
 * the clip's stored metadata, reads the image data with the worker's scratch memory and the shared
 * thread pool, then reports the row pitch and, when present, the timecode.
 */
#include "decoders/CacheWorkerDNG.h"

#include "clip/ClipDNG.h"
#include "core/RawLayout.h"
#include "core/ThreadPool.h"
#include "core/Timecode.h"
#include "decoders/DngFrame.h"
#include "io/dng/MetadataDNG.h"
#include "io/dng/ReaderDNG.h"

#include <stdexcept>
#include <string>

namespace velkor::lumivar::decoders {

CacheWorkerDNG::CacheWorkerDNG(ICacheJobScheduler* scheduler, std::shared_ptr<clip::ClipDNG> clip,
                               std::shared_ptr<core::ThreadPool> threadPool)
    : CacheWorker(scheduler), mClip(std::move(clip)), mThreadPool(std::move(threadPool)) {}

CacheWorkerDNG::~CacheWorkerDNG() { Stop(); }

// A path failure from the clip returns before the try; from there on any exception becomes
// ERROR_FAILED.
core::eError CacheWorkerDNG::Decode(u64 frame, std::vector<u8>* buffer, u64* rowPitch, FrameInfo* info) {
    std::string path;
    if (const core::eError e = mClip->FrameFileName(frame, path); e != core::ERROR_NONE) {
        return e;
    }
    try {
        const auto* metadata = dynamic_cast<const io::dng::MetadataDNG*>(mClip->Metadata());
        if (metadata == nullptr) {
            throw std::runtime_error("Clip has no DNG metadata");
        }
        io::dng::ReaderDNG reader(path);
        if (!reader.IsValid()) {
            throw std::runtime_error("Failed to instance DNG reader");
        }
        if (reader.PaddedDimensions() != metadata->StoredDimensions()) {
            return core::ERROR_FRAME_MISMATCH;
        }
        // The layouts themselves, not only their GPU formats: linear 8-bit samples in an 8-bit CFA
        // clip would fill the same image and develop as a mosaic.
        if (FrameLayout(reader) != metadata->RawFormat()) {
            return core::ERROR_FRAME_MISMATCH;
        }
        const core::eError result = reader.ReadImageData(*buffer, metadata->IsLossy(), mScratch, mThreadPool);
        *rowPitch = static_cast<u64>(metadata->StoredDimensions().x) * RawFormatBytesPerPixel(metadata->RawFormat());
        if (result != core::ERROR_NONE) {
            return result;
        }
        // Without a timecode word the info's timecode stays as the worker initialised it.
        if (const auto word = TimeCodeWord(reader)) {
            DecodeSmpteTimecode(info->timecode, *word);
        }
        return core::ERROR_NONE;
    } catch (const std::exception&) {
        return core::ERROR_FAILED;
    }
}

} // namespace velkor::lumivar::decoders
