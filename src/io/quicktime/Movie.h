#pragma once

#include "io/quicktime/Atoms.h"
#include "io/quicktime/ByteSource.h"
#include "io/quicktime/SampleTable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkor::lumivar::io::quicktime {

// One atom of the movie tree, held over the in-memory copy of 'moov'.
struct AtomNode {
    uint32_t type = 0;
    uint64_t fileOffset = 0;
    // The atom with an 8-byte header in front of its body (a 64-bit size's extra bytes are skipped),
    // so fields sit at the offsets the formats give.
    core::ByteView bytes;
    std::vector<AtomNode> children;
    std::unique_ptr<Atom> atom;   // our own class, when the handler made one
    size_t bodyOffset = 8;        // where children start inside bytes ('meta' as a full box: 12)

    [[nodiscard]] const AtomNode* Child(uint32_t childType) const;
    // A path of four-character codes separated by '/', e.g. "meta/keys".
    [[nodiscard]] const AtomNode* Find(const std::string& path) const;
};

enum class eTrackType { UNKNOWN = 0, AUDIO = 1, VIDEO = 2, OTHER = 3 };

// What a sound entry says, whatever its codec (versions 0, 1 and 2).
struct SoundEntryFields {
    uint16_t version = 0;
    uint64_t channels = 0;
    uint64_t sampleSize = 0;
    uint64_t sampleRate = 0;
};

// An MPEG-4 audio entry ('mp4a') with its elementary-stream descriptor.
struct MpegAudioDescription {
    SoundEntryFields fields;
    uint8_t objectType = 0;                // 0x40: MPEG-4 audio
    uint8_t audioObjectType = 0;           // from the AudioSpecificConfig (2: AAC LC)
    std::vector<uint8_t> decoderConfig;    // the AudioSpecificConfig
    std::vector<uint8_t> esDescriptor;     // the descriptor as stored in 'esds'
    bool hasDecoderConfig = false;
};

struct SampleDescription {
    uint32_t format = 0;                   // the entry's four-character code
    std::string codec;                     // the code, or "mp4a.40.<object type>" for MPEG-4 audio
    std::unique_ptr<Atom> atom;            // AudioSampleDescriptionAtom or TimecodeSampleDescriptionAtom
    std::optional<MpegAudioDescription> mpegAudio;
};

struct EditListEntry {
    uint64_t segmentDuration = 0;
    int64_t mediaTime = 0;
};

class Track final {
public:
    [[nodiscard]] uint32_t Id() const { return mId; }
    [[nodiscard]] eTrackType Type() const { return mType; }
    [[nodiscard]] uint32_t HandlerType() const { return mHandlerType; }
    [[nodiscard]] uint32_t MediaTimeScale() const { return mMediaTimeScale; }
    [[nodiscard]] uint64_t MediaDuration() const { return mMediaDuration; }
    [[nodiscard]] const std::optional<EditListEntry>& FirstEdit() const { return mFirstEdit; }
    [[nodiscard]] uint64_t EditCount() const { return mEditCount; }
    // Sample description 0, when the track has one.
    [[nodiscard]] const SampleDescription* Description() const { return mDescription ? &*mDescription : nullptr; }
    [[nodiscard]] const SampleTable& Samples() const { return mSamples; }
    [[nodiscard]] SampleTable& Samples() { return mSamples; }
    [[nodiscard]] uint64_t SampleCount() const { return mSamples.SampleCount(); }
    [[nodiscard]] const AtomNode& Node() const { return *mNode; }

private:
    friend class Movie;
    uint32_t mId = 0;
    eTrackType mType = eTrackType::UNKNOWN;
    uint32_t mHandlerType = 0;
    uint32_t mMediaTimeScale = 0;
    uint64_t mMediaDuration = 0;
    std::optional<EditListEntry> mFirstEdit;
    uint64_t mEditCount = 0;
    std::optional<SampleDescription> mDescription;
    SampleTable mSamples;
    const AtomNode* mNode = nullptr;
};

// A QuickTime / ISO media file: the top level is walked by headers (only 'moov' is read, into
// memory), the movie tree is parsed with our own atom classes, and samples are read on demand with
// positioned reads. Fragmented ('moof') and compressed ('cmov') movies are refused. Construction throws
// std::runtime_error on malformed structure.
class Movie final {
public:
    static constexpr int MAX_DEPTH = 16;

    explicit Movie(std::unique_ptr<IByteSource> source);

    [[nodiscard]] uint64_t FileSize() const { return mSource->Size(); }
    [[nodiscard]] const AtomNode& MovieAtom() const { return mMoov; }
    [[nodiscard]] std::vector<Track>& Tracks() { return mTracks; }
    [[nodiscard]] const std::vector<Track>& Tracks() const { return mTracks; }

    // Reads sample index of track whole into out; false (out untouched) when it cannot be located or
    // reaches past the end of the file, checked before out is sized.
    [[nodiscard]] bool ReadSample(const Track& track, uint64_t index, std::vector<uint8_t>& out) const;
    // Reads count bytes at offset into dst; false when they are not all inside the file.
    [[nodiscard]] bool Read(uint64_t offset, void* dst, size_t count) const;

private:
    void ParseTopLevel();
    void ParseChildren(AtomNode& parent, int depth);
    void ParseTracks();

    std::unique_ptr<IByteSource> mSource;
    std::vector<uint8_t> mMoovBytes;
    AtomNode mMoov;
    std::vector<Track> mTracks;
};

// The parts of an 'esds' body (after version and flags) that audio needs; false when the descriptor
// is malformed. Descriptor sizes take 1 to 4 bytes.
[[nodiscard]] bool ParseEsDescriptor(core::ByteView descriptor, MpegAudioDescription& out);

} // namespace velkor::lumivar::io::quicktime
