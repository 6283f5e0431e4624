/*
 * Exercises the OpenCL Context on pocl and on a native context held by a host double. It covers
 * device ranking by vendor, Create with the default and a wide device mask, and the exact log
 * lines each path writes. It also checks CreateFromHost, which must refuse non-OpenCL or null
 * hosts, build every object inside the host's cl_context, bracket work with the host's
 * BeginUse/EndUse, and give back every reference on destruction. Context reference counts read
 * through the native handle do the leak checking. One test runs only as its own ctest entry with
 * no OpenCL platform.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "fixtures/core/LogCapture.h"
#include "fixtures/core/ScopedEnv.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/gpu/Echo.h"
#include "fixtures/gpu/Pocl.h"
#include "gpu/ContextUseGuard.h"
#include "gpu/opencl/Context.h"

namespace velkor::lumivar::gpu::opencl {
namespace {

using testing::HostContextDouble;
using testing::LogCapture;
using testing::NativeContext;

// ---- Ranking -------------------------------------------------------------------------------------

struct RankRow {
    // Each label is the platform vendor and device name joined by a space, the same form the Found
    // log line below uses.
    std::vector<std::string> labels;
    // Index of the winning label, or nullopt when there are no labels.
    std::optional<size_t> chosen;
    const char* why;
};

TEST(OpenCLDeviceChoice, RanksLabelsByVendorPreference) {
    const std::string nvidia = "NVIDIA Corporation NVIDIA GeForce RTX";
    const std::string intel = "Intel(R) Corporation Intel(R) UHD Graphics";
    const std::string radeon = "Advanced Micro Devices, Inc. AMD Radeon Pro";
    const std::string gfx = "Advanced Micro Devices, Inc. gfx1030";
    // The lower rank wins (NVIDIA 0, AMD 2, Intel 4 as the why texts state). The gfx row shows
    // that an AMD vendor alone gives no rank without a matching device name; ties and no-match
    // cases keep the earlier index.
    const RankRow rows[] = {
        {{nvidia, intel}, 0, "NVIDIA (rank 0) before Intel (rank 4)"},
        {{intel, nvidia}, 1, "NVIDIA (rank 0) after Intel (rank 4)"},
        {{nvidia, radeon}, 0, "NVIDIA before AMD"},
        {{radeon, nvidia}, 1, "AMD (rank 2) displaced by a later NVIDIA (rank 0)"},
        {{radeon, intel}, 0, "AMD (rank 2) against Intel (rank 4)"},
        {{intel, radeon}, 1, "AMD after Intel"},
        {{gfx, intel}, 1, "an AMD platform whose device name matches nothing loses to Intel"},
        {{nvidia, "NVIDIA Corporation Quadro"}, 0, "a tie keeps the first listed"},
        {{"Foo Bar", "Baz Qux"}, 0, "no match: the first listed"},
        {{"Foo\xC2\xAE Bar\xE2\x84\xA2", "Intel\xC2\xAE Arc\xE2\x84\xA2"}, 1, "bytes above 0x7f in names (F8)"},
        {{"Foo\xC2\xAE Bar\xE2\x84\xA2"}, 0, "only an unmatched name with \xC2\xAE and \xE2\x84\xA2"},
        {{}, std::nullopt, "no candidate"},
    };
    for (const RankRow& row : rows) {
        // RankLabels takes the preference list as an argument, so ranking is checked without any
        // real device.
        EXPECT_EQ(Context::RankLabels(row.labels, Context::VendorPreference()), row.chosen) << row.why;
    }
}

// ---- Own context on pocl ---------------------------------------------------------------------------

// "CL_DEVICE_NAME" -> value, as clinfo prints it for the first device.
std::map<std::string, std::string> ClinfoRaw() {
    // A key already in the map is not overwritten, so the first device's value wins; lines without
    // a CL_ key or without a value after it are skipped.
    std::map<std::string, std::string> values;
    // If popen fails, the map stays empty and the .at() lookups in the caller throw out_of_range,
    // which fails the test.
    FILE* pipe = ::popen("clinfo --raw 2>/dev/null", "r");
    if (pipe == nullptr)
        return values;
    char line[4096];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // The key may follow other text on the line; everything from CL_ up to the next blank or
        // tab is taken as the name.
        const size_t key = text.find("CL_");
        if (key == std::string::npos)
            continue;
        const size_t keyEnd = text.find_first_of(" \t", key);
        if (keyEnd == std::string::npos)
            continue;
        // npos here means only blanks follow the key; such lines add nothing.
        const size_t value = text.find_first_not_of(" \t", keyEnd);
        const std::string name = text.substr(key, keyEnd - key);
        if (value != std::string::npos && !values.count(name))
            values[name] = text.substr(value);
    }
    ::pclose(pipe);
    return values;
}

// Create() with its default mask finds no device on pocl: it returns null after exactly two info
// lines.
TEST(OpenCLContext, DefaultMaskFindsNoGpuOnPocl) {
    LogCapture log;
    EXPECT_EQ(Context::Create(), nullptr);
    const std::vector<LogCapture::Line> expected{{core::LOG_CHANNEL_INFO, "Enumerating OpenCL GPU devices..."},
                                                 {core::LOG_CHANNEL_INFO, "No OpenCL GPU devices found"}};
    EXPECT_EQ(log.Lines(), expected);
}

TEST(OpenCLContext, WideMaskUsesPoclWithItsStrings) {
    LogCapture log;
    // kAnyDevice widens the mask so pocl's device is accepted; every string the context reports
    // must equal clinfo's value for the first device.
    std::unique_ptr<IContext> context = Context::Create(testing::kAnyDevice);
    ASSERT_NE(context, nullptr);
    const std::map<std::string, std::string> clinfo = ClinfoRaw();
    EXPECT_EQ(context->GetApi(), COMPUTE_API_OPENCL);
    EXPECT_EQ(context->GetDeviceName(), clinfo.at("CL_DEVICE_NAME"));
    EXPECT_EQ(context->GetDeviceVendor(), clinfo.at("CL_DEVICE_VENDOR"));
    EXPECT_EQ(context->GetDeviceVersion(), clinfo.at("CL_DEVICE_VERSION"));
    EXPECT_EQ(context->GetDriverVersion(), clinfo.at("CL_DRIVER_VERSION"));
    EXPECT_FALSE(context->SupportsHalfPrecision()); // pocl has no cl_khr_fp16 here
    const std::vector<LogCapture::Line> expected{
        {core::LOG_CHANNEL_INFO, "Enumerating OpenCL GPU devices..."},
        {core::LOG_CHANNEL_INFO,
         "Found OpenCL GPU '" + clinfo.at("CL_PLATFORM_VENDOR") + " " + clinfo.at("CL_DEVICE_NAME") + "'"},
        {core::LOG_CHANNEL_INFO, "Using OpenCL GPU device: '" + clinfo.at("CL_DEVICE_NAME") + "'"}};
    EXPECT_EQ(log.Lines(), expected);

    // A context made without a host has nothing to bracket: BeginUse and EndUse return false, and
    // the host context and platform resource are null.
    EXPECT_FALSE(context->BeginUse());
    EXPECT_FALSE(context->EndUse());
    EXPECT_EQ(context->GetHostContext(), nullptr);
    EXPECT_EQ(context->GetPlatformResource(), nullptr);
    // The default queue is made once and the same pointer comes back on the next call; CreateQueue
    // names its queue only when given a name.
    std::shared_ptr<IQueue> queue = context->GetDefaultQueue();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->GetName(), "default-queue");
    EXPECT_EQ(context->GetDefaultQueue(), queue);
    EXPECT_EQ(context->CreateQueue()->GetName(), "");
    EXPECT_EQ(context->CreateQueue("mine")->GetName(), "mine");
}

// ---- No platform at all: its own ctest entry (ocl-icd reads OCL_ICD_VENDORS once per process) -------

TEST(OpenCLNoPlatform, NoDeviceAndTwoLines) {
    // Outside its dedicated entry a platform may well exist, so the test skips unless
    // LUMIVAR_EXPECT_NO_OPENCL is set.
    if (std::getenv("LUMIVAR_EXPECT_NO_OPENCL") == nullptr)
        GTEST_SKIP() << "runs as its own ctest entry with OCL_ICD_VENDORS pointing at an empty folder";
    LogCapture log;
    // Even the wide mask finds nothing, and the log matches the default-mask case line for line.
    EXPECT_EQ(Context::Create(testing::kAnyDevice), nullptr);
    const std::vector<LogCapture::Line> expected{{core::LOG_CHANNEL_INFO, "Enumerating OpenCL GPU devices..."},
                                                 {core::LOG_CHANNEL_INFO, "No OpenCL GPU devices found"}};
    EXPECT_EQ(log.Lines(), expected);
}

// ---- On the host's device ------------------------------------------------------------------------

TEST(OpenCLHostContext, RefusesOtherApisAndNull) {
    NativeContext native;
    ASSERT_TRUE(native.Valid());
    const std::string refused =
        "Unsupported host context gpu api, OpenCL context expects host context to also be OpenCL";
    // Both non-OpenCL APIs are refused before the host is touched: one info line each and zero
    // BeginUse calls.
    for (eComputeApi api : {COMPUTE_API_HOST_OTHER, COMPUTE_API_CUDA}) {
        LogCapture log;
        auto host = std::make_shared<HostContextDouble>(api, native.Device(), native.Context());
        EXPECT_EQ(Context::CreateFromHost(host), nullptr);
        const std::vector<LogCapture::Line> expected{{core::LOG_CHANNEL_INFO, refused}};
        EXPECT_EQ(log.Lines(), expected);
        EXPECT_EQ(host->Begins(), 0);
    }
    LogCapture log;
    // A null host is refused with a single info line whose wording is not pinned.
    EXPECT_EQ(Context::CreateFromHost(nullptr), nullptr);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].first, core::LOG_CHANNEL_INFO);
}

TEST(OpenCLHostContext, WorksInsideTheHostsContextAndGivesItBack) {
    NativeContext native;
    ASSERT_TRUE(native.Valid());
    // Baseline reference count of the native context; the test must end back at it once the
    // wrapper and all its objects are gone.
    const cl_uint before = native.ReferenceCount();
    auto host = std::make_shared<HostContextDouble>(COMPUTE_API_OPENCL, native.Device(), native.Context());
    {
        LogCapture log;
        std::unique_ptr<IContext> context = Context::CreateFromHost(host);
        ASSERT_NE(context, nullptr);
        char name[1024] = {};
        clGetDeviceInfo(native.Device(), CL_DEVICE_NAME, sizeof(name), name, nullptr);
        const std::vector<LogCapture::Line> expected{
            {core::LOG_CHANNEL_INFO, "Using host gpu context with OpenCL device: '" + std::string(name) + "'"}};
        EXPECT_EQ(log.Lines(), expected);
        // GetHostContext returns the raw pointer of the shared host, and the wrapper's cl::Context
        // and cl::Device hold the very same native handles.
        EXPECT_EQ(context->GetHostContext(), host.get());
        EXPECT_EQ(context->GetDeviceName(), name);

        // The downcast relies on CreateFromHost returning an opencl::Context.
        auto* opencl = static_cast<Context*>(context.get());
        EXPECT_EQ(opencl->GetCLContext()(), native.Context());
        EXPECT_EQ(opencl->GetCLDevice()(), native.Device());

        // Every object lives in the host's context.
        auto buffer = context->CreateBuffer(64, MEMORY_DEVICE_ACCESS_READ_WRITE, MEMORY_HOST_ACCESS_UNSPECIFIED,
                                            MEMORY_LOCATION_DEVICE);
        auto image1 = context->CreateImage1D(16, FORMAT_R16, MEMORY_DEVICE_ACCESS_READ, MEMORY_HOST_ACCESS_WRITE_ONLY,
                                             nullptr, MEMORY_LOCATION_DEVICE);
        auto image2 = context->CreateImage2D({8, 4}, FORMAT_RGBA8, MEMORY_DEVICE_ACCESS_READ,
                                             MEMORY_HOST_ACCESS_UNSPECIFIED, MEMORY_LOCATION_DEVICE);
        auto image3 = context->CreateImage3D({2, 2, 2}, FORMAT_RGBA16, MEMORY_DEVICE_ACCESS_READ,
                                             MEMORY_HOST_ACCESS_UNSPECIFIED, nullptr, MEMORY_LOCATION_DEVICE);
        // MemContext(MemOf(...)) reads each memory object's owning cl_context, which must be the
        // host's handle.
        for (const IBuffer* object : {static_cast<const IBuffer*>(buffer.get()), static_cast<const IBuffer*>(image1.get()),
                                      static_cast<const IBuffer*>(image2.get()), static_cast<const IBuffer*>(image3.get())}) {
            ASSERT_TRUE(object->IsValid());
            EXPECT_EQ(testing::MemContext(testing::MemOf(*object)), native.Context());
        }

        // A program too: built in the host's context and released with it.
        testing::TempDir data, sources;
        // The environment change lasts until xdg goes out of scope, after the program has been
        // released.
        testing::ScopedEnv xdg("XDG_DATA_HOME", data.Path().string());
        testing::CopyKernelFixtures(sources.Path());
        // Builds kernels/Ids from the copied fixture sources. The only kernel found must be Ids,
        // and holding the program raises the native reference count above the baseline.
        auto program = context->CreateProgram(nullptr, "kernels/Ids", sources.Path(), {}, {}, {}, std::nullopt, {});
        ASSERT_EQ(program->GetKernelNames(), std::vector<std::string>{"Ids"});
        EXPECT_GT(native.ReferenceCount(), before);
        program.reset();

        // BeginUse and EndUse reach the host once each, also through the guard.
        EXPECT_TRUE(context->BeginUse());
        EXPECT_TRUE(context->EndUse());
        // Each direct call reaches the host once, so the counts stand at 1 and 1.
        EXPECT_EQ(host->Begins(), 1);
        EXPECT_EQ(host->Ends(), 1);
        {
            // ContextUseGuard takes a shared_ptr, so ownership moves out of the unique_ptr, which
            // is empty afterwards.
            std::shared_ptr<IContext> shared(std::move(context));
            {
                // Constructing the guard calls BeginUse (2 begins) and destroying it calls EndUse
                // (2 ends).
                ContextUseGuard guard(shared);
                EXPECT_EQ(host->Begins(), 2);
                EXPECT_EQ(host->Ends(), 1);
            }
            EXPECT_EQ(host->Ends(), 2);
            std::shared_ptr<IQueue> queue = shared->GetDefaultQueue();
            EXPECT_EQ(queue->GetName(), "default-queue");
            // The queue and all resources are dropped first, so the wrapper's destruction below
            // releases only what it holds itself.
            queue.reset();
            buffer.reset();
            image1.reset();
            image2.reset();
            image3.reset();
            // Destruction releases the default queue inside one more BeginUse/EndUse pair.
        }
        // The third pair comes from destruction alone, giving 3 and 3.
        EXPECT_EQ(host->Begins(), 3);
        EXPECT_EQ(host->Ends(), 3);
    }
    // Back at the baseline: the wrapper, its objects and the program gave back every reference
    // they took on the host's context.
    EXPECT_EQ(native.ReferenceCount(), before);
    // A use_count of 1 shows the wrapper dropped its shared_ptr to the host.
    EXPECT_EQ(host.use_count(), 1);
}

// pocl counts every queue, buffer, image and program in its context's reference count: LeakSanitizer
// cannot see a forgotten OpenCL object (pocl's own leaks are suppressed), this count can.
TEST(OpenCLContext, ObjectsGiveBackTheirContextReferences) {
    // A context on pocl made without a host; its references are read straight from the native
    // handle.
    std::unique_ptr<IContext> context = testing::CreatePoclContext();
    ASSERT_NE(context, nullptr);
    // Copying the cl::Context takes a reference of its own, but it is taken before the baseline,
    // so it sits in both counts and cancels out.
    const cl::Context native = static_cast<Context&>(*context).GetCLContext();
    const auto count = [&] {
        cl_uint value = 0;
        clGetContextInfo(native(), CL_CONTEXT_REFERENCE_COUNT, sizeof(value), &value, nullptr);
        return value;
    };
    const cl_uint before = count();
    {
        testing::TempDir data, sources;
        testing::ScopedEnv xdg("XDG_DATA_HOME", data.Path().string());
        testing::CopyKernelFixtures(sources.Path());
        auto program = context->CreateProgram(nullptr, "kernels/Ids", sources.Path(), {}, {}, {}, std::nullopt, {});
        // A second CreateProgram with the same arguments; both programs must still give back their
        // references.
        auto cached = context->CreateProgram(nullptr, "kernels/Ids", sources.Path(), {}, {}, {}, std::nullopt, {});
        auto queue = context->CreateQueue();
        auto buffer = context->CreateBuffer(64, MEMORY_DEVICE_ACCESS_READ_WRITE, MEMORY_HOST_ACCESS_UNSPECIFIED,
                                            MEMORY_LOCATION_DEVICE);
        // Named as the creation expected to fail; whatever it returns must not keep a context
        // reference either.
        auto failed = context->CreateBuffer(64, MEMORY_DEVICE_ACCESS_READ_WRITE, MEMORY_HOST_ACCESS_UNSPECIFIED,
                                            MEMORY_LOCATION_HOST_USE);
        auto image1 = context->CreateImage1D(16, FORMAT_R16, MEMORY_DEVICE_ACCESS_READ, MEMORY_HOST_ACCESS_UNSPECIFIED,
                                             nullptr, MEMORY_LOCATION_DEVICE);
        auto image2 = context->CreateImage2D({4, 4}, FORMAT_RGBA8, MEMORY_DEVICE_ACCESS_READ,
                                             MEMORY_HOST_ACCESS_UNSPECIFIED, MEMORY_LOCATION_DEVICE);
        auto image3 = context->CreateImage3D({2, 2, 2}, FORMAT_RGBA16, MEMORY_DEVICE_ACCESS_READ,
                                             MEMORY_HOST_ACCESS_UNSPECIFIED, nullptr, MEMORY_LOCATION_DEVICE);
        // Sets the buffer and an int argument, runs Ids over a 4 x 4 range, and waits with Finish
        // so the work is done before the objects are released.
        program->SetArgumentBuffer(*queue, "Ids", 0, *buffer);
        program->SetArgumentInt(*queue, "Ids", 1, 4);
        program->RunKernel(*queue, "Ids", {4, 4}, std::nullopt);
        queue->Finish();
        EXPECT_GT(count(), before);
    }
    // Leaving the block destroys every object, and the count must fall exactly to the baseline.
    EXPECT_EQ(count(), before);
}

TEST(OpenCLHostContext, DestructionWithoutQueueStillBracketsOnce) {
    NativeContext native;
    ASSERT_TRUE(native.Valid());
    const cl_uint before = native.ReferenceCount();
    auto host = std::make_shared<HostContextDouble>(COMPUTE_API_OPENCL, native.Device(), native.Context());
    // Created and destroyed at once, without asking for the default queue: destruction still makes
    // one BeginUse/EndUse pair and leaves no reference behind.
    Context::CreateFromHost(host).reset();
    EXPECT_EQ(host->Begins(), 1);
    EXPECT_EQ(host->Ends(), 1);
    EXPECT_EQ(native.ReferenceCount(), before);
}

} // namespace
} // namespace velkor::lumivar::gpu::opencl
