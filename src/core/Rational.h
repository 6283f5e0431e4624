#pragma once

#include "core/Types.h"

namespace velkor::lumivar::maths {

// A frame rate as an exact fraction. 0/1 stands for "no rate". Fractions are never reduced: two
// rates are equal only term by term (60000/2002 is not 30000/1001).
struct Rational {
    u32 numerator = 0;
    u32 denominator = 1;

    friend constexpr bool operator==(const Rational&, const Rational&) = default;
};

} // namespace velkor::lumivar::maths
