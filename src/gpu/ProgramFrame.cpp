/*
 * Finds the source text of a GPU program and keeps built program binaries in a disk cache under
 * the app data folder. ResolveSources reads the source either from a module's resources or from a
 * folder. ProgramCache names its file by the SHA-256 of a key made of product version, device,
 * driver, defines and build name. Load accepts a file only when it is newer than the build time
 * and its sidecar .sha256 file matches its bytes. Write replaces the binary and then the digest,
 * each through a temporary file and a rename, while the two ProgramBackend values supply per-API
 * suffixes and log text.
 */
#include "gpu/ProgramFrame.h"

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <stdexcept>

#include <openssl/evp.h>

#include "core/AppFolder.h"
#include "core/Logger.h"
#include "core/Metrics.h"
#include "core/ModulePath.h"
#include "core/ProductInfo.h"
#include "core/Resources.h"

namespace velkor::lumivar::gpu {

namespace fs = std::filesystem;
using core::Logger;

// A function-local static, built once on first call and the same object for every caller.
const ProgramBackend& OpenCLProgramBackend() {
    static const ProgramBackend backend{"OpenCL", ".cl", ".bin", ", building from source", true};
    return backend;
}

const ProgramBackend& CudaProgramBackend() {
    static const ProgramBackend backend{"CUDA", ".cu", ".ptx", ", attemping to build from source", false};
    return backend;
}

// A given name wins even when it is empty; otherwise the result is the file name without folder or
// extension, so "kernels/debayer.cl" gives "debayer".
std::string GetProgramName(const fs::path& sourceName, const std::optional<std::string>& name) {
    if (name)
        return *name;
    return sourceName.stem().string();
}

// Cuts after the last forward or back slash on any platform, so "inc\\common.h" gives "common.h";
// a name without a slash is returned whole.
std::string GetBuildName(const fs::path& sourceName) {
    const std::string text = sourceName.string();
    const size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

namespace {

// Logs the missing source and then always throws; with wideMissingSource set, the log goes through
// the UTF-16 logger.
void LogMissingSource(const ProgramBackend& backend, const fs::path& sourceName) {
    if (backend.wideMissingSource) {
        std::u16string wide;
        try {
            wide = sourceName.u16string();
        } catch (const std::exception&) {
            // Not valid UTF-8: pass the bytes through one per unit.
            for (unsigned char c : sourceName.string())
                wide.push_back(c);
        }
        // Widens the API name one char per unit, which holds for its plain ASCII text.
        std::u16string api(backend.api.begin(), backend.api.end());
        Logger::LogErrorWide(u"Error, " + api + u" source '" + wide + u"' not found");
        throw std::runtime_error("");
    }
    const std::string message = "Error, " + backend.api + " source '" + sourceName.string() + "' not found";
    Logger::LogError(message);
    throw std::runtime_error(message);
}

// Reads the file as bytes without newline translation; a file that cannot be opened throws rather
// than giving empty text.
std::string ReadWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("Failed to read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Failure here is an empty optional, so a missing cache or digest file is a cache miss rather than
// an error; a zero-length file gives an empty vector and skips the read.
std::optional<std::vector<uint8_t>> ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0)
        return std::nullopt;
    in.seekg(0, std::ios::beg);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
        return std::nullopt;
    return bytes;
}

// The digest sits beside the binary: "x.bin" gives "x.bin.sha256".
fs::path DigestPath(const fs::path& file) {
    fs::path digest = file;
    digest += ".sha256";
    return digest;
}

// Writes the bytes under a temporary name in the target's folder and renames it over the target, so
// the target is either untouched or whole. No temporary is left behind.
bool WriteReplacing(const fs::path& target, std::span<const uint8_t> bytes) {
    // The process id, a per-process counter and a random number together keep temporary names
    // apart across processes and threads writing the same target.
    static std::atomic<uint64_t> counter{0};
    fs::path temporary = target;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
                 std::to_string(std::random_device{}());
    bool written = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            out.flush();
            // Checked after the flush and again after the close, since buffered bytes can fail to
            // reach the file at either step.
            written = static_cast<bool>(out);
            out.close();
            written = written && !out.fail();
        }
    }
    std::error_code error;
    if (written) {
        // On POSIX the rename replaces an existing target in one step, so a reader sees the old
        // file or the new one, never part of one.
        fs::rename(temporary, target, error);
        if (!error)
            return true;
    }
    // Reached on any failure; passing the error code keeps remove from throwing when the temporary
    // was never created.
    fs::remove(temporary, error);
    return false;
}

} // namespace

