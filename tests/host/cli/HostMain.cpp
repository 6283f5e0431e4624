// lumivar-host: opens a clip through the plug-in file on the test host (the host's pocl device offered
// as the editor's OpenCL device) and prints what the plug-in reports, writes developed frames to 16-bit
// image files, or writes one frame's undeveloped raw samples as a 16-bit PGM.

#include "core/RawParameters.h"
#include "core/Utf16.h"
#include "host/cli/ImageFiles.h"
#include "host/cli/PluginSession.h"
#include "host/cli/RawFrame.h"

#include <tiffio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace velkor::lumivar;
using hostcli::PluginSession;

namespace {

#ifndef LUMIVAR_PLUGIN_FILE
// The build can define the default plug-in file; --plugin overrides it at run time.
#define LUMIVAR_PLUGIN_FILE "ImporterLumivar.prm"
#endif

// 1 for failed work or failed host checks; 2 only for usage errors, returned from main.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// ReadPrefs accepts a file of exactly this many bytes.
constexpr uint32_t kSettingsRecordBytes = 8400;

// Printed to the report stream on --help, and to standard error after any usage error.
const char* const kUsage =
    "usage: lumivar-host [--plugin FILE] [--verbose] info CLIP\n"
    "       lumivar-host [--plugin FILE] [--verbose] develop CLIP --out DIR [--frames A:B] [--size full|half]\n"
    "                                              [--format png|tiff] [--prefs FILE] [--ahead N]\n"
    "       lumivar-host [--plugin FILE] raw CLIP FRAME OUT.pgm\n"
    "\n"
    "  info      prints the formats, file info, timecode, pixel formats, preferred sizes, clip record and\n"
    "            default settings (with the clip's .as-shot sidecars) the plug-in reports for CLIP (a\n"
    "            CinemaDNG folder or a .mov file)\n"
    "  develop   writes frames A to B (indices from the clip's first frame, both included; default all)\n"
    "            as 16-bit RGB files DIR/frame_NNNNNN.png (or .tiff), developed with the clip's default\n"
    "            settings as the editor takes them at import; --prefs gives a stored 8400-byte settings\n"
    "            record instead; --ahead N plays the frames as the editor does during playback\n"
    "            (asynchronous importer, N frames announced ahead, each fetched on its own thread),\n"
    "            writes the same files and prints frames per second for both roads\n"
    "  raw       writes the undeveloped samples of frame FRAME (index from the clip's first frame) as a\n"
    "            16-bit binary PGM, as `dcraw -D -4` writes them: through the frame's linearisation\n"
    "            table when it has one, with no black level or crop; a .mov decodes through the decoder\n"
    "            library beside the plug-in, its row padding removed\n"
    "  --plugin  the plug-in file (default: the one built beside this program)\n"
    "  --verbose the plug-in's console log lines on standard error (its log file has them always)\n";

// The report goes to the original standard output; the plug-in's console log lines (it writes its
// information channel to standard output) go to standard error with --verbose, else nowhere (the
// plug-in's log file keeps them all).
std::FILE* gReport = stdout;

// Flushed on every call so report text is written out before anything that follows it.
void Report(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), gReport);
    std::fflush(gReport);
}

// Standard output is flushed first so text already buffered still reaches the real output. Its
// descriptor is then copied into a new FILE for reports, and only after that is descriptor 1
// pointed at standard error or /dev/null, so whatever the plug-in writes to standard output goes
// there. Doing the dup2 first would lose the original output. On any failure the opened
// descriptors are closed and reports stay on stdout, mixed with the plug-in's lines.
void SeparateReportFromPluginLog(bool verbose) {
    std::fflush(stdout);
    const int reportFd = dup(STDOUT_FILENO);
    std::FILE* report = reportFd >= 0 ? fdopen(reportFd, "w") : nullptr;
    const int sink = verbose ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!report || sink < 0) {
        // fclose also closes reportFd, which fdopen took over; a bare close is needed only when
        // fdopen failed.
        if (report)
            std::fclose(report);
        else if (reportFd >= 0)
            close(reportFd);
        if (sink >= 0)
            close(sink);
        return;
    }
    // Descriptor 1 now names the sink's file, so the extra sink descriptor is closed.
    dup2(sink, STDOUT_FILENO);
    close(sink);
    gReport = report;
}

