#pragma once

#include <optional>
#include <string>
#include <vector>

#include <cudaTypedefs.h>
#include <nvrtc.h>

#include "gpu/cuda/Handles.h"

namespace velkor::lumivar::gpu::cuda {

// The driver entries the backend calls, resolved from libcuda.so.1 as a whole. Versioned entries are
// named explicitly: the plain names of cuda.h map to newer forms than these libraries may export, and
// the per-thread-stream forms would break the ordering of synchronous copies after stream work.
struct DriverApi {
    PFN_cuDriverGetVersion_v2020 cuDriverGetVersion = nullptr;
    PFN_cuInit_v2000 cuInit = nullptr;
    PFN_cuGetErrorName_v6000 cuGetErrorName = nullptr;
    PFN_cuDeviceGetCount_v2000 cuDeviceGetCount = nullptr;
    PFN_cuDeviceGet_v2000 cuDeviceGet = nullptr;
    PFN_cuDeviceGetName_v2000 cuDeviceGetName = nullptr;
    PFN_cuDeviceGetAttribute_v2000 cuDeviceGetAttribute = nullptr;
    PFN_cuCtxCreate_v3020 cuCtxCreate = nullptr;
    PFN_cuCtxDestroy_v4000 cuCtxDestroy = nullptr;
    PFN_cuCtxPushCurrent_v4000 cuCtxPushCurrent = nullptr;
    PFN_cuCtxPopCurrent_v4000 cuCtxPopCurrent = nullptr;
    PFN_cuMemAlloc_v3020 cuMemAlloc = nullptr;
    PFN_cuMemFree_v3020 cuMemFree = nullptr;
    PFN_cuArrayCreate_v3020 cuArrayCreate = nullptr;
    PFN_cuArray3DCreate_v3020 cuArray3DCreate = nullptr;
    PFN_cuArrayDestroy_v2000 cuArrayDestroy = nullptr;
    PFN_cuTexObjectCreate_v5000 cuTexObjectCreate = nullptr;
    PFN_cuTexObjectDestroy_v5000 cuTexObjectDestroy = nullptr;
    PFN_cuSurfObjectCreate_v5000 cuSurfObjectCreate = nullptr;
    PFN_cuSurfObjectDestroy_v5000 cuSurfObjectDestroy = nullptr;
    PFN_cuMemcpy3D_v3020 cuMemcpy3D = nullptr;
    PFN_cuMemcpy2D_v3020 cuMemcpy2D = nullptr;
    PFN_cuMemcpyHtoA_v3020 cuMemcpyHtoA = nullptr;
    PFN_cuMemcpyAtoH_v3020 cuMemcpyAtoH = nullptr;
    PFN_cuMemcpyDtoH_v3020 cuMemcpyDtoH = nullptr;
    PFN_cuStreamCreate_v2000 cuStreamCreate = nullptr;
    PFN_cuStreamDestroy_v4000 cuStreamDestroy = nullptr;
    PFN_cuEventCreate_v2000 cuEventCreate = nullptr;
    PFN_cuEventDestroy_v4000 cuEventDestroy = nullptr;
    PFN_cuEventRecord_v2000 cuEventRecord = nullptr;
    PFN_cuStreamWaitEvent_v3020 cuStreamWaitEvent = nullptr;
    PFN_cuStreamSynchronize_v2000 cuStreamSynchronize = nullptr;
    PFN_cuModuleLoadData_v2000 cuModuleLoadData = nullptr;
    PFN_cuModuleGetFunction_v2000 cuModuleGetFunction = nullptr;
    PFN_cuOccupancyMaxPotentialBlockSize_v6050 cuOccupancyMaxPotentialBlockSize = nullptr;
    PFN_cuLaunchKernel_v4000 cuLaunchKernel = nullptr;
    PFN_cuModuleUnload_v2000 cuModuleUnload = nullptr;
};

// The NVRTC entries, from the first library that fits the driver.
struct NvrtcApi {
    decltype(&::nvrtcVersion) nvrtcVersion = nullptr;
    decltype(&::nvrtcGetNumSupportedArchs) nvrtcGetNumSupportedArchs = nullptr;
    decltype(&::nvrtcGetSupportedArchs) nvrtcGetSupportedArchs = nullptr;
    decltype(&::nvrtcCreateProgram) nvrtcCreateProgram = nullptr;
    decltype(&::nvrtcCompileProgram) nvrtcCompileProgram = nullptr;
    decltype(&::nvrtcGetProgramLogSize) nvrtcGetProgramLogSize = nullptr;
    decltype(&::nvrtcGetProgramLog) nvrtcGetProgramLog = nullptr;
    decltype(&::nvrtcGetPTXSize) nvrtcGetPTXSize = nullptr;
    decltype(&::nvrtcGetPTX) nvrtcGetPTX = nullptr;
    decltype(&::nvrtcDestroyProgram) nvrtcDestroyProgram = nullptr;
    // The virtual architecture programs are compiled for ("compute_<target>").
    int computeTarget = 53;
};

// The driver table, loaded on the first call that finds the library; null while it cannot be loaded.
[[nodiscard]] const DriverApi* LoadDriver();
// The loaded driver table; only for objects that exist, which implies a successful load.
[[nodiscard]] const DriverApi& Driver();
// The NVRTC table that fits the driver, chosen on the first call that finds one: null when none fits.
// Needs the driver table.
[[nodiscard]] const NvrtcApi* LoadNvrtc();

// The NVRTC libraries tried in order (libnvrtc.so.13, .12, then the unversioned name). A test sets
// its own list (an empty one stands for "no NVRTC installed") and forgets the choice made so far;
// nothing resets it back but another call.
void SetNvrtcCandidatesForTesting(std::optional<std::vector<std::string>> candidates);

// A library's version as the driver reports its own: 1000 x major + 10 x minor.
[[nodiscard]] constexpr int VersionNumber(int major, int minor) { return 1000 * major + 10 * minor; }
// The compute target from NVRTC's list: 53 when listed, else the lowest above it; 53 when the list
// could not be read or holds nothing at or above 53.
[[nodiscard]] int PickComputeTarget(const std::optional<std::vector<int>>& supported);

// The driver's name of a result ("CUDA_ERROR_NO_DEVICE"), "Unknown CUDA error" when it has none.
[[nodiscard]] std::string ErrorName(CUresult result);

// Makes a context current on the calling thread for the life of the scope: every driver call of the
// backend runs inside one, because host requests arrive on threads where the context is not current.
class ContextScope final {
public:
    explicit ContextScope(NativeContext context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

    [[nodiscard]] bool Ok() const { return mResult == CUDA_SUCCESS; }
    [[nodiscard]] CUresult Result() const { return mResult; }

private:
    CUresult mResult;
};

} // namespace velkor::lumivar::gpu::cuda
