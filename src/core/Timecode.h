#pragma once

#include "core/Types.h"
#include "core/Rational.h"

#include <optional>

namespace velkor::lumivar {

// SMPTE-style timecode. The all-zero value is the zero timecode. Hours are not wrapped at 24.
struct Timecode {
    u16 frames = 0;
    u16 seconds = 0;
    u32 minutes = 0;
    u32 hours = 0;
    bool dropFrame = false;

    friend constexpr bool operator==(const Timecode&, const Timecode&) = default;
};

// Fills out from an SMPTE 12M time address (BCD digits: frames in bits 0-5, seconds 8-14, minutes
// 16-22, hours 24-29; drop-frame bit 6), replacing any earlier value. Other flag bits are ignored.
void DecodeSmpteTimecode(std::optional<Timecode>& out, const u32& word);

} // namespace velkor::lumivar

namespace velkor::lumivar::maths {

// True for the two NTSC rates that count in drop-frame (30000/1001 and 60000/1001, term by term).
[[nodiscard]] bool IsDropFrameRate(const Rational& rate);

// The timecode of a frame count. Without a drop-frame choice the rate decides (drop-frame exactly at
// the NTSC rates). Drop-frame at any other rate, a rate with a zero term, a rate below 0.5 fps and a
// negative count all give the zero timecode. Never raises.
[[nodiscard]] Timecode TimecodeFromFrames(i64 count, const Rational& rate, std::optional<bool> dropFrame = std::nullopt);

// The number of frames from 00:00:00:00. Drop-frame asked for at a rate that has none counts
// non-drop; a rate whose nominal value is 0 gives the frames field alone; a zero term gives 0.
[[nodiscard]] u64 TimecodeToFrames(const Timecode& timecode, const Rational& rate, std::optional<bool> dropFrame = std::nullopt);

} // namespace velkor::lumivar::maths
