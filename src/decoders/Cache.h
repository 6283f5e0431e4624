#pragma once

#include "core/Error.h"
#include "core/FrameInfo.h"
#include "core/Metrics.h"
#include "core/Types.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velkor::lumivar::decoders {

// One frame to decode ahead of its request: a frame number, the buffer its samples are decoded into
// and, once done, the decode's result.
class ICacheJob {
public:
    virtual ~ICacheJob() = default;
    [[nodiscard]] virtual u64 GetFrame() const = 0;
    [[nodiscard]] virtual std::vector<u8>* GetBuffer() = 0;
    [[nodiscard]] virtual const FrameInfo* GetFrameInfo() const = 0;
    // 39 until the job is done.
    [[nodiscard]] virtual core::eError GetStatus() const = 0;
    [[nodiscard]] virtual u64 GetRowPitch() const = 0;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point GetLastAccess() const = 0;
    [[nodiscard]] virtual eIntent GetIntent() const = 0;
    virtual void SetIntent(eIntent intent) = 0;
    virtual void Touch() = 0;
    // Blocks until the job is done; returns the done flag.
    virtual u32 Wait() = 0;
    [[nodiscard]] virtual bool IsDone() const = 0;
    // The first completion wins: a job dropped with 17 stays dropped.
    virtual void Complete(core::eError status, u64 rowPitch, const FrameInfo& info) = 0;
};

// What the workers see of their cache.
class ICacheJobScheduler {
public:
    virtual ~ICacheJobScheduler() = default;
    // Blocks until a job is queued or the cache stops; null means stopping, and the worker ends.
    // The worker holds its share of the job until JobCompleted has returned, so nothing the cache
    // does meanwhile (flush, close) frees the buffer it decodes into.
    [[nodiscard]] virtual std::shared_ptr<ICacheJob> GetNextJob() = 0;
    virtual void JobCompleted(ICacheJob* job, core::eError status, u64 rowPitch, const FrameInfo* info) = 0;
};

// A worker thread of a cache. The cache starts it once the factory has returned the whole object and
// destroys it only after the cache has stopped.
class ICacheWorker {
public:
    virtual ~ICacheWorker() = default;
    virtual void Start() = 0;
};

// What the instances see of their cache.
class ICache {
public:
    virtual ~ICache() = default;
    // 0, or 17 once the cache is stopping (nothing is queued then).
    virtual core::eError RequestFrame(u64 frame, eIntent intent) = 0;
    [[nodiscard]] virtual bool IsCached(u64 frame) = 0;
    // Waits until the frame's job is done and returns it; once the cache stops, waiters get their
    // jobs completed with 17. Never null.
    [[nodiscard]] virtual std::shared_ptr<ICacheJob> GetJob(u64 frame, eIntent intent) = 0;
    virtual core::eError CancelFrame(u64 frame) = 0;
    virtual void Flush() = 0;
};

// The frame buffers of dead jobs, reused last in, first out. Jobs reach it through a weak reference,
// so a job that outlives its cache just frees its buffer.
class BufferPool final {
public:
    [[nodiscard]] std::unique_ptr<std::vector<u8>> Take();
    void Put(std::unique_ptr<std::vector<u8>> buffer);
    [[nodiscard]] size_t Size() const;

private:
    mutable std::mutex mMutex;
    std::vector<std::unique_ptr<std::vector<u8>>> mBuffers;
};

class CacheJob final : public ICacheJob {
public:
    using ReleaseCallback = std::function<void(std::unique_ptr<std::vector<u8>>)>;

    CacheJob(u64 frame, eIntent intent, ReleaseCallback release, std::unique_ptr<std::vector<u8>> buffer);
    ~CacheJob() override;
    CacheJob(const CacheJob&) = delete;
    CacheJob& operator=(const CacheJob&) = delete;

    [[nodiscard]] u64 GetFrame() const override { return mFrame; }
    [[nodiscard]] std::vector<u8>* GetBuffer() override { return mBuffer.get(); }
    [[nodiscard]] const FrameInfo* GetFrameInfo() const override { return &mInfo; }
    [[nodiscard]] core::eError GetStatus() const override { return mStatus; }
    [[nodiscard]] u64 GetRowPitch() const override { return mRowPitch.load(); }
    [[nodiscard]] std::chrono::steady_clock::time_point GetLastAccess() const override;
    [[nodiscard]] eIntent GetIntent() const override { return mIntent.load(); }
    void SetIntent(eIntent intent) override { mIntent.store(intent); }
    void Touch() override;
    u32 Wait() override;
    [[nodiscard]] bool IsDone() const override { return mDone.load() != 0; }
    void Complete(core::eError status, u64 rowPitch, const FrameInfo& info) override;

private:
    // Ticks of the steady clock: requests touch a job while eviction reads it.
    std::atomic<std::chrono::steady_clock::rep> mLastAccess;
    std::atomic<eIntent> mIntent;
    const u64 mFrame;
    std::unique_ptr<std::vector<u8>> mBuffer;
    FrameInfo mInfo;
    std::atomic<u64> mRowPitch{0};
    core::eError mStatus = core::ERROR_JOB_NOT_FINISHED;
    ReleaseCallback mRelease;
    std::mutex mDoneMutex;
    std::condition_variable mDoneChanged;
    std::atomic<u32> mDone{0};
};

