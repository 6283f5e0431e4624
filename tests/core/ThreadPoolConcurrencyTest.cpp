/*
 * Checks the ThreadPool's contract through its public calls. Futures carry results and exceptions
 * back to the caller, and a pool asked for zero threads still runs work. With a single worker,
 * tasks run in the order they were submitted. Several threads may call Submit at once. Destroying
 * the pool drains its queue, and WaitForTasks also waits for tasks that are still running.
 */
#include "core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>

using namespace velkor::lumivar::core;

namespace {

TEST(ThreadPoolConcurrency, ResultsAndExceptionsTravelThroughFutures) {
    ThreadPool pool(2);
    auto value = pool.Submit([] { return 6 * 7; });
    // The explicit int return type gives a lambda whose only statement is a throw a non-void
    // result, so the future is std::future<int>.
    auto failure = pool.Submit([]() -> int { throw std::runtime_error("task failed"); });
    auto nothing = pool.Submit([] {});
    EXPECT_EQ(value.get(), 42);
    // The inner try checks the message, then rethrows so EXPECT_THROW still sees a
    // std::runtime_error leave the block.
    EXPECT_THROW(
        {
            try {
                failure.get();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "task failed");
                throw;
            }
        },
        std::runtime_error);
    // A void future still has to be collected; get() returns once the empty task has run.
    nothing.get();
    // The pool survived the throwing task.
    EXPECT_EQ(pool.Submit([] { return 1; }).get(), 1);
}

TEST(ThreadPoolConcurrency, AlwaysHasAThread) {
    ThreadPool none(0);
    EXPECT_EQ(none.ThreadCount(), 1u);
    EXPECT_EQ(none.Submit([] { return 3; }).get(), 3);
    ThreadPool automatic;
    EXPECT_GE(automatic.ThreadCount(), 1u);
}

TEST(ThreadPoolConcurrency, OneThreadRunsTasksInSubmissionOrder) {
    ThreadPool pool(1);
    std::vector<int> order;
    // The futures are discarded. With one worker, order needs no lock, and its contents show the
    // order the tasks ran in.
    for (int i = 0; i < 100; ++i) {
        (void)pool.Submit([&order, i] { order.push_back(i); });
    }
    pool.WaitForTasks();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    }
}

TEST(ThreadPoolConcurrency, FourThreadsMaySubmitAtOnce) {
    constexpr int kSubmitters = 4;
    constexpr int kTasks = 2000;
    ThreadPool pool(3);
    std::atomic<long> sum{0};
    std::vector<std::thread> submitters;
    // The outer vector is sized before any submitter starts, so each thread appends only to its
    // own inner vector and no reallocation is shared between threads.
    std::vector<std::vector<std::future<int>>> futures(kSubmitters);
    for (int s = 0; s < kSubmitters; ++s) {
        submitters.emplace_back([&, s] {
            for (int i = 0; i < kTasks; ++i) {
                futures[static_cast<size_t>(s)].push_back(pool.Submit([&sum, i] {
                    sum += i;
                    return i;
                }));
            }
        });
    }
    for (auto& submitter : submitters) {
        submitter.join();
    }
    pool.WaitForTasks();
    // Each submitter adds 0 through 1999, which is 1999 * 2000 / 2 = 1,999,000. Four submitters
    // give 7,996,000; the cast makes the product long.
    EXPECT_EQ(sum.load(), static_cast<long>(kSubmitters) * kTasks * (kTasks - 1) / 2);
    for (auto& list : futures) {
        for (int i = 0; i < kTasks; ++i) {
            EXPECT_EQ(list[static_cast<size_t>(i)].get(), i);
        }
    }
}

TEST(ThreadPoolConcurrency, DestructorRunsEverythingQueued) {
    std::atomic<int> ran{0};
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    {
        ThreadPool pool(2);
        for (int i = 0; i < 2; ++i) {
            (void)pool.Submit([open, &ran] {
                open.wait(); // hold both workers so the rest stays queued
                ++ran;
            });
        }
        for (int i = 0; i < 50; ++i) {
            (void)pool.Submit([&ran] { ++ran; });
        }
        // Opening the gate before the pool leaves scope lets the two blocked tasks finish, while
        // the 50 queued ones are left for the destructor to run.
        gate.set_value();
    }
    EXPECT_EQ(ran.load(), 52);
}

TEST(ThreadPoolConcurrency, WaitForTasksWaitsForRunningTasksToo) {
    ThreadPool pool(4);
    std::atomic<int> done{0};
    for (int i = 0; i < 16; ++i) {
        (void)pool.Submit([&done] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++done;
        });
    }
    pool.WaitForTasks();
    EXPECT_EQ(done.load(), 16);
    pool.WaitForTasks(); // an idle pool returns at once
}

} // namespace
