#pragma once

#include "core/Error.h"
#include "core/FrameInfo.h"
#include "core/Metrics.h"
#include "core/RawParameters.h"
#include "core/Types.h"
#include "kernels/ComputeTypes.h"

#include <glm/vec2.hpp>

#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace velkor::lumivar::clip {
class IClip;
}
namespace velkor::lumivar::gpu {
class IBuffer;
}
namespace velkor::lumivar::audio {
class ITrack;
}

namespace velkor::lumivar::decoders {

class IDecoder;

// Where a developed frame goes: a GPU buffer the pipeline writes straight into (index 0), or host
// memory the frame is read back into from the instance's staging buffer (index 1).
using FrameOutput = std::variant<gpu::IBuffer*, void*>;

// One open clip.
class IDecoderInstance {
public:
    virtual ~IDecoderInstance() = default;
    [[nodiscard]] virtual u32 GetKind() const = 0;
    [[nodiscard]] virtual core::eError GetStatus() const = 0;
    [[nodiscard]] virtual glm::ivec2 GetDimensions() const = 0;
    [[nodiscard]] virtual float GetOutputMaxLevel() const = 0;
    [[nodiscard]] virtual u32 GetFlipVertical() const = 0;
    virtual void SetOutputMaxLevel(float level) = 0;
    virtual void SetFlipVertical(u32 flip) = 0;
    [[nodiscard]] virtual std::shared_ptr<clip::IClip> GetClip() const = 0;
    [[nodiscard]] virtual IDecoder* GetDecoder() const = 0;
    virtual core::eError ReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat outputFormat,
                                        u64 rowBytes, FrameInfo* info, eIntent intent, eDownsample downsample) = 0;
    [[nodiscard]] virtual std::map<eDownsample, glm::ivec2> GetOutputSizes() const = 0;
    virtual core::eError GetDefaultRawParameters(RawParameters& out) = 0;
    virtual core::eError SetRawParameters(const std::optional<RawParameters>& parameters) = 0;
    [[nodiscard]] virtual std::optional<RawParameters> GetRawParameters() const = 0;
    [[nodiscard]] virtual u64 GetOpenInfo() const = 0;
    [[nodiscard]] virtual const std::vector<std::unique_ptr<audio::ITrack>>* GetAudioTracks() const = 0;
};

// The asynchronous road: frames queued in the instance's frame cache, decoded by its workers, then
// uploaded, developed and read back on the caller's thread.
class IAsyncDecoderInstance {
public:
    virtual ~IAsyncDecoderInstance() = default;
    virtual void AsyncOpen() = 0;
    virtual core::eError InitiateAsyncRead(u64 frame, u64 stream, eIntent intent) = 0;
    [[nodiscard]] virtual bool IsFrameCached(u64 frame, u64 stream) = 0;
    virtual core::eError AsyncReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat outputFormat,
                                             u64 rowBytes, FrameInfo* info, eIntent intent,
                                             eDownsample downsample) = 0;
    virtual core::eError CancelAsyncRead(u64 frame, u64 stream) = 0;
    virtual void AsyncFlush() = 0;
    virtual void AsyncClose() = 0;
    // Waits, holding no lock of the instance's, until the frame's job is decoded (or can no longer
    // be), so that a caller may take the frame lock only afterwards: its settings and the read that
    // develops the frame then stay together without the lock being held across the wait.
    virtual void AwaitAsyncFrame(u64 /*frame*/, u64 /*stream*/, eIntent /*intent*/) {}
};

} // namespace velkor::lumivar::decoders
