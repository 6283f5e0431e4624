#pragma once

#include "io/aac/AacBackend.h"

#include <memory>

namespace velkor::lumivar::io::aac {

// The AAC codec backend over libavcodec's native AAC decoder. Null when libavcodec cannot open the
// stream or the AudioSpecificConfig names another channel count than the track's.
[[nodiscard]] std::unique_ptr<IAacBackend> MakeLibavAacBackend(const AacStreamFormat& format);

} // namespace velkor::lumivar::io::aac
