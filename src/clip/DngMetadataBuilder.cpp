#include "clip/ClipDNG.h"

#include <stdexcept>

namespace velkor::lumivar::clip {

// Stand-in until the DNG reader and its metadata exist: every frame is refused the way a file without
// a raw image directory is, so LoadMetadata returns ERROR_FAILED. The DNG reader replaces this body
// with: open an io::dng::ReaderDNG on the path, raise "Invalid DNG file" when it found no raw image
// directory, and return an io::dng::MetadataDNG made from the reader and the clip.
std::unique_ptr<io::IMetadata> BuildDngMetadata(const std::string& framePath, const ClipDNG& clip) {
    (void)framePath;
    (void)clip;
    throw std::runtime_error("Invalid DNG file");
}

} // namespace velkor::lumivar::clip
