// The build notice through the plug-in file on the host's pocl device: a library that builds its GPU
// programs from source writes one notice line to the log; a later library that finds them in the
// program cache writes none.

#include "PrivatePlugin.h"
#include "decoders/DecoderTestSupport.h"
#include "host/cli/PluginSession.h"
#include "host/lib/TestHost.h"

#include <gtest/gtest.h>

using velkor::lumivar::testhost::TestHost;
namespace lt = velkor::lumivar::testing;
namespace test = velkor::lumivar::test;
namespace hc = velkor::lumivar::hostcli;

namespace {

const std::string kNotice =
    "Notification: Building GPU programs - This is required for first-time use and may take a few moments.";

// How often the notice appears across the plug-in's log files.
int NoticeLines(const lt::PrivatePlugin& plugin) {
    const std::string text = plugin.LogText();
    int lines = 0;
    for (size_t at = text.find(kNotice); at != std::string::npos; at = text.find(kNotice, at + 1))
        ++lines;
    return lines;
}

// One library's life: load, open, one developed frame, close and unload (the library goes with it).
void DevelopOneFrame(TestHost& host, const lt::PrivatePlugin& plugin, const std::filesystem::path& clip) {
    hc::PluginSession session(host);
    std::string error;
    ASSERT_TRUE(session.Load(plugin.File(), error)) << error;
    ASSERT_TRUE(session.Open(clip, error)) << error;
    prsdk::PPixHandle frame = session.Frame(0, 64, 36, {}, error);
    ASSERT_NE(nullptr, frame) << error;
    host.ReleaseFrame(frame);
}

} // namespace

// A private copy of the plug-in with a data folder of its own: its log and its program cache start
// empty whatever ran before in this process.
TEST(BuildNoticeEndToEnd, AnEmptyProgramCacheGivesOneNoticeLineAWarmOneNone) {
    if (!std::getenv("POCL_CACHE_DIR"))
        GTEST_SKIP() << "POCL_CACHE_DIR not set (source scripts/env.sh)";
    const lt::PrivatePlugin plugin;
    TestHost host;
    if (!host.UsePoclDevice())
        GTEST_SKIP() << "no OpenCL device";
    test::TempFolder folder;
    const auto clip = folder.Path() / "A001";
    lt::WriteClip(clip, {test::BuildDng(lt::StripFrame(1, {}, 64, 36))}, 1000);

    DevelopOneFrame(host, plugin, clip);
    EXPECT_EQ(1, NoticeLines(plugin));
    // A new library (the last file closed and the plug-in shut down) finds the programs built.
    DevelopOneFrame(host, plugin, clip);
    EXPECT_EQ(1, NoticeLines(plugin));
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}
