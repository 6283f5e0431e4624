#include "decoders/DecoderInstanceDNG.h"

#include "DecoderTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace velkor::lumivar::decoders {
namespace {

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
                uint64_t gotFrame = 0, gotHash = 0;
                std::memcpy(&gotFrame, out.data(), 8);
                std::memcpy(&gotHash, out.data() + 8, 8);
                if (gotFrame != frame || gotHash != testing::SettingsHash(mine)) {
                    ++mismatches;
                }
            }
        });
    }
    std::thread changer([&] {
        RawParameters other = defaults;
        other.exposure = -3.0f;
        while (!stop.load()) {
            instance.SetRawParameters(other);
            instance.SetRawParameters(std::nullopt);
            std::this_thread::yield();
        }
    });
    for (auto& r : readers) {
        r.join();
    }
    stop = true;
    changer.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(set.parent->GetFrameCount(), 160u);
}

} // namespace
} // namespace velkor::lumivar::decoders
