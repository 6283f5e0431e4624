#pragma once

#include "core/Codec.h"
#include "core/Error.h"
#include "core/Metrics.h"
#include "decoders/Metrics.h"
#include "premiere-pro/ImporterLumivar/IImporter.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velkor::lumivar::clip {
class IClip;
}
namespace velkor::lumivar::gpu {
class IContext;
class IHostContext;
} // namespace velkor::lumivar::gpu
namespace velkor::lumivar::decoders {
class IDecoder;
class IDecoderInstance;
class Library;
} // namespace velkor::lumivar::decoders

namespace velkor::lumivar::vuzavoraziv {

// The library's metrics: counts frames as every metrics object does and shows the build notice at the
// first program build from source (OpenCL short, CUDA long, other APIs none). The id is kept whatever
// it is, so one library shows the notice at most once.
class ImporterMetrics final : public decoders::Metrics {
public:
    ImporterMetrics() = default;
    void OnProgramBuild(const gpu::IContext& context, const std::string& programName) override;
    [[nodiscard]] std::optional<i64> NotificationId() const;

private:
    mutable std::mutex mNoticeMutex;
    std::optional<i64> mNotificationId;
};

// The seams of the importer towards the engine; the engine's own by default, fakes in tests.
struct ImporterHooks {
    std::function<std::unique_ptr<clip::IClip>(const std::string& path, core::eError& error)> openClip;
    std::function<std::shared_ptr<gpu::IContext>(std::shared_ptr<gpu::IHostContext>)> openClFromHost;
    std::function<std::shared_ptr<gpu::IContext>(std::shared_ptr<gpu::IHostContext>)> cudaFromHost;
    std::function<std::shared_ptr<gpu::IContext>()> cudaOwn;
    std::function<std::shared_ptr<gpu::IContext>()> openClOwn;
    std::function<std::shared_ptr<decoders::Library>(const std::filesystem::path& folder, const std::filesystem::path& module,
                                                     const std::shared_ptr<gpu::IContext>& context,
                                                     std::shared_ptr<decoders::IMetrics> metrics)>
        makeLibrary;
    std::function<std::shared_ptr<decoders::IDecoder>(decoders::Library& library, decoders::eCodec codec,
                                                      eContainer container)>
        getDecoder;
};
[[nodiscard]] ImporterHooks DefaultImporterHooks();
ImporterHooks& GetImporterHooks();
void SetImporterHooks(ImporterHooks hooks);

// The pixel aspect ratio of a default scale as a fraction within 1e-6; 1/1 (with a log line) for a
// ratio that is not finite, not positive or outside [1e-3, 1e3].
[[nodiscard]] std::pair<u32, u32> PixelAspectRatio(float x, float y);

// The importer behind one open file.
class ImporterLumivar final : public IAsyncImporter {
public:
    ImporterLumivar(std::filesystem::path modulePath, std::filesystem::path moduleFolder);
    ~ImporterLumivar() override;

    i32 Open(const std::string& path) override;
    i32 Open(std::shared_ptr<clip::IClip> clip);
    void Close(bool releaseLibrary) override;
    void Quiet(bool releaseLibrary) override;
    clip::IClip* GetClip() override;
    bool IsOpen() override;
    i32 ImportAudio(u64 track, u64 sampleFrames, const AudioSink& sink, std::optional<u64> position) override;
    i32 ReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
                       decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample) override;
    u64 GetFrameCount() override;
    maths::Rational GetFramerate() override;
    bool IsValid() override;
    std::vector<VideoStreamInfo> GetVideoStreams() override;
    std::vector<AudioStreamInfo> GetAudioStreams() override;
    std::map<eDownsample, std::pair<i32, i32>> GetOutputSizes() override;
    std::vector<std::pair<u32, u32>> GetPreferredFrameSizes(const VideoStreamInfo& stream) override;
    i32 GetMetadata(SourceSettingsClipInfo& out) override;
    i32 GetDefaultRawParameters(RawParameters& out) override;
    i32 SetRawParameters(const std::optional<RawParameters>& parameters) override;
    u64 GetOpenInfo() override;
    gpu::IContext* GetComputeContext() override;
    // The unit runs on the instance held when it begins, under that instance's frame lock; the importer's
    // own mutex is only held to take the instance.
    std::unique_ptr<IFrameUnit> BeginFrameUnit() override;

    bool IsAsync() override;
    void AsyncOpen() override;
    i32 InitiateAsyncRead(u64 frame, u64 stream, decoders::eIntent intent) override;
    bool IsFrameCached(u64 frame, u64 stream) override;
    i32 AsyncReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
                            decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample) override;
    i32 CancelAsyncRead(u64 frame, u64 stream) override;
    void AsyncFlush() override;
    void AwaitAsyncFrame(u64 frame, u64 stream, decoders::eIntent intent) override;
    // Open and close count the file's open asynchronous importers: the first open gives the instance
    // its frame cache, the last close stops it.
    void AsyncClose() override;
    [[nodiscard]] u32 AsyncImporterCount();

    [[nodiscard]] static u32 InstanceCount() { return sInstanceCount.load(); }
    // Selector 1: count to 0, library and host GPU context released; true when a host context was held.
    static bool Shutdown();
    // While neither the library nor a host GPU context exists, keeps create's context. The check,
    // the creation (host suite calls only) and the store hold the mutex throughout.
    static void EnsureHostGpuContext(const std::function<std::shared_ptr<gpu::IHostContext>()>& create);
    static void SetHostGpuContext(std::shared_ptr<gpu::IHostContext> context);
    [[nodiscard]] static std::shared_ptr<gpu::IHostContext> HostGpuContext();
    [[nodiscard]] static std::shared_ptr<decoders::Library> Library();

    static std::atomic<u32> sInstanceCount;
    static std::mutex sMutex;
    // Never destroyed: at exit they would release engine objects after statics those rely on.
    static std::shared_ptr<decoders::Library>& sLibrary;
    static std::shared_ptr<gpu::IHostContext>& sHostGpuContext;

private:
    // Copies of the members taken under the importer's own mutex; GPU work runs on the copies.
    struct Held {
        std::shared_ptr<clip::IClip> clip;
        std::shared_ptr<decoders::IDecoderInstance> instance;
    };
    Held Snapshot();
    // The members, after opening a new instance when the importer is quiet. The instance opened here is
    // the one returned, even when another thread quiets the importer again at once.
    Held SnapshotOpen();
    i32 Open(std::shared_ptr<clip::IClip> clip, std::shared_ptr<decoders::IDecoderInstance>* opened);
    void ReleaseLibraryIfLast(bool releaseLibrary);
    // Takes the members under the mutex and lets them go after it.
    void DropMembers();

    // Taken before mMutex. Serialises the count of open asynchronous importers with the instances'
    // cache opens and closes, so that no instance is published without the cache the count asks for.
    std::mutex mAsyncMutex;
    u32 mAsyncImporters = 0;
    std::mutex mMutex;
    // The importer's own share of the library: declared first, so dropped after the instance and clip.
    std::shared_ptr<decoders::Library> mLibrary;
    std::shared_ptr<clip::IClip> mClip;
    std::shared_ptr<decoders::IDecoderInstance> mInstance;
    const std::filesystem::path mModulePath;
    const std::filesystem::path mModuleFolder;
};

} // namespace velkor::lumivar::vuzavoraziv
