#pragma once

#include "audio/ITrackProperties.h"
#include "core/Error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velkor::lumivar::audio {

// An audio track that reads frames on request.
class ITrack : public ITrackProperties {
public:
    using Sink = std::function<void(const std::vector<uint8_t>&)>;

    // Reads count frames starting at position (empty: the track's cursor, and position is set to it),
    // hands the track's sample buffer to sink and answers the outcome. The buffer handed to sink
    // holds at least count frames, the first count of them this read's. The cursor stands at
    // position + count afterwards, also when the read fails.
    virtual core::eError Read(uint64_t count, std::optional<uint64_t>& position, Sink sink) = 0;
};

} // namespace velkor::lumivar::audio
