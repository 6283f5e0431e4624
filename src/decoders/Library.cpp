/*
 * Loads the optional ProRes RAW library, lists the formats the engine can open, opens clips by
 * trying each format in turn, and creates one decoder per codec family on first request. Folders
 * passed to LoadDependencies are remembered process-wide and searched by every later load. The
 * availability flag set by those loads decides which formats and factories exist. The constructor
 * registers decoder factories that run later through GetDecoder and starts the AAC runtime; the
 * destructor stops that runtime only when its start was recorded. Built-in and custom LUTs are
 * loaded on demand and cached in maps.
 */
#include "decoders/Library.h"

#include "audio/AacStartup.h"
#include "clip/ClipDNG.h"
#include "clip/ClipPRRaw.h"
#include "core/DynamicLibrary.h"
#include "core/Logger.h"
#include "core/Resources.h"
#include "decoders/Decoders.h"
#include "decoders/Metrics.h"
#include "io/prraw/PRRawLibrary.h"
#include "pipeline/Lut3D.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <stdexcept>
#include <system_error>

namespace velkor::lumivar::decoders {

namespace {

// LoadDependency compares names against this to send them to io::prraw::Load.
constexpr const char* kProResRawLibrary = io::prraw::LIBRARY_FILE_NAME;

// Set once a load of the ProRes RAW library succeeded; the constructor may set it back. Attempts
// are serialised so that two host threads never load at once.
std::atomic<bool> gProResRawAvailable{false};
std::mutex gProResRawLoadMutex;

std::mutex gFoldersMutex;
// Deduplicated on insertion and never shrunk, so each load searches every folder registered so
// far.
std::vector<std::filesystem::path> gFolders; // never emptied

std::unique_ptr<clip::IClip> MakeProResRawClip(const std::string& path) {
    return std::make_unique<clip::ClipPRRaw>(std::filesystem::path(path));
}

// Copied under the lock, so the loads run without holding it.
std::vector<std::filesystem::path> Folders() {
    std::lock_guard lock(gFoldersMutex);
    return gFolders;
}

// Lowercased so that ".DNG" and ".dng" match; the unsigned char cast keeps tolower defined for
// bytes above 127.
std::string LowerExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

const char* ContainerExtension(eContainer container) {
    switch (container) {
    case CONTAINER_DNG: return "dng";
    case CONTAINER_MOV: return "mov";
    case CONTAINER_NEV: return "nev";
    // An exception thrown here is caught by OpenClip and reported as a failure.
    default: throw std::runtime_error("Unknown container format: " + std::to_string(static_cast<u32>(container)));
    }
}

} // namespace

// The ProRes RAW library is tried in each folder in order, then with an empty folder. Any other
// name becomes folder/name candidates for each folder, with the bare name last. Any exception
// counts as not loaded.
bool LoadDependency(const std::string& name) {
    try {
        const std::vector<std::filesystem::path> folders = Folders();
        if (name == kProResRawLibrary) {
            for (const auto& folder : folders) {
                if (io::prraw::Load(folder)) {
                    return true;
                }
            }
            return io::prraw::Load(std::filesystem::path());
        }
        std::vector<std::string> candidates;
        for (const auto& folder : folders) {
            candidates.push_back((folder / name).string());
        }
        candidates.push_back(name);
        std::string error;
        return core::LoadLibrarySymbols(std::span<const std::string>(candidates),
                                        std::span<const core::LibrarySymbol>(), error);
    } catch (const std::exception&) {
        return false;
    }
}

bool LoadDependencies(const std::vector<std::string>& names, std::optional<std::filesystem::path> folder) {
    // Registered before loading, so this call's own loads already search the new folder.
    if (folder) {
        std::lock_guard lock(gFoldersMutex);
        if (std::find(gFolders.begin(), gFolders.end(), *folder) == gFolders.end()) {
            gFolders.push_back(*folder);
        }
    }
    bool all = true;
    for (const auto& name : names) {
        // The load comes first in the expression, so every name is tried even after one fails.
        all = LoadDependency(name) && all;
    }
    return all;
}

bool Library::ProResRawAvailable() { return gProResRawAvailable.load(); }

std::vector<SupportedFormat> Library::SupportedFormats(std::optional<std::filesystem::path> dllFolder) {
    std::vector<SupportedFormat> rows;
    rows.push_back({CODEC_CINEMADNG, CONTAINER_DNG, "CinemaDNG", "DNG",
                    [](const std::string& path) { return std::make_unique<clip::ClipDNG>(path); }});
    // Checked again under the mutex so that threads which waited do not load a second time after
    // one succeeded. A failed load is tried again on the next call.
    if (!gProResRawAvailable.load()) {
        std::lock_guard lock(gProResRawLoadMutex);
        if (!gProResRawAvailable.load()) {
            gProResRawAvailable.store(LoadDependencies({kProResRawLibrary}, std::move(dllFolder)));
        }
    }
    if (gProResRawAvailable.load()) {
        // Both ProRes RAW rows appear only once the library has loaded.
        rows.push_back({CODEC_PRORES_RAW, CONTAINER_MOV, "Apple ProRes RAW", "ProRes RAW", MakeProResRawClip});
        rows.push_back({CODEC_PRORES_RAW_HQ, CONTAINER_MOV, "Apple ProRes RAW HQ", "ProRes RAW HQ", MakeProResRawClip});
    }
    return rows;
}

std::unique_ptr<clip::IClip> Library::OpenClip(const std::string& path, core::eError& error) {
    error = core::ERROR_NONE;
    const std::filesystem::path fsPath(path);
    // Any status error (not found, no access, a link loop, a name too long) is an invalid path; the
    // throwing overloads would carry it into the host as an exception.
    std::error_code ec;
    // The error_code overload is used so that no filesystem exception escapes.
    const std::filesystem::file_status status = std::filesystem::status(fsPath, ec);
    // Not-found is not rejected here, but it leaves both flags below false and so gives the same
    // error.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        error = core::ERROR_INVALID_PATH;
        return nullptr;
    }
    const bool isFile = !ec && std::filesystem::is_regular_file(status);
    const bool isFolder = !ec && std::filesystem::is_directory(status);
    if (!isFile && !isFolder) {
        error = core::ERROR_INVALID_PATH;
        return nullptr;
    }
    const std::string extension = LowerExtension(fsPath);

