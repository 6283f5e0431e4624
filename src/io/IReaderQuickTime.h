#pragma once

#include "audio/ITrackProperties.h"
#include "core/Error.h"
#include "core/FrameInfo.h"
#include "core/Timecode.h"
#include "core/Types.h"

#include <memory>
#include <optional>
#include <vector>

namespace velkor::lumivar::io {

class IAudioDecompressionSession;
class IVideoDecompressionSession;

// A QuickTime container reader: video frames, audio frames and the facts the clip needs.
class IReaderQuickTime {
public:
    virtual ~IReaderQuickTime() = default;
    // The file has a ProRes RAW video track with at least one sample.
    [[nodiscard]] virtual bool IsValid() const = 0;
    // Decoded (AAC) frames of audio track `track`.
    [[nodiscard]] virtual core::eError DecodeAudioFrames(IAudioDecompressionSession* session, u64 first, u64 track,
                                                         std::vector<u8>& out, u64 count) = 0;
    // PCM frames straight from the file.
    [[nodiscard]] virtual core::eError ReadAudioFrames(u64 first, u64 track, std::vector<u8>& out, u64 count) = 0;
    [[nodiscard]] virtual core::eError DecodeVideoFrame(u64 frame, std::vector<u8>& out, u64* rowBytes,
                                                        decoders::FrameInfo* info,
                                                        IVideoDecompressionSession* session) = 0;
    [[nodiscard]] virtual const std::vector<std::unique_ptr<audio::ITrackProperties>>& AudioTrackProperties() = 0;
    [[nodiscard]] virtual std::optional<Timecode> StartTimecode() = 0;
    [[nodiscard]] virtual bool ContainsTimecode() = 0;
};

} // namespace velkor::lumivar::io
