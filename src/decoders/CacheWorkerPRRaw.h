#pragma once

#include "decoders/CacheWorker.h"

#include <functional>
#include <memory>

namespace velkor::lumivar::clip {
class ClipPRRaw;
}
namespace velkor::lumivar::io::prraw {
class PRRawDecompressionSession;
}

namespace velkor::lumivar::decoders {

// Decodes ProRes RAW frames for a cache with a decompression session of its own (made at full size
// for the clip's dimensions); the clip's reader serialises the sample reads among the workers.
//
// Each decode holds its own share of the clip's reader, so a quiet closing the reader meanwhile only
// drops the clip's share and the decode ends on the reader it started with.
class CacheWorkerPRRaw final : public CacheWorker {
public:
    // readerTaken, when set, runs in each decode right after the worker has its reader (tests close
    // the clip's reader there).
    CacheWorkerPRRaw(ICacheJobScheduler* scheduler, std::shared_ptr<clip::ClipPRRaw> clip,
                     std::function<void()> readerTaken = {});
    ~CacheWorkerPRRaw() override;

protected:
    // The reader's results pass through; 11 when the reader (opened again after a quiet, on whatever
    // the path now holds) decodes another size than the clip's; the frame's timecode is the track's
    // start plus the frame.
    core::eError Decode(u64 frame, std::vector<u8>* buffer, u64* rowPitch, FrameInfo* info) override;

private:
    std::shared_ptr<clip::ClipPRRaw> mClip;
    const std::function<void()> mReaderTaken;
    std::unique_ptr<io::prraw::PRRawDecompressionSession> mSession;
};

} // namespace velkor::lumivar::decoders
