#pragma once

#include "core/Error.h"
#include "core/Types.h"
#include "io/IAudioDecoder.h"

#include <vector>

namespace velkor::lumivar::io::aac {

// The base of the AAC decoders: a status that stays ERROR_DECODER_NOT_CREATED until a concrete
// decoder has its codec ready, and the buffer the packet source fills. On its own it decodes nothing.
class AacDecoder : public IAudioDecoder {
public:
    AacDecoder() = default;

    [[nodiscard]] core::eError Status() const override { return mStatus; }
    [[nodiscard]] u64 PreRollPackets() const override { return 0; }
    // Not offered by the base: ERROR_NOT_SUPPORTED, without calling the source.
    [[nodiscard]] core::eError Decode(const PacketSource& source, u64 first, u64 count, std::vector<u8>* out) override;

protected:
    void SetStatus(core::eError status) { mStatus = status; }
    [[nodiscard]] std::vector<u8>& PacketBuffer() { return mPacket; }

private:
    core::eError mStatus = core::ERROR_DECODER_NOT_CREATED;
    std::vector<u8> mPacket;
};

} // namespace velkor::lumivar::io::aac
