/*
 * Keeps the process-wide start-up object behind a mutex, defaulting to one whose calls succeed
 * without doing anything, plus an atomic record of the last start's outcome. AacStartup hands out
 * a shared copy, so a caller keeps its object alive even after SetAacStartup replaces it.
 */
#include "audio/AacStartup.h"

#include <atomic>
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

enum eLastStart : int { LAST_START_NONE, LAST_START_OK, LAST_START_FAILED };
std::atomic<int> gLastStart{LAST_START_NONE};

} // namespace

std::shared_ptr<IAacStartup> AacStartup() {
    std::lock_guard lock(StartupMutex());
    return Installed();
}

void SetAacStartup(std::shared_ptr<IAacStartup> startup) {
    std::lock_guard lock(StartupMutex());
    Installed() = startup ? std::move(startup) : std::make_shared<DefaultStartup>();
}

void RecordAacStart(bool started) { gLastStart.store(started ? LAST_START_OK : LAST_START_FAILED); }

bool AacStartFailed() { return gLastStart.load() == LAST_START_FAILED; }

// Resetting to none means only one caller sees true for each successful start.
bool TakeAacStarted() { return gLastStart.exchange(LAST_START_NONE) == LAST_START_OK; }

} // namespace velkor::lumivar::audio
