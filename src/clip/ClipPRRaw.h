#pragma once

#include "clip/IClip.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace velkor::lumivar::io::prraw {
class ReaderPRRaw;
}

namespace velkor::lumivar::clip {

// A ProRes RAW clip: one QuickTime .mov file, its container reader and its metadata.
//
// The reader may be closed (when the host quiets the file) and is made again on the next use; a
// mutex guards holding, closing and remaking it, so workers asking at once get one reader. Closing
// drops only the clip's share: a read holding its own share finishes on the reader it started with.
class ClipPRRaw final : public IClipQuickTime {
public:
    explicit ClipPRRaw(std::filesystem::path path);
    ~ClipPRRaw() override;

    [[nodiscard]] std::filesystem::path Path() const override { return mPath; }
    [[nodiscard]] eContainer Container() const override { return CONTAINER_MOV; }
    [[nodiscard]] bool IsOpen() const override { return mOpen; }
    core::eError Open() override;
    core::eError LoadMetadata(std::optional<int> frame) override;
    [[nodiscard]] const io::IMetadata* Metadata() const override { return mMetadata.get(); }
    [[nodiscard]] RawParameters DefaultParameters() override;

    [[nodiscard]] bool IsReaderOpen() const override;
    void CloseReader() override;
    [[nodiscard]] io::IReaderQuickTime* Reader() override;
    [[nodiscard]] std::shared_ptr<io::IReaderQuickTime> ShareReader() override;

private:
    const std::filesystem::path mPath;
    bool mOpen = false;
    std::unique_ptr<io::IMetadata> mMetadata;
    std::optional<RawParameters> mDefaultParameters;
    mutable std::mutex mReaderMutex;
    std::shared_ptr<io::prraw::ReaderPRRaw> mReader;
};

} // namespace velkor::lumivar::clip
