#pragma once

#include "decoders/CacheWorker.h"

#include <memory>
#include <vector>

namespace velkor::lumivar::clip {
class ClipDNG;
}
namespace velkor::lumivar::core {
class ThreadPool;
}

namespace velkor::lumivar::decoders {

// Reads and decodes CinemaDNG frame files for a cache; the instance's thread pool (shared, may be
// empty) decodes a frame's segments.
class CacheWorkerDNG final : public CacheWorker {
public:
    CacheWorkerDNG(ICacheJobScheduler* scheduler, std::shared_ptr<clip::ClipDNG> clip,
                   std::shared_ptr<core::ThreadPool> threadPool);
    ~CacheWorkerDNG() override;

protected:
    // The clip's and reader's results pass through; 11 for a frame that does not match the clip
    // (size or sample layout); 20 for anything thrown from opening the file on.
    core::eError Decode(u64 frame, std::vector<u8>* buffer, u64* rowPitch, FrameInfo* info) override;

private:
    std::shared_ptr<clip::ClipDNG> mClip;
    std::vector<u8> mScratch; // the JPEG decoders' working memory, kept across frames
    std::shared_ptr<core::ThreadPool> mThreadPool;
};

} // namespace velkor::lumivar::decoders
