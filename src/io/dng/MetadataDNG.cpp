/*
 * Builds a CinemaDNG clip's metadata from one frame's ReaderDNG. The MetadataRaw base takes the
 * CFA pattern and the image and padded sizes. The constructor then copies the storage layout,
 * levels, colour profile, exposure, timecode and crop values from the reader. It takes the frame
 * range from the clip's first and last frame paths. Errors thrown by reader accessors or by the
 * profile pass straight out of the constructor.
 */
#include "io/dng/MetadataDNG.h"

#include "clip/IClip.h"
#include "core/Logger.h"
#include "io/NearestStandardISO.h"
#include "io/dng/ColorTagsDNG.h"
#include "maths/color/ProfileDNG.h"

#include <algorithm>

namespace velkor::lumivar::io::dng {

namespace {

// 24000/1001 when a frame names no rate.
constexpr maths::Rational kDefaultFramerate{24000, 1001};

// Clamps instead of wrapping: -5 becomes 0 and 70000 becomes 65535.
u16 Narrow(int64_t v) { return static_cast<u16>(std::clamp<int64_t>(v, 0, 65535)); }

} // namespace

// Only the low 32 bits reach the SMPTE decoder; the upper half of the value is dropped.
Timecode DecodeTimecode(uint64_t timeCodes) {
    std::optional<Timecode> t;
    DecodeSmpteTimecode(t, static_cast<uint32_t>(timeCodes));
    return *t;
}

MetadataDNG::MetadataDNG(const ReaderDNG& reader, const clip::IClipSequence& clip, const std::string& firstFramePath,
                         const std::string& lastFramePath)
    : MetadataRaw(reader.CFAPattern(), reader.ImageDimensions(), reader.PaddedDimensions()) {
    // The reader reports a rate only when both numerator and denominator are positive, so a zero
    // or missing rate also falls back to the default.
    framerate = reader.ContainsFramerate() ? reader.Framerate() : kDefaultFramerate;
    bitsPerSample = reader.BitsPerSample();
    rawFormat = reader.RawFormat();

    cfaRepeatDimensions = reader.CFARepeatPatternDim();
    compression = reader.Compression();
    lossy = reader.RequiresLibjpeg();
    tiled = reader.IsTiled();
    // Strip and tile fields are exclusive: the layout that is not used keeps zero counts and a
    // zero tile size.
    numberOfStrips = tiled ? 0 : reader.NumberOfStrips();
    numberOfTiles = tiled ? reader.NumberOfTiles() : 0;
    tileDimensions = tiled ? reader.TileDimensions() : glm::ivec2(0, 0);

    linearizationTable = reader.LinearizationTable();
    // The reader's black level is a signed 64-bit value and the white level is 32-bit, so both are
    // clamped into u16 here.
    blackLevel = Narrow(reader.BlackLevel());
    whiteLevel = Narrow(reader.WhiteLevel());
    linear = reader.IsLinearRaw();

    // Only CFA data gets a colour profile; for LinearRaw data the profile stays null, and so does
    // Profile().
    if (!linear) profile = std::make_unique<maths::color::ProfileDNG>(ReadDngColorTags(reader), DefaultWhiteBalance);

    baselineExposure = reader.BaselineExposure();
    cameraModel = reader.UniqueCameraModel();
    if (reader.ContainsTimecode()) startTimecode = DecodeTimecode(reader.Timecode());
    defaultScale = reader.DefaultScale();
    const auto cropOrigin = reader.DefaultCropOrigin();
    const auto cropSize = reader.DefaultCropSize();
    activeArea = reader.ActiveArea();
    if (cropOrigin && cropSize) {
        // The crop origin is relative to the active area; kept as stored when the shifted rectangle
        // would leave the active area.
        int64_t x = cropOrigin->x, y = cropOrigin->y;
        const int64_t sx = cropSize->x, sy = cropSize->y;
        // activeArea is top, left, bottom, right, so x shifts by [1] and y by [0]. With area
        // {8,16,1088,1936}, origin (0,0) and size (1920,1080), the shift gives (16,8); 16+1920 ≤
        // 1936 and 8+1080 ≤ 1088, so the shifted origin is kept.
        const int64_t shiftedX = x + activeArea[1], shiftedY = y + activeArea[0];
        if (shiftedX + sx <= activeArea[3] && shiftedY + sy <= activeArea[2]) {
            x = shiftedX;
            y = shiftedY;
        }
        // Negative values become 0 rather than wrapping into large u32 values.
        auto u = [](int64_t v) { return static_cast<u32>(std::clamp<int64_t>(v, 0, UINT32_MAX)); };
        cropRectangle = CropRect{u(x), u(y), u(sx), u(sy)};
    }
    orientation = reader.Orientation();
    if (reader.ContainsISO()) iso = NearestStandardISO(reader.ISO());
    if (reader.ContainsExposureIndex()) exposureIndex = NearestStandardISO(reader.ExposureIndex());

    const std::filesystem::path path = clip.Path();
    // A path ending in a separator has no filename, so the last directory name is used instead,
    // e.g. "clips/A001/" gives "A001".
    name = (path.has_filename() ? path.filename() : path.parent_path().filename()).string();
    i64 first = 0, last = 0;
    if (clip.ParseFrameNumber(firstFramePath, first) == core::ERROR_NONE &&
        clip.ParseFrameNumber(lastFramePath, last) == core::ERROR_NONE && last >= first) {
        firstFrameNumber = first;
        lastFrameNumber = last;
        // The range is inclusive: frames 100 through 149 give 50.
        frameCount = static_cast<u32>(last - first + 1);
    } else {
        // On failure the frame numbers stay 0 and frameCount keeps its prior value; construction
        // still succeeds.
        core::Logger::Log("Warning, failed to determine CinemaDNG sequence duration for clip: " + path.string(),
                          core::LOG_CHANNEL_INFO);
    }
}

} // namespace velkor::lumivar::io::dng
