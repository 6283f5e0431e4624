#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velkor::lumivar::core {

// True when the text of /proc/<pid>/status names a tracer: a "TracerPid:" line whose value is a
// decimal number other than 0. A missing line or a value that is not a number reads as "no tracer".
[[nodiscard]] bool ParseTracerPid(std::string_view status);

// True when a debugger (any tracer) is attached to this process, read from /proc/self/status.
[[nodiscard]] bool IsDebuggerPresent();

// Sends text to the attached debugger's output. A tracer on Linux has no output channel of its own,
// so the text goes to standard error as one write.
void OutputDebugText(const std::string& text);

// Test seams: replace the probe and the sink that the default log handler uses. An empty function
// restores the real one. Set them only while no thread logs.
void SetDebuggerProbe(std::function<bool()> probe);
void SetDebuggerSink(std::function<void(const std::string&)> sink);

namespace detail {
[[nodiscard]] bool ProbeDebugger();
void SinkDebugText(const std::string& text);
} // namespace detail

} // namespace velkor::lumivar::core