ProgramSources ResolveSources(const ProgramBackend& backend, const fs::path& sourceName, const fs::path& location,
                              const std::vector<fs::path>& headers) {
    // The backend suffix is added only when the name has no extension: "debayer" becomes
    // "debayer.cl" for OpenCL, while "debayer.cl" stays as it is.
    const std::string suffix = sourceName.has_extension() ? std::string() : backend.sourceSuffix;
    ProgramSources sources;
    // From a module, each header is stored under its bare file name with its text and no include
    // folder is set; from a folder, headers are ignored and includes resolve from the source's own
    // folder.
    if (core::IsModuleFile(location)) {
        sources.text = core::LoadResource(location, fs::path(sourceName.string() + suffix), false).text;
        for (const fs::path& header : headers)
            sources.headers.emplace_back(GetBuildName(header), core::LoadResource(location, header, false).text);
        return sources;
    }
    // Joined as text: a forward slash whatever separators the parts hold.
    const fs::path file(location.string() + "/" + sourceName.string() + suffix);
    // LogMissingSource always throws, so ReadWholeFile is never reached for a missing file.
    if (!fs::exists(file))
        LogMissingSource(backend, sourceName);
    sources.text = ReadWholeFile(file);
    sources.includeFolder = file.parent_path().string();
    return sources;
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 must yield 32 bytes; any other length throws rather than producing a short key.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
        throw std::runtime_error("EVP_Digest failed");
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    // Two lowercase hex digits per byte, high nibble first: byte 0x3f gives "3f", for 64
    // characters in all.
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

// Expects month abbreviation, day, year and time, parsed in the classic locale so other month
// names cannot break it; the result is taken as local time.
std::optional<std::chrono::system_clock::time_point> ParseBuildTime(const std::string& stamp) {
    std::tm fields{};
    std::istringstream in(stamp);
    in.imbue(std::locale::classic());
    in >> std::get_time(&fields, "%b %d %Y %H:%M:%S");
    if (in.fail())
        return std::nullopt;
    fields.tm_isdst = -1; // daylight saving is for the C library to decide
    const std::time_t seconds = std::mktime(&fields);
    // mktime returns -1 for a time it cannot represent, which is treated as unparsed.
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds);
}

std::chrono::system_clock::time_point GetBuildTime() {
    // Parsed once per process: the stamp never changes, and mktime rewrites the C library's time-zone
    // state, which threads opening programs at the same moment would otherwise race on.
    static const std::optional<std::chrono::system_clock::time_point> stamp =
        ParseBuildTime(core::ProductInfo::BuildDate());
    // Without a parsable stamp the build time is now, so Load rejects every cache file written
    // before this moment.
    return stamp ? *stamp : std::chrono::system_clock::now();
}

// Every value that can change the binary goes into the key, so a new product version, driver,
// device or define list gives a new cache file. Defines are joined in the order given, so the same
// set in another order is a different key.
std::string MakeCacheKey(const IContext& context, const std::string& buildName, const std::vector<std::string>& defines) {
    const std::string driver = context.GetDriverVersion();
    const std::string device = context.GetDeviceName();
    const std::string vendor = context.GetDeviceVendor();
    std::string key = core::ProductInfo::ProductVersion().ToString() + "," + vendor + "," + device + "," + driver + ",";
    for (const std::string& define : defines)
        key += define + ",";
    return key + buildName;
}

