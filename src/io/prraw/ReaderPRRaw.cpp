/*
 * Reads a ProRes RAW clip from a QuickTime movie. Construction takes the first usable video, audio
 * and timecode track. After that, the first frame, frame header, metadata map, colour temperature,
 * start timecode and audio track properties are each computed once under std::call_once and then
 * served from members. Video samples are read whole under the reader mutex and passed to the
 * caller's decompression session, or to one shared own session made on first need. PCM audio is
 * copied from the file in runs of samples and byte-swapped where needed; AAC packets are fed to a
 * caller's decoder starting a few packets early. Header() reads width and height through the
 * published library table, so the library must be loaded before any header-derived value is
 * requested.
 */
#include "io/prraw/ReaderPRRaw.h"

#include "audio/TrackPropertiesQuickTime.h"
#include "core/Logger.h"
#include "core/Vocabulary.h"
#include "io/IAudioDecompressionSession.h"
#include "io/prraw/PRRawDecompressionSession.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace velkor::lumivar::io::prraw {
namespace {

using quicktime::FourCC;

const char* const KEY_WHITE_BALANCE = "org.smpte.rdd18.camera.whitebalance";
const char* const KEY_MANUFACTURER = "com.apple.proapps.manufacturer";
const char* const KEY_MODEL = "com.apple.proapps.modelname";

// Only these two codec strings make a video track eligible. VideoCodecOf still records other
// codes, so Codec() can report what the file held.
bool IsVideoCodec(const std::string& codec) { return codec == "aprn" || codec == "aprh"; }

// Matches are exact, so AAC must carry the full "mp4a.40.2" string. Anything unmatched gives
// AUDIO_CODEC_OTHER, which DiscoverTracks treats as not an audio track to take.
eAudioCodec AudioCodecOf(const std::string& codec) {
    if (codec == "lpcm") return AUDIO_CODEC_LPCM;
    if (codec == "in24") return AUDIO_CODEC_IN24;
    if (codec == "mp4a.40.2") return AUDIO_CODEC_AAC;
    return AUDIO_CODEC_OTHER;
}

// Only the first four characters are compared, so "aprn.x" maps to CODEC_PRORES_RAW. Strings
// shorter than four give CODEC_SHORT rather than CODEC_OTHER.
i32 VideoCodecOf(const std::string& codec) {
    if (codec.size() < 4) return ReaderPRRaw::CODEC_SHORT;
    const std::string code = codec.substr(0, 4);
    if (code == "aprh") return decoders::CODEC_PRORES_RAW_HQ;
    if (code == "aprn") return decoders::CODEC_PRORES_RAW;
    if (code == "cDNG") return decoders::CODEC_CINEMADNG;
    if (code == "nraw") return decoders::CODEC_NRAW;
    return ReaderPRRaw::CODEC_OTHER;
}

// value * numerator / denominator rounded to the nearest integer, in 128 bits; false when the result
// does not fit 64 bits or the denominator is 0.
bool ScaleRounded(u64 value, u64 numerator, u64 denominator, u64& result) {
    if (denominator == 0) return false;
    const unsigned __int128 product = static_cast<unsigned __int128>(value) * numerator;
    // Adding half the denominator before dividing rounds halves up: 10*3/4 = 7.5 becomes (30+2)/4
    // = 8. In 128 bits, neither the product of two 64-bit values nor the added half can wrap.
    const unsigned __int128 rounded = (product + denominator / 2) / denominator;
    if (rounded > std::numeric_limits<u64>::max()) return false;
    result = static_cast<u64>(rounded);
    return true;
}

// Reverses each whole group of width bytes in place, turning big-endian samples little-endian; a
// trailing partial group is left as is. Callers pass only 3 or 4, behind a non-zero check.
void SwapSamples(u8* data, size_t bytes, u32 width) {
    for (size_t i = 0; i + width <= bytes; i += width) {
        std::reverse(data + i, data + i + width);
    }
}

// A base-10 number without sign, leading blanks skipped, stopped at the first non-digit; empty when
// there is none or it is 0 or beyond 32 bits (0 K would divide by zero in the colour maths).
std::optional<u32> ParseKelvin(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    u64 value = 0;
    size_t digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        value = value * 10 + u64(text[pos] - '0');
        // Checked after every digit, so the test runs while value still fits in u64: at most
        // (2^32-1)*10+9.
        if (value > std::numeric_limits<u32>::max()) return std::nullopt;
        ++pos;
        ++digits;
    }
    // E.g. "  5600K" gives 5600, "K5600" gives nothing, and "0" gives nothing.
    if (digits == 0 || value == 0) return std::nullopt;
    return static_cast<u32>(value);
}

} // namespace

