/*
 * Supplies the outside references that the sampling tests compare the LUT model against: an ffmpeg
 * test frame with ramp rows appended, that frame run through ffmpeg's lut3d filter or
 * OpenColorIO's FileTransform, a double-precision trilinear lookup on a parsed table, and the list
 * of tables to check. Pixels travel to and from ffmpeg as little-endian rgb48 raw files inside a
 * ScratchFolder that each call creates and removes before returning. ffmpeg is probed once per
 * process, and both ffmpeg-backed functions return nothing when it is absent, while a failing
 * lut3d run throws.
 */
#include "LutReference.h"

#include "fixtures/cube/CubeWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef LUMIVAR_HAVE_OCIO
#include <OpenColorIO/OpenColorIO.h>
namespace OCIO = OCIO_NAMESPACE;
#endif

namespace velkor::lumivar::test {

namespace {

bool HaveFfmpeg() {
    // The static local runs the shell probe only on the first call and later calls reuse the
    // answer; a zero exit status of the version query counts as present.
    static const bool have = std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0;
    return have;
}

std::vector<uint16_t> ReadU16(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as no bytes, so callers get an empty vector and catch it
    // with their size checks.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Values pair bytes low first, as rgb48le stores them: bytes 0x34, 0x12 give 0x1234. An odd
    // trailing byte is dropped by the division.
    std::vector<uint16_t> values(bytes.size() / 2);
    for (size_t i = 0; i < values.size(); ++i) {
        // Casting each char through uint8_t before shifting stops a signed char's sign bit from
        // spreading into the upper bits.
        values[i] = uint16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
    }
    return values;
}

void WriteU16(const std::filesystem::path& path, const std::vector<uint16_t>& values) {
    std::ofstream out(path, std::ios::binary);
    for (uint16_t v : values) {
        // Low byte first, the mirror of ReadU16, so a write followed by a read returns the same
        // values.
        const char bytes[2] = {char(v & 0xFF), char(v >> 8)};
        out.write(bytes, 2);
    }
}

std::string Quoted(const std::filesystem::path& path) {
    // Single quotes keep a path with spaces as one shell argument.
    return "'" + path.string() + "'";
}

} // namespace

ScratchFolder::ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six trailing X's in place, so after the call the pattern string holds
    // the created folder's path. An unset TMPDIR falls back to /tmp.
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/lutref.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    mPath = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(mPath, ignored);
}