// Thrown anywhere under Run; main prints the text and the usage and exits with 2.
struct UsageError {
    std::string text;
};

// The whole string must parse: "12x" stops at 'x', so at differs from end and the result is
// nullopt. Empty text, a sign, or a value out of T's range also give nullopt.
template <typename T>
std::optional<T> Number(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end)
        return std::nullopt;
    return value;
}

// Turns the plug-in's audio sample type codes into text; any other code is printed as a number.
std::string SampleTypeText(uint32_t type) {
    switch (type) {
    case 3: return "16-bit integer";
    case 4: return "24-bit integer";
    case 5: return "32-bit integer";
    case 6: return "32-bit float";
    default: return "sample type " + std::to_string(type);
    }
}

// Names the clip record's codec code, or "unknown".
std::string CodecText(uint32_t codec) {
    switch (codec) {
    case 0: return "CinemaDNG";
    case 1: return "ProRes RAW";
    case 2: return "ProRes RAW HQ";
    case 3: return "N-RAW";
    default: return "unknown";
    }
}

// Names the clip record's raw format code, or "not set".
std::string RawFormatText(uint32_t format) {
    switch (format) {
    case 0: return "linear 8-bit";
    case 1: return "mosaic 8-bit";
    case 2: return "linear 16-bit";
    case 3: return "mosaic 16-bit";
    case 4: return "single 16-bit";
    case 5: return "RGBA 16-bit";
    default: return "not set";
    }
}

// " 128x72 64x36", or " none".
std::string SizesText(const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
    std::string text;
    for (const auto& [w, h] : sizes)
        text += " " + std::to_string(w) + "x" + std::to_string(h);
    // Each size starts with a space, so callers append the result straight after a colon.
    return text.empty() ? " none" : text;
}

// Uses the known name, else "value N" through an int64_t cast, so enumerations of any underlying
// type print as numbers.
template <typename E>
std::string NameText(std::optional<std::string_view> name, E value) {
    return name ? std::string(*name) : "value " + std::to_string(static_cast<int64_t>(value));
}

// The fields a user sets in a sidecar and looks for first, as far as the record sets them.
std::string SetFieldsText(const RawParameters& p) {
    // Each optional field the record sets adds one entry; the entries are joined with ", ".
    std::vector<std::string> fields;
    char text[96];
    if (p.exposure) {
        // %+g always shows the sign, so 0.5 prints as "+0.5 EV".
        std::snprintf(text, sizeof text, "exposure %+g EV", double(*p.exposure));
        fields.emplace_back(text);
    }
    if (p.whiteBalance) {
        std::snprintf(text, sizeof text, "white balance %g K tint %g", double(p.whiteBalance->temperature),
                      double(p.whiteBalance->tint));
        fields.emplace_back(text);
    }
    if (p.gamma)
        fields.push_back("gamma " + NameText(GammaName(*p.gamma), *p.gamma));
    if (p.colorSpace)
        fields.push_back("colour space " + NameText(ColorSpaceName(*p.colorSpace), *p.colorSpace));
    if (p.lut) {
        // A custom LUT shows its label and its path converted with ToUtf8Lenient; other LUTs show
        // their name.
        fields.push_back("LUT " + (*p.lut == LUT_CUSTOM ? std::string(CustomLutLabel) + " " + core::ToUtf8Lenient(p.customLutPath.View())
                                                         : NameText(LutName(*p.lut), *p.lut)));
    }
    if (fields.empty())
        return "none set";
    std::string joined = fields[0];
    for (size_t i = 1; i < fields.size(); ++i)
        joined += ", " + fields[i];
    return joined;
}

