/*
 * Fills a ProRes RAW clip's metadata from the reader in one constructor: geometry, format, levels,
 * timecode, ISO and exposure index from QuickTime keys, and a colour profile built from the
 * header's matrix, white-balance gains and temperature.
 */
#include "io/prraw/MetadataPRRaw.h"

#include "io/NearestStandardISO.h"
#include "maths/color/ProfilePRRaw.h"

#include <string>

namespace velkor::lumivar::io::prraw {
namespace {

// A text value parsed as a base-10 integer and snapped to the standard ISO steps; empty without the key.
std::optional<int> StandardISO(const ReaderPRRaw::QuickTimeMetadataMap& metadata, const char* key) {
    const auto it = metadata.find(key);
    if (it == metadata.end()) {
        return std::nullopt;
    }
    // The value must be held as a string: std::get throws otherwise, and std::stoi throws for text
    // that is not a number; both exceptions reach the constructor's caller.
    return NearestStandardISO(std::stoi(std::get<std::string>(it->second)));
}

} // namespace

MetadataPRRaw::MetadataPRRaw(ReaderPRRaw& reader, const std::filesystem::path& clipPath)
    : MetadataRaw(reader.CfaPattern(), reader.Dimensions()) {
    mCodec = static_cast<decoders::eCodec>(reader.Codec());
    framerate = reader.FrameRate();
    rawFormat = reader.RawFormat();
    // Only the two 8-bit formats keep 8 bits a sample; every other format is stored as 16.
    bitsPerSample = (rawFormat == RAW_FORMAT_LINEAR_8 || rawFormat == RAW_FORMAT_CFA_8) ? 8 : 16;
    mWhiteLevel = reader.WhiteLevel();
    mCameraName = reader.CameraName();
    baselineExposure = reader.BaselineExposure();
    frameCount = reader.FrameCount();
    orientation = 1;
    // Margins that meet or cross would make a negative size: no crop then.
    const glm::ivec2 origin = reader.CropOrigin();
    const glm::ivec2 size = reader.CropSize();
    // A zero or negative width or height leaves cropRectangle at its default.
    if (size.x > 0 && size.y > 0) {
        cropRectangle = CropRect{static_cast<u32>(origin.x), static_cast<u32>(origin.y), static_cast<u32>(size.x),
                                 static_cast<u32>(size.y)};
    }
    if (reader.ContainsTimecode()) {
        startTimecode = reader.StartTimecode();
    }
    const auto& metadata = reader.QuickTimeMetadata();
    iso = StandardISO(metadata, "org.smpte.rdd18.camera.isosensitivity");
    exposureIndex = StandardISO(metadata, "com.apple.proapps.exif.{Exif}.ExposureIndex");
    mProfile = std::make_unique<maths::color::ProfilePRRaw>(reader.ColorMatrix(), reader.WhiteBalanceGains(),
                                                            reader.ColorTemperature());
    // The clip's name is its file name without the directory.
    name = clipPath.filename().string();
}

} // namespace velkor::lumivar::io::prraw
