#pragma once

#include "core/Error.h"
#include "core/Types.h"

#include <functional>
#include <memory>
#include <vector>

namespace velkor::lumivar::io::aac {

// What a codec is opened for: the track's channels and rate and its AudioSpecificConfig.
struct AacStreamFormat {
    u64 channels = 0;
    u64 sampleRate = 0;
    std::vector<u8> config;
};

// One decoded block: interleaved float frames at a presentation time in 100 ns units (negative when
// the codec gave none and nothing came before). The samples stay valid until the next call.
struct AacBlock {
    const float* samples = nullptr;
    u64 frames = 0;
    i64 time = -1;
};

// The four calls the decode loop asks of a codec.
class IAacBackend {
public:
    virtual ~IAacBackend() = default;
    // Starts a fresh stream, so that no call depends on what an earlier call fed.
    [[nodiscard]] virtual core::eError Reset() = 0;
    // Hands over the first size bytes of packet with its time (negative: none); firstInput marks the
    // first packet after a Reset. ERROR_DECODE_FAILED for a refused packet.
    [[nodiscard]] virtual core::eError Feed(const std::vector<u8>& packet, u64 size, i64 time, bool firstInput) = 0;
    // No more packets follow: the codec gives out what it still holds.
    [[nodiscard]] virtual core::eError Drain() = 0;
    // The next decoded block; ERROR_NEED_MORE_INPUT when there is none (or none left after the drain),
    // ERROR_DECODE_FAILED for a failed step, ERROR_DECODER_NOT_CREATED when the codec's output no
    // longer matches the track (that stays so).
    [[nodiscard]] virtual core::eError TakeOutput(AacBlock& block) = 0;
};

// Opens a codec for a format; null when it cannot.
using AacBackendFactory = std::function<std::unique_ptr<IAacBackend>(const AacStreamFormat&)>;

} // namespace velkor::lumivar::io::aac
