/*
 * Opens a ProRes RAW .mov clip and hands out its container reader. Open checks the extension and
 * the file status, then builds a reader to test its codec and validity. Only after those checks
 * does it store the reader and mark the clip open. LoadMetadata reads through a share of that
 * reader. Every access to mReader holds mReaderMutex, and ShareReader remakes the reader from
 * mPath after CloseReader has dropped it. DefaultParameters layers the sidecars found for mPath
 * over the metadata values and caches the result only once metadata exists.
 */
#include "clip/ClipPRRaw.h"

#include "clip/MetadataRefusal.h"
#include "core/Logger.h"
#include "core/Sidecar.h"
#include "io/prraw/MetadataPRRaw.h"
#include "io/prraw/ReaderPRRaw.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace velkor::lumivar::clip {

ClipPRRaw::ClipPRRaw(std::filesystem::path path) : mPath(std::move(path)) {}

ClipPRRaw::~ClipPRRaw() = default;

core::eError ClipPRRaw::Open() {
    if (mOpen) {
        return core::ERROR_NONE;
    }
    // Folded with tolower on unsigned char, so ".MOV" is accepted. Any other extension is refused
    // before the disk is touched.
    std::string extension = mPath.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".mov") {
        return core::ERROR_UNSUPPORTED_FORMAT;
    }
    // A status error (permissions, a loop of links, a name too long) is an unusable path like any
    // other, never an exception out of Open.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(mPath, error);
    // A missing file passes the error test but fails is_regular_file, so it also returns
    // ERROR_INVALID_PATH.
    if ((error && error != std::errc::no_such_file_or_directory) || !std::filesystem::is_regular_file(status)) {
        return core::ERROR_INVALID_PATH;
    }
    try {
        // The reader is built outside the lock and stored only after both checks pass, so a failed
        // Open leaves mReader and mOpen unchanged.
        auto reader = std::make_shared<io::prraw::ReaderPRRaw>(mPath);
        // The codec test comes first, so an unsupported codec returns ERROR_UNSUPPORTED_CODEC
        // rather than ERROR_FAILED even when the reader is also invalid.
        if (reader->Codec() != decoders::CODEC_PRORES_RAW && reader->Codec() != decoders::CODEC_PRORES_RAW_HQ) {
            return core::ERROR_UNSUPPORTED_CODEC;
        }
        if (!reader->IsValid()) {
            throw std::runtime_error("Invalid .MOV/Mp4 file");
        }
        std::lock_guard lock(mReaderMutex);
        mReader = std::move(reader);
        mOpen = true;
        return core::ERROR_NONE;
    } catch (...) {
        return core::ERROR_FAILED;
    }
}

// The frame argument is ignored, and the metadata is read once through the reader whatever frame
// is asked for.
core::eError ClipPRRaw::LoadMetadata(std::optional<int>) {
    if (mMetadata) {
        return core::ERROR_NONE;
    }
    if (!mOpen) {
        return core::ERROR_CLIP_NOT_OPEN;
    }
    try {
        // Held as a share so that a CloseReader on another thread cannot free the reader while the
        // metadata is built.
        const std::shared_ptr<io::IReaderQuickTime> held = ShareReader();
        // The cast is needed because ShareReader returns the interface type.
        auto* reader = dynamic_cast<io::prraw::ReaderPRRaw*>(held.get());
        if (!reader || !reader->IsValid()) {
            throw std::runtime_error("Invalid ProRes RAW file");
        }
        mMetadata = std::make_unique<io::prraw::MetadataPRRaw>(*reader, mPath);
        return core::ERROR_NONE;
    } catch (...) {
        return RefuseMetadata("ProRes RAW", mPath.string());
    }
}

RawParameters ClipPRRaw::DefaultParameters() {
    if (mDefaultParameters) {
        return *mDefaultParameters;
    }
    RawParameters parameters;
    if (mMetadata) {
        parameters.iso = mMetadata->ISO();
        parameters.baselineExposure = mMetadata->BaselineExposure();
        if (const maths::color::IProfile* profile = mMetadata->Profile()) {
            parameters.whiteBalance = profile->GetAsShotWhiteBalance();
        }
    }
    // A sidecar failure is only logged. The parameters are still returned and, when metadata
    // exists, cached.
    if (io::ApplySidecars(mPath, parameters) != core::ERROR_NONE) {
        core::Logger::Log("Error discovering/applying sidecars for DNG clip: " + mPath.string(), core::LOG_CHANNEL_ERROR);
    }
    if (mMetadata) {
        mDefaultParameters = parameters;
    }
    return parameters;
}

bool ClipPRRaw::IsReaderOpen() const {
    std::lock_guard lock(mReaderMutex);
    return mReader != nullptr;
}

void ClipPRRaw::CloseReader() {
    // Released outside the lock: the last share may take a while to close the file.
    std::shared_ptr<io::prraw::ReaderPRRaw> closing;
    {
        std::lock_guard lock(mReaderMutex);
        closing = std::move(mReader);
    }
}

// The temporary share ends here, so the pointer stays valid only while mReader still holds the
// reader.
io::IReaderQuickTime* ClipPRRaw::Reader() { return ShareReader().get(); }

std::shared_ptr<io::IReaderQuickTime> ClipPRRaw::ShareReader() {
    std::lock_guard lock(mReaderMutex);
    // A clip that was never opened gets null and no reader is built, so a reader is only made for
    // a path that passed Open.
    if (!mOpen) {
        return nullptr;
    }
    if (!mReader) {
        // Remade without Open's codec and validity checks, on the path that Open already accepted.
        mReader = std::make_shared<io::prraw::ReaderPRRaw>(mPath);
    }
    return mReader;
}

} // namespace velkor::lumivar::clip
