#include "decoders/CacheWorker.h"

#include "core/Logger.h"

#include <exception>
#include <string>

namespace velkor::lumivar::decoders {

CacheWorker::~CacheWorker() { Stop(); }

void CacheWorker::Start() {
    if (!mThread.joinable()) {
        mThread = std::thread([this] { Run(); });
    }
}

void CacheWorker::Stop() {
    mStop.store(true);
    if (mThread.joinable()) {
        mThread.join();
    }
}

void CacheWorker::Run() {
    while (!mStop.load()) {
        // The share of the job is held until JobCompleted has returned.
        const std::shared_ptr<ICacheJob> job = mScheduler->GetNextJob();
        if (!job) {
            return; // the cache is stopping
        }
        FrameInfo info;
        u64 rowPitch = 0;
        core::eError status = core::ERROR_FAILED;
        // Nothing may end this thread: whatever a decode throws becomes the job's 20.
        try {
            status = Decode(job->GetFrame(), job->GetBuffer(), &rowPitch, &info);
        } catch (const std::exception& e) {
            status = core::ERROR_FAILED;
            try {
                core::Logger::Log("Failed to decode frame " + std::to_string(job->GetFrame()) +
                                      " in cache worker: " + e.what(),
                                  core::LOG_CHANNEL_ERROR);
            } catch (...) {
            }
        } catch (...) {
            status = core::ERROR_FAILED;
        }
        mScheduler->JobCompleted(job.get(), status, rowPitch, &info);
    }
}

} // namespace velkor::lumivar::decoders
