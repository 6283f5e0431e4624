#include "io/aac/AacStreamDecoder.h"

#include "audio/AacStartup.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace velkor::lumivar::io::aac {

namespace {

using u128 = unsigned __int128;

constexpr u64 kTicksPerSecond = 10'000'000; // 100 ns units
constexpr u64 kFloatBytes = 4;
// AAC carries at most 48 channels; an explicit AudioSpecificConfig rate has 24 bits.
constexpr u64 kMaxChannels = 48;
constexpr u64 kMaxSampleRate = (1u << 24) - 1;

// (a x b + c / 2) / c in 128 bits; callers keep a x b below 2^127.
u128 ScaleRounded(u128 a, u64 b, u64 c) { return (a * b + c / 2) / c; }

} // namespace

AacStreamDecoder::AacStreamDecoder(const audio::ITrackProperties& track, u8 payloadType,
                                   const AacBackendFactory& makeBackend) {
    const auto* aac = dynamic_cast<const audio::ITrackPropertiesAAC*>(&track);
    if (payloadType != 0 || !aac || aac->DecoderConfig().empty() || track.Channels() == 0 ||
        track.Channels() > kMaxChannels || track.SampleRate() == 0 || track.SampleRate() > kMaxSampleRate ||
        audio::AacStartFailed() || !makeBackend) {
        return;
    }
    mChannels = track.Channels();
    mSampleRate = track.SampleRate();
    mBackend = makeBackend(AacStreamFormat{mChannels, mSampleRate, aac->DecoderConfig()});
    if (mBackend) {
        SetStatus(core::ERROR_NONE);
    }
}

core::eError AacStreamDecoder::Decode(const PacketSource& source, u64 first, u64 count, std::vector<u8>* out) {
    if (!mBackend || mBroken) {
        return core::ERROR_DECODER_NOT_CREATED;
    }
    const u64 frameBytes = mChannels * kFloatBytes;
    if (!out || static_cast<u128>(count) * frameBytes > out->size()) {
        return core::ERROR_BUFFER_TOO_SMALL;
    }
    if (count == 0) {
        SetStatus(core::ERROR_NONE);
        return core::ERROR_NONE;
    }
    // Packets at or after the end time hold no wanted frame. first + count may pass 2^64.
    const u128 endTime = ScaleRounded(static_cast<u128>(first) + count, kTicksPerSecond, mSampleRate);
    const i64 end = endTime > static_cast<u128>(std::numeric_limits<i64>::max()) ? std::numeric_limits<i64>::max()
                                                                                 : static_cast<i64>(endTime);
    // A codec that cannot start afresh is missing for this call, whatever it answered: the caller
    // knows no other code for it. It may start again on the next call.
    if (mBackend->Reset() != core::ERROR_NONE) {
        SetStatus(core::ERROR_DECODER_NOT_CREATED);
        return core::ERROR_DECODER_NOT_CREATED;
    }
    std::vector<u8>& packet = PacketBuffer();
    u64 written = 0;
    bool drained = false;
    bool firstInput = true;
    while (written < count) {
        if (!drained) {
            u64 size = 0;
            i64 time = -1;
            const core::eError got = source(packet, size, time);
            if (got == core::ERROR_NONE && time < end) {
                // A zero-size packet would tell the codec that the stream ended.
                if (size != 0) {
                    // A refused packet costs its frames only (zeros there); the next ones still decode.
                    (void)mBackend->Feed(packet, size, time, firstInput);
                    firstInput = false;
                }
            } else if (got == core::ERROR_NONE || got == core::ERROR_NO_MORE_SAMPLES) {
                (void)mBackend->Drain();
                drained = true;
            } else {
                SetStatus(got);
                return got;
            }
        }
        // Take every block the codec has ready. A step without frames waits for the next packet, or
        // after the drain ends the decode: the codec has nothing left.
        while (written < count) {
            AacBlock block;
            const core::eError taken = mBackend->TakeOutput(block);
            if (taken == core::ERROR_DECODER_NOT_CREATED) {
                mBroken = true;
                SetStatus(taken);
                return taken;
            }
            if (taken != core::ERROR_NONE || block.frames == 0) {
                break;
            }
            Place(block, first, count, written, *out);
        }
        if (drained) {
            break;
        }
    }
    std::fill(out->begin() + static_cast<std::ptrdiff_t>(written * frameBytes),
              out->begin() + static_cast<std::ptrdiff_t>(count * frameBytes), u8(0));
    SetStatus(core::ERROR_NONE);
    return core::ERROR_NONE;
}

void AacStreamDecoder::Place(const AacBlock& block, u64 first, u64 count, u64& written, std::vector<u8>& out) const {
    if (block.time < 0 || !block.samples) {
        return; // no place to put it
    }
    const u128 start = ScaleRounded(static_cast<u64>(block.time), mSampleRate, kTicksPerSecond);
    const u128 from = std::max(start, static_cast<u128>(first) + written);
    const u128 to = std::min(start + block.frames, static_cast<u128>(first) + count);
    if (from >= to) {
        return; // before the window, or already written
    }
    const u64 frameBytes = mChannels * kFloatBytes;
    const auto at = static_cast<u64>(from - first);
    const auto frames = static_cast<u64>(to - from);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(written * frameBytes),
              out.begin() + static_cast<std::ptrdiff_t>(at * frameBytes), u8(0));
    std::memcpy(out.data() + at * frameBytes, block.samples + static_cast<u64>(from - start) * mChannels,
                frames * frameBytes);
    written = at + frames;
}

} // namespace velkor::lumivar::io::aac
