#pragma once

#include "core/Error.h"

#include <string>
#include <string_view>

namespace velkor::lumivar::clip {

// A clip whose metadata cannot be read is refused with ERROR_FAILED. The editor shows only that the
// file cannot be opened, so the log keeps which file and why: "Failed to read <kind> clip metadata:
// '<path>': <reason>", the reason being the exception in flight. Call it inside a catch block.
[[nodiscard]] core::eError RefuseMetadata(std::string_view kind, const std::string& path);

} // namespace velkor::lumivar::clip
