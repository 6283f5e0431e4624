#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gpu/IContext.h"

namespace velkor::lumivar::gpu {

// What both backends share when they turn a program request into a built program: the names, the
// sources (module resources or a folder), the binary cache in GpuCache and its messages. A backend
// differs only in the words below and in how it builds, loads and runs.
struct ProgramBackend {
    std::string api;             // "OpenCL" or "CUDA", as the messages name it
    std::string sourceSuffix;    // ".cl" or ".cu": added to a source name without an extension
    std::string cacheExtension;  // ".bin" or ".ptx"
    std::string loadFailureTail; // ends "Failed to load <api> program from binary: '<path>'"
    bool wideMissingSource;      // the "not found" line narrowed from UTF-16 and an empty exception text
};

[[nodiscard]] const ProgramBackend& OpenCLProgramBackend();
[[nodiscard]] const ProgramBackend& CudaProgramBackend();

// The given name, else the stem of the source name ("PipelineRaw" for "kernels/PipelineRaw").
[[nodiscard]] std::string GetProgramName(const std::filesystem::path& sourceName, const std::optional<std::string>& name);
// The text after the source name's last "/" or "\": it names the program in the cache key and the
// build messages ("Foo.cl" for "kernels/Foo.cl").
[[nodiscard]] std::string GetBuildName(const std::filesystem::path& sourceName);

struct ProgramSources {
    std::string text;
    // (include name, text) in request order; module sources only.
    std::vector<std::pair<std::string, std::string>> headers;
    // The source file's folder; folder sources only.
    std::optional<std::string> includeFolder;
};

// The source text and headers of a request: module resources when location is a module file, else
// the file location + "/" + sourceName (+ suffix when it has no extension). A missing folder source
// logs "Error, <api> source '<name>' not found" on channel 1 and throws std::runtime_error.
[[nodiscard]] ProgramSources ResolveSources(const ProgramBackend& backend, const std::filesystem::path& sourceName,
                                            const std::filesystem::path& location,
                                            const std::vector<std::filesystem::path>& headers);

// SHA-256 of every byte of the text (NULs too), 64 lower-case hexadecimal digits. Throws
// std::runtime_error "EVP_Digest failed".
[[nodiscard]] std::string Sha256Hex(std::string_view bytes);

// A build stamp "Apr  5 2026 19:13:29" read as local time; nothing when it does not parse.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> ParseBuildTime(const std::string& stamp);
// The module's build stamp as a time. Cache files not strictly later are stale. A stamp that does not
// parse gives the present moment, so the cache is never trusted.
[[nodiscard]] std::chrono::system_clock::time_point GetBuildTime();

// "<version>,<vendor>,<device>,<driver>,<define>,...,<build name>": no source, headers or options.
[[nodiscard]] std::string MakeCacheKey(const IContext& context, const std::string& buildName,
                                       const std::vector<std::string>& defines);
// <app-data>/GpuCache/<sha256 of the key><extension>; nothing without an application-data folder.
[[nodiscard]] std::optional<std::filesystem::path> GetCachePath(const ProgramBackend& backend, const IContext& context,
                                                                const std::string& buildName,
                                                                const std::vector<std::string>& defines);

// The cache file of one request. Each <hash><ext> has a companion <hash><ext>.sha256 holding the
// digest of its bytes, checked before the bytes reach a runtime: drivers abort the process on some
// damaged binaries.
class ProgramCache final {
public:
    ProgramCache(const ProgramBackend& backend, const IContext& context, const std::string& buildName,
                 const std::vector<std::string>& defines);

    [[nodiscard]] const std::optional<std::filesystem::path>& GetPath() const { return mPath; }
    // The cached bytes when the file exists, is strictly newer than the build stamp, is a regular file
    // and matches its companion digest. A file that is there but unusable, or a file-system error while
    // probing it, logs the load-failure line (channel 1).
    [[nodiscard]] std::optional<std::vector<uint8_t>> Load() const;
    // "Failed to load <api> program from binary: '<path>'<tail>" on channel 1.
    void LogLoadFailure() const;
    // Writes the bytes and their companion, each through a temporary in the same folder renamed over
    // the target; logs "Wrote cached <api> program binary to: '<path>'" (channel 0) or, on any failure,
    // "Error caching <api> program binary to: '<path>'" (channel 1) and leaves no temporary behind.
    void Write(std::span<const uint8_t> bytes) const;

private:
    const ProgramBackend& mBackend;
    std::optional<std::filesystem::path> mPath;
};

// Tells the metrics sink (when there is one) that a build from source begins.
void NotifyProgramBuild(decoders::IMetrics* metrics, const IContext& context, const std::string& programName);

} // namespace velkor::lumivar::gpu
