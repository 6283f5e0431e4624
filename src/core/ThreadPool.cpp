#include "core/ThreadPool.h"

#include <algorithm>

namespace velkor::lumivar::core {

ThreadPool::ThreadPool(size_t threadCount) {
    // hardware_concurrency() may be 0 ("unknown"): a pool without threads would hang every decode.
    const size_t count = std::max<size_t>(threadCount, 1);
    mThreads.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        mThreads.emplace_back([this] { Work(); });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStopping = true;
    }
    mWake.notify_all();
    for (auto& thread : mThreads) {
        thread.join();
    }
}

void ThreadPool::Enqueue(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mQueue.push_back(std::move(task));
        // Busy workers come back to the queue by themselves; waking is a system call per task.
        wake = mSleeping > 0;
    }
    if (wake) {
        mWake.notify_one();
    }
}

void ThreadPool::WaitForTasks() {
    std::unique_lock<std::mutex> guard(mLock);
    mIdle.wait(guard, [this] { return mQueue.empty() && mRunning == 0; });
}

void ThreadPool::Work() {
    std::unique_lock<std::mutex> guard(mLock);
    for (;;) {
        while (!mStopping && mQueue.empty()) {
            ++mSleeping;
            mWake.wait(guard);
            --mSleeping;
        }
        if (mQueue.empty()) {
            return; // stopping, and the queue is drained
        }
        std::function<void()> task = std::move(mQueue.front());
        mQueue.pop_front();
        ++mRunning;
        guard.unlock();
        // A packaged task stores its exception in its future; this catch only guards the thread
        // against anything else.
        try {
            task();
        } catch (...) {
        }
        task = nullptr; // release the task's captures before reporting idle
        guard.lock();
        --mRunning;
        if (mQueue.empty() && mRunning == 0) {
            mIdle.notify_all();
        }
    }
}

} // namespace velkor::lumivar::core
