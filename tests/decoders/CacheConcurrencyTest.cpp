/*
 * Drives the frame cache through forced thread interleavings first, then through its own rules one
 * case at a time. Each race test builds a cache over scripted decode functions and parks a worker
 * or a hook at a chosen moment with a Gate. It then opens the gates in a fixed order and repeats
 * the whole scenario kRepeats times. CacheHooks let a test run code inside the cache at named
 * points, such as between a flush's snapshot and its clearing. The later tests run once each,
 * checking half-LRU eviction, duplicate requests, IsCached timing, the worker spawn rule, buffer
 * reuse and behaviour after Stop or destruction.
 */
#include "decoders/Cache.h"
#include "decoders/CacheWorker.h"

#include "fixtures/core/LogCapture.h"
#include "fixtures/decoders/ScriptedCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velkor::lumivar::decoders {
namespace {

using testing::AwaitCondition;
using testing::Gate;
using testing::RepeatScenario;
using testing::ScriptedFactory;
using testing::WritePattern;

// Each race scenario runs this many times, since a single run may not land on the interleaving it
// forces.
constexpr int kRepeats = 200;

// Decodes every frame at once, except that the frames in `held` wait at the gate first.
testing::ScriptedDecode HoldAt(Gate& gate, std::set<u64> held) {
    // The gate is captured by reference, so the caller's Gate must outlive every decode that uses
    // it; the frame set is moved in by value.
    return [&gate, held = std::move(held)](u64 frame, std::vector<u8>* buffer, u64* pitch, FrameInfo*) {
        if (held.count(frame) != 0) {
            gate.Wait();
        }
        return WritePattern(frame, buffer, pitch);
    };
}

// ---- Forced interleavings: each names the moment it forces; run many times under a watchdog.

TEST(CacheConcurrencyTest, FlushReleasesAHostWaitingForAPendingJob) {
    RepeatScenario("GetJob on a pending job; flush", kRepeats, [] {
        Gate busy;
        std::atomic<int> decodesOfTwo{0};
        Cache cache(ScriptedFactory([&](u64 frame, std::vector<u8>* buffer, u64* pitch, FrameInfo*) {
                        if (frame == 1) {
                            busy.Wait();
                        }
                        decodesOfTwo += frame == 2 ? 1 : 0;
                        return WritePattern(frame, buffer, pitch);
                    }),
                    std::nullopt, 1);
        ASSERT_EQ(cache.RequestFrame(1, INTENT_GENERAL), core::ERROR_NONE);
        busy.AwaitArrivals(1); // the only worker is inside frame 1, so frame 2 stays pending
        // RequestJob returns the job itself, so the test can watch its reference count to see when
        // the host has taken it.
        const std::shared_ptr<ICacheJob> queued = cache.RequestJob(2, INTENT_GENERAL);
        core::eError got = core::ERROR_NONE;
        std::thread host([&] { got = cache.GetJob(2, INTENT_GENERAL)->GetStatus(); });
        // Starting the flush before the host holds the job would only test a flush followed by a
        // fresh GetJob, not a flush releasing a waiter.
        AwaitCondition([&] { return queued.use_count() >= 3; }); // the host holds it and waits
        std::thread flusher([&] { cache.Flush(); });
        // Joined while frame 1 still blocks the only worker, so the host can have been released
        // only by the flush, not by a decode.
        host.join();
        EXPECT_EQ(got, core::ERROR_NO_CACHE_JOB);
        busy.Open();
        flusher.join();
        EXPECT_FALSE(cache.IsCached(2));
        // The dropped pending job was never decoded; the GetJob below must queue frame 2 afresh
        // and decode it, which brings the count to 1.
        EXPECT_EQ(decodesOfTwo.load(), 0);
        const auto again = cache.GetJob(2, INTENT_GENERAL);
        EXPECT_EQ(again->GetStatus(), core::ERROR_NONE);
        EXPECT_TRUE(testing::HasPattern(*again, 2));
        EXPECT_EQ(decodesOfTwo.load(), 1);
    });
}

TEST(CacheConcurrencyTest, AJobTakenWhileAFlushClearsIsDecodedIntoLiveMemoryAndPublished) {
    RepeatScenario("job taken between flush snapshot and clearing", kRepeats, [] {
        Gate decoding;
        // Set after construction because the hook needs the cache it belongs to; the hook fires
        // only from the Flush below, which runs after this is set.
        Cache* self = nullptr;
        // Makes the hook act once, however often the cache passes that point.
        std::atomic<bool> armed{true};
        std::atomic<int> decodesOfFive{0};
        std::atomic<u64> reported{0};
        CacheHooks hooks;
        hooks.betweenFlushSnapshotAndClear = [&] {
            if (armed.exchange(false)) {
                ASSERT_EQ(self->RequestFrame(5, INTENT_GENERAL), core::ERROR_NONE);
                decoding.AwaitArrivals(1); // a worker has taken frame 5 and decodes it
            }
        };
        // The job a worker reports must still be alive: its frame is read as the lookup would.
        hooks.beforeCompletedLookup = [&](ICacheJob* job) { reported = job->GetFrame(); };
        Cache cache(ScriptedFactory([&](u64 frame, std::vector<u8>* buffer, u64* pitch, FrameInfo*) {
                        decoding.Wait();
                        ++decodesOfFive;
                        return WritePattern(frame, buffer, pitch);
                    }),
                    std::nullopt, 1, std::nullopt, std::move(hooks));
        self = &cache;
        // The hook runs on this thread inside Flush, so when Flush returns, frame 5 was taken by
        // the worker before the clearing and is still held at the decoding gate.
        cache.Flush();
        // Opened only after the clearing, so the decode completes into a cache that the flush has
        // already emptied.
        decoding.Open();
        const auto job = cache.GetJob(5, INTENT_GENERAL);
        EXPECT_EQ(job->GetStatus(), core::ERROR_NONE);
        EXPECT_TRUE(testing::HasPattern(*job, 5));
        EXPECT_TRUE(cache.IsCached(5));
        EXPECT_EQ(decodesOfFive.load(), 1) << "the decode begun during the flush was published, not redone";
        // The hook saw frame 5, so the completed job was still alive when the worker reported it.
        EXPECT_EQ(reported.load(), 5u);
    });
}

TEST(CacheConcurrencyTest, AJobHeldPastCloseReleasesItsBufferSafely) {
    RepeatScenario("host holds a job, AsyncClose, drops it", kRepeats, [] {
        CacheSlot slot;
        // Default capacity and worker count; the slot builds the cache through this factory and
        // owns it.
        slot.Open([] { return std::make_shared<Cache>(ScriptedFactory(testing::WritePatternDecode())); });
        std::shared_ptr<ICacheJob> job = slot.Get()->GetJob(1, INTENT_GENERAL);
        EXPECT_EQ(job->GetStatus(), core::ERROR_NONE);
        slot.Close(); // the last reference to the cache goes here
        // The test expects the job's data to stay readable after the cache it came from has been
        // destroyed.
        EXPECT_TRUE(testing::HasPattern(*job, 1));
        // This drops the last reference to the job once its cache is gone.
        job.reset();
    });
}

TEST(CacheConcurrencyTest, CloseReleasesWaitingHostsWith17AndEndsTheWorkersBeforeReturning) {
    RepeatScenario("AsyncClose while a host waits in GetJob", kRepeats, [] {
        Gate busy;
        // Passed to ScriptedFactory; the assertions read it as the number of workers still alive.
        std::atomic<int> alive{0};
        CacheSlot slot;
        slot.Open([&] {
            return std::make_shared<Cache>(ScriptedFactory(HoldAt(busy, {1}), &alive), std::nullopt, 1);
        });
        std::shared_ptr<Cache> cache = slot.Get();
        ASSERT_EQ(cache->RequestFrame(1, INTENT_GENERAL), core::ERROR_NONE);
        busy.AwaitArrivals(1);
        const std::shared_ptr<ICacheJob> running = cache->RequestJob(1, INTENT_GENERAL);
        const std::shared_ptr<ICacheJob> pending = cache->RequestJob(2, INTENT_GENERAL);
        // Drops the test's own reference so that the slot holds the last one, letting Close
        // destroy the cache.
        cache.reset();
        core::eError results[2] = {core::ERROR_NONE, core::ERROR_NONE};
        const auto get = [&](u64 frame, core::eError* result) {
            // A host that starts after the close finds the slot empty and records the same status
            // expected of a released host, so the outcome does not depend on which came first.
            const std::shared_ptr<Cache> copy = slot.Get();
            *result = copy ? copy->GetJob(frame, INTENT_GENERAL)->GetStatus() : core::ERROR_NO_CACHE_JOB;
        };
        std::thread first(get, 1, &results[0]);
        std::thread second(get, 2, &results[1]);
        // Both hosts hold their job and wait: the test, the cache, the worker and the host share frame 1.
        AwaitCondition([&] { return running.use_count() >= 4 && pending.use_count() >= 3; });
        int aliveAtReturn = -1;
        // Close runs on its own thread because it must end a worker that is still blocked at busy.
        std::thread closer([&] {
            slot.Close();
            // Read the moment Close returns, so a value of 0 shows the workers ended inside Close
            // rather than afterwards.
            aliveAtReturn = alive.load();
        });
        AwaitCondition([&] { return pending->IsDone(); }); // the close has dropped the pending job
        // Only now can the worker finish frame 1, and only then can the close that waits on it
        // return.
        busy.Open();
        closer.join();
        first.join();
        second.join();
        // The host waiting on frame 1 is released with ERROR_NO_CACHE_JOB even though that decode
        // runs to its end afterwards.
        EXPECT_EQ(results[0], core::ERROR_NO_CACHE_JOB);
        EXPECT_EQ(results[1], core::ERROR_NO_CACHE_JOB);
        EXPECT_EQ(aliveAtReturn, 0);
    });
}

TEST(CacheConcurrencyTest, WorkersParkedAfterTheirStoppingCheckStillEnd) {
    RepeatScenario("workers parked after their stopping check; stop", kRepeats, [] {
        Gate first;
        Gate second;
        // Numbers each pass through the hook: the first pass parks at first, the second at second,
        // and every later pass goes straight on.
        std::atomic<int> arrivals{0};
        CacheHooks hooks;
        hooks.afterStoppingCheck = [&] {
            const int n = arrivals++;
            if (n == 0) {
                first.Wait();
            } else if (n == 1) {
                second.Wait();
            }
        };
        auto cache = std::make_shared<Cache>(ScriptedFactory(testing::WritePatternDecode()), std::nullopt, 2,
                                             std::nullopt, std::move(hooks));
        // The first worker exists as soon as the cache is built; it parks here before any work is
        // queued.
        first.AwaitArrivals(1);
        ASSERT_EQ(cache->RequestFrame(1, INTENT_GENERAL), core::ERROR_NONE);
        ASSERT_EQ(cache->RequestFrame(2, INTENT_GENERAL), core::ERROR_NONE); // two pending: a second worker
        // The second worker has also passed its stopping check and is parked.
        second.AwaitArrivals(1);
        std::thread stopper([&] { cache->Stop(); });
        // Both workers are parked, so only the stop can empty the queue; this waits until the stop
        // has begun before either worker resumes.
        AwaitCondition([&] { return cache->JobCounts().pending == 0; });
        // The second worker goes first and finds nothing to do; the first must still see the stop.
        second.Open();
        // Gives the second worker a chance to run first; the order is likely but not forced.
        std::this_thread::yield();
        first.Open();
        stopper.join();
        // Both workers ended even though each had checked for a stop before the stop began.
        EXPECT_EQ(cache->WorkerCount(), 0u);
        cache.reset();
    });
}

// The worker has found nothing to do and still holds the main mutex on its way into the wait. A stop
// that set its flag and woke the workers without that mutex would slip in here, unheard, and its join
// would wait for ever.
TEST(CacheConcurrencyTest, AWorkerOnItsWayIntoTheWaitHearsAStopBegunMeanwhile) {
    RepeatScenario("worker between its stopping check and its wait; stop", kRepeats, [] {
        Gate stopBegun;
        std::atomic<bool> armed{true};
        CacheHooks hooks;
        hooks.beforeWaitingForWork = [&] {
            if (armed.exchange(false)) {
                stopBegun.Wait();
            }
        };
        // Opens the worker's gate as the stop begins and before it takes its locks, so the worker
        // moves into its wait while the stop is in flight.
        hooks.beforeStopLocks = [&] { stopBegun.Open(); };
        auto cache = std::make_shared<Cache>(ScriptedFactory(testing::WritePatternDecode()), std::nullopt, 1,
                                             std::nullopt, std::move(hooks));
        stopBegun.AwaitArrivals(1); // the only worker is parked there
        // Both hooks fire on this call's path, and it returns only once the single worker has
        // ended.
        cache->Stop();
        EXPECT_EQ(cache->WorkerCount(), 0u);
    });
}

TEST(CacheConcurrencyTest, TouchRacesNoEviction) {
    // 200 runs of 500 touches against 500 evicting requests: 100 000 of each.
    RepeatScenario("Touch vs EvictLRU", kRepeats, [] {
        constexpr u64 kCapacity = 16;
        // The decode writes nothing; only the jobs' bookkeeping is under test.
        Cache cache(ScriptedFactory([](u64, std::vector<u8>*, u64*, FrameInfo*) { return core::ERROR_NONE; }),
                    kCapacity, 2);
        std::vector<std::shared_ptr<ICacheJob>> held;
        // The test keeps its own references to four completed jobs so that it can touch them while
        // they may be evicted.
        for (u64 frame = 0; frame < 4; ++frame) {
            held.push_back(cache.GetJob(frame, INTENT_GENERAL));
        }
        std::thread toucher([&] {
            for (int i = 0; i < 500; ++i) {
                // Cycles through the four held jobs: i = 5 touches held[1].
                held[static_cast<size_t>(i) % held.size()]->Touch();
            }
        });
        std::thread requester([&] {
            for (u64 i = 0; i < 500; ++i) {
                (void)cache.RequestFrame(1000 + i, INTENT_GENERAL);
            }
        });
        toucher.join();
        requester.join();
        // Eviction happens at request time only: once the queue is drained, one more request cuts
        // the map to half the capacity.
        AwaitCondition([&] {
            const Cache::Counts counts = cache.JobCounts();
            return counts.pending + counts.inProgress == 0;
        });
        // Worked numbers: with 16 or more completed, the next request evicts down to 8 and its own
        // completion makes 9; with 12 completed, nothing is evicted and the count becomes 13.
        const size_t before = cache.JobCounts().completed;
        cache.RequestJob(5000, INTENT_GENERAL)->Wait();
        EXPECT_EQ(cache.JobCounts().completed, before >= kCapacity ? kCapacity / 2 + 1 : before + 1);
    });
}

TEST(CacheConcurrencyTest, AFailingWorkerCreationIsLoggedAndTheRequestStillSucceeds) {
    RepeatScenario("factory throws on its second call", kRepeats, [] {
        testing::LogCapture log;
        Gate busy;
        std::atomic<int> calls{0};
        {
            Cache cache(
                [&](ICacheJobScheduler* scheduler) -> std::unique_ptr<ICacheWorker> {
                    // The first call comes from the cache's construction, so the second is the one
                    // made when two jobs wait.
                    if (++calls == 2) {
                        throw std::runtime_error("no thread left");
                    }
                    return std::make_unique<testing::ScriptedWorker>(scheduler, HoldAt(busy, {1}));
                },
                std::nullopt, 4);
            ASSERT_EQ(cache.RequestFrame(1, INTENT_GENERAL), core::ERROR_NONE);
            busy.AwaitArrivals(1);
            EXPECT_EQ(cache.RequestFrame(2, INTENT_GENERAL), core::ERROR_NONE);
            EXPECT_EQ(cache.RequestFrame(3, INTENT_GENERAL), core::ERROR_NONE); // two pending: the factory throws
            // The failed creation leaves the one worker from construction, and the request above
            // still returned ERROR_NONE.
            EXPECT_EQ(cache.WorkerCount(), 1u);
            busy.Open();
            // The single worker decodes both queued frames once frame 1 is released.
            EXPECT_EQ(cache.GetJob(2, INTENT_GENERAL)->GetStatus(), core::ERROR_NONE);
            EXPECT_EQ(cache.GetJob(3, INTENT_GENERAL)->GetStatus(), core::ERROR_NONE);
        }
        EXPECT_EQ(log.Messages(core::LOG_CHANNEL_ERROR),
                  std::vector<std::string>{"Failed to create cache worker: no thread left"});
    });
    RepeatScenario("factory throws on its first call", kRepeats, [] {
        testing::LogCapture log;
        CacheSlot slot;
        // The factory's first call happens while the cache is built, so its exception leaves Open.
        EXPECT_THROW(slot.Open([] {
            return std::make_shared<Cache>([](ICacheJobScheduler*) -> std::unique_ptr<ICacheWorker> {
                throw std::runtime_error("no thread at all");
            });
        }),
                     std::runtime_error);
        // The slot stays empty when Open throws.
        EXPECT_FALSE(slot.Get());
        EXPECT_EQ(log.Messages(core::LOG_CHANNEL_ERROR),
                  std::vector<std::string>{"Failed to create cache worker: no thread at all"});
    });
}

TEST(CacheConcurrencyTest, AThrowingDecodeGives20AndTheSameThreadGoesOn) {
    RepeatScenario("Decode throws", kRepeats, [] {
        testing::LogCapture log;
        // Guards the set against the worker thread; the set is read only after the scope has
        // destroyed the cache and its worker.
        std::mutex mutex;
        std::set<std::thread::id> threads;
        {
            Cache cache(ScriptedFactory([&](u64 frame, std::vector<u8>* buffer, u64* pitch, FrameInfo*) {
                            {
                                std::lock_guard lock(mutex);
                                threads.insert(std::this_thread::get_id());
                            }
                            switch (frame) {
                            case 1: throw std::runtime_error("bad frame");
                            case 2: throw std::bad_alloc();
                            // Not a standard exception type; the test expects it to give
                            // ERROR_FAILED like the other two.
                            case 3: throw 7;
                            default: return WritePattern(frame, buffer, pitch);
                            }
                        }),
                        std::nullopt, 1);
            for (u64 frame = 1; frame <= 3; ++frame) {
                EXPECT_EQ(cache.GetJob(frame, INTENT_GENERAL)->GetStatus(), core::ERROR_FAILED) << frame;
            }
            const auto good = cache.GetJob(4, INTENT_GENERAL);
            EXPECT_EQ(good->GetStatus(), core::ERROR_NONE);
            EXPECT_TRUE(testing::HasPattern(*good, 4));
            // No replacement worker was made after the throws.
            EXPECT_EQ(cache.WorkerCount(), 1u);
        }
        // One thread id across all four decodes: the worker that saw the throws is the one that
        // decoded frame 4.
        EXPECT_EQ(threads.size(), 1u);
    });
}

// A worker whose own members are slow to build and are used by every decode.
class SlowlyBuiltWorker final : public CacheWorker {
public:
    // The sleep comes after the members are built but before the derived constructor ends; a
    // worker thread that ran Decode before then would reach this class too early.
    SlowlyBuiltWorker(ICacheJobScheduler* scheduler, bool slow, Gate* gate, std::atomic<int>* finished)
        : CacheWorker(scheduler), mGate(gate), mFinished(finished), mPattern(256, 0x5a) {
        if (slow) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // widens the window of a too-early thread
        }
    }
    // Stops the worker here, while mGate, mFinished and mPattern still exist; Decode uses all
    // three.
    ~SlowlyBuiltWorker() override { Stop(); }

protected:
    // Frame 1 parks at the gate; every decode copies the 256-byte pattern with a pitch of 1.
    core::eError Decode(u64 frame, std::vector<u8>* buffer, u64* pitch, FrameInfo*) override {
        if (frame == 1) {
            mGate->Wait();
        }
        *buffer = mPattern;
        *pitch = 1;
        // Counts only finished decodes, so the test can tell whether frame 1 got to its end.
        ++*mFinished;
        return core::ERROR_NONE;
    }

private:
    Gate* mGate;
    std::atomic<int>* mFinished;
    std::vector<u8> mPattern;
};

