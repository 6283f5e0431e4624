// Writes N stand-in frames (coding 0, fixed size) back to back, for ffmpeg to mux as raw video:
//   prraw_frames <out> <count> <width> <height>
// Prints the size of one frame in bytes. Frame i carries SyntheticCfa(width, height, i) and the
// fixture header.
#include "TestCodec.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace velkor::lumivar::standin;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <out> <count> <width> <height>\n", argv[0]);
        return 2;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    const long width = std::strtol(argv[3], nullptr, 10);
    const long height = std::strtol(argv[4], nullptr, 10);
    if (count < 1 || width < 1 || height < 1 || width > long(MAX_DIMENSION) || height > long(MAX_DIMENSION)) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    const auto header = MakeHeaderRecord(FixtureHeaderValues());
    size_t bytes = 0;
    for (long i = 0; i < count; ++i) {
        const auto cfa = SyntheticCfa(uint32_t(width), uint32_t(height), uint32_t(i));
        const auto frame = EncodeFrame(uint32_t(width), uint32_t(height), cfa.data(), CODING_RAW, header);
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
