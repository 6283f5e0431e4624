#pragma once

#include "core/Metadata.h"
#include "io/dng/ReaderDNG.h"

#include <glm/glm.hpp>

#include <array>
#include <memory>
#include <string>

namespace velkor::lumivar::clip {
class IClipSequence;
}

namespace velkor::lumivar::io::dng {

// The SMPTE 12M time address in the low 32 bits of a TimeCodes value (BCD digits, drop-frame bit 6).
[[nodiscard]] Timecode DecodeTimecode(uint64_t timeCodes);

// The metadata of a CinemaDNG clip, read once from one frame file. Raises the reader's and the
// colour profile's errors.
class MetadataDNG final : public MetadataRaw {
public:
    // The frame range comes from the clip's first and last frame paths.
    MetadataDNG(const ReaderDNG& reader, const clip::IClipSequence& clip, const std::string& firstFramePath,
                const std::string& lastFramePath);

    [[nodiscard]] decoders::eCodec Codec() const override { return decoders::CODEC_CINEMADNG; }
    [[nodiscard]] bool IsLossy() const override { return lossy; }
    [[nodiscard]] const maths::color::IProfile* Profile() const override { return profile.get(); }
    [[nodiscard]] glm::vec2 DefaultScale() const override { return defaultScale; }
    [[nodiscard]] u64 FirstFrameNumber() const override { return static_cast<u64>(firstFrameNumber); }
    [[nodiscard]] u16 WhiteLevel() const override { return whiteLevel; }
    [[nodiscard]] u16 BlackLevel() const override { return blackLevel; }

    // Storage layout, read by the decoder instance and its cache workers.
    i64 firstFrameNumber = 0;
    i64 lastFrameNumber = 0;
    glm::ivec2 cfaRepeatDimensions{0, 0};
    i32 compression = 0;
    bool lossy = false;
    u64 numberOfStrips = 0;
    bool tiled = false;
    u64 numberOfTiles = 0;
    glm::ivec2 tileDimensions{0, 0};
    u16 blackLevel = 0;
    u16 whiteLevel = 0;
    bool linear = false;
    std::string cameraModel;
    glm::vec2 defaultScale{1.0f, 1.0f};
    std::array<u32, 4> activeArea{};  // top, left, bottom, right
    std::unique_ptr<maths::color::IProfile> profile;
};

} // namespace velkor::lumivar::io::dng
