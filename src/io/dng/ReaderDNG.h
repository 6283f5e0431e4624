#pragma once

#include "core/Error.h"
#include "core/Metadata.h"
#include "core/Rational.h"
#include "io/dng/IfdEntries.h"

#include <glm/glm.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct tiff TIFF;

namespace velkor::lumivar::core {
class ThreadPool;
}

namespace velkor::lumivar::io::dng {

// Bytes of one decoded sample of a raw format; throws "Unhandled Raw format" for others.
[[nodiscard]] uint32_t RawFormatBytesPerSample(eRawFormat format);

// One DNG frame file: finds the full-resolution raw directory, answers tag questions (each answer
// read once and cached) and reads the frame's samples. libtiff walks the directories and reports the
// layout; DNG tags that libtiff does not know (or knows with a too narrow count) are read from the
// directory entries themselves, every offset and count checked against the file.
class ReaderDNG final {
public:
    enum class eDirectory { IFD0, RAW, EXIF };

    explicit ReaderDNG(const std::string& path);
    // A frame held in memory (the bytes must outlive the reader).
    ReaderDNG(const uint8_t* data, uint64_t size);
    ~ReaderDNG();
    struct Client;
    ReaderDNG(const ReaderDNG&) = delete;
    ReaderDNG& operator=(const ReaderDNG&) = delete;

    // Largest single allocation libtiff may make for this file, and the largest frame we decode.
    static constexpr uint64_t kMaxLibtiffAllocation = 256ull << 20;
    static constexpr uint64_t kMaxOutputBytes = 1ull << 30;

    // Lowers the frame-size cap (fuzzing and tests run under tight memory limits).
    void SetMaxOutputBytes(uint64_t bytes) { mMaxOutputBytes = std::min(bytes, kMaxOutputBytes); }

    [[nodiscard]] bool IsValid() const { return mHandle != nullptr && mFound; }
    [[nodiscard]] bool Found() const { return mFound; }
    [[nodiscard]] const std::string& Path() const { return mPath; }

    [[nodiscard]] glm::ivec2 ImageDimensions() const;
    [[nodiscard]] glm::ivec2 PaddedDimensions() const;
    [[nodiscard]] uint64_t BitsPerSample() const;
    [[nodiscard]] int32_t Compression() const;
    [[nodiscard]] bool IsLinearRaw() const;
    [[nodiscard]] eRawFormat RawFormat() const;
    [[nodiscard]] eCfaPattern CFAPattern() const;
    [[nodiscard]] glm::ivec2 CFARepeatPatternDim() const;
    [[nodiscard]] bool IsTiled() const;
    [[nodiscard]] glm::ivec2 TileDimensions() const;
    [[nodiscard]] uint64_t NumberOfTiles() const;
    [[nodiscard]] uint64_t NumberOfStrips() const;
    [[nodiscard]] uint32_t SamplesPerPixel() const;
    [[nodiscard]] std::vector<uint16_t> LinearizationTable() const;
    [[nodiscard]] int64_t BlackLevel() const;
    [[nodiscard]] uint32_t WhiteLevel() const;
    [[nodiscard]] bool ContainsFramerate() const;
    [[nodiscard]] maths::Rational Framerate() const;
    [[nodiscard]] bool ContainsISO() const;
    [[nodiscard]] int ISO() const;
    [[nodiscard]] bool ContainsExposureIndex() const;
    [[nodiscard]] int ExposureIndex() const;
    [[nodiscard]] float BaselineExposure() const;
    [[nodiscard]] std::string UniqueCameraModel() const;
    [[nodiscard]] bool ContainsTimecode() const;
    [[nodiscard]] uint64_t Timecode() const;
    [[nodiscard]] glm::vec2 DefaultScale() const;
    [[nodiscard]] std::optional<glm::ivec2> DefaultCropOrigin() const;
    [[nodiscard]] std::optional<glm::ivec2> DefaultCropSize() const;
    // (top, left, bottom, right)
    [[nodiscard]] std::array<uint32_t, 4> ActiveArea() const;
    [[nodiscard]] bool ContainsActiveArea() const;
    [[nodiscard]] uint16_t Orientation() const;
    [[nodiscard]] bool RequiresLibjpeg() const;

    // The entry of a tag in one directory (EXIF only when the file has an EXIF directory), or null.
    [[nodiscard]] const IfdEntry* Entry(eDirectory directory, uint16_t tag) const;

