#pragma once

namespace velkor::lumivar::io {

// An ISO or exposure-index value snapped to the nearest of 32 standard steps from 25 to 51200; a
// tie keeps the lower step.
[[nodiscard]] int NearestStandardISO(int value);

} // namespace velkor::lumivar::io