std::optional<Timecode> TimecodeOfSample(const quicktime::TimecodeSampleDescriptionAtom& entry,
                                         std::span<const u8> sample) {
    // A shorter sample cannot hold the 32-bit frame number read below.
    if (sample.size() < 4) {
        return std::nullopt;
    }
    // QuickTime stores a timecode sample as a big-endian frame number whatever the counter flag says;
    // reading its bytes as hours, minutes, seconds and frames gives garbage on real (GoPro) files.
    const u32 frames = (u32(sample[0]) << 24) | (u32(sample[1]) << 16) | (u32(sample[2]) << 8) | u32(sample[3]);
    // Drop-frame counting comes only from the entry's flag. The rate is the entry's time scale
    // over its frame duration, e.g. 30000/1001.
    const bool dropFrame = (entry.Flags() & quicktime::TimecodeSampleDescriptionAtom::FLAG_DROP_FRAME) != 0;
    return maths::TimecodeFromFrames(static_cast<i64>(frames), maths::Rational{entry.TimeScale(), entry.FrameDuration()},
                                     dropFrame);
}

// Delegates to the byte-source constructor, which rejects a null source with the runtime_error
// below.
ReaderPRRaw::ReaderPRRaw(const std::filesystem::path& path)
    : ReaderPRRaw(quicktime::OpenFileByteSource(path), path) {}

ReaderPRRaw::ReaderPRRaw(std::unique_ptr<quicktime::IByteSource> source, const std::filesystem::path& path) {
    if (!source) {
        throw std::runtime_error("Invalid .MOV/Mp4 file or path");
    }
    // From here on the Movie owns the source; DiscoverTracks walks the movie's track list.
    mMovie = std::make_unique<quicktime::Movie>(std::move(source));
    DiscoverTracks();
    // mPath is set only when a video track with at least one sample was taken, so Path() stays
    // empty for a file IsValid() rejects.
    if (const quicktime::Track* video = TrackOf(TRACK_VIDEO); video && video->SampleCount() != 0) {
        mPath = path;
    }
}

ReaderPRRaw::~ReaderPRRaw() = default;

// Null when discovery took no track of that kind. DecodeVideoFrame relies on FrameCount() being 0
// without a video track, so it never reaches its dereference then.
quicktime::Track* ReaderPRRaw::TrackOf(eTrackKind kind) const {
    const auto it = mTracks.find(kind);
    return it == mTracks.end() ? nullptr : it->second;
}

void ReaderPRRaw::DiscoverTracks() {
    // The reader mutex is held for the whole walk. For each kind the first eligible track wins,
    // and later tracks of a taken kind are skipped.
    std::lock_guard lock(mMutex);
    for (quicktime::Track& track : mMovie->Tracks()) {
        const quicktime::SampleDescription* description = track.Description();
        if (!description) {
            continue; // not taken for any kind
        }
        const std::string& codec = description->codec;
        if (track.Type() == quicktime::eTrackType::AUDIO) {
            // Until an audio track is taken, each audio track overwrites mAudioCodec. So it names
            // the taken track's codec, or the last audio track seen if none qualified.
            if (!mTracks.contains(TRACK_AUDIO)) {
                mAudioCodec = AudioCodecOf(codec);
                if (mAudioCodec != AUDIO_CODEC_OTHER) {
                    mTracks[TRACK_AUDIO] = &track;
                }
            }
        } else if (track.Type() == quicktime::eTrackType::VIDEO) {
            if (!mTracks.contains(TRACK_VIDEO)) {
                if (IsVideoCodec(codec)) {
                    mTracks[TRACK_VIDEO] = &track;
                }
                // Set even when the track is not taken: a cDNG video track leaves Codec() naming
                // it while TRACK_VIDEO stays empty. It is overwritten per video track until one is
                // taken.
                mVideoCodec = VideoCodecOf(codec);
            }
        } else if (!mTracks.contains(TRACK_TIMECODE) && codec == "tmcd") {
            mTracks[TRACK_TIMECODE] = &track;
        }
    }
}

