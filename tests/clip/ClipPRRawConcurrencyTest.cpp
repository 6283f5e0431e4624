/*
 * Races four threads on a ProRes RAW clip whose reader has just been closed, to check that lazy
 * reopening builds a single reader and that every thread reads the same values from it. The clip
 * bytes come from the test fixture and are written to a temporary folder. The clip is opened and
 * its metadata loaded once. Each of five rounds then closes the reader and lets the workers reopen
 * it.
 */
#include "clip/ClipPRRaw.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/mov/PRRawClip.h"
#include "io/prraw/PRRawLibrary.h"
#include "io/prraw/ReaderPRRaw.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace velkor::lumivar::clip {
namespace {

// After CloseReader, four workers ask for the reader and its lazy values at once: one reader is made
// and every worker sees the same values.
TEST(ClipPRRawConcurrency, ReopenedReaderUnderRace) {
    std::string error;
    ASSERT_TRUE(io::prraw::Load(LUMIVAR_PRRAW_STANDIN_DIR, &error)) << error;
    testing::TempDir dir;
    const auto path = dir / "c.mov";
    const test::Bytes bytes = test::BuildPRRawClip({});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ClipPRRaw clip(path);
    ASSERT_EQ(clip.Open(), core::ERROR_NONE);
    ASSERT_EQ(clip.LoadMetadata(std::nullopt), core::ERROR_NONE);
    // Five rounds give the race more than one chance to show itself, and each round starts from a
    // closed reader.
    for (int round = 0; round < 5; ++round) {
        clip.CloseReader();
        std::atomic<int> failures{0};
        std::mutex seenMutex;
        // Reader pointers are gathered under the mutex, so more than one distinct pointer in a
        // round means two readers were made.
        std::set<io::IReaderQuickTime*> seen;
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                auto* reader = dynamic_cast<io::prraw::ReaderPRRaw*>(clip.Reader());
                // A null cast result covers both a missing reader and a reader of some other type.
                if (!reader || !clip.IsReaderOpen()) {
                    ++failures;
                    return;
                }
                {
                    std::lock_guard lock(seenMutex);
                    seen.insert(reader);
                }
                if (reader->Dimensions() != glm::ivec2(40, 6) || reader->WhiteLevel() != 4351 ||
                    reader->CfaPattern() != CFA_PATTERN_RGGB || reader->FrameCount() != 3) {
                    ++failures;
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(seen.size(), 1u) << "one reader made";
    }
}

} // namespace
} // namespace velkor::lumivar::clip
