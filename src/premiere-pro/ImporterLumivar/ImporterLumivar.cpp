/*
 * Adapts one media file to the host's importer interface, decoding through a process-wide decoder
 * library that every importer shares. Open loads the clip's metadata and, on first use, builds the
 * shared library with a GPU context taken from the host or created here. It then publishes a clip,
 * a decoder instance and a share of the library under the per-importer mutex. Requests copy those
 * members under that mutex and run on the copies, so a concurrent Quiet (which drops only the
 * instance) or Close (which drops everything) cannot destroy what a request is using. Requests
 * going through SnapshotOpen first reopen a quiet importer. Asynchronous calls count the file's
 * open asynchronous importers, so the first opens the instance's cache and the last closes it.
 */
#include "premiere-pro/ImporterLumivar/ImporterLumivar.h"

#include "audio/ITrack.h"
#include "clip/IClip.h"
#include "core/Logger.h"
#include "core/Metadata.h"
#include "core/Utf16.h"
#include "decoders/IDecoder.h"
#include "decoders/DecoderInstance.h"
#include "decoders/IDecoderInstance.h"
#include "decoders/Library.h"
#include "gpu/Format.h"
#include "gpu/IContext.h"
#include "gpu/IHostContext.h"
#include "gpu/cuda/Context.h"
#include "gpu/opencl/Context.h"
#include "premiere-pro/ImporterLumivar/HostFormats.h"
#include "premiere-pro/ImporterLumivar/HostResult.h"
#include "premiere-pro/ImporterLumivar/ui/Notify.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

