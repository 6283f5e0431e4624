/*
 * Scans an ascending table of standard steps, returns an exact match at once, and otherwise
 * returns the closest step.
 */
#include "io/NearestStandardISO.h"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace velkor::lumivar::io {

int NearestStandardISO(int value) {
    // 25600 is followed directly by 51200.
    static constexpr std::array<int, 32> kSteps{25,   32,   40,   50,   64,   80,    100,   125,   160,   200,   250,
                                                320,  400,  500,  640,  800,  1000,  1250,  1600,  2000,  2500,  3200,
                                                4000, 5000, 6400, 8000, 10000, 12800, 16000, 20000, 25600, 51200};
    int best = kSteps[0];
    int64_t bestDistance = INT64_MAX;
    for (int step : kSteps) {
        if (step == value) return step;
        // Widening to int64_t keeps the subtraction from overflowing for extreme int inputs.
        const int64_t d = std::llabs(static_cast<int64_t>(value) - step);
        // With the steps ascending, 36 is 4 from both 32 and 40, so 32 stays.
        if (d < bestDistance) {
            bestDistance = d;
            best = step;
        }
    }
    return best;
}

} // namespace velkor::lumivar::io