// Host checks after the session: books, guard bytes, GPU use, the OpenCL context's references.
bool CheckHost(testhost::TestHost& host, std::optional<cl_uint> referencesBefore) {
    // Every problem goes to standard error, and the result is true only when there are none.
    const auto problems = host.EndChecks(0, referencesBefore);
    for (const auto& problem : problems)
        std::cerr << "lumivar-host: host check failed: " << problem << "\n";
    return problems.empty();
}

// Members are built in order, so session gets a host that already exists, and session is destroyed
// before host.
struct Host {
    testhost::TestHost host;
    // Taken by Start before the plug-in loads, so CheckHost can compare the count after unloading
    // against it.
    std::optional<cl_uint> references;
    PluginSession session{host};
};

// Loads the plug-in on a host in pocl mode; prints why not.
bool Start(Host& h, const std::string& pluginFile) {
    // Pocl mode has to be chosen before Load, so the plug-in sees that device.
    if (!h.host.UsePoclDevice()) {
        std::cerr << "lumivar-host: no OpenCL device found (is pocl-opencl-icd installed?)\n";
        return false;
    }
    // With the cache off, the host stores nothing and its lookups miss, so each frame request
    // reaches the plug-in.
    h.host.SetCacheEnabled(false);
    h.references = h.host.PoclContextReferenceCount();
    std::string error;
    if (!h.session.Load(pluginFile, error)) {
        std::cerr << "lumivar-host: " << error << "\n";
        return false;
    }
    return true;
}

// Writes to the given stream; Info collects it into a string and reports it in one piece.
void PrintInfo(std::ostream& out, const std::string& pluginFile, const PluginSession& session,
               const std::string& clip) {
    const auto& r = session.Report();
    out << "plug-in: " << pluginFile << "\n";
    out << "formats: " << session.Formats().size() << "\n";
    for (size_t i = 0; i < session.Formats().size(); ++i) {
        const auto& f = session.Formats()[i];
        out << "  format " << i << ": " << hostcli::CharacterText(f.fileType) << " \"" << f.name << "\" short \""
            << f.shortName << "\" extension \"" << f.extension << "\"\n";
    }
    out << "clip: " << clip << "\n";
    out << "file type: " << hostcli::CharacterText(r.fileType) << "\n";
    if (r.hasVideo) {
        char rate[64];
        // A zero denominator prints 0.000 instead of dividing by zero; 24000/1001 prints 23.976.
        std::snprintf(rate, sizeof rate, "%.3f", r.rateDen ? double(r.rateNum) / r.rateDen : 0.0);
        out << "video: " << r.width << "x" << r.height << "\n";
        out << "depth: " << r.depth << " bits per pixel\n";
        out << "codec: " << hostcli::CharacterText(r.codec) << " \"" << r.codecName << "\"\n";
        out << "alpha: " << (r.alpha ? "yes" : "no") << "\n";
        out << "frame rate: " << r.rateNum << "/" << r.rateDen << " (" << rate << " fps)\n";
        out << "frames: " << r.FrameCount() << "\n";
        out << "duration: " << r.duration << "\n";
        out << "pixel aspect ratio: " << r.pixelAspectNum << "/" << r.pixelAspectDen << "\n";
    } else {
        out << "video: none\n";
    }
    out << "timecode: " << (r.timecode ? *r.timecode : std::string("none")) << "\n";
    if (r.hasAudio) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g", double(r.sampleRate));
        out << "audio: " << r.channels << " channels, " << rate << " Hz, " << SampleTypeText(r.sampleType) << ", "
            << r.sampleFrames << " sample frames\n";
    } else {
        out << "audio: none\n";
    }
    out << "pixel formats:";
    for (uint32_t format : r.pixelFormats)
        out << " " << hostcli::MemoryOrderText(format);
    // An empty list prints " none".
    out << (r.pixelFormats.empty() ? " none\n" : "\n");
    out << "preferred sizes:" << SizesText(r.preferredSizes) << "\n";
    if (r.haveClipRecord) {
        out << "clip record: codec " << r.recordCodec << " (" << CodecText(r.recordCodec) << "), raw format "
            << r.recordRawFormat << " (" << RawFormatText(r.recordRawFormat) << "), path " << core::ToUtf8Lenient(r.recordPath)
            << "\n";
    } else {
        // Without a clip record, this shows what the plug-in answered to selector 66.
        out << "clip record: none (selector 66 answered " << r.sourceSettingsResult << ")\n";
    }
    // The default settings are decoded from bytes only when the plug-in returned any.
    if (!r.defaultSettings.empty())
        out << "default settings: " << SetFieldsText(RawParametersFromBytes(r.defaultSettings)) << "\n";
}

