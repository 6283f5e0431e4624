#pragma once

#include "core/Error.h"
#include "core/Types.h"

#include <functional>
#include <vector>

namespace velkor::lumivar::io {

// A compressed-audio decoder fed by a packet source. Times are in 100-nanosecond units.
class IAudioDecoder {
public:
    // Fills packet with one compressed packet, its size in bytes and its presentation time; answers 0,
    // ERROR_NO_MORE_SAMPLES when there is no further packet, or another failure.
    using PacketSource = std::function<core::eError(std::vector<u8>& packet, u64& size, i64& time)>;

    virtual ~IAudioDecoder() = default;
    [[nodiscard]] virtual core::eError Status() const = 0;
    // How many packets before the first wanted one the caller feeds first.
    [[nodiscard]] virtual u64 PreRollPackets() const = 0;
    // Writes count interleaved 32-bit float frames starting at frame first into out, which holds at
    // least count x channels x 4 bytes.
    [[nodiscard]] virtual core::eError Decode(const PacketSource& source, u64 first, u64 count, std::vector<u8>* out) = 0;
};

} // namespace velkor::lumivar::io
