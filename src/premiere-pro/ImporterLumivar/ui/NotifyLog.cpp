// This build's notification backend: the notice goes to the log. It never blocks, because notices are
// shown while the library holds its decoder mutex.

#include "premiere-pro/ImporterLumivar/ui/Notify.h"

#include "core/Logger.h"
#include "core/Utf16.h"

#include <atomic>

namespace velkor::lumivar::ui {

namespace {

class LogNotificationBackend final : public INotificationBackend {
public:
    bool IsCompatible() override { return true; }
    bool Initialise(const std::u16string&, const std::u16string&) override { return true; }
    i64 Show(const std::u16string& title, const std::optional<std::u16string>& text, u32) override {
        std::string line = "Notification: " + core::ToUtf8Lenient(title);
        if (text)
            line += " - " + core::ToUtf8Lenient(*text);
        core::Logger::LogInfo(line);
        return mNextId.fetch_add(1);
    }

private:
    std::atomic<i64> mNextId{0};
};

} // namespace

std::shared_ptr<INotificationBackend> DefaultNotificationBackend() { return std::make_shared<LogNotificationBackend>(); }

} // namespace velkor::lumivar::ui