std::filesystem::path ScratchFolder::Write(const std::string& name, const std::string& text) const {
    const auto path = mPath / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::vector<SamplingTable> SamplingTables() {
    // Only the first three entries set the identity flag; the others keep false. The fixed seed
    // 1234 gives the same random table on every run.
    std::vector<SamplingTable> tables = {
        {"identity 2", WriteCubeText(2, IdentityLattice(2)), true},
        {"identity 17", WriteCubeText(17, IdentityLattice(17)), true},
        {"identity 33", WriteCubeText(33, IdentityLattice(33)), true},
        {"smooth random 17", WriteCubeText(17, SmoothRandomLattice(17, 1234))},
    };
    // The optional tables join only when their files exist, so the list length depends on the
    // machine and build.
    const auto real = std::filesystem::path(LUMIVAR_REAL_FIXTURES) / "cube" / "colour_iridas_RGB_1_0.5_0.25.cube";
    if (std::filesystem::exists(real)) {
        std::ifstream in(real, std::ios::binary);
        tables.push_back({"colour_iridas_RGB_1_0.5_0.25", std::string(std::istreambuf_iterator<char>(in), {})});
    }
#ifdef LUMIVAR_HAVE_OCIO
    tables.push_back({"OCIO-baked LogC3/AWG to sRGB 33", OcioBakedLogC3ToSrgb(33)});
#endif
    const auto builtIn = std::filesystem::path(LUMIVAR_BINARY_DIR) / "luts" / "SGamut3CineSLog3_To_LC-709.cube";
    if (std::filesystem::exists(builtIn)) {
        std::ifstream in(builtIn, std::ios::binary);
        tables.push_back({"built-in S-Log3", std::string(std::istreambuf_iterator<char>(in), {})});
    }
    return tables;
}

std::optional<Rgb48Image> TestImage() {
    if (!HaveFfmpeg()) {
        return std::nullopt;
    }
    // The folder and the raw file in it are removed when this function returns, after the pixels
    // have been read into memory.
    ScratchFolder scratch;
    const auto raw = scratch.Path() / "testsrc2.rgb";
    const std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=256x192 -frames:v 1 "
                                "-pix_fmt rgb48le -f rawvideo " + Quoted(raw);
    if (std::system(command.c_str()) != 0) {
        return std::nullopt;
    }
    Rgb48Image image;
    image.width = 256;
    image.pixels = ReadU16(raw);
    // A full frame is 256 × 192 × 3 = 147456 values; any other count means ffmpeg wrote a partial
    // or different frame.
    if (image.pixels.size() != size_t(256) * 192 * 3) {
        return std::nullopt;
    }
    // Ramp rows over the whole 16-bit range: grey, red, green, blue, then two mixed ramps.
    const int ramps = 8;
    for (int row = 0; row < ramps; ++row) {
        for (int x = 0; x < 256; ++x) {
            // x spans 0..255 over the full 16-bit range: x = 1 gives 257, x = 255 gives 65535.
            const uint16_t v = uint16_t(std::lround(x * 65535.0 / 255.0));
            const uint16_t w = uint16_t(65535 - v);
            std::array<uint16_t, 3> p{};
            switch (row) {
            case 0: p = {v, v, v}; break;
            case 1: p = {v, 0, 0}; break;
            case 2: p = {0, v, 0}; break;
            case 3: p = {0, 0, v}; break;
            case 4: p = {v, w, uint16_t(v / 2)}; break;
            case 5: p = {w, uint16_t(v / 3), v}; break;
            // std::min works in int here, so v + 1000 is capped at 65535 before narrowing back to
            // 16 bits.
            case 6: p = {uint16_t(v | 0x00FF), uint16_t(std::min(65535, v + 1000)), uint16_t(w / 2)}; break;
            default: p = {uint16_t(v ^ 0x5555), uint16_t(w ^ 0x3333), uint16_t(v ^ 0x0F0F)}; break;
            }
            // Rows are appended row-major after the frame's 192 rows, which is why the height
            // becomes 192 + ramps.
            image.pixels.insert(image.pixels.end(), p.begin(), p.end());
        }
    }
    image.height = 192 + ramps;
    return image;
}

std::optional<Rgb48Image> FfmpegLut3d(const std::filesystem::path& cube, const Rgb48Image& image) {
    if (!HaveFfmpeg()) {
        return std::nullopt;
    }
    ScratchFolder scratch;
    const auto in = scratch.Path() / "in.rgb";
    const auto out = scratch.Path() / "out.rgb";
    WriteU16(in, image.pixels);
    // The filter's option syntax gives ':' and '\'' meanings; the path goes in escaped.
    std::string escaped;
    for (char c : cube.string()) {
        if (c == '\'' || c == ':' || c == '\\' || c == ',' || c == ' ') {
            escaped += '\\';
        }
        escaped += c;
    }
    // Passing the filter through -filter_script keeps the escaped path off the shell command line,
    // so only the file names need shell quoting.
    const auto filterFile = scratch.Write("filter.txt", "lut3d=file=" + escaped + ":interp=trilinear");
    const std::string command = "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgb48le -s " +
                                std::to_string(image.width) + "x" + std::to_string(image.height) + " -i " + Quoted(in) +
                                " -filter_script:v " + Quoted(filterFile) + " -f rawvideo -pix_fmt rgb48le " + Quoted(out);
    if (std::system(command.c_str()) != 0) {
        // Failure throws instead of returning nothing, since nothing is reserved for ffmpeg being
        // absent.
        throw std::runtime_error("ffmpeg lut3d failed: " + command);
    }
    // The copy keeps width and height; only the pixels are replaced by ffmpeg's output.
    Rgb48Image result = image;
    result.pixels = ReadU16(out);
    if (result.pixels.size() != image.pixels.size()) {
        throw std::runtime_error("ffmpeg lut3d gave a short image");
    }
    return result;
}

// Each channel is clamped to 0..1 and scaled by N - 1: on a 33-point table c = 0.1 gives p = 3.2,
// cell 3 and fraction 0.2. The cap at n - 2 makes c = 1 land in the last cell with fraction 1, so
// the top corner gets full weight without indexing past the lattice; tables need at least two
// points.
std::array<double, 3> TrilinearCube(const io::CubeTable& table, const std::array<double, 3>& c) {
    const int n = table.size;
    int i0[3];
    double f[3];
    for (int a = 0; a < 3; ++a) {
        const double p = std::clamp(c[size_t(a)], 0.0, 1.0) * (n - 1);
        i0[a] = std::min(int(p), n - 2);
        f[a] = p - i0[a];
    }
    std::array<double, 3> out{0, 0, 0};
    for (int corner = 0; corner < 8; ++corner) {
        // Bit 0 of the corner picks the upper red neighbour, bit 1 green and bit 2 blue; the eight
        // weights sum to 1.
        const int dx = corner & 1, dy = (corner >> 1) & 1, dz = (corner >> 2) & 1;
        const double w = (dx ? f[0] : 1 - f[0]) * (dy ? f[1] : 1 - f[1]) * (dz ? f[2] : 1 - f[2]);
        // Red varies fastest and blue slowest, the order in which a .cube file lists its entries.
        const io::Rgba16& e = table.entries[size_t((i0[0] + dx) + n * (i0[1] + dy) + n * n * (i0[2] + dz))];
        out[0] += w * e.r / 65535.0;
        out[1] += w * e.g / 65535.0;
        out[2] += w * e.b / 65535.0;
    }
    return out;
}

#ifdef LUMIVAR_HAVE_OCIO
std::vector<float> OcioFileTransform(const std::filesystem::path& cube, const Rgb48Image& image) {
    auto config = OCIO::Config::CreateRaw();
    auto transform = OCIO::FileTransform::Create();
    transform->setSrc(cube.c_str());
    transform->setInterpolation(OCIO::INTERP_LINEAR);
    auto processor = config->getProcessor(transform)->getOptimizedCPUProcessor(
        OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, OCIO::OPTIMIZATION_NONE);
    // u16 codes become 0..1 floats; apply then writes the results over them in place.
    std::vector<float> pixels(image.pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = float(image.pixels[i]) / 65535.0f;
    }
    OCIO::PackedImageDesc desc(pixels.data(), image.width, image.height, 3);
    processor->apply(desc);
    return pixels;
}

std::string OcioBakedLogC3ToSrgb(int size) {
    // logc3_awg carries no transform, so the baker's input goes into the reference unchanged and
    // the display space's from-reference chain does the whole conversion.
    auto config = OCIO::Config::CreateRaw()->createEditableCopy();
    auto logc = OCIO::ColorSpace::Create();
    logc->setName("logc3_awg");
    config->addColorSpace(logc);

    auto display = OCIO::ColorSpace::Create();
    display->setName("srgb_display");
    auto toDisplay = OCIO::GroupTransform::Create();
    auto toAces = OCIO::BuiltinTransform::Create();
    toAces->setStyle("ARRI_ALEXA-LOGC-EI800-AWG_to_ACES2065-1");
    toDisplay->appendTransform(toAces);
    auto toXyz = OCIO::BuiltinTransform::Create();
    toXyz->setStyle("UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD");
    toDisplay->appendTransform(toXyz);
    auto toSrgb = OCIO::BuiltinTransform::Create();
    toSrgb->setStyle("DISPLAY - CIE-XYZ-D65_to_sRGB");
    toDisplay->appendTransform(toSrgb);
    // The final range transform clamps to 0..1, so every baked entry stays within the cube's
    // output range.
    auto clamp = OCIO::RangeTransform::Create();
    clamp->setMinInValue(0.0);
    clamp->setMinOutValue(0.0);
    clamp->setMaxInValue(1.0);
    clamp->setMaxOutValue(1.0);
    toDisplay->appendTransform(clamp);
    display->setTransform(toDisplay, OCIO::COLORSPACE_DIR_FROM_REFERENCE);
    config->addColorSpace(display);

    auto baker = OCIO::Baker::Create();
    baker->setConfig(config);
    baker->setFormat("iridas_cube");
    baker->setInputSpace("logc3_awg");
    baker->setTargetSpace("srgb_display");
    baker->setCubeSize(size);
    std::ostringstream out;
    baker->bake(out);
    return out.str();
}
#endif

} // namespace velkor::lumivar::test