namespace velkor::lumivar::vuzavoraziv {

using core::Logger;

// The count is atomic because the constructor increments it without sMutex; the destructor,
// Shutdown and ReleaseLibraryIfLast read or change it under sMutex.
std::atomic<u32> ImporterLumivar::sInstanceCount{0};
std::mutex ImporterLumivar::sMutex;
std::shared_ptr<decoders::Library>& ImporterLumivar::sLibrary = *new std::shared_ptr<decoders::Library>();
std::shared_ptr<gpu::IHostContext>& ImporterLumivar::sHostGpuContext = *new std::shared_ptr<gpu::IHostContext>();

// The base metrics run first, so every build is counted; the notice is shown only while no id is
// stored. A build on an API other than OpenCL or CUDA stores nothing, so a later OpenCL or CUDA
// build can still show the notice.
void ImporterMetrics::OnProgramBuild(const gpu::IContext& context, const std::string& programName) {
    decoders::Metrics::OnProgramBuild(context, programName);
    std::lock_guard lock(mNoticeMutex);
    if (mNotificationId)
        return;
    u32 duration = 0;
    switch (context.GetApi()) {
    case gpu::COMPUTE_API_OPENCL: duration = 0; break;
    case gpu::COMPUTE_API_CUDA: duration = 1; break;
    default: return;
    }
    // Any id Notify returns is stored, and that stops every later build of this metrics object
    // from notifying again.
    mNotificationId = ui::Notify(ui::WidenString("Building GPU programs"),
                                 ui::WidenString("This is required for first-time use and may take a few moments."),
                                 duration);
}

// Read under the same mutex as the store in OnProgramBuild, so a read does not race it.
std::optional<i64> ImporterMetrics::NotificationId() const {
    std::lock_guard lock(mNoticeMutex);
    return mNotificationId;
}

// ---- hooks ------------------------------------------------------------------------------------------

ImporterHooks DefaultImporterHooks() {
    // Each default hook forwards to the engine call of the same role. The GPU context hooks wrap
    // the result in a shared_ptr, so Open can test it for null and fall back from CUDA to OpenCL.
    ImporterHooks hooks;
    hooks.openClip = [](const std::string& path, core::eError& error) { return decoders::Library::OpenClip(path, error); };
    hooks.openClFromHost = [](std::shared_ptr<gpu::IHostContext> host) {
        return std::shared_ptr<gpu::IContext>(gpu::opencl::Context::CreateFromHost(std::move(host)));
    };
    hooks.cudaFromHost = [](std::shared_ptr<gpu::IHostContext> host) {
        return std::shared_ptr<gpu::IContext>(gpu::cuda::Context::CreateFromHost(std::move(host)));
    };
    hooks.cudaOwn = [] { return std::shared_ptr<gpu::IContext>(gpu::cuda::Context::Create()); };
    hooks.openClOwn = [] { return std::shared_ptr<gpu::IContext>(gpu::opencl::Context::Create()); };
    hooks.makeLibrary = [](const std::filesystem::path& folder, const std::filesystem::path& module,
                           const std::shared_ptr<gpu::IContext>& context, std::shared_ptr<decoders::IMetrics> metrics) {
        return std::make_shared<decoders::Library>(folder, module, context, std::move(metrics));
    };
    hooks.getDecoder = [](decoders::Library& library, decoders::eCodec codec, eContainer container) {
        return library.GetDecoder(codec, container);
    };
    return hooks;
}

ImporterHooks& GetImporterHooks() {
    // Allocated once and not deleted, like sLibrary, so the hooks are still there for calls made
    // at exit. SetImporterHooks assigns over this same object.
    static auto* hooks = new ImporterHooks(DefaultImporterHooks());
    return *hooks;
}

// Replaces every hook at once. A library already built by the previous makeLibrary stays in use
// until it is released.
void SetImporterHooks(ImporterHooks hooks) { GetImporterHooks() = std::move(hooks); }

// ---- pixel aspect -------------------------------------------------------------------------------------

std::pair<u32, u32> PixelAspectRatio(float x, float y) {
    // The quotient is rounded to float before widening, so the ratio carries single precision
    // only.
    const double r = static_cast<double>(static_cast<float>(x / y));
    // A zero y gives an infinite or NaN ratio, and opposite signs give a negative one; both fall
    // back to 1/1.
    if (!std::isfinite(r) || r <= 0.0 || r < 1e-3 || r > 1e3) {
        Logger::LogInfo("Pixel aspect ratio " + std::to_string(r) + " out of range, using 1/1");
        return {1, 1};
    }
    u64 num = 1, den = 1;
    double value = 1.0;
    // Bounded: any ratio in range is within 1e-6 of a fraction well before these many steps.
    for (u32 step = 0; std::fabs(value - r) > 1e-6 && step < 2000000; ++step) {
        // Below r the numerator rises; otherwise the denominator rises and the numerator resets to
        // the nearest match. For r = 1.5: 1/1 is below, giving 2/1; that is above, so den becomes
        // 2 and num round(3) = 3, and 3/2 matches.
        if (r > value) {
            ++num;
        } else {
            ++den;
            num = static_cast<u64>(std::llround(r * static_cast<double>(den)));
        }
        value = static_cast<double>(num) / static_cast<double>(den);
    }
    return {static_cast<u32>(num), static_cast<u32>(den)};
}

// ---- construction -------------------------------------------------------------------------------------

ImporterLumivar::ImporterLumivar(std::filesystem::path modulePath, std::filesystem::path moduleFolder)
    : mModulePath(std::move(modulePath)), mModuleFolder(std::move(moduleFolder)) {
    // Incremented without sMutex; the atomic alone keeps concurrent constructions counted.
    const u32 count = ++sInstanceCount;
    Logger::LogInfo("ImporterLumivar::ImporterLumivar, instances: " + std::to_string(count));
}

ImporterLumivar::~ImporterLumivar() {
    // The decrement, the last-importer check and the library reset share one sMutex section. The
    // zero guard keeps a count already cleared by Shutdown from wrapping. The importer's own
    // mLibrary share is dropped afterwards, in DropMembers.
    u32 count = 0;
    {
        std::lock_guard lock(sMutex);
        count = sInstanceCount.load();
        if (count > 0)
            sInstanceCount.store(--count);
        if (count == 0)
            sLibrary.reset();
    }
    Logger::LogInfo("ImporterLumivar::~ImporterLumivar, instances: " + std::to_string(count));
    DropMembers();
}

void ImporterLumivar::DropMembers() {
    // The locals take the members so their destruction happens after the lock is released, in the
    // order of the resets below.
    std::shared_ptr<decoders::Library> library;
    std::shared_ptr<clip::IClip> clip;
    std::shared_ptr<decoders::IDecoderInstance> instance;
    {
        std::lock_guard lock(mMutex);
        library = std::move(mLibrary);
        clip = std::move(mClip);
        instance = std::move(mInstance);
    }
    // Outside the mutex: an instance's destruction stops its frame cache and joins the workers, and
    // nothing of this importer may wait on that. Instance, clip, then our share of the library.
    instance.reset();
    clip.reset();
    library.reset();
}

// Leaves the count at zero, so a destructor running afterwards decrements nothing. The return
// value reports whether a host context existed before the reset.
bool ImporterLumivar::Shutdown() {
    std::lock_guard lock(sMutex);
    sInstanceCount.store(0);
    sLibrary.reset();
    const bool held = sHostGpuContext != nullptr;
    sHostGpuContext.reset();
    return held;
}

// The check and the create call sit under one lock, so concurrent importers create at most one
// host context. Once a library exists, nothing is created, since Open reads the host context only
// when it builds the library.
void ImporterLumivar::EnsureHostGpuContext(const std::function<std::shared_ptr<gpu::IHostContext>()>& create) {
    std::lock_guard lock(sMutex);
    if (!sLibrary && !sHostGpuContext)
        sHostGpuContext = create();
}

// Replaces the context unconditionally. An existing library keeps the GPU context it was built
// with.
void ImporterLumivar::SetHostGpuContext(std::shared_ptr<gpu::IHostContext> context) {
    std::lock_guard lock(sMutex);
    sHostGpuContext = std::move(context);
}

std::shared_ptr<gpu::IHostContext> ImporterLumivar::HostGpuContext() {
    std::lock_guard lock(sMutex);
    return sHostGpuContext;
}

std::shared_ptr<decoders::Library> ImporterLumivar::Library() {
    std::lock_guard lock(sMutex);
    return sLibrary;
}

// Returns copies, so the caller keeps the clip and instance alive even if another thread drops the
// members right after.
ImporterLumivar::Held ImporterLumivar::Snapshot() {
    std::lock_guard lock(mMutex);
    return {mClip, mInstance};
}

// A count of one means the caller is the only live importer, so no other importer needs the shared
// library. The caller's own mLibrary share, if still held, keeps the object alive until it is
// dropped.
void ImporterLumivar::ReleaseLibraryIfLast(bool releaseLibrary) {
    if (!releaseLibrary)
        return;
    std::lock_guard lock(sMutex);
    if (sInstanceCount.load() == 1)
        sLibrary.reset();
}

// ---- open ---------------------------------------------------------------------------------------------

i32 ImporterLumivar::Open(const std::string& path) {
    core::eError error = core::ERROR_NONE;
    // On failure the hook returns null with error set. A clip that comes back but is not open
    // returns 2 instead.
    std::unique_ptr<clip::IClip> clip = GetImporterHooks().openClip(path, error);
    if (!clip)
        return ToHostResult(error);
    if (!clip->IsOpen())
        return 2;
    // The clip moves into a shared_ptr because the snapshots and the decoder instance share it.
    return Open(std::shared_ptr<clip::IClip>(std::move(clip)));
}

i32 ImporterLumivar::Open(std::shared_ptr<clip::IClip> clip) { return Open(std::move(clip), nullptr); }

// The library is built under sMutex, so concurrent opens build at most one; decoder and instance
// creation run outside that lock.
i32 ImporterLumivar::Open(std::shared_ptr<clip::IClip> clip, std::shared_ptr<decoders::IDecoderInstance>* opened) {
    Logger::LogInfo("ImporterLumivar::Open");
    if (!clip)
        return 2;
    // Metadata has to load first, because its codec selects the decoder below.
    if (const core::eError loaded = clip->LoadMetadata(std::nullopt); loaded != core::ERROR_NONE)
        return ToHostResult(loaded);
    const io::IMetadata* metadata = clip->Metadata();
    if (!metadata)
        return 2;

    ImporterHooks& hooks = GetImporterHooks();
    std::shared_ptr<decoders::Library> library;
    {
        std::lock_guard lock(sMutex);
        if (!sLibrary) {
            std::shared_ptr<gpu::IContext> context;
            // A host context decides the API. Without one, a CUDA context of its own is tried
            // first, and OpenCL only when CUDA yields none. An unknown host API throws while
            // sMutex is held, and the lock_guard releases it.
            if (sHostGpuContext) {
                switch (sHostGpuContext->GetApi()) {
                case gpu::COMPUTE_API_OPENCL: context = hooks.openClFromHost(sHostGpuContext); break;
                case gpu::COMPUTE_API_CUDA: context = hooks.cudaFromHost(sHostGpuContext); break;
                default: throw std::runtime_error("Unknown compute API");
                }
            } else {
                context = hooks.cudaOwn();
                if (!context)
                    context = hooks.openClOwn();
            }
            // Each library gets a fresh metrics object, so the build notice appears at most once
            // per library.
            auto metrics = std::make_shared<ImporterMetrics>();
            sLibrary = hooks.makeLibrary(mModuleFolder, mModulePath, context, metrics);
        }
        // The local copy keeps the library alive for this open even if another thread resets
        // sLibrary meanwhile.
        library = sLibrary;
    }
    if (!library)
        return 9;

    std::shared_ptr<decoders::IDecoder> decoder = hooks.getDecoder(*library, metadata->Codec(), clip->Container());
    if (!decoder)
        return 9;
    std::shared_ptr<decoders::IDecoderInstance> instance = decoder->CreateInstance(clip);
    if (!instance)
        return 9;
    // A created instance whose status reports an error is returned as that error and never
    // published.
    if (const core::eError status = instance->GetStatus(); status != core::ERROR_NONE)
        return ToHostResult(status);
    float level;
    const u32 bits = 0x3F000080; // 32768/65535 in single precision
    std::memcpy(&level, &bits, sizeof level);
    // Output level and vertical flip are set before publication, so requests only see the instance
    // with these settings.
    instance->SetOutputMaxLevel(level);
    instance->SetFlipVertical(1);

    // The out-parameter gets the instance before publication, so SnapshotOpen returns this very
    // instance even if another thread replaces or quiets the member right after.
    if (opened)
        *opened = instance;
    // Declared before the lock: a replaced instance is dropped with no lock held.
    std::shared_ptr<decoders::IDecoderInstance> previous;
    std::lock_guard asyncLock(mAsyncMutex);
    // While an asynchronous importer is open on this file, every instance it may reach has a cache:
    // one opened after a quiet would otherwise answer every asynchronous request with "no cache".
    if (mAsyncImporters > 0)
        if (auto* async = dynamic_cast<decoders::IAsyncDecoderInstance*>(instance.get()))
            async->AsyncOpen();
    // mMutex is taken inside mAsyncMutex, the order the header sets. The cache decision above and
    // the publication here are therefore one step for AsyncOpen and AsyncClose.
    std::lock_guard lock(mMutex);
    mLibrary = library;
    mClip = std::move(clip);
    previous = std::exchange(mInstance, std::move(instance));
    return 0;
}

ImporterLumivar::Held ImporterLumivar::SnapshotOpen() {
    Held held = Snapshot();
    // No clip means closed, and a clip with an instance means open; both are returned unchanged.
    // Only the quiet state, a clip without an instance, reopens.
    if (!held.clip || held.instance)
        return held;
    // Quiet: open again. Its result is not looked at; without an instance the caller finds none.
    (void)Open(held.clip, &held.instance);
    return held;
}

// Drops the clip and the library share as well, so IsOpen becomes false; Quiet keeps both for a
// later reopen.
void ImporterLumivar::Close(bool releaseLibrary) {
    DropMembers();
    ReleaseLibraryIfLast(releaseLibrary);
}

void ImporterLumivar::Quiet(bool releaseLibrary) {
    // Only the instance is dropped, so SnapshotOpen can rebuild one from the same clip. An
    // importer that is already quiet returns early and skips the library release.
    std::shared_ptr<clip::IClip> clip;
    std::shared_ptr<decoders::IDecoderInstance> instance;
    {
        std::lock_guard lock(mMutex);
        if (!mInstance)
            return;
        instance = std::move(mInstance);
        clip = mClip;
    }
    // Released with no lock held, for the same reason as in DropMembers.
    instance.reset();
    ReleaseLibraryIfLast(releaseLibrary);
    // Uses the clip copy taken under the lock, since the member may be replaced meanwhile.
    if (auto* video = dynamic_cast<clip::IClipVideo*>(clip.get()); video && video->IsReaderOpen())
        video->CloseReader();
}

// The raw pointer is valid only while mClip keeps the clip; Close or another Open can drop it.
clip::IClip* ImporterLumivar::GetClip() {
    std::lock_guard lock(mMutex);
    return mClip.get();
}

// Also true for a quiet importer, since only Close drops the clip; IsValid additionally asks the
// clip whether it is open.
bool ImporterLumivar::IsOpen() {
    std::lock_guard lock(mMutex);
    return mClip != nullptr;
}

bool ImporterLumivar::IsValid() {
    std::lock_guard lock(mMutex);
    return mClip && mClip->IsOpen();
}

// ---- requests -----------------------------------------------------------------------------------------

i32 ImporterLumivar::ImportAudio(u64 track, u64 sampleFrames, const AudioSink& sink, std::optional<u64> position) {
    // Uses Snapshot, not SnapshotOpen, so a quiet importer returns 2 instead of reopening. A track
    // index past the end returns 19.
    const Held held = Snapshot();
    if (!held.clip || !held.instance)
        return 2;
    const auto* tracks = held.instance->GetAudioTracks();
    if (!tracks || track >= tracks->size())
        return 19;
    return ToHostResult((*tracks)[track]->Read(sampleFrames, position, sink));
}

i32 ImporterLumivar::ReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
                                    decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample) {
    const Held held = Snapshot();
    if (!held.clip || !held.instance)
        return 2;
    // Only stream 0 is served; any other stream returns 19.
    if (stream != 0)
        return 19;
    return ToHostResult(held.instance->ReadVideoFrame(frame, stream, output, format, rowBytes, info, intent, downsample));
}

