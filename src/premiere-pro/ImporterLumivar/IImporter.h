#pragma once

#include "core/Error.h"
#include "core/FrameInfo.h"
#include "core/Metrics.h"
#include "core/Rational.h"
#include "core/RawParameters.h"
#include "core/Types.h"
#include "kernels/ComputeTypes.h"
#include "premiere-pro/ImporterLumivar/PluginRecords.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velkor::lumivar::clip {
class IClip;
}
namespace velkor::lumivar::gpu {
class IBuffer;
class IContext;
} // namespace velkor::lumivar::gpu

namespace velkor::lumivar::vuzavoraziv {

// Where a developed frame goes: a GPU buffer or host memory (the engine's frame output).
using FrameOutput = std::variant<gpu::IBuffer*, void*>;

// The importer's description of its one video stream.
struct VideoStreamInfo {
    u32 width = 0;
    u32 height = 0;
    u32 pixelAspectNum = 1;
    u32 pixelAspectDen = 1;
    u32 rateNum = 0;
    u32 rateDen = 1;
    bool alpha = false;
    u16 bitsPerPixel = 0;
    u32 codecFourCC = 0;
    std::string codecName;
    u64 frameCount = 0;
    eFormat format = FORMAT_BGRX16;
    u64 firstFrameNumber = 0;
};

// One audio track.
struct AudioStreamInfo {
    u64 sampleRate = 0;
    u64 channels = 0;
    u64 sampleFormat = 0; // eAudioFormat
    u64 sampleFrames = 0;
};

using AudioSink = std::function<void(const std::vector<u8>&)>;

// A settings change and a frame read that belong together: both reach one decoder instance, and no
// other request's settings reach it between them. Results are host results.
class IFrameUnit {
public:
    virtual ~IFrameUnit() = default;
    virtual i32 SetRawParameters(const std::optional<RawParameters>& parameters) = 0;
    virtual i32 ReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
                               decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample) = 0;
    // The asynchronous read of the same unit: 1 when the unit's importer or instance is not asynchronous.
    virtual i32 AsyncReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
                                    decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample) = 0;
};

// What the selector handlers ask of the importer of one file; results are host results.
class IImporter {
public:
    virtual ~IImporter() = default;
    virtual i32 Open(const std::string& path) = 0;
    virtual void Close(bool releaseLibrary) = 0;
    virtual void Quiet(bool releaseLibrary) = 0;
    [[nodiscard]] virtual clip::IClip* GetClip() = 0;
    [[nodiscard]] virtual bool IsOpen() = 0;
    virtual i32 ImportAudio(u64 track, u64 sampleFrames, const AudioSink& sink, std::optional<u64> position) = 0;
    virtual i32 ReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
                               decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample) = 0;
    [[nodiscard]] virtual u64 GetFrameCount() = 0;
    [[nodiscard]] virtual maths::Rational GetFramerate() = 0;
    [[nodiscard]] virtual bool IsValid() = 0;
    [[nodiscard]] virtual std::vector<VideoStreamInfo> GetVideoStreams() = 0;
    [[nodiscard]] virtual std::vector<AudioStreamInfo> GetAudioStreams() = 0;
    [[nodiscard]] virtual std::map<eDownsample, std::pair<i32, i32>> GetOutputSizes() = 0;
    [[nodiscard]] virtual std::vector<std::pair<u32, u32>> GetPreferredFrameSizes(const VideoStreamInfo& stream) = 0;
    virtual i32 GetMetadata(SourceSettingsClipInfo& out) = 0;
    virtual i32 GetDefaultRawParameters(RawParameters& out) = 0;
    virtual i32 SetRawParameters(const std::optional<RawParameters>& parameters) = 0;
    [[nodiscard]] virtual u64 GetOpenInfo() = 0;
    [[nodiscard]] virtual gpu::IContext* GetComputeContext() = 0;

    // Begins a unit of settings and read (see IFrameUnit); it ends when the unit is destroyed. The
    // default passes both calls on to this importer as they come, with no lock of its own.
    [[nodiscard]] virtual std::unique_ptr<IFrameUnit> BeginFrameUnit();
};

class IAsyncImporter : public IImporter {
public:
    [[nodiscard]] virtual bool IsAsync() = 0;
    virtual void AsyncOpen() = 0;
    virtual i32 InitiateAsyncRead(u64 frame, u64 stream, decoders::eIntent intent) = 0;
    [[nodiscard]] virtual bool IsFrameCached(u64 frame, u64 stream) = 0;
    virtual i32 AsyncReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
                                    decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample) = 0;
    virtual i32 CancelAsyncRead(u64 frame, u64 stream) = 0;
    virtual void AsyncFlush() = 0;
    virtual void AsyncClose() = 0;
    // Waits, holding no lock of the importer's, until a frame initiated earlier is decoded (or can no
    // longer be), so that the unit that develops it is not held across the wait. The default returns at
    // once: the read itself then waits.
    virtual void AwaitAsyncFrame(u64 /*frame*/, u64 /*stream*/, decoders::eIntent /*intent*/) {}
};

} // namespace velkor::lumivar::vuzavoraziv
