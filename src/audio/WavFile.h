#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace velkor::lumivar::audio {

// A RIFF, RF64 or BW64 WAVE file: its format chunk and the place of its sample data. The file stays
// open for the object's life and frames are read with pread, so reads need no seek state.
//
// Opening walks the chunks and refuses (std::runtime_error with a short text) anything that cannot be
// read as PCM frames of a known size: a header other than RIFF/RF64/BW64 + WAVE (RIFX included), an
// RF64/BW64 file without a usable ds64 chunk, no fmt or data chunk, a short fmt chunk, zero channels,
// rate or bits, and a block align other than channels x ceil(bits / 8).
class WavFile final {
public:
    enum class eContainer { RIFF, RF64, BW64 };

    // Format tags as written in fmt (or in the sub-format of an extensible fmt).
    static constexpr uint16_t FORMAT_TAG_UNKNOWN = 0x0000;
    static constexpr uint16_t FORMAT_TAG_PCM = 0x0001;
    static constexpr uint16_t FORMAT_TAG_IEEE_FLOAT = 0x0003;
    static constexpr uint16_t FORMAT_TAG_EXTENSIBLE = 0xFFFE;

    explicit WavFile(const std::filesystem::path& path);
    ~WavFile();
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    [[nodiscard]] eContainer Container() const { return mContainer; }
    [[nodiscard]] uint16_t FormatTag() const { return mFormatTag; }
    // The tag that says how samples are coded: the sub-format's tag for an extensible fmt whose GUID
    // is the standard base GUID, FORMAT_TAG_UNKNOWN for any other GUID, else the fmt tag itself.
    [[nodiscard]] uint16_t EffectiveFormatTag() const { return mEffectiveFormatTag; }
    [[nodiscard]] uint16_t Channels() const { return mChannels; }
    [[nodiscard]] uint32_t SampleRate() const { return mSampleRate; }
    // Container bits per sample (the fmt field; an extensible fmt's valid-bits field is not used).
    [[nodiscard]] uint16_t BitsPerSample() const { return mBitsPerSample; }
    [[nodiscard]] uint16_t BlockAlign() const { return mBlockAlign; }
    [[nodiscard]] uint64_t DataOffset() const { return mDataOffset; }
    // The data chunk's size, clamped to the bytes present in the file.
    [[nodiscard]] uint64_t DataSize() const { return mDataSize; }
    [[nodiscard]] uint64_t FrameCount() const { return mDataSize / mBlockAlign; }

    // Reads up to count frames starting at frame into dst (room for count x BlockAlign bytes) as
    // raw bytes; answers the frames read, fewer at the end of the data or on a failed read.
    [[nodiscard]] uint64_t Read(uint64_t frame, uint64_t count, uint8_t* dst) const;

private:
    struct Ds64Entry {
        uint32_t id;
        uint64_t size;
    };

    void Parse();
    void ReadDs64(uint64_t& offset);
    void ParseFmt(uint64_t offset, uint64_t available);
    // Reads exactly count bytes at offset; false when the file has fewer.
    [[nodiscard]] bool ReadAt(uint64_t offset, void* dst, size_t count) const;

    int mFd = -1;
    uint64_t mFileSize = 0;
    eContainer mContainer = eContainer::RIFF;
    uint64_t mDs64DataSize = 0;
    std::vector<Ds64Entry> mDs64Table;
    bool mHaveFmt = false;
    bool mHaveData = false;
    uint16_t mFormatTag = 0;
    uint16_t mEffectiveFormatTag = FORMAT_TAG_UNKNOWN;
    uint16_t mChannels = 0;
    uint32_t mSampleRate = 0;
    uint16_t mBitsPerSample = 0;
    uint16_t mBlockAlign = 0;
    uint64_t mDataOffset = 0;
    uint64_t mDataSize = 0;
};

} // namespace velkor::lumivar::audio
