#pragma once
// LOCAL STUB (not committed): the clip interfaces as the clip module will give them.
#include "core/Codec.h"
#include "core/Error.h"
#include "core/Metadata.h"
#include "core/RawParameters.h"
#include "core/Types.h"
#include <filesystem>
#include <optional>
#include <string>
namespace velkor::lumivar::io { class IReaderQuickTime; }
namespace velkor::lumivar::clip {
class IClip {
public:
    virtual ~IClip() = default;
    virtual std::filesystem::path Path() const = 0;
    virtual eContainer Container() const = 0;
    virtual bool IsOpen() const = 0;
    virtual core::eError Open() = 0;
    virtual core::eError LoadMetadata(std::optional<int> frame) = 0;
    virtual io::IMetadata* Metadata() = 0;
    virtual RawParameters DefaultParameters() = 0;
};
class IClipVideo : public IClip {
public:
    virtual bool IsReaderOpen() const = 0;
    virtual void CloseReader() = 0;
};
class IClipQuickTime : public IClipVideo {
public:
    virtual io::IReaderQuickTime* Reader() = 0;
};
}
