// The fake CUDA driver is only worth its strictness: each refusal the backend's tests rely on, checked
// through the driver entries themselves.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/gpu/FakeCuda.h"
#include "fixtures/gpu/PtxEntries.h"

using namespace velkor::lumivar::testing;

namespace {

// One kernel of each parameter shape the pipeline uses: a pointer, a Matrix4x4, a float, an int2.
const char kPtx[] = R"(//
.version 9.0
.target sm_75
.address_size 64

	// .globl	Kernel
.visible .entry Kernel(
	.param .u64 .ptr .align 1 Kernel_param_0,
	.param .align 16 .b8 Kernel_param_1[64],
	.param .f32 Kernel_param_2,
	.param .align 8 .b8 Kernel_param_3[8]
)
{
	ret;
}

.visible .entry Empty()
{
	ret;
}
)";

// Replaces the first "9.0" in kPtx, which is the number on its .version line, with the given text;
// "x.0", for example, gives ".version x.0", a version that does not parse.
std::string WithVersion(const char* version) {
    std::string ptx = kPtx;
    ptx.replace(ptx.find("9.0"), 3, version);
    return ptx;
}

// Drives the fake's driver entries directly through fake, without the backend in between; context
// holds the context Open made until Close destroys it.
class FakeDriver : public FakeCudaTest {
protected:
    // Initialised, with a context of its own current on this thread.
    void Open() {
        // cuInit(0) must come first: before it, entries other than the version and the error names
        // answer CUDA_ERROR_NOT_INITIALIZED.
        ASSERT_EQ(fake->cuInit(0), CUDA_SUCCESS);
        // Creating a context pushes it on this thread's stack, so every call after Open runs under
        // it.
        ASSERT_EQ(fake->cuCtxCreate_v2(&context, 0, 0), CUDA_SUCCESS);
    }
    void Close() {
        // Destroying the current context also pops it; the field is cleared so no destroyed handle
        // is left behind.
        ASSERT_EQ(fake->cuCtxDestroy_v2(context), CUDA_SUCCESS);
        context = nullptr;
    }
    // Depth stays 0 from the value-initialised descriptor, so this makes a 2D array. A failed
    // create fails the test through EXPECT_EQ but still returns the handle, which may be null.
    CUarray NewArray(size_t width, size_t height, CUarray_format format, unsigned channels, unsigned flags = 0) {
        CUDA_ARRAY3D_DESCRIPTOR d{};
        d.Width = width, d.Height = height, d.Format = format, d.NumChannels = channels, d.Flags = flags;
        CUarray array = nullptr;
        EXPECT_EQ(fake->cuArray3DCreate_v2(&array, &d), CUDA_SUCCESS);
        return array;
    }
    // Wraps an array as the resource of a texture or a surface; every other field stays zeroed.
    static CUDA_RESOURCE_DESC Resource(CUarray array) {
        CUDA_RESOURCE_DESC r{};
        r.resType = CU_RESOURCE_TYPE_ARRAY;
        r.res.array.hArray = array;
        return r;
    }
    CUcontext context = nullptr;
};

