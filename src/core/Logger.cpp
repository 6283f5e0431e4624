#include "core/Logger.h"

#include "core/AppFolder.h"
#include "core/Debugger.h"
#include "core/ProductInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace velkor::lumivar::core {

namespace {

struct HandlerEntry {
    Logger::Handler handler;
    // Its own lock: the console streams and the log file are not safe to write from several
    // threads at once, and a lock per handler keeps every line whole.
    std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();
};

// Made on first use and never destroyed: code that logs while the process exits (static
// destructors, late threads) must never meet a destroyed list. ClearHandlers empties it at unload.
std::vector<HandlerEntry>& Handlers() {
    static auto* handlers = new std::vector<HandlerEntry>();
    return *handlers;
}

void WriteAll(int fd, const std::string& text) {
    const char* data = text.data();
    size_t size = text.size();
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // a log line that cannot be written is dropped; there is nowhere to report it
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// An open log file. Closed when the last handler holding it goes.
class LogFile final {
public:
    explicit LogFile(int fd) : mFd(fd) {}
    ~LogFile() { ::close(mFd); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // One write per line: with O_APPEND, lines of several loads sharing the file never interleave.
    void WriteLine(const std::string& message) const { WriteAll(mFd, message + "\n"); }

private:
    const int mFd;
};

[[noreturn]] void ThrowErrno(const char* what, int error) {
    throw std::system_error(error, std::generic_category(), what);
}

constexpr int kLogOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;

// Opens (creating with 0700) each level below root, refusing any level that is a symbolic link or
// belongs to another user: the shared temporary folder lets anyone pre-create or plant these
// names. Walks by descriptor so that no level can be swapped between the check and the use.
// Returns the descriptor of the deepest level.
int OpenPrivateFolders(const std::filesystem::path& root, const std::vector<std::string>& levels) {
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        ThrowErrno("open", errno);
    }
    for (const std::string& level : levels) {
        if (::mkdirat(dir, level.c_str(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            ::close(dir);
            ThrowErrno("mkdir", error);
        }
        const int next = ::openat(dir, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(dir);
        if (next < 0) {
            ThrowErrno("open", error); // ELOOP or ENOTDIR for a planted link
        }
        struct stat info {};
        if (::fstat(next, &info) != 0 || info.st_uid != ::geteuid()) {
            ::close(next);
            ThrowErrno("owner", EPERM);
        }
        dir = next;
    }
    return dir;
}

} // namespace

std::string LogFileName(const std::string& prefix, std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    const size_t length = std::strftime(stamp, sizeof stamp, "%d-%m-%Y_%H-%M-%S", &utc);
    std::string name = prefix.empty() ? std::string() : prefix + "_";
    name.append(stamp, length);
    name += ".log";
    return name;
}

void Logger::Log(const std::string& message, eLogChannel channel) {
    for (HandlerEntry& entry : Handlers()) {
        try {
            std::lock_guard<std::mutex> guard(*entry.lock);
            entry.handler(channel, message);
        } catch (...) {
            // One failing handler must not cost the others their message.
        }
    }
}

void Logger::LogErrorWide(const std::u16string& message) {
    std::string narrow(message.size(), '\0');
    for (size_t i = 0; i < message.size(); ++i) {
        narrow[i] = static_cast<char>(static_cast<unsigned char>(message[i] & 0xFF));
    }
    LogError(narrow);
}

void Logger::AddHandler(Handler handler) { Handlers().push_back(HandlerEntry{std::move(handler)}); }

void Logger::AddDefaultHandler() {
    AddHandler([](eLogChannel channel, const std::string& message) {
        const std::string line = message + "\n";
        if (detail::ProbeDebugger()) {
            detail::SinkDebugText(line);
            return;
        }
        std::FILE* stream = channel == LOG_CHANNEL_ERROR ? stderr : stdout;
        std::fwrite(line.data(), 1, line.size(), stream);
        std::fflush(stream);
    });
}

void Logger::AddFileHandler(std::optional<std::string> prefix, std::optional<std::filesystem::path> file) {
    std::filesystem::path path;
    try {
        int fd = -1;
        if (file) {
            path = *file;
            const std::filesystem::path parent = path.parent_path();
            if (!parent.empty()) {
                std::error_code error;
                const auto status = std::filesystem::status(parent, error);
                if (error && error != std::errc::no_such_file_or_directory) {
                    throw std::filesystem::filesystem_error("status", parent, error);
                }
                if (!std::filesystem::is_directory(status)) {
                    std::filesystem::create_directories(parent);
                }
            }
            fd = ::open(path.c_str(), kLogOpenFlags, 0600);
        } else {
            const std::string name = LogFileName(prefix.value_or(std::string()), std::chrono::system_clock::now());
            path = name; // what a failure before the folder is known can still name
            std::filesystem::path folder;
            if (GetAppDataFolder(folder)) {
                folder /= "Logs";
                path = folder / name;
                std::error_code error;
                const auto status = std::filesystem::status(folder, error);
                if (error && error != std::errc::no_such_file_or_directory) {
                    throw std::filesystem::filesystem_error("status", folder, error);
                }
                if (!std::filesystem::is_directory(status)) {
                    std::filesystem::create_directories(folder);
                }
                fd = ::open(path.c_str(), kLogOpenFlags, 0600);
            } else {
                const std::filesystem::path temp = std::filesystem::temp_directory_path();
                const std::vector<std::string> levels{
                    std::string(ProductInfo::CompanyName), std::string(ProductInfo::ProductName), "Logs"};
                path = temp;
                for (const std::string& level : levels) {
                    path /= level;
                }
                path /= name;
                const int dir = OpenPrivateFolders(temp, levels);
                fd = ::openat(dir, name.c_str(), kLogOpenFlags, 0600);
                const int error = errno;
                ::close(dir);
                errno = error;
            }
        }
        if (fd < 0) {
            ThrowErrno("open", errno);
        }
        std::shared_ptr<LogFile> logFile;
        try {
            logFile = std::make_shared<LogFile>(fd);
        } catch (...) {
            ::close(fd);
            throw;
        }
        AddHandler([logFile](eLogChannel, const std::string& message) { logFile->WriteLine(message); });
    } catch (...) {
        try {
            LogError("Failed to create log file: " + path.string());
        } catch (...) {
            // Out of memory while reporting: nothing more can be done, and nothing may escape.
        }
    }
}

void Logger::ClearHandlers() { Handlers().clear(); }

size_t Logger::HandlerCount() { return Handlers().size(); }

} // namespace velkor::lumivar::core
