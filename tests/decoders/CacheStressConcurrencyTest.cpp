/*
 * Runs six threads for a set time against one cache slot, mixing requests, gets, IsCached probes,
 * flushes and close-and-reopen cycles at random. The decodes sleep, fail or throw. Counters record
 * any wrong frame, bad pattern, unexpected status or worker count above the maximum, and the
 * checks after joining expect all of them at zero. The seed is printed so that a failing run can
 * be replayed. The final checks flush and close the last cache to confirm that it empties, ends
 * its workers and has every buffer back in its pool.
 */
#include "decoders/Cache.h"

#include "fixtures/core/LogCapture.h"
#include "fixtures/decoders/ScriptedCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velkor::lumivar::decoders {
namespace {

// LUMIVAR_CACHE_STRESS_SECONDS runs longer by hand; LUMIVAR_CACHE_STRESS_SEED replays a run.
u64 EnvNumber(const char* name, u64 fallback) {
    const char* text = std::getenv(name);
    // An unset or empty variable gives the fallback; strtoull reads the leading decimal digits and
    // gives 0 when there are none.
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// 40 frames against a capacity of 16 keeps eviction running.
constexpr u64 kFrames = 40;
constexpr u64 kCapacity = 16;
constexpr u64 kMaximumWorkers = 4;

// Six threads mix every operation, closing and reopening the cache among them, while the workers
// take 0 to 2 ms, fail one decode in ten and throw in one of fifty.
TEST(CacheStressConcurrencyTest, SixThreadsMixEveryOperation) {
    // A fresh random seed unless one is given.
    const u64 seed = EnvNumber("LUMIVAR_CACHE_STRESS_SEED", std::random_device{}());
    const u64 seconds = EnvNumber("LUMIVAR_CACHE_STRESS_SECONDS", 20);
    std::cout << "[ stress   ] seed " << seed << ", " << seconds << " s (LUMIVAR_CACHE_STRESS_SEED replays)"
              << std::endl;
    // Allows the run itself plus 60 s for the joins and final checks.
    testing::Watchdog watchdog("cache chaos, seed " + std::to_string(seed), std::chrono::seconds(seconds + 60));

    testing::LogCapture log; // the workers log the exceptions; they all end before it does
    std::atomic<u64> decodeCount{0};
    std::atomic<int> alive{0};
    const testing::ScriptedDecode decode = [&](u64 frame, std::vector<u8>* buffer, u64* pitch, FrameInfo*) {
        // Each decode seeds its own generator from the seed and a running count, so the draws
        // follow the seed, though which frame gets which draw still depends on thread timing.
        std::mt19937_64 random(seed ^ (decodeCount.fetch_add(1) * 0x9E3779B97F4A7C15ull));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2001)); // the decode's work
        const u64 roll = random() % 100;
        if (roll < 2) {
            throw std::runtime_error("scripted failure");
        }
        if (roll < 12) {
            return core::ERROR_READ_FAILED;
        }
        return testing::WritePattern(frame, buffer, pitch);
    };
    const auto make = [&] {
        // Every reopened cache shares the same alive counter, so the final check covers the
        // workers of every cache made.
        return std::make_shared<Cache>(testing::ScriptedFactory(decode, &alive), kCapacity, kMaximumWorkers);
    };

    CacheSlot slot;
    slot.Open(make);
    std::atomic<u64> gets{0}, delivered{0}, wrongFrame{0}, badPattern{0}, badStatus{0}, tooManyWorkers{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (u64 t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own generator, seeded from the run's seed plus its index.
            std::mt19937_64 random(seed + t);
            while (std::chrono::steady_clock::now() < deadline) {
                const u64 frame = random() % kFrames;
                const u64 roll = random() % 100;
                // Rolls 96 to 99, four in a hundred, close the slot and reopen it.
                if (roll >= 96) {
                    slot.Close();
                    slot.Open(make);
                    continue;
                }
                // This reference keeps this cache object alive even if another thread closes the
                // slot meanwhile.
                const std::shared_ptr<Cache> cache = slot.Get();
                // Between another thread's Close and its Open, the slot is empty.
                if (!cache) {
                    continue;
                }
                // Allows at least one worker, since a maximum of 0 still runs one.
                if (cache->WorkerCount() > std::max<u64>(1, cache->MaximumWorkers())) {
                    ++tooManyWorkers;
                }
                // Rolls 0 to 39 request, 40 to 74 get, 75 to 89 probe and 90 to 95 flush.
                if (roll < 40) {
                    const core::eError e = cache->RequestFrame(frame, INTENT_GENERAL);
                    // ERROR_NO_CACHE_JOB is accepted because another thread may have closed this
                    // cache.
                    badStatus += e != core::ERROR_NONE && e != core::ERROR_NO_CACHE_JOB ? 1 : 0;
                } else if (roll < 75) {
                    ++gets;
                    const std::shared_ptr<ICacheJob> job = cache->GetJob(frame, INTENT_SPECIFIC);
                    wrongFrame += job->GetFrame() != frame ? 1 : 0;
                    switch (job->GetStatus()) {
                    case core::ERROR_NONE:
                        ++delivered;
                        badPattern += testing::HasPattern(*job, frame) ? 0 : 1;
                        break;
                    case core::ERROR_READ_FAILED:
                    case core::ERROR_FAILED:
                    // A failed or thrown decode, or a job dropped by a flush or close, are all
                    // allowed outcomes.
                    case core::ERROR_NO_CACHE_JOB: break;
                    default: ++badStatus;
                    }
                } else if (roll < 90) {
                    (void)cache->IsCached(frame);
                } else {
                    cache->Flush();
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    const std::shared_ptr<Cache> last = slot.Get();
    ASSERT_TRUE(last);
    // Every thread has been joined, so nothing can be requested during this flush.
    last->Flush();
    const Cache::Counts counts = last->JobCounts();
    EXPECT_EQ(counts.pending + counts.inProgress + counts.completed, 0u) << "empty after a quiet flush";
    slot.Close();
    // The alive counter spans every cache the run made, so every worker of every cache has ended.
    EXPECT_EQ(alive.load(), 0) << "closing ended every worker";
    // Checked once the workers have ended: a worker drops its share of the job it just completed after
    // the flush has seen that job done, and the buffer goes back to the pool only then.
    EXPECT_EQ(last->PooledBuffers(), last->BuffersMade()) << "every buffer made is back in the pool";

    std::cout << "[ stress   ] " << gets.load() << " gets, " << delivered.load() << " frames, "
              << decodeCount.load() << " decodes" << std::endl;
    // At least one frame was delivered, so the run did real work.
    EXPECT_GT(delivered.load(), 0u);
    EXPECT_EQ(wrongFrame.load(), 0u);
    EXPECT_EQ(badPattern.load(), 0u);
    EXPECT_EQ(badStatus.load(), 0u);
    EXPECT_EQ(tooManyWorkers.load(), 0u);
}

} // namespace
} // namespace velkor::lumivar::decoders