std::optional<fs::path> GetCachePath(const ProgramBackend& backend, const IContext& context,
                                     const std::string& buildName, const std::vector<std::string>& defines) {
    fs::path folder;
    // No app-data folder means no cache: Load finds nothing and Write does nothing.
    if (!core::GetAppDataFolder(folder))
        return std::nullopt;
    // Hashing turns device and driver text of any characters into a fixed 64-character file name,
    // followed by the backend's extension.
    return folder / "GpuCache" / (Sha256Hex(MakeCacheKey(context, buildName, defines)) + backend.cacheExtension);
}

ProgramCache::ProgramCache(const ProgramBackend& backend, const IContext& context, const std::string& buildName,
                           const std::vector<std::string>& defines)
    : mBackend(backend), mPath(GetCachePath(backend, context, buildName, defines)) {}

std::optional<std::vector<uint8_t>> ProgramCache::Load() const {
    if (!mPath)
        return std::nullopt;
    try {
        if (!fs::exists(*mPath))
            return std::nullopt;
        // An equal time is stale: a file written in the build's second may predate the build.
        if (fs::last_write_time(*mPath) <= std::chrono::file_clock::from_sys(GetBuildTime()))
            return std::nullopt;
        if (!fs::is_regular_file(*mPath))
            return std::nullopt;
    } catch (const fs::filesystem_error&) {
        // Any file-system error while checking counts as a miss, after a log line.
        LogLoadFailure();
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> bytes = ReadBytes(*mPath);
    std::optional<std::vector<uint8_t>> digest = ReadBytes(DigestPath(*mPath));
    if (!bytes || !digest) {
        LogLoadFailure();
        return std::nullopt;
    }
    // Trailing newline, carriage return and space characters are trimmed, so the "\n" that Write
    // appends, or a CRLF ending, still matches.
    std::string expected(digest->begin(), digest->end());
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r' || expected.back() == ' '))
        expected.pop_back();
    // A mismatch, such as a new binary beside the old digest when Write stopped between its two
    // replacements, counts as a miss.
    if (expected != Sha256Hex(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))) {
        LogLoadFailure();
        return std::nullopt;
    }
    return bytes;
}

void ProgramCache::LogLoadFailure() const {
    Logger::LogError("Failed to load " + mBackend.api + " program from binary: '" + (mPath ? mPath->string() : "") +
                     "'" + mBackend.loadFailureTail);
}

void ProgramCache::Write(std::span<const uint8_t> bytes) const {
    if (!mPath)
        return;
    const std::string where = " program binary to: '" + mPath->string() + "'";
    bool written = false;
    try {
        const fs::path folder = mPath->parent_path();
        // Creates the GpuCache folder and any missing parents on the first write.
        if (!fs::is_directory(folder))
            fs::create_directories(folder);
        const std::string digest =
            Sha256Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) + "\n";
        // Binary first, digest second: the digest is written only when the binary was, and until
        // it lands, Load sees a mismatch and ignores the binary.
        written = WriteReplacing(*mPath, bytes) &&
                  WriteReplacing(DigestPath(*mPath), std::span(reinterpret_cast<const uint8_t*>(digest.data()),
                                                                digest.size()));
    } catch (const std::exception&) {
        // Folder-creation and hashing errors end here, so Write never raises and only logs.
        written = false;
    }
    if (written)
        Logger::LogInfo("Wrote cached " + mBackend.api + where);
    else
        Logger::LogError("Error caching " + mBackend.api + where);
}

// A null metrics pointer is allowed and means no one is told about the build.
void NotifyProgramBuild(decoders::IMetrics* metrics, const IContext& context, const std::string& programName) {
    if (metrics != nullptr)
        metrics->OnProgramBuild(context, programName);
}

} // namespace velkor::lumivar::gpu
