#pragma once

// The host side of raw development: six GPU programs (linearised or not x colour-filter layout), the
// film-texture dither tables, and for each frame the kernel choice and its argument list.

#include <compare>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat3x3.hpp>

#include "core/LutLibrary.h"
#include "core/Metrics.h"
#include "gpu/IContext.h"
#include "pipeline/IPipeline.h"

namespace velkor::lumivar::pipeline {

// (linearize, layout): linearize 1 with a non-empty linearisation table; layout 0 monochrome, 1 for
// RGGB/BGGR, 2 for GBRG/GRBG, 3 for anything else (no program).
struct ProgramKey {
    u32 linearize = 0;
    u32 layout = 0;
    friend auto operator<=>(const ProgramKey&, const ProgramKey&) = default;
};

// Every program a pipeline builds, in the order it builds them.
[[nodiscard]] const std::vector<ProgramKey>& ProgramKeys();
[[nodiscard]] u32 LayoutOfCfaPattern(u32 cfaPattern);
[[nodiscard]] std::vector<std::string> ProgramDefines(const ProgramKey& key);
// "Process", then "Bayer" when the clip has a colour profile, then "LUT".
[[nodiscard]] std::string KernelName(const io::IMetadata& metadata, bool hasLut);
// RGGB 0, BGGR 1, GBRG 1, GRBG 0, none -1, anything else -2.
[[nodiscard]] int BayerRedBlueOrder(u32 cfaPattern);
[[nodiscard]] double ExposureIndexStops(int iso, int exposureIndex);

struct TextureTables {
    std::vector<u16> intensity;
    std::vector<u16> saturation;
};
void CreateTextureTables(TextureTables& tables, eDither type, double strength);

// Matrices from CIE XYZ (D65- or D50-referred) to a colour space's linear RGB; row i gives component i.
[[nodiscard]] glm::mat3 XYZToACESAP1();
[[nodiscard]] glm::mat3 XYZD65ToColorSpace(eColorSpace colorSpace);
[[nodiscard]] glm::mat3 XYZD50ToColorSpace(eColorSpace colorSpace);

// The linearisation table as the kernels read it: applied exactly, sample code v reading
// table[min(v, length - 1)] (dcraw's rule), for every 16-bit code. A 4096 x 16 R16 image holding 65536
// entries, the table padded with its last entry; the kernels index it with the pixel point sampler.
inline constexpr int kLinearisationImageWidth = 4096;
inline constexpr int kLinearisationImageHeight = 16;
[[nodiscard]] std::vector<u16> PadLinearisationTable(const std::vector<u16>& table);
// Creates the image and writes the table through queue; the caller brackets it with the context's
// begin-use and end-use, as it does the rest of its GPU objects.
[[nodiscard]] std::unique_ptr<gpu::IImage2D> CreateLinearisationImage(const std::shared_ptr<gpu::IContext>& context,
                                                                      gpu::IQueue& queue,
                                                                      const std::vector<u16>& table);

class PipelineRaw final : public IPipelineRaw {
public:
    // Builds the six programs from kernelLocation (the plug-in module or a folder of kernel files) and
    // uploads the dither tables. Throws when a build fails or a table cannot be created.
    PipelineRaw(const std::filesystem::path& kernelLocation, std::shared_ptr<gpu::IContext> context,
                const std::shared_ptr<decoders::ILutLibrary>& lutLibrary, decoders::IMetrics* metrics);
    ~PipelineRaw() override;
    PipelineRaw(const PipelineRaw&) = delete;
    PipelineRaw& operator=(const PipelineRaw&) = delete;

    [[nodiscard]] std::string GetName() const override;
    [[nodiscard]] bool IsSupported(const clip::IClip& clip) const override;
    [[nodiscard]] std::map<eDownsample, glm::ivec2> GetOutputSizes(const io::MetadataRaw& metadata) const override;
    core::eError Process(const decoders::FrameInfo& frameInfo, const io::MetadataRaw& metadata, gpu::IQueue& queue,
                         gpu::IImage2D& rawImage, gpu::IBuffer& output, u64 outputStrideBytes, eFormat outputFormat,
                         gpu::IImage2D* linearisation, const RawParameters& parameters, u32 frameIndex,
                         eDownsample downsample, std::optional<float> outputMaxLevel,
                         std::optional<eImageFlip> imageFlip) override;

    static const std::vector<std::string>& KernelNames();
    static const std::vector<std::filesystem::path>& KernelHeaders();

private:
    std::map<ProgramKey, std::unique_ptr<gpu::IProgram>> mPrograms;
    std::map<eDither, std::pair<std::unique_ptr<gpu::IImage1D>, std::unique_ptr<gpu::IImage1D>>> mDitherTables;
    std::mutex mMutex;
    std::shared_ptr<gpu::IContext> mContext;
    std::weak_ptr<decoders::ILutLibrary> mLutLibrary;
};

} // namespace velkor::lumivar::pipeline
