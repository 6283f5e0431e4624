// 100,000 lines through the default handler and a file handler, from 1 and from 8 threads, against
// write(2) of the same lines to the same two places. Targets: at most 3x the raw writes per line;
// 8 threads not slower in total than 1.
//
// The default handler's stream (standard error, channel 1) is pointed at /dev/null during a run.
#include "core/Debugger.h"
#include "core/Logger.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace velkor::lumivar::core;

namespace {

constexpr int kLines = 100000;
const std::string kLine = "Frame 12345 of clip A001_C002 developed in 4.2 ms (cache hit, OpenCL)";

std::filesystem::path LogPath() {
    return std::filesystem::temp_directory_path() / "lumivar-bench-logger.log";
}

class QuietStderr {
public:
    QuietStderr() : mSaved(::dup(STDERR_FILENO)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietStderr() {
        ::dup2(mSaved, STDERR_FILENO);
        ::close(mSaved);
    }

private:
    int mSaved;
};

QuietStderr* gQuiet = nullptr;

void Logger8(benchmark::State& state) {
    if (state.thread_index() == 0) {
        gQuiet = new QuietStderr();
        std::filesystem::remove(LogPath());
        Logger::ClearHandlers();
        Logger::AddDefaultHandler();
        Logger::AddFileHandler(std::nullopt, LogPath());
    }
    for (auto _ : state) {
        Logger::LogError(kLine);
    }
    if (state.thread_index() == 0) {
        Logger::ClearHandlers();
        delete gQuiet;
        gQuiet = nullptr;
    }
    state.SetItemsProcessed(state.iterations());
}

void RawWrites(benchmark::State& state) {
    static int null = -1;
    static int file = -1;
    if (state.thread_index() == 0) {
        std::filesystem::remove(LogPath());
        null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        file = ::open(LogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    const std::string line = kLine + "\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(null, line.data(), line.size()));
        benchmark::DoNotOptimize(::write(file, line.data(), line.size()));
    }
    if (state.thread_index() == 0) {
        ::close(null);
        ::close(file);
    }
    state.SetItemsProcessed(state.iterations());
}

void ProbeOnly(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(IsDebuggerPresent());
    }
}

} // namespace

BENCHMARK(RawWrites)->Iterations(kLines)->UseRealTime();
BENCHMARK(Logger8)->Name("Logger")->Iterations(kLines)->UseRealTime();
BENCHMARK(RawWrites)->Threads(8)->Iterations(kLines / 8)->UseRealTime();
BENCHMARK(Logger8)->Name("Logger")->Threads(8)->Iterations(kLines / 8)->UseRealTime();
BENCHMARK(ProbeOnly);