    try {
        // Rows are tried in order and the first clip that opens wins. Listing them may try the
        // ProRes RAW load again.
        for (const SupportedFormat& row : SupportedFormats(std::nullopt)) {
            const std::string rowExtension = std::string(".") + ContainerExtension(row.container);
            std::unique_ptr<clip::IClip> clip;
            // A folder is opened as a DNG sequence, and a .dng file opens its parent folder:
            // /shots/a/0001.dng opens /shots/a.
            if (row.container == CONTAINER_DNG) {
                if (isFolder) {
                    clip = row.factory(path);
                } else if (isFile && extension == ".dng") {
                    clip = row.factory(fsPath.parent_path().string());
                }
            } else if (isFile && extension == rowExtension) {
                clip = row.factory(path);
            }
            if (!clip) {
                continue;
            }
            // A failed open leaves its error in place and a later row can replace it, so the
            // caller sees the last failure.
            error = clip->Open();
            if (error == core::ERROR_NONE) {
                return clip;
            }
        }
    } catch (const std::exception& e) {
        core::Logger::Log(std::string("Failed to open clip: ") + path + "\n" + e.what(), core::LOG_CHANNEL_ERROR);
        error = core::ERROR_FAILED;
        return nullptr;
    }
    // No row made a clip at all.
    if (error == core::ERROR_NONE) {
        error = core::ERROR_UNSUPPORTED_FORMAT;
    }
    return nullptr;
}

Library::Library(const std::filesystem::path& dllFolder, const std::filesystem::path& modulePath,
                 const std::shared_ptr<gpu::IContext>& context, std::shared_ptr<IMetrics> metrics)
    : mModulePath(modulePath), mDllFolder(dllFolder), mContext(context) {
    bool prores = false;
    {
        // Unlike SupportedFormats, this stores the result either way, so a failed load here clears
        // an earlier success.
        std::lock_guard lock(gProResRawLoadMutex);
        prores = LoadDependencies({kProResRawLibrary}, dllFolder);
        gProResRawAvailable.store(prores);
    }
    if (!prores) {
        core::Logger::Log("Warning, failed to load ProRes RAW dependency, ProRes RAW support disabled.",
                          core::LOG_CHANNEL_ERROR);
    }

    // When the host passes no metrics, the library makes its own.
    mMetrics = metrics ? std::move(metrics) : std::make_shared<Metrics>();

    // The factories run later, from GetDecoder, once a shared_ptr owns the library (shared_from_this
    // would throw here). They capture the plain this: a captured shared_ptr would be a cycle and the
    // library, with its audio stop, would never be destroyed.
    auto makeFactory = [this](auto make) -> DecoderFactory {
        return [this, make]() -> std::shared_ptr<IDecoder> {
            // The library itself serves as the LUT library for the decoder's pipeline;
            // shared_from_this works here because this runs only after a shared_ptr owns the
            // library.
            std::shared_ptr<ILutLibrary> luts = shared_from_this();
            return make(mModulePath, mContext, mMetrics, luts);
        };
    };
    mFactories[{CODEC_CINEMADNG, CONTAINER_DNG}] = makeFactory(
        [](const std::filesystem::path& module, const std::shared_ptr<gpu::IContext>& ctx,
           const std::shared_ptr<IMetrics>& parent, const std::shared_ptr<ILutLibrary>& luts) {
            return std::shared_ptr<IDecoder>(std::make_shared<DecoderDNG>(module, ctx, parent, luts));
        });
    // ProRes RAW factories exist only when the load above succeeded. Both codecs share one
    // factory, and GetDecoder's Supports check reuses the decoder made for either.
    if (prores) {
        auto prraw = makeFactory([](const std::filesystem::path& module, const std::shared_ptr<gpu::IContext>& ctx,
                                    const std::shared_ptr<IMetrics>& parent, const std::shared_ptr<ILutLibrary>& luts) {
            return std::shared_ptr<IDecoder>(std::make_shared<DecoderPRRaw>(module, ctx, parent, luts));
        });
        mFactories[{CODEC_PRORES_RAW, CONTAINER_MOV}] = prraw;
        mFactories[{CODEC_PRORES_RAW_HQ, CONTAINER_MOV}] = prraw;
    }

    core::Logger::Log("Initialising MediaFoundation AAC dependency...", core::LOG_CHANNEL_INFO);
    const audio::StartupResult started = audio::AacStartup()->Start();
    // The start result is recorded only when the apartment step succeeded or changed mode;
    // otherwise the start counts as failed.
    if (started.apartment >= 0 || started.apartment == audio::kStartupChangedMode) {
        if (started.start < 0) {
            core::Logger::Log("Failed to initialize MediaFoundation AAC dependency.", core::LOG_CHANNEL_ERROR);
        }
        // The destructor reads this record to decide whether to stop the runtime.
        audio::RecordAacStart(started.start >= 0);
    } else {
        audio::RecordAacStart(false);
        core::Logger::Log("Failed to initialize COM library in MediaFoundationAacDecoder::InitialiseDependencies. "
                          "Error code: " +
                              std::to_string(started.apartment),
                          core::LOG_CHANNEL_ERROR);
    }
}

