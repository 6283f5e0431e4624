// The build notice through the plug-in file on the host's pocl device: a library that builds its GPU
// programs from source writes one notice line to the log; a later library that finds them in the
// program cache writes none.

#include "decoders/DecoderTestSupport.h"
#include "fixtures/core/ScopedEnv.h"
#include "host/cli/PluginSession.h"
#include "host/lib/TestHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using velkor::lumivar::testhost::TestHost;
namespace lt = velkor::lumivar::testing;
namespace test = velkor::lumivar::test;
namespace hc = velkor::lumivar::hostcli;

namespace {

const std::string kNotice =
    "Notification: Building GPU programs - This is required for first-time use and may take a few moments.";

// How often a line appears across every log file under an application-data folder.
int NoticeLines(const std::filesystem::path& data) {
    int lines = 0;
    std::error_code ignored;
    for (const auto& item :
         std::filesystem::directory_iterator(data / "VELKORFILM" / "VELKOR Lumivar" / "Logs", ignored)) {
        std::ifstream in(item.path());
        for (std::string line; std::getline(in, line);)
            lines += line.find(kNotice) != std::string::npos;
    }
    return lines;
}

// One library's life: load, open, one developed frame, close and unload (the library goes with it).
void DevelopOneFrame(TestHost& host, const std::filesystem::path& clip) {
    hc::PluginSession session(host);
    std::string error;
    ASSERT_TRUE(session.Load(LUMIVAR_PLUGIN_FILE, error)) << error;
    ASSERT_TRUE(session.Open(clip, error)) << error;
    prsdk::PPixHandle frame = session.Frame(0, 64, 36, {}, error);
    ASSERT_NE(nullptr, frame) << error;
    host.ReleaseFrame(frame);
}

} // namespace

// Its own application-data folder before the plug-in is first loaded in this process: the log file
// and the program cache both start empty.
TEST(BuildNoticeEndToEnd, AnEmptyProgramCacheGivesOneNoticeLineAWarmOneNone) {
    if (!std::getenv("POCL_CACHE_DIR"))
        GTEST_SKIP() << "POCL_CACHE_DIR not set (source scripts/env.sh)";
    test::TempFolder data;
    lt::ScopedEnv xdg("XDG_DATA_HOME", data.Path().string());
    TestHost host;
    if (!host.UsePoclDevice())
        GTEST_SKIP() << "no OpenCL device";
    test::TempFolder folder;
    const auto clip = folder.Path() / "A001";
    lt::WriteClip(clip, {test::BuildDng(lt::StripFrame(1, {}, 64, 36))}, 1000);

    DevelopOneFrame(host, clip);
    EXPECT_EQ(1, NoticeLines(data.Path()));
    DevelopOneFrame(host, clip);
    EXPECT_EQ(1, NoticeLines(data.Path()));
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}
