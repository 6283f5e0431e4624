#pragma once

// AAC streams cut from the ffmpeg-written fixtures, whole and damaged, in the fuzz target's input
// form: the fuzz seeds and the malformed-input table are the same cases.
#include "audio/TrackPropertiesQuickTime.h"
#include "fixtures/audio/AacFuzzInput.h"
#include "io/prraw/ReaderPRRaw.h"
#include "io/quicktime/Movie.h"

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace velkor::lumivar::testing {

// The first audio track of a fixture as a fuzz input (its channels, rate, config and packets).
inline AacFuzzInput AacInputFromFile(const std::filesystem::path& file, size_t maxPackets = 255) {
    AacFuzzInput input;
    io::prraw::ReaderPRRaw reader(file);
    const auto& properties = reader.AudioTrackProperties();
    if (properties.empty()) {
        return input;
    }
    const auto& aac = dynamic_cast<const audio::TrackPropertiesQuickTimeAAC&>(*properties[0]);
    input.channels = aac.Channels();
    input.sampleRate = aac.SampleRate();
    input.config = aac.DecoderConfig();
    const io::quicktime::Movie movie(io::quicktime::OpenFileByteSource(file));
    for (const auto& track : movie.Tracks()) {
        if (track.Type() != io::quicktime::eTrackType::AUDIO) {
            continue;
        }
        for (uint64_t i = 0; i < track.SampleCount() && input.packets.size() < maxPackets; ++i) {
            std::vector<uint8_t> packet;
            if (movie.ReadSample(track, i, packet)) {
                input.packets.push_back(std::move(packet));
            }
        }
        break;
    }
    return input;
}

struct AacCase {
    std::string name;
    AacFuzzInput input;
    bool opens; // the decoder is ready (otherwise every decode answers 34)
};

// Damaged forms of a good stereo stream: unusable configurations, and packets cut short, replaced by
// noise or by one 64 KiB packet (which decode to nothing, while the packets after them still decode).
inline std::vector<AacCase> MalformedAacCases(const AacFuzzInput& good) {
    std::vector<AacCase> cases;
    const auto withConfig = [&](std::string name, std::vector<uint8_t> config) {
        AacFuzzInput input = good;
        input.config = std::move(config);
        cases.push_back({std::move(name), input, false});
    };
    withConfig("config_one_byte", {0x11});
    withConfig("config_object_type_0", {0x01, 0x90});
    withConfig("config_channels_0_without_pce", {0x11, 0x80});
    AacFuzzInput truncated = good;
    for (size_t p = 2; p < truncated.packets.size(); p += 3) {
        truncated.packets[p].resize(truncated.packets[p].size() / 2);
    }
    cases.push_back({"packets_truncated", truncated, true});
    AacFuzzInput garbage = good;
    std::mt19937 random(15);
    for (size_t p = 1; p < garbage.packets.size(); p += 4) {
        for (auto& byte : garbage.packets[p]) {
            byte = static_cast<uint8_t>(random());
        }
    }
    cases.push_back({"packets_garbage", garbage, true});
    AacFuzzInput huge = good;
    if (huge.packets.size() > 3) {
        huge.packets[3].assign(65535, 0);
        for (size_t i = 0; i < huge.packets[3].size(); i += 7) {
            huge.packets[3][i] = static_cast<uint8_t>(random());
        }
    }
    cases.push_back({"packet_64k", huge, true});
    return cases;
}

} // namespace velkor::lumivar::testing