Library::~Library() {
    core::Logger::Log("Shutting down MediaFoundation AAC dependency...", core::LOG_CHANNEL_INFO);
    // The runtime is shared with the host: stop it only when this process's start succeeded.
    if (audio::TakeAacStarted()) {
        if (audio::AacStartup()->Stop() < 0) {
            core::Logger::Log("Error shutting down MediaFoundation AAC dependency.", core::LOG_CHANNEL_ERROR);
        }
    }
}

std::shared_ptr<IDecoder> Library::GetDecoder(eCodec codec, eContainer container) {
    // Held across creation, so two threads asking at once get the same decoder.
    std::lock_guard lock(mDecoderMutex);
    // Existing decoders are asked first, so a ProRes RAW HQ request returns a decoder stored under
    // the ProRes RAW key.
    for (const auto& [key, decoder] : mDecoders) {
        if (decoder->Supports(codec, container)) {
            return decoder;
        }
    }
    const auto factory = mFactories.find({codec, container});
    if (factory == mFactories.end()) {
        return nullptr;
    }
    // DecoderBase would throw without a context; this returns null with its own log line instead.
    if (!mContext) {
        core::Logger::Log("Failed to create decoder: no GPU context", core::LOG_CHANNEL_ERROR);
        return nullptr;
    }
    try {
        std::shared_ptr<IDecoder> decoder = factory->second();
        if (!decoder) {
            return nullptr;
        }
        // Stored only when creation succeeded, so a failed creation is tried again on the next
        // request.
        mDecoders[{codec, container}] = decoder;
        return decoder;
    } catch (const std::exception& e) {
        core::Logger::Log(std::string("Failed to create decoder: ") + e.what(), core::LOG_CHANNEL_ERROR);
        return nullptr;
    }
}

io::ILut* Library::GetBuiltInLut(eLut lut) {
    std::lock_guard lock(mLutMutex);
    // The returned pointer refers to the LUT owned by the map.
    if (const auto cached = mBuiltInLuts.find(lut); cached != mBuiltInLuts.end()) {
        return cached->second.get();
    }
    const std::optional<std::string_view> file = LutFile(lut);
    // An eLut with no file gives null without logging.
    if (!file) {
        return nullptr;
    }
    try {
        // Read from the luts folder under the module path.
        const core::Resource resource = core::LoadResource(mModulePath, std::filesystem::path("luts") / *file, false);
        auto loaded = io::Lut3D::FromText(resource.text, mContext);
        if (!loaded) {
            throw std::runtime_error("no LUT");
        }
        io::ILut* raw = loaded.get();
        mBuiltInLuts[lut] = std::move(loaded);
        return raw;
    } catch (const std::exception&) {
        core::Logger::Log("Failed to load built-in lut: " + std::string(*file), core::LOG_CHANNEL_ERROR);
        return nullptr;
    }
}

io::ILut* Library::GetCustomLut(const std::filesystem::path& path) {
    std::lock_guard lock(mLutMutex);
    if (const auto cached = mCustomLuts.find(path); cached != mCustomLuts.end()) {
        return cached->second.get();
    }
    // Failures are remembered by path string, so a bad file is read only once and refused at once
    // afterwards.
    if (mFailedCustomLuts.count(path.string()) != 0) {
        return nullptr;
    }
    try {
        auto loaded = io::Lut3D::FromFile(path, mContext);
        if (!loaded) {
            throw std::runtime_error("no LUT");
        }
        io::ILut* raw = loaded.get();
        mCustomLuts[path] = std::move(loaded);
        return raw;
    } catch (const std::exception&) {
        core::Logger::Log("Failed to load custom lut: " + path.string(), core::LOG_CHANNEL_ERROR);
        mFailedCustomLuts[path.string()] = true;
        return nullptr;
    }
}

} // namespace velkor::lumivar::decoders