u64 ImporterLumivar::GetFrameCount() {
    // Reads the clip's metadata, so the count stays available while quiet and is 0 once closed.
    const Held held = Snapshot();
    return held.clip && held.clip->Metadata() ? held.clip->Metadata()->FrameCount() : 0;
}

maths::Rational ImporterLumivar::GetFramerate() {
    const Held held = Snapshot();
    return held.clip && held.clip->Metadata() ? held.clip->Metadata()->Framerate() : maths::Rational{0, 1};
}

std::vector<VideoStreamInfo> ImporterLumivar::GetVideoStreams() {
    // The decoded dimensions need an instance, so a quiet importer is reopened; every other field
    // comes from clip metadata.
    const Held held = SnapshotOpen();
    if (!held.instance || !held.clip || !held.clip->IsOpen() || !held.clip->Metadata())
        return {};
    const io::IMetadata& metadata = *held.clip->Metadata();
    VideoStreamInfo info;
    const auto dimensions = held.instance->GetDimensions();
    info.width = static_cast<u32>(dimensions.x);
    info.height = static_cast<u32>(dimensions.y);
    const auto scale = metadata.DefaultScale();
    // For example, a default scale of 1.5 by 1 gives a pixel aspect of 3/2.
    const auto par = PixelAspectRatio(scale.x, scale.y);
    info.pixelAspectNum = par.first;
    info.pixelAspectDen = par.second;
    const maths::Rational rate = metadata.Framerate();
    info.rateNum = static_cast<u32>(rate.numerator);
    info.rateDen = static_cast<u32>(rate.denominator);
    info.alpha = false;
    // Output is always 16-bit BGRX, so bits per pixel is its channel count times its bits per
    // channel, and alpha is reported false.
    info.bitsPerPixel = static_cast<u16>(gpu::GetChannelCount(FORMAT_BGRX16) * gpu::GetBitsPerChannel(FORMAT_BGRX16));
    info.codecFourCC = CodecFourCC(metadata.Codec());
    info.codecName = CodecName(metadata.Codec());
    info.frameCount = metadata.FrameCount();
    info.format = FORMAT_BGRX16;
    info.firstFrameNumber = metadata.FirstFrameNumber();
    return {info};
}

