/*
 * Implements a frame cache in which requests queue jobs, worker threads pull them through
 * GetNextJob, decode into pooled buffers and report back through JobCompleted, which moves each
 * job from in progress into the completed map keyed by frame. One main mutex guards the pending
 * queue, the in-progress list, the completed map and the stopping flag; the workers mutex is taken
 * only after it. Each job has its own done flag and condition variable, so waiters block on the
 * job, not the cache. Stop and Flush complete every job they drop, so no waiter is left blocked.
 * CacheSlot holds one cache and stops it on close.
 */
#include "decoders/Cache.h"

#include "core/Logger.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

namespace velkor::lumivar::decoders {

namespace {

// Used when no capacity is given; FindOrQueue evicts down to half of it, so 16 completed jobs
// become 8.
constexpr u64 kDefaultCapacity = 16;

// Raw steady-clock ticks, so a job keeps its last access in a lock-free atomic; GetLastAccess
// turns them back into a time point.
std::chrono::steady_clock::rep Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

void LogWorkerFailure(const std::string& text) {
    core::Logger::Log("Failed to create cache worker: " + text, core::LOG_CHANNEL_ERROR);
}

} // namespace

// Last in, first out. Null when the pool is empty, and the new job then allocates its own vector.
std::unique_ptr<std::vector<u8>> BufferPool::Take() {
    std::lock_guard lock(mMutex);
    if (mBuffers.empty()) {
        return nullptr;
    }
    std::unique_ptr<std::vector<u8>> buffer = std::move(mBuffers.back());
    mBuffers.pop_back();
    return buffer;
}

void BufferPool::Put(std::unique_ptr<std::vector<u8>> buffer) {
    if (!buffer) {
        return;
    }
    std::lock_guard lock(mMutex);
    mBuffers.push_back(std::move(buffer));
}

size_t BufferPool::Size() const {
    std::lock_guard lock(mMutex);
    return mBuffers.size();
}

// The last access starts at construction. With no buffer given an empty vector is made, so
// GetBuffer never returns null.
CacheJob::CacheJob(u64 frame, eIntent intent, ReleaseCallback release, std::unique_ptr<std::vector<u8>> buffer)
    : mLastAccess(Now()), mIntent(intent), mFrame(frame),
      mBuffer(buffer ? std::move(buffer) : std::make_unique<std::vector<u8>>()), mRelease(std::move(release)) {}

// A job from DroppedJob has no callback and simply frees its vector.
CacheJob::~CacheJob() {
    if (mRelease && mBuffer) {
        try {
            mRelease(std::move(mBuffer));
        } catch (...) {
            // A pool that cannot grow just lets the buffer go.
        }
    }
}

std::chrono::steady_clock::time_point CacheJob::GetLastAccess() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(mLastAccess.load()));
}

void CacheJob::Touch() { mLastAccess.store(Now()); }

// The predicate covers spurious wakeups and a Complete that ran before the wait began.
u32 CacheJob::Wait() {
    std::unique_lock lock(mDoneMutex);
    mDoneChanged.wait(lock, [this] { return mDone.load() != 0; });
    return mDone.load();
}

// The done check and the stores share the mutex with Wait, so a later completion, such as a drop
// after a decode, changes nothing. The notify comes after the lock is released, so woken waiters
// do not block on it at once.
void CacheJob::Complete(core::eError status, u64 rowPitch, const FrameInfo& info) {
    {
        std::lock_guard lock(mDoneMutex);
        if (mDone.load() != 0) {
            return;
        }
        mStatus = status;
        mRowPitch.store(rowPitch);
        mInfo = info;
        mDone.store(1);
    }
    mDoneChanged.notify_all();
}

// The maximum is maximumWorkers unless it is empty or zero, then hardwareThreads, then the
// hardware concurrency; maximumWorkers 0 with hardwareThreads 8 gives 8.
Cache::Cache(WorkerFactory factory, std::optional<u64> capacity, std::optional<u64> maximumWorkers,
             std::optional<unsigned> hardwareThreads, CacheHooks hooks)
    : mHooks(std::move(hooks)), mFactory(std::move(factory)),
      mMaximumWorkers(maximumWorkers.value_or(0) != 0 ? *maximumWorkers
                                                      : hardwareThreads.value_or(std::thread::hardware_concurrency())),
      mCapacity(capacity.value_or(kDefaultCapacity)) {
    // The first worker exists whatever the maximum; without it the cache is useless.
    std::optional<std::string> failure;
    {
        // AddWorker runs under the main mutex here too, keeping the main-then-workers lock order.
        std::lock_guard lock(mMutex);
        failure = AddWorker();
    }
    // Logged and thrown only after the lock is released.
    if (failure) {
        LogWorkerFailure(*failure);
        throw std::runtime_error("No cache worker");
    }
}