TEST(CacheConcurrencyTest, AWorkerRunsOnlyOnceBuiltAndIsStoppedBeforeItsMembersGo) {
    RepeatScenario("derived constructor sleeps 50 ms; destroy mid-decode", kRepeats, [] {
        Gate busy;
        std::atomic<int> made{0};
        std::atomic<int> finished{0};
        auto cache = std::make_unique<Cache>(
            [&](ICacheJobScheduler* scheduler) {
                // made++ is 0 only on the first call, so the worker built with the cache is fast
                // and every later worker sleeps in its constructor.
                return std::make_unique<SlowlyBuiltWorker>(scheduler, made++ > 0, &busy, &finished);
            },
            std::nullopt, 2);
        ASSERT_EQ(cache->RequestFrame(1, INTENT_GENERAL), core::ERROR_NONE);
        busy.AwaitArrivals(1);
        ASSERT_EQ(cache->RequestFrame(2, INTENT_GENERAL), core::ERROR_NONE);
        ASSERT_EQ(cache->RequestFrame(3, INTENT_GENERAL), core::ERROR_NONE); // the second, slow worker
        // With frame 1 held, the test expects frames 2 and 3 both done once this returns, which is
        // the count of 2 checked below.
        EXPECT_EQ(cache->GetJob(3, INTENT_GENERAL)->GetStatus(), core::ERROR_NONE);
        std::atomic<bool> destroying{false};
        std::thread destroyer([&] {
            destroying = true;
            cache.reset();
        });
        // Destruction may not have begun yet, but frame 1 stays blocked either way, so the count
        // below cannot move.
        AwaitCondition([&] { return destroying.load(); });
        EXPECT_EQ(finished.load(), 2) << "frame 1 is still decoding";
        busy.Open();
        destroyer.join();
        EXPECT_EQ(finished.load(), 3) << "the destruction waited for frame 1";
    });
}

