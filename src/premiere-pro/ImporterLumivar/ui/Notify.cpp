#include "premiere-pro/ImporterLumivar/ui/Notify.h"

#include "core/Logger.h"

namespace velkor::lumivar::ui {

i32 Notify(const std::string&, const std::string&) {
    core::Logger::LogInfo("Unable to initialise toast notification context");
    return -1;
}

} // namespace velkor::lumivar::ui
