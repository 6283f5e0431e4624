#pragma once

// The notice shown while GPU programs are built. The platform's notification kit stands behind
// INotificationBackend; this build's default backend writes the notice to the log.

#include "core/Types.h"

#include <memory>
#include <optional>
#include <string>

namespace velkor::lumivar::ui {

// What the notice asks of the platform's notification kit.
class INotificationBackend {
public:
    virtual ~INotificationBackend() = default;
    // Notifications can be shown on this system.
    [[nodiscard]] virtual bool IsCompatible() = 0;
    // Sets the application's name and user model id and initialises the kit; false when it cannot.
    virtual bool Initialise(const std::u16string& appName, const std::u16string& appUserModelId) = 0;
    // Shows a notice of a title and an optional second line, duration 0 short or 1 long; the id, negative
    // on failure.
    virtual i64 Show(const std::u16string& title, const std::optional<std::u16string>& text, u32 duration) = 0;
};

// The platform's own backend (this build: one channel-0 log line per notice, ids 0, 1, 2, ...).
[[nodiscard]] std::shared_ptr<INotificationBackend> DefaultNotificationBackend();
// Replaces the backend (null: the default again) and forgets the notification context, so that the next
// notice initialises the new backend. For tests.
void SetNotificationBackend(std::shared_ptr<INotificationBackend> backend);

// Initialises the notification context: the compatibility test, then the kit with the product's name
// and the user model id "<company>.<product>".
[[nodiscard]] bool InitialiseNotificationContext();

// Shows a notice and returns its id, -1 (or another negative number) on failure. The first call
// initialises the notification context; a call whose initialisation throws fails, and the next one
// tries again. Never throws.
i64 Notify(const std::u16string& title, const std::optional<std::u16string>& text, u32 duration);

// UTF-8 to UTF-16, empty when the text is not valid UTF-8.
[[nodiscard]] std::u16string WidenString(const std::string& text);

} // namespace velkor::lumivar::ui
