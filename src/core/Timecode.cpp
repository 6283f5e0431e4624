/*
 * Converts between frame counts and SMPTE timecodes, and decodes a packed BCD time address. Both
 * directions take drop-frame from the caller's flag, else from IsDropFrameRate. Only the two NTSC
 * rates have drop-frame arithmetic; every other rate counts non-drop at the whole rate from
 * NominalNonDrop. Counts are worked out in 64-bit integers and narrowed into the Timecode fields
 * only at the end.
 */
#include "core/Timecode.h"

#include <cmath>

namespace velkor::lumivar {

void DecodeSmpteTimecode(std::optional<Timecode>& out, const u32& word) {
    Timecode t;
    // Each field is a units nibble plus a tens digit of two or three bits. For example, word
    // 0x12345623 gives 12:34:56:23. Bit 6 lies between the frame tens bits and the seconds, so it
    // is read on its own as the drop-frame flag.
    t.frames = static_cast<u16>((word & 15) + ((word >> 4) & 3) * 10);
    t.seconds = static_cast<u16>(((word >> 8) & 15) + ((word >> 12) & 7) * 10);
    t.minutes = ((word >> 16) & 15) + ((word >> 20) & 7) * 10;
    t.hours = ((word >> 24) & 15) + ((word >> 28) & 3) * 10;
    t.dropFrame = ((word >> 6) & 1) != 0;
    out = t;
}

} // namespace velkor::lumivar

namespace velkor::lumivar::maths {

namespace {

constexpr Rational kNtsc30{30000, 1001};
constexpr Rational kNtsc60{60000, 1001};

// Nominal whole rate for non-drop counting: double precision, halves away from zero (llround).
u64 NominalNonDrop(const Rational& rate) {
    const double value = static_cast<double>(rate.numerator) / static_cast<double>(rate.denominator);
    // For example, 24000/1001 (23.976) rounds to 24 and 25/1 stays 25. A rate below 0.5 gives 0,
    // which both callers test for.
    return static_cast<u64>(std::llround(value));
}

} // namespace

bool IsDropFrameRate(const Rational& rate) { return rate == kNtsc30 || rate == kNtsc60; }

Timecode TimecodeFromFrames(i64 count, const Rational& rate, std::optional<bool> dropFrame) {
    Timecode result{};
    // A negative count has no timecode; wrapping it into the u16 fields would give nonsense.
    if (rate.numerator == 0 || rate.denominator == 0 || count < 0) {
        return result;
    }
    const bool drop = dropFrame.value_or(IsDropFrameRate(rate));
    if (drop) {
        i64 dropped = 0;
        i64 framesPerTenMinutes = 0;
        if (rate == kNtsc30) {
            dropped = 2;
            framesPerTenMinutes = 17982;
        } else if (rate == kNtsc60) {
            dropped = 4;
            framesPerTenMinutes = 35964;
        } else {
            // Drop-frame forced at a rate other than the two NTSC rates gives the zero timecode.
            return result;
        }
        const i64 tens = count / framesPerTenMinutes;
        const i64 rest = count % framesPerTenMinutes;
        // Truncation toward zero makes the last quotient 0 while rest < dropped.
        const i64 adjusted = count + dropped * (9 * tens + (rest - dropped) / (framesPerTenMinutes / 10));
        // Single-precision nominal rate (30 or 60).
        const float nominalF = static_cast<float>(rate.numerator) / static_cast<float>(rate.denominator);
        const i64 nominal = static_cast<i64>(std::lround(nominalF));
        // After the adjustment this is a plain count at the nominal rate, so the fields split as
        // in non-drop.
        result.frames = static_cast<u16>(adjusted % nominal);
        result.seconds = static_cast<u16>((adjusted / nominal) % 60);
        result.minutes = static_cast<u32>((adjusted / (nominal * 60)) % 60);
        result.hours = static_cast<u32>(adjusted / (nominal * 3600));
        result.dropFrame = true;
        return result;
    }
    const u64 nominal = NominalNonDrop(rate);
    if (nominal == 0) {
        return result;
    }
    const u64 frames = static_cast<u64>(count);
    const u64 seconds = frames / nominal;
    result.frames = static_cast<u16>(frames % nominal);
    result.seconds = static_cast<u16>(seconds % 60);
    result.minutes = static_cast<u32>((seconds / 60) % 60);
    result.hours = static_cast<u32>(seconds / 3600);
    result.dropFrame = false;
    return result;
}

u64 TimecodeToFrames(const Timecode& timecode, const Rational& rate, std::optional<bool> dropFrame) {
    if (rate.numerator == 0 || rate.denominator == 0) {
        return 0;
    }
    const bool drop = dropFrame.value_or(IsDropFrameRate(rate));
    // Everything in 64 bits: QuickTime's 32-bit frame counters overflow a 32-bit product.
    const u64 hours = timecode.hours;
    const u64 minutes = timecode.minutes;
    const u64 seconds = timecode.seconds;
    const u64 frames = timecode.frames;
    // The rate test is needed because a caller may force drop-frame at any rate; such rates fall
    // through to non-drop counting.
    if (drop && (rate == kNtsc30 || rate == kNtsc60)) {
        const u64 nominal = rate == kNtsc30 ? 30 : 60;
        const u64 dropped = rate == kNtsc30 ? 2 : 4;
        const u64 m = hours * 60 + minutes;
        // m counts whole minutes, and every minute except each tenth lost dropped labels.
        // 00:10:00;00 at 30000/1001 gives 600*30 - 2*9 = 17982, the inverse of TimecodeFromFrames.
        return (seconds + m * 60) * nominal + frames - dropped * (m - m / 10);
    }
    const u64 nominal = NominalNonDrop(rate);
    return ((hours * 60 + minutes) * 60 + seconds) * nominal + frames;
}

} // namespace velkor::lumivar::maths
