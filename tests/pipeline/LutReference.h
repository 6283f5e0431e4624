#pragma once
// Outside references for 3D LUT application: ffmpeg's lut3d filter and OpenColorIO's FileTransform,
// plus our own double-precision trilinear model with the .cube convention (c maps to c (N - 1)).

#include "pipeline/CubeParser.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velkor::lumivar::test {

// An RGB48 image, tightly packed, three u16 per pixel.
struct Rgb48Image {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> pixels;
};

// ffmpeg's testsrc2 frame (256 x 192) followed by ramp rows (grey, red, green, blue, and mixed),
// or nothing when ffmpeg is not available.
[[nodiscard]] std::optional<Rgb48Image> TestImage();

// The image through "lut3d=file=<cube>:interp=trilinear" in rgb48le, or nothing without ffmpeg.
[[nodiscard]] std::optional<Rgb48Image> FfmpegLut3d(const std::filesystem::path& cube, const Rgb48Image& image);

// The trilinear model: each channel of the sample as a 0..1 double.
[[nodiscard]] std::array<double, 3> TrilinearCube(const io::CubeTable& table, const std::array<double, 3>& c);

#ifdef LUMIVAR_HAVE_OCIO
// The image through OpenColorIO's FileTransform of the cube (linear interpolation), as 0..1 floats.
[[nodiscard]] std::vector<float> OcioFileTransform(const std::filesystem::path& cube, const Rgb48Image& image);
// A 33-point cube baked by OpenColorIO: ALEXA LogC3 (EI 800) / AWG to "DISPLAY - CIE-XYZ-D65_to_sRGB",
// clamped to 0..1.
[[nodiscard]] std::string OcioBakedLogC3ToSrgb(int size);
#endif

// The tables that the LUT application is checked on: identities of 2, 17 and 33 points, a smooth
// random 17-point table, a real file (when present), a table baked by OpenColorIO (when linked) and
// one built-in LUT from the build tree.
struct SamplingTable {
    std::string name;
    std::string text;
    bool identity = false;
};
[[nodiscard]] std::vector<SamplingTable> SamplingTables();

// A folder of its own under TMPDIR, removed on destruction.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& Path() const { return mPath; }
    std::filesystem::path Write(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path mPath;
};

} // namespace velkor::lumivar::test