bool ReaderPRRaw::IsValid() const {
    const quicktime::Track* video = TrackOf(TRACK_VIDEO);
    return video && video->SampleCount() != 0;
}

// --- video -----------------------------------------------------------------------------------------

maths::Rational ReaderPRRaw::FrameRate() const {
    const quicktime::Track* video = TrackOf(TRACK_VIDEO);
    if (!video || video->SampleCount() == 0) {
        throw std::runtime_error("Invalid ProRes RAW file");
    }
    // The rate is time scale over the average sample duration: scale 24000 with 48048 units over
    // 48 samples gives 24000/1001. The integer division drops any remainder of uneven durations.
    return maths::Rational{video->MediaTimeScale(),
                           static_cast<u32>(video->MediaDuration() / video->SampleCount())};
}

u64 ReaderPRRaw::FrameCount() const {
    const quicktime::Track* video = TrackOf(TRACK_VIDEO);
    return video ? video->SampleCount() : 0;
}

const std::vector<u8>& ReaderPRRaw::FirstFrame() {
    // call_once guards the single fill, and the reader mutex inside serialises the file read. If
    // the read fails, mFirstFrame stays empty and later calls do not retry.
    std::call_once(mFirstFrameOnce, [this] {
        std::lock_guard lock(mMutex);
        const quicktime::Track* video = TrackOf(TRACK_VIDEO);
        std::vector<u8> frame;
        if (video && mMovie->ReadSample(*video, 0, frame)) {
            mFirstFrame = std::move(frame);
        }
    });
    return mFirstFrame;
}

const FrameHeader& ReaderPRRaw::Header() {
    // If header parsing fails, the throw leaves the once-flag unset, so a later call tries again.
    // Width and height come from the library table, which must be published before this runs.
    std::call_once(mHeaderOnce, [this] {
        const std::vector<u8>& frame = FirstFrame();
        FrameHeader header;
        if (!ReadFrameHeader(frame.data(), frame.size(), header)) {
            throw std::runtime_error("Error reading ProRes RAW frame metadata");
        }
        const PRRawFunctions* functions = Functions();
        const u32 size = static_cast<u32>(frame.size());
        mDimensions = glm::ivec2(functions->GetWidth(frame.data(), size), functions->GetHeight(frame.data(), size));
        mHeader = header;
    });
    return mHeader;
}

glm::ivec2 ReaderPRRaw::Dimensions() {
    (void)Header();
    return mDimensions;
}

eRawFormat ReaderPRRaw::RawFormat() {
    // A throwaway mode-0 session at the clip's size is built once before answering. The answer
    // itself is always RAW_FORMAT_CFA_16.
    std::call_once(mRawFormatOnce, [this] { PRRawDecompressionSession probe(Dimensions(), 0); });
    return RAW_FORMAT_CFA_16;
}

eCfaPattern ReaderPRRaw::CfaPattern() { return CfaPatternFromCodeOrThrow(Header().cfaCode); }

// Adds 256 to the header level and caps the sum at 65535: a header level of 65400 gives 65535
// rather than wrapping in 16 bits.
u16 ReaderPRRaw::WhiteLevel() { return static_cast<u16>(std::min<u32>(u32(Header().whiteLevel) + 256, 65535)); }

float ReaderPRRaw::BaselineExposure() { return ExposureFromGain(Header().gain).value_or(0.0f); }

