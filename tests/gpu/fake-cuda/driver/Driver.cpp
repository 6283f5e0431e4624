// Driver entries for initialisation, devices, contexts, streams, events, modules and launches. Stricter
// than a driver where our code could be wrong: nothing works before cuInit, every object call needs a
// current context and an object of that context, flags our code never passes are refused.
#include "State.h"

#include <cudaTypedefs.h>
#include <dlfcn.h>

#include <cstring>
#include <type_traits>

#include "fixtures/gpu/PtxEntries.h"

using namespace fakecuda;

namespace {

// These are the names cuGetErrorName can return. A code missing from the table gets
// CUDA_ERROR_INVALID_VALUE.
const struct {
    CUresult code;
    const char* name;
} kErrorNames[] = {
    {CUDA_SUCCESS, "CUDA_SUCCESS"},
    {CUDA_ERROR_INVALID_VALUE, "CUDA_ERROR_INVALID_VALUE"},
    {CUDA_ERROR_OUT_OF_MEMORY, "CUDA_ERROR_OUT_OF_MEMORY"},
    {CUDA_ERROR_NOT_INITIALIZED, "CUDA_ERROR_NOT_INITIALIZED"},
    {CUDA_ERROR_DEINITIALIZED, "CUDA_ERROR_DEINITIALIZED"},
    {CUDA_ERROR_STUB_LIBRARY, "CUDA_ERROR_STUB_LIBRARY"},
    {CUDA_ERROR_NO_DEVICE, "CUDA_ERROR_NO_DEVICE"},
    {CUDA_ERROR_INVALID_DEVICE, "CUDA_ERROR_INVALID_DEVICE"},
    {CUDA_ERROR_INVALID_IMAGE, "CUDA_ERROR_INVALID_IMAGE"},
    {CUDA_ERROR_INVALID_CONTEXT, "CUDA_ERROR_INVALID_CONTEXT"},
    {CUDA_ERROR_NO_BINARY_FOR_GPU, "CUDA_ERROR_NO_BINARY_FOR_GPU"},
    {CUDA_ERROR_INVALID_PTX, "CUDA_ERROR_INVALID_PTX"},
    {CUDA_ERROR_UNSUPPORTED_PTX_VERSION, "CUDA_ERROR_UNSUPPORTED_PTX_VERSION"},
    {CUDA_ERROR_FILE_NOT_FOUND, "CUDA_ERROR_FILE_NOT_FOUND"},
    {CUDA_ERROR_INVALID_HANDLE, "CUDA_ERROR_INVALID_HANDLE"},
    {CUDA_ERROR_NOT_FOUND, "CUDA_ERROR_NOT_FOUND"},
    {CUDA_ERROR_NOT_READY, "CUDA_ERROR_NOT_READY"},
    {CUDA_ERROR_ILLEGAL_ADDRESS, "CUDA_ERROR_ILLEGAL_ADDRESS"},
    {CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES, "CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES"},
    {CUDA_ERROR_LAUNCH_FAILED, "CUDA_ERROR_LAUNCH_FAILED"},
    {CUDA_ERROR_NOT_SUPPORTED, "CUDA_ERROR_NOT_SUPPORTED"},
    {CUDA_ERROR_UNKNOWN, "CUDA_ERROR_UNKNOWN"},
};

// The oldest driver that takes PTX of an ISA version (PTX 9.x came with 13.x, 8.x with 12.x, 7.x with
// 11.x; 8.6 to 8.8 skipped 12.6).
int DriverForPtx(int major, int minor) {
    // PTX 9.0 gives 13000, 9.1 gives 13010 and 10.0 gives 14000.
    if (major >= 9)
        return 13000 + (major - 9) * 1000 + 10 * minor;
    // From minor 6 up, the minor is shifted by one: 8.5 gives 12050, but 8.6 gives 12070 and 8.8
    // gives 12090.
    if (major == 8)
        return 12000 + 10 * (minor >= 6 ? minor + 1 : minor);
    if (major == 7)
        return 11000 + 10 * minor;
    // Any ISA below 7.x needs only 10000.
    return 10000;
}

// Valid ordinals run from 0 to one less than the count given to fakecuda_set_devices. The negative
// test runs first, so the size_t cast never turns a negative ordinal into a huge index.
CUresult RequireDevice(CUdevice device) {
    if (device < 0 || size_t(device) >= Get().devices.size())
        return CUDA_ERROR_INVALID_DEVICE;
    return CUDA_SUCCESS;
}

// Streams may be 0 (the legacy default stream) or one of the current context; the special handles
// for the per-thread default stream are refused with the rest.
CUresult RequireStream(CUstream stream) {
    uint64_t context = 0;
    // The current context is checked before the stream, so without one even stream 0 fails with
    // RequireCurrent's error.
    if (const CUresult r = RequireCurrent(context))
        return r;
    if (!stream)
        return CUDA_SUCCESS;
    Plain* s = nullptr;
    // A nonzero handle must be in the streams table, and Find's result is passed back unchanged.
    return Find(Get().streams, Id(stream), s);
}

} // namespace

