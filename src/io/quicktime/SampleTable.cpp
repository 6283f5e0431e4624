/*
 * Builds one track's sample table from its stsz, stsc, stco or co64, stts and ctts atoms, and
 * answers lookups by sample index or by decoding time. The constructor reads the atoms in a fixed
 * order: sizes, then chunk offsets, then sample-to-chunk runs checked against both, then time runs
 * and composition runs. When the tables contradict each other, Clear drops the sample count and
 * the run tables, so the track reports 0 samples while IsPresent stays true. Sample and Run find a
 * sample's chunk through Locate, and each lookup binary-searches a run vector sorted by its first
 * sample.
 */
#include "io/quicktime/SampleTable.h"

#include <algorithm>
#include <stdexcept>

namespace velkor::lumivar::io::quicktime {
namespace {

using core::ByteView;

// The entry count of a full-atom table and a view of its entries; throws when the count does not fit
// the atom's bytes.
ByteView Entries(const ByteView& atom, size_t headBytes, size_t entryBytes, uint64_t& count, const char* name) {
    // headBytes takes in the 8-byte header, version/flags and the 4-byte count, so the count sits
    // in its last 4 bytes; for stco (16) it is at offset 12 and the entries start at 16.
    const ByteView view = atom.WithOrder(core::eByteOrder::BIG_ENDIAN_ORDER);
    if (!view.Has(0, headBytes)) {
        throw std::runtime_error(std::string("QuickTime ") + name + " atom too short");
    }
    count = view.U32(headBytes - 4);
    // The count is checked against the atom's bytes here, before any caller sizes a vector from
    // it.
    if (!view.HasArray(headBytes, count, entryBytes)) {
        throw std::runtime_error(std::string("QuickTime ") + name + " entry count exceeds the atom");
    }
    return view.Sub(headBytes, count * entryBytes);
}

} // namespace

// Only the sample count and the size and run tables are reset; mConstantSize, mChunkOffsets, the
// durations and mPresent keep their values.
void SampleTable::Clear() {
    mSampleCount = 0;
    mSizes = {};
    mSizePrefix = {};
    mChunkRuns = {};
    mTimeRuns = {};
    mOffsetRuns = {};
}

SampleTable::SampleTable(const SampleTableAtoms& atoms) {
    // A missing stts does not stop the table here; it is handled after stsc.
    if (atoms.stsz.Empty() || atoms.stsc.Empty() || (atoms.stco.Empty() && atoms.co64.Empty())) {
        return; // no table: no samples
    }
    mPresent = true;

    // stsz: version/flags, constant size, count, then sizes when the constant is 0.
    {
        const ByteView view = atoms.stsz.WithOrder(core::eByteOrder::BIG_ENDIAN_ORDER);
        if (!view.Has(0, 20)) {
            throw std::runtime_error("QuickTime stsz atom too short");
        }
        // The stsz body starts after the 8-byte header: version/flags at 8, constant size at 12,
        // count at 16, sizes from 20.
        mConstantSize = view.U32(12);
        mSampleCount = view.U32(16);
        if (mConstantSize == 0) {
            if (!view.HasArray(20, mSampleCount, 4)) {
                throw std::runtime_error("QuickTime stsz entry count exceeds the atom");
            }
            mSizes.resize(mSampleCount);
            // One entry longer than the sizes, so bytes from a chunk's first sample to any later
            // sample are a difference of two entries: sizes 10, 20, 30 give 0, 10, 30, 60.
            mSizePrefix.resize(mSampleCount + 1);
            uint64_t total = 0;
            for (uint64_t i = 0; i < mSampleCount; ++i) {
                mSizes[i] = view.U32(20 + 4 * i);
                mSizePrefix[i] = total;
                total += mSizes[i];
            }
            mSizePrefix[mSampleCount] = total;
        }
    }

    // stco / co64: chunk offsets.
    {
        uint64_t count = 0;
        // When both atoms are present, co64 wins.
        if (!atoms.co64.Empty()) {
            const ByteView entries = Entries(atoms.co64, 16, 8, count, "co64");
            mChunkOffsets.resize(count);
            for (uint64_t i = 0; i < count; ++i) {
                mChunkOffsets[i] = entries.U64(8 * i);
            }
        } else {
            const ByteView entries = Entries(atoms.stco, 16, 4, count, "stco");
            mChunkOffsets.resize(count);
            for (uint64_t i = 0; i < count; ++i) {
                mChunkOffsets[i] = entries.U32(4 * i);
            }
        }
    }

    // stsc: first chunk (1-based, strictly increasing), samples per chunk, description index.
    bool consistent = true;
    {
        uint64_t count = 0;
        const ByteView entries = Entries(atoms.stsc, 16, 12, count, "stsc");
        mChunkRuns.reserve(count);
        uint64_t sample = 0;
        for (uint64_t i = 0; i < count && consistent; ++i) {
            const uint64_t firstChunk = entries.U32(12 * i);
            const uint32_t perChunk = entries.U32(12 * i + 4);
            // Rejects a first chunk of 0 or past the chunk count, a run of empty chunks, and a
            // first chunk not strictly after the last run's (which is stored 0-based, hence the -
            // 1).
            if (firstChunk < 1 || firstChunk > mChunkOffsets.size() || perChunk == 0 ||
                (!mChunkRuns.empty() && firstChunk - 1 <= mChunkRuns.back().firstChunk)) {
                consistent = false;
                break;
            }
            if (!mChunkRuns.empty()) {
                const ChunkRun& last = mChunkRuns.back();
                // The previous run holds samples for every chunk up to this one: runs (1, 4) and
                // (3, 2) put the second run's first sample at 2 * 4 = 8, in chunk 2.
                sample += (firstChunk - 1 - last.firstChunk) * last.samplesPerChunk; // < 2^32 * 2^32
            }
            mChunkRuns.push_back({firstChunk - 1, sample, perChunk});
            // The run is still kept, so Locate can place the last samples.
            if (sample >= mSampleCount) {
                break; // every sample is placed; later entries are not needed
            }
        }
        if (consistent) {
            // The runs must place every sample in a chunk that exists.
            if (mChunkRuns.empty()) {
                consistent = mSampleCount == 0;
            } else {
                const ChunkRun& last = mChunkRuns.back();
                // The last run stretches to the last chunk; 128 bits hold the product. With 10
                // chunks and a last run at chunk 2, sample 8, 2 per chunk, at most (10 - 2) * 2 +
                // 8 = 24 samples fit.
                const unsigned __int128 capacity =
                    static_cast<unsigned __int128>(mChunkOffsets.size() - last.firstChunk) * last.samplesPerChunk +
                    last.firstSample;
                consistent = capacity >= mSampleCount;
            }
        }
    }

    // stts: sample count and delta per run.
    if (consistent && !atoms.stts.Empty()) {
        uint64_t count = 0;
        const ByteView entries = Entries(atoms.stts, 16, 8, count, "stts");
        mTimeRuns.reserve(std::min<uint64_t>(count, mSampleCount + 1));
        uint64_t sample = 0;
        uint64_t dts = 0;
        for (uint64_t i = 0; i < count && sample < mSampleCount; ++i) {
            const uint32_t n = entries.U32(8 * i);
            const uint32_t delta = entries.U32(8 * i + 4);
            // Skipping empty entries keeps the first samples strictly increasing, which the
            // upper_bound searches depend on.
            if (n == 0) {
                continue;
            }
            mTimeRuns.push_back({sample, dts, delta});
            sample += n;
            dts += uint64_t(n) * delta;
        }
        mTimeCovered = sample;
        mTotalDuration = dts;
        // Every sample must have a time, so that Sample's time search always finds a run.
        consistent = mTimeCovered >= mSampleCount;
    } else if (consistent) {
        consistent = mSampleCount == 0;
    }

    // ctts (optional): composition offsets; samples beyond it have offset 0.
    if (consistent && !atoms.ctts.Empty()) {
        uint64_t count = 0;
        const ByteView entries = Entries(atoms.ctts, 16, 8, count, "ctts");
        mOffsetRuns.reserve(std::min<uint64_t>(count, mSampleCount + 1));
        uint64_t sample = 0;
        for (uint64_t i = 0; i < count && sample < mSampleCount; ++i) {
            const uint32_t n = entries.U32(8 * i);
            if (n == 0) {
                continue;
            }
            // The stored bits are taken as a signed 32-bit offset.
            mOffsetRuns.push_back({sample, static_cast<int32_t>(entries.U32(8 * i + 4))});
            sample += n;
        }
        mOffsetsCovered = sample;
    }

    if (!consistent) {
        Clear();
    }
}

bool SampleTable::Locate(uint64_t index, uint64_t& chunk, uint64_t& chunkFirstSample, uint32_t* samplesPerChunk) const {
    if (index >= mSampleCount || mChunkRuns.empty()) {
        return false;
    }
    // The first run always starts at sample 0, so prev(it) exists. With the runs above, index 11
    // falls in the second run: within = (11 - 8) / 2 = 1, so chunk 3, whose first sample is 10.
    auto it = std::upper_bound(mChunkRuns.begin(), mChunkRuns.end(), index,
                               [](uint64_t value, const ChunkRun& run) { return value < run.firstSample; });
    const ChunkRun& run = *std::prev(it);
    const uint64_t within = (index - run.firstSample) / run.samplesPerChunk;
    chunk = run.firstChunk + within;
    chunkFirstSample = run.firstSample + within * run.samplesPerChunk;
    if (samplesPerChunk) {
        *samplesPerChunk = run.samplesPerChunk;
    }
    return chunk < mChunkOffsets.size();
}

bool SampleTable::Sample(uint64_t index, SampleInfo& info) const {
    uint64_t chunk = 0;
    uint64_t chunkFirst = 0;
    if (!Locate(index, chunk, chunkFirst)) {
        return false;
    }
    uint64_t within = 0;
    if (mConstantSize != 0) {
        info.size = mConstantSize;
        // Position within the chunk times the size, in 128 bits so an overflow returns false: size
        // 4, index 11, chunk from 10 puts it 4 bytes in.
        const unsigned __int128 bytes = static_cast<unsigned __int128>(index - chunkFirst) * mConstantSize;
        if (bytes > UINT64_MAX) {
            return false;
        }
        within = static_cast<uint64_t>(bytes);
    } else {
        info.size = mSizes[index];
        within = mSizePrefix[index] - mSizePrefix[chunkFirst];
    }
    if (mChunkOffsets[chunk] > UINT64_MAX - within) {
        return false;
    }
    info.offset = mChunkOffsets[chunk] + within;

    auto t = std::upper_bound(mTimeRuns.begin(), mTimeRuns.end(), index,
                              [](uint64_t value, const TimeRun& run) { return value < run.firstSample; });
    const TimeRun& time = *std::prev(t);
    // The constructor's stts check makes mTimeRuns cover every sample. Runs (0, dts 0, delta 1024)
    // and (100, dts 102400, delta 512) give index 105 a dts of 102400 + 5 * 512 = 104960.
    info.dts = time.firstDts + (index - time.firstSample) * time.delta;
    info.duration = time.delta;

    info.ctsOffset = 0;
    if (!mOffsetRuns.empty() && index < mOffsetsCovered) {
        auto o = std::upper_bound(mOffsetRuns.begin(), mOffsetRuns.end(), index,
                                  [](uint64_t value, const OffsetRun& run) { return value < run.firstSample; });
        info.ctsOffset = std::prev(o)->offset;
    }
    return true;
}

bool SampleTable::Run(uint64_t index, uint64_t maxCount, uint64_t& offset, uint64_t& count) const {
    uint64_t chunk = 0;
    uint64_t chunkFirst = 0;
    uint32_t perChunk = 0;
    if (mConstantSize == 0 || maxCount == 0 || !Locate(index, chunk, chunkFirst, &perChunk)) {
        return false;
    }
    // The run stops at the chunk's end or the last sample: chunk from 10 with 2 per chunk, index
    // 11, gives 1 sample.
    const uint64_t left = std::min(chunkFirst + perChunk, mSampleCount) - index;
    count = std::min(left, maxCount);
    const unsigned __int128 within = static_cast<unsigned __int128>(index - chunkFirst) * mConstantSize;
    const unsigned __int128 start = within + mChunkOffsets[chunk];
    if (start > UINT64_MAX) {
        return false;
    }
    offset = static_cast<uint64_t>(start);
    return true;
}

bool SampleTable::SampleForTime(uint64_t dts, uint64_t& index) const {
    if (mTimeRuns.empty() || mSampleCount == 0) {
        return false;
    }
    auto t = std::upper_bound(mTimeRuns.begin(), mTimeRuns.end(), dts,
                              [](uint64_t value, const TimeRun& run) { return value < run.firstDts; });
    if (t == mTimeRuns.begin()) {
        return false;
    }
    const TimeRun& run = *std::prev(t);
    // A zero delta maps every time in the run to its first sample.
    const uint64_t step = run.delta == 0 ? 0 : (dts - run.firstDts) / run.delta;
    // For the last run the end is the stts coverage, which may pass the sample count, hence the
    // final check.
    const uint64_t runEnd = (std::next(std::prev(t)) == mTimeRuns.end()) ? mTimeCovered : t->firstSample;
    if (step >= runEnd - run.firstSample) {
        return false; // past the end of the track
    }
    index = run.firstSample + step;
    return index < mSampleCount;
}

size_t SampleTable::MemoryBytes() const {
    // Capacities, not sizes, so reserved space is counted.
    return mSizes.capacity() * sizeof(uint32_t) + mSizePrefix.capacity() * sizeof(uint64_t) +
           mChunkOffsets.capacity() * sizeof(uint64_t) + mChunkRuns.capacity() * sizeof(ChunkRun) +
           mTimeRuns.capacity() * sizeof(TimeRun) + mOffsetRuns.capacity() * sizeof(OffsetRun);
}

} // namespace velkor::lumivar::io::quicktime
