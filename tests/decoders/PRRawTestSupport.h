#pragma once

// ProRes RAW clips for the instance tests: BuildPRRawClip files written to a folder and opened as the
// importer opens them, through the stand-in decoder library.

#include "clip/ClipPRRaw.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/mov/PRRawClip.h"
#include "io/StandIn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace velkor::lumivar::testing {

// 74 x 42 frames with the fixture header but crop margins 8, 6, 4, 2: active 60 x 36, so that half
// size (30 x 18) is offered too. Row bytes 148, the stand-in's stride 192.
inline test::PRRawClipSpec PlaybackSpec(uint32_t frames = 4) {
    test::PRRawClipSpec spec;
    spec.frames = frames;
    spec.width = 74;
    spec.height = 42;
    spec.header.crop = {8, 6, 4, 2};
    return spec;
}

inline void WritePRRawFile(const std::filesystem::path& path, const test::PRRawClipSpec& spec) {
    const test::Bytes bytes = test::BuildPRRawClip(spec);
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

inline std::shared_ptr<clip::ClipPRRaw> OpenPRRawClip(const std::filesystem::path& path) {
    test::LoadStandIn();
    auto clip = std::make_shared<clip::ClipPRRaw>(path);
    EXPECT_EQ(clip->Open(), core::ERROR_NONE) << path;
    EXPECT_EQ(clip->LoadMetadata(std::nullopt), core::ERROR_NONE) << path;
    return clip;
}

inline std::vector<uint8_t> Le16Bytes(const std::vector<uint16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        bytes[2 * i] = uint8_t(samples[i]);
        bytes[2 * i + 1] = uint8_t(samples[i] >> 8);
    }
    return bytes;
}

} // namespace velkor::lumivar::testing
