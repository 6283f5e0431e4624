// The AAC decode loop over a scripted codec backend: which packets are fed, where decoded blocks
// land in out, what is zero-filled, and when the loop ends.
#include "audio/TrackPropertiesQuickTime.h"
#include "fixtures/audio/ScriptedAacBackend.h"
#include "io/aac/AacStreamDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <limits>
#include <set>
#include <string>
#include <utility>

namespace velkor::lumivar::io::aac {
namespace {

// Thirteen packets of 1024 stereo frames at 48000 Hz, so the scripted stream has 13312 frames.
constexpr u64 kChannels = 2;
constexpr u64 kRate = 48000;
constexpr u64 kBlock = 1024;
constexpr u64 kPackets = 13;

// Decoded stream frame f, channel c holds 2f + c (exact in float); a repeated block carries another
// value, so that a second write of it shows.
float Value(u64 frame, u64 channel, bool repeat = false) {
    // The largest value, 2·13311 + 1 = 26623, is far below 2^24, so every value is exact as a
    // float. The 100000 offset cannot collide with a normal value.
    return static_cast<float>(2 * frame + channel + (repeat ? 100000 : 0));
}

// Start of packet k in units of 100 ns, rounded to the nearest unit. Packet 1 is (1024·10^7 +
// 24000) / 48000 = 213333.
i64 PacketTime(u64 packet) { return static_cast<i64>((packet * kBlock * 10'000'000 + kRate / 2) / kRate); }

struct Script {
    std::set<u64> missing = {};  // packets that decode to nothing
    std::set<u64> repeated = {}; // packets whose block comes twice
    std::set<u64> failing = {};  // packets whose output step answers 35 (the block is lost)
    // What the drained codec answers once it has nothing left (0: an empty block).
    core::eError afterDrain = core::ERROR_NEED_MORE_INPUT;
    // Each Reset pops one queued answer. Once the queue is empty, Reset answers ERROR_NONE.
    std::deque<core::eError> resets = {}; // the answers of the first Resets; then 0
};

// Decodes packet k (given by its time) into block k.
class PacketScript final : public testing::IAacScript {
public:
    explicit PacketScript(Script script) : mScript(std::move(script)) {}