Cache::~Cache() { Stop(); }

// Exceptions from the factory, the hook or Start become a message, so a failure never leaves a
// worker half added.
std::optional<std::string> Cache::AddWorker() {
    std::lock_guard workers(mWorkersMutex);
    try {
        std::unique_ptr<ICacheWorker> worker = mFactory ? mFactory(this) : nullptr;
        if (!worker) {
            throw std::runtime_error("the factory made no worker");
        }
        if (mHooks.insideWorkerCreation) {
            mHooks.insideWorkerCreation();
        }
        // Started only now that the whole worker exists; a thread that cannot start leaves no worker.
        worker->Start();
        // Only a started worker is listed; if Start throws, the unique_ptr destroys the worker
        // during unwinding.
        mWorkers.push_back(std::move(worker));
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown exception");
    }
}

// Searched in order completed, in progress, then pending for EVERYWHERE only; RequestJob skips
// pending, so a repeated request for a still-queued frame queues another job.
std::shared_ptr<ICacheJob> Cache::FindLocked(u64 frame, eSearch search) const {
    if (const auto found = mCompleted.find(frame); found != mCompleted.end()) {
        return found->second;
    }
    const auto sameFrame = [frame](const std::shared_ptr<ICacheJob>& job) { return job->GetFrame() == frame; };
    if (const auto job = std::find_if(mInProgress.begin(), mInProgress.end(), sameFrame); job != mInProgress.end()) {
        return *job;
    }
    if (search == eSearch::EVERYWHERE) {
        if (const auto job = std::find_if(mPending.begin(), mPending.end(), sameFrame); job != mPending.end()) {
            return *job;
        }
    }
    return nullptr;
}

// Completed at once with ERROR_NO_CACHE_JOB, so GetJob returns it without waiting and never
// returns null.
std::shared_ptr<ICacheJob> Cache::DroppedJob(u64 frame, eIntent intent) {
    auto job = std::make_shared<CacheJob>(frame, intent, nullptr, nullptr);
    job->Complete(core::ERROR_NO_CACHE_JOB, 0, FrameInfo{});
    return job;
}

std::shared_ptr<ICacheJob> Cache::FindOrQueue(u64 frame, eIntent intent, eSearch search, bool touchFound,
                                              std::optional<std::string>& workerFailure) {
    std::lock_guard lock(mMutex);
    if (mStopping.load()) {
        return nullptr;
    }
    // Only RequestJob touches: the job takes the newer intent and a fresh last access, moving it
    // away from eviction; GetJob leaves both unchanged.
    if (auto found = FindLocked(frame, search)) {
        if (touchFound) {
            found->SetIntent(intent);
            found->Touch();
        }
        return found;
    }
    // The callback holds only a weak reference, so a job outliving the cache frees its buffer
    // instead of keeping the pool alive.
    std::weak_ptr<BufferPool> pool = mPool;
    std::unique_ptr<std::vector<u8>> buffer = mPool->Take();
    if (!buffer) {
        mBuffersMade.fetch_add(1);
    }
    auto job = std::make_shared<CacheJob>(
        frame, intent,
        [pool](std::unique_ptr<std::vector<u8>> released) {
            if (const auto alive = pool.lock()) {
                alive->Put(std::move(released));
            }
        },
        std::move(buffer));
    // Eviction covers only completed jobs: with capacity 16 and 16 completed, the 8 least recently
    // touched are freed, their buffers going to the pool under the main mutex.
    if (mCompleted.size() >= mCapacity) {
        EvictLRU(mCapacity / 2);
    }
    mPending.push_back(job);
    // A worker is added only while at least two jobs wait and the maximum is not reached;
    // WorkerCount takes the workers mutex after the main one.
    if (mPending.size() >= 2 && WorkerCount() < mMaximumWorkers) {
        workerFailure = AddWorker();
    }
    mWorkQueued.notify_one();
    return job;
}

core::eError Cache::RequestFrame(u64 frame, eIntent intent) {
    // Null comes only from a stopping cache, so ERROR_NONE means found or queued.
    return RequestJob(frame, intent) ? core::ERROR_NONE : core::ERROR_NO_CACHE_JOB;
}