// ---- Edge cases of the cache's own rules.

TEST(CacheConcurrencyTest, AFullCacheEvictsTheLeastRecentlyUsedHalf) {
    testing::Watchdog watchdog("16 + 1 frames");
    Gate seventeenth;
    // Default capacity; the checks below show it keeps 16 completed frames before evicting.
    Cache cache(ScriptedFactory(HoldAt(seventeenth, {16})));
    for (u64 frame = 0; frame < 16; ++frame) {
        ASSERT_EQ(cache.GetJob(frame, INTENT_GENERAL)->GetStatus(), core::ERROR_NONE);
    }
    ASSERT_EQ(cache.JobCounts().completed, 16u);
    ASSERT_EQ(cache.RequestFrame(0, INTENT_GENERAL), core::ERROR_NONE); // touched: now the newest
    // Frame 16 finds 16 completed jobs and evicts the 8 least recently used, frames 1 to 8, before
    // it is queued; it is held at the gate so the count is read before it completes.
    ASSERT_EQ(cache.RequestFrame(16, INTENT_GENERAL), core::ERROR_NONE);
    EXPECT_EQ(cache.JobCounts().completed, 8u);
    seventeenth.Open();
    ASSERT_EQ(cache.GetJob(16, INTENT_GENERAL)->GetStatus(), core::ERROR_NONE);
    // The 8 kept frames plus frame 16 make 9.
    EXPECT_EQ(cache.JobCounts().completed, 9u);
    EXPECT_TRUE(cache.IsCached(0));
    for (u64 frame = 1; frame <= 8; ++frame) {
        EXPECT_FALSE(cache.IsCached(frame)) << frame;
    }
    for (u64 frame = 9; frame <= 16; ++frame) {
        EXPECT_TRUE(cache.IsCached(frame)) << frame;
    }
}

