/*
 * Builds the default DNG metadata. It reads the frame file, throws when the reader reports it
 * invalid, and passes the clip's first and last frame paths to MetadataDNG.
 */
#include "clip/ClipDNG.h"

#include "io/dng/MetadataDNG.h"

#include <stdexcept>

namespace velkor::lumivar::clip {

std::unique_ptr<io::IMetadata> BuildDngMetadata(const std::string& framePath, const ClipDNG& clip) {
    const io::dng::ReaderDNG reader(framePath);
    if (!reader.IsValid()) throw std::runtime_error("Invalid DNG file");
    return std::make_unique<io::dng::MetadataDNG>(reader, clip, clip.FirstFramePath(), clip.LastFramePath());
}

} // namespace velkor::lumivar::clip
