#pragma once

#include "decoders/CacheWorker.h"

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
class CacheWorkerPRRaw final : public CacheWorker {
public:
    CacheWorkerPRRaw(ICacheJobScheduler* scheduler, std::shared_ptr<clip::ClipPRRaw> clip);
    ~CacheWorkerPRRaw() override;

protected:
    // The reader's results pass through; the frame's timecode is the track's start plus the frame.
    core::eError Decode(u64 frame, std::vector<u8>* buffer, u64* rowPitch, FrameInfo* info) override;

private:
    std::shared_ptr<clip::ClipPRRaw> mClip;
    std::unique_ptr<io::prraw::PRRawDecompressionSession> mSession;
};

} // namespace velkor::lumivar::decoders
