#include "audio/TrackWav.h"

#include <limits>

namespace velkor::lumivar::audio {

eAudioFormat WavSampleFormat(uint16_t effectiveFormatTag, uint64_t bitsPerSample) {
    if (effectiveFormatTag == WavFile::FORMAT_TAG_PCM) {
        // Container bits decide: 24 valid bits in 4-byte containers are 32-bit samples.
        switch (bitsPerSample) {
        case 16: return AUDIO_FORMAT_INT16_LE;
        case 24: return AUDIO_FORMAT_INT24_LE;
        case 32: return AUDIO_FORMAT_INT32_LE;
        default: return AUDIO_FORMAT_UNSUPPORTED;
        }
    }
    if (effectiveFormatTag == WavFile::FORMAT_TAG_IEEE_FLOAT && bitsPerSample == 32) {
        return AUDIO_FORMAT_FLOAT32;
    }
    return AUDIO_FORMAT_UNSUPPORTED;
}

TrackWav::TrackWav(uint64_t trackIndex, const std::filesystem::path& path)
    : mTrackIndex(trackIndex), mFile(path),
      mFormat(WavSampleFormat(mFile.EffectiveFormatTag(), mFile.BitsPerSample())) {}

core::eError TrackWav::Read(uint64_t count, std::optional<uint64_t>& position, Sink sink) {
    if (!position) {
        position = mCursor;
    }
    const uint64_t start = *position;
    // Saturating: a host position near 2^64 must not wrap the cursor back to the start.
    mCursor = count > std::numeric_limits<uint64_t>::max() - start ? std::numeric_limits<uint64_t>::max()
                                                                   : start + count;

    const uint64_t frames = SampleCount();
    if (start > frames || count > frames - start) {
        return core::ERROR_END_OF_AUDIO;
    }
    // Raises for a format outside the table; the decoder instance keeps no such track.
    const uint64_t frameBytes = AudioFormatBytesPerSample(mFormat) * mFile.Channels();
    // count <= frames, and frames x frameBytes is the data size, so this cannot overflow.
    const uint64_t bytes = count * frameBytes;
    if (mBuffer.size() < bytes) {
        mBuffer.resize(static_cast<size_t>(bytes));
    }
    if (mFile.Read(start, count, mBuffer.data()) < count) {
        return core::ERROR_END_OF_AUDIO;
    }
    sink(mBuffer);
    return core::ERROR_NONE;
}

} // namespace velkor::lumivar::audio
