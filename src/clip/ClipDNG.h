#pragma once

#include "clip/IClip.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace velkor::lumivar::clip {

class ClipDNG;

// Builds a clip's metadata from one frame file: reads the DNG and makes its metadata, raising on any
// failure ("Invalid DNG file" when the file has no raw image directory).
using MetadataBuilder = std::function<std::unique_ptr<io::IMetadata>(const std::string& framePath, const ClipDNG& clip)>;

// Walks one folder level and calls visit with the full path of every entry, in the order the file
// system gives them; raises on failure. The default walks a std::filesystem::directory_iterator.
using FolderLister = std::function<void(const std::filesystem::path& folder,
                                        const std::function<void(const std::filesystem::path&)>& visit)>;

// The DNG metadata builder of the DNG reader.
[[nodiscard]] std::unique_ptr<io::IMetadata> BuildDngMetadata(const std::string& framePath, const ClipDNG& clip);

// A CinemaDNG clip: a folder of .dng frames numbered by a run of digits in their paths, with .wav
// audio files beside them.
class ClipDNG final : public IClipSequence {
public:
    explicit ClipDNG(const std::string& folder, MetadataBuilder builder = {}, FolderLister lister = {});

    [[nodiscard]] std::filesystem::path Path() const override { return mFolder; }
    [[nodiscard]] eContainer Container() const override { return CONTAINER_DNG; }
    [[nodiscard]] bool IsOpen() const override { return mOpen; }
    core::eError Open() override;
    core::eError LoadMetadata(std::optional<int> frame) override;
    [[nodiscard]] const io::IMetadata* Metadata() const override { return mMetadata.get(); }
    [[nodiscard]] RawParameters DefaultParameters() override;

    core::eError FrameFileName(u64 frame, std::string& out) const override;
    core::eError ParseFrameNumber(const std::string& name, i64& out) const override;

    [[nodiscard]] const std::string& FirstFramePath() const { return mFirstFrame; }
    [[nodiscard]] const std::string& LastFramePath() const { return mLastFrame; }
    [[nodiscard]] i64 DigitStart() const { return mDigitStart; }
    [[nodiscard]] i64 DigitCount() const { return mDigitCount; }
    [[nodiscard]] const std::string& NameTemplate() const { return mNameTemplate; }
    [[nodiscard]] const std::set<std::filesystem::path>& AudioFiles() const { return mAudioFiles; }

private:
    std::filesystem::path mFolder;
    std::string mFirstFrame;
    std::string mLastFrame;
    i64 mDigitStart = 0;
    i64 mDigitCount = 0;
    std::string mNameTemplate;
    std::set<std::filesystem::path> mAudioFiles;
    bool mOpen = false;
    std::unique_ptr<io::IMetadata> mMetadata;
    std::optional<RawParameters> mDefaultParameters;
    MetadataBuilder mBuilder;
    FolderLister mLister;
};

} // namespace velkor::lumivar::clip
