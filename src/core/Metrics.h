#pragma once

// The engine's event sink, declared with the shared types so that program builds can report to it.
// The decoding engine implements it; the importer extends it to show the build notice.

#include "core/Types.h"

#include <string>

namespace velkor::lumivar::gpu {
class IContext;
}

namespace velkor::lumivar::decoders {

// The kind of a frame request that the importer attaches to it (the request record's kinds 0, 8 and 9
// give 2, every other kind 1). The engine keeps it with a cache job and hands it to IMetrics::OnFrame;
// it changes nothing in reading, decoding, scheduling or development.
enum eIntent : u32 {
    INTENT_GENERAL = 1,
    INTENT_SPECIFIC = 2,
};

class IMetrics {
public:
    virtual ~IMetrics() = default;
    // After every successfully developed frame, with the request's intent.
    virtual void OnFrame(eIntent intent) = 0;
    // Just before a GPU program is built from source (never for a cached build).
    virtual void OnProgramBuild(const gpu::IContext& context, const std::string& programName) = 0;
    [[nodiscard]] virtual u64 GetFrameCount() const = 0;
    // The metrics object every event is forwarded to, or null.
    [[nodiscard]] virtual IMetrics* GetParent() const = 0;
};

} // namespace velkor::lumivar::decoders