bool ReaderPRRaw::HasExposure() { return ExposureFromGain(Header().gain).has_value(); }

glm::ivec2 ReaderPRRaw::CropSize() {
    // m[0] and m[1] trim the width, and m[0] is the x origin; m[2] and m[3] trim the height, and
    // m[2] is the y origin. E.g. margins 2,2,4,4 on 4096x2160 give a 4092x2152 crop at (2,4).
    const auto m = EvenCropMargins(Header().cropMargins);
    return Dimensions() - glm::ivec2(m[0] + m[1], m[2] + m[3]);
}

glm::ivec2 ReaderPRRaw::CropOrigin() {
    const auto m = EvenCropMargins(Header().cropMargins);
    return glm::ivec2(m[0], m[2]);
}

glm::mat3 ReaderPRRaw::ColorMatrix() {
    const auto& v = Header().matrix;
    glm::mat3 m;
    // The header is row by row; glm indexes m[column][row].
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            m[column][row] = v[row * 3 + column];
        }
    }
    return m;
}

glm::vec3 ReaderPRRaw::WhiteBalanceGains() {
    const FrameHeader& h = Header();
    // The green gain is always 1; red and blue come straight from the header.
    return glm::vec3(h.redGain, 1.0f, h.blueGain);
}

core::eError ReaderPRRaw::DecodeVideoFrame(u64 frame, std::vector<u8>& out, u64* rowBytes, decoders::FrameInfo* info,
                                           IVideoDecompressionSession* session) {
    std::vector<u8> sample;
    {
        std::lock_guard lock(mMutex);
        // FrameCount() is 0 without a video track, so this bound also guards the TrackOf
        // dereference below.
        if (frame >= FrameCount()) {
            return core::ERROR_FRAME_OUT_OF_RANGE;
        }
        if (!mMovie->ReadSample(*TrackOf(TRACK_VIDEO), frame, sample) ||
            sample.size() > std::numeric_limits<u32>::max()) {
            return core::ERROR_READ_FAILED;
        }
    }
    FrameHeader header;
    // Per-frame info is filled only when a session-independent header parse succeeds; otherwise
    // info keeps what the caller put there.
    if (info && ReadFrameHeader(sample.data(), sample.size(), header)) {
        info->cfaPattern = CfaPatternFromCodeOrThrow(header.cfaCode);
        info->exposure = ExposureFromGain(header.gain);
    }
    const u32 size = static_cast<u32>(sample.size());
    // A session the caller brings is used as is, without the reader's session locks.
    if (session) {
        return session->DecodeFrame(sample.data(), size, &out, rowBytes);
    }
    PRRawDecompressionSession* own = nullptr;
    {
        // Creation and use take separate mutexes, so making the session once does not wait on
        // another thread's decode. The pointer stays valid because mOwnSession is not reset in
        // this file.
        std::lock_guard lock(mOwnSessionCreateMutex);
        if (!mOwnSession) {
            mOwnSession = std::make_unique<PRRawDecompressionSession>(Dimensions(), 0);
        }
        own = mOwnSession.get();
    }
    // One decoder instance serves every call that brings no session, so decodes on it run one at a
    // time.
    std::lock_guard lock(mOwnSessionDecodeMutex);
    return own->DecodeFrame(sample.data(), size, &out, rowBytes);
}

// --- metadata ----------------------------------------------------------------------------------------

const ReaderPRRaw::QuickTimeMetadataMap& ReaderPRRaw::QuickTimeMetadata() {
    // Builds the map once from meta/keys and meta/ilst; without either, it stays empty. Item
    // indices are 1-based (index 1 names Entries()[0]), out-of-range items are skipped, and a
    // later item with the same key overwrites an earlier one.
    std::call_once(mMetadataOnce, [this] {
        const quicktime::AtomNode* keysNode = mMovie->MovieAtom().Find("meta/keys");
        const quicktime::AtomNode* ilst = mMovie->MovieAtom().Find("meta/ilst");
        const auto* keys = keysNode ? dynamic_cast<const quicktime::MetadataKeysAtom*>(keysNode->atom.get()) : nullptr;
        if (!keys || !ilst) {
            return;
        }
        for (const quicktime::AtomNode& child : ilst->children) {
            const auto* item = dynamic_cast<const quicktime::MetadataValueAtom*>(child.atom.get());
            if (!item || item->KeyIndex() < 1 || item->KeyIndex() > keys->Entries().size()) {
                continue;
            }
            mMetadata[keys->Entries()[item->KeyIndex() - 1].key] = item->Value();
        }
    });
    return mMetadata;
}

