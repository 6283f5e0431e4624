#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace velkor::lumivar::testing {

// A fresh folder under the temporary folder, removed again at the end of the test.
class TempFolder {
public:
    TempFolder() {
        static int counter = 0;
        mPath = std::filesystem::temp_directory_path() /
                ("lumivar-audio-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(mPath);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& Path() const { return mPath; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return mPath / name; }

private:
    std::filesystem::path mPath;
};

struct ReadRange {
    uint64_t position;
    uint64_t count;
};

// Reads that matter for a track of `frames` frames: the first and last frame, whole-track reads,
// then seeded random ranges (fixed seed, so a failure repeats).
inline std::vector<ReadRange> SeededRanges(uint64_t frames, size_t randomCount = 24, uint32_t seed = 0x5EED) {
    std::vector<ReadRange> ranges;
    if (frames == 0) {
        return ranges;
    }
    ranges.push_back({0, 1});
    ranges.push_back({frames - 1, 1});
    ranges.push_back({0, frames});
    std::mt19937_64 random(seed);
    for (size_t i = 0; i < randomCount; ++i) {
        const uint64_t position = random() % frames;
        const uint64_t count = 1 + random() % std::min<uint64_t>(frames - position, 4096);
        ranges.push_back({position, count});
    }
    return ranges;
}

} // namespace velkor::lumivar::testing
