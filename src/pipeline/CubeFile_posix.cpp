#include "pipeline/CubeParser.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace velkor::lumivar::io {

namespace {

class FileDescriptor final {
public:
    explicit FileDescriptor(int fd) : mFd(fd) {}
    ~FileDescriptor() {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int Get() const { return mFd; }

private:
    int mFd;
};

} // namespace

CubeTable ParseCubeFile(const std::filesystem::path& path) {
    // Custom LUT paths come from settings and sidecar files: a FIFO would block a plain open forever
    // and a device such as /dev/zero never ends. Open without blocking and read regular files only
    // (a link to one is followed).
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) {
        throw std::runtime_error(kCubeOpenError);
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        throw std::runtime_error(kCubeOpenError);
    }
    if (!S_ISREG(status.st_mode)) {
        throw std::runtime_error(kCubeNotRegularError);
    }

    CubeParser parser;
    std::string carry; // the start of a line that crosses a read boundary
    std::vector<char> buffer(256 * 1024);
    while (true) {
        const ssize_t got = ::read(file.Get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(kCubeReadError);
        }
        if (got == 0) {
            break;
        }
        std::string_view chunk(buffer.data(), size_t(got));
        while (!chunk.empty()) {
            const size_t newline = chunk.find('\n');
            if (newline == std::string_view::npos) {
                if (carry.size() + chunk.size() > kCubeMaxLineBytes) {
                    throw std::runtime_error(kCubeLineTooLongError);
                }
                carry.append(chunk);
                break;
            }
            if (carry.empty()) {
                parser.ParseLine(chunk.substr(0, newline));
            } else {
                if (carry.size() + newline > kCubeMaxLineBytes) {
                    throw std::runtime_error(kCubeLineTooLongError);
                }
                carry.append(chunk.substr(0, newline));
                parser.ParseLine(carry);
                carry.clear();
            }
            chunk.remove_prefix(newline + 1);
        }
    }
    if (!carry.empty()) {
        parser.ParseLine(carry);
    }
    return parser.Finish();
}

} // namespace velkor::lumivar::io
