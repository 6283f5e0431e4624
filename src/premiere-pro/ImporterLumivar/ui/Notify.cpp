#include "premiere-pro/ImporterLumivar/ui/Notify.h"

#include "core/Logger.h"
#include "core/ProductInfo.h"
#include "core/Utf16.h"

#include <exception>
#include <mutex>

namespace velkor::lumivar::ui {

using core::Logger;

namespace {

// The notification context. A mutex and a flag rather than a once-flag: an initialisation that throws
// must leave the next call free to try again, which std::call_once does not reliably allow.
struct Context {
    std::mutex mutex;
    std::shared_ptr<INotificationBackend> backend;
    bool initialised = false; // the initialisation ran to its end
    bool available = false;   // and the kit could be initialised
};

Context& TheContext() {
    // Never destroyed: a library released from other statics' destructors may still report a build.
    static auto* context = new Context;
    return *context;
}

std::shared_ptr<INotificationBackend> BackendLocked(Context& context) {
    if (!context.backend)
        context.backend = DefaultNotificationBackend();
    return context.backend;
}

bool InitialiseWith(INotificationBackend& backend) {
    if (!backend.IsCompatible())
        return false;
    const std::u16string product = WidenString(std::string(core::ProductInfo::ProductName));
    const std::u16string company = WidenString(std::string(core::ProductInfo::CompanyName));
    return backend.Initialise(product, company + u"." + product);
}

} // namespace

std::u16string WidenString(const std::string& text) {
    return core::ToUtf16(text, core::eTextMode::TEXT_MODE_STRICT).value_or(std::u16string());
}

void SetNotificationBackend(std::shared_ptr<INotificationBackend> backend) {
    Context& context = TheContext();
    std::lock_guard lock(context.mutex);
    context.backend = std::move(backend);
    context.initialised = false;
    context.available = false;
}

bool InitialiseNotificationContext() {
    Context& context = TheContext();
    std::shared_ptr<INotificationBackend> backend;
    {
        std::lock_guard lock(context.mutex);
        backend = BackendLocked(context);
    }
    return InitialiseWith(*backend);
}

i64 Notify(const std::u16string& title, const std::optional<std::u16string>& text, u32 duration) {
    Context& context = TheContext();
    std::lock_guard lock(context.mutex);
    try {
        const std::shared_ptr<INotificationBackend> backend = BackendLocked(context);
        if (!context.initialised) {
            context.available = InitialiseWith(*backend);
            context.initialised = true;
        }
        if (!context.available) {
            Logger::LogInfo("Unable to initialise toast notification context");
            return -1;
        }
        const i64 id = backend->Show(title, text, duration == 0 ? 0 : 1);
        if (id < 0)
            Logger::LogError("Failed to create toast notification");
        return id;
    } catch (...) {
        Logger::LogError("Failed to create toast notification");
        return -1;
    }
}

} // namespace velkor::lumivar::ui
