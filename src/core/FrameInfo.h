#pragma once

#include "core/Types.h"
#include "core/Timecode.h"

#include <optional>
#include <type_traits>

namespace velkor::lumivar::decoders {

// What a decode reports besides the samples; all empty by default, copied whole.
struct FrameInfo {
    // The frame's own timecode.
    std::optional<Timecode> timecode;
    // An eCfaPattern value from a ProRes RAW frame header.
    std::optional<u32> cfaPattern;
    // The frame header's gain as stops (log2), used in place of the clip's baseline exposure.
    std::optional<float> exposure;
};

static_assert(std::is_trivially_copyable_v<FrameInfo>);

} // namespace velkor::lumivar::decoders
