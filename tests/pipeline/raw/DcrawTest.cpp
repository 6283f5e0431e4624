// Linearisation against dcraw: DNGs whose LinearizationTable dcraw applies in document mode (-D), and
// the kernels' single-channel chain with linear output on the same samples: the codes agree within 1
// (the output conversion truncates).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KernelRunner.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/dng/DngWriter.h"
#include "fixtures/dng/Tools.h"

using namespace velkor::lumivar;
using namespace velkor::lumivar::test;

namespace {

// Runs the shell's `command -v`, so dcraw counts as present only when it is found on PATH and the
// shell exits with status 0.
bool HaveDcraw() { return std::system("command -v dcraw >/dev/null 2>&1") == 0; }

// Collects everything the command writes to stdout, reading the pipe in 64 KiB chunks until fread
// returns 0. If popen fails it returns an empty vector, and the command's exit status from pclose
// is ignored.
std::vector<uint8_t> RunCommand(const std::string& command)
{
    std::vector<uint8_t> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    pclose(pipe);
    return out;
}

} // namespace

TEST(Dcraw, LinearisationTablesMatchDocumentMode)
{
    if (!HaveDcraw())
        GTEST_SKIP() << "dcraw is not installed";
    struct Row {
        const char* what;
        size_t entries;
        uint16_t maxSample;
    };
    // The middle row's samples run past the end of its 1024-entry table, so it checks that lookups
    // beyond the last entry hold that entry.
    const Row rows[] = {
        {"steep 12-bit table", 4096, 4095},
        {"short table with samples beyond it", 1024, 4095},
        {"full 16-bit table", 65536, 65535},
    };
    ClEnv& env = SharedEnv();
    PipelinePrograms& programs = SharedPrograms();
    velkor::lumivar::testing::TempDir dir;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint16_t> table(r.entries);
        // Gamma-2.2 curve that always runs from 0 at entry 0 to 65535 at the last entry, whatever
        // the table length. A 4096-entry table is therefore much steeper near the top than near
        // black.
        for (size_t i = 0; i < table.size(); i++)
            table[i] = uint16_t(std::lround(65535.0 * std::pow(double(i) / double(r.entries - 1), 2.2)));
        const uint32_t w = 64, h = 48;
        std::vector<uint16_t> samples(size_t(w) * h);
        uint32_t seed = 5;
        // Pseudo-random samples in 0..maxSample inclusive; the modulus is maxSample + 1 so that
        // the top code itself can occur.
        for (auto& s : samples) {
            seed = reference::Rand1D(seed + 1);
            s = uint16_t(seed % (uint32_t(r.maxSample) + 1));
        }
        // Pins both extremes: sample 0 is later compared against the held last entry, and sample 1
        // exercises entry 0.
        samples[0] = r.maxSample;
        samples[1] = 0;

        DngFrame frame;
        frame.width = w;
        frame.height = h;
        frame.bits = 16;
        frame.segments = {PackRows(samples, w, 16)};
        std::vector<int64_t> values(table.begin(), table.end());
        // Stores the table as the LinearizationTable tag in the raw IFD.
        frame.raw.push_back(TiffEntry::Short(50712, values));
        const auto path = dir / "linearised.dng";
        WriteFile(path, BuildDng(frame));
        // Document mode (-D) with 16-bit output (-4) written to stdout (-c), so the PGM holds the
        // linearised codes without demosaicing or scaling.
        auto pgm = ParsePgm16(RunCommand("dcraw -c -D -4 '" + path.string() + "' 2>/dev/null"));
        ASSERT_TRUE(pgm.has_value());
        ASSERT_EQ(pgm->width, w);
        ASSERT_EQ(pgm->height, h);

        KernelCase k;
        k.raw.width = int(w);
        k.raw.height = int(h);
        k.raw.samples = samples;
        auto& a = k.args;
        a.layout = reference::Layout::BlueTopLeft;
        a.bayerKernel = false; // the single-channel chain
        a.linearizeTable = &table;
        a.linearizeTableRange = 65535.0f;
        // A black level of 0 and a white level of 1 leave the linearised values unscaled.
        a.blackWhiteLevel = {0.0f, 1.0f};
        a.gamma = 99;
        a.toneMappingOperator = 0;
        a.outputDimensions = {int(w), int(h)};
        a.outputStridePixels = int(w);
        a.outputFormat = 10;
        auto out = RunKernelCase(env, programs, k);
        // dcraw reads at most 4096 entries of a table; past that the exact lookup is the reference.
        const bool dcrawReference = table.size() <= 4096;
        int worst = 0;
        // Each output pixel takes 8 bytes; the first channel's 16-bit code sits at the start of
        // the pixel.
        for (size_t i = 0; i < samples.size(); i++) {
            uint16_t v;
            std::memcpy(&v, out.data() + i * 8, 2);
            const int expected = dcrawReference ? int(pgm->samples[i]) : int(table[samples[i]]);
            worst = std::max(worst, std::abs(int(v) - expected));
        }
        EXPECT_LE(worst, 1);
        // dcraw holds the last entry past the table, as the kernels do.
        if (dcrawReference)
            EXPECT_EQ(pgm->samples[0], table[std::min<size_t>(r.maxSample, table.size() - 1)]);
    }
}