std::vector<AudioStreamInfo> ImporterLumivar::GetAudioStreams() {
    const Held held = SnapshotOpen();
    if (!held.instance)
        return {};
    // One entry per track, in track order; the sample format enum is widened through i64 to u64.
    std::vector<AudioStreamInfo> streams;
    if (const auto* tracks = held.instance->GetAudioTracks())
        for (const auto& track : *tracks)
            streams.push_back({track->SampleRate(), track->Channels(), static_cast<u64>(static_cast<i64>(track->SampleFormat())),
                               track->SampleCount()});
    return streams;
}

std::map<eDownsample, std::pair<i32, i32>> ImporterLumivar::GetOutputSizes() {
    // Opens again when quiet, as the stream descriptions do: a frame request that meets a Quiet of
    // another thread between its steps must not find the sizes gone.
    const Held held = SnapshotOpen();
    std::map<eDownsample, std::pair<i32, i32>> sizes;
    // With no instance after reopening, the map is empty.
    if (held.instance)
        for (const auto& [key, size] : held.instance->GetOutputSizes())
            sizes[key] = {size.x, size.y};
    return sizes;
}

std::vector<std::pair<u32, u32>> ImporterLumivar::GetPreferredFrameSizes(const VideoStreamInfo& stream) {
    // Sizes are the stream's width and height divided by integers, not the values GetOutputSizes
    // returns; its keys only choose which sizes appear, in key order. For 1920x1080 with half and
    // quarter, this gives 960x540 and 480x270. An unknown key throws.
    const i64 w = stream.width, h = stream.height;
    std::vector<std::pair<u32, u32>> sizes;
    for (const auto& [key, size] : GetOutputSizes()) {
        switch (key) {
        case DOWNSAMPLE_NONE: sizes.emplace_back(static_cast<u32>(w), static_cast<u32>(h)); break;
        case DOWNSAMPLE_HALF: sizes.emplace_back(static_cast<u32>(w / 2), static_cast<u32>(h / 2)); break;
        case DOWNSAMPLE_QUARTER: sizes.emplace_back(static_cast<u32>(w / 4), static_cast<u32>(h / 4)); break;
        default: throw std::runtime_error("Unrecognised video downsample option");
        }
    }
    return sizes;
}