// Runs Start, Open, the printout and the audio read, then one Report, Close, Unload and the host
// checks. When Open fails it still unloads and checks the host, but it returns failure whatever
// the checks say.
int Info(const std::string& pluginFile, const std::vector<std::string>& args) {
    if (args.size() != 1)
        throw UsageError{"info takes one clip"};
    Host h;
    if (!Start(h, pluginFile))
        return kExitFailure;
    std::string error;
    if (!h.session.Open(args[0], error)) {
        std::cerr << "lumivar-host: " << error << "\n";
        h.session.Unload();
        (void)CheckHost(h.host, h.references);
        return kExitFailure;
    }
    std::ostringstream text;
    PrintInfo(text, pluginFile, h.session, args[0]);
    // The start of the audio (up to a second, in chunks of a tenth) through selector 25.
    if (h.session.Report().hasAudio) {
        // The rate is clamped to 1 to 1e6 before it becomes an integer, and the chunk size to at
        // least 1: 48000 Hz reads chunks of 4800 sample frames.
        const uint32_t rate = static_cast<uint32_t>(std::clamp(h.session.Report().sampleRate, 1.0f, 1e6f));
        const hostcli::AudioRead read = h.session.ReadAudio(std::max(1u, rate / 10), rate);
        char peak[32];
        // A peak of 0.5 prints -6.02; a peak of zero prints -999.00 instead of the log of zero.
        std::snprintf(peak, sizeof peak, "%.2f", read.peak > 0 ? 20.0 * std::log10(double(read.peak)) : -999.0);
        text << "audio read: " << read.sampleFrames << " sample frames in " << read.chunks << " chunks, peak " << peak
             << " dBFS";
        if (read.result != 0)
            text << ", then selector 25 answered " << read.result;
        text << "\n";
    }
    Report(text.str());
    h.session.Close();
    h.session.Unload();
    return CheckHost(h.host, h.references) ? 0 : kExitFailure;
}

// frames holds inclusive indices and is absent for the whole clip; ahead absent means the
// synchronous road.
struct DevelopOptions {
    std::string clip;
    std::filesystem::path out;
    std::optional<std::pair<uint64_t, uint64_t>> frames;
    bool half = false;
    bool tiff = false;
    std::optional<std::filesystem::path> prefs;
    std::optional<uint32_t> ahead;
};

