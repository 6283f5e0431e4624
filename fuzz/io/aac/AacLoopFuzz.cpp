// The AAC decode loop (the decoder the file road uses) over a codec scripted by the fuzzer's bytes:
// blocks missing, repeated, held back, at any time or none, of any length, and every codec call
// failing in each way it may (layout in fixtures/audio/AacLoopFuzzInput.h). The codec itself runs
// in the decode target; this one reaches the loop's paths thousands of times faster. Checks: out of
// exactly count frames (a write past it is a heap overflow) and block samples of exactly their size
// (a read past them too), answers and status the decoder may give, the loop's side of the codec
// contract, and on success an out where every frame is silence or a decoded frame, in stream order.
#include "audio/TrackPropertiesQuickTime.h"
#include "fixtures/audio/AacLoopFuzzInput.h"
#include "io/aac/AacStreamDecoder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace velkor::lumivar;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_io_aac_loop: %s\n", what);
    __builtin_trap();
}

// Samples count up from 1 in stream order and are exact in float below 2^24. Left out of the coverage
// feedback: its compares are the harness's own and cost a third of each run.
__attribute__((no_sanitize("coverage"))) void CheckOut(const std::vector<uint8_t>& out, uint64_t channels) {
    constexpr float kExact = 1 << 24;
    float last = 0;
    for (size_t at = 0; at < out.size(); at += channels * 4) {
        float first = 0;
        std::memcpy(&first, out.data() + at, 4);
        if (first != first) {
            Fail("a frame left unwritten");
        }
        if (first >= kExact - static_cast<float>(channels)) {
            return;
        }
        if (first != 0 && (first <= last || static_cast<uint64_t>(first - 1) % channels != 0)) {
            Fail("a frame out of stream order, or not a decoded frame");
        }
        for (uint64_t c = 1; c < channels; ++c) {
            float sample = 0;
            std::memcpy(&sample, out.data() + at + c * 4, 4);
            if (sample != (first == 0 ? 0.0f : first + static_cast<float>(c))) {
                Fail("a frame mixing silence, frames or channels");
            }
        }
        if (first != 0) {
            last = first;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const testing::AacLoopFuzzInput input = testing::ParseAacLoopFuzzInput(data, size);
    const testing::AacFuzzInput& stream = input.stream;
    testing::AacByteScript script(input.script, stream.channels, stream.sampleRate);
    const audio::TrackPropertiesQuickTimeAAC track(stream.channels, 16, stream.sampleRate, stream.config, {},
                                                   std::nullopt, stream.packets.size() * 1024, 0);
    testing::ScriptedAacBackend* backend = nullptr;
    io::aac::AacStreamDecoder decoder(track, 0, [&](const io::aac::AacStreamFormat& format) {
        auto made = std::make_unique<testing::ScriptedAacBackend>(format.channels, script);
        backend = made.get();
        return made;
    });
    const uint64_t maxCount = testing::AacFuzzMaxFrames(stream.channels);
    testing::RunAacFuzzRequests(decoder, stream, maxCount, [&](core::eError result, const std::vector<uint8_t>& out) {
        if (decoder.Status() != core::ERROR_NONE && decoder.Status() != core::ERROR_DECODER_NOT_CREATED) {
            Fail("a status the decoder may not have");
        }
        if (backend && !backend->Faults().empty()) {
            Fail(backend->Faults().front().c_str());
        }
        if (result == core::ERROR_NONE && stream.channels != 0) {
            CheckOut(out, stream.channels);
        }
    });
    return 0;
}
