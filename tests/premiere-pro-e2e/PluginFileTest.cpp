// ImporterLumivar.prm loaded with dlopen: one exported entry, a dated log file, the host's books clean.

#include "PrivatePlugin.h"
#include "host/lib/TestHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using velkor::lumivar::testhost::TestHost;

TEST(PluginFile, LoadsAnswersAndLogsItsEntries) {
    // Its own load of the plug-in, with a data folder of its own: other tests may have loaded the
    // built file in this process already, and others load it at the same time and log into theirs.
    velkor::lumivar::testing::PrivatePlugin plugin;
    std::error_code ignored;
    // Kept mapped after dlclose: the plug-in's never-destroyed statics (log handler list, hooks) would
    // otherwise show as leaks once their module is gone.
    void* module = dlopen(plugin.File().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(nullptr, module) << dlerror();
    auto entry = reinterpret_cast<prsdk::ImportEntryFunc>(dlsym(module, prsdk::IMPORT_ENTRY_NAME));
    ASSERT_NE(nullptr, entry);
    // Nothing else is visible.
    EXPECT_EQ(nullptr, dlsym(module, "_ZN6velkor7lumivar4core6Logger3LogERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEENS1_11eLogChannelE"));
    {
        TestHost host;
        prsdk::ImportInfoRecord info{};
        EXPECT_EQ(0, entry(0, host.StdParms(), &info, nullptr));
        EXPECT_EQ(1u, +info.field145);
        EXPECT_EQ(0, entry(23, host.StdParms(), nullptr, nullptr));
        EXPECT_EQ(101, entry(36, host.StdParms(), nullptr, nullptr));
        EXPECT_EQ(-1, entry(58, host.StdParms(), nullptr, nullptr));
        EXPECT_EQ(3, entry(1000, host.StdParms(), nullptr, nullptr));
        prsdk::IndFormatRecord format{};
        EXPECT_EQ(0, entry(14, host.StdParms(), nullptr, &format));
        EXPECT_STREQ("CinemaDNG", format.name);
        EXPECT_EQ(0, entry(1, host.StdParms(), nullptr, nullptr));
        EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
    }
    EXPECT_EQ(0, dlclose(module));

    std::vector<std::filesystem::path> logs;
    for (const auto& item : std::filesystem::directory_iterator(plugin.LogFolder(), ignored))
        logs.push_back(item.path());
    ASSERT_EQ(1u, logs.size());
    EXPECT_TRUE(std::regex_match(logs[0].filename().string(),
                                 std::regex(R"(ImporterLumivar_\d\d-\d\d-\d{4}_\d\d-\d\d-\d\d\.log)")))
        << logs[0];
    std::ifstream in(logs[0]);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(std::string::npos, text.str().find("Plugin::SDKInit"));
    EXPECT_NE(std::string::npos, text.str().find("Plugin::SDKGetIndFormat"));
    EXPECT_NE(std::string::npos, text.str().find("Plugin::SDKShutdown"));
}