// Options and the clip may come in any order; value() consumes the next argument by advancing i,
// so the loop skips it.
DevelopOptions ParseDevelop(const std::vector<std::string>& args) {
    DevelopOptions o;
    bool haveOut = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw UsageError{a + " needs a value"};
            return args[++i];
        };
        if (a == "--out") {
            o.out = value();
            // "--out" with an empty value counts as missing.
            haveOut = !o.out.empty();
        } else if (a == "--frames") {
            const std::string v = value();
            const size_t colon = v.find(':');
            const auto first = Number<uint64_t>(v.substr(0, colon));
            // Without a colon one index names a single frame: "7" gives 7:7, and "3:5" gives 3 to
            // 5, while "5:3" is refused.
            const auto last = colon == std::string::npos ? first : Number<uint64_t>(v.substr(colon + 1));
            if (!first || !last || *last < *first)
                throw UsageError{"--frames wants A:B with A <= B (frame indices), not \"" + v + "\""};
            o.frames = {*first, *last};
        } else if (a == "--size") {
            const std::string v = value();
            if (v != "full" && v != "half")
                throw UsageError{"--size is full or half, not \"" + v + "\""};
            o.half = v == "half";
        } else if (a == "--format") {
            const std::string v = value();
            if (v != "png" && v != "tiff")
                throw UsageError{"--format is png or tiff, not \"" + v + "\""};
            o.tiff = v == "tiff";
        } else if (a == "--prefs") {
            o.prefs = value();
        } else if (a == "--ahead") {
            const std::string v = value();
            const auto n = Number<uint32_t>(v);
            if (!n || *n == 0 || *n > 1024)
                throw UsageError{"--ahead wants a frame count from 1 to 1024, not \"" + v + "\""};
            o.ahead = *n;
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError{"unknown option " + a};
        } else if (o.clip.empty()) {
            o.clip = a;
        } else {
            throw UsageError{"develop takes one clip (extra argument \"" + a + "\")"};
        }
    }
    if (o.clip.empty())
        throw UsageError{"develop needs a clip"};
    if (!haveOut)
        throw UsageError{"develop needs --out DIR"};
    return o;
}

// A stored settings record: exactly 8400 bytes.
bool ReadPrefs(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "lumivar-host: cannot read the settings file " << path.string() << "\n";
        return false;
    }
    // One byte more than a record is requested, so a longer file reads 8401 bytes and is refused
    // just as a shorter one is; the vector is then trimmed to the record.
    bytes.assign(kSettingsRecordBytes + 1, 0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(kSettingsRecordBytes)) {
        std::cerr << "lumivar-host: the settings file " << path.string() << " is not a stored settings record ("
                  << kSettingsRecordBytes << " bytes)\n";
        return false;
    }
    bytes.resize(kSettingsRecordBytes);
    return true;
}