u32 ReaderPRRaw::ColorTemperature() {
    std::call_once(mTemperatureOnce, [this] {
        // Sources in order: a non-zero header temperature, then the white-balance text in the
        // metadata, then the default white balance's temperature. Each fallback is logged.
        const u32 fallback = static_cast<u32>(DefaultWhiteBalance.temperature);
        mTemperature = fallback;
        if (Header().temperature != 0) {
            mTemperature = Header().temperature;
            return;
        }
        const QuickTimeMetadataMap& metadata = QuickTimeMetadata();
        const auto it = metadata.find(KEY_WHITE_BALANCE);
        // Only a string value counts; a key holding another variant alternative is treated as
        // missing.
        const std::string* text = it == metadata.end() ? nullptr : std::get_if<std::string>(&it->second);
        if (!text) {
            core::Logger::Log("Warning, could not find color temperature in QuickTime metadata, using default CCT: " +
                                  std::to_string(fallback),
                              core::LOG_CHANNEL_INFO);
            return;
        }
        if (const auto kelvin = ParseKelvin(*text)) {
            mTemperature = *kelvin;
        } else {
            core::Logger::Log("Warning, could not parse color temperature from QuickTime metadata, using default CCT: " +
                                  std::to_string(fallback),
                              core::LOG_CHANNEL_INFO);
        }
    });
    return mTemperature;
}

std::string ReaderPRRaw::CameraName() {
    const QuickTimeMetadataMap& metadata = QuickTimeMetadata();
    const auto make = metadata.find(KEY_MANUFACTURER);
    const auto model = metadata.find(KEY_MODEL);
    // Both keys must be present, and the result is make and model joined by one space. std::get
    // throws std::bad_variant_access if either holds a non-string value.
    if (make == metadata.end() || model == metadata.end()) {
        return {};
    }
    return std::get<std::string>(make->second) + " " + std::get<std::string>(model->second);
}

// --- timecode ----------------------------------------------------------------------------------------

bool ReaderPRRaw::ContainsTimecode() {
    const quicktime::Track* track = TrackOf(TRACK_TIMECODE);
    // Turns false once StartTimecode has failed, so callers can check it before asking for a
    // timecode.
    return track && track->SampleCount() != 0 && !mTimecodeFailed.load();
}

std::optional<Timecode> ReaderPRRaw::StartTimecode() {
    const quicktime::Track* track = TrackOf(TRACK_TIMECODE);
    if (!track) {
        // Thrown before call_once, so a file without a timecode track never sets mTimecodeFailed.
        throw std::out_of_range("No timecode track");
    }
    std::call_once(mTimecodeOnce, [this, track] {
        const auto* atom = dynamic_cast<const quicktime::TimecodeSampleDescriptionAtom*>(
            track->Description() ? track->Description()->atom.get() : nullptr);
        std::vector<u8> sample;
        bool read = false;
        if (atom) {
            std::lock_guard lock(mMutex);
            // Only the file read needs the reader mutex; the rest of the block works on parsed
            // atoms.
            read = mMovie->ReadSample(*track, 0, sample) && sample.size() >= 4;
        }
        const maths::Rational rate{atom ? atom->TimeScale() : 0, atom ? atom->FrameDuration() : 0};
        // Accepted only when the entry's rate compares equal to the video frame rate, e.g.
        // 24000/1001 on both. A mismatch, a missing atom or a short sample marks failure and
        // leaves mStartTimecode empty.
        if (!atom || !read || !(rate == FrameRate())) {
            mTimecodeFailed = true;
            return;
        }
        mStartTimecode = TimecodeOfSample(*atom, sample);
    });
    return mStartTimecode;
}

