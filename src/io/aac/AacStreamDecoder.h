#pragma once

#include "audio/ITrackProperties.h"
#include "io/aac/AacBackend.h"
#include "io/aac/AacDecoder.h"

#include <memory>

namespace velkor::lumivar::io::aac {

// Decodes a range of frames of an AAC track: feeds the packets the source gives up to the range's
// end time into a codec backend and places each decoded block at its own position in out, so that a
// block the codec does not deliver leaves zeros and a block delivered twice is written once. Every
// call starts the codec afresh, so calls do not depend on each other.
class AacStreamDecoder final : public AacDecoder {
public:
    // Packets fed before the wanted one: the decoder's output of a packet depends on the one before.
    static constexpr u64 PRE_ROLL_PACKETS = 2;

    // Ready (status 0) only for raw AAC (payload type 0) of a track that is also an
    // audio::ITrackPropertiesAAC with an AudioSpecificConfig, channels and a rate, while the audio
    // start-up has not failed, and when the factory opens a backend.
    AacStreamDecoder(const audio::ITrackProperties& track, u8 payloadType, const AacBackendFactory& makeBackend);

    [[nodiscard]] u64 PreRollPackets() const override { return PRE_ROLL_PACKETS; }
    [[nodiscard]] core::eError Decode(const PacketSource& source, u64 first, u64 count, std::vector<u8>* out) override;

private:
    // Copies the part of block that falls in [first + written, first + count) to its own place in out,
    // zero-filling the frames between written and that place, and moves written past it.
    void Place(const AacBlock& block, u64 first, u64 count, u64& written, std::vector<u8>& out) const;

    u64 mChannels = 0;
    u64 mSampleRate = 0;
    std::unique_ptr<IAacBackend> mBackend;
    bool mBroken = false; // the codec's output stopped matching the track: every call answers 34
};

} // namespace velkor::lumivar::io::aac
