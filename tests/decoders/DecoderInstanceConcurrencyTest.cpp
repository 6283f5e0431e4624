#include "decoders/DecoderInstanceDNG.h"
#include "decoders/DecoderInstancePRRaw.h"

#include "DecoderTestSupport.h"
#include "PRRawTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <thread>

namespace velkor::lumivar::decoders {
namespace {

// A thread body that flips the instance's settings, outside any frame unit, until stop is set.
std::function<void()> ChangeSettingsUntil(DecoderInstance& instance, const RawParameters& defaults,
                                          const std::atomic<bool>& stop) {
    return [&instance, defaults, &stop] {
        RawParameters other = defaults;
        other.exposure = -3.0f;
        while (!stop.load()) {
            instance.SetRawParameters(other);
            instance.SetRawParameters(std::nullopt);
            std::this_thread::yield();
        }
    };
}

// Every request sets its own settings and reads under the frame lock; a fifth thread changes the
// settings alone. Each frame must carry the settings of the request that asked for it.
TEST(DecoderInstanceConcurrencyTest, EveryFrameIsDevelopedWithItsOwnRequestsSettings) {
    test::TempFolder folder;
    testing::WriteClip(folder.Path(), {test::BuildDng(testing::StripFrame(1)), test::BuildDng(testing::StripFrame(2))});
    auto clip = testing::OpenDngClip(folder.Path());
    testing::FakeDecoderSet set;
    DecoderInstanceDNG instance(set.decoder, clip);
    ASSERT_EQ(instance.GetStatus(), core::ERROR_NONE);
    const RawParameters defaults = clip->DefaultParameters();

    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            std::vector<uint8_t> out(32 * 512);
            for (int i = 0; i < 40; ++i) {
                RawParameters mine = defaults;
                mine.exposure = static_cast<float>(t * 100 + i);
                const u64 frame = 1 + static_cast<u64>(i % 2);
                auto scope = instance.LockFrame();
                instance.SetRawParameters(mine);
                if (instance.ReadVideoFrame(frame, 0, FrameOutput((void*)out.data()), FORMAT_BGRX16, 512, nullptr,
                                            INTENT_GENERAL, DOWNSAMPLE_NONE) != core::ERROR_NONE) {
                    ++failures;
                    continue;
                }
                if (!testing::DevelopedWith(out, frame, mine)) {
                    ++mismatches;
                }
            }
        });
    }
    std::thread changer(ChangeSettingsUntil(instance, defaults, stop));
    for (auto& r : readers) {
        r.join();
    }
    stop = true;
    changer.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(set.parent->GetFrameCount(), 160u);
}

