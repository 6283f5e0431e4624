#pragma once

#include "core/Metadata.h"
#include "io/prraw/ReaderPRRaw.h"

#include <filesystem>
#include <memory>
#include <string>

namespace velkor::lumivar::io::prraw {

// The metadata of a ProRes RAW clip, built once from the reader's values (the first frame's header,
// the movie's tracks and QuickTime keys). Takes the clip's path rather than the clip, so io needs no
// clip module.
class MetadataPRRaw final : public MetadataRaw {
public:
    static constexpr u16 BLACK_LEVEL = 256;

    // Raises on the first failure: the reader's header errors, std::bad_variant_access for an ISO or
    // exposure index stored as bytes, std::invalid_argument / std::out_of_range for one that is not a
    // number.
    MetadataPRRaw(ReaderPRRaw& reader, const std::filesystem::path& clipPath);

    [[nodiscard]] decoders::eCodec Codec() const override { return mCodec; }
    [[nodiscard]] bool IsLossy() const override { return true; }
    [[nodiscard]] const maths::color::IProfile* Profile() const override { return mProfile.get(); }
    [[nodiscard]] glm::vec2 DefaultScale() const override { return glm::vec2(1.0f, 1.0f); }
    [[nodiscard]] u64 FirstFrameNumber() const override { return 0; }
    [[nodiscard]] u16 WhiteLevel() const override { return mWhiteLevel; }
    [[nodiscard]] u16 BlackLevel() const override { return BLACK_LEVEL; }
    [[nodiscard]] const std::string& CameraName() const { return mCameraName; }

private:
    std::string mCameraName;
    decoders::eCodec mCodec = decoders::CODEC_PRORES_RAW;
    u16 mWhiteLevel = 0;
    std::unique_ptr<maths::color::IProfile> mProfile;
};

} // namespace velkor::lumivar::io::prraw
