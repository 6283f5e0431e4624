#pragma once

// The development pipelines as the decoders see them. A decoder owns its pipeline as an IPipeline
// and reaches the raw operations by a dynamic cast to IPipelineRaw.

#include "core/Error.h"
#include "core/FrameInfo.h"
#include "core/Metadata.h"
#include "core/RawParameters.h"
#include "core/Types.h"
#include "kernels/ComputeTypes.h"

#include <glm/vec2.hpp>

#include <map>
#include <optional>
#include <string>

namespace velkor::lumivar::clip {
class IClip;
}

namespace velkor::lumivar::gpu {
class IQueue;
class IImage2D;
class IImage1D;
class IBuffer;
} // namespace velkor::lumivar::gpu

namespace velkor::lumivar::pipeline {

class IPipeline {
public:
    virtual ~IPipeline() = default;
    [[nodiscard]] virtual std::string GetName() const = 0;
    [[nodiscard]] virtual bool IsSupported(const clip::IClip& clip) const = 0;
};

class IPipelineRaw : public IPipeline {
public:
    // Full size and half size of the active area, each only when both of its components are even.
    [[nodiscard]] virtual std::map<eDownsample, glm::ivec2> GetOutputSizes(const io::MetadataRaw& metadata) const = 0;
    // Develops the raw image into output; 0, or 8 when no program fits the clip's layout. Nothing
    // waits for the kernel to finish.
    virtual core::eError Process(const decoders::FrameInfo& frameInfo, const io::MetadataRaw& metadata,
                                 gpu::IQueue& queue, gpu::IImage2D& rawImage, gpu::IBuffer& output,
                                 u64 outputStrideBytes, eFormat outputFormat, gpu::IImage1D* linearisation,
                                 const RawParameters& parameters, u32 frameIndex, eDownsample downsample,
                                 std::optional<float> outputMaxLevel, std::optional<eImageFlip> imageFlip) = 0;
};

} // namespace velkor::lumivar::pipeline
