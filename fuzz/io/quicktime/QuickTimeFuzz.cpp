// The QuickTime container reader over the fuzzer's bytes: parse, walk every track's tables, read
// samples and PCM runs, look atoms up, and the reader's audio, metadata and timecode values. Also each
// of our four atom parsers straight over the input.
#include "io/prraw/ReaderPRRaw.h"
#include "io/quicktime/Atoms.h"
#include "io/quicktime/Movie.h"

#include <cstdint>
#include <stdexcept>
#include <variant>

using namespace velkor::lumivar;
using namespace velkor::lumivar::io::quicktime;

namespace {

// Runs only read-only queries on the parsed movie and discards every result, so the only failures
// are a crash, an over-read or an exception other than std::runtime_error.
void WalkMovie(const Movie& movie) {
    (void)movie.MovieAtom().Find("meta/keys");
    (void)movie.MovieAtom().Find("meta/ilst");
    for (const Track& track : movie.Tracks()) {
        const SampleTable& table = track.Samples();
        // At most 64 samples per track, so a table claiming a huge count still costs bounded time.
        const uint64_t count = std::min<uint64_t>(track.SampleCount(), 64);
        std::vector<uint8_t> out;
        for (uint64_t i = 0; i < count; ++i) {
            SampleInfo info;
            (void)table.Sample(i, info);
            (void)movie.ReadSample(track, i, out);
            uint64_t offset = 0, run = 0;
            (void)table.Run(i, 1000, offset, run);
        }
        uint64_t index = 0;
        (void)table.SampleForTime(track.MediaDuration() / 2, index);
    }
}

void ReadThroughReader(const uint8_t* data, size_t size) {
    io::prraw::ReaderPRRaw reader(std::make_unique<MemoryByteSource>(std::vector<uint8_t>(data, data + size)), "f.mov");
    const auto& properties = reader.AudioTrackProperties();
    // Reads only the first audio track, and only when its format is not AUDIO_FORMAT_FLOAT32 and
    // one frame across all channels is at most 64 bytes, so the 256-frame buffer stays at most 16
    // KiB; the read starts halfway through the track.
    if (!properties.empty() && properties[0]->SampleFormat() != AUDIO_FORMAT_FLOAT32) {
        const uint64_t frame = audio::AudioFormatBytesPerSample(properties[0]->SampleFormat()) * properties[0]->Channels();
        if (frame <= 64) {
            std::vector<uint8_t> out(frame * 256);
            (void)reader.ReadAudioFrames(properties[0]->SampleCount() / 2, 0, out, 256);
        }
    }
    (void)reader.QuickTimeMetadata();
    // CameraName may throw std::bad_variant_access, which is caught here so that the timecode read
    // still runs.
    try {
        (void)reader.CameraName();
    } catch (const std::bad_variant_access&) {
    }
    if (reader.IsValid() && reader.ContainsTimecode()) {
        (void)reader.StartTimecode();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each stage sits in its own try, so a std::runtime_error in one never skips the stages after
    // it.
    try {
        const Movie movie(std::make_unique<MemoryByteSource>(std::vector<uint8_t>(data, data + size)));
        WalkMovie(movie);
    } catch (const std::runtime_error&) {
    }
    try {
        ReadThroughReader(data, size);
    } catch (const std::runtime_error&) {
    }
    // One big-endian view of the whole input, shared by the four atom parsers below.
    const core::ByteView view(data, size, core::eByteOrder::BIG_ENDIAN_ORDER);
    try {
        (void)MetadataKeysAtom(view);
    } catch (const std::runtime_error&) {
    }
    try {
        (void)MetadataValueAtom(1, view);
    } catch (const std::runtime_error&) {
    }
    (void)AudioSampleDescriptionAtom(view);
    (void)TimecodeSampleDescriptionAtom(view);
    return 0;
}
