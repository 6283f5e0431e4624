#pragma once

#include "core/Types.h"

#include <string>

namespace velkor::lumivar::ui {

// Shows a two-line notice. Without a notification context (none exists in this build yet) it logs
// "Unable to initialise toast notification context" on channel 0 and answers -1.
i32 Notify(const std::string& title, const std::string& text);

} // namespace velkor::lumivar::ui