TEST(CacheConcurrencyTest, AFrameRequestedTwiceBeforePickupIsDecodedTwiceAndKeptOnce) {
    testing::Watchdog watchdog("a frame twice before pickup");
    Gate busy;
    std::atomic<int> decodesOfFive{0};
    Cache cache(ScriptedFactory([&](u64 frame, std::vector<u8>* buffer, u64* pitch, FrameInfo*) {
                    if (frame == 100) {
                        busy.Wait();
                    }
                    decodesOfFive += frame == 5 ? 1 : 0;
                    return WritePattern(frame, buffer, pitch);
                }),
                std::nullopt, 1);
    ASSERT_EQ(cache.RequestFrame(100, INTENT_GENERAL), core::ERROR_NONE);
    busy.AwaitArrivals(1);
    const auto firstJob = cache.RequestJob(5, INTENT_GENERAL);
    // A second request for the same frame while the first is still queued makes a second job
    // rather than sharing the first.
    const auto secondJob = cache.RequestJob(5, INTENT_SPECIFIC);
    EXPECT_NE(firstJob, secondJob);
    busy.Open();
    // Both jobs are waited on, so the counts below see both decodes finished.
    firstJob->Wait();
    secondJob->Wait();
    EXPECT_EQ(decodesOfFive.load(), 2);
    EXPECT_EQ(cache.JobCounts().completed, 2u); // frames 100 and 5
    EXPECT_EQ(cache.GetJob(5, INTENT_GENERAL), secondJob) << "the later completion replaced the earlier";
}

