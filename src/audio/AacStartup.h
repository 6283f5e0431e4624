#pragma once

// The process's one-time audio start-up. On the original platform the AAC decoder needs a COM
// apartment and a started media runtime; libavcodec needs neither, so the default here succeeds and
// stops without doing anything. Tests install a scripted one.

#include "core/Types.h"

#include <memory>

namespace velkor::lumivar::audio {

// COM-style results: non-negative is success.
inline constexpr i32 kStartupOk = 0;
inline constexpr i32 kStartupFalse = 1;                                     // already started on this thread
inline constexpr i32 kStartupChangedMode = static_cast<i32>(0x80010106u);   // started in another mode: usable

struct StartupResult {
    i32 apartment = kStartupOk; // the COM-like first step
    i32 start = kStartupOk;     // the runtime start, looked at only when the first step is usable
};

class IAacStartup {
public:
    virtual ~IAacStartup() = default;
    [[nodiscard]] virtual StartupResult Start() = 0;
    [[nodiscard]] virtual i32 Stop() = 0;
};

// The installed start-up (the default one unless a test installed another).
[[nodiscard]] std::shared_ptr<IAacStartup> AacStartup();
// Installs a start-up; null puts the default back.
void SetAacStartup(std::shared_ptr<IAacStartup> startup);

// The outcome of the last start, recorded by the decoder library for its life. AAC decoders made
// while that start failed refuse to work, as they would without the runtime; before any start and
// after the library is gone nothing stands in their way (libavcodec itself needs no runtime).
void RecordAacStart(bool started);
[[nodiscard]] bool AacStartFailed();
// Forgets the outcome and answers whether the start succeeded, so that the runtime is stopped once.
[[nodiscard]] bool TakeAacStarted();

} // namespace velkor::lumivar::audio
