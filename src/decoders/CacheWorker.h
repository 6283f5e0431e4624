#pragma once

#include "decoders/Cache.h"

#include <atomic>
#include <thread>

namespace velkor::lumivar::decoders {

// One thread of a frame cache: takes the next job, decodes it into the job's buffer, reports it.
//
// The thread starts only in Start(), which the cache calls once the factory has returned the whole
// worker, so it never runs into a half-built object. A final class calls Stop() first thing in its
// destructor, so the thread has ended before the members it decodes with go.
class CacheWorker : public ICacheWorker {
public:
    explicit CacheWorker(ICacheJobScheduler* scheduler) : mScheduler(scheduler) {}
    ~CacheWorker() override;
    CacheWorker(const CacheWorker&) = delete;
    CacheWorker& operator=(const CacheWorker&) = delete;

    void Start() final;

protected:
    // Ends the thread after its current job. The scheduler must be stopping already, or the thread
    // may wait for work for ever. Safe to call again.
    void Stop();

    // Decodes the frame's raw samples into the buffer and reports bytes per row and frame info.
    virtual core::eError Decode(u64 frame, std::vector<u8>* buffer, u64* rowPitch, FrameInfo* info) = 0;

private:
    void Run();

    ICacheJobScheduler* const mScheduler;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

} // namespace velkor::lumivar::decoders