// --- audio -------------------------------------------------------------------------------------------

const std::vector<std::unique_ptr<audio::ITrackProperties>>& ReaderPRRaw::AudioTrackProperties() {
    // Runs the build once. The vector holds at most one entry, because one audio track at most is
    // taken.
    std::call_once(mAudioOnce, [this] { BuildAudioTrackProperties(); });
    return mAudioProperties;
}

void ReaderPRRaw::BuildAudioTrackProperties() {
    quicktime::Track* track = TrackOf(TRACK_AUDIO);
    if (!track) {
        return;
    }
    // Taken after the track check and held to the end, since the track's sample table is changed
    // below.
    std::lock_guard lock(mMutex);
    const quicktime::SampleDescription* description = track->Description();
    // PCM is usable only with a valid PCM atom that has channels and a known format, plus a
    // sample-to-chunk table and a constant sample size.
    if (mAudioCodec == AUDIO_CODEC_LPCM || mAudioCodec == AUDIO_CODEC_IN24) {
        const auto* atom = dynamic_cast<const quicktime::AudioSampleDescriptionAtom*>(description->atom.get());
        quicktime::SampleTable& table = track->Samples();
        const bool usable = atom && atom->IsValid() && atom->Channels() != 0 && atom->IsPCM() &&
                            atom->Format() != AUDIO_FORMAT_UNSUPPORTED && atom->Format() != AUDIO_FORMAT_NOT_SET &&
                            table.HasSampleToChunk() && table.ConstantSampleSize() != 0;
        u64 frameBytes = 0;
        eAudioFormat format = usable ? atom->Format() : AUDIO_FORMAT_UNSUPPORTED;
        u32 swap = 0;
        if (usable) {
            // Big-endian 24-bit and float samples are swapped as they are read, so the track offers the
            // little-endian layouts the importer takes.
            if (format == AUDIO_FORMAT_INT24_BE) {
                format = AUDIO_FORMAT_INT24_LE;
                swap = 3;
            } else if (format == AUDIO_FORMAT_FLOAT32 && atom->BigEndian()) {
                swap = 4;
            }
            // Computed in 128 bits; a frame size above u32 becomes 0 and is refused below. E.g. 2
            // channels of 24-bit give 6 bytes per frame.
            const unsigned __int128 bytes =
                static_cast<unsigned __int128>(atom->Channels()) * audio::AudioFormatBytesPerSample(format);
            frameBytes = bytes > std::numeric_limits<u32>::max() ? 0 : static_cast<u64>(bytes);
        }
        // Old-style tables give 1 byte per sample: raise it to one frame. Any other size than one frame
        // would make the runs copy more than they account for.
        u64 constant = table.ConstantSampleSize();
        // E.g. a table giving 1 byte per sample for stereo 24-bit is raised to 6, while a constant
        // of 8 on that track stays 8 and is refused.
        if (usable && constant < frameBytes) {
            constant = frameBytes;
        }
        if (!usable || frameBytes == 0 || constant != frameBytes) {
            core::Logger::Log("Warning, unsupported audio sample description for ProRes RAW clip", core::LOG_CHANNEL_INFO);
            return;
        }
        // Each sample is now one whole frame, which ReadAudioFrames relies on when it multiplies
        // run lengths by the frame size.
        table.SetConstantSampleSize(static_cast<u32>(frameBytes));
        // Set only on success, so a refused track leaves the swap width at 0.
        mPcmSwapBytes = swap;
        mAudioProperties.push_back(std::make_unique<audio::TrackPropertiesQuickTime>(
            mAudioCodec, atom->Channels(), atom->BitsPerSample(), atom->SampleRate(), format, track->SampleCount(), 0));
        return;
    }
    // AAC path: it needs an MPEG audio description with a non-zero channel count.
    if (mAudioCodec == AUDIO_CODEC_AAC && description->mpegAudio && description->mpegAudio->fields.channels != 0) {
        const quicktime::MpegAudioDescription& mpeg = *description->mpegAudio;
        const u64 rate = mpeg.fields.sampleRate;
        u64 total = 0;
        // Neither a time scale nor a rate of 0 may reach a division, here or in the decoder.
        if (rate == 0 || track->MediaTimeScale() == 0 ||
            !ScaleRounded(track->MediaDuration(), rate, track->MediaTimeScale(), total)) {
            return;
        }
        // The total is the integer quotient (no rounding).
        total = static_cast<u64>(static_cast<unsigned __int128>(track->MediaDuration()) * rate / track->MediaTimeScale());
        std::optional<audio::FirstEdit> edit;
        if (track->FirstEdit()) {
            // The first edit's media time is kept together with the time scale it is measured in.
            edit = audio::FirstEdit{track->FirstEdit()->mediaTime, track->MediaTimeScale()};
        }
        mAudioProperties.push_back(std::make_unique<audio::TrackPropertiesQuickTimeAAC>(
            mpeg.fields.channels, mpeg.fields.sampleSize, rate, mpeg.decoderConfig, mpeg.esDescriptor, edit, total, 0));
    }
}

