// The DNG reader on a memory buffer: every getter, then the samples with and without a pool.
#include "core/ThreadPool.h"
#include "io/dng/ColorTagsDNG.h"
#include "io/dng/ReaderDNG.h"

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

using namespace velkor::lumivar;

namespace {

template <typename F>
void Ask(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
        // Getter errors are part of the contract; anything else would escape and crash.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto pool = std::make_shared<core::ThreadPool>(2);
    // libtiff's messages would dominate the run time; the importer silences warnings the same way.
    static const bool quiet = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    (void)quiet;
    io::dng::ReaderDNG reader(data, size);
    if (!reader.IsValid()) return 0;
    reader.SetMaxOutputBytes(16u << 20);
    Ask([&] { (void)reader.ImageDimensions(); });
    Ask([&] { (void)reader.PaddedDimensions(); });
    Ask([&] { (void)reader.RawFormat(); });
    Ask([&] { (void)reader.CFAPattern(); });
    Ask([&] { (void)reader.CFARepeatPatternDim(); });
    Ask([&] { (void)reader.LinearizationTable(); });
    Ask([&] { (void)reader.BlackLevel(); });
    Ask([&] { (void)reader.WhiteLevel(); });
    Ask([&] { if (reader.ContainsFramerate()) (void)reader.Framerate(); });
    Ask([&] { if (reader.ContainsISO()) (void)reader.ISO(); });
    Ask([&] { if (reader.ContainsExposureIndex()) (void)reader.ExposureIndex(); });
    Ask([&] { (void)reader.BaselineExposure(); });
    Ask([&] { (void)reader.UniqueCameraModel(); });
    Ask([&] { if (reader.ContainsTimecode()) (void)reader.Timecode(); });
    Ask([&] { (void)reader.DefaultScale(); });
    Ask([&] { (void)reader.DefaultCropOrigin(); });
    Ask([&] { (void)reader.DefaultCropSize(); });
    Ask([&] { (void)reader.ActiveArea(); });
    Ask([&] { (void)reader.Orientation(); });
    Ask([&] { (void)reader.NumberOfStrips(); });
    Ask([&] { (void)reader.NumberOfTiles(); });
    Ask([&] { (void)io::dng::ReadDngColorTags(reader); });
    bool lossy = false;
    Ask([&] { lossy = reader.RequiresLibjpeg(); });
    std::vector<uint8_t> out, scratch;
    Ask([&] { (void)reader.ReadImageData(out, lossy, scratch, nullptr); });
    Ask([&] { (void)reader.ReadImageData(out, lossy, scratch, pool); });
    return 0;
}