TEST_F(FakeDriver, ExportsTheBackendsDriverEntries) {
    // RTLD_NOLOAD succeeds only when libcuda.so.1 is already in the process; the reference it adds
    // is dropped by the dlclose at the end.
    void* library = dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    for (const char* name : kCudaDriverEntryNames)
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    Dl_info info{};
    // dladdr names the file that cuInit really lives in, so a real driver behind the same soname
    // would fail the "fake" check below.
    ASSERT_NE(dladdr(dlsym(library, "cuInit"), &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("fake"), std::string::npos) << info.dli_fname;
    dlclose(library);
}

TEST_F(FakeDriver, NothingButVersionAndErrorNamesBeforeInit) {
    // count starts at -1 so the test can see that the refused call left it untouched.
    int count = -1, version = 0;
    EXPECT_EQ(fake->cuDeviceGetCount(&count), CUDA_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(fake->cuDriverGetVersion(&version), CUDA_SUCCESS);
    EXPECT_EQ(version, 13000);
    const char* name = nullptr;
    EXPECT_EQ(fake->cuGetErrorName(CUDA_ERROR_NO_DEVICE, &name), CUDA_SUCCESS);
    EXPECT_STREQ(name, "CUDA_ERROR_NO_DEVICE");
    // Only flag 0 is accepted.
    EXPECT_EQ(fake->cuInit(1), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(fake->cuInit(0), CUDA_SUCCESS);
    EXPECT_EQ(fake->cuDeviceGetCount(&count), CUDA_SUCCESS);
    // With no devices scripted, the fake reports one.
    EXPECT_EQ(count, 1);
    // Codes without a name: unknown ones and scripted ones give null and an error.
    EXPECT_EQ(fake->cuGetErrorName(CUresult(1000), &name), CUDA_ERROR_INVALID_VALUE);
    // A failed lookup resets name to null instead of leaving the earlier "CUDA_ERROR_NO_DEVICE" in
    // place.
    EXPECT_EQ(name, nullptr);
    // Makes a code that normally has a name behave like an unknown one, for callers that must cope
    // with getting no name.
    fake->set_unnamed_error(CUDA_ERROR_NO_DEVICE);
    EXPECT_EQ(fake->cuGetErrorName(CUDA_ERROR_NO_DEVICE, &name), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(name, nullptr);
}

TEST_F(FakeDriver, ScriptedDevicesAndLongNamesUnterminated) {
    // Each entry gives a name and then the compute capability's major and minor, as the 53 check
    // below shows for the second device.
    fake->SetDevices({{"A", 8, 6}, {std::string(300, 'x'), 5, 3}});
    // Marks the driver as initialised without calling cuInit, so the scripted devices can be seen
    // at once.
    fake->set_initialised(1);
    int count = 0, major = 0, minor = 0;
    ASSERT_EQ(fake->cuDeviceGetCount(&count), CUDA_SUCCESS);
    EXPECT_EQ(count, 2);
    CUdevice device = -1;
    // Ordinals run from 0 to count - 1, so 2 is one past the end.
    EXPECT_EQ(fake->cuDeviceGet(&device, 2), CUDA_ERROR_INVALID_DEVICE);
    ASSERT_EQ(fake->cuDeviceGet(&device, 1), CUDA_SUCCESS);
    EXPECT_EQ(fake->cuDeviceGetAttribute(&major, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, device), CUDA_SUCCESS);
    EXPECT_EQ(fake->cuDeviceGetAttribute(&minor, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, device), CUDA_SUCCESS);
    // Device 1 was scripted with 5 and 3, so 5 * 10 + 3 = 53.
    EXPECT_EQ(major * 10 + minor, 53);
    char name[256];
    // Zeroed first, so a terminator written inside the 255 bytes would show up as a NUL and fail
    // the comparison.
    std::memset(name, 0, sizeof(name));
    // A 300-character name goes into 255 bytes: every byte is a name character and none is a
    // terminator, so callers cannot rely on strlen here.
    ASSERT_EQ(fake->cuDeviceGetName(name, 255, 1), CUDA_SUCCESS);
    EXPECT_EQ(std::string(name, 255), std::string(255, 'x')); // no room left for a terminator
    // The short name fits and comes back NUL-terminated, written over the start of the x's.
    ASSERT_EQ(fake->cuDeviceGetName(name, 255, 0), CUDA_SUCCESS);
    EXPECT_STREQ(name, "A");
}

TEST_F(FakeDriver, ContextStacksArePerThreadAndObjectsBelongToTheirContext) {
    Open();
    EXPECT_EQ(fake->current(), context); // create pushes
    CUdeviceptr memory = 0;
    // The allocation belongs to context, not to this thread.
    ASSERT_EQ(fake->cuMemAlloc_v2(&memory, 64), CUDA_SUCCESS);

    // A new thread starts with an empty context stack, even though context is current on the main
    // thread.
    std::thread([&] {
        CUdeviceptr other = 0;
        EXPECT_EQ(fake->cuMemAlloc_v2(&other, 64), CUDA_ERROR_INVALID_CONTEXT);
        EXPECT_EQ(fake->cuCtxPopCurrent_v2(nullptr), CUDA_ERROR_INVALID_CONTEXT);
        // Once context is pushed here, memory made on the main thread can be freed on this one:
        // objects belong to contexts, not to threads.
        ASSERT_EQ(fake->cuCtxPushCurrent_v2(context), CUDA_SUCCESS);
        EXPECT_EQ(fake->cuMemFree_v2(memory), CUDA_SUCCESS);
        CUcontext popped = nullptr;
        // Popping hands back the context it removed.
        EXPECT_EQ(fake->cuCtxPopCurrent_v2(&popped), CUDA_SUCCESS);
        EXPECT_EQ(popped, context);
    }).join();

    CUcontext second = nullptr;
    // Creating the second context pushes it on top of the first, so the depth becomes 2.
    ASSERT_EQ(fake->cuCtxCreate_v2(&second, 0, 0), CUDA_SUCCESS);
    EXPECT_EQ(fake->stack_depth(), 2);
    CUstream stream = nullptr;
    ASSERT_EQ(fake->cuStreamCreate(&stream, 0), CUDA_SUCCESS); // under the second
    // After the pop the first context is current, and to it the stream is a foreign handle.
    ASSERT_EQ(fake->cuCtxPopCurrent_v2(nullptr), CUDA_SUCCESS);
    EXPECT_EQ(fake->cuStreamDestroy_v2(stream), CUDA_ERROR_INVALID_HANDLE);
    ASSERT_EQ(fake->cuCtxPushCurrent_v2(second), CUDA_SUCCESS);
    EXPECT_EQ(fake->cuStreamDestroy_v2(stream), CUDA_SUCCESS);
    EXPECT_EQ(fake->cuCtxDestroy_v2(second), CUDA_SUCCESS); // current: popped with it
    // With the second context gone, the first is back on top.
    EXPECT_EQ(fake->current(), context);
    // A destroyed handle cannot be pushed again.
    EXPECT_EQ(fake->cuCtxPushCurrent_v2(second), CUDA_ERROR_INVALID_CONTEXT);
    Close();
    // Close popped the first context as well, which leaves this thread's stack empty.
    EXPECT_EQ(fake->stack_depth(), 0);
}

// The call log tells which context every call ran under, on which thread.
TEST_F(FakeDriver, CallLogAndScriptedFailures) {
    Open();
    // Clearing the log after Open keeps the context creation out of the three records checked
    // below.
    fake->clear_log();
    // As the calls below show, with 1 and 1 the first call passes, the second fails and the third
    // passes again.
    fake->fail("cuMemAlloc_v2", CUDA_ERROR_OUT_OF_MEMORY, 1, 1);
    CUdeviceptr a = 0, b = 0, c = 0;
    EXPECT_EQ(fake->cuMemAlloc_v2(&a, 16), CUDA_SUCCESS);
    EXPECT_EQ(fake->cuMemAlloc_v2(&b, 16), CUDA_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(b, 0u); // a scripted failure touches nothing
    EXPECT_EQ(fake->cuMemAlloc_v2(&c, 16), CUDA_SUCCESS);
    // The log holds every call since clear_log, the failed one included, each with its result.
    const auto calls = fake->Calls();
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.entry, "cuMemAlloc_v2");
        EXPECT_EQ(call.thread, fake->thread());
        EXPECT_EQ(call.context, context);
    }
    EXPECT_EQ(calls[1].result, CUDA_ERROR_OUT_OF_MEMORY);
    // a and c are live and b was never made, so there are two memories besides the context.
    EXPECT_EQ(fake->LiveObjects(), "1 context, 2 memory");
    // Freeing needs the exact base address; a pointer into the allocation is refused.
    EXPECT_EQ(fake->cuMemFree_v2(a + 4), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(fake->cuMemFree_v2(a), CUDA_SUCCESS);
    // Freeing the same pointer a second time is refused.
    EXPECT_EQ(fake->cuMemFree_v2(a), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(fake->cuMemFree_v2(c), CUDA_SUCCESS);
    // With 0 and -1, every later destroy fails until the script is replaced, and the context stays
    // alive.
    fake->fail("cuCtxDestroy_v2", CUDA_ERROR_UNKNOWN, 0, -1);
    EXPECT_EQ(fake->cuCtxDestroy_v2(context), CUDA_ERROR_UNKNOWN);
    EXPECT_EQ(fake->cuCtxDestroy_v2(context), CUDA_ERROR_UNKNOWN);
    // Replacing the script with success and a count of 0 ends the failures, so Close can destroy
    // the context.
    fake->fail("cuCtxDestroy_v2", CUDA_SUCCESS, 0, 0);
    Close();
}

// Copies land where offsets and pitches say, from host rows into arrays and back.
TEST_F(FakeDriver, CopiesHonourOffsetsAndPitches) {
    Open();
    // Eight one-channel elements of 2 bytes give 16 bytes a row, 64 bytes in all.
    CUarray array = NewArray(8, 4, CU_AD_FORMAT_UNSIGNED_INT16, 1); // rows of 16 bytes
    // Three host rows with a pitch of 20; byte i holds i, so each position can be told apart.
    std::vector<uint8_t> host(3 * 20, 0);
    for (size_t i = 0; i < host.size(); ++i)
        host[i] = uint8_t(i);
    CUDA_MEMCPY2D up{};
    up.srcMemoryType = CU_MEMORYTYPE_HOST;
    up.srcHost = host.data();
    // The source starts at row 1, byte 2; the destination starts at row 2, byte 4; each of the 2
    // rows carries 6 bytes.
    up.srcXInBytes = 2, up.srcY = 1, up.srcPitch = 20;
    up.dstMemoryType = CU_MEMORYTYPE_ARRAY;
    up.dstArray = array;
    up.dstXInBytes = 4, up.dstY = 2;
    up.WidthInBytes = 6, up.Height = 2;
    ASSERT_EQ(fake->cuMemcpy2D_v2(&up), CUDA_SUCCESS);
    // Filled with 0xEE, so any byte the read leaves uncovered would show.
    std::vector<uint8_t> back(64, 0xEE);
    // Reads the whole array from offset 0, row after row with no padding between rows.
    ASSERT_EQ(fake->cuMemcpyAtoH_v2(back.data(), array, 0, back.size()), CUDA_SUCCESS);
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 16; ++x) {
            // The copy covers rows 2 and 3, bytes 4 to 9.
            const bool inside = y >= 2 && x >= 4 && x < 10;
            // For example, y=2 and x=4 give host[(0 + 1) * 20 + 2 + 0] = host[22] = 22. Every byte
            // outside the copy reads 0, so a new array starts zeroed.
            const uint8_t expected = inside ? host[(y - 2 + 1) * 20 + 2 + (x - 4)] : 0;
            EXPECT_EQ(back[y * 16 + x], expected) << x << ", " << y;
        }
    FakeCudaArray info{};
    // The control exposes the array's storage directly, and it matches what the driver read back.
    ASSERT_TRUE(fake->array(array, &info));
    EXPECT_EQ(info.size, 64u);
    EXPECT_EQ(std::memcmp(info.bytes, back.data(), 64), 0);

    // Device memory the test writes through the control comes back through the driver.
    CUdeviceptr memory = 0;
    ASSERT_EQ(fake->cuMemAlloc_v2(&memory, 32), CUDA_SUCCESS);
    size_t available = 0;
    // The control takes an address inside an allocation: 8 bytes into a 32-byte block leaves 24
    // available.
    uint8_t* bytes = fake->memory(memory + 8, &available);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(available, 24u);
    // Writing through the control and reading through the driver shows that both use the same
    // storage.
    bytes[0] = 0x5A;
    uint8_t read[24] = {};
    ASSERT_EQ(fake->cuMemcpyDtoH_v2(read, memory + 8, sizeof(read)), CUDA_SUCCESS);
    EXPECT_EQ(read[0], 0x5A);
    EXPECT_EQ(fake->cuMemFree_v2(memory), CUDA_SUCCESS);
    EXPECT_EQ(fake->cuArrayDestroy(array), CUDA_SUCCESS);
    Close();
}

TEST_F(FakeDriver, TexturesAndSurfacesAreIdsWithTheirDescriptors) {
    Open();
    CUarray plain = NewArray(4, 4, CU_AD_FORMAT_UNSIGNED_INT8, 4);
    // Only an array made with CUDA_ARRAY3D_SURFACE_LDST can back a surface, as the refusal below
    // shows.
    CUarray surfaceCapable = NewArray(4, 4, CU_AD_FORMAT_UNSIGNED_INT8, 4, CUDA_ARRAY3D_SURFACE_LDST);
    const CUDA_RESOURCE_DESC resource = Resource(plain);
    CUDA_TEXTURE_DESC description{};
    description.addressMode[0] = description.addressMode[1] = CU_TR_ADDRESS_MODE_CLAMP;
    description.filterMode = CU_TR_FILTER_MODE_POINT;
    CUtexObject texture = 0;
    ASSERT_EQ(fake->cuTexObjectCreate(&texture, &resource, &description, nullptr), CUDA_SUCCESS);
    EXPECT_NE(texture, 0u);
    FakeCudaTexture info{};
    ASSERT_TRUE(fake->texture(texture, &info));
    EXPECT_EQ(info.resource.res.array.hArray, plain);
    EXPECT_EQ(info.texture.filterMode, CU_TR_FILTER_MODE_POINT);
    // The texture records the context that was current when it was made.
    EXPECT_EQ(info.context, context);

    CUsurfObject surface = 0;
    EXPECT_EQ(fake->cuSurfObjectCreate(&surface, &resource), CUDA_ERROR_INVALID_VALUE);
    const CUDA_RESOURCE_DESC capable = Resource(surfaceCapable);
    ASSERT_EQ(fake->cuSurfObjectCreate(&surface, &capable), CUDA_SUCCESS);
    // Surface and texture handles differ, so the two lookups below cannot be mixed up.
    EXPECT_NE(surface, texture);
    FakeCudaSurface surfaceInfo{};
    ASSERT_TRUE(fake->surface(surface, &surfaceInfo));
    EXPECT_EQ(surfaceInfo.resource.res.array.hArray, surfaceCapable);

    EXPECT_EQ(fake->cuArrayDestroy(plain), CUDA_ERROR_INVALID_VALUE); // its texture still reads it
    EXPECT_EQ(fake->cuTexObjectDestroy(texture), CUDA_SUCCESS);
    // A second destroy of the same texture is refused.
    EXPECT_EQ(fake->cuTexObjectDestroy(texture), CUDA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(fake->cuSurfObjectDestroy(surface), CUDA_SUCCESS);
    EXPECT_EQ(fake->cuArrayDestroy(plain), CUDA_SUCCESS);
    EXPECT_EQ(fake->cuArrayDestroy(surfaceCapable), CUDA_SUCCESS);
    Close();
}

// Modules load NUL-terminated PTX; launches keep every parameter's bytes, sized by the PTX.
TEST_F(FakeDriver, LaunchesRecordParameterBytesAndCallTheHook) {
    Open();
    CUmodule module = nullptr;
    // The module image is a NUL-terminated string, and module_image gives back the same text.
    ASSERT_EQ(fake->cuModuleLoadData(&module, kPtx), CUDA_SUCCESS);
    EXPECT_STREQ(fake->module_image(module), kPtx);
    CUfunction function = nullptr, again = nullptr;
    // Functions are looked up by the entry names in the PTX.
    EXPECT_EQ(fake->cuModuleGetFunction(&function, module, "Missing"), CUDA_ERROR_NOT_FOUND);
    ASSERT_EQ(fake->cuModuleGetFunction(&function, module, "Kernel"), CUDA_SUCCESS);
    ASSERT_EQ(fake->cuModuleGetFunction(&again, module, "Kernel"), CUDA_SUCCESS);
    // Looking up the same name twice gives the same handle.
    EXPECT_EQ(function, again);
    int minGrid = 0, block = 0;
    ASSERT_EQ(fake->cuOccupancyMaxPotentialBlockSize(&minGrid, &block, function, nullptr, 0, 0), CUDA_SUCCESS);
    // With no occupancy scripted, the fake suggests 256 threads a block; set_occupancy overrides
    // this per kernel name.
    EXPECT_EQ(block, 256);
    fake->set_occupancy("Kernel", 640);
    ASSERT_EQ(fake->cuOccupancyMaxPotentialBlockSize(&minGrid, &block, function, nullptr, 0, 0), CUDA_SUCCESS);
    EXPECT_EQ(block, 640);

    CUdeviceptr out = 0;
    ASSERT_EQ(fake->cuMemAlloc_v2(&out, 4), CUDA_SUCCESS);
    float matrix[16];
    for (int i = 0; i < 16; ++i)
        matrix[i] = float(i);
    // -0.0f has its sign bit set, so the byte comparison below catches any conversion that loses
    // it, which a float comparison with 0.0 would miss.
    float scale = -0.0f;
    int dims[2] = {1920, 1080};
    // Each entry points at one argument's bytes: the matrix array decays to a pointer to its 64
    // bytes, dims to a pointer to its 8.
    void* params[] = {&out, matrix, &scale, dims};
    // The hook lambda captures nothing, so it receives the fake and the call counter through its
    // user pointer.
    struct Hooked {
        FakeCuda* fake;
        int calls = 0;
    } hooked{fake};
    fake->set_launch_hook(
        [](const FakeCudaLaunch* launch, void* user) {
            auto* h = static_cast<Hooked*>(user);
            ++h->calls;
            CUdeviceptr target = 0;
            // parameters[0] holds the copied bytes of out's device pointer; memcpy reads them
            // without any alignment assumption.
            std::memcpy(&target, launch->parameters[0], sizeof(target));
            // Writes 0x7F into the four bytes that pointer names; the read after the launch sees
            // them.
            std::memset(h->fake->memory(target, nullptr), 0x7F, 4);
        },
        &hooked);
    CUstream stream = nullptr;
    ASSERT_EQ(fake->cuStreamCreate(&stream, 0), CUDA_SUCCESS);
    // 60 blocks of 32 threads and 135 blocks of 8 cover 1920 by 1080 exactly.
    ASSERT_EQ(fake->cuLaunchKernel(function, 60, 135, 1, 32, 8, 1, 0, stream, params, nullptr), CUDA_SUCCESS);
    EXPECT_EQ(hooked.calls, 1);
    const auto launches = fake->Launches();
    ASSERT_EQ(launches.size(), 1u);
    const auto& launch = launches[0];
    EXPECT_EQ(launch.function, "Kernel");
    EXPECT_EQ(launch.context, context);
    EXPECT_EQ(launch.stream, stream);
    EXPECT_EQ(launch.grid, (std::array<unsigned, 3>{60, 135, 1}));
    EXPECT_EQ(launch.block, (std::array<unsigned, 3>{32, 8, 1}));
    ASSERT_EQ(launch.parameters.size(), 4u);
    // Parameter sizes follow the PTX declarations: 8, 64, 4 and 8 bytes.
    EXPECT_EQ(launch.parameters[0].size(), 8u);
    EXPECT_EQ(std::memcmp(launch.parameters[1].data(), matrix, 64), 0);
    EXPECT_EQ(std::memcmp(launch.parameters[2].data(), &scale, 4), 0);
    EXPECT_EQ(std::memcmp(launch.parameters[3].data(), dims, 8), 0);
    uint8_t written[4] = {};
    ASSERT_EQ(fake->cuMemcpyDtoH_v2(written, out, 4), CUDA_SUCCESS);
    // Byte 3 is the last of the four the hook wrote.
    EXPECT_EQ(written[3], 0x7F);

    // Clears the hook before the test ends, since it points at hooked, a local variable.
    fake->set_launch_hook(nullptr, nullptr);
    EXPECT_EQ(fake->cuStreamDestroy_v2(stream), CUDA_SUCCESS);
    EXPECT_EQ(fake->cuMemFree_v2(out), CUDA_SUCCESS);
    EXPECT_EQ(fake->cuModuleUnload(module), CUDA_SUCCESS);
    // After the unload, the module's function handle is stale and refused.
    EXPECT_EQ(fake->cuLaunchKernel(function, 1, 1, 1, 1, 1, 1, 0, nullptr, params, nullptr), CUDA_ERROR_INVALID_HANDLE);
    Close();
}

// Each refusal on its own, in a fresh context: what the call returns and that nothing was made.
struct Refusal {
    // Labels the case in the SCOPED_TRACE output.
    const char* what;
    CUresult expected;
    // Receives the fake and the context Open made, and returns the result checked against
    // expected.
    std::function<CUresult(FakeCuda&, CUcontext)> call;
};

TEST_F(FakeDriver, RefusesWhatOurCodeCouldGetWrong) {
    // Returns the create result together with the handle so cases can destroy the array later; a
    // height of 0 makes a 1D array.
    auto array2D = [](FakeCuda& f, CUarray_format format, unsigned channels, size_t height = 4, unsigned flags = 0) {
        CUDA_ARRAY3D_DESCRIPTOR d{};
        d.Width = 4, d.Height = height, d.Format = format, d.NumChannels = channels, d.Flags = flags;
        CUarray a = nullptr;
        const CUresult r = f.cuArray3DCreate_v2(&a, &d);
        return std::make_pair(r, a);
    };
    // Creating the second context pushes it, make runs under it, and popping makes the first
    // current again; the caller gets the second context back to clean up.
    auto otherContext = [](FakeCuda& f, auto make) {
        // Made under a second context, used under the first.
        CUcontext second = nullptr;
        f.cuCtxCreate_v2(&second, 0, 0);
        auto object = make();
        f.cuCtxPopCurrent_v2(nullptr);
        return std::make_pair(second, object);
    };
    uint8_t host[64] = {};
    // Each case frees what it made, so the LiveObjects check below can find any leftover.
    const std::vector<Refusal> refusals = {
        {"three channels", CUDA_ERROR_INVALID_VALUE,
         [&](FakeCuda& f, CUcontext) { return array2D(f, CU_AD_FORMAT_UNSIGNED_INT8, 3).first; }},
        {"float elements", CUDA_ERROR_INVALID_VALUE,
         [&](FakeCuda& f, CUcontext) { return array2D(f, CU_AD_FORMAT_FLOAT, 1).first; }},
        {"layered flag", CUDA_ERROR_INVALID_VALUE,
         [&](FakeCuda& f, CUcontext) { return array2D(f, CU_AD_FORMAT_UNSIGNED_INT8, 1, 4, CUDA_ARRAY3D_LAYERED).first; }},
        {"zero bytes", CUDA_ERROR_INVALID_VALUE,
         [](FakeCuda& f, CUcontext) {
             CUdeviceptr p = 0;
             return f.cuMemAlloc_v2(&p, 0);
         }},
        {"no current context", CUDA_ERROR_INVALID_CONTEXT,
         [](FakeCuda& f, CUcontext) {
             // Pops the context Open pushed, so the allocation finds an empty stack.
             f.cuCtxPopCurrent_v2(nullptr);
             CUdeviceptr p = 0;
             const CUresult r = f.cuMemAlloc_v2(&p, 4);
             return r;
         }},
        {"stream of another context", CUDA_ERROR_INVALID_HANDLE,
         [&](FakeCuda& f, CUcontext) {
             CUstream stream = nullptr;
             auto [second, made] = otherContext(f, [&] { return f.cuStreamCreate(&stream, 0); });
             // The stream belongs to the second context but is used under the first; afterwards it
             // is destroyed under its own context.
             const CUresult r = f.cuStreamSynchronize(stream);
             f.cuCtxPushCurrent_v2(second);
             f.cuStreamDestroy_v2(stream);
             f.cuCtxDestroy_v2(second);
             return r;
         }},
        {"per-thread default stream", CUDA_ERROR_INVALID_HANDLE,
         [](FakeCuda& f, CUcontext) { return f.cuStreamSynchronize(CU_STREAM_PER_THREAD); }},
        {"short host pitch", CUDA_ERROR_INVALID_VALUE,
         [&](FakeCuda& f, CUcontext) {
             auto [r, a] = array2D(f, CU_AD_FORMAT_UNSIGNED_INT8, 1);
             CUDA_MEMCPY2D c{};
             // Starting at byte 1, a row of 4 bytes needs 5 bytes, one more than srcPitch allows.
             c.srcMemoryType = CU_MEMORYTYPE_HOST, c.srcHost = host, c.srcXInBytes = 1, c.srcPitch = 4;
             c.dstMemoryType = CU_MEMORYTYPE_ARRAY, c.dstArray = a;
             c.WidthInBytes = 4, c.Height = 2;
             r = f.cuMemcpy2D_v2(&c);
             f.cuArrayDestroy(a);
             return r;
         }},
        {"past the array's last row", CUDA_ERROR_INVALID_VALUE,
         [&](FakeCuda& f, CUcontext) {
             auto [r, a] = array2D(f, CU_AD_FORMAT_UNSIGNED_INT8, 1);
             CUDA_MEMCPY2D c{};
             c.srcMemoryType = CU_MEMORYTYPE_HOST, c.srcHost = host, c.srcPitch = 4;
             // Starting at row 1, 4 rows would reach row 4, which a 4-row array lacks.
             c.dstMemoryType = CU_MEMORYTYPE_ARRAY, c.dstArray = a, c.dstY = 1;
             c.WidthInBytes = 4, c.Height = 4;
             r = f.cuMemcpy2D_v2(&c);
             f.cuArrayDestroy(a);
             return r;
         }},
        {"half an element", CUDA_ERROR_INVALID_VALUE,
         [&](FakeCuda& f, CUcontext) {
             auto [r, a] = array2D(f, CU_AD_FORMAT_UNSIGNED_INT16, 1);
             CUDA_MEMCPY2D c{};
             c.srcMemoryType = CU_MEMORYTYPE_ARRAY, c.srcArray = a;
             c.dstMemoryType = CU_MEMORYTYPE_HOST, c.dstHost = host, c.dstPitch = 8;
             // 3 bytes of 2-byte elements is one and a half elements.
             c.WidthInBytes = 3, c.Height = 1;
             r = f.cuMemcpy2D_v2(&c);
             f.cuArrayDestroy(a);
             return r;
         }},
        {"a 1D array read past its end", CUDA_ERROR_INVALID_VALUE,
         [&](FakeCuda& f, CUcontext) {
             // Height 0 makes a 1D array of 4 elements of 4 channels of 2 bytes, 32 bytes in all;
             // reading 32 from offset 2 runs 2 bytes past its end.
             auto [r, a] = array2D(f, CU_AD_FORMAT_UNSIGNED_INT16, 4, 0);
             r = f.cuMemcpyAtoH_v2(host, a, 2, 32);
             f.cuArrayDestroy(a);
             return r;
         }},
        {"device memory read past its end", CUDA_ERROR_INVALID_VALUE,
         [&](FakeCuda& f, CUcontext) {
             CUdeviceptr p = 0;
             f.cuMemAlloc_v2(&p, 16);
             // Offset 8 plus 9 bytes is 17, one more than the 16 allocated.
             const CUresult r = f.cuMemcpyDtoH_v2(host, p + 8, 9);
             f.cuMemFree_v2(p);
             return r;
         }},
        {"a host address taken for device memory", CUDA_ERROR_INVALID_VALUE,
         [&](FakeCuda& f, CUcontext) {
             // A host address cast to a device pointer matches no allocation.
             return f.cuMemcpyDtoH_v2(host + 8, CUdeviceptr(reinterpret_cast<uintptr_t>(host)), 8);
         }},
        {"device memory taken for a host address", CUDA_ERROR_INVALID_VALUE,
         [&](FakeCuda& f, CUcontext) {
             CUdeviceptr p = 0;
             f.cuMemAlloc_v2(&p, 16);
             auto [r, a] = array2D(f, CU_AD_FORMAT_UNSIGNED_INT8, 1);
             r = f.cuMemcpyHtoA_v2(a, 0, reinterpret_cast<void*>(uintptr_t(p)), 4);
             f.cuArrayDestroy(a);
             f.cuMemFree_v2(p);
             return r;
         }},
        {"memory of another context", CUDA_ERROR_INVALID_HANDLE,
         [&](FakeCuda& f, CUcontext) {
             CUdeviceptr p = 0;
             auto [second, made] = otherContext(f, [&] { return f.cuMemAlloc_v2(&p, 16); });
             const CUresult r = f.cuMemcpyDtoH_v2(host, p, 4);
             f.cuCtxPushCurrent_v2(second);
             f.cuMemFree_v2(p);
             f.cuCtxDestroy_v2(second);
             return r;
         }},
        {"a texture through a resource view", CUDA_ERROR_INVALID_VALUE,
         [&](FakeCuda& f, CUcontext) {
             auto [r, a] = array2D(f, CU_AD_FORMAT_UNSIGNED_INT8, 1);
             CUDA_RESOURCE_DESC res{};
             res.resType = CU_RESOURCE_TYPE_ARRAY, res.res.array.hArray = a;
             CUDA_TEXTURE_DESC tex{};
             CUDA_RESOURCE_VIEW_DESC view{};
             CUtexObject t = 0;
             // A resource view is refused even when all its fields are zero.
             r = f.cuTexObjectCreate(&t, &res, &tex, &view);
             f.cuArrayDestroy(a);
             return r;
         }},
        {"malformed PTX", CUDA_ERROR_INVALID_PTX,
         [](FakeCuda& f, CUcontext) {
             CUmodule m = nullptr;
             // The entry's parameter list never closes, so the PTX does not parse.
             return f.cuModuleLoadData(&m, ".version 9.0\n.target sm_75\n.visible .entry K(\n.param .u64 K_param_0\n");
         }},
        {"PTX 9 on a 12.8 driver", CUDA_ERROR_UNSUPPORTED_PTX_VERSION,
         [](FakeCuda& f, CUcontext) {
             // A driver that reports 12080 refuses kPtx's .version 9.0.
             f.set_driver_version(12080);
             CUmodule m = nullptr;
             return f.cuModuleLoadData(&m, kPtx);
         }},
        {"PTX for a newer device", CUDA_ERROR_NO_BINARY_FOR_GPU,
         [](FakeCuda& f, CUcontext) {
             CUmodule m = nullptr;
             // The same PTX with its target changed to sm_86 is refused by the fake's default
             // device.
             const std::string ptx = std::string(kPtx).replace(std::string(kPtx).find("sm_75"), 5, "sm_86");
             return f.cuModuleLoadData(&m, ptx.c_str());
         }},
        {"an empty grid", CUDA_ERROR_INVALID_VALUE,
         [](FakeCuda& f, CUcontext) {
             CUmodule m = nullptr;
             CUfunction k = nullptr;
             f.cuModuleLoadData(&m, kPtx);
             f.cuModuleGetFunction(&k, m, "Empty");
             // A grid x of 0 launches nothing and is refused.
             const CUresult r = f.cuLaunchKernel(k, 0, 1, 1, 32, 8, 1, 0, nullptr, nullptr, nullptr);
             f.cuModuleUnload(m);
             return r;
         }},
        {"more than 1024 threads a block", CUDA_ERROR_INVALID_VALUE,
         [](FakeCuda& f, CUcontext) {
             CUmodule m = nullptr;
             CUfunction k = nullptr;
             f.cuModuleLoadData(&m, kPtx);
             f.cuModuleGetFunction(&k, m, "Empty");
             // 64 * 17 = 1088 threads a block, more than 1024.
             const CUresult r = f.cuLaunchKernel(k, 1, 1, 1, 64, 17, 1, 0, nullptr, nullptr, nullptr);
             f.cuModuleUnload(m);
             return r;
         }},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        // Each case starts from a freshly reset fake with a new context of its own.
        fake->reset();
        Open();
        const CUresult result = refusal.call(*fake, context);
        EXPECT_EQ(result, refusal.expected);
        // Pops whatever is on top and pushes context again, so Close destroys it even if the case
        // popped it.
        fake->cuCtxPopCurrent_v2(nullptr);
        fake->cuCtxPushCurrent_v2(context);
        Close();
        // An empty string means no live objects remain.
        EXPECT_EQ(fake->LiveObjects(), "");
        fake->cuCtxPopCurrent_v2(nullptr);
    }
}

// A context destroyed before its objects leaves them alive, for the leftover check to report.
TEST_F(FakeDriver, ObjectsOutliveTheirDestroyedContext) {
    Open();
    CUdeviceptr memory = 0;
    ASSERT_EQ(fake->cuMemAlloc_v2(&memory, 8), CUDA_SUCCESS);
    Close();
    // The memory survives its context's destruction, and LiveObjects still lists it.
    EXPECT_EQ(fake->LiveObjects(), "1 memory");
    // The reset drops this deliberate leftover, so the leftover check does not report it.
    fake->reset();
}

// NVRTC initialises a libcuda.so.1 it finds loaded and asks it for export tables: with the fake loaded
// it must compile as before, and the fake must stay as the test left it.
TEST_F(FakeDriver, NvrtcCompilesBesideItAndLeavesItUninitialised) {
    void* nvrtc = dlopen("libnvrtc.so.13", RTLD_NOW | RTLD_LOCAL);
    if (!nvrtc)
        GTEST_SKIP() << "no NVRTC 13";
    using Create = int (*)(void**, const char*, const char*, int, const char* const*, const char* const*);
    using Compile = int (*)(void*, int, const char* const*);
    using Destroy = int (*)(void**);
    const auto create = reinterpret_cast<Create>(dlsym(nvrtc, "nvrtcCreateProgram"));
    const auto compile = reinterpret_cast<Compile>(dlsym(nvrtc, "nvrtcCompileProgram"));
    const auto destroy = reinterpret_cast<Destroy>(dlsym(nvrtc, "nvrtcDestroyProgram"));
    ASSERT_TRUE(create && compile && destroy);
    void* program = nullptr;
    // The kernel source is named "K.cu" and given no headers.
    ASSERT_EQ(create(&program, "extern \"C\" __global__ void K(int* o) { *o = 1; }", "K.cu", 0, nullptr, nullptr), 0);
    const char* options[] = {"--gpu-architecture=compute_75"};
    EXPECT_EQ(compile(program, 1, options), 0);
    destroy(&program);
    // No cuInit appears in the fake's log, and the driver still answers
    // CUDA_ERROR_NOT_INITIALIZED, so its state is as the test left it.
    EXPECT_EQ(fake->CallCount("cuInit"), 0);
    int count = 0;
    EXPECT_EQ(fake->cuDeviceGetCount(&count), CUDA_ERROR_NOT_INITIALIZED);
}

TEST(PtxEntries, ReadsVersionTargetAndParameterSizes) {
    const auto module = ParsePtx(kPtx);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->versionMajor, 9);
    EXPECT_EQ(module->versionMinor, 0);
    EXPECT_EQ(module->targetArch, 75);
    // .u64 gives 8 bytes, .b8[64] gives 64, .f32 gives 4 and .b8[8] gives 8.
    EXPECT_EQ(module->entries.at("Kernel"), (std::vector<size_t>{8, 64, 4, 8}));
    EXPECT_TRUE(module->entries.at("Empty").empty());
    // A version that is not a number makes the parse fail.
    EXPECT_FALSE(ParsePtx(WithVersion("x.0")));
    EXPECT_FALSE(ParsePtx("\x7f" "ELF"));
    // A parameter with a type but no name makes the parse fail.
    EXPECT_FALSE(ParsePtx(".version 9.0\n.target sm_75\n.entry K(.param .u64)\n"));
    // Input that does not parse gives no sizes at all.
    EXPECT_TRUE(EntryParameterSizes("garbage").empty());
}

} // namespace
