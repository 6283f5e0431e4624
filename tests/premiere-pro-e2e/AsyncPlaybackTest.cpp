// Playback ahead of need through the plug-in file on the host's pocl device, for a CinemaDNG folder and
// a ProRes RAW .mov: the asynchronous importer's frames, decoded by the frame cache's workers and developed on the editor's threads, equal
// selector 47's byte for byte, whatever thread fetches them and whichever stored settings they carry.

#include "PrivatePlugin.h"
#include "core/RawParameters.h"
#include "decoders/DecoderTestSupport.h"
#include "decoders/PRRawTestSupport.h"
#include "host/cli/PluginSession.h"
#include "host/lib/TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

using namespace velkor::lumivar;
using velkor::lumivar::testhost::TestHost;
namespace lt = velkor::lumivar::testing;
namespace test = velkor::lumivar::test;
namespace hc = velkor::lumivar::hostcli;

namespace {

constexpr uint32_t kFrames = 10;
constexpr uint32_t kAhead = 8;
constexpr int kThreads = 4;

size_t ThreadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

std::vector<uint8_t> StoredSettings(float exposure, float saturation) {
    RawParameters parameters;
    parameters.exposure = exposure;
    parameters.saturation = saturation;
    std::vector<uint8_t> record(8400, 0);
    std::memcpy(record.data(), &parameters, sizeof parameters);
    return record;
}

// A developed frame's pixel rows (the row padding left out), released to the host.
std::vector<uint8_t> Rows(TestHost& host, prsdk::PPixHandle frame) {
    std::vector<uint8_t> rows;
    if (const testhost::HostFrame* pixels = frame ? host.Frame(frame) : nullptr) {
        EXPECT_TRUE(pixels->GuardsIntact());
        for (uint32_t y = 0; y < pixels->height; ++y) {
            const uint8_t* row = pixels->Pixels() + static_cast<size_t>(y) * pixels->rowBytes;
            rows.insert(rows.end(), row, row + pixels->width * 8);
        }
        host.ReleaseFrame(frame);
    }
    return rows;
}

// 46, kAhead initiates, every (frame, size, settings) fetched on kThreads threads in shuffled order
// (each initiating its own frame first), a flush, one more initiate and get, close: every frame equals
// selector 47's; the cache's workers are gone after the close.
void PlayAheadOnFourThreads(const std::filesystem::path& clip, const std::pair<uint32_t, uint32_t> (&sizes)[2]) {
    const lt::PrivatePlugin plugin(lt::ProgramCacheIn(lt::SharedPluginData()));
    TestHost host;
    if (!host.UsePoclDevice())
        GTEST_SKIP() << "no OpenCL device";
    host.SetCacheEnabled(false); // every request reaches the plug-in
    {
        hc::PluginSession session(host);
        std::string error;
        ASSERT_TRUE(session.Load(plugin.File(), error)) << error;
        ASSERT_TRUE(session.Open(clip, error)) << error;
        const std::vector<std::vector<uint8_t>> settings{StoredSettings(0.75f, 1.25f), StoredSettings(-0.5f, 0.8f)};

        // Selector 47's frames of every (frame, size, settings) the threads will fetch.
        using Key = std::tuple<uint32_t, size_t, size_t>;
        std::map<Key, std::vector<uint8_t>> references;
        for (uint32_t frame = 0; frame < kFrames; ++frame)
            for (size_t size = 0; size < 2; ++size)
                for (size_t s = 0; s < settings.size(); ++s) {
                    const auto [w, h] = sizes[size];
                    const Key key{frame, size, s};
                    references[key] = Rows(host, session.Frame(frame, w, h, settings[s], error));
                    ASSERT_FALSE(references[key].empty()) << error;
                }
        ASSERT_NE(references[(Key{0, 0, 0})], references[(Key{0, 0, 1})]) << "the settings show in the frame";
        const size_t threadsBefore = ThreadCount();

        ASSERT_TRUE(session.CreateAsync(error)) << error;
        const auto [fullWidth, fullHeight] = sizes[0];
        for (uint32_t frame = 0; frame < kAhead; ++frame)
            EXPECT_EQ(0, session.Initiate(frame, fullWidth, fullHeight, settings[0]));
        std::vector<Key> requests;
        for (const auto& [key, rows] : references)
            requests.push_back(key);
        std::mt19937 shuffle(17);
        std::shuffle(requests.begin(), requests.end(), shuffle);
        std::atomic<size_t> next{0};
        std::mutex failuresMutex;
        std::vector<std::string> failures;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (size_t i = next++; i < requests.size(); i = next++) {
                    const auto [frame, size, s] = requests[i];
                    const auto [w, h] = sizes[size];
                    std::string why;
                    (void)session.Initiate(frame, w, h, settings[s]);
                    const std::vector<uint8_t> rows = Rows(host, session.AsyncFrame(frame, w, h, settings[s], why));
                    if (rows != references.at(requests[i])) {
                        std::lock_guard lock(failuresMutex);
                        failures.push_back("frame " + std::to_string(frame) + " at " + std::to_string(w) + "x" +
                                           std::to_string(h) + " with settings " + std::to_string(s) + ": " +
                                           (rows.empty() ? why : "other pixels than selector 47's"));
                    }
                }
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(std::vector<std::string>{}, failures);

        EXPECT_EQ(0, session.Flush());
        const auto [halfWidth, halfHeight] = sizes[1];
        EXPECT_EQ(0, session.Initiate(3, halfWidth, halfHeight, settings[1]));
        EXPECT_EQ(references[(Key{3, 1, 1})], Rows(host, session.AsyncFrame(3, halfWidth, halfHeight, settings[1], error)))
            << error;
        EXPECT_EQ(0, session.CloseAsync());
        EXPECT_EQ(threadsBefore, ThreadCount()) << "cache workers left after the asynchronous close";
    }
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}

} // namespace

TEST(AsyncPlayback, FramesFetchedOnFourThreadsEqualSelector47sAtBothSizesWithTwoSettings) {
    if (!std::getenv("XDG_DATA_HOME"))
        GTEST_SKIP() << "XDG_DATA_HOME not set (source scripts/env.sh)";
    test::TempFolder folder;
    const auto clip = folder.Path() / "A001";
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t n = 1; n <= kFrames; ++n)
        frames.push_back(test::BuildDng(lt::StripFrame(n, {}, 64, 36)));
    lt::WriteClip(clip, frames, 1000);
    PlayAheadOnFourThreads(clip, {{64, 36}, {32, 18}});
}

// A ProRes RAW .mov: the cache's workers decode with sessions of their own.
TEST(AsyncPlayback, MovFramesFetchedOnFourThreadsEqualSelector47sAtBothSizesWithTwoSettings) {
    if (!std::getenv("XDG_DATA_HOME"))
        GTEST_SKIP() << "XDG_DATA_HOME not set (source scripts/env.sh)";
    test::TempFolder folder;
    const auto clip = folder.Path() / "A001.mov";
    lt::WritePRRawFile(clip, lt::PlaybackSpec(kFrames));
    PlayAheadOnFourThreads(clip, {{60, 36}, {30, 18}});
}
