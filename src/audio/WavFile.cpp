#include "audio/WavFile.h"

#include "core/ByteView.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkor::lumivar::audio {
namespace {

constexpr uint32_t FourCC(const char (&text)[5]) {
    // Kept in file order (little-endian read of the four characters).
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

constexpr uint32_t kRiff = FourCC("RIFF");
constexpr uint32_t kRf64 = FourCC("RF64");
constexpr uint32_t kBw64 = FourCC("BW64");
constexpr uint32_t kWave = FourCC("WAVE");
constexpr uint32_t kDs64 = FourCC("ds64");
constexpr uint32_t kFmt = FourCC("fmt ");
constexpr uint32_t kData = FourCC("data");

constexpr uint64_t kChunkHeader = 8;
constexpr uint64_t kDs64Fixed = 28;   // RIFF size, data size, sample count (u64 each), table length
constexpr uint64_t kDs64Entry = 12;   // 4cc + u64 size
constexpr uint64_t kFmtBasic = 16;
constexpr uint64_t kFmtExtensible = 40;
constexpr uint16_t kExtensibleExtra = 22;
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

// The 14 bytes that follow the format tag in KSDATAFORMAT_SUBTYPE_* GUIDs
// (xxxxxxxx-0000-0010-8000-00AA00389B71, stored little-endian).
constexpr std::array<uint8_t, 14> kBaseGuidTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

[[noreturn]] void Refuse(const char* why) { throw std::runtime_error(why); }

} // namespace

WavFile::WavFile(const std::filesystem::path& path) {
    mFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (mFd < 0) {
        throw std::runtime_error(std::string("cannot open WAV file: ") + std::strerror(errno));
    }
    try {
        Parse();
    } catch (...) {
        ::close(mFd);
        mFd = -1;
        throw;
    }
}

WavFile::~WavFile() {
    if (mFd >= 0) {
        ::close(mFd);
    }
}

bool WavFile::ReadAt(uint64_t offset, void* dst, size_t count) const {
    if (offset > mFileSize || count > mFileSize - offset) {
        return false;
    }
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(mFd, out + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

void WavFile::Parse() {
    struct stat info {};
    if (::fstat(mFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Refuse("not a regular file");
    }
    mFileSize = static_cast<uint64_t>(info.st_size);

    std::array<uint8_t, 12> header{};
    if (!ReadAt(0, header.data(), header.size())) {
        Refuse("file too short for a WAVE header");
    }
    const core::ByteView headerView(header.data(), header.size());
    // The u32 size after the magic is never used: real files carry wrong ones.
    const uint32_t magic = headerView.U32(0);
    if (magic == kRiff) {
        mContainer = eContainer::RIFF;
    } else if (magic == kRf64) {
        mContainer = eContainer::RF64;
    } else if (magic == kBw64) {
        mContainer = eContainer::BW64;
    } else {
        Refuse("not a RIFF, RF64 or BW64 file");
    }
    if (headerView.U32(8) != kWave) {
        Refuse("not a WAVE file");
    }

    uint64_t offset = header.size();
    if (mContainer != eContainer::RIFF) {
        ReadDs64(offset);
    }

    // Once both chunks are found nothing later can change the outcome (the first of each wins), so
    // the walk stops there rather than stepping through whatever trails the data.
    while (!(mHaveFmt && mHaveData)) {
        std::array<uint8_t, kChunkHeader> chunk{};
        if (!ReadAt(offset, chunk.data(), chunk.size())) {
            break;  // a cut chunk header ends the walk
        }
        const core::ByteView chunkView(chunk.data(), chunk.size());
        const uint32_t id = chunkView.U32(0);
        const uint32_t size32 = chunkView.U32(4);
        uint64_t size = size32;
        if (mContainer != eContainer::RIFF && size32 == kUnknownSize) {
            if (id == kData) {
                size = mDs64DataSize;
            } else {
                const auto entry = std::find_if(mDs64Table.begin(), mDs64Table.end(),
                                                [id](const Ds64Entry& e) { return e.id == id; });
                if (entry == mDs64Table.end()) {
                    Refuse("chunk size missing from the ds64 table");
                }
                size = entry->size;
            }
        }
        const uint64_t body = offset + kChunkHeader;
        const uint64_t present = mFileSize - body;
        if (id == kFmt && !mHaveFmt) {
            ParseFmt(body, std::min(size, present));
        } else if (id == kData && !mHaveData) {
            mHaveData = true;
            mDataOffset = body;
            // Clamped: a cut recording reads to its end.
            mDataSize = std::min(size, present);
        }
        if (size > present) {
            break;  // the chunk runs past the end of the file
        }
        // Odd sizes are followed by a pad byte; a missing final pad simply ends the walk.
        offset = body + size + (size & 1);
    }

    if (!mHaveFmt) {
        Refuse("no fmt chunk");
    }
    if (!mHaveData) {
        Refuse("no data chunk");
    }
    if (mChannels == 0) {
        Refuse("zero channels");
    }
    if (mSampleRate == 0) {
        Refuse("zero sample rate");
    }
    if (mBitsPerSample == 0) {
        Refuse("zero bits per sample");
    }
    const uint32_t frameBytes = uint32_t{mChannels} * ((uint32_t{mBitsPerSample} + 7) / 8);
    if (mBlockAlign != frameBytes) {
        Refuse("block align does not match channels and bits");
    }
}

void WavFile::ReadDs64(uint64_t& offset) {
    std::array<uint8_t, kChunkHeader + kDs64Fixed> fixed{};
    std::array<uint8_t, kChunkHeader> chunk{};
    if (!ReadAt(offset, chunk.data(), chunk.size()) || core::ByteView(chunk.data(), chunk.size()).U32(0) != kDs64) {
        Refuse("RF64/BW64 file without a ds64 chunk");
    }
    const uint64_t size = core::ByteView(chunk.data(), chunk.size()).U32(4);
    if (size < kDs64Fixed) {
        Refuse("ds64 chunk too short");
    }
    if (!ReadAt(offset, fixed.data(), fixed.size())) {
        Refuse("ds64 chunk cut");
    }
    core::ByteReader reader(core::ByteView(fixed.data(), fixed.size()));
    reader.Skip(kChunkHeader);
    (void)reader.U64();  // RIFF size: never needed
    mDs64DataSize = reader.U64();
    (void)reader.U64();  // sample count: never used (real files hold nonsense there)
    const uint64_t tableLength = reader.U32();
    if (tableLength > (size - kDs64Fixed) / kDs64Entry) {
        Refuse("ds64 table longer than its chunk");
    }
    const uint64_t tableOffset = offset + kChunkHeader + kDs64Fixed;
    // Bounded by the chunk (checked above) and by the bytes present, so never more than the file holds.
    if (tableLength * kDs64Entry > mFileSize - tableOffset) {
        Refuse("ds64 chunk cut");
    }
    std::vector<uint8_t> table(static_cast<size_t>(tableLength * kDs64Entry));
    if (!table.empty() && !ReadAt(tableOffset, table.data(), table.size())) {
        Refuse("ds64 chunk cut");
    }
    core::ByteReader entries(core::ByteView(table.data(), table.size()));
    mDs64Table.reserve(static_cast<size_t>(tableLength));
    for (uint64_t i = 0; i < tableLength; ++i) {
        const uint32_t id = entries.U32();
        mDs64Table.push_back({id, entries.U64()});
    }
    offset += kChunkHeader + size + (size & 1);
}

void WavFile::ParseFmt(uint64_t offset, uint64_t available) {
    if (available < kFmtBasic) {
        Refuse("fmt chunk too short");
    }
    std::array<uint8_t, kFmtExtensible> bytes{};
    const size_t want = static_cast<size_t>(std::min<uint64_t>(available, bytes.size()));
    if (!ReadAt(offset, bytes.data(), want)) {
        Refuse("fmt chunk cut");
    }
    const core::ByteView fmt(bytes.data(), want);
    mHaveFmt = true;
    mFormatTag = fmt.U16(0);
    mChannels = fmt.U16(2);
    mSampleRate = fmt.U32(4);
    // Byte rate (offset 8) is derived data; nothing reads it.
    mBlockAlign = fmt.U16(12);
    mBitsPerSample = fmt.U16(14);
    mEffectiveFormatTag = mFormatTag;
    if (mFormatTag == FORMAT_TAG_EXTENSIBLE) {
        // cbSize is read only here: plain fmt chunks often carry garbage or padding after 16 bytes.
        if (want < kFmtExtensible) {
            Refuse("extensible fmt chunk too short");
        }
        if (fmt.U16(16) < kExtensibleExtra) {
            Refuse("extensible fmt chunk with a short extension");
        }
        const auto tail = fmt.Bytes(26, kBaseGuidTail.size());
        mEffectiveFormatTag = std::equal(tail.begin(), tail.end(), kBaseGuidTail.begin())
                                  ? fmt.U16(24)
                                  : FORMAT_TAG_UNKNOWN;
    }
}

uint64_t WavFile::Read(uint64_t frame, uint64_t count, uint8_t* dst) const {
    const uint64_t frames = FrameCount();
    if (frame >= frames || count == 0) {
        return 0;
    }
    // frame < frames and count <= frames - frame keep both products within the data size.
    count = std::min(count, frames - frame);
    const uint64_t offset = mDataOffset + frame * mBlockAlign;
    const uint64_t bytes = count * mBlockAlign;
    uint64_t done = 0;
    while (done < bytes) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(bytes - done, 1u << 30));
        const ssize_t got = ::pread(mFd, dst + done, step, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<uint64_t>(got);
    }
    return done / mBlockAlign;
}

} // namespace velkor::lumivar::audio
