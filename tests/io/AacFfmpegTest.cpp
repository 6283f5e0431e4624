// AAC tracks read through TrackQuickTimeAAC against ffmpeg's own decode of the whole stream: a read
// (first, count) equals ffmpeg's frames from priming + first up to the track's end, then zeros.
#include "audio/TrackQuickTime.h"
#include "fixtures/audio/Ffmpeg.h"
#include "fixtures/audio/ReaderClip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace velkor::lumivar::audio {
namespace {

namespace fs = std::filesystem;

// Fixture folder given by the build; the tests that use it skip unless its "done" file exists.
const fs::path kMov = LUMIVAR_MOV_FIXTURES;

// One track under test plus ffmpeg's decode of the same file. The clip is handed to the track when
// the track is made. The track stays null when the file has no AAC track, so each test asserts on
// it before reading.
struct Opened {
    std::shared_ptr<testing::ReaderClip> clip;
    std::unique_ptr<TrackQuickTimeAAC> track;
    std::vector<float> reference; // ffmpeg's decode from the first packet, priming included
};

// Expects exactly one audio track and makes the track from its AAC properties. "-ignore_editlist
// 1" keeps the priming frames in ffmpeg's output, so Expected must skip them itself. Any failure
// is recorded and the function returns early, leaving the track null or the reference empty.
Opened Open(const fs::path& file, unsigned stream = 0) {
    Opened opened;
    opened.clip = std::make_shared<testing::ReaderClip>(file);
    const auto& entries = opened.clip->Reader()->AudioTrackProperties();
    EXPECT_EQ(entries.size(), 1u) << file;
    const auto* properties = entries.empty() ? nullptr : dynamic_cast<const TrackPropertiesQuickTimeAAC*>(entries[0].get());
    if (!properties) {
        ADD_FAILURE() << file << ": no AAC track";
        return opened;
    }
    opened.track = std::make_unique<TrackQuickTimeAAC>(*properties, opened.clip);
    const auto decoded = testing::FfmpegDecode(file, "pcm_f32le", "f32le", stream, "-ignore_editlist 1");
    if (!decoded) {
        ADD_FAILURE() << "ffmpeg could not decode " << file;
        return opened;
    }
    // The raw f32le bytes become interleaved floats; dividing by 4 drops any trailing bytes that
    // do not make a whole float.
    opened.reference.resize(decoded->size() / 4);
    std::memcpy(opened.reference.data(), decoded->data(), opened.reference.size() * 4);
    return opened;
}

// The frames a read of count at first must give: ffmpeg's from priming + first to the end, then zeros.
std::vector<float> Expected(const Opened& opened, u64 first, u64 count) {
    const TrackQuickTimeAAC& track = *opened.track;
    const u64 channels = track.Channels();
    std::vector<float> want(count * channels, 0.0f);
    // Frames from the track's SampleCount onward stay zero. With 10000 frames, first 9900 and
    // count 1024, frames 9900 to 9999 come from ffmpeg and the last 924 are zeros.
    const u64 end = std::min(first + count, track.SampleCount());
    for (u64 f = first; f < end; ++f) {
        // Skips ffmpeg's priming frames. With 1024 priming and 2 channels, frame 0 starts at
        // reference index 2048.
        const u64 at = (track.PrimingSamples() + f) * channels;
        for (u64 c = 0; c < channels; ++c) {
            // If ffmpeg's decode runs out early, the missing frames are expected to be zero.
            want[(f - first) * channels + c] = at + c < opened.reference.size() ? opened.reference[at + c] : 0.0f;
        }
    }
    return want;
}

// Passes position in and out unchanged, so an empty position continues from where the previous
// read ended. The callback copies only the interleaved floats that were asked for, and the track's
// answer comes back through result.
std::vector<float> Read(TrackQuickTimeAAC& track, std::optional<u64>& position, u64 count, core::eError& result) {
    std::vector<float> got(count * track.Channels());
    result = track.Read(count, position, [&](const std::vector<u8>& buffer) {
        ASSERT_GE(buffer.size(), got.size() * 4);
        std::memcpy(got.data(), buffer.data(), got.size() * 4);
    });
    return got;
}

// Bit for bit: memcmp, so that -0.0 and NaN patterns count too.
void ExpectSameBits(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
    // Checking the sizes first keeps both memcmp calls inside both buffers.
    ASSERT_EQ(got.size(), want.size()) << what;
    // One memcmp covers the common case. Only on a mismatch does the loop look for the first
    // differing sample; FAIL returns, so only that one is reported.
    if (std::memcmp(got.data(), want.data(), got.size() * 4) != 0) {
        for (size_t i = 0; i < got.size(); ++i) {
            if (std::memcmp(&got[i], &want[i], 4) != 0) {
                FAIL() << what << ": sample " << i << " is " << got[i] << ", ffmpeg " << want[i];
            }
        }
    }
}

void ExpectReadAtEqualsFfmpeg(Opened& opened, u64 first, u64 count) {
    std::optional<u64> position = first;
    core::eError result;
    const auto got = Read(*opened.track, position, count, result);
    EXPECT_EQ(result, core::ERROR_NONE);
    ExpectSameBits(got, Expected(opened, first, count), "read " + std::to_string(count) + " at " + std::to_string(first));
}

TEST(AacAgainstFfmpeg, FixtureTracksBitForBit) {
    if (!fs::exists(kMov / "done")) GTEST_SKIP() << "ffmpeg fixtures not made (run through ctest)";
    for (const char* name : {"aac.mov", "aac44m.mov", "aacnoedl.mov", "both.mov"}) {
        SCOPED_TRACE(name);
        Opened opened = Open(kMov / name);
        ASSERT_TRUE(opened.track);
        TrackQuickTimeAAC& track = *opened.track;
        // aac44m.mov is the only mono fixture; the others are expected to be stereo.
        ASSERT_EQ(track.Channels(), std::string(name) == "aac44m.mov" ? 1u : 2u);
        const u64 frames = track.SampleCount();
        const u64 priming = track.PrimingSamples();
        // aacnoedl.mov expects 2112 priming frames, the value used when there is no edit list. The
        // others take 1024 from their edit.
        EXPECT_EQ(priming, std::string(name) == "aacnoedl.mov" ? 2112u : 1024u);
        // The fifth read lands where priming plus first is a multiple of 1024. For priming 1024 it
        // is 3072, giving decoded frame 4096. For priming 2112 it is 3008, giving 5120. The last
        // read runs 924 frames past the end.
        const std::pair<u64, u64> reads[] = {
            {0, 1024}, {0, 1920}, {0, 4096}, {1500, 1024},
            {3 * 1024 - priming % 1024, 1024}, // a packet boundary of the decoded stream
            {frames - 100, 1024},
        };
        for (const auto& [first, count] : reads) {
            ExpectReadAtEqualsFfmpeg(opened, first, count);
        }
        // The whole track in reads with empty positions after the first.
        core::eError result;
        // 1920 is not a multiple of 1024, so reads straddle packets. After the first read the
        // position stays empty, which makes each read continue the previous one.
        for (u64 first = 0; first < frames; first += 1920) {
            std::optional<u64> position;
            if (first == 0) position = 0;
            const auto got = Read(track, position, 1920, result);
            ASSERT_EQ(result, core::ERROR_NONE);
            ExpectSameBits(got, Expected(opened, first, 1920), "sequential read at " + std::to_string(first));
        }
        std::optional<u64> position;
        // A read after the end still fills all 1920 frames and reports ERROR_END_OF_AUDIO.
        EXPECT_EQ(Read(track, position, 1920, result).size(), 1920 * track.Channels());
        EXPECT_EQ(result, core::ERROR_END_OF_AUDIO);
    }
}

TEST(AacAgainstFfmpeg, RealTracksBitForBitAtSeededPositions) {
    const fs::path folder = fs::path(LUMIVAR_REAL_FIXTURES) / "mov";
    if (!fs::exists(folder)) GTEST_SKIP() << "no real files beside the checkout (" << folder << ")";
    for (const char* name : {"gopro_karma_tmcd.mp4", "gopro_max-heromode_tmcd.mp4", "mdx_iphone6_with-gps.mov"}) {
        SCOPED_TRACE(name);
        Opened opened = Open(folder / name);
        ASSERT_TRUE(opened.track);
        // The fixed seed makes the same positions on every run.
        std::mt19937_64 random(20261212);
        for (int i = 0; i < 20; ++i) {
            // first lies in the track and count runs from 1 to 4096, so some reads cross the end
            // and get zeros there.
            const u64 first = random() % opened.track->SampleCount();
            const u64 count = 1 + random() % 4096;
            ExpectReadAtEqualsFfmpeg(opened, first, count);
        }
    }
}

// With noise substitution on, the decoder's noise depends on its history: a request decoded afresh
// gives the same frames whatever came before, close to ffmpeg's continuous decode.
TEST(AacAgainstFfmpeg, RepeatedRequestIsIdentical) {
    if (!fs::exists(kMov / "done")) GTEST_SKIP() << "ffmpeg fixtures not made (run through ctest)";
    Opened opened = Open(kMov / "a_aac.mov");
    ASSERT_TRUE(opened.track);
    TrackQuickTimeAAC& track = *opened.track;
    core::eError result;
    std::optional<u64> position = 3000;
    const auto once = Read(track, position, 1920, result);
    ASSERT_EQ(result, core::ERROR_NONE);
    // Reads at other positions in between change whatever history the decoder keeps.
    for (const u64 other : {0ull, 5000ull, 2500ull}) {
        position = other;
        (void)Read(track, position, 1920, result);
    }
    position = 3000;
    const auto again = Read(track, position, 1920, result);
    ExpectSameBits(again, once, "the repeated request");
    const auto want = Expected(opened, 3000, 1920);
    float worst = 0.0f;
    for (size_t i = 0; i < once.size(); ++i) {
        worst = std::max(worst, std::fabs(once[i] - want[i]));
    }
    // Only close to ffmpeg, not bit for bit: its continuous decode generates its noise from a
    // different history.
    EXPECT_LT(worst, 1e-2f);
}

} // namespace
} // namespace velkor::lumivar::audio
