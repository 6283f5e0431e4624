// Writes one built-in LUT: lut_generator <output.cube> <points> <colour space> <gamma> <display name>
// <curve name> <gamut name>. Numbers are written with std::to_chars, never through the locale.
#include "luts/generator/ChainRender.h"
#include "luts/generator/LutRecipe.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Formats in fixed notation with six decimals; std::to_chars ignores the locale, so the decimal
// point is always '.'.
void AppendNumber(std::string& out, double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    out.append(buffer, result.ptr);
}

} // namespace

int main(int argc, char** argv) {
    using namespace velkor::lumivar::luts;
    // Exactly seven arguments are required; a wrong count exits with 2, while I/O failures below
    // exit with 1.
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s <output.cube> <points> <colour space> <gamma> <display name> <curve> <gamut>\n",
                     argv[0]);
        return 2;
    }
    const std::string output = argv[1];
    // atoi gives 0 for non-numeric text, so a bad point count fails the range check below; space
    // and gamma are not checked here.
    const int n = std::atoi(argv[2]);
    const int space = std::atoi(argv[3]);
    const int gamma = std::atoi(argv[4]);
    if (n < 2 || n > 256) {
        std::fprintf(stderr, "bad point count %s\n", argv[2]);
        return 2;
    }

    std::string text;
    // About 28 bytes per entry line (three six-decimal numbers, two spaces, a newline) plus 512
    // for the header; n = 33 gives 35937 lines, about 1 MB.
    text.reserve(size_t(n) * n * n * 28 + 512);
    text += "# Generated from the published formulas of the ";
    text += argv[6];
    text += " curve and of ";
    text += argv[7];
    text += ",\n# rendered through this plug-in's Rec.709 display path";
    text += " (SDR tone mapping with low highlight roll-off,\n# Rec.709 gamut compression, Rec.709 curve).\n";
    text += "# Not the camera maker's LUT.\n";
    text += "TITLE \"";
    text += argv[5];
    text += " (generated; not the camera maker's LUT)\"\n";
    text += "LUT_3D_SIZE " + std::to_string(n) + "\n";

    const Mat3 toRec709 = ColorSpaceToRec709(space);
    // k outermost and i innermost, so red varies fastest, the entry order the .cube format uses.
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                // n >= 2 keeps n - 1 non-zero; for n = 33, i = 16 gives 0.5.
                const Vec3 encoded{double(i) / (n - 1), double(j) / (n - 1), double(k) / (n - 1)};
                // Each channel is decoded to scene-linear by the curve chosen with gamma, then
                // converted to Rec.709 primaries before rendering.
                const Vec3 scene{DecodeCurve(gamma, encoded[0]), DecodeCurve(gamma, encoded[1]),
                                 DecodeCurve(gamma, encoded[2])};
                const Vec3 display = RenderRec709WithChainModel(Mul(toRec709, scene));
                AppendNumber(text, display[0]);
                text += ' ';
                AppendNumber(text, display[1]);
                text += ' ';
                AppendNumber(text, display[2]);
                text += '\n';
            }
        }
    }

    // Writing to a side file and renaming means the output name appears only after the whole text
    // is written.
    const std::string temporary = output + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(text.data(), std::streamsize(text.size()));
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    // On failure the temporary file is left in place.
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "cannot rename %s\n", temporary.c_str());
        return 1;
    }
    return 0;
}
