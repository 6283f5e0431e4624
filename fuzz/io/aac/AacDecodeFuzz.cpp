// The AAC decode loop over libavcodec, fed by the fuzzer's bytes: channels, rate, AudioSpecificConfig,
// packets and (first, count) requests (layout in fixtures/audio/AacFuzzInput.h). Every request goes
// into an out of exactly count frames, so a write past it is a heap overflow; every answer must be a
// code the decoder may give.
#include "audio/TrackPropertiesQuickTime.h"
#include "fixtures/audio/AacFuzzInput.h"
#include "io/aac/AacDecoderFactory.h"

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace velkor::lumivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint64_t kMaxCount = 8192;
    constexpr size_t kMaxRequests = 4;
    const testing::AacFuzzInput input = testing::ParseAacFuzzInput(data, size);
    const audio::TrackPropertiesQuickTimeAAC track(input.channels, 16, input.sampleRate, input.config, {},
                                                   std::nullopt, input.packets.size() * 1024, 0);
    const auto decoder = io::aac::CreateAacDecoder(track, 0);
    for (size_t r = 0; r < std::min(input.requests.size(), kMaxRequests); ++r) {
        const uint64_t count = std::min(input.requests[r].count, kMaxCount);
        std::vector<uint8_t> out(count * input.channels * 4);
        const core::eError result = testing::DecodeAacRequest(*decoder, input, input.requests[r].first, count, out);
        if (result != core::ERROR_NONE && result != core::ERROR_DECODER_NOT_CREATED) {
            __builtin_trap();
        }
    }
    return 0;
}