core::eError ReaderPRRaw::ReadAudioFrames(u64 first, u64 track, std::vector<u8>& out, u64 count) {
    const auto& properties = AudioTrackProperties();
    // The index is into AudioTrackProperties(), which holds at most one entry.
    if (track >= properties.size()) {
        return core::ERROR_TRACK_OUT_OF_RANGE;
    }
    quicktime::Track* audio = TrackOf(TRACK_AUDIO);
    if (!audio) {
        return core::ERROR_NO_TRACK;
    }
    const audio::ITrackProperties& p = *properties[track];
    const u64 total = p.SampleCount();
    // first equal to total is allowed and copies nothing.
    if (first > total) {
        return core::ERROR_BUFFER_TOO_SMALL;
    }
    // Clamps to the track's end: first 90, count 20 and total 100 read frames 90 to 99.
    const u64 end = first + std::min(count, total - first);
    const u64 frameBytes = audio::AudioFormatBytesPerSample(p.SampleFormat()) * p.Channels();
    const unsigned __int128 bytes = static_cast<unsigned __int128>(end - first) * frameBytes;
    // Only the clamped range must fit in out: 10 frames of 6-byte stereo need 60 bytes.
    if (bytes > out.size()) {
        return core::ERROR_BUFFER_TOO_SMALL;
    }
    std::lock_guard lock(mMutex);
    const quicktime::SampleTable& table = audio->Samples();
    u64 index = first;
    size_t position = 0;
    while (index < end) {
        u64 offset = 0;
        u64 run = 0;
        // Each pass asks the table for a run starting at index, capped at the frames left, and
        // reads it in one call.
        if (!table.Run(index, end - index, offset, run)) {
            return core::ERROR_SAMPLE_READ_FAILED;
        }
        const size_t runBytes = static_cast<size_t>(run * frameBytes); // within out: checked above
        if (!mMovie->Read(offset, out.data() + position, runBytes)) {
            return core::ERROR_SAMPLE_READ_FAILED;
        }
        if (mPcmSwapBytes != 0) {
            // Swapping is done in place per run, so the output is little-endian whatever the file
            // stored.
            SwapSamples(out.data() + position, runBytes, mPcmSwapBytes);
        }
        index += run;
        position += runBytes;
    }
    return core::ERROR_NONE;
}

