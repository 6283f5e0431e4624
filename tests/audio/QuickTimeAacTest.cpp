// An AAC track of an ffmpeg-made .mov read through the container reader with a scripted decoder:
// the track's buffer, session and position reach the decoder, and its frames reach the sink.
#include "audio/TrackQuickTime.h"
#include "fixtures/audio/ReaderClip.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velkor::lumivar::audio {
namespace {

// The .mov is written by the audio_make_mov_fixtures step.
const std::filesystem::path kFile = std::filesystem::path(LUMIVAR_BINARY_DIR) / "fixtures" / "audio-mov" / "aac.mov";

// Pulls every packet the source offers, then writes frame f of the decoded stream as the value f
// (zeros at and after `available`), as the AAC decoder fills frames past the end with zeros.
class PullingDecoder final : public io::IAudioDecoder {
public:
    PullingDecoder(uint64_t channels, uint64_t available) : mChannels(channels), mAvailable(available) {}
    core::eError Status() const override { return core::ERROR_NONE; }
    // Asks for two packets of pre-roll before the first wanted one. The test only checks that some
    // packets arrive, not how many.
    u64 PreRollPackets() const override { return 2; }
    // Records each request's first frame, then drains the source until it reports no more samples,
    // passing any other error back. Only after that does it fill count frames of 4-byte floats.
    // Example with 2 channels, first 5 and count 2: i runs from 0 to 3 and writes 5, 5, 6, 6.
    core::eError Decode(const PacketSource& source, u64 first, u64 count, std::vector<u8>* out) override {
        firsts.push_back(first);
        std::vector<u8> packet(8192);
        u64 size = 0;
        i64 time = 0;
        core::eError result;
        while ((result = source(packet, size, time)) == core::ERROR_NONE) {
            ++packets;
            times.push_back(time);
        }
        if (result != core::ERROR_NO_MORE_SAMPLES) {
            return result;
        }
        for (uint64_t i = 0; i < count * mChannels; ++i) {
            const uint64_t frame = first + i / mChannels;
            const float value = frame < mAvailable ? static_cast<float>(frame) : 0.0f;
            std::memcpy(out->data() + i * 4, &value, 4);
        }
        return core::ERROR_NONE;
    }
    std::vector<uint64_t> firsts;
    std::vector<int64_t> times;
    size_t packets = 0;

private:
    uint64_t mChannels, mAvailable;
};

TEST(QuickTimeAac, ReadNearTheEndThroughTheReader) {
    ASSERT_TRUE(std::filesystem::exists(kFile)) << kFile << " (made by the audio_make_mov_fixtures step)";
    auto clip = std::make_shared<testing::ReaderClip>(kFile);
    const auto& entries = clip->Reader()->AudioTrackProperties();
    ASSERT_EQ(entries.size(), 1u);
    const auto* properties = dynamic_cast<const TrackPropertiesQuickTimeAAC*>(entries[0].get());
    ASSERT_NE(properties, nullptr);
    // The 1024 priming frames come before the audio, so the track's frame 0 is frame 1024 of the
    // decoded stream.
    EXPECT_EQ(properties->PrimingSamples(), 1024u) << "ffmpeg's edit list";

    PullingDecoder* decoder = nullptr;
    int made = 0;
    TrackQuickTimeAAC track(*properties, clip, [&](const ITrackProperties& t, uint8_t payload) {
        ++made;
        EXPECT_EQ(payload, 0);
        // The decoder is told that the decoded stream holds the track's frames plus the priming
        // frames, so any frame past that reads as zero.
        auto d = std::make_unique<PullingDecoder>(t.Channels(), t.SampleCount() + properties->PrimingSamples());
        decoder = d.get();
        return d;
    });
    EXPECT_EQ(track.Codec(), AUDIO_CODEC_AAC);
    EXPECT_EQ(track.SampleFormat(), AUDIO_FORMAT_FLOAT32);
    const uint64_t frames = track.SampleCount();
    ASSERT_GT(frames, 1024u);

    // Starts 100 frames before the end and asks for 1024 frames. Only frames 0 to 99 of the reply
    // carry data, and the rest must be the decoder's zeros.
    std::optional<uint64_t> position = frames - 100;
    std::vector<uint8_t> got;
    ASSERT_EQ(track.Read(1024, position, [&](const std::vector<uint8_t>& b) { got = b; }), core::ERROR_NONE);
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(decoder->firsts.size(), 1u);
    // The track adds the priming count: track position frames-100 becomes decoded frame
    // frames-100+1024.
    EXPECT_EQ(decoder->firsts[0], frames - 100 + 1024) << "the decoded stream starts with the priming frames";
    EXPECT_GT(decoder->packets, 0u);
    ASSERT_GE(got.size(), 1024u * track.Channels() * 4);
    const auto sample = [&](uint64_t frame) {
        float v;
        std::memcpy(&v, got.data() + frame * track.Channels() * 4, 4);
        return v;
    };
    // Frame 0 carries its decoded-stream index; frame 99 is the track's last frame, which is
    // frames-1+1024 in the decoded stream.
    EXPECT_EQ(sample(0), static_cast<float>(frames - 100 + 1024));
    EXPECT_EQ(sample(99), static_cast<float>(frames - 1 + 1024));
    for (uint64_t f = 100; f < 1024; ++f) {
        ASSERT_EQ(sample(f), 0.0f) << "frame " << f;
    }

    // A read back at the start reuses the same decoder, so the factory has run only once.
    position = 0;
    ASSERT_EQ(track.Read(480, position, [](const std::vector<uint8_t>&) {}), core::ERROR_NONE);
    EXPECT_EQ(made, 1) << "one session for the track's life";
    // A read starting at the end returns ERROR_END_OF_AUDIO without calling the sink.
    position = frames;
    EXPECT_EQ(track.Read(1, position, [](const std::vector<uint8_t>&) { FAIL(); }), core::ERROR_END_OF_AUDIO);
}

} // namespace
} // namespace velkor::lumivar::audio