std::shared_ptr<ICacheJob> Cache::RequestJob(u64 frame, eIntent intent) {
    std::optional<std::string> failure;
    std::shared_ptr<ICacheJob> job = FindOrQueue(frame, intent, eSearch::COMPLETED_AND_IN_PROGRESS, true, failure);
    if (failure) {
        // The frame is queued and the workers there are keep going: the request itself succeeded.
        LogWorkerFailure(*failure);
    }
    return job;
}

bool Cache::IsCached(u64 frame) {
    std::lock_guard lock(mMutex);
    // True only for a completed frame; a pending or decoding one is not counted.
    return mCompleted.find(frame) != mCompleted.end();
}

std::shared_ptr<ICacheJob> Cache::GetJob(u64 frame, eIntent intent) {
    std::optional<std::string> failure;
    // EVERYWHERE also finds a pending job, so waiting for a queued frame does not queue it again.
    std::shared_ptr<ICacheJob> job = FindOrQueue(frame, intent, eSearch::EVERYWHERE, false, failure);
    if (failure) {
        LogWorkerFailure(*failure);
    }
    if (!job) {
        return DroppedJob(frame, intent);
    }
    // The share taken above keeps the job alive through eviction, replacement or a flush.
    job->Wait();
    return job;
}

// Three phases: drop the pending jobs, wait for the decodes in progress at that moment, then clear
// the completed map, with the main mutex never held across a wait.
void Cache::Flush() {
    std::deque<std::shared_ptr<ICacheJob>> dropped;
    std::vector<std::shared_ptr<ICacheJob>> snapshot;
    {
        std::lock_guard lock(mMutex);
        dropped.swap(mPending);
        snapshot.assign(mInProgress.begin(), mInProgress.end());
    }
    // Completed outside the lock since Complete wakes waiters; each one in GetJob receives
    // ERROR_NO_CACHE_JOB.
    for (const auto& job : dropped) {
        job->Complete(core::ERROR_NO_CACHE_JOB, 0, FrameInfo{});
    }
    dropped.clear();
    // This wait is what lets the clear below include frames that were decoding when Flush began.
    for (const auto& job : snapshot) {
        job->Wait();
    }
    if (mHooks.betweenFlushSnapshotAndClear) {
        mHooks.betweenFlushSnapshotAndClear();
    }
    std::unordered_map<u64, std::shared_ptr<ICacheJob>> released;
    {
        std::lock_guard lock(mMutex);
        // Only the snapshot: a job a worker took since then is still decoding and stays in progress.
        for (const auto& job : snapshot) {
            if (const auto it = std::find(mInProgress.begin(), mInProgress.end(), job); it != mInProgress.end()) {
                mInProgress.erase(it);
            }
        }
        released.swap(mCompleted);
    }
    // Released here, without the main mutex: their buffers go back to the pool.
}

// The unlocked check lets a worker return quickly once stopping; the locked wait below decides.
std::shared_ptr<ICacheJob> Cache::GetNextJob() {
    if (mStopping.load()) {
        return nullptr;
    }
    if (mHooks.afterStoppingCheck) {
        mHooks.afterStoppingCheck();
    }
    std::unique_lock lock(mMutex);
    // Stopping is set under this mutex, so it cannot slip in between this test and the wait.
    mWorkQueued.wait(lock, [this] {
        if (mStopping.load() || !mPending.empty()) {
            return true;
        }
        if (mHooks.beforeWaitingForWork) {
            mHooks.beforeWaitingForWork();
        }
        return false;
    });
    // Stopping wins over pending work; Stop completes the pending jobs itself.
    if (mStopping.load()) {
        return nullptr;
    }
    std::shared_ptr<ICacheJob> job = std::move(mPending.front());
    mPending.pop_front();
    // Listed in progress before the lock drops, so a lookup or Flush during the decode sees it.
    mInProgress.push_back(job);
    return job;
}