core::eError ReaderPRRaw::DecodeAudioFrames(IAudioDecompressionSession* session, u64 first, u64 track,
                                            std::vector<u8>& out, u64 count) {
    const auto& properties = AudioTrackProperties();
    if (track >= properties.size()) {
        return core::ERROR_TRACK_OUT_OF_RANGE;
    }
    quicktime::Track* audio = TrackOf(TRACK_AUDIO);
    if (!audio) {
        return core::ERROR_NO_TRACK;
    }
    const audio::ITrackProperties& p = *properties[track];
    // Only AAC properties are decoded here; PCM tracks go through ReadAudioFrames.
    const auto* aac = dynamic_cast<const audio::ITrackPropertiesAAC*>(&p);
    if (!aac) {
        return core::ERROR_UNSUPPORTED_FORMAT;
    }
    // Priming samples are skipped, so asking for frame 0 decodes from frame PrimingSamples().
    const u64 start = first + aac->PrimingSamples();
    // The output takes 4 bytes per channel per frame, e.g. 8 bytes for a stereo frame.
    const u64 frameBytes = p.Channels() * 4;
    // count frames are handed back (zeros past the end), so count is what must fit.
    if (static_cast<unsigned __int128>(count) * frameBytes > out.size()) {
        return core::ERROR_BUFFER_TOO_SMALL;
    }
    // Only frames before the end are decoded: the decoded stream goes on with the encoder's tail,
    // which is no part of the track.
    const u64 frames = p.SampleCount();
    // E.g. total 1000, first 990 and count 20: 10 frames are decoded and the last 10 frames of out
    // are zeroed.
    const u64 decoded = first >= frames ? 0 : std::min(count, frames - first);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(decoded * frameBytes),
              out.begin() + static_cast<std::ptrdiff_t>(count * frameBytes), u8(0));
    std::lock_guard lock(mMutex);
    const quicktime::SampleTable& table = audio->Samples();
    const u64 timeScale = audio->MediaTimeScale();
    // A zero scale or rate would divide below. The whole buffer is zeroed so no stale bytes remain
    // after the error.
    if (timeScale == 0 || !table.IsPresent() || p.SampleRate() == 0) {
        std::fill(out.begin(), out.end(), u8(0));
        return core::ERROR_SAMPLE_READ_FAILED;
    }
    u64 mediaTime = 0;
    u64 index = 0;
    // The start frame becomes a media time (frame * scale / rate, rounded), then the packet
    // holding that time.
    if (!ScaleRounded(start, timeScale, p.SampleRate(), mediaTime) || !table.SampleForTime(mediaTime, index)) {
        std::fill(out.begin(), out.end(), u8(0));
        return core::ERROR_UNSUPPORTED_FORMAT;
    }
    IAudioDecoder* decoder = session ? session->Decoder() : nullptr;
    if (!decoder) {
        return core::ERROR_DECODER_NOT_CREATED;
    }
    // Starts PreRollPackets() packets earlier, clamped at packet 0, so the decoder has context
    // before the first wanted frame.
    u64 next = index > decoder->PreRollPackets() ? index - decoder->PreRollPackets() : 0;
    const u64 sampleCount = audio->SampleCount();
    // The lambda advances next by reference for each packet. It runs inside Decode while the
    // reader mutex taken above is still held.
    const IAudioDecoder::PacketSource source = [&, audio](std::vector<u8>& packet, u64& size, i64& time) {
        if (next >= sampleCount) {
            return core::ERROR_NO_MORE_SAMPLES;
        }
        const u64 current = next++;
        quicktime::SampleInfo info;
        if (!table.Sample(current, info) || !mMovie->ReadSample(*audio, current, packet)) {
            return core::ERROR_SAMPLE_READ_FAILED;
        }
        size = packet.size();
        // Presentation time is dts plus the composition offset, rescaled to 10,000,000 units per
        // second. A negative time, or one that does not fit in i64, is reported as -1.
        const i64 cts = static_cast<i64>(info.dts) + info.ctsOffset;
        u64 scaled = 0;
        if (cts < 0 || !ScaleRounded(static_cast<u64>(cts), 10'000'000, timeScale, scaled) ||
            scaled > static_cast<u64>(std::numeric_limits<i64>::max())) {
            time = -1;
        } else {
            time = static_cast<i64>(scaled);
        }
        return core::ERROR_NONE;
    };
    // Decode gets the priming-shifted start and only the in-range frame count; the zeros after
    // those frames were written above.
    return decoder->Decode(source, start, decoded, &out);
}

} // namespace velkor::lumivar::io::prraw
