#pragma once

// The metadata model common to every clip format. The format readers derive from MetadataRaw and fill
// its fields while a clip loads; everyone else reads through the IMetadata operations.

#include "core/Codec.h"
#include "core/ColorProfile.h"
#include "core/Types.h"
#include "core/Rational.h"
#include "core/Timecode.h"

#include <glm/glm.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace velkor::lumivar {

// The layout of a clip's decoded raw samples. RAW_FORMAT_NOT_SET (all bits) means "not set";
// 0 is a valid format.
enum eRawFormat : u32 {
    RAW_FORMAT_LINEAR_8 = 0,
    RAW_FORMAT_CFA_8 = 1,
    RAW_FORMAT_LINEAR_16 = 2,
    RAW_FORMAT_CFA_16 = 3,
    RAW_FORMAT_SINGLE_16 = 4,
    RAW_FORMAT_RGBA_16 = 5,
    RAW_FORMAT_NOT_SET = 0xFFFFFFFFu,
};

// The colour of the top-left 2 x 2 cell of the sensor mosaic, row by row.
enum eCfaPattern : u32 {
    CFA_PATTERN_NONE = 0,
    CFA_PATTERN_RGGB = 1,
    CFA_PATTERN_BGGR = 2,
    CFA_PATTERN_GBRG = 3,
    CFA_PATTERN_GRBG = 4,
    CFA_PATTERN_UNSUPPORTED = 5,
};

} // namespace velkor::lumivar

namespace velkor::lumivar::io {

class IMetadata {
public:
    virtual ~IMetadata() = default;
    [[nodiscard]] virtual std::string Name() const = 0;
    [[nodiscard]] virtual u64 FrameCount() const = 0;
    [[nodiscard]] virtual decoders::eCodec Codec() const = 0;
    // Whether the frames are lossily compressed.
    [[nodiscard]] virtual bool IsLossy() const = 0;
    [[nodiscard]] virtual maths::Rational Framerate() const = 0;
    [[nodiscard]] virtual std::optional<Timecode> StartTimecode() const = 0;
    // The image as stored in the file.
    [[nodiscard]] virtual glm::ivec2 Dimensions() const = 0;
    // The decoded raw buffer and GPU raw image (tiled files are padded to whole tiles).
    [[nodiscard]] virtual glm::ivec2 StoredDimensions() const = 0;
    // The developed frame: the size reported to the host and the base of every output size.
    [[nodiscard]] virtual glm::ivec2 ActiveDimensions() const = 0;
    [[nodiscard]] virtual glm::ivec2 OutputDimensions() const = 0;
    [[nodiscard]] virtual u32 Orientation() const = 0;
    [[nodiscard]] virtual u64 BitsPerSample() const = 0;
    [[nodiscard]] virtual eRawFormat RawFormat() const = 0;
    [[nodiscard]] virtual float BaselineExposure() const = 0;
    [[nodiscard]] virtual std::optional<int> ISO() const = 0;
    [[nodiscard]] virtual std::optional<int> ExposureIndex() const = 0;
    // The clip's colour profile, owned by the metadata object, or null.
    [[nodiscard]] virtual const maths::color::IProfile* Profile() const = 0;
    // Horizontal and vertical pixel scale; x / y is the pixel aspect ratio.
    [[nodiscard]] virtual glm::vec2 DefaultScale() const = 0;
    // The number that the clip's first frame carries.
    [[nodiscard]] virtual u64 FirstFrameNumber() const = 0;
};

// The fields common to all formats. Not constructible on its own.
class Metadata : public IMetadata {
public:
    [[nodiscard]] std::string Name() const override { return name; }
    [[nodiscard]] u64 FrameCount() const override { return frameCount; }
    [[nodiscard]] maths::Rational Framerate() const override { return framerate; }
    [[nodiscard]] std::optional<Timecode> StartTimecode() const override { return startTimecode; }
    [[nodiscard]] glm::ivec2 Dimensions() const override { return dimensions; }
    [[nodiscard]] glm::ivec2 StoredDimensions() const override { return storedDimensions; }
    [[nodiscard]] glm::ivec2 ActiveDimensions() const override { return dimensions; }
    [[nodiscard]] glm::ivec2 OutputDimensions() const override {
        const glm::ivec2 size = Dimensions();
        return glm::ivec2(size.x, size.y);
    }
    [[nodiscard]] u32 Orientation() const override { return orientation; }
    [[nodiscard]] u64 BitsPerSample() const override { return bitsPerSample; }
    [[nodiscard]] eRawFormat RawFormat() const override { return rawFormat; }
    [[nodiscard]] float BaselineExposure() const override { return baselineExposure; }
    [[nodiscard]] std::optional<int> ISO() const override { return iso; }
    [[nodiscard]] std::optional<int> ExposureIndex() const override { return exposureIndex; }

protected:
    Metadata(const glm::ivec2& dimensions, const std::optional<glm::ivec2>& storedDimensions)
        : dimensions(dimensions), storedDimensions(storedDimensions.value_or(dimensions)) {}

    std::string name;
    u64 frameCount = 0;
    maths::Rational framerate{0, 1};
    std::optional<Timecode> startTimecode;
    glm::ivec2 dimensions;
    glm::ivec2 storedDimensions;
    u32 orientation = 0;
    u64 bitsPerSample = 0;
    eRawFormat rawFormat = RAW_FORMAT_NOT_SET;
    float baselineExposure = 0.0f;
    std::optional<int> iso;
    std::optional<int> exposureIndex;
};

// x, y, width and height of the active area inside the stored image.
using CropRect = std::array<u32, 4>;

// What raw sensor data adds. The format readers derive from it.
class MetadataRaw : public Metadata {
public:
    MetadataRaw(eCfaPattern cfaPattern, const glm::ivec2& dimensions,
                const std::optional<glm::ivec2>& storedDimensions = std::nullopt)
        : Metadata(dimensions, storedDimensions), cfaPattern(cfaPattern) {}

    // The sample value of full exposure.
    [[nodiscard]] virtual u16 WhiteLevel() const = 0;
    // The sample value of black.
    [[nodiscard]] virtual u16 BlackLevel() const = 0;
    [[nodiscard]] virtual std::optional<CropRect> CropRectangle() const { return cropRectangle; }

    // Both go through the virtual operations, so a subclass overriding CropRectangle or Dimensions
    // changes them too. Crop sanity is the format's business.
    [[nodiscard]] glm::ivec2 ActiveDimensions() const override { return CroppedDimensions(); }
    [[nodiscard]] glm::ivec2 OutputDimensions() const override { return CroppedDimensions(); }

    [[nodiscard]] const std::vector<u16>& LinearizationTable() const { return linearizationTable; }

    // Read directly by the raw pipeline.
    eCfaPattern cfaPattern;

protected:
    std::vector<u16> linearizationTable;
    std::optional<CropRect> cropRectangle;

private:
    [[nodiscard]] glm::ivec2 CroppedDimensions() const {
        if (const auto crop = CropRectangle()) {
            return glm::ivec2(static_cast<int>((*crop)[2]), static_cast<int>((*crop)[3]));
        }
        return Dimensions();
    }
};

} // namespace velkor::lumivar::io
