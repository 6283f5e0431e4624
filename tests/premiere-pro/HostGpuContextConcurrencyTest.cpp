// Files opened on several threads at once, as the editor opens a project's files: the host GPU
// context is made once.

#include "premiere-pro/ImporterLumivar/Plugin.h"
#include "premiere-pro/ImporterLumivar/PrHostGpuContext.h"

#include "FakeImporter.h"
#include "host/lib/TestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace velkor::lumivar;
using namespace velkor::lumivar::vuzavoraziv;
using velkor::lumivar::testhost::TestHost;
using velkor::lumivar::testing::FakeImporter;
using velkor::lumivar::testing::LogCapture;

TEST(HostGpuContextConcurrency, FilesOpenedAtOnceAcquireTheDeviceSuiteOnce) {
    LogCapture log;
    TestHost host;
    testhost::ScriptedDevice device;
    device.record.framework = 1;
    device.record.usable = 1;
    host.SetGpuDevices({device});
    PluginHooks hooks = DefaultPluginHooks();
    hooks.createImporter = [](const std::filesystem::path&, const std::filesystem::path&) {
        return std::unique_ptr<IImporter>(std::make_unique<FakeImporter>());
    };
    hooks.modulePath = [] { return std::filesystem::path("/plugins/ImporterLumivar.prm"); };
    // The host's device query holds the first open until a second one arrives (or 200 ms pass), as a
    // slow query does while the editor opens a project's files.
    std::mutex mutex;
    std::condition_variable arrived;
    int creations = 0;
    hooks.createHostGpuContext = [&](prsdk::imStdParms* stdParms) {
        {
            std::unique_lock lock(mutex);
            ++creations;
            arrived.notify_all();
            arrived.wait_for(lock, std::chrono::milliseconds(200), [&] { return creations > 1; });
        }
        return CreateHostGpuContext(stdParms);
    };
    SetHooks(hooks);
    struct File {
        void* fileRef = nullptr;
        prsdk::imFileOpenRec8 open{};
    };
    File files[2];
    const std::u16string path = u"/clips/A001";
    std::vector<std::thread> threads;
    for (File& file : files)
        threads.emplace_back([&] {
            file.open.path = path.c_str();
            EXPECT_EQ(0, Plugin::Entry(39, host.StdParms(), &file.fileRef, &file.open));
        });
    for (std::thread& thread : threads)
        thread.join();
    for (File& file : files)
        EXPECT_EQ(0, Plugin::Entry(9, host.StdParms(), &file.fileRef, file.open.privateData));
    EXPECT_EQ(0, Plugin::Entry(1, host.StdParms(), nullptr, nullptr));
    SetHooks(DefaultPluginHooks());
    EXPECT_EQ(1, creations);
    EXPECT_EQ(1, host.AcquireCalls(prsdk::GPU_DEVICE_SUITE, 2));
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}