// ---- Initialisation and devices --------------------------------------------------------------------

// NVRTC initialises a driver it finds loaded in the process, to ask it for its export tables. That call
// is not our code's: it neither initialises the fake nor counts as "cuInit" in the call log.
FAKECUDA_EXPORT CUresult cuInit(unsigned int flags) {
    // The return address lies in the caller's code, so dladdr names the shared object that made
    // the call. If dladdr fails or the path lacks libnvrtc, the call is treated as our code's.
    Dl_info caller{};
    if (dladdr(__builtin_return_address(0), &caller) && caller.dli_fname && std::strstr(caller.dli_fname, "libnvrtc"))
        return Call("cuInit from NVRTC", false, [] { return CUDA_SUCCESS; });
    return Call("cuInit", false, [&] {
        // Only flags 0 are taken, and a refused call leaves the fake uninitialised.
        if (flags != 0)
            return CUDA_ERROR_INVALID_VALUE;
        Get().initialised = true;
        return CUDA_SUCCESS;
    });
}

FAKECUDA_EXPORT CUresult cuDriverGetVersion(int* version) {
    // Reports the version scripted with fakecuda_set_driver_version. cuModuleLoadData compares
    // each PTX against the same value.
    return Call("cuDriverGetVersion", false, [&] {
        if (!version)
            return CUDA_ERROR_INVALID_VALUE;
        *version = Get().driverVersion;
        return CUDA_SUCCESS;
    });
}

FAKECUDA_EXPORT CUresult cuGetErrorName(CUresult error, const char** name) {
    // *name is cleared before any lookup, so every failure after the null check leaves it null.
    return Call("cuGetErrorName", false, [&] {
        if (!name)
            return CUDA_ERROR_INVALID_VALUE;
        *name = nullptr;
        // Read as a plain number: a code outside the enumeration is ours to refuse, not undefined.
        int code = 0;
        std::memcpy(&code, &error, sizeof(code));
        // The scripted set is checked before the table, so a code given to
        // fakecuda_set_unnamed_error is refused even though the table names it.
        if (Get().unnamedErrors.count(code))
            return CUDA_ERROR_INVALID_VALUE;
        for (const auto& e : kErrorNames)
            if (int(e.code) == code) {
                *name = e.name;
                return CUDA_SUCCESS;
            }
        return CUDA_ERROR_INVALID_VALUE;
    });
}

FAKECUDA_EXPORT CUresult cuDeviceGetCount(int* count) {
    return Call("cuDeviceGetCount", true, [&] {
        if (!count)
            return CUDA_ERROR_INVALID_VALUE;
        *count = int(Get().devices.size());
        return CUDA_SUCCESS;
    });
}

FAKECUDA_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    return Call("cuDeviceGet", true, [&] {
        if (!device)
            return CUDA_ERROR_INVALID_VALUE;
        if (const CUresult r = RequireDevice(ordinal))
            return r;
        *device = ordinal;
        return CUDA_SUCCESS;
    });
}

// A name as long as the buffer or longer fills it without a terminating zero.
FAKECUDA_EXPORT CUresult cuDeviceGetName(char* name, int length, CUdevice device) {
    return Call("cuDeviceGetName", true, [&] {
        if (!name || length <= 0)
            return CUDA_ERROR_INVALID_VALUE;
        if (const CUresult r = RequireDevice(device))
            return r;
        const char* text = Get().devices[size_t(device)].name;
        const size_t size = std::strlen(text);
        // With the name "GPU", a length of 4 copies four bytes including the terminator. A length
        // of 3 copies only the three letters.
        if (size < size_t(length))
            std::memcpy(name, text, size + 1);
        else
            std::memcpy(name, text, size_t(length));
        return CUDA_SUCCESS;
    });
}