TEST(CacheConcurrencyTest, IsCachedOnlyOnceTheJobIsDoneAlsoWhenItFailed) {
    testing::Watchdog watchdog("IsCached through a job's life");
    Gate busy;
    Cache cache(ScriptedFactory([&](u64 frame, std::vector<u8>* buffer, u64* pitch, FrameInfo*) {
                    if (frame == 1) {
                        busy.Wait();
                    }
                    // Frame 2 fails with its own status instead of writing a pattern.
                    return frame == 2 ? core::ERROR_READ_FAILED : WritePattern(frame, buffer, pitch);
                }),
                std::nullopt, 1);
    const auto unrequested = cache.GetJob(7, INTENT_GENERAL); // queued by the get itself
    EXPECT_EQ(unrequested->GetStatus(), core::ERROR_NONE);
    EXPECT_TRUE(testing::HasPattern(*unrequested, 7));
    ASSERT_EQ(cache.RequestFrame(1, INTENT_GENERAL), core::ERROR_NONE);
    busy.AwaitArrivals(1);
    ASSERT_EQ(cache.RequestFrame(2, INTENT_GENERAL), core::ERROR_NONE);
    EXPECT_FALSE(cache.IsCached(1)) << "in progress";
    EXPECT_FALSE(cache.IsCached(2)) << "pending";
    busy.Open();
    EXPECT_EQ(cache.GetJob(1, INTENT_GENERAL)->GetStatus(), core::ERROR_NONE);
    EXPECT_EQ(cache.GetJob(2, INTENT_GENERAL)->GetStatus(), core::ERROR_READ_FAILED);
    EXPECT_TRUE(cache.IsCached(1));
    EXPECT_TRUE(cache.IsCached(2)) << "failed decodes are kept";
    // The test expects CancelFrame to report ERROR_NOT_SUPPORTED for a frame that is already
    // cached.
    EXPECT_EQ(cache.CancelFrame(1), core::ERROR_NOT_SUPPORTED);
}

