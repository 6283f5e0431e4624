/*
 * Carries out the reads of QuickTime PCM and AAC tracks. Both kinds share Advance, which settles
 * the start and moves the cursor, Reserve, which grows the shared buffer, and Reader, which takes
 * a fresh share of the clip's reader on each call. PCM bytes come from ReadAudioFrames as they
 * are, while AAC frames go through DecodeAudioFrames with a session kept across reads. The sink is
 * not called when a read returns early with end of audio.
 */
#include "audio/TrackQuickTime.h"

#include "clip/IClip.h"
#include "io/IReaderQuickTime.h"
#include "io/aac/AacDecompressionSession.h"

#include <limits>
#include <stdexcept>

namespace velkor::lumivar::audio {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// One 32-bit float sample, the form in which AAC frames are decoded.
constexpr uint64_t kFloatBytes = 4;
constexpr uint8_t kRawAacPayload = 0;

} // namespace

TrackQuickTime::TrackQuickTime(const ITrackProperties& properties, std::shared_ptr<clip::IClipQuickTime> clip)
    : mCodec(properties.Codec()), mChannels(properties.Channels()), mBitsPerSample(properties.BitsPerSample()),
      mSampleRate(properties.SampleRate()), mFormat(properties.SampleFormat()),
      mSampleCount(properties.SampleCount()), mTrackIndex(properties.TrackIndex()), mClip(std::move(clip)) {}

std::shared_ptr<io::IReaderQuickTime> TrackQuickTime::Reader() const {
    std::shared_ptr<io::IReaderQuickTime> reader = mClip ? mClip->ShareReader() : nullptr;
    if (!reader) {
        throw std::runtime_error("QuickTime clip has no reader");
    }
    return reader;
}

eAudioCodec TrackQuickTime::Codec() const {
    const std::shared_ptr<io::IReaderQuickTime> reader = Reader();
    const auto& tracks = reader->AudioTrackProperties();
    if (mTrackIndex >= tracks.size()) {
        throw std::out_of_range("invalid vector subscript");
    }
    return tracks[mTrackIndex]->Codec();
}

// Example: cursor 100, count 50, empty position: position becomes 100, the cursor moves to 150,
// and 100 is returned.
uint64_t TrackQuickTime::Advance(uint64_t count, std::optional<uint64_t>& position) {
    if (!position) {
        position = mCursor;
    }
    const uint64_t start = *position;
    // Saturating: a host position near 2^64 must not wrap the cursor back to the start.
    mCursor = count > kMax - start ? kMax : start + count;
    return start;
}

void TrackQuickTime::Reserve(uint64_t count, uint64_t frameBytes) {
    // Checked before multiplying, so count x frameBytes fits size_t. A frameBytes of 0 skips the
    // check and yields 0 bytes.
    if (frameBytes != 0 && count > std::numeric_limits<size_t>::max() / frameBytes) {
        throw std::length_error("audio read too large");
    }
    const auto bytes = static_cast<size_t>(count * frameBytes);
    if (mBuffer.size() < bytes) {
        mBuffer.resize(bytes);
    }
}

core::eError TrackQuickTime::Read(uint64_t count, std::optional<uint64_t>& position, Sink sink) {
    const uint64_t start = Advance(count, position);
    // The cursor has already moved. A read that only partly fits is refused whole: start 990,
    // count 24 of 1000 frames returns end of audio.
    if (start > mSampleCount || count > mSampleCount - start) {
        return core::ERROR_END_OF_AUDIO;
    }
    // Raises std::invalid_argument for a format outside the byte table, such as
    // AUDIO_FORMAT_UNSUPPORTED.
    Reserve(count, AudioFormatBytesPerSample(mFormat) * mChannels);
    const core::eError result = Reader()->ReadAudioFrames(start, mTrackIndex, mBuffer, count);
    sink(mBuffer);
    return result;
}

TrackQuickTimeAAC::TrackQuickTimeAAC(const TrackPropertiesQuickTimeAAC& properties,
                                     std::shared_ptr<clip::IClipQuickTime> clip,
                                     io::aac::AacDecoderFactory decoderFactory)
    : TrackQuickTime(properties, std::move(clip)), mDecoderConfig(properties.DecoderConfig()),
      mEsDescriptor(properties.EsDescriptor()), mPriming(properties.PrimingSamples()),
      mDecoderFactory(std::move(decoderFactory)) {}

TrackQuickTimeAAC::~TrackQuickTimeAAC() = default;

core::eError TrackQuickTimeAAC::Read(uint64_t count, std::optional<uint64_t>& position, Sink sink) {
    const uint64_t start = Advance(count, position);
    // A count running past the end is still read.
    if (start >= SampleCount()) {
        return core::ERROR_END_OF_AUDIO;
    }
    Reserve(count, kFloatBytes * Channels());
    // The session is made only after the end check, so a read past the end never builds a decoder.
    if (!mSession) {
        mSession = std::make_unique<io::aac::AacDecompressionSession>(mDecoderFactory(*this, kRawAacPayload));
    }
    const core::eError result = Reader()->DecodeAudioFrames(mSession.get(), start, TrackIndex(), mBuffer, count);
    sink(mBuffer);
    return result;
}

} // namespace velkor::lumivar::audio
