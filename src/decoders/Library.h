#pragma once

#include "core/Codec.h"
#include "core/Error.h"
#include "core/LutLibrary.h"
#include "core/Metrics.h"
#include "core/Vocabulary.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velkor::lumivar::clip {
class IClip;
}
namespace velkor::lumivar::gpu {
class IContext;
}
namespace velkor::lumivar::io {
class ILut;
}

namespace velkor::lumivar::decoders {

class IDecoder;

// One supported format as reported to the host.
struct SupportedFormat {
    eCodec codec;
    eContainer container;
    std::string name;
    std::string shortName;
    // A new, unopened clip for the path.
    std::function<std::unique_ptr<clip::IClip>(const std::string& path)> factory;
};

// {codec, container}, ordered by codec and then container.
using FormatKey = std::pair<eCodec, eContainer>;

// Loads a library by name: from each folder added by LoadDependencies by full path, then by the bare
// name. The ProRes RAW decoder library is loaded through its function table (all entry points or
// nothing). Never raises.
[[nodiscard]] bool LoadDependency(const std::string& name);
// Adds the folder (when given) to a process-wide list that is never emptied, then loads every name,
// all of them even after a failure; true only when all loaded.
[[nodiscard]] bool LoadDependencies(const std::vector<std::string>& names, std::optional<std::filesystem::path> folder);

// The engine's process-wide entry object. Make it with std::make_shared: its decoder factories call
// shared_from_this() when they run.
class Library final : public ILutLibrary, public std::enable_shared_from_this<Library> {
public:
    Library(const std::filesystem::path& dllFolder, const std::filesystem::path& modulePath,
            const std::shared_ptr<gpu::IContext>& context, std::shared_ptr<IMetrics> metrics);
    ~Library() override;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // CinemaDNG always; the two ProRes RAW rows while the ProRes RAW decoder library is loaded.
    [[nodiscard]] static std::vector<SupportedFormat> SupportedFormats(std::optional<std::filesystem::path> dllFolder);
    // An opened clip, or null with the error set (19 bad path, 8 no matching format, else the clip's
    // own Open result). Never raises for file-system trouble.
    [[nodiscard]] static std::unique_ptr<clip::IClip> OpenClip(const std::string& path, core::eError& error);

    // The decoder of the family, made on first use; empty when no factory serves the pair or the
    // decoder cannot be made (logged; a later call tries again).
    [[nodiscard]] std::shared_ptr<IDecoder> GetDecoder(eCodec codec, eContainer container);

    [[nodiscard]] io::ILut* GetBuiltInLut(eLut lut) override;
    [[nodiscard]] io::ILut* GetCustomLut(const std::filesystem::path& path) override;

    [[nodiscard]] IMetrics* GetMetrics() const { return mMetrics.get(); }

    // The process's ProRes RAW flag.
    [[nodiscard]] static bool ProResRawAvailable();

private:
    using DecoderFactory = std::function<std::shared_ptr<IDecoder>()>;

    // Destroyed bottom-up: LUTs first (their GPU images go while the context lives), decoders and
    // factories last.
    std::map<FormatKey, DecoderFactory> mFactories;
    std::map<FormatKey, std::shared_ptr<IDecoder>> mDecoders;
    std::filesystem::path mModulePath;
    std::filesystem::path mDllFolder;
    std::shared_ptr<gpu::IContext> mContext;
    std::shared_ptr<IMetrics> mMetrics;
    std::map<eLut, std::unique_ptr<io::ILut>> mBuiltInLuts;
    std::map<std::filesystem::path, std::unique_ptr<io::ILut>> mCustomLuts;
    std::unordered_map<std::string, bool> mFailedCustomLuts;
    std::mutex mLutMutex;
    std::mutex mDecoderMutex;
};

} // namespace velkor::lumivar::decoders