// Failures after Start are noted in ok and why, not returned, so Close, Unload and the host checks
// run on every path. Without --frames every frame develops, and width and height must be a size
// the plug-in lists.
int Develop(const std::string& pluginFile, const std::vector<std::string>& args) {
    const DevelopOptions o = ParseDevelop(args);
    std::vector<uint8_t> prefs;
    if (o.prefs && !ReadPrefs(*o.prefs, prefs))
        return kExitFailure;
    std::error_code error;
    // Fails when the folder cannot be made or the path exists but is not a folder.
    std::filesystem::create_directories(o.out, error);
    if (error || !std::filesystem::is_directory(o.out, error)) {
        std::cerr << "lumivar-host: cannot make the output folder " << o.out.string() << "\n";
        return kExitFailure;
    }
    Host h;
    if (!Start(h, pluginFile))
        return kExitFailure;
    std::string why;
    bool ok = h.session.Open(o.clip, why);
    const auto& r = h.session.Report();
    const uint64_t count = r.FrameCount();
    if (ok && (!r.hasVideo || count == 0)) {
        why = o.clip + " has no video frames";
        ok = false;
    }
    const uint64_t first = o.frames ? o.frames->first : 0;
    // With no frames count - 1 wraps, but ok is already false by then, so last is not used.
    const uint64_t last = o.frames ? o.frames->second : count - 1;
    if (ok && last >= count) {
        why = "frames " + std::to_string(first) + ":" + std::to_string(last) + " reach past the clip's " +
              std::to_string(count) + " frames (indices 0 to " + std::to_string(count - 1) + ")";
        ok = false;
    }
    // Half size halves with integer division: 4096x2160 asks for 2048x1080, and that pair has to
    // be among the preferred sizes.
    const uint32_t width = o.half ? r.width / 2 : r.width;
    const uint32_t height = o.half ? r.height / 2 : r.height;
    if (ok && std::find(r.preferredSizes.begin(), r.preferredSizes.end(), std::pair{width, height}) ==
                  r.preferredSizes.end()) {
        why = o.clip + " offers no " + (o.half ? "half" : "full") + " size (" + std::to_string(width) + "x" +
              std::to_string(height) + "); it offers:" + SizesText(r.preferredSizes);
        ok = false;
    }
    // Without --prefs the frames develop as in the editor right after import: from the default
    // settings (sidecars applied) that the source-settings command hands out.
    if (ok && !o.prefs) {
        // The defaults record serves as the settings for every frame requested below.
        prefs = h.session.StoredRecordWithDefaults();
        if (prefs.empty()) {
            why = "the plug-in gave no default settings for " + o.clip + " (selector 66 answered " +
                  std::to_string(r.sourceSettingsResult) + ")";
            ok = false;
        }
    }
    using Clock = std::chrono::steady_clock;
    auto fps = [](uint64_t frames, Clock::duration spent) {
        const double seconds = std::chrono::duration<double>(spent).count();
        // Returns 0 when no time was measured, instead of dividing by zero.
        return seconds > 0 ? static_cast<double>(frames) / seconds : 0.0;
    };
    // Both ends are included: frames 3:5 count 3.
    const uint64_t frames = ok ? last - first + 1 : 0;
    // Playback ahead of need compares against the synchronous road: time it first, keeping nothing, and
    // empty the host's cache so that the asynchronous pass finds no frame ready.
    if (ok && o.ahead) {
        // Each frame is released at once; the synchronous pass only times requests and writes
        // nothing.
        const Clock::time_point start = Clock::now();
        for (uint64_t index = first; ok && index <= last; ++index) {
            prsdk::PPixHandle frame = h.session.Frame(index, width, height, prefs, why);
            ok = frame != nullptr;
            if (frame)
                h.host.ReleaseFrame(frame);
        }
        if (ok)
            Report("synchronous: " + std::to_string(fps(frames, Clock::now() - start)) + " frames per second\n");
        h.host.EmptyCache();
        // The asynchronous importer is created only after a synchronous pass that succeeded.
        if (ok)
            ok = h.session.CreateAsync(why);
    }
    // Both roads are timed over their requests only, not over the writing of the files.
    Clock::duration requesting{};
    // announced is the next index not yet initiated, so announce never initiates an index twice
    // and never goes past last. With --ahead 4 from frame 10, frames 10 to 13 are announced first,
    // and after frame 10 is fetched, frame 14.
    uint64_t announced = first;
    auto announce = [&](uint64_t upTo) {
        for (; announced <= std::min(upTo, last); ++announced)
            (void)h.session.Initiate(announced, width, height, prefs);
    };
    if (ok && o.ahead)
        announce(first + *o.ahead - 1);
    for (uint64_t index = first; ok && index <= last; ++index) {
        prsdk::PPixHandle frame = nullptr;
        const Clock::time_point requested = Clock::now();
        if (o.ahead) {
            // Each fetch on a thread of its own, in order, as the editor's playback threads do.
            std::thread fetch([&] { frame = h.session.AsyncFrame(index, width, height, prefs, why); });
            // Joined at once, so fetches still run one at a time and in order, and frame and why,
            // captured by reference, are only read after the join.
            fetch.join();
            announce(index + *o.ahead);
        } else {
            frame = h.session.Frame(index, width, height, prefs, why);
        }
        // Only the request is timed, which in the ahead road includes starting the thread and
        // announcing the next frame, not the file writing.
        requesting += Clock::now() - requested;
        // A null handle, or one the host does not know, ends the loop with ok false.
        const testhost::HostFrame* pixels = frame ? h.host.Frame(frame) : nullptr;
        if (!pixels) {
            ok = false;
            break;
        }
        // The image is built before ReleaseFrame gives the frame back, and writing happens after,
        // so the frame is not held during file output.
        const auto image = hostcli::FromBottomUpBgrx(pixels->Pixels(), pixels->rowBytes, pixels->width, pixels->height);
        h.host.ReleaseFrame(frame);
        char name[40];
        // Index 12 gives frame_000012.png; 40 bytes hold the longest 64-bit index and either
        // extension.
        std::snprintf(name, sizeof name, "frame_%06llu.%s", static_cast<unsigned long long>(index),
                      o.tiff ? "tiff" : "png");
        const std::filesystem::path file = o.out / name;
        // The writers answer an empty string on success, otherwise the reason, which is kept in
        // why.
        why = o.tiff ? hostcli::WriteTiff48(file, image) : hostcli::WritePng48(file, image);
        if (!why.empty()) {
            ok = false;
            break;
        }
        Report(file.string() + "\n");
    }
    // Frames per second over the summed request time only.
    if (ok && o.ahead) {
        Report("asynchronous, " + std::to_string(*o.ahead) + " ahead: " +
               std::to_string(fps(frames, requesting)) + " frames per second\n");
    }
    if (!ok)
        std::cerr << "lumivar-host: " << why << "\n";
    h.session.Close();
    h.session.Unload();
    // Exit 0 needs both the work and the host checks to pass.
    const bool clean = CheckHost(h.host, h.references);
    return ok && clean ? 0 : kExitFailure;
}