i32 ImporterLumivar::GetMetadata(SourceSettingsClipInfo& out) {
    const Held held = Snapshot();
    if (!held.instance)
        return 2;
    // Takes the clip from the instance rather than the held clip.
    const std::shared_ptr<clip::IClip> clip = held.instance->GetClip();
    if (!clip || !clip->Metadata())
        return 2;
    // Zeroed first, so fields not set here read as zero. A path that fails UTF-16 conversion is
    // written as an empty string.
    std::memset(&out, 0, sizeof out);
    out.codec = static_cast<u32>(clip->Metadata()->Codec());
    out.rawFormat = static_cast<u32>(clip->Metadata()->RawFormat());
    const auto wide = core::PathToUtf16(clip->Path()).value_or(std::u16string());
    const FixedWideString fixed{std::u16string_view(wide)};
    // The whole buffer is copied, so the build fails unless both buffers have the same size.
    static_assert(sizeof fixed.text == sizeof out.path);
    out.pathLength = fixed.length;
    std::memcpy(out.path, fixed.text, sizeof out.path);
    return 0;
}

i32 ImporterLumivar::GetDefaultRawParameters(RawParameters& out) {
    const Held held = Snapshot();
    // Like SetRawParameters, returns 2 when quiet rather than reopening.
    if (!held.instance)
        return 2;
    return ToHostResult(held.instance->GetDefaultRawParameters(out));
}