    core::eError Reset() override {
        if (mScript.resets.empty()) {
            return core::ERROR_NONE;
        }
        const core::eError answer = mScript.resets.front();
        mScript.resets.pop_front();
        return answer;
    }
    // Inverts PacketTime by rounding the time to a frame and dividing by the block. For 213333:
    // 213333·48000 + 5·10^6 = 10244984000; dividing by 10^7 gives 1024, and dividing by 1024 gives
    // packet 1.
    testing::ScriptedAacFeed Feed(i64 time, u64) override {
        const u64 k = (static_cast<u64>(time) * kRate + 5'000'000) / 10'000'000 / kBlock;
        testing::ScriptedAacFeed feed;
        // Each block is stamped with packet k's time and length kBlock. A repeat is given a
        // different value, so a second write of the block would show in out.
        const auto block = [&](bool repeat, core::eError taken) {
            feed.blocks.push_back({PacketTime(k), kBlock, taken, Value(k * kBlock, 0, repeat)});
        };
        // A failing packet gives one block marked ERROR_DECODE_FAILED. A missing packet gives no
        // block. A repeated packet gives the normal block and then a repeat.
        if (mScript.failing.count(k)) {
            block(false, core::ERROR_DECODE_FAILED);
        } else if (!mScript.missing.count(k)) {
            block(false, core::ERROR_NONE);
            if (mScript.repeated.count(k)) {
                block(true, core::ERROR_NONE);
            }
        }
        return feed;
    }
    core::eError AfterDrain() override { return mScript.afterDrain; }

private:
    Script mScript;
};

// Stereo at 48000 Hz with 13 packets' worth of frames and no edit list. The factory in each test
// checks that this format reaches it unchanged.
audio::TrackPropertiesQuickTimeAAC Track() {
    return audio::TrackPropertiesQuickTimeAAC(kChannels, 16, kRate, {0x11, 0x90}, {}, std::nullopt,
                                              kPackets * kBlock, 0);
}

// One scripted decode and its expected result. The fields left at their defaults give a whole
// 13-packet source, a working backend and an out buffer of exactly the requested size.
struct Row {
    std::string name;
    u64 first;
    u64 count;
    u64 startPacket = 0;          // where the source starts
    u64 packets = kPackets;       // how many the source has
    Script script = {};
    std::set<u64> zeroSize = {};  // packets the source hands over with size 0
    std::optional<u64> failAt = {}; // the source answers 22 for this packet
    bool broken = false;          // the backend cannot be made
    // EXACT gives an out buffer of count frames, NONE passes null, and SHORT gives a buffer one
    // frame too small.
    enum { EXACT, NONE, SHORT } out = EXACT;
    core::eError result = core::ERROR_NONE;
};

TEST(AacStreamDecoder, DecodeLoop) {
    // first + count overflows 64 bits. The test computes end times and frame numbers in 128 bits,
    // and every frame it expects is zero because it lies past the stream.
    constexpr u64 kNearMax = std::numeric_limits<u64>::max() - 100;
    const std::vector<Row> rows{
        {"1024 from 0", 0, 1024},
        {"start 1500 skips the frames before it", 1500, 1024},
        {"4096 from a block boundary: four whole blocks", 2048, 4096},
        {"missing block: zeros there, later blocks in place", 0, 4096, 0, kPackets, {.missing = {1}}},
        {"repeated block written once", 0, 4096, 0, kPackets, {.repeated = {1, 2}}},
        {"no packets at all: zeros", 0, 1024, 0, 0},
        {"source failure ends the decode", 0, 4096, 0, kPackets, {}, {}, 2, false, Row::EXACT,
         core::ERROR_SAMPLE_READ_FAILED},
        {"no backend: nothing asked", 0, 1024, 0, kPackets, {}, {}, {}, true, Row::EXACT,
         core::ERROR_DECODER_NOT_CREATED},
        {"out null", 0, 1024, 0, kPackets, {}, {}, {}, false, Row::NONE, core::ERROR_BUFFER_TOO_SMALL},
        {"out one frame short", 0, 1024, 0, kPackets, {}, {}, {}, false, Row::SHORT, core::ERROR_BUFFER_TOO_SMALL},
        {"35 before the drain goes on", 0, 4096, 0, kPackets, {.failing = {1}}},
        {"35 after the drain ends the loop", 0, 20000, 0, kPackets, {.afterDrain = core::ERROR_DECODE_FAILED}},
        {"empty output after the drain ends the loop", 0, 20000, 0, kPackets, {.afterDrain = core::ERROR_NONE}},
        {"zero-size packet not fed", 0, 4096, 0, kPackets, {}, {2}},
        {"pre-rolled packets before the range", 5000, 3000, 2},
        {"first + count past 2^64", kNearMax, 1024, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> calls;
        PacketScript script(row.script);
        testing::ScriptedAacBackend* backend = nullptr;
        const auto track = Track();
        // Returns null when the row is broken. Otherwise it keeps a raw pointer to the backend so
        // that its faults and drain count can be checked after the decode.
        AacStreamDecoder decoder(track, 0, [&](const AacStreamFormat& format) -> std::unique_ptr<IAacBackend> {
            EXPECT_EQ(format.channels, kChannels);
            EXPECT_EQ(format.sampleRate, kRate);
            EXPECT_EQ(format.config, (std::vector<u8>{0x11, 0x90}));
            if (row.broken) {
                return nullptr;
            }
            auto made = std::make_unique<testing::ScriptedAacBackend>(kChannels, script, &calls);
            backend = made.get();
            return made;
        });
        EXPECT_EQ(decoder.Status(), row.broken ? core::ERROR_DECODER_NOT_CREATED : core::ERROR_NONE);
        // This is two packets, which is why the pre-roll row starts its source at packet 2.
        EXPECT_EQ(decoder.PreRollPackets(), 2u);

        u64 next = row.startPacket;
        int sourceCalls = 0;
        // Serves packets startPacket to packets − 1. Each packet buffer is 200 bytes, but its size
        // is reported as 150, or 0 for the zero-size rows, so the decoder must feed by the
        // reported size.
        const IAudioDecoder::PacketSource source = [&](std::vector<u8>& packet, u64& size, i64& time) {
            ++sourceCalls;
            if (next >= row.packets) {
                return core::ERROR_NO_MORE_SAMPLES;
            }
            const u64 k = next++;
            if (row.failAt == k) {
                return core::ERROR_SAMPLE_READ_FAILED;
            }
            packet.assign(200, u8(k));
            size = row.zeroSize.count(k) ? 0 : 150;
            time = PacketTime(k);
            return core::ERROR_NONE;
        };
        const size_t bytes = row.count * kChannels * 4 - (row.out == Row::SHORT ? kChannels * 4 : 0);
        // Filling with 0xAB shows any byte the decoder leaves unwritten.
        std::vector<u8> out(bytes, 0xAB);
        const core::eError result = decoder.Decode(source, row.first, row.count, row.out == Row::NONE ? nullptr : &out);
        EXPECT_EQ(result, row.result);
        // Refused calls must not touch the source, the backend or out.
        if (row.broken || row.out != Row::EXACT) {
            EXPECT_EQ(sourceCalls, 0) << "refused before any source call";
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(out, std::vector<u8>(bytes, 0xAB));
            continue;
        }
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], "reset") << "every decode starts the codec afresh";
        EXPECT_EQ(backend->Faults(), std::vector<std::string>{});
        // Every packet fed lies before the end time, with a size, and only the first is flagged.
        const unsigned __int128 endTime =
            ((static_cast<unsigned __int128>(row.first) + row.count) * 10'000'000 + kRate / 2) / kRate;
        int feeds = 0;
        for (const auto& call : calls) {
            if (call.rfind("feed ", 0) != 0) continue;
            i64 time = 0;
            u64 size = 0;
            char flag[8] = {};
            // A feed call reads "feed <time> <size>" with an optional flag word. At least the time
            // and size must parse.
            ASSERT_GE(std::sscanf(call.c_str(), "feed %ld %lu %7s", &time, &size, flag), 2) << call;
            ASSERT_GE(time, 0) << call;
            EXPECT_LT(static_cast<unsigned __int128>(static_cast<u64>(time)), endTime) << call;
            EXPECT_NE(size, 0u) << call;
            EXPECT_EQ(std::string(flag) == "first", feeds == 0) << call;
            ++feeds;
        }
        // After a failure, out is only partly written, so its contents are not checked.
        if (row.result != core::ERROR_NONE) {
            continue; // out partly written
        }
        EXPECT_LE(backend->TakesAfterDrain(), 2) << "the loop ends once the drained codec has nothing";
        // Frame f of the stream is there exactly when its packet was fed and decoded.
        const auto fed = [&](u64 k) {
            return k >= row.startPacket && k < row.packets && !row.script.missing.count(k) &&
                   !row.script.failing.count(k) && !row.zeroSize.count(k) && static_cast<u64>(PacketTime(k)) < endTime;
        };
        size_t wrong = 0;
        for (u64 i = 0; i < row.count && wrong < 5; ++i) {
            const unsigned __int128 frame = static_cast<unsigned __int128>(row.first) + i;
            const u64 k = static_cast<u64>(frame / kBlock);
            for (u64 c = 0; c < kChannels; ++c) {
                float got;
                std::memcpy(&got, out.data() + (i * kChannels + c) * 4, 4);
                // Frames at 13312 and beyond are past the stream and expected to be zero, as in
                // the 20000-frame rows.
                const float want = frame < kPackets * kBlock && fed(k) ? Value(static_cast<u64>(frame), c) : 0.0f;
                if (got != want) {
                    ADD_FAILURE() << "frame " << i << " channel " << c << ": " << got << ", want " << want;
                    ++wrong;
                }
            }
        }
    }
}

TEST(AacStreamDecoder, EveryCallStartsAfreshAndCountZeroAsksNothing) {
    std::vector<std::string> calls;
    PacketScript script({});
    const auto track = Track();
    AacStreamDecoder decoder(track, 0, [&](const AacStreamFormat&) {
        return std::make_unique<testing::ScriptedAacBackend>(kChannels, script, &calls);
    });
    int sourceCalls = 0;
    const IAudioDecoder::PacketSource none = [&](std::vector<u8>&, u64&, i64&) {
        ++sourceCalls;
        return core::ERROR_NO_MORE_SAMPLES;
    };
    std::vector<u8> out(1024 * kChannels * 4);
    ASSERT_EQ(decoder.Decode(none, 0, 1024, &out), core::ERROR_NONE);
    ASSERT_EQ(decoder.Decode(none, 0, 1024, &out), core::ERROR_NONE);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "reset"), 2);
    calls.clear();
    sourceCalls = 0;
    // With a count of 0, a null out is still refused, while an empty vector succeeds. Neither call
    // asks the source or the backend anything.
    EXPECT_EQ(decoder.Decode(none, 0, 0, nullptr), core::ERROR_BUFFER_TOO_SMALL);
    std::vector<u8> empty;
    EXPECT_EQ(decoder.Decode(none, 0, 0, &empty), core::ERROR_NONE);
    EXPECT_EQ(sourceCalls, 0);
    EXPECT_TRUE(calls.empty());
}