// The road ahead of need under fire: four getters each set their own settings inside their frame
// unit after waiting for their frame with no lock; a synchronous reader does the same; a flusher,
// a closer that reopens the cache and a settings changer run meanwhile, and quiet (when given) keeps
// closing the clip's reader. Every frame carries its own request's settings, or the request answers
// 17 (its cache was flushed or closed under it). The clip's four frames start at first.
template <typename Instance>
void PlayAheadUnderFire(Instance& instance, u64 first, const RawParameters& defaults,
                        const std::function<void()>& quiet = {}) {
    instance.AsyncOpen();
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::atomic<int> delivered{0};
    std::atomic<int> dropped{0};
    std::atomic<int> finished{0};
    const auto check = [&](const std::vector<uint8_t>& out, u64 frame, const RawParameters& mine) {
        if (!testing::DevelopedWith(out, frame, mine)) {
            ++mismatches;
        }
    };
    std::vector<std::thread> requesters;
    for (int t = 0; t < 4; ++t) {
        requesters.emplace_back([&, t] {
            std::vector<uint8_t> out(64 * 512);
            for (int i = 0; i < 60; ++i) {
                RawParameters mine = defaults;
                mine.exposure = static_cast<float>(1000 + t * 100 + i);
                const u64 frame = first + static_cast<u64>((i + t) % 4);
                (void)instance.InitiateAsyncRead(frame, 0, INTENT_GENERAL);
                (void)instance.InitiateAsyncRead(first + (frame + 1 - first) % 4, 0, INTENT_GENERAL);
                instance.AwaitAsyncFrame(frame, 0, INTENT_SPECIFIC);
                auto scope = instance.LockFrame();
                instance.SetRawParameters(mine);
                const core::eError e = instance.AsyncReadVideoFrame(frame, 0, FrameOutput((void*)out.data()),
                                                                    FORMAT_BGRX16, 512, nullptr, INTENT_SPECIFIC,
                                                                    DOWNSAMPLE_NONE);
                if (e == core::ERROR_NONE) {
                    ++delivered;
                    check(out, frame, mine);
                } else if (e == core::ERROR_NO_CACHE_JOB) {
                    ++dropped;
                } else {
                    ++failures;
                }
                ++finished;
            }
        });
    }
    requesters.emplace_back([&] {
        std::vector<uint8_t> out(64 * 512);
        for (int i = 0; i < 60; ++i) {
            RawParameters mine = defaults;
            mine.exposure = static_cast<float>(-1000 - i);
            const u64 frame = first + static_cast<u64>(i % 4);
            auto scope = instance.LockFrame();
            instance.SetRawParameters(mine);
            if (instance.ReadVideoFrame(frame, 0, FrameOutput((void*)out.data()), FORMAT_BGRX16, 512, nullptr,
                                        INTENT_GENERAL, DOWNSAMPLE_NONE) != core::ERROR_NONE) {
                ++failures;
                continue;
            }
            check(out, frame, mine);
        }
    });
    // The flusher, the closer and the quieter act once every few finished requests, so that frames
    // get through between them however the threads are scheduled.
    const auto every = [&](int step, const std::function<void()>& act) {
        return [&, step, act] {
            int next = step;
            while (!stop.load()) {
                if (finished.load() >= next) {
                    act();
                    next = finished.load() + step;
                }
                std::this_thread::yield();
            }
        };
    };
    std::vector<std::thread> disturbers;
    disturbers.emplace_back(every(7, [&] { instance.AsyncFlush(); }));
    disturbers.emplace_back(every(23, [&] {
        instance.AsyncClose();
        instance.AsyncOpen();
    }));
    if (quiet) {
        disturbers.emplace_back(every(3, quiet));
    }
    disturbers.emplace_back(ChangeSettingsUntil(instance, defaults, stop));
    for (auto& r : requesters) {
        r.join();
    }
    stop = true;
    for (auto& d : disturbers) {
        d.join();
    }
    instance.AsyncClose();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GT(delivered.load(), 0);
    std::cout << "[ frames   ] " << delivered.load() << " delivered, " << dropped.load() << " dropped by a flush or close"
              << std::endl;
}

TEST(DecoderInstanceConcurrencyTest, AsynchronousFramesCarryTheirOwnSettingsThroughFlushesAndCloses) {
    test::TempFolder folder;
    testing::WriteClip(folder.Path(), {test::BuildDng(testing::StripFrame(1)), test::BuildDng(testing::StripFrame(2)),
                                       test::BuildDng(testing::StripFrame(3)), test::BuildDng(testing::StripFrame(4))});
    auto clip = testing::OpenDngClip(folder.Path());
    testing::FakeDecoderSet set;
    DecoderInstanceDNG instance(set.decoder, clip, 4);
    ASSERT_EQ(instance.GetStatus(), core::ERROR_NONE);
    PlayAheadUnderFire(instance, 1, clip->DefaultParameters());
}

// The same on a ProRes RAW clip whose reader a quieter keeps closing under the workers and the
// synchronous reads.
TEST(DecoderInstanceConcurrencyTest, AsynchronousMovFramesCarryTheirOwnSettingsThroughFlushesClosesAndQuiets) {
    testing::TempDir dir;
    testing::WritePRRawFile(dir / "clip.mov", testing::PlaybackSpec());
    auto clip = testing::OpenPRRawClip(dir / "clip.mov");
    testing::FakePRRawDecoderSet set;
    DecoderInstancePRRaw instance(set.decoder, clip);
    ASSERT_EQ(instance.GetStatus(), core::ERROR_NONE);
    PlayAheadUnderFire(instance, 0, clip->DefaultParameters(), [&clip] { clip->CloseReader(); });
}

} // namespace
} // namespace velkor::lumivar::decoders
