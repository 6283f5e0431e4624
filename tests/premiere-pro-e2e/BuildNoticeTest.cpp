// The build notice through the plug-in file on the host's pocl device: a library that builds its GPU
// programs from source writes one notice line to the log, whatever clips it opens; a later library
// that finds them in the program cache writes none.

#include "PrivatePlugin.h"
#include "decoders/DecoderTestSupport.h"
#include "decoders/PRRawTestSupport.h"
#include "host/cli/PluginSession.h"
#include "host/lib/TestHost.h"

#include <gtest/gtest.h>

#include <filesystem>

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

// Loads the plug-in, opens the clip and develops its first frame at width x height.
void OpenAndDevelop(TestHost& host, hc::PluginSession& session, const lt::PrivatePlugin& plugin,
                    const std::filesystem::path& clip, uint32_t width, uint32_t height) {
    std::string error;
    ASSERT_TRUE(session.Load(plugin.File(), error)) << error;
    ASSERT_TRUE(session.Open(clip, error)) << error;
    prsdk::PPixHandle frame = session.Frame(0, width, height, {}, error);
    ASSERT_NE(nullptr, frame) << error;
    host.ReleaseFrame(frame);
}

// One library's life: load, open, one developed frame, close and unload (the library goes with it).
void DevelopOneFrame(TestHost& host, const lt::PrivatePlugin& plugin, const std::filesystem::path& clip) {
    hc::PluginSession session(host);
    OpenAndDevelop(host, session, plugin, clip, 64, 36);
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
    const auto mov = folder.Path() / "B001.mov";
    lt::WritePRRawFile(mov, lt::PlaybackSpec(1));

    {
        hc::PluginSession dng(host);
        OpenAndDevelop(host, dng, plugin, clip, 64, 36);
        EXPECT_EQ(1, NoticeLines(plugin));
        // A ProRes RAW clip opened after it in the same library: its decoder adds no notice.
        hc::PluginSession prores(host);
        OpenAndDevelop(host, prores, plugin, mov, 60, 36);
    }
    EXPECT_EQ(1, NoticeLines(plugin));
    // A new library (the last file closed and the plug-in shut down) finds the programs built.
    DevelopOneFrame(host, plugin, clip);
    EXPECT_EQ(1, NoticeLines(plugin));
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}