FAKECUDA_EXPORT CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute, CUdevice device) {
    return Call("cuDeviceGetAttribute", true, [&] {
        if (!value)
            return CUDA_ERROR_INVALID_VALUE;
        if (const CUresult r = RequireDevice(device))
            return r;
        const FakeCudaDevice& d = Get().devices[size_t(device)];
        switch (attribute) {
        case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR: *value = d.major; return CUDA_SUCCESS;
        case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR: *value = d.minor; return CUDA_SUCCESS;
        default: return CUDA_ERROR_INVALID_VALUE; // nothing else is scripted
        }
    });
}

// ---- Contexts ---------------------------------------------------------------------------------------

FAKECUDA_EXPORT CUresult cuCtxCreate_v2(CUcontext* context, unsigned int flags, CUdevice device) {
    return Call("cuCtxCreate_v2", true, [&] {
        if (!context)
            return CUDA_ERROR_INVALID_VALUE;
        if (const CUresult r = RequireDevice(device))
            return r;
        // The new context is pushed on Stack(), the same stack cuCtxPopCurrent_v2 pops and
        // cuCtxDestroy_v2 checks.
        const uint64_t id = NewHandle();
        Get().contexts[id] = Context{device};
        Stack().push_back(id);
        *context = As<CUcontext>(id);
        return CUDA_SUCCESS;
    });
}

// Objects left in the context stay counted as live: destroying a context before its objects is a fault.
FAKECUDA_EXPORT CUresult cuCtxDestroy_v2(CUcontext context) {
    return Call("cuCtxDestroy_v2", true, [&] {
        if (!Get().contexts.erase(Id(context)))
            return CUDA_ERROR_INVALID_CONTEXT;
        auto& stack = Stack();
        // The id is popped only when it is on top. Below the top, or on another thread's stack, it
        // stays as an id with no context behind it.
        if (!stack.empty() && stack.back() == Id(context))
            stack.pop_back();
        return CUDA_SUCCESS;
    });
}

FAKECUDA_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext context) {
    return Call("cuCtxPushCurrent_v2", true, [&] {
        if (!Get().contexts.count(Id(context)))
            return CUDA_ERROR_INVALID_CONTEXT;
        Stack().push_back(Id(context));
        return CUDA_SUCCESS;
    });
}

FAKECUDA_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* context) {
    // A null out pointer still pops and discards the id. An empty stack is an error.
    return Call("cuCtxPopCurrent_v2", true, [&] {
        auto& stack = Stack();
        if (stack.empty())
            return CUDA_ERROR_INVALID_CONTEXT;
        if (context)
            *context = As<CUcontext>(stack.back());
        stack.pop_back();
        return CUDA_SUCCESS;
    });
}

// ---- Streams and events: ids; work completes when it is issued -----------------------------------------

FAKECUDA_EXPORT CUresult cuStreamCreate(CUstream* stream, unsigned int flags) {
    return Call("cuStreamCreate", true, [&] {
        uint64_t context = 0;
        // The context is checked before the arguments, so with no current context a null stream
        // pointer gets RequireCurrent's error, not CUDA_ERROR_INVALID_VALUE.
        if (const CUresult r = RequireCurrent(context))
            return r;
        // Flags 0 and CU_STREAM_NON_BLOCKING pass, and any other bit is refused.
        if (!stream || (flags & ~unsigned(CU_STREAM_NON_BLOCKING)))
            return CUDA_ERROR_INVALID_VALUE;
        const uint64_t id = NewHandle();
        // The stream records the context that was current when it was made, along with its flags.
        Get().streams[id] = Plain{context, flags};
        *stream = As<CUstream>(id);
        return CUDA_SUCCESS;
    });
}

FAKECUDA_EXPORT CUresult cuStreamDestroy_v2(CUstream stream) {
    return Call("cuStreamDestroy_v2", true, [&] {
        Plain* s = nullptr;
        // An erased handle is no longer in the table, so destroying the same stream twice makes
        // the second call return Find's error.
        if (const CUresult r = Find(Get().streams, Id(stream), s))
            return r;
        Get().streams.erase(Id(stream));
        return CUDA_SUCCESS;
    });
}

FAKECUDA_EXPORT CUresult cuStreamSynchronize(CUstream stream) {
    // Work completes when it is issued, so synchronizing only validates the stream.
    return Call("cuStreamSynchronize", true, [&] { return RequireStream(stream); });
}

