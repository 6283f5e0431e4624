#pragma once

// The decoded, undeveloped samples of one frame of a CinemaDNG clip, as dcraw's document mode gives
// them: the whole raw image without tile padding, through the frame's linearisation table when it has
// one, with no black level or crop; or of a ProRes RAW .mov, as the decoder library returns them,
// without its row padding.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velkor::lumivar::hostcli {

struct RawImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> samples; // one per pixel, top row first
};

// Frame `index` counts from the clip's first frame. A .mov decodes through the decoder library in
// `decoderFolder` (the plug-in's folder). Returns an empty text on success, else why not.
[[nodiscard]] std::string ReadRawFrame(const std::filesystem::path& clip, uint64_t index, RawImage& out,
                                       const std::filesystem::path& decoderFolder = {});

} // namespace velkor::lumivar::hostcli