// The job is matched by address in the in-progress list; one not found there is still completed
// but not published.
void Cache::JobCompleted(ICacheJob* job, core::eError status, u64 rowPitch, const FrameInfo* info) {
    if (job == nullptr) {
        return;
    }
    if (mHooks.beforeCompletedLookup) {
        mHooks.beforeCompletedLookup(job);
    }
    std::shared_ptr<ICacheJob> replaced;
    bool stopping = false;
    {
        std::lock_guard lock(mMutex);
        stopping = mStopping.load();
        const auto it = std::find_if(mInProgress.begin(), mInProgress.end(),
                                     [job](const std::shared_ptr<ICacheJob>& j) { return j.get() == job; });
        if (it != mInProgress.end()) {
            std::shared_ptr<ICacheJob> taken = std::move(*it);
            mInProgress.erase(it);
            if (!stopping) {
                try {
                    // The frame's previous job, if any, is moved out rather than dropped here, so
                    // it is destroyed after the lock.
                    std::shared_ptr<ICacheJob>& slot = mCompleted[job->GetFrame()];
                    replaced = std::move(slot);
                    slot = std::move(taken);
                } catch (...) {
                    // Not published, still completed below.
                }
            }
        }
    }
    // Destroying the replaced job returns its buffer to the pool outside the main mutex.
    replaced.reset();
    // Always completed, so no waiter is left behind; a closing cache delivers no frames.
    job->Complete(stopping ? core::ERROR_NO_CACHE_JOB : status, rowPitch, info != nullptr ? *info : FrameInfo{});
}

// Each round scans the whole map for the oldest last access and erases it, until no more than
// target remain; a target of 0 empties the map.
void Cache::EvictLRU(u64 target) {
    while (mCompleted.size() > target) {
        auto oldest = mCompleted.begin();
        for (auto it = mCompleted.begin(); it != mCompleted.end(); ++it) {
            if (it->second->GetLastAccess() < oldest->second->GetLastAccess()) {
                oldest = it;
            }
        }
        mCompleted.erase(oldest);
    }
}

// Set stopping and drop pending under the lock, wake every worker, complete the dropped jobs, join
// the workers, and only then complete what is left in progress.
void Cache::Stop() {
    std::deque<std::shared_ptr<ICacheJob>> dropped;
    if (mHooks.beforeStopLocks) {
        mHooks.beforeStopLocks();
    }
    {
        std::lock_guard lock(mMutex);
        mStopping.store(true);
        dropped.swap(mPending);
    }
    mWorkQueued.notify_all();
    for (const auto& job : dropped) {
        job->Complete(core::ERROR_NO_CACHE_JOB, 0, FrameInfo{});
    }
    dropped.clear();
    std::vector<std::unique_ptr<ICacheWorker>> workers;
    {
        std::lock_guard lock(mWorkersMutex);
        // A decode ending during the join calls JobCompleted, which takes the main mutex; seeing
        // stopping, it completes the job with ERROR_NO_CACHE_JOB without publishing it.
        workers.swap(mWorkers);
    }
    // Each worker finishes and reports its decode, then ends; joined with no lock held.
    workers.clear();
    std::unordered_map<u64, std::shared_ptr<ICacheJob>> released;
    std::deque<std::shared_ptr<ICacheJob>> inProgress;
    {
        std::lock_guard lock(mMutex);
        released.swap(mCompleted);
        inProgress.swap(mInProgress);
    }
    // Complete keeps the first result, so jobs already completed stay as they are. A second Stop
    // finds every container empty.
    for (const auto& job : inProgress) {
        job->Complete(core::ERROR_NO_CACHE_JOB, 0, FrameInfo{});
    }
}

Cache::Counts Cache::JobCounts() const {
    std::lock_guard lock(mMutex);
    return Counts{mPending.size(), mInProgress.size(), mCompleted.size()};
}

size_t Cache::WorkerCount() const {
    std::lock_guard lock(mWorkersMutex);
    return mWorkers.size();
}

// make() runs under the slot mutex, so concurrent Opens create only one cache.
void CacheSlot::Open(const std::function<std::shared_ptr<Cache>()>& make) {
    std::lock_guard lock(mMutex);
    if (!mCache) {
        mCache = make();
    }
}

// Swapped out first, so a Get during the stop already sees no cache; Stop joins the workers
// outside the slot mutex.
void CacheSlot::Close() {
    std::shared_ptr<Cache> closing;
    {
        std::lock_guard lock(mMutex);
        closing.swap(mCache);
    }
    if (closing) {
        closing->Stop();
    }
}

// A copy of the shared pointer, keeping the cache alive for the caller even if Close runs
// meanwhile.
std::shared_ptr<Cache> CacheSlot::Get() const {
    std::lock_guard lock(mMutex);
    return mCache;
}

} // namespace velkor::lumivar::decoders
