/*
 * Fills a RawImage with one frame's undeveloped samples and returns an empty text on success, else
 * the reason; exceptions thrown inside ReadRawFrame come back as text too. A regular file ending
 * in .mov goes to ReadMovFrame, which loads the decoder library from the given folder, decodes the
 * frame and copies its rows without the decoder's row padding. A folder is opened as a numbered
 * DNG clip: the index is checked against the metadata's frame count, the frame's file is found and
 * decoded, and its padded image is copied row by row through the frame's linearisation table.
 */
#include "host/cli/RawFrame.h"

#include "clip/ClipDNG.h"
#include "core/Metadata.h"
#include "io/dng/ReaderDNG.h"
#include "io/prraw/PRRawLibrary.h"
#include "io/prraw/ReaderPRRaw.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace velkor::lumivar::hostcli {

namespace {

std::string ReadMovFrame(const std::filesystem::path& path, uint64_t index, RawImage& out,
                         const std::filesystem::path& decoderFolder) {
    std::string error;
    if (!io::prraw::Load(decoderFolder, &error))
        return "cannot load the ProRes RAW decoder library from " + decoderFolder.string() + ": " + error;
    io::prraw::ReaderPRRaw reader(path);
    if (!reader.IsValid())
        return path.string() + " holds no ProRes RAW video";
    std::vector<uint8_t> bytes;
    uint64_t pitch = 0;
    if (const core::eError result = reader.DecodeVideoFrame(index, bytes, &pitch, nullptr, nullptr);
        result != core::ERROR_NONE)
        return "cannot decode frame " + std::to_string(index) + " of " + path.string() + " (error " +
               std::to_string(result) + ")";
    const glm::ivec2 size = reader.Dimensions();
    // Two bytes per sample. The width is clamped at 0 so that a negative width cannot wrap here
    // before the check below refuses it.
    const uint64_t rowBytes = uint64_t(std::max(size.x, 0)) * 2;
    // The last row needs only rowBytes, not a whole pitch. For example, 74 samples wide (148 row
    // bytes), 42 rows and a pitch of 160 need 41 × 160 + 148 = 6708 bytes.
    if (size.x <= 0 || size.y <= 0 || pitch < rowBytes || bytes.size() < (uint64_t(size.y) - 1) * pitch + rowBytes)
        return "the decoded samples of frame " + std::to_string(index) + " are short";
    out.width = static_cast<uint32_t>(size.x);
    out.height = static_cast<uint32_t>(size.y);
    out.samples.resize(size_t{out.width} * out.height);
    for (uint32_t y = 0; y < out.height; ++y)
        std::memcpy(out.samples.data() + size_t{y} * out.width, bytes.data() + y * pitch, rowBytes);
    return {};
}

} // namespace

std::string ReadRawFrame(const std::filesystem::path& clipPath, uint64_t index, RawImage& out,
                         const std::filesystem::path& decoderFolder) {
    // Cleared first, so every early return leaves an empty image.
    out = {};
    try {
        std::error_code error;
        // The error_code overloads report filesystem failures through `error` instead of throwing.
        // Any path that is not a .mov file must be a directory.
        if (std::filesystem::is_regular_file(clipPath, error) && clipPath.extension() == ".mov")
            return ReadMovFrame(clipPath, index, out, decoderFolder);
        if (!std::filesystem::is_directory(clipPath, error))
            return clipPath.string() + " is not a CinemaDNG clip folder or a .mov file";
        clip::ClipDNG clip(clipPath.string());
        if (clip.Open() != core::ERROR_NONE)
            return "cannot open the clip " + clipPath.string() + " (no numbered .dng frames?)";
        if (clip.LoadMetadata(std::nullopt) != core::ERROR_NONE || !clip.Metadata())
            return "cannot read the clip's metadata from " + clip.FirstFramePath();
        const uint64_t count = clip.Metadata()->FrameCount();
        if (index >= count)
            return "frame " + std::to_string(index) + " is outside the clip (" + std::to_string(count) + " frames)";
        std::string framePath;
        // The file number is the metadata's first frame number plus the index: first frame 1 and
        // index 5 give frame 6.
        if (clip.FrameFileName(clip.Metadata()->FirstFrameNumber() + index, framePath) != core::ERROR_NONE)
            return "no file name for frame " + std::to_string(index);
        io::dng::ReaderDNG reader(framePath);
        if (!reader.IsValid())
            return "cannot read " + framePath + " as a DNG frame";
        if (reader.SamplesPerPixel() != 1)
            return framePath + " holds " + std::to_string(reader.SamplesPerPixel()) +
                   " samples per pixel; only mosaic (one sample per pixel) images are written";
        std::vector<uint8_t> bytes, scratch;
        if (const core::eError result = reader.ReadImageData(bytes, false, scratch, nullptr); result != core::ERROR_NONE)
            return "cannot decode the samples of " + framePath + " (error " + std::to_string(result) + ")";
        const glm::ivec2 size = reader.ImageDimensions();
        const glm::ivec2 padded = reader.PaddedDimensions();
        // Only uncompressed data of at most 8 bits is one byte per sample. Lossless JPEG and wider
        // data are read as 16-bit words in host byte order.
        const uint32_t bytesPerSample = reader.Compression() == 1 && reader.BitsPerSample() <= 8 ? 1 : 2;
        const size_t paddedSamples = size_t(padded.x) * size_t(padded.y);
        // The check is against the padded size, because the sample lambda strides by padded.x. A
        // tiled frame is padded up to whole tiles.
        if (size.x <= 0 || size.y <= 0 || bytes.size() < paddedSamples * bytesPerSample)
            return "the decoded samples of " + framePath + " are short";
        auto sample = [&](size_t at) -> uint16_t {
            if (bytesPerSample == 1)
                return bytes[at];
            uint16_t v;
            std::memcpy(&v, bytes.data() + at * 2, 2);
            return v;
        };
        // A frame's own linearisation table maps each stored code, as dcraw applies it: code v reads
        // entry v, and a code past the table's end its last entry.
        const std::vector<uint16_t> table = reader.LinearizationTable();
        auto linearised = [&table](uint16_t code) -> uint16_t {
            return table.empty() ? code : table[std::min<size_t>(code, table.size() - 1)];
        };
        // The padded image row by row (tiles in their places): cut the padding at the edges.
        out.width = static_cast<uint32_t>(size.x);
        out.height = static_cast<uint32_t>(size.y);
        out.samples.resize(size_t{out.width} * out.height);
        for (uint32_t y = 0; y < out.height; ++y) {
            for (uint32_t x = 0; x < out.width; ++x)
                out.samples[size_t{y} * out.width + x] = linearised(sample(size_t{y} * size_t(padded.x) + x));
        }
        return {};
    } catch (const std::exception& e) {
        // Cleared again because the exception may come after out was partly filled.
        out = {};
        return "cannot read the clip " + clipPath.string() + ": " + e.what();
    }
}

} // namespace velkor::lumivar::hostcli