i32 ImporterLumivar::SetRawParameters(const std::optional<RawParameters>& parameters) {
    const Held held = Snapshot();
    if (!held.instance)
        return 2;
    return ToHostResult(held.instance->SetRawParameters(parameters));
}

namespace {

// Settings and read on one decoder instance (the one held when the unit began), under that instance's
// frame lock when it has one. A Quiet or re-open on another thread meanwhile changes the importer's
// members, not this unit's instance, so the frame always develops with the settings set through the unit.
class InstanceFrameUnit final : public IFrameUnit {
public:
    // The FrameScope is taken only for a concrete DecoderInstance; other implementations run
    // without the frame lock.
    InstanceFrameUnit(std::shared_ptr<clip::IClip> clip, std::shared_ptr<decoders::IDecoderInstance> instance)
        : mClip(std::move(clip)), mInstance(std::move(instance)) {
        if (auto* shared = dynamic_cast<decoders::DecoderInstance*>(mInstance.get()))
            mScope.emplace(*shared);
    }
    i32 SetRawParameters(const std::optional<RawParameters>& parameters) override {
        // Needs only the instance, not the clip.
        if (!mInstance)
            return 2;
        return ToHostResult(mInstance->SetRawParameters(parameters));
    }
    i32 ReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
                       decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample) override {
        if (!mClip || !mInstance)
            return 2;
        if (stream != 0)
            return 19;
        return ToHostResult(mInstance->ReadVideoFrame(frame, stream, output, format, rowBytes, info, intent, downsample));
    }
    i32 AsyncReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
                            decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample) override {
        // Returns 1 when the instance lacks the asynchronous interface, as the importer's own
        // asynchronous methods do.
        auto* async = dynamic_cast<decoders::IAsyncDecoderInstance*>(mInstance.get());
        if (!async)
            return 1;
        return ToHostAsyncResult(async->AsyncReadVideoFrame(frame, stream, output, format, rowBytes, info, intent, downsample));
    }

