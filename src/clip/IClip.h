#pragma once

// The clip interface family: one opened piece of footage, a CinemaDNG folder of numbered frames or a
// QuickTime file read through a container reader.

#include "core/Codec.h"
#include "core/Error.h"
#include "core/Metadata.h"
#include "core/RawParameters.h"
#include "core/Types.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velkor::lumivar::io {
class IReaderQuickTime;
}

namespace velkor::lumivar::clip {

class IClip {
public:
    virtual ~IClip() = default;
    // The folder of a CinemaDNG clip, the .mov file of a QuickTime clip.
    [[nodiscard]] virtual std::filesystem::path Path() const = 0;
    [[nodiscard]] virtual eContainer Container() const = 0;
    [[nodiscard]] virtual bool IsOpen() const = 0;
    // Validates the path and makes the clip usable; 0 at once when already open.
    virtual core::eError Open() = 0;
    // Builds the metadata once; the frame, when given, names the frame whose file is read.
    virtual core::eError LoadMetadata(std::optional<int> frame) = 0;
    // Owned by the clip; null before LoadMetadata succeeded.
    [[nodiscard]] virtual const io::IMetadata* Metadata() const = 0;
    // The default development settings: metadata values overridden by the sidecars.
    [[nodiscard]] virtual RawParameters DefaultParameters() = 0;
};

// Clips made of numbered frame files.
class IClipSequence : public IClip {
public:
    // The full path of the file of a frame number.
    virtual core::eError FrameFileName(u64 frame, std::string& out) const = 0;
    // The frame number written in a frame path.
    virtual core::eError ParseFrameNumber(const std::string& name, i64& out) const = 0;
};

// Clips read through a container reader.
class IClipVideo : public IClip {
public:
    [[nodiscard]] virtual bool IsReaderOpen() const = 0;
    // Releases the container reader; the next Reader call opens a new one.
    virtual void CloseReader() = 0;
};

class IClipQuickTime : public IClipVideo {
public:
    // Null when the clip is not open; otherwise the held reader, made first when none is held. Valid
    // only until the next CloseReader: a caller on another thread than the one quieting the clip
    // takes a share instead.
    [[nodiscard]] virtual io::IReaderQuickTime* Reader() = 0;
    // As Reader, as a share that keeps the reader alive across a CloseReader for as long as it is held.
    [[nodiscard]] virtual std::shared_ptr<io::IReaderQuickTime> ShareReader() = 0;
};

} // namespace velkor::lumivar::clip
