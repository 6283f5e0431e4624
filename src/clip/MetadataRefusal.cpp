/*
 * Logs why a clip's metadata could not be read and returns ERROR_FAILED. The reason comes from
 * rethrowing the exception currently being handled.
 */
#include "clip/MetadataRefusal.h"

#include "core/Logger.h"

#include <exception>

namespace velkor::lumivar::clip {

core::eError RefuseMetadata(std::string_view kind, const std::string& path) {
    std::string reason = "unknown error";
    try {
        // A bare throw rethrows the handled exception. Outside a catch block it calls
        // std::terminate.
        throw;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    core::Logger::Log("Failed to read " + std::string(kind) + " clip metadata: '" + path + "': " + reason,
                      core::LOG_CHANNEL_ERROR);
    return core::ERROR_FAILED;
}

} // namespace velkor::lumivar::clip
