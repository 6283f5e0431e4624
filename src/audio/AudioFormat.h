#pragma once

#include <cstdint>
#include <stdexcept>

namespace velkor::lumivar {

// The layout of one sample of one channel; frames are interleaved. 0-7 little-endian, 8-15 the same
// eight layouts big-endian, 16 IEEE float. The importer takes 1, 5, 7 and 16 only.
enum eAudioFormat : int32_t {
    AUDIO_FORMAT_UINT16_LE = 0,
    AUDIO_FORMAT_INT16_LE = 1,
    AUDIO_FORMAT_UINT24_LE_IN32 = 2,  // 24 bits in a 4-byte container
    AUDIO_FORMAT_INT24_LE_IN32 = 3,
    AUDIO_FORMAT_UINT24_LE = 4,       // 24 bits packed in 3 bytes
    AUDIO_FORMAT_INT24_LE = 5,
    AUDIO_FORMAT_UINT32_LE = 6,
    AUDIO_FORMAT_INT32_LE = 7,
    AUDIO_FORMAT_UINT16_BE = 8,
    AUDIO_FORMAT_INT16_BE = 9,
    AUDIO_FORMAT_UINT24_BE_IN32 = 10,
    AUDIO_FORMAT_INT24_BE_IN32 = 11,
    AUDIO_FORMAT_UINT24_BE = 12,
    AUDIO_FORMAT_INT24_BE = 13,
    AUDIO_FORMAT_UINT32_BE = 14,
    AUDIO_FORMAT_INT32_BE = 15,
    AUDIO_FORMAT_FLOAT32 = 16,
    AUDIO_FORMAT_UNSUPPORTED = -1,
    AUDIO_FORMAT_NOT_SET = -2,
};

// The codec of an audio track. WAV tracks report AUDIO_CODEC_LPCM.
enum eAudioCodec : int32_t {
    AUDIO_CODEC_LPCM = 0,  // "lpcm"
    AUDIO_CODEC_IN24 = 1,  // "in24"
    AUDIO_CODEC_AAC = 2,   // "mp4a.40.2"
    AUDIO_CODEC_OTHER = -1,
    AUDIO_CODEC_NONE = -2, // no audio track seen yet
};

} // namespace velkor::lumivar

namespace velkor::lumivar::audio {

// Bytes of one sample of one channel; a frame is channels times this many bytes.
[[nodiscard]] inline uint64_t AudioFormatBytesPerSample(eAudioFormat format) {
    switch (format) {
    case AUDIO_FORMAT_UINT16_LE: case AUDIO_FORMAT_INT16_LE:
    case AUDIO_FORMAT_UINT16_BE: case AUDIO_FORMAT_INT16_BE:
        return 2;
    case AUDIO_FORMAT_UINT24_LE: case AUDIO_FORMAT_INT24_LE:
    case AUDIO_FORMAT_UINT24_BE: case AUDIO_FORMAT_INT24_BE:
        return 3;
    case AUDIO_FORMAT_UINT24_LE_IN32: case AUDIO_FORMAT_INT24_LE_IN32:
    case AUDIO_FORMAT_UINT32_LE: case AUDIO_FORMAT_INT32_LE:
    case AUDIO_FORMAT_UINT24_BE_IN32: case AUDIO_FORMAT_INT24_BE_IN32:
    case AUDIO_FORMAT_UINT32_BE: case AUDIO_FORMAT_INT32_BE:
    case AUDIO_FORMAT_FLOAT32:
        return 4;
    default:
        throw std::invalid_argument("Invalid audio format");
    }
}

// 1, 5, 7 and 16: the sample layouts the importer serves to the editor. A track in any other layout is
// not offered (a clip folder skips such a file; a .mov reports its track without audio).
[[nodiscard]] constexpr bool IsAcceptedAudioFormat(uint64_t format) {
    switch (format) {
    case AUDIO_FORMAT_INT16_LE: case AUDIO_FORMAT_INT24_LE: case AUDIO_FORMAT_INT32_LE: case AUDIO_FORMAT_FLOAT32:
        return true;
    default:
        return false;
    }
}

} // namespace velkor::lumivar::audio