private:
    std::shared_ptr<clip::IClip> mClip;
    std::shared_ptr<decoders::IDecoderInstance> mInstance;
    // Last member: unlocked before the unit lets go of the instance.
    std::optional<decoders::DecoderInstance::FrameScope> mScope;
};

} // namespace

std::unique_ptr<IFrameUnit> ImporterLumivar::BeginFrameUnit() {
    // A Quiet of another thread since the request's first steps: open again rather than fail it.
    Held held = SnapshotOpen();
    // On a closed importer the unit holds no instance: its reads then return 2 and its
    // asynchronous read returns 1.
    return std::make_unique<InstanceFrameUnit>(std::move(held.clip), std::move(held.instance));
}

u64 ImporterLumivar::GetOpenInfo() {
    const Held held = Snapshot();
    return held.instance ? held.instance->GetOpenInfo() : 0;
}

gpu::IContext* ImporterLumivar::GetComputeContext() {
    std::lock_guard lock(mMutex);
    // The returned pointer comes from the decoder's context; the importer takes no reference on it
    // for the caller.
    if (!mInstance || !mInstance->GetDecoder())
        return nullptr;
    return mInstance->GetDecoder()->GetContext().get();
}

// ---- asynchronous -------------------------------------------------------------------------------------

namespace {
// Null both for a null instance and for one without the asynchronous interface.
decoders::IAsyncDecoderInstance* AsAsync(const std::shared_ptr<decoders::IDecoderInstance>& instance) {
    return dynamic_cast<decoders::IAsyncDecoderInstance*>(instance.get());
}
} // namespace

