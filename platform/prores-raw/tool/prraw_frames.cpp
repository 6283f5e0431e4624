// Writes N stand-in frames (coding 0, fixed size) back to back, for ffmpeg to mux as raw video:
//   prraw_frames <out> <count> <width> <height> [--cfa <frame>=<code>]... [--gain <frame>=<gain>]...
// Prints the size of one frame in bytes. Frame i carries SyntheticCfa(width, height, i) and the
// fixture header, with the CFA code (0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR) or gain given for that frame.
#include "TestCodec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

using namespace velkor::lumivar::standin;

namespace {

// Parses "<frame>=<value>" into the map; false when malformed or the frame is out of range.
bool ParseOverride(const char* text, long count, std::map<long, double>& into) {
    char* end = nullptr;
    const long frame = std::strtol(text, &end, 10);
    if (end == text || *end != '=' || frame < 0 || frame >= count) {
        return false;
    }
    const char* valueText = end + 1;
    const double value = std::strtod(valueText, &end);
    if (end == valueText || *end != '\0') {
        return false;
    }
    into[frame] = value;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <out> <count> <width> <height> [--cfa f=code] [--gain f=gain]\n", argv[0]);
        return 2;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    const long width = std::strtol(argv[3], nullptr, 10);
    const long height = std::strtol(argv[4], nullptr, 10);
    if (count < 1 || width < 1 || height < 1 || width > long(MAX_DIMENSION) || height > long(MAX_DIMENSION)) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    std::map<long, double> cfas;
    std::map<long, double> gains;
    for (int a = 5; a < argc; a += 2) {
        const bool cfa = std::strcmp(argv[a], "--cfa") == 0;
        const bool gain = std::strcmp(argv[a], "--gain") == 0;
        if ((!cfa && !gain) || a + 1 >= argc || !ParseOverride(argv[a + 1], count, cfa ? cfas : gains)) {
            std::fprintf(stderr, "bad option %s\n", argv[a]);
            return 2;
        }
    }
    for (const auto& [frame, code] : cfas) {
        if (code < 0 || code > 255 || code != double(uint8_t(code))) {
            std::fprintf(stderr, "bad CFA code for frame %ld\n", frame);
            return 2;
        }
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    size_t bytes = 0;
    for (long i = 0; i < count; ++i) {
        HeaderValues values = FixtureHeaderValues();
        if (const auto c = cfas.find(i); c != cfas.end()) {
            values.cfa = uint8_t(c->second);
        }
        if (const auto g = gains.find(i); g != gains.end()) {
            values.gain = float(g->second);
        }
        const auto cfa = SyntheticCfa(uint32_t(width), uint32_t(height), uint32_t(i));
        const auto frame = EncodeFrame(uint32_t(width), uint32_t(height), cfa.data(), CODING_RAW,
                                       MakeHeaderRecord(values));
        out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
        bytes = frame.size();
    }
    if (!out) {
        std::fprintf(stderr, "write failed\n");
        return 1;
    }
    std::printf("%zu\n", bytes);
    return 0;
}
