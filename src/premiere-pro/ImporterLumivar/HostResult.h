#pragma once

#include "core/Error.h"
#include "core/Types.h"

namespace velkor::lumivar::vuzavoraziv {

// The editor's result numbers as the plug-in returns them.
enum eHostResult : i32 {
    HOST_RESULT_NONE = 0,
    HOST_RESULT_NOT_ASYNC = 1,
    HOST_RESULT_CLIP_NOT_OPEN = 2,
    HOST_RESULT_UNSUPPORTED = 3,
    HOST_RESULT_MEMORY = 4,
    HOST_RESULT_BAD_FORMAT = 5,
    HOST_RESULT_NOT_VALID = 6,
    HOST_RESULT_NO_DECODER = 9,
    HOST_RESULT_NO_TIMECODE = 12,
    HOST_RESULT_BAD_STREAM = 19,
    HOST_RESULT_MORE_SIZES = 24,
    HOST_RESULT_END_OF_AUDIO = 28,
    HOST_RESULT_FILE_READ = 29,
    HOST_RESULT_BAD_PATH = 31,
    HOST_RESULT_NO_STREAMS = 32,
    HOST_RESULT_BAD_PREFS = 37,
    HOST_RESULT_BAD_COMMAND_SIZE = 99,
    HOST_RESULT_SELECTOR_36 = 101,
    HOST_RESULT_BAD_INDEX = 301,
    HOST_RESULT_SELECTOR_58 = -1,
};

// core::eError to the synchronous and the asynchronous host results.
[[nodiscard]] i32 ToHostResult(core::eError error);
[[nodiscard]] i32 ToHostAsyncResult(core::eError error);
// False for the results the editor does not treat as errors.
[[nodiscard]] bool IsError(i32 hostResult);

} // namespace velkor::lumivar::vuzavoraziv
