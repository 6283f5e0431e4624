/*
 * Reports whether a tracer is attached to this process by reading /proc/self/status and parsing
 * its TracerPid line, and writes debug text to standard error. Two function-local statics hold
 * optional replacements for the probe and the sink. detail::ProbeDebugger and
 * detail::SinkDebugText use a replacement when one is set, else the real read or write. The real
 * probe's answer is kept in two atomics and refreshed at most every 250 ms.
 */
#include "core/Debugger.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace velkor::lumivar::core {

namespace {

// Created on first use; while the function is empty the real probe is used.
std::function<bool()>& ProbeOverride() {
    static std::function<bool()> probe;
    return probe;
}

std::function<void(const std::string&)>& SinkOverride() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

// Loops because write may take only part of the buffer; EINTR retries, and any other error gives
// up with false.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

// Matches the key only at the start of a line. "TracerPid:\t1234\r" trims to "1234" and gives
// true; "TracerPid:\t0" gives false.
bool ParseTracerPid(std::string_view status) {
    constexpr std::string_view key = "TracerPid:";
    size_t lineStart = 0;
    while (lineStart < status.size()) {
        size_t lineEnd = status.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = status.size();
        }
        const std::string_view line = status.substr(lineStart, lineEnd - lineStart);
        if (line.substr(0, key.size()) == key) {
            std::string_view value = line.substr(key.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
                value.remove_suffix(1);
            }
            if (value.empty()) {
                return false;
            }
            // Only the digits matter: a value of any length is "attached" when one of them is not 0,
            // so an absurdly long number can neither overflow nor read as detached.
            bool nonZero = false;
            for (const char c : value) {
                if (c < '0' || c > '9') {
                    return false;
                }
                nonZero = nonZero || c != '0';
            }
            return nonZero;
        }
        // After the last line without a newline, lineStart becomes size + 1, which ends the loop.
        lineStart = lineEnd + 1;
    }
    return false;
}

bool IsDebuggerPresent() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A status file that cannot be opened reads as "no debugger".
        return false;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // The size check runs before the append, so reading stops after a little more than 1 MiB
        // (at most one extra 4096-byte chunk).
        if (got <= 0 || text.size() > (1u << 20)) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return ParseTracerPid(text);
}

void OutputDebugText(const std::string& text) {
    WriteAll(STDERR_FILENO, text.data(), text.size());
}

void SetDebuggerProbe(std::function<bool()> probe) { ProbeOverride() = std::move(probe); }

void SetDebuggerSink(std::function<void(const std::string&)> sink) { SinkOverride() = std::move(sink); }

namespace detail {

bool ProbeDebugger() {
    const auto& probe = ProbeOverride();
    if (probe) {
        return probe();
    }
    // Reading /proc/self/status costs about 20 us, ten times a log line's write: the answer is
    // kept for a quarter second, so a debugger that attaches is noticed within that time.
    static std::atomic<int64_t> checkedAt{std::numeric_limits<int64_t>::min()};
    static std::atomic<bool> attached{false};
    constexpr int64_t kRefresh = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::milliseconds(250)).count();
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // The minimum value means "never checked". The release store of checkedAt follows the store of
    // attached, so a reader that sees a fresh time also sees its answer.
    const int64_t last = checkedAt.load(std::memory_order_acquire);
    if (last != std::numeric_limits<int64_t>::min() && now - last < kRefresh) {
        return attached.load(std::memory_order_relaxed);
    }
    // Two threads may refresh at once; each stores its own result, and the later store wins.
    const bool present = IsDebuggerPresent();
    attached.store(present, std::memory_order_relaxed);
    checkedAt.store(now, std::memory_order_release);
    return present;
}

// Without a replacement, the text goes to standard error through OutputDebugText.
void SinkDebugText(const std::string& text) {
    const auto& sink = SinkOverride();
    if (sink) {
        sink(text);
    } else {
        OutputDebugText(text);
    }
}

} // namespace detail

} // namespace velkor::lumivar::core