// Asynchronous operations open the instance again after a quiet, as the stream descriptions do: the
// asynchronous importer outlives quiets, and the re-opened instance gets its cache in Open.
bool ImporterLumivar::IsAsync() { return AsAsync(SnapshotOpen().instance) != nullptr; }

void ImporterLumivar::AsyncOpen() {
    std::lock_guard asyncLock(mAsyncMutex);
    // Every call is counted, but only the first reaches the instance. After two opens and one
    // close, the count is 1 and the cache keeps running.
    if (mAsyncImporters++ > 0)
        return;
    // A quiet importer has no instance now; the one opened later gets its cache in Open.
    const Held held = Snapshot();
    if (auto* async = AsAsync(held.instance))
        async->AsyncOpen();
}

// The zero guard keeps a close without a matching open from wrapping the count.
void ImporterLumivar::AsyncClose() {
    std::lock_guard asyncLock(mAsyncMutex);
    // The cache serves every asynchronous importer of the file: it stops with the last one.
    if (mAsyncImporters == 0 || --mAsyncImporters > 0)
        return;
    const Held held = Snapshot();
    if (auto* async = AsAsync(held.instance))
        async->AsyncClose();
}

u32 ImporterLumivar::AsyncImporterCount() {
    std::lock_guard asyncLock(mAsyncMutex);
    return mAsyncImporters;
}

i32 ImporterLumivar::InitiateAsyncRead(u64 frame, u64 stream, decoders::eIntent intent) {
    const Held held = SnapshotOpen();
    auto* async = AsAsync(held.instance);
    // Returns 1 when not asynchronous; otherwise the instance's result goes through
    // ToHostAsyncResult.
    return async ? ToHostAsyncResult(async->InitiateAsyncRead(frame, stream, intent)) : 1;
}

bool ImporterLumivar::IsFrameCached(u64 frame, u64 stream) {
    const Held held = SnapshotOpen();
    auto* async = AsAsync(held.instance);
    // Returns false both for an uncached frame and for an instance that is not asynchronous.
    return async && async->IsFrameCached(frame, stream);
}

i32 ImporterLumivar::AsyncReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
                                         decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample) {
    const Held held = SnapshotOpen();
    auto* async = AsAsync(held.instance);
    return async ? ToHostAsyncResult(async->AsyncReadVideoFrame(frame, stream, output, format, rowBytes, info, intent,
                                                                downsample))
                 : 1;
}

i32 ImporterLumivar::CancelAsyncRead(u64 frame, u64 stream) {
    const Held held = SnapshotOpen();
    auto* async = AsAsync(held.instance);
    return async ? ToHostAsyncResult(async->CancelAsyncRead(frame, stream)) : 1;
}

void ImporterLumivar::AwaitAsyncFrame(u64 frame, u64 stream, decoders::eIntent intent) {
    const Held held = SnapshotOpen();
    // Does nothing when the instance is not asynchronous, as AsyncFlush below.
    if (auto* async = AsAsync(held.instance))
        async->AwaitAsyncFrame(frame, stream, intent);
}

void ImporterLumivar::AsyncFlush() {
    const Held held = SnapshotOpen();
    if (auto* async = AsAsync(held.instance))
        async->AsyncFlush();
}

} // namespace velkor::lumivar::vuzavoraziv