FAKECUDA_EXPORT CUresult cuEventCreate(CUevent* event, unsigned int flags) {
    return Call("cuEventCreate", true, [&] {
        uint64_t context = 0;
        if (const CUresult r = RequireCurrent(context))
            return r;
        // Any flag bit outside these three is refused.
        const unsigned known = CU_EVENT_BLOCKING_SYNC | CU_EVENT_DISABLE_TIMING | CU_EVENT_INTERPROCESS;
        if (!event || (flags & ~known))
            return CUDA_ERROR_INVALID_VALUE;
        const uint64_t id = NewHandle();
        Get().events[id] = Plain{context, flags};
        *event = As<CUevent>(id);
        return CUDA_SUCCESS;
    });
}

FAKECUDA_EXPORT CUresult cuEventDestroy_v2(CUevent event) {
    return Call("cuEventDestroy_v2", true, [&] {
        Plain* e = nullptr;
        if (const CUresult r = Find(Get().events, Id(event), e))
            return r;
        Get().events.erase(Id(event));
        return CUDA_SUCCESS;
    });
}

FAKECUDA_EXPORT CUresult cuEventRecord(CUevent event, CUstream stream) {
    return Call("cuEventRecord", true, [&] {
        // Nothing is recorded here. Both handles are only checked, the event first and then the
        // stream.
        Plain* e = nullptr;
        if (const CUresult r = Find(Get().events, Id(event), e))
            return r;
        return RequireStream(stream);
    });
}

FAKECUDA_EXPORT CUresult cuStreamWaitEvent(CUstream stream, CUevent event, unsigned int flags) {
    return Call("cuStreamWaitEvent", true, [&] {
        // Flags are checked before either handle.
        if (flags != 0)
            return CUDA_ERROR_INVALID_VALUE;
        Plain* e = nullptr;
        if (const CUresult r = Find(Get().events, Id(event), e))
            return r;
        return RequireStream(stream);
    });
}

// ---- Modules ---------------------------------------------------------------------------------------------

// The image is NUL-terminated PTX: its length is found by reading up to the terminator, so an image
// without one is an over-read under AddressSanitizer.
FAKECUDA_EXPORT CUresult cuModuleLoadData(CUmodule* module, const void* image) {
    return Call("cuModuleLoadData", true, [&] {
        uint64_t context = 0;
        if (const CUresult r = RequireCurrent(context))
            return r;
        if (!module || !image)
            return CUDA_ERROR_INVALID_VALUE;
        // The text is copied up to its terminator and kept in the module, and
        // fakecuda_module_image returns that copy.
        const std::string text(static_cast<const char*>(image));
        const auto ptx = velkor::lumivar::testing::ParsePtx(text);
        if (!ptx)
            return CUDA_ERROR_INVALID_PTX;
        // For example, PTX 8.6 needs 12070, so a driver scripted at 12060 refuses it with
        // CUDA_ERROR_UNSUPPORTED_PTX_VERSION.
        if (DriverForPtx(ptx->versionMajor, ptx->versionMinor) > Get().driverVersion)
            return CUDA_ERROR_UNSUPPORTED_PTX_VERSION;
        const FakeCudaDevice& device = Get().devices[size_t(Get().contexts.at(context).device)];
        // Compute capability is compared as a two-digit number. A PTX target of 86 is refused on
        // an 8.0 device (80) but loads on an 8.6 or 9.0 device.
        if (ptx->targetArch > device.major * 10 + device.minor)
            return CUDA_ERROR_NO_BINARY_FOR_GPU;
        const uint64_t id = NewHandle();
        Get().modules[id] = Module{context, text, ptx->entries};
        *module = As<CUmodule>(id);
        return CUDA_SUCCESS;
    });
}

FAKECUDA_EXPORT CUresult cuModuleUnload(CUmodule module) {
    return Call("cuModuleUnload", true, [&] {
        Module* m = nullptr;
        if (const CUresult r = Find(Get().modules, Id(module), m))
            return r;
        // The module's functions are erased first, so their handles fail Find afterwards instead
        // of pointing at a module that is gone.
        auto& functions = Get().functions;
        for (auto it = functions.begin(); it != functions.end();)
            it = it->second.module == Id(module) ? functions.erase(it) : std::next(it);
        Get().modules.erase(Id(module));
        return CUDA_SUCCESS;
    });
}

