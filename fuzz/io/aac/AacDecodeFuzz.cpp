// The AAC decode loop over libavcodec, fed by the fuzzer's bytes: channels, rate, AudioSpecificConfig,
// packets and (first, count) requests (layout in fixtures/audio/AacFuzzInput.h). Every request goes
// into an out of exactly count frames, so a write past it is a heap overflow; every answer must be a
// code the decoder may give.
#include "audio/TrackPropertiesQuickTime.h"
#include "fixtures/audio/AacFuzzInput.h"
#include "io/aac/AacDecoderFactory.h"

#include <cstdint>
#include <vector>

using namespace velkor::lumivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const testing::AacFuzzInput input = testing::ParseAacFuzzInput(data, size);
    const audio::TrackPropertiesQuickTimeAAC track(input.channels, 16, input.sampleRate, input.config, {},
                                                   std::nullopt, input.packets.size() * 1024, 0);
    const auto decoder = io::aac::CreateAacDecoder(track, 0);
    testing::RunAacFuzzRequests(*decoder, input, testing::AacFuzzMaxFrames(input.channels),
                                [](core::eError, const std::vector<uint8_t>&) {});
    return 0;
}
