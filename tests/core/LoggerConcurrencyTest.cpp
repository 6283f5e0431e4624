/*
 * Eight threads each log ten thousand padded lines through a single file handler. The file is then
 * parsed back to check that no line is torn or mixed with another, that each thread's lines keep
 * their order, and that none is lost.
 */
#include "core/Logger.h"

#include "fixtures/core/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

using namespace velkor::lumivar::core;
using velkor::lumivar::testing::ReadFile;
using velkor::lumivar::testing::TempDir;

namespace {

TEST(LoggerConcurrency, EveryLineOfManyThreadsArrivesWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 10000;
    TempDir dir;
    const auto file = dir / "concurrent.log";
    // Clearing first leaves this file handler as the only sink.
    Logger::ClearHandlers();
    Logger::AddFileHandler(std::nullopt, file);
    ASSERT_EQ(Logger::HandlerCount(), 1u);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Long enough that an unlocked stream would split lines between threads.
            const std::string padding(100, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                Logger::LogInfo("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    Logger::ClearHandlers();

    std::istringstream lines(ReadFile(file));
    std::vector<int> next(kThreads, 0);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        int t = -1;
        int i = -1;
        // The tail must match the 100-character padding, and %127s keeps the read inside the
        // 128-byte buffer.
        char tail[128] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %127s", &t, &i, tail), 3) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        // next holds the index that each thread's following line must carry.
        EXPECT_EQ(i, next[t]) << "lines of one thread arrive in order";
        EXPECT_EQ(std::string(tail), std::string(100, static_cast<char>('a' + t))) << line;
        next[t] = i + 1;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

} // namespace