FAKECUDA_EXPORT CUresult cuModuleGetFunction(CUfunction* function, CUmodule module, const char* name) {
    return Call("cuModuleGetFunction", true, [&] {
        if (!function || !name)
            return CUDA_ERROR_INVALID_VALUE;
        Module* m = nullptr;
        if (const CUresult r = Find(Get().modules, Id(module), m))
            return r;
        // A name the PTX does not declare as an entry gives CUDA_ERROR_NOT_FOUND.
        const auto entry = m->entries.find(name);
        if (entry == m->entries.end())
            return CUDA_ERROR_NOT_FOUND;
        // A second lookup of the same name in the same module returns the handle made the first
        // time, so the table holds one function per module and name.
        for (const auto& [id, f] : Get().functions)
            if (f.module == Id(module) && f.name == name) {
                *function = As<CUfunction>(id);
                return CUDA_SUCCESS;
            }
        const uint64_t id = NewHandle();
        // The function takes the module's context, not the current one, together with the entry's
        // data from the parsed PTX.
        Get().functions[id] = Function{m->context, Id(module), name, entry->second};
        *function = As<CUfunction>(id);
        return CUDA_SUCCESS;
    });
}

FAKECUDA_EXPORT CUresult cuOccupancyMaxPotentialBlockSize(int* minGridSize, int* blockSize, CUfunction function,
                                                          CUoccupancyB2DSize blockSizeToDynamicSMemSize,
                                                          size_t dynamicSMemSize, int blockSizeLimit) {
    return Call("cuOccupancyMaxPotentialBlockSize", true, [&] {
        if (!minGridSize || !blockSize)
            return CUDA_ERROR_INVALID_VALUE;
        Function* f = nullptr;
        if (const CUresult r = Find(Get().functions, Id(function), f))
            return r;
        // A block size scripted for this function's name wins over the global one from
        // fakecuda_set_occupancy. minGridSize is always 40.
        const auto scripted = Get().occupancyByFunction.find(f->name);
        *blockSize = scripted != Get().occupancyByFunction.end() ? scripted->second : Get().occupancy;
        *minGridSize = 40;
        return CUDA_SUCCESS;
    });
}

// ---- Launches --------------------------------------------------------------------------------------------

// Copies each parameter the PTX declares, its size from the PTX, from kernelParams[i]: a list shorter
// than the kernel's is read past its end (AddressSanitizer reports it).
FAKECUDA_EXPORT CUresult cuLaunchKernel(CUfunction function, unsigned int gridX, unsigned int gridY, unsigned int gridZ,
                                        unsigned int blockX, unsigned int blockY, unsigned int blockZ,
                                        unsigned int sharedMemBytes, CUstream stream, void** kernelParams,
                                        void** extra) {
    return Call("cuLaunchKernel", true, [&] {
        Function* f = nullptr;
        if (const CUresult r = Find(Get().functions, Id(function), f))
            return r;
        if (const CUresult r = RequireStream(stream))
            return r;
        // A block may have at most 1024 threads and at most 64 in z. The product is taken in 64
        // bits so it cannot wrap: 65536 by 65536 by 1 would be 0 in 32 bits but is refused here.
        // For example, 32 by 32 by 1 passes and 32 by 32 by 2 does not.
        if (!gridX || !gridY || !gridZ || !blockX || !blockY || !blockZ || blockZ > 64 ||
            uint64_t(blockX) * blockY * blockZ > 1024)
            return CUDA_ERROR_INVALID_VALUE;
        // Parameters may only come through kernelParams: extra is refused, and a kernel with
        // parameters needs a list.
        if (extra || (!f->parameterSizes.empty() && !kernelParams))
            return CUDA_ERROR_INVALID_VALUE;
        Launch launch;
        launch.function = f->name;
        launch.sizes = f->parameterSizes;
        // Each parameter's bytes are copied, so the record keeps the values after the caller's
        // buffers are gone. A null entry ends the launch with CUDA_ERROR_INVALID_VALUE before
        // anything is logged.
        for (size_t i = 0; i < f->parameterSizes.size(); ++i) {
            if (!kernelParams[i])
                return CUDA_ERROR_INVALID_VALUE;
            const auto* bytes = static_cast<const unsigned char*>(kernelParams[i]);
            launch.bytes.emplace_back(bytes, bytes + f->parameterSizes[i]);
        }
        // Pointers are taken only after the launch is stored, so they point at the stored byte
        // buffers and not at those of the local that was moved from.
        auto& stored = Get().launches.emplace_back(std::move(launch));
        for (const auto& b : stored.bytes)
            stored.pointers.push_back(b.data());
        // Every pointer in the record refers into the stored launch, and fakecuda_launch copies
        // this record out.
        FakeCudaLaunch& record = stored.record;
        record.function = stored.function.c_str();
        record.handle = function;
        record.module = As<CUmodule>(f->module);
        record.context = As<CUcontext>(f->context);
        record.thread = ThreadNumber();
        record.grid[0] = gridX, record.grid[1] = gridY, record.grid[2] = gridZ;
        record.block[0] = blockX, record.block[1] = blockY, record.block[2] = blockZ;
        record.sharedMemBytes = sharedMemBytes;
        record.stream = stream;
        record.parameterCount = unsigned(stored.sizes.size());
        record.parameterSizes = stored.sizes.data();
        record.parameters = stored.pointers.data();
        // The hook runs only once the record is complete. It receives the stored record and the
        // pointer given to fakecuda_set_launch_hook.
        if (Get().hook)
            Get().hook(&record, Get().hookUser);
        return CUDA_SUCCESS;
    });
}

