#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace velkor::lumivar::core {

// A small fixed-size pool of worker threads running tasks in submission order (FIFO).
//
// - At least one thread, also when 0 is asked for or hardware_concurrency() is 0.
// - Submit may be called from several threads at once. A task's result or exception reaches its
//   future; no exception leaves a worker thread.
// - The destructor runs every task still queued, then joins the workers.
// - A task must not wait on (the future of) another task of its own pool: with every worker so
//   waiting, the awaited task never starts and the pool deadlocks.
class ThreadPool final {
public:
    // Threads: the number asked for, else hardware_concurrency(), and never fewer than one.
    explicit ThreadPool(size_t threadCount = std::thread::hardware_concurrency());
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    [[nodiscard]] size_t ThreadCount() const { return mThreads.size(); }

    template <typename Function>
    [[nodiscard]] std::future<std::invoke_result_t<std::decay_t<Function>>> Submit(Function&& function) {
        using Result = std::invoke_result_t<std::decay_t<Function>>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Function>(function));
        std::future<Result> future = task->get_future();
        Enqueue([task] { (*task)(); });
        return future;
    }

    // Blocks until the queue is empty and no task is running.
    void WaitForTasks();

private:
    void Enqueue(std::function<void()> task);
    void Work();

    std::mutex mLock;
    std::condition_variable mWake;  // workers: a task arrived or the pool stops
    std::condition_variable mIdle;  // WaitForTasks: the pool ran dry
    std::deque<std::function<void()>> mQueue;
    size_t mRunning = 0;
    size_t mSleeping = 0;           // workers waiting on mWake
    bool mStopping = false;
    std::vector<std::thread> mThreads;
};

} // namespace velkor::lumivar::core
