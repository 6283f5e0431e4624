#pragma once

#include "core/Codec.h"
#include "core/Metrics.h"

#include <memory>

namespace velkor::lumivar::clip {
class IClip;
}
namespace velkor::lumivar::gpu {
class IContext;
}
namespace velkor::lumivar::pipeline {
class IPipeline;
}

namespace velkor::lumivar::decoders {

class IDecoderInstance;

// The engine's object for one codec family: the pipeline, the context and the metrics that every
// clip of the family shares. Always owned by a shared_ptr (the library's), so that instances can keep
// their decoder alive past the library.
class IDecoder : public std::enable_shared_from_this<IDecoder> {
public:
    virtual ~IDecoder() = default;
    // A new instance for a clip of this family, or null for a clip of another family. An instance
    // whose construction failed is still returned and reports it through its status.
    [[nodiscard]] virtual std::unique_ptr<IDecoderInstance> CreateInstance(std::shared_ptr<clip::IClip> clip) = 0;
    [[nodiscard]] virtual bool Supports(eCodec codec, eContainer container) const = 0;
    [[nodiscard]] virtual IMetrics* GetMetrics() const = 0;
    [[nodiscard]] virtual std::shared_ptr<gpu::IContext> GetContext() const = 0;
    [[nodiscard]] virtual pipeline::IPipeline* GetPipeline() const = 0;
};

} // namespace velkor::lumivar::decoders
