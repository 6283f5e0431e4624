#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace velkor::lumivar::io::quicktime {

// Random access to the bytes of one container file. Reads are positioned (no shared cursor), so
// several threads may read at once.
class IByteSource {
public:
    virtual ~IByteSource() = default;
    [[nodiscard]] virtual uint64_t Size() const = 0;
    // Reads exactly count bytes at offset into dst; false when the range is not wholly inside the source
    // or the read fails.
    [[nodiscard]] virtual bool ReadAt(uint64_t offset, void* dst, size_t count) const = 0;
};

// A file opened once for reading; every read is one pread on its descriptor.
[[nodiscard]] std::unique_ptr<IByteSource> OpenFileByteSource(const std::filesystem::path& path);

// Bytes held in memory (tests, fuzzing).
class MemoryByteSource final : public IByteSource {
public:
    explicit MemoryByteSource(std::vector<uint8_t> bytes) : mBytes(std::move(bytes)) {}
    [[nodiscard]] uint64_t Size() const override { return mBytes.size(); }
    [[nodiscard]] bool ReadAt(uint64_t offset, void* dst, size_t count) const override;

private:
    std::vector<uint8_t> mBytes;
};

} // namespace velkor::lumivar::io::quicktime
