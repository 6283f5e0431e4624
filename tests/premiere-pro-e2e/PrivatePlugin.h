#pragma once

// A load of the plug-in that no earlier test of the process has made. The built plug-in file stays
// mapped once any test has loaded it (RTLD_NODELETE keeps its never-destroyed statics reachable), so
// loading it again runs no load routine and its log file stays where the first load opened it. A
// test that checks what a load does (its log lines) loads a copy of the file instead, with a data
// folder of its own that XDG_DATA_HOME names while the object lives; the ProRes RAW decoder library
// stays beside it.

#include "fixtures/core/ScopedEnv.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/gpu/Pocl.h" // SharedPluginData, the program cache to share

#include <filesystem>
#include <string>

namespace velkor::lumivar::testing {

class PrivatePlugin final {
public:
    // sharedProgramCache: a folder of built GPU programs that the copy uses as its program cache (so
    // that it finds the programs other tests built), or empty for an empty cache of its own.
    explicit PrivatePlugin(const std::filesystem::path& sharedProgramCache = {});

    [[nodiscard]] const std::filesystem::path& File() const { return mFile; }
    [[nodiscard]] std::filesystem::path LogFolder() const;
    [[nodiscard]] std::filesystem::path ProgramCache() const;
    // Every line the copy's log files hold, in file order.
    [[nodiscard]] std::string LogText() const;

private:
    TempDir mData;
    ScopedEnv mXdg;
    std::filesystem::path mFile;
};

// The program cache folder inside a data folder.
[[nodiscard]] std::filesystem::path ProgramCacheIn(const std::filesystem::path& data);

} // namespace velkor::lumivar::testing
