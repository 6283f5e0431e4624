// The plug-in's choice of a CUDA context, through the plug-in file as the editor loads it, in each
// state of the CUDA driver library the process finds (one ctest entry per state).

#include "decoders/DecoderTestSupport.h"
#include "fixtures/core/ScopedEnv.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/gpu/DriverState.h"
#include "host/cli/PluginSession.h"
#include "host/lib/TestHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lt = velkor::lumivar::testing;
namespace test = velkor::lumivar::test;
using velkor::lumivar::hostcli::PluginSession;
using velkor::lumivar::testhost::TestHost;

namespace {

// The log lines of every log file under the data folder, in order.
std::vector<std::string> LogLines(const std::filesystem::path& data) {
    std::vector<std::string> lines;
    std::error_code ignored;
    for (const auto& item :
         std::filesystem::directory_iterator(data / "VELKORFILM" / "VELKOR Lumivar" / "Logs", ignored)) {
        std::ifstream in(item.path());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    return lines;
}

// The positions of the wanted texts among the lines (each found at the end of a line), -1 when absent.
std::vector<long> Positions(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    std::vector<long> positions;
    for (const std::string& text : wanted) {
        long at = -1;
        for (size_t i = 0; i < lines.size() && at < 0; ++i)
            if (lines[i].size() >= text.size() && lines[i].compare(lines[i].size() - text.size(), text.size(), text) == 0)
                at = static_cast<long>(i);
        positions.push_back(at);
    }
    return positions;
}

} // namespace

TEST(CudaPlugin, WithoutADriverOrAHostDeviceCudaIsTriedThenOpenCL) {
    LUMIVAR_REQUIRE_DRIVER(lt::DriverState::Absent);
    lt::TempDir data;
    lt::ScopedEnv xdg("XDG_DATA_HOME", data.Path().string());
    test::TempFolder folder;
    const auto clip = folder.Path() / "A001";
    lt::WriteClip(clip, {test::BuildDng(lt::StripFrame(1, {}, 64, 36))}, 1);

    TestHost host;
    host.SetGpuDevices({});
    {
        PluginSession session(host);
        std::string error;
        ASSERT_TRUE(session.Load(LUMIVAR_PLUGIN_FILE, error)) << error;
        EXPECT_FALSE(session.Open(clip, error));
        EXPECT_NE(error.find("(selector 39 answered 9"), std::string::npos) << error;
        session.Close();
        session.Unload();
    }
    const std::vector<long> at =
        Positions(LogLines(data.Path()), {"Loading CUDA runtime...", "CUDA runtime not supported",
                                          "Enumerating OpenCL GPU devices...", "No OpenCL GPU devices found"});
    for (long position : at)
        ASSERT_GE(position, 0);
    EXPECT_LT(at[0], at[1]);
    EXPECT_LT(at[1], at[2]);
    EXPECT_LT(at[2], at[3]);
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}