TEST(CacheConcurrencyTest, OneWorkerWithAMaximumOfOneOrNoKnownHardwareThreads) {
    testing::Watchdog watchdog("maximum 1, hardware 0");
    struct Case {
        std::optional<u64> maximum;
        std::optional<unsigned> hardware;
        u64 expectedMaximum;
    };
    // A maximum of 1 with 8 hardware threads gives 1; no maximum with 0 known hardware threads
    // gives 0; an explicit 0 gives 0. In each case, six held frames still bring up exactly one
    // worker.
    for (const Case& c : {Case{1, 8, 1}, Case{std::nullopt, 0, 0}, Case{0, 0, 0}}) {
        Gate busy;
        // The fourth argument sets the hardware thread count the cache sees.
        Cache cache(ScriptedFactory(HoldAt(busy, {0, 1, 2, 3, 4, 5})), std::nullopt, c.maximum, c.hardware);
        EXPECT_EQ(cache.MaximumWorkers(), c.expectedMaximum);
        for (u64 frame = 0; frame < 6; ++frame) {
            ASSERT_EQ(cache.RequestFrame(frame, INTENT_GENERAL), core::ERROR_NONE);
        }
        EXPECT_EQ(cache.WorkerCount(), 1u);
        // Opened before the cache goes out of scope, so its destruction can finish the held
        // decodes; busy is declared first and outlives the cache.
        busy.Open();
    }
}

