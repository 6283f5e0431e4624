#pragma once

#include "core/Types.h"

namespace velkor::lumivar::core {

// The outcome of every fallible operation: 0 is success, everything else a failure. The numbers are
// part of the importer's contract (it translates them into host results), so they never change.
// 4, 5, 6, 18 and 33 are reserved: nothing produces them, but the host translation still maps them.
enum eError : u32 {
    ERROR_NONE = 0,
    ERROR_CLIP_NOT_OPEN = 3,
    ERROR_UNSUPPORTED_CODEC = 7,
    ERROR_UNSUPPORTED_FORMAT = 8,
    ERROR_UNSUPPORTED_DOWNSAMPLE = 9,
    ERROR_FRAME_OUT_OF_RANGE = 10,
    ERROR_FRAME_MISMATCH = 11,
    ERROR_END_OF_AUDIO = 12,
    ERROR_BUFFER_TOO_SMALL = 16,
    ERROR_NO_CACHE_JOB = 17,
    ERROR_INVALID_PATH = 19,
    ERROR_FAILED = 20,
    ERROR_READ_FAILED = 21,
    ERROR_SAMPLE_READ_FAILED = 22,
    ERROR_DECODED_SIZE_MISMATCH = 23,
    ERROR_NO_TRACK = 24,
    ERROR_NO_FRAME_NUMBER = 25,
    ERROR_TRACK_OUT_OF_RANGE = 26,
    ERROR_NOT_SUPPORTED = 27,
    ERROR_INSTANCE_CREATION_FAILED = 28,
    ERROR_GPU_PROGRAM = 29,
    ERROR_DECODER_NOT_CREATED = 34,
    ERROR_DECODE_FAILED = 35,
    ERROR_SIDECAR_FAILED = 36,
    ERROR_NO_MORE_SAMPLES = 37,
    ERROR_NEED_MORE_INPUT = 38,
    ERROR_JOB_NOT_FINISHED = 39,
};

[[nodiscard]] constexpr bool Succeeded(eError error) { return error == ERROR_NONE; }
[[nodiscard]] constexpr bool Failed(eError error) { return error != ERROR_NONE; }

} // namespace velkor::lumivar::core
