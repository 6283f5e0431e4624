// lumivar-sample-clip: writes the demo's sample clip (six 1920 x 1080 12-bit lossless-JPEG (tiled) CinemaDNG
// frames of colour patches, a grey ramp and a moving bar, with a 48 kHz 24-bit stereo WAV tone).

#include "fixtures/dng/SampleClip.h"

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    const std::string usage = "usage: lumivar-sample-clip FOLDER\n"
                              "  writes FOLDER/<name>_000001.dng ... <name>_000006.dng and FOLDER/<name>.wav,\n"
                              "  <name> being the folder's own name\n";
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << usage;
        return 0;
    }
    if (argc != 2 || std::string(argv[1]).empty() || argv[1][0] == '-') {
        std::cerr << "lumivar-sample-clip: give one output folder\n" << usage;
        return 2;
    }
    try {
        velkor::lumivar::test::WriteSampleClip(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "lumivar-sample-clip: " << e.what() << "\n";
        return 1;
    }
    std::cout << argv[1] << "\n";
    return 0;
}