TEST(CacheConcurrencyTest, EachQueuedJobAddsAWorkerWhileTwoWaitUpToTheMaximum) {
    testing::Watchdog watchdog("spawn rule");
    Gate busy;
    // A maximum of 3 workers, with every frame held so that none finishes during the test.
    Cache cache(ScriptedFactory(HoldAt(busy, {1, 2, 3, 4, 5, 6})), std::nullopt, 3);
    ASSERT_EQ(cache.RequestFrame(1, INTENT_GENERAL), core::ERROR_NONE);
    busy.AwaitArrivals(1);
    ASSERT_EQ(cache.RequestFrame(2, INTENT_GENERAL), core::ERROR_NONE);
    // One waiting job does not spawn a worker.
    EXPECT_EQ(cache.WorkerCount(), 1u) << "one job waits";
    ASSERT_EQ(cache.RequestFrame(3, INTENT_GENERAL), core::ERROR_NONE);
    EXPECT_EQ(cache.WorkerCount(), 2u) << "two jobs wait";
    busy.AwaitArrivals(2); // the new worker took frame 2
    // Frames 3 and 4 now wait together, which brings up the third worker.
    ASSERT_EQ(cache.RequestFrame(4, INTENT_GENERAL), core::ERROR_NONE);
    EXPECT_EQ(cache.WorkerCount(), 3u);
    busy.AwaitArrivals(3);
    ASSERT_EQ(cache.RequestFrame(5, INTENT_GENERAL), core::ERROR_NONE);
    ASSERT_EQ(cache.RequestFrame(6, INTENT_GENERAL), core::ERROR_NONE);
    // Two jobs wait again, but the count stays at the maximum.
    EXPECT_EQ(cache.WorkerCount(), 3u) << "the maximum";
    busy.Open();
}