// Points where tests park a thread to force an interleaving; all empty in the plug-in.
struct CacheHooks {
    std::function<void()> afterStoppingCheck;           // a worker in GetNextJob, before it locks
    std::function<void()> beforeWaitingForWork;         // a worker that found no work, still locked
    std::function<void()> beforeStopLocks;              // Stop, before it takes the main mutex
    std::function<void()> betweenFlushSnapshotAndClear; // Flush, after waiting for its snapshot
    std::function<void(ICacheJob*)> beforeCompletedLookup; // a worker in JobCompleted
    std::function<void()> insideWorkerCreation;         // the factory has returned, the worker not started
};

// A frame cache: requests become jobs, a growing set of workers decodes them, completed jobs stay
// keyed by frame until evicted.
//
// Locks: main, then workers (a request adding a worker); main, then pool (a job freed under main).
// No lock is held across a decode, a wait for a job or a join.
class Cache final : public ICacheJobScheduler, public ICache {
public:
    using WorkerFactory = std::function<std::unique_ptr<ICacheWorker>(ICacheJobScheduler*)>;

    // An empty capacity means 16; an empty or 0 maximum the hardware thread count (hardwareThreads
    // replaces std::thread::hardware_concurrency() for tests). The first worker is made at once;
    // when that fails the failure is logged and thrown on.
    explicit Cache(WorkerFactory factory, std::optional<u64> capacity = std::nullopt,
                   std::optional<u64> maximumWorkers = std::nullopt,
                   std::optional<unsigned> hardwareThreads = std::nullopt, CacheHooks hooks = {});
    ~Cache() override;
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    // ICache
    core::eError RequestFrame(u64 frame, eIntent intent) override;
    [[nodiscard]] bool IsCached(u64 frame) override;
    [[nodiscard]] std::shared_ptr<ICacheJob> GetJob(u64 frame, eIntent intent) override;
    core::eError CancelFrame(u64) override { return core::ERROR_NOT_SUPPORTED; }
    void Flush() override;

    // ICacheJobScheduler
    [[nodiscard]] std::shared_ptr<ICacheJob> GetNextJob() override;
    void JobCompleted(ICacheJob* job, core::eError status, u64 rowPitch, const FrameInfo* info) override;

    // The job found (completed or in progress, touched and given the intent) or queued.
    [[nodiscard]] std::shared_ptr<ICacheJob> RequestJob(u64 frame, eIntent intent);

    // Drops pending jobs (17), ends the workers after their current decode and releases completed
    // jobs. Requests made afterwards get 17 at once. Safe to call again.
    void Stop();

    // For tests and benchmarks.
    struct Counts {
        size_t pending = 0;
        size_t inProgress = 0;
        size_t completed = 0;
    };
    [[nodiscard]] Counts JobCounts() const;
    [[nodiscard]] size_t WorkerCount() const;
    [[nodiscard]] u64 MaximumWorkers() const { return mMaximumWorkers; }
    [[nodiscard]] size_t PooledBuffers() const { return mPool->Size(); }
    [[nodiscard]] u64 BuffersMade() const { return mBuffersMade.load(); }

private:
    enum class eSearch { COMPLETED_AND_IN_PROGRESS, EVERYWHERE };
    // Under the main mutex: the job found, or a new one queued (and maybe a worker added).
    std::shared_ptr<ICacheJob> FindOrQueue(u64 frame, eIntent intent, eSearch search, bool touchFound,
                                           std::optional<std::string>& workerFailure);
    [[nodiscard]] std::shared_ptr<ICacheJob> FindLocked(u64 frame, eSearch search) const;
    void EvictLRU(u64 target);
    // Under the main mutex; a failure is returned for logging once the mutex is released.
    std::optional<std::string> AddWorker();
    std::shared_ptr<ICacheJob> DroppedJob(u64 frame, eIntent intent);

    const CacheHooks mHooks;
    mutable std::mutex mMutex;
    std::condition_variable mWorkQueued; // waited on for "stopping, or a pending job"
    std::deque<std::shared_ptr<ICacheJob>> mPending;
    std::deque<std::shared_ptr<ICacheJob>> mInProgress;
    std::unordered_map<u64, std::shared_ptr<ICacheJob>> mCompleted;
    std::shared_ptr<BufferPool> mPool = std::make_shared<BufferPool>();
    std::atomic<u64> mBuffersMade{0};
    std::atomic<bool> mStopping{false}; // written under mMutex
    WorkerFactory mFactory;
    mutable std::mutex mWorkersMutex;
    std::vector<std::unique_ptr<ICacheWorker>> mWorkers;
    const u64 mMaximumWorkers;
    const u64 mCapacity;
};

// An instance's hold on its frame cache. Calls work on a copy, so a close meanwhile only makes them
// answer 17; closing swaps the cache out and stops it (its workers are joined when Close returns).
class CacheSlot final {
public:
    // Makes the cache with make() when there is none; a throwing make() leaves none and throws on.
    void Open(const std::function<std::shared_ptr<Cache>()>& make);
    void Close();
    [[nodiscard]] std::shared_ptr<Cache> Get() const;

private:
    mutable std::mutex mMutex;
    std::shared_ptr<Cache> mCache;
};

} // namespace velkor::lumivar::decoders
