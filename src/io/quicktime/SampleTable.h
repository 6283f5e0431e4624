#pragma once

#include "core/ByteView.h"

#include <cstdint>
#include <vector>

namespace velkor::lumivar::io::quicktime {

// Where one sample lies and when it is decoded, in the track's media time scale.
struct SampleInfo {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t dts = 0;
    int64_t ctsOffset = 0;
    uint64_t duration = 0;
};

// The atoms of one 'stbl' as found (any may be missing); each view is the whole atom.
struct SampleTableAtoms {
    core::ByteView stsz, stsc, stco, co64, stts, ctts;
};

// A track's sample table, held as prefix arrays searched by binary search. A constant-size track
// (PCM) keeps no per-sample array: one hour of 48 kHz audio is 172.8 M samples, but a few thousand
// chunks. Counts are checked against their atom's bytes before anything is allocated (a malformed
// count throws); tables that contradict each other leave the track with 0 samples.
class SampleTable final {
public:
    SampleTable() = default;
    explicit SampleTable(const SampleTableAtoms& atoms);

    [[nodiscard]] bool IsPresent() const { return mPresent; }
    [[nodiscard]] uint64_t SampleCount() const { return mSampleCount; }
    [[nodiscard]] uint64_t ChunkCount() const { return mChunkOffsets.size(); }
    [[nodiscard]] bool HasSampleToChunk() const { return !mChunkRuns.empty(); }
    // The one size of every sample, 0 when sizes vary.
    [[nodiscard]] uint32_t ConstantSampleSize() const { return mConstantSize; }
    // Used by the reader to raise an old-style PCM size (1 byte per sample) to one frame.
    void SetConstantSampleSize(uint32_t size) { mConstantSize = size; }
    [[nodiscard]] uint64_t TotalDuration() const { return mTotalDuration; }

    [[nodiscard]] bool Sample(uint64_t index, SampleInfo& info) const;
    // The run of consecutive samples of a constant-size track that starts at index and stays in one
    // chunk, at most maxCount long: its file offset and sample count.
    [[nodiscard]] bool Run(uint64_t index, uint64_t maxCount, uint64_t& offset, uint64_t& count) const;
    // The sample whose decoding time span holds dts.
    [[nodiscard]] bool SampleForTime(uint64_t dts, uint64_t& index) const;

    // Bytes held by the tables (benchmarks check that memory follows samples and chunks).
    [[nodiscard]] size_t MemoryBytes() const;

private:
    struct ChunkRun {
        uint64_t firstChunk;      // 0-based
        uint64_t firstSample;
        uint32_t samplesPerChunk;
    };
    struct TimeRun {
        uint64_t firstSample;
        uint64_t firstDts;
        uint32_t delta;
    };
    struct OffsetRun {
        uint64_t firstSample;
        int32_t offset;
    };

    void Clear();
    [[nodiscard]] bool Locate(uint64_t index, uint64_t& chunk, uint64_t& chunkFirstSample,
                              uint32_t* samplesPerChunk = nullptr) const;

    bool mPresent = false;
    uint64_t mSampleCount = 0;
    uint32_t mConstantSize = 0;
    uint64_t mTotalDuration = 0;
    std::vector<uint32_t> mSizes;        // only when sizes vary
    std::vector<uint64_t> mSizePrefix;   // mSizePrefix[i] = bytes of samples before i (sizes vary)
    std::vector<uint64_t> mChunkOffsets;
    std::vector<ChunkRun> mChunkRuns;
    std::vector<TimeRun> mTimeRuns;
    std::vector<OffsetRun> mOffsetRuns;
    uint64_t mTimeCovered = 0;           // samples covered by stts
    uint64_t mOffsetsCovered = 0;        // samples covered by ctts
};

} // namespace velkor::lumivar::io::quicktime
