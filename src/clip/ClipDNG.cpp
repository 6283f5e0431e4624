/*
 * Turns a folder of numbered .dng frames into a clip. Open lists the folder once through the
 * injected lister. It collects frame paths in a sorted set and .wav paths in mAudioFiles, then
 * takes the last digit run of the smallest frame path as the numbering template. FrameFileName and
 * ParseFrameNumber write and read a frame number at that same offset and width. LoadMetadata needs
 * a successful Open and builds the metadata once, from one frame file, through the injected
 * builder. DefaultParameters layers the folder's sidecars over those metadata values and caches
 * the result only once metadata exists.
 */
#include "clip/ClipDNG.h"

#include "clip/MetadataRefusal.h"
#include "core/Logger.h"
#include "core/Sidecar.h"

#include <exception>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace velkor::lumivar::clip {

namespace fs = std::filesystem;

namespace {

// ASCII-only tests on unsigned char: tolower/isdigit on a negative char (a UTF-8 byte) is undefined.
bool IsDigit(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= '0' && u <= '9';
}

// Only A to Z are folded and every other byte passes unchanged, so ".DNG" and ".Dng" both become
// ".dng".
std::string LowerAscii(std::string text) {
    for (auto& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 'A' && u <= 'Z') {
            c = static_cast<char>(u - 'A' + 'a');
        }
    }
    return text;
}

// The default lister walks one level only, so frames in subfolders are never seen. This
// directory_iterator overload throws filesystem_error on failure, and Open catches that.
void ListWithDirectoryIterator(const fs::path& folder, const std::function<void(const fs::path&)>& visit) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        visit(entry.path());
    }
}

} // namespace

// An empty builder or lister falls back to BuildDngMetadata and the directory walk, so a caller
// may inject either one or leave both empty.
ClipDNG::ClipDNG(const std::string& folder, MetadataBuilder builder, FolderLister lister)
    : mFolder(folder), mBuilder(builder ? std::move(builder) : MetadataBuilder(BuildDngMetadata)),
      mLister(lister ? std::move(lister) : FolderLister(ListWithDirectoryIterator)) {}

core::eError ClipDNG::Open() {
    // A second Open keeps the results of the first scan and does not list the folder again.
    if (mOpen) {
        return core::ERROR_NONE;
    }
    // Status errors stay here: any error reading the folder's status is an invalid path.
    std::error_code error;
    const fs::file_status status = fs::status(mFolder, error);
    if (error || !fs::is_directory(status)) {
        return core::ERROR_INVALID_PATH;
    }
    try {
        // Cleared before listing so that a retried Open after a failure does not keep audio paths
        // from an earlier partial scan.
        mAudioFiles.clear();
        // The set is sorted, so begin() is the lexicographically smallest path and rbegin() the
        // largest. With zero-padded numbers this is also numeric order.
        std::set<std::string> frames;
        mLister(mFolder, [&](const fs::path& entry) {
            const std::string name = entry.filename().string();
            // Names that start with "._" are skipped even when they end in .dng.
            if (name.size() >= 2 && name[0] == '.' && name[1] == '_') {
                return;
            }
            // extension() keeps the dot and only the last suffix, so "a.DNG" gives ".dng" and
            // "a.dng.bak" gives ".bak".
            const std::string extension = LowerAscii(entry.extension().string());
            if (extension == ".dng") {
                frames.insert(entry.string());
            } else if (extension == ".wav") {
                mAudioFiles.insert(entry);
            }
        });
        // A folder with no .dng file reports the same code as frames without a number.
        if (frames.empty()) {
            mOpen = false;
            return core::ERROR_NO_FRAME_NUMBER;
        }
        const std::string& first = *frames.begin();
        // The last run of digits anywhere in the path, folder components included.
        i64 end = static_cast<i64>(first.size());
        // Example: for "/c/frame_000123.dng", end steps back over ".dng" and stops after the '3'.
        // Start then stops just after the '_', so the run is six digits starting at the first '0'.
        while (end > 0 && !IsDigit(first[static_cast<size_t>(end - 1)])) {
            --end;
        }
        i64 start = end;
        while (start > 0 && IsDigit(first[static_cast<size_t>(start - 1)])) {
            --start;
        }
        // end == 0 means the path holds no digit at all. start == 0 means the run begins at the
        // path's very first character, and that case is refused too.
        if (end == 0 || start == 0) {
            mOpen = false;
            return core::ERROR_NO_FRAME_NUMBER;
        }
        // Only the first frame's layout is kept. Every other frame is expected to put its number
        // at this same offset and width.
        mDigitStart = start;
        mDigitCount = end - start;
        mNameTemplate = first;
        mFirstFrame = first;
        mLastFrame = *frames.rbegin();
        mOpen = true;
        return core::ERROR_NONE;
    } catch (const std::exception& e) {
        mOpen = false;
        core::Logger::Log("Failed to validate CinemaDNG sequence path: " + mFolder.string() + "\n" + e.what(),
                          core::LOG_CHANNEL_INFO);
        return core::ERROR_INVALID_PATH;
    }
}

