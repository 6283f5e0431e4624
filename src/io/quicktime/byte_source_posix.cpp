/*
 * Gives read-only positioned access to a regular file on POSIX systems. OpenFileByteSource opens
 * the file, refuses anything that is not a regular file, and hands the descriptor and its size at
 * open time to FileByteSource, which closes it on destruction and cannot be copied.
 */
#include "io/quicktime/ByteSource.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace velkor::lumivar::io::quicktime {
namespace {

class FileByteSource final : public IByteSource {
public:
    FileByteSource(int fd, uint64_t size) : mFd(fd), mSize(size) {}
    ~FileByteSource() override { ::close(mFd); }
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    [[nodiscard]] uint64_t Size() const override { return mSize; }

    [[nodiscard]] bool ReadAt(uint64_t offset, void* dst, size_t count) const override {
        // Written as count > mSize - offset so the bound check cannot overflow.
        if (offset > mSize || count > mSize - offset) {
            return false;
        }
        auto* out = static_cast<uint8_t*>(dst);
        // pread may return fewer bytes than asked, so the loop continues from where it stopped;
        // EINTR retries, and 0 or an error fails.
        while (count > 0) {
            const ssize_t got = ::pread(mFd, out, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false; // error, or the file shrank under us
            }
            out += got;
            offset += static_cast<uint64_t>(got);
            count -= static_cast<size_t>(got);
        }
        return true;
    }

private:
    const int mFd;
    const uint64_t mSize;
};

} // namespace

std::unique_ptr<IByteSource> OpenFileByteSource(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileByteSource>(fd, static_cast<uint64_t>(st.st_size));
}

} // namespace velkor::lumivar::io::quicktime
