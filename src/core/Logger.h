#pragma once

#include "core/Types.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velkor::lumivar::core {

// The channel of a message; every message of the system has one fixed channel.
enum eLogChannel : u32 {
    LOG_CHANNEL_INFO = 0,  // progress, information and recoverable warnings
    LOG_CHANNEL_ERROR = 1, // errors
};

// The process-wide logger: static operations over one list of handlers. Messages are plain text;
// handlers add only the line end.
//
// The list itself has no lock. It changes only while the plug-in loads or unloads and in test
// set-up: join every thread that logs before the unload clears it. Each handler has its own lock,
// so concurrent messages reaching one handler never tear each other's lines.
class Logger final {
public:
    using Handler = std::function<void(eLogChannel, const std::string&)>;

    Logger() = delete;

    // Passes the message to every handler in registration order. A handler that throws is skipped
    // and the next one still gets the message.
    static void Log(const std::string& message, eLogChannel channel);
    static void LogInfo(const std::string& message) { Log(message, LOG_CHANNEL_INFO); }
    static void LogError(const std::string& message) { Log(message, LOG_CHANNEL_ERROR); }
    // Logs on the error channel a narrow text made of the low byte of every UTF-16 unit
    // (U+20AC becomes 0xAC; U+0000..U+00FF come through as their Latin-1 bytes).
    static void LogErrorWide(const std::u16string& message);

    static void AddHandler(Handler handler);
    // Debugger output when a debugger is attached (see core/Debugger.h), else channel 1 to standard
    // error and anything else to standard output, each line flushed.
    static void AddDefaultHandler();
    // Appends every message to <prefix>_<dd-mm-YYYY_HH-MM-SS>.log (UTC) in the Logs folder of the
    // application-data folder, or of $TMPDIR/VELKORFILM/VELKOR Lumivar when there is none; an explicit
    // file is used unchanged. Never throws: on any failure no handler is added and
    // "Failed to create log file: <path>" is logged on channel 1.
    static void AddFileHandler(std::optional<std::string> prefix = std::nullopt,
                               std::optional<std::filesystem::path> file = std::nullopt);
    // Destroys every handler (closing the log file) and empties the list.
    static void ClearHandlers();
    // The number of registered handlers (for tests and diagnostics).
    [[nodiscard]] static size_t HandlerCount();
};

// The log file name for a moment: "<prefix>_dd-mm-YYYY_HH-MM-SS.log" (UTC), or without prefix and
// "_" when the prefix is empty.
[[nodiscard]] std::string LogFileName(const std::string& prefix, std::chrono::system_clock::time_point when);

} // namespace velkor::lumivar::core
