/*
 * Loads the CUDA driver and NVRTC libraries at run time into tables of function pointers. Each
 * table is filled once and published through an atomic pointer, with double-checked locking under
 * a single mutex. LoadDriver must succeed before Driver or ContextScope are used. LoadNvrtc loads
 * the driver first, then tries candidate libraries in order, keeps the first whose version does
 * not exceed the driver's, and picks a compute target for it. A test can replace the candidate
 * list, which also drops the published NVRTC table. ContextScope pushes a context on construction
 * and pops it on destruction only if the push succeeded.
 */
#include "gpu/cuda/Runtime.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "core/DynamicLibrary.h"

namespace velkor::lumivar::gpu::cuda {

// The Handles.h aliases must equal the driver types, so handles pass to driver calls unconverted;
// any mismatch stops compilation.
static_assert(std::is_same_v<CUcontext, NativeContext> && std::is_same_v<CUarray, NativeArray> &&
              std::is_same_v<CUstream, NativeStream> && std::is_same_v<CUevent, NativeEvent> &&
              std::is_same_v<CUmodule, NativeModule> && std::is_same_v<CUfunction, NativeFunction> &&
              std::is_same_v<CUdeviceptr, DevicePointer> && std::is_same_v<CUtexObject, ObjectId> &&
              std::is_same_v<CUsurfObject, ObjectId>);

namespace {

using core::Symbol;

// One mutex guards both loads and the candidate list. LoadNvrtc calls LoadDriver before locking
// because LoadDriver takes the same non-recursive mutex.
std::mutex gLoadMutex;
DriverApi gDriver;                              // written once, under the mutex, before it is published
// Stays null after a failed load, so the next call tries again.
std::atomic<const DriverApi*> gDriverPublished{nullptr};
NvrtcApi gNvrtc;
std::atomic<const NvrtcApi*> gNvrtcPublished{nullptr};
// An empty optional selects the default list; only SetNvrtcCandidatesForTesting sets it.
std::optional<std::vector<std::string>> gNvrtcCandidates;

std::vector<std::string> NvrtcCandidates() {
    // Called only from LoadNvrtc under gLoadMutex, and returns a copy.
    if (gNvrtcCandidates)
        return *gNvrtcCandidates;
    return {"libnvrtc.so.13", "libnvrtc.so.12", "libnvrtc.so"};
}

std::optional<std::vector<int>> SupportedArchs(const NvrtcApi& nvrtc) {
    int count = 0;
    // A failed query or a count of zero or below gives nullopt, which PickComputeTarget answers
    // with 53.
    if (nvrtc.nvrtcGetNumSupportedArchs(&count) != NVRTC_SUCCESS || count <= 0)
        return std::nullopt;
    std::vector<int> archs(static_cast<size_t>(count));
    if (nvrtc.nvrtcGetSupportedArchs(archs.data()) != NVRTC_SUCCESS)
        return std::nullopt;
    return archs;
}

// One candidate alone, kept when NVRTC's version is not newer than the driver's: a driver JITs no PTX
// newer than itself. Without a driver version nothing bounds the choice.
bool LoadNvrtcCandidate(const std::string& candidate, std::optional<int> driverVersion, NvrtcApi& table) {
    std::string error;
    const bool loaded = core::LoadLibrarySymbols(
        {candidate},
        {Symbol("nvrtcVersion", table.nvrtcVersion), Symbol("nvrtcGetNumSupportedArchs", table.nvrtcGetNumSupportedArchs),
         Symbol("nvrtcGetSupportedArchs", table.nvrtcGetSupportedArchs),
         Symbol("nvrtcCreateProgram", table.nvrtcCreateProgram),
         Symbol("nvrtcCompileProgram", table.nvrtcCompileProgram),
         Symbol("nvrtcGetProgramLogSize", table.nvrtcGetProgramLogSize),
         Symbol("nvrtcGetProgramLog", table.nvrtcGetProgramLog), Symbol("nvrtcGetPTXSize", table.nvrtcGetPTXSize),
         Symbol("nvrtcGetPTX", table.nvrtcGetPTX), Symbol("nvrtcDestroyProgram", table.nvrtcDestroyProgram)},
        error);
    if (!loaded)
        return false;
    int major = 0;
    int minor = 0;
    if (table.nvrtcVersion(&major, &minor) != NVRTC_SUCCESS)
        return false;
    // NVRTC 12.4 gives 12040; against a driver reporting 12020 this candidate is rejected and the
    // next one is tried.
    if (driverVersion && VersionNumber(major, minor) > *driverVersion)
        return false;
    table.computeTarget = PickComputeTarget(SupportedArchs(table));
    return true;
}

} // namespace

const DriverApi* LoadDriver() {
    // Once a table is published, calls take no lock. The acquire load pairs with the release store
    // below, so the table is seen fully written.
    if (const DriverApi* driver = gDriverPublished.load(std::memory_order_acquire))
        return driver;
    std::lock_guard lock(gLoadMutex);
    // Checked again under the lock because another thread may have published a table while this
    // one waited.
    if (const DriverApi* driver = gDriverPublished.load(std::memory_order_acquire))
        return driver;
    // The local table reaches gDriver only when every symbol resolved, so a partial load never
    // becomes visible.
    DriverApi t;
    std::string error;
    const bool loaded = core::LoadLibrarySymbols(
        {"libcuda.so.1"},
        {Symbol("cuDriverGetVersion", t.cuDriverGetVersion), Symbol("cuInit", t.cuInit),
         Symbol("cuGetErrorName", t.cuGetErrorName), Symbol("cuDeviceGetCount", t.cuDeviceGetCount),
         Symbol("cuDeviceGet", t.cuDeviceGet), Symbol("cuDeviceGetName", t.cuDeviceGetName),
         Symbol("cuDeviceGetAttribute", t.cuDeviceGetAttribute), Symbol("cuCtxCreate_v2", t.cuCtxCreate),
         Symbol("cuCtxDestroy_v2", t.cuCtxDestroy), Symbol("cuCtxPushCurrent_v2", t.cuCtxPushCurrent),
         Symbol("cuCtxPopCurrent_v2", t.cuCtxPopCurrent), Symbol("cuMemAlloc_v2", t.cuMemAlloc),
         Symbol("cuMemFree_v2", t.cuMemFree), Symbol("cuArrayCreate_v2", t.cuArrayCreate),
         Symbol("cuArray3DCreate_v2", t.cuArray3DCreate), Symbol("cuArrayDestroy", t.cuArrayDestroy),
         Symbol("cuTexObjectCreate", t.cuTexObjectCreate), Symbol("cuTexObjectDestroy", t.cuTexObjectDestroy),
         Symbol("cuSurfObjectCreate", t.cuSurfObjectCreate), Symbol("cuSurfObjectDestroy", t.cuSurfObjectDestroy),
         Symbol("cuMemcpy3D_v2", t.cuMemcpy3D), Symbol("cuMemcpy2D_v2", t.cuMemcpy2D),
         Symbol("cuMemcpyHtoA_v2", t.cuMemcpyHtoA), Symbol("cuMemcpyAtoH_v2", t.cuMemcpyAtoH),
         Symbol("cuMemcpyDtoH_v2", t.cuMemcpyDtoH), Symbol("cuStreamCreate", t.cuStreamCreate),
         Symbol("cuStreamDestroy_v2", t.cuStreamDestroy), Symbol("cuEventCreate", t.cuEventCreate),
         Symbol("cuEventDestroy_v2", t.cuEventDestroy), Symbol("cuEventRecord", t.cuEventRecord),
         Symbol("cuStreamWaitEvent", t.cuStreamWaitEvent), Symbol("cuStreamSynchronize", t.cuStreamSynchronize),
         Symbol("cuModuleLoadData", t.cuModuleLoadData), Symbol("cuModuleGetFunction", t.cuModuleGetFunction),
         Symbol("cuOccupancyMaxPotentialBlockSize", t.cuOccupancyMaxPotentialBlockSize),
         Symbol("cuLaunchKernel", t.cuLaunchKernel), Symbol("cuModuleUnload", t.cuModuleUnload)},
        error);
    // The loader's error text is dropped, and nothing is logged here.
    if (!loaded)
        return nullptr;
    gDriver = t;
    // The global is published only after the copy is complete.
    gDriverPublished.store(&gDriver, std::memory_order_release);
    return &gDriver;
}

const DriverApi& Driver() { return *gDriverPublished.load(std::memory_order_acquire); }

const NvrtcApi* LoadNvrtc() {
    if (const NvrtcApi* nvrtc = gNvrtcPublished.load(std::memory_order_acquire))
        return nvrtc;
    // The driver is loaded before locking, since LoadDriver takes gLoadMutex itself.
    const DriverApi* driver = LoadDriver();
    if (driver == nullptr)
        return nullptr;
    std::lock_guard lock(gLoadMutex);
    if (const NvrtcApi* nvrtc = gNvrtcPublished.load(std::memory_order_acquire))
        return nvrtc;
    int version = 0;
    std::optional<int> driverVersion;
    // If the version query fails, driverVersion stays empty and any NVRTC version is accepted.
    if (driver->cuDriverGetVersion(&version) == CUDA_SUCCESS)
        driverVersion = version;
    for (const std::string& candidate : NvrtcCandidates()) {
        // A fresh table per candidate means a rejected library leaves no entries behind.
        NvrtcApi table;
        if (LoadNvrtcCandidate(candidate, driverVersion, table)) {
            gNvrtc = table;
            gNvrtcPublished.store(&gNvrtc, std::memory_order_release);
            return &gNvrtc;
        }
    }
    // When nothing fits, nothing is published and a later call retries the whole list; an empty
    // list returns null at once.
    return nullptr;
}

void SetNvrtcCandidatesForTesting(std::optional<std::vector<std::string>> candidates) {
    std::lock_guard lock(gLoadMutex);
    gNvrtcCandidates = std::move(candidates);
    // Only the published pointer is cleared; gNvrtc keeps its entries until the next successful
    // load overwrites them.
    gNvrtcPublished.store(nullptr, std::memory_order_release);
}

// For example, {50, 60, 70} gives 60, {52} gives 53, and {60, 53} gives 53 as soon as 53 is seen;
// the order of the list does not matter for the lowest arch above 53.
int PickComputeTarget(const std::optional<std::vector<int>>& supported) {
    constexpr int preferred = 53;
    if (!supported)
        return preferred;
    int best = 0;
    for (int arch : *supported) {
        if (arch == preferred)
            return preferred;
        // A best of 0 means no arch above 53 has been found yet.
        if (arch > preferred && (best == 0 || arch < best))
            best = arch;
    }
    return best != 0 ? best : preferred;
}

std::string ErrorName(CUresult result) {
    const char* name = nullptr;
    // Before the driver is loaded, or when it has no name for the result, the fallback text is
    // used.
    if (const DriverApi* driver = gDriverPublished.load(std::memory_order_acquire))
        if (driver->cuGetErrorName(result, &name) != CUDA_SUCCESS)
            name = nullptr;
    return name != nullptr ? std::string(name) : std::string("Unknown CUDA error");
}

// The push result is kept; Ok and Result report it, and the destructor relies on it.
ContextScope::ContextScope(NativeContext context) : mResult(Driver().cuCtxPushCurrent(context)) {}

ContextScope::~ContextScope() {
    // Pops only a context this scope pushed; the popped handle is discarded.
    if (Ok()) {
        CUcontext popped = nullptr;
        Driver().cuCtxPopCurrent(&popped);
    }
}

} // namespace velkor::lumivar::gpu::cuda
