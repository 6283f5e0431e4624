// The host's GPU device offered to the GPU layer, on a scripted host.

#include "premiere-pro/ImporterLumivar/PrHostGpuContext.h"

#include "host/lib/TestHost.h"

#include <gtest/gtest.h>

using namespace velkor::lumivar;
using namespace velkor::lumivar::vuzavoraziv;
using velkor::lumivar::testhost::ScriptedDevice;
using velkor::lumivar::testhost::TestHost;

namespace {

// Every scripted device shares context 0x200 and queue 0x300, so the checks below hold whichever
// device is picked, while the device pointer 0x100 plus the framework stays distinct per
// framework; result is what the host's record query returns for that device.
ScriptedDevice Device(u32 framework, u32 usable, int32_t result = 0) {
    ScriptedDevice d;
    d.recordResult = result;
    d.record.framework = framework;
    d.record.usable = usable;
    d.record.device = reinterpret_cast<void*>(uintptr_t(0x100 + framework));
    d.record.context = reinterpret_cast<void*>(uintptr_t(0x200));
    d.record.queue = reinterpret_cast<void*>(uintptr_t(0x300));
    return d;
}

} // namespace

// Each row lists the host's devices in order and expects either an api and device index or no
// context at all. Per the rows, a device whose record query is negative, which is not usable, or
// whose framework is 7 is passed over. The index is its position in the host's list, so the first
// row reports index 1. The api number is not the framework number: framework 1 gives api 2, 0
// gives 3 and 2 gives 1.
TEST(HostGpuContext, FirstUsableDeviceGivesItsApiAndIndex) {
    struct Row { const char* why; std::vector<ScriptedDevice> devices; std::optional<std::pair<u32, u32>> apiIndex; };
    const Row rows[] = {
        {"negative record, then OpenCL", {Device(1, 1, -2), Device(1, 1)}, std::pair<u32, u32>{2, 1}},
        {"framework 7, then CUDA", {Device(7, 1), Device(0, 1)}, std::pair<u32, u32>{3, 1}},
        {"third framework", {Device(2, 1)}, std::pair<u32, u32>{1, 0}},
        {"not usable", {Device(1, 0)}, std::nullopt},
        {"no device", {}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // A fresh host per row, so suite counts and begin-use counts from one row cannot leak into
        // the next.
        TestHost host;
        host.SetGpuDevices(row.devices);
        auto context = CreateHostGpuContext(host.StdParms());
        // ASSERT, so a row whose context is unexpectedly missing stops before the pointer is used.
        ASSERT_EQ(row.apiIndex.has_value(), context != nullptr);
        if (context) {
            EXPECT_EQ(row.apiIndex->first, static_cast<u32>(context->GetApi()));
            EXPECT_EQ(row.apiIndex->second, context->GetDeviceIndex());
            EXPECT_EQ(0x200u, context->GetContext());
            EXPECT_EQ(0x300u, context->GetQueue());
            EXPECT_TRUE(context->BeginUse());
            EXPECT_TRUE(context->EndUse());
            // BeginUse must reach the host once, for the chosen index and not for any device
            // passed over.
            EXPECT_EQ(1, host.BeginUses(row.apiIndex->second));
            EXPECT_EQ(1, host.SuiteCount(prsdk::GPU_DEVICE_SUITE, 2)); // held for the context
            // Drops the suite reference the context still holds, so the acquire count is balanced
            // when EndChecks runs while the context is still alive.
            host.StdParms()->funcs->utilFuncs->GetBasicSuite()->ReleaseSuite(prsdk::GPU_DEVICE_SUITE, 2);
        }
        EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
    }
}

// Three host failures before a device is chosen, plus a null parameter block, each give a null
// context. The first two must also leave the host's end checks empty, which requires anything
// acquired before the failure to be released.
TEST(HostGpuContext, FailedCountFailedAcquireAndNullSuiteGiveNothing) {
    {
        TestHost host;
        host.SetGpuDevices({Device(1, 1)});
        host.InjectFailure(testhost::Failure::GetDeviceCount);
        EXPECT_EQ(nullptr, CreateHostGpuContext(host.StdParms()));
        EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
    }
    {
        TestHost host;
        host.SetGpuDevices({Device(1, 1)});
        host.InjectFailure(testhost::Failure::AcquireSuite);
        EXPECT_EQ(nullptr, CreateHostGpuContext(host.StdParms()));
        EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
    }
    {
        TestHost host;
        // With no basic suite nothing can be acquired, and this block makes no end checks.
        host.SetBasicSuiteAvailable(false);
        EXPECT_EQ(nullptr, CreateHostGpuContext(host.StdParms()));
    }
    // A null parameter block must give null, not be dereferenced.
    EXPECT_EQ(nullptr, CreateHostGpuContext(nullptr));
}
