#include "audio/AacStartup.h"

#include <mutex>

namespace velkor::lumivar::audio {

namespace {

class DefaultStartup final : public IAacStartup {
public:
    StartupResult Start() override { return {}; }
    i32 Stop() override { return kStartupOk; }
};

std::mutex& StartupMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<IAacStartup>& Installed() {
    static std::shared_ptr<IAacStartup> installed = std::make_shared<DefaultStartup>();
    return installed;
}

} // namespace

std::shared_ptr<IAacStartup> AacStartup() {
    std::lock_guard lock(StartupMutex());
    return Installed();
}

void SetAacStartup(std::shared_ptr<IAacStartup> startup) {
    std::lock_guard lock(StartupMutex());
    Installed() = startup ? std::move(startup) : std::make_shared<DefaultStartup>();
}

} // namespace velkor::lumivar::audio