TEST(CacheConcurrencyTest, AnEvictedBufferIsReusedByTheNextJob) {
    testing::Watchdog watchdog("evicted buffer reused");
    // A capacity of 2, so the third request already finds the cache full.
    Cache cache(ScriptedFactory(testing::WritePatternDecode()), 2);
    const void* first = cache.GetJob(0, INTENT_GENERAL)->GetBuffer();
    ASSERT_EQ(cache.GetJob(1, INTENT_GENERAL)->GetStatus(), core::ERROR_NONE);
    ASSERT_EQ(cache.RequestFrame(2, INTENT_GENERAL), core::ERROR_NONE); // evicts frame 0 to the pool
    EXPECT_FALSE(cache.IsCached(0));
    EXPECT_EQ(cache.PooledBuffers(), 1u);
    // Frame 3 is expected to get frame 0's buffer back from the pool.
    EXPECT_EQ(cache.GetJob(3, INTENT_GENERAL)->GetBuffer(), first);
    // Three buffers in all, so frame 3 made none of its own.
    EXPECT_EQ(cache.BuffersMade(), 3u);
}

TEST(CacheConcurrencyTest, DestroyingWaitsForTheRunningDecodeAndDropsPendingJobsWith17) {
    testing::Watchdog watchdog("destroy mid-decode");
    Gate busy;
    std::atomic<int> decoded{0};
    auto cache = std::make_unique<Cache>(ScriptedFactory([&](u64 frame, std::vector<u8>* buffer, u64* pitch,
                                                             FrameInfo*) {
                                             if (frame == 1) {
                                                 busy.Wait();
                                             }
                                             ++decoded;
                                             return WritePattern(frame, buffer, pitch);
                                         }),
                                         std::nullopt, 1);
    ASSERT_EQ(cache->RequestFrame(1, INTENT_GENERAL), core::ERROR_NONE);
    busy.AwaitArrivals(1);
    const auto pending = cache->RequestJob(2, INTENT_GENERAL);
    // Destruction runs on its own thread because it waits for frame 1, which stays blocked until
    // busy opens.
    std::thread destroyer([&] { cache.reset(); });
    // Returns while frame 1 still blocks the worker, so dropping the pending job does not wait for
    // the running decode.
    pending->Wait();
    EXPECT_EQ(pending->GetStatus(), core::ERROR_NO_CACHE_JOB);
    EXPECT_EQ(decoded.load(), 0);
    busy.Open();
    destroyer.join();
    EXPECT_EQ(decoded.load(), 1) << "frame 1 was decoded to its end, frame 2 never";
}

TEST(CacheConcurrencyTest, AStoppedCacheAnswersAtOnceWith17) {
    testing::Watchdog watchdog("requests to a stopped cache");
    Cache cache(ScriptedFactory(testing::WritePatternDecode()));
    cache.Stop();
    EXPECT_EQ(cache.RequestFrame(1, INTENT_GENERAL), core::ERROR_NO_CACHE_JOB);
    EXPECT_EQ(cache.GetJob(1, INTENT_GENERAL)->GetStatus(), core::ERROR_NO_CACHE_JOB);
    EXPECT_FALSE(cache.IsCached(1));
    EXPECT_EQ(cache.WorkerCount(), 0u);
    // Flushing a stopped cache is expected simply to return.
    cache.Flush();
}

} // namespace
} // namespace velkor::lumivar::decoders
