#pragma once

#include "core/Types.h"

namespace velkor::lumivar {

// The kind of file a clip is made from; the value names the extension (without dot) in the
// supported-format table.
enum eContainer : u32 {
    CONTAINER_DNG = 0, // a CinemaDNG image-sequence folder, "dng"
    CONTAINER_MOV = 1, // a QuickTime file, "mov"
    CONTAINER_NEV = 2, // the extension "nev"; no supported format uses it
};

} // namespace velkor::lumivar

namespace velkor::lumivar::decoders {

// The codec of a clip.
enum eCodec : u32 {
    CODEC_CINEMADNG = 0,
    CODEC_PRORES_RAW = 1,    // "aprn"
    CODEC_PRORES_RAW_HQ = 2, // "aprh"
    CODEC_NRAW = 3,          // "nraw": recognised and given a host file type, but served by no format or decoder
};

} // namespace velkor::lumivar::decoders