// A codec that cannot start afresh fails that call only, with the one code the caller knows for a
// missing codec; a codec whose output stopped matching the track fails every later call unasked.
TEST(AacStreamDecoder, ACodecThatCannotStartAnswers34) {
    // second is what a fresh call answers after the first call has failed.
    struct Case {
        std::string name;
        Script script;
        core::eError second; // the next call's answer
    };
    const std::vector<Case> cases{
        {"Reset answers 35", {.resets = {core::ERROR_DECODE_FAILED}}, core::ERROR_NONE},
        {"Reset answers 38", {.resets = {core::ERROR_NEED_MORE_INPUT}}, core::ERROR_NONE},
        {"Reset answers 34", {.resets = {core::ERROR_DECODER_NOT_CREATED}}, core::ERROR_NONE},
        {"the output answers 34", {.afterDrain = core::ERROR_DECODER_NOT_CREATED}, core::ERROR_DECODER_NOT_CREATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> calls;
        PacketScript script(c.script);
        testing::ScriptedAacBackend* backend = nullptr;
        const auto track = Track();
        AacStreamDecoder decoder(track, 0, [&](const AacStreamFormat&) {
            auto made = std::make_unique<testing::ScriptedAacBackend>(kChannels, script, &calls);
            backend = made.get();
            return made;
        });
        u64 next = 0;
        const IAudioDecoder::PacketSource source = [&](std::vector<u8>& packet, u64& size, i64& time) {
            if (next >= kPackets) {
                return core::ERROR_NO_MORE_SAMPLES;
            }
            packet.assign(100, u8(next));
            size = packet.size();
            time = PacketTime(next++);
            return core::ERROR_NONE;
        };
        std::vector<u8> out(20000 * kChannels * 4);
        // Whatever the failed Reset answers, and when the drained output fails, the call reports
        // ERROR_DECODER_NOT_CREATED.
        EXPECT_EQ(decoder.Decode(source, 0, 20000, &out), core::ERROR_DECODER_NOT_CREATED);
        EXPECT_EQ(decoder.Status(), core::ERROR_DECODER_NOT_CREATED);
        const size_t asked = calls.size();
        // Rewinds the source so the second call sees packets from 0 again.
        next = 0;
        EXPECT_EQ(decoder.Decode(source, 0, 1024, &out), c.second);
        EXPECT_EQ(decoder.Status(), c.second);
        // After a failed Reset the next call uses the backend again. After a failed output, the
        // next call is refused without adding any backend call.
        EXPECT_EQ(calls.size() > asked, c.second == core::ERROR_NONE);
        EXPECT_EQ(backend->Faults(), std::vector<std::string>{});
    }
}

} // namespace
} // namespace velkor::lumivar::io::aac