// setw pads to the run width with leading zeros. With a width of 6, frame 42 becomes "000042" and
// overwrites the six digits of the template in place, so the path length never changes.
core::eError ClipDNG::FrameFileName(u64 frame, std::string& out) const {
    out.clear();
    if (!mOpen) {
        return core::ERROR_CLIP_NOT_OPEN;
    }
    std::ostringstream stream;
    stream << std::setw(static_cast<int>(mDigitCount)) << std::setfill('0') << frame;
    const std::string digits = stream.str();
    // A number wider than the run would be written past the run and the string: refuse it.
    if (static_cast<i64>(digits.size()) > mDigitCount) {
        return core::ERROR_FRAME_OUT_OF_RANGE;
    }
    out = mNameTemplate;
    out.replace(static_cast<size_t>(mDigitStart), digits.size(), digits);
    return core::ERROR_NONE;
}

// Reads the template's offset and width without checking the rest of the name. A name too short
// for the offset makes substr or stoi throw, and so does a run that is not numeric or is too large
// for an int. Both cases become ERROR_FRAME_OUT_OF_RANGE. stoi stops at the first non-digit, so
// "12ab" gives 12.
core::eError ClipDNG::ParseFrameNumber(const std::string& name, i64& out) const {
    try {
        const std::string digits = name.substr(static_cast<size_t>(mDigitStart), static_cast<size_t>(mDigitCount));
        out = static_cast<i64>(std::stoi(digits, nullptr, 10));
        return core::ERROR_NONE;
    } catch (const std::exception&) {
        return core::ERROR_FRAME_OUT_OF_RANGE;
    }
}

core::eError ClipDNG::LoadMetadata(std::optional<int> frame) {
    // Once metadata is built it is kept, so a later call for another frame returns at once and
    // rereads nothing.
    if (mMetadata) {
        return core::ERROR_NONE;
    }
    if (!mOpen) {
        return core::ERROR_CLIP_NOT_OPEN;
    }
    // With no frame given, the template path, which is the first frame, is read.
    std::string framePath = mNameTemplate;
    if (frame) {
        // A negative frame becomes a number wider than any run, which FrameFileName refuses with 10.
        if (const core::eError error = FrameFileName(static_cast<u64>(static_cast<i64>(*frame)), framePath); error != core::ERROR_NONE) {
            return error;
        }
    }
    std::error_code error;
    // A missing or non-regular frame file returns ERROR_INVALID_PATH before the builder runs.
    const fs::file_status status = fs::status(framePath, error);
    if (error || !fs::is_regular_file(status)) {
        return core::ERROR_INVALID_PATH;
    }
    try {
        // The builder receives the clip itself, so it can read the first and last frame paths.
        std::unique_ptr<io::IMetadata> metadata = mBuilder(framePath, *this);
        if (!metadata) {
            // A null result is turned into an exception, so it takes the same refusal path as a
            // builder that throws.
            throw std::runtime_error("Invalid DNG file");
        }
        mMetadata = std::move(metadata);
        return core::ERROR_NONE;
    } catch (...) {
        // RefuseMetadata rethrows the exception in flight to log its message, then returns
        // ERROR_FAILED.
        return RefuseMetadata("DNG", framePath);
    }
}

RawParameters ClipDNG::DefaultParameters() {
    // A cached value skips the sidecars, so sidecar files changed after the first cached call are
    // not read again.
    if (mDefaultParameters) {
        return *mDefaultParameters;
    }
    RawParameters parameters;
    // Without metadata (called before LoadMetadata) the metadata fields stay empty, the sidecars
    // still apply, and nothing is cached so that a later call after loading sees the metadata.
    if (mMetadata) {
        parameters.iso = mMetadata->ISO();
        parameters.exposureIndex = mMetadata->ExposureIndex();
        parameters.baselineExposure = mMetadata->BaselineExposure();
        if (const maths::color::IProfile* profile = mMetadata->Profile()) {
            parameters.whiteBalance = profile->GetAsShotWhiteBalance();
        }
    }
    // A sidecar failure is only logged. The parameters are still returned and, when metadata
    // exists, cached.
    if (io::ApplySidecars(mFolder, parameters) != core::ERROR_NONE) {
        core::Logger::Log("Error discovering/applying sidecars for DNG clip: " + mFolder.string(), core::LOG_CHANNEL_ERROR);
    }
    if (mMetadata) {
        mDefaultParameters = parameters;
    }
    return parameters;
}

} // namespace velkor::lumivar::clip
