/*
 * Checks the byte width AudioFormatBytesPerSample gives each format code from 0 to 16, and that
 * codes outside that range throw. It also checks how TrackPropertiesQuickTimeAAC takes its priming
 * from the first edit and subtracts it from the sample count.
 */
#include "audio/TrackPropertiesQuickTime.h"

#include <gtest/gtest.h>

namespace velkor::lumivar::audio {
namespace {

TEST(AudioFormatBytesPerSample, TableAndRefusals) {
    struct Row { int32_t format; uint64_t bytes; };
    const Row rows[] = {{0, 2}, {1, 2}, {8, 2}, {9, 2}, {4, 3}, {5, 3}, {12, 3}, {13, 3},
                        {2, 4}, {3, 4}, {6, 4}, {7, 4}, {10, 4}, {11, 4}, {14, 4}, {15, 4}, {16, 4}};
    for (const Row& row : rows) {
        EXPECT_EQ(AudioFormatBytesPerSample(static_cast<eAudioFormat>(row.format)), row.bytes) << row.format;
    }
    // Codes -1, -2 and 17 must throw std::invalid_argument with this exact message; a call that
    // returns is recorded as a failure.
    for (int32_t bad : {-1, -2, 17}) {
        try {
            (void)AudioFormatBytesPerSample(static_cast<eAudioFormat>(bad));
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid audio format");
        }
    }
}

TEST(TrackPropertiesQuickTimeAAC, PrimingFromFirstEditOnly) {
    struct Row { std::optional<FirstEdit> edit; uint64_t rate; uint64_t priming; const char* why; };
    // Priming is the media time scaled to the rate and rounded to nearest: 2048·48000/96000 gives
    // 1024, and 1·44100/48000 = 0.919 gives 1. A result of 0, or any missing, empty, zero or
    // overflowing input, falls back to 2112.
    const Row rows[] = {
        {std::nullopt, 48000, 2112, "no edit list"},
        {FirstEdit{1024, 48000}, 48000, 1024, "media time scale equal to the rate"},
        {FirstEdit{0, 48000}, 48000, 2112, "media time 0 keeps the default"},
        {FirstEdit{-1, 48000}, 48000, 2112, "empty edit"},
        {FirstEdit{1024, 0}, 48000, 2112, "media time scale 0"},
        {FirstEdit{1024, 48000}, 0, 2112, "rate 0"},
        {FirstEdit{2048, 96000}, 48000, 1024, "scaled to the rate"},
        {FirstEdit{1, 48000}, 44100, 1, "rounded to nearest (0.919)"},
        {FirstEdit{1, 96000}, 44100, 2112, "rounds to 0, default"},
        {FirstEdit{INT64_MAX, 1}, 48000, 2112, "beyond 64 bits"},
    };
    for (const Row& row : rows) {
        TrackPropertiesQuickTimeAAC aac(2, 16, row.rate, {0x11, 0x90}, {3, 4}, row.edit, 100000, 0);
        EXPECT_EQ(aac.PrimingSamples(), row.priming) << row.why;
        EXPECT_EQ(aac.SampleCount(), 100000 - row.priming) << row.why;
        EXPECT_EQ(aac.SampleFormat(), AUDIO_FORMAT_FLOAT32);
        EXPECT_EQ(aac.Codec(), AUDIO_CODEC_AAC);
    }
    // 2000 frames minus the default 2112 priming clamps to 0. The last constructor argument is
    // what TrackIndex returns.
    TrackPropertiesQuickTimeAAC shortTrack(1, 16, 48000, {}, {}, std::nullopt, 2000, 3);
    EXPECT_EQ(shortTrack.SampleCount(), 0u) << "never below zero";
    EXPECT_EQ(shortTrack.TrackIndex(), 3u);
}

} // namespace
} // namespace velkor::lumivar::audio