    // Fills output with the frame's samples, the padded image row by row (tiles in their places), one
    // or two bytes a sample (grown, never shrunk; scratch likewise). The pool may be empty. Returns 0, 21 (failed or short reads, bad byte counts), 27 (a layout not decoded here)
    // or the segment decoder's code.
    [[nodiscard]] core::eError ReadImageData(std::vector<uint8_t>& output, bool useLibjpeg, std::vector<uint8_t>& scratch,
                                             const std::shared_ptr<core::ThreadPool>& pool);

private:
    struct Segment {
        uint64_t offset = 0;
        uint64_t count = 0;
    };
    // Where the segments' samples go in the padded frame: segment i is a width x height rectangle,
    // `across` to a band, in rows `stride` samples apart.
    struct SegmentGrid {
        uint64_t width = 0, height = 0, across = 1, stride = 0;
        [[nodiscard]] uint64_t Origin(uint64_t i) const { return (i / across) * height * stride + (i % across) * width; }
        // Row r of the segments' rows taken one segment after another.
        [[nodiscard]] uint64_t RowOrigin(uint64_t r) const { return Origin(r / height) + (r % height) * stride; }
    };
    void Init();
    void ToRaw() const;
    [[nodiscard]] const IfdDirectory& Directory(eDirectory directory) const;
    [[nodiscard]] const IfdEntry* FirstOf(std::initializer_list<eDirectory> directories, uint16_t tag) const;
    [[nodiscard]] bool Segments(std::vector<Segment>& out) const;
    [[nodiscard]] bool ValidSegment(const Segment& s) const;
    [[nodiscard]] bool ReadSegment(const Segment& s, uint8_t* buffer) const;
    [[nodiscard]] core::eError ReadUncompressedImageData(std::vector<uint8_t>& output, std::vector<uint8_t>& scratch,
                                                         const std::vector<Segment>& segments);
    [[nodiscard]] core::eError DecodeCompressedImageData(std::vector<uint8_t>& output, bool useLibjpeg,
                                                         std::vector<uint8_t>& scratch,
                                                         const std::vector<Segment>& segments);
    [[nodiscard]] core::eError DecodeCompressedImageDataMulticore(std::vector<uint8_t>& output, bool useLibjpeg,
                                                                  std::vector<uint8_t>& scratch,
                                                                  const std::vector<Segment>& segments,
                                                                  core::ThreadPool& pool);
    [[nodiscard]] bool CompressedLayout(SegmentGrid& grid, uint64_t& outputBytes, size_t segmentCount) const;

    std::shared_ptr<Client> mClient;
    TIFF* mHandle = nullptr;
    int mFd = -1;
    std::string mPath;
    ByteSource mSource;
    core::eByteOrder mOrder = core::eByteOrder::LITTLE_ENDIAN_ORDER;
    bool mFound = false;
    uint64_t mIfd0Offset = 0;
    uint64_t mRawOffset = 0;
    std::optional<uint64_t> mExifOffset;
    mutable uint64_t mCurrentDirectory = 0;
    uint64_t mMaxOutputBytes = kMaxOutputBytes;
    mutable std::optional<IfdDirectory> mIfd0, mRaw, mExif;
    mutable std::optional<std::vector<uint16_t>> mLinearization;
};

// Free tag readers over one directory of a reader (the colour profile's adapter reads IFD0).
// Values of an integer, rational or floating-point tag; empty when absent or without values.
[[nodiscard]] std::vector<float> ReadTagFloats(const ReaderDNG& reader, ReaderDNG::eDirectory directory, uint16_t tag,
                                               std::optional<uint32_t> maxCount = std::nullopt);
// Nine values stored row by row; throws "Invalid TIFF read request, tag N not present" when fewer.
[[nodiscard]] glm::mat3 ReadTagMatrix3(const ReaderDNG& reader, ReaderDNG::eDirectory directory, uint16_t tag);
// The first value; the fallback when absent; without one, throws "... tag N not present".
[[nodiscard]] uint16_t ReadTagU16(const ReaderDNG& reader, ReaderDNG::eDirectory directory, uint16_t tag,
                                  std::optional<uint16_t> fallback = std::nullopt);

// The "present but unreadable" / "missing" text of a tag.
[[nodiscard]] std::string TagNotPresent(uint32_t tag);

} // namespace velkor::lumivar::io::dng