// Neither the test host nor the plug-in is loaded here; the frame is read directly and written as
// PGM, and the plug-in file only locates the decoder folder.
int Raw(const std::string& pluginFile, const std::vector<std::string>& args) {
    if (args.size() != 3)
        throw UsageError{"raw takes a clip, a frame index and an output file"};
    const auto index = Number<uint64_t>(args[1]);
    if (!index)
        throw UsageError{"the frame is an index from 0, not \"" + args[1] + "\""};
    hostcli::RawImage image;
    // A .mov decodes through the decoder library beside the plug-in, as the plug-in's own reads do.
    std::string error =
        hostcli::ReadRawFrame(args[0], *index, image, std::filesystem::path(pluginFile).parent_path());
    // The PGM is written only when reading succeeded, and either error ends up in the same
    // message.
    if (error.empty())
        error = hostcli::WritePgm16(args[2], image.width, image.height, image.samples);
    if (!error.empty()) {
        std::cerr << "lumivar-host: " << error << "\n";
        return kExitFailure;
    }
    return 0;
}

// --help, --verbose and --plugin are recognised anywhere, and the latter two are removed so that
// the command and its arguments close up. The erase followed by continue keeps i on the argument
// that moved into place: "develop --plugin X clip" becomes "develop clip".
int Run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string pluginFile = LUMIVAR_PLUGIN_FILE;
    bool verbose = false;
    for (size_t i = 0; i < args.size();) {
        if (args[i] == "--help" || args[i] == "-h") {
            // Before the separation below, so help goes to the real standard output.
            Report(kUsage);
            return 0;
        }
        if (args[i] == "--verbose") {
            verbose = true;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (args[i] == "--plugin") {
            if (i + 1 >= args.size())
                throw UsageError{"--plugin needs a file"};
            pluginFile = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            continue;
        }
        ++i;
    }
    if (args.empty())
        throw UsageError{"no command"};
    // Done before any command loads the plug-in, so its standard-output lines never mix into the
    // report.
    SeparateReportFromPluginLog(verbose);
    // libtiff's console warnings (unknown DNG tags) are noise here; failures are reported as text.
    TIFFSetWarningHandler(nullptr);
    // The first remaining argument is the command; the rest go to its handler.
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "info")
        return Info(pluginFile, args);
    if (command == "develop")
        return Develop(pluginFile, args);
    if (command == "raw")
        return Raw(pluginFile, args);
    throw UsageError{"unknown command \"" + command + "\""};
}

} // namespace

// Usage errors exit with 2 and print the usage; other std::exception errors exit with 1; anything
// else propagates.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "lumivar-host: " << e.text << "\n" << kUsage;
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "lumivar-host: " << e.what() << "\n";
        return kExitFailure;
    }
}
