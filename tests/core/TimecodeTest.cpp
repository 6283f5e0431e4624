/*
 * Tests the conversions between a frame count and a Timecode at a rational frame rate, where an
 * optional drop-frame request falls back to what the rate implies. Table rows check both
 * directions, including degenerate rates, negative counts and counts near 2^32. A helper compares
 * each of our timecodes with the text libavutil prints for the same frame, and with the frame
 * number libavutil parses back from that text. Results are compared as test::TimecodeText strings,
 * so a failure prints readable timecodes.
 */
#include "core/Timecode.h"
#include "fixtures/core/TimecodeText.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include <cstdio>
#include <string>
#include <vector>

using namespace velkor::lumivar;
using maths::Rational;
using maths::TimecodeFromFrames;
using maths::TimecodeToFrames;

namespace {

constexpr Rational kNtsc30{30000, 1001};
constexpr Rational kNtsc60{60000, 1001};

// Fields are the frame count, the rate, the drop request (nullopt leaves the choice to the rate),
// the expected timecode and a trace label. Timecode braces list frames, seconds, minutes, hours
// and then the drop flag, as the rows show.
struct ExampleRow {
    i64 count;
    Rational rate;
    std::optional<bool> drop;
    Timecode timecode;
    const char* why;
};

TEST(Timecode, ExamplesBothDirections) {
    // Worked drop-frame case: ten nominal minutes at 30 fps are 18000 frames. Minutes 1 to 9 each
    // skip two labels, so 18000 - 9 * 2 = 17982. At 59.94 four labels are skipped, giving 36000 -
    // 9 * 4 = 35964.
    const ExampleRow rows[] = {
        {17982, kNtsc30, true, {0, 0, 10, 0, true}, "ten minutes drop 29.97"},
        {1800, kNtsc30, true, {2, 0, 1, 0, true}, "first minute skips ;00 and ;01"},
        {1799, kNtsc30, true, {29, 59, 0, 0, true}, "last frame of minute 0"},
        {35964, kNtsc60, true, {0, 0, 10, 0, true}, "ten minutes drop 59.94"},
        {3600, kNtsc60, true, {4, 0, 1, 0, true}, "59.94 drops four"},
        {86400, {24000, 1001}, false, {0, 0, 0, 1, false}, "23.976 counts at nominal 24"},
        {i64(100) * 3600 * 24, {24, 1}, std::nullopt, {0, 0, 0, 100, false}, "hours not wrapped at 24"},
        {17982, kNtsc30, std::nullopt, {0, 0, 10, 0, true}, "NTSC rate defaults to drop-frame"},
        {0, kNtsc30, true, {0, 0, 0, 0, true}, "zero count drop-frame"},
        {29, {2997, 100}, std::nullopt, {29, 0, 0, 0, false}, "2997/100 is not drop-frame capable"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // Every row is checked both ways, count to timecode and timecode back to count.
        EXPECT_EQ(test::TimecodeText(TimecodeFromFrames(row.count, row.rate, row.drop)), test::TimecodeText(row.timecode));
        EXPECT_EQ(TimecodeToFrames(row.timecode, row.rate, row.drop), static_cast<u64>(row.count));
    }
}

TEST(Timecode, RatesAreEqualOnlyTermByTerm) {
    // 60000/2002 has the same value as 30000/1001 but different terms, and the test expects it to
    // be unequal and not to be treated as an NTSC rate.
    EXPECT_NE((Rational{60000, 2002}), kNtsc30);
    // Not an NTSC rate, so no implicit drop-frame; asked-for drop-frame gives the zero timecode.
    EXPECT_FALSE(TimecodeFromFrames(1800, {60000, 2002}).dropFrame);
    EXPECT_EQ(TimecodeFromFrames(1800, {60000, 2002}, true), Timecode{});
}

TEST(Timecode, DegenerateRatesAndCounts) {
    const Timecode zero{};
    const Timecode labelled{7, 1, 2, 3, false};
    struct Row { Rational rate; std::optional<bool> drop; i64 count; u64 back; const char* why; };
    // The labelled timecode is 3 h, 2 min, 1 s, frame 7, so at 25 fps the count is (182 * 60 + 1)
    // * 25 + 7 = 273032. At 1/3 fps the rounded nominal rate is (1 + 1) / 3 = 0, so only the
    // frames field, 7, is expected to count.
    const Row rows[] = {
        {{0, 1}, std::nullopt, 1000, 0, "0/1 has no rate"},
        {{1, 0}, std::nullopt, 1000, 0, "zero denominator"},
        {{1, 3}, std::nullopt, 1000, 7, "below 0.5 fps: frames field alone"},
        {{25, 1}, true, 1000, ((3 * 60 + 2) * 60 + 1) * 25 + 7, "drop-frame at 25 counts non-drop back"},
        {{25, 1}, std::nullopt, -1, ((3 * 60 + 2) * 60 + 1) * 25 + 7, "negative count is zero"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(TimecodeFromFrames(row.count, row.rate, row.drop), zero);
        EXPECT_EQ(TimecodeToFrames(labelled, row.rate, row.drop), row.back);
    }
}

// libavutil prints hours whole without AV_TIMECODE_FLAG_24HOURSMAX, like our timecode.
i64 AvFrames(const Rational& rate, const std::string& text) {
    // On success, tc.start holds the frame number parsed from the text. A return of -1 marks a
    // parse failure.
    AVTimecode tc{};
    const AVRational r{static_cast<int>(rate.numerator), static_cast<int>(rate.denominator)};
    if (av_timecode_init_from_string(&tc, r, text.c_str(), nullptr) != 0) {
        return -1;
    }
    return tc.start;
}

void CheckAgainstLibavutil(const Rational& rate, bool drop, i64 first, i64 last) {
    AVTimecode tc{};
    const AVRational r{static_cast<int>(rate.numerator), static_cast<int>(rate.denominator)};
    ASSERT_EQ(av_timecode_init(&tc, r, drop ? AV_TIMECODE_FLAG_DROPFRAME : 0, 0, nullptr), 0);
    char avText[AV_TIMECODE_STR_SIZE];
    int failures = 0;
    // Failures are capped at five per range so a systematic mismatch does not flood the log. After
    // a text mismatch the round-trip checks for that frame are skipped.
    for (i64 n = first; n < last && failures < 5; ++n) {
        const Timecode ours = TimecodeFromFrames(n, rate, drop);
        const std::string text = test::TimecodeText(ours);
        const std::string expected = av_timecode_make_string(&tc, avText, static_cast<int>(n));
        if (text != expected) {
            ADD_FAILURE() << rate.numerator << "/" << rate.denominator << " frame " << n << ": " << text
                          << " vs libavutil " << expected;
            ++failures;
            continue;
        }
        const u64 back = TimecodeToFrames(ours, rate, drop);
        if (back != static_cast<u64>(n)) {
            ADD_FAILURE() << "round trip of " << n << " gave " << back;
            ++failures;
        }
        {
            const i64 parsed = AvFrames(rate, text);
            if (parsed != static_cast<i64>(back)) {
                ADD_FAILURE() << "libavutil reads " << text << " as " << parsed << ", we count " << back;
                ++failures;
            }
        }
    }
}

TEST(TimecodeLibavutil, DropFrameFullDayAt2997) {
    // 17982 frames per ten minutes, six blocks an hour and 24 hours cover a full drop-frame day.
    CheckAgainstLibavutil(kNtsc30, true, 0, i64(17982) * 6 * 24);
}

TEST(TimecodeLibavutil, DropFrameFullDayAt5994) {
    CheckAgainstLibavutil(kNtsc60, true, 0, i64(35964) * 6 * 24);
}

TEST(TimecodeLibavutil, NonDropFirstHourAndHourBoundaries) {
    const Rational rates[] = {{24, 1}, {25, 1}, {24000, 1001}, {30000, 1001}, {50, 1}, {60000, 1001}};
    for (const auto& rate : rates) {
        SCOPED_TRACE(std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator));
        // Rounds the rate to its nominal whole fps. For 30000/1001 this is (30000 + 500) / 1001 =
        // 30, and for 24000/1001 it is 24.
        const i64 nominal = (rate.numerator + rate.denominator / 2) / rate.denominator;
        const i64 hour = nominal * 3600;
        CheckAgainstLibavutil(rate, false, 0, hour);
        // Hours 2, 9, 16 and so on up to 100, each checked from two seconds before the boundary to
        // two seconds after it.
        for (i64 h = 2; h <= 100; h += 7) {
            CheckAgainstLibavutil(rate, false, h * hour - 2 * nominal, h * hour + 2 * nominal);
        }
    }
}

TEST(Timecode, RoundTripNearTwoToThe32) {
    const Rational rates[] = {{24, 1}, {25, 1}, {24000, 1001}, {30000, 1001}, {50, 1}, {60000, 1001}};
    for (const auto& rate : rates) {
        for (const bool drop : {false, true}) {
            if (drop && !maths::IsDropFrameRate(rate)) {
                continue;
            }
            // 10000 counts centred on 2^32 check that counts beyond 32 bits survive the round trip
            // at every rate and drop mode.
            for (i64 n = (i64(1) << 32) - 5000; n < (i64(1) << 32) + 5000; ++n) {
                const Timecode tc = TimecodeFromFrames(n, rate, drop);
                ASSERT_EQ(TimecodeToFrames(tc, rate, drop), static_cast<u64>(n))
                    << rate.numerator << "/" << rate.denominator << " drop " << drop << " at " << n;
            }
        }
    }
}

} // namespace