// The exported entries have the types our backend takes them as.
static_assert(std::is_same_v<decltype(&cuInit), PFN_cuInit_v2000>);
static_assert(std::is_same_v<decltype(&cuDriverGetVersion), PFN_cuDriverGetVersion_v2020>);
static_assert(std::is_same_v<decltype(&cuGetErrorName), PFN_cuGetErrorName_v6000>);
static_assert(std::is_same_v<decltype(&cuDeviceGetCount), PFN_cuDeviceGetCount_v2000>);
static_assert(std::is_same_v<decltype(&cuDeviceGet), PFN_cuDeviceGet_v2000>);
static_assert(std::is_same_v<decltype(&cuDeviceGetName), PFN_cuDeviceGetName_v2000>);
static_assert(std::is_same_v<decltype(&cuDeviceGetAttribute), PFN_cuDeviceGetAttribute_v2000>);
static_assert(std::is_same_v<decltype(&cuCtxCreate_v2), PFN_cuCtxCreate_v3020>);
static_assert(std::is_same_v<decltype(&cuCtxDestroy_v2), PFN_cuCtxDestroy_v4000>);
static_assert(std::is_same_v<decltype(&cuCtxPushCurrent_v2), PFN_cuCtxPushCurrent_v4000>);
static_assert(std::is_same_v<decltype(&cuCtxPopCurrent_v2), PFN_cuCtxPopCurrent_v4000>);
static_assert(std::is_same_v<decltype(&cuStreamCreate), PFN_cuStreamCreate_v2000>);
static_assert(std::is_same_v<decltype(&cuStreamDestroy_v2), PFN_cuStreamDestroy_v4000>);
static_assert(std::is_same_v<decltype(&cuStreamSynchronize), PFN_cuStreamSynchronize_v2000>);
static_assert(std::is_same_v<decltype(&cuStreamWaitEvent), PFN_cuStreamWaitEvent_v3020>);
static_assert(std::is_same_v<decltype(&cuEventCreate), PFN_cuEventCreate_v2000>);
static_assert(std::is_same_v<decltype(&cuEventDestroy_v2), PFN_cuEventDestroy_v4000>);
static_assert(std::is_same_v<decltype(&cuEventRecord), PFN_cuEventRecord_v2000>);
static_assert(std::is_same_v<decltype(&cuModuleLoadData), PFN_cuModuleLoadData_v2000>);
static_assert(std::is_same_v<decltype(&cuModuleUnload), PFN_cuModuleUnload_v2000>);
static_assert(std::is_same_v<decltype(&cuModuleGetFunction), PFN_cuModuleGetFunction_v2000>);
static_assert(std::is_same_v<decltype(&cuOccupancyMaxPotentialBlockSize), PFN_cuOccupancyMaxPotentialBlockSize_v6050>);
static_assert(std::is_same_v<decltype(&cuLaunchKernel), PFN_cuLaunchKernel_v4000>);

// ---- Not for the backend ---------------------------------------------------------------------------------

// NVRTC looks into a loaded libcuda.so.1 for the driver's private export tables; the fake has none, and
// says so without touching the outputs (a missing entry would make NVRTC call through a null pointer).
FAKECUDA_EXPORT CUresult cuGetExportTable(const void** table, const CUuuid* id) {
    // Neither table nor id is read, so any arguments give CUDA_ERROR_NOT_SUPPORTED.
    return Call("cuGetExportTable", false, [&] { return CUDA_ERROR_NOT_SUPPORTED; });
}
