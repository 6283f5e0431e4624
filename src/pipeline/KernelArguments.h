#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/Types.h"

namespace velkor::lumivar::pipeline {

// How an argument reaches the kernel: the IProgram setter that sets it.
enum class eArgumentSetter : uint32_t { Buffer, Int, Float, Vec2, IVec2, Vec3, Mat3 };

struct KernelArgument {
    std::string name;
    eArgumentSetter setter;
    std::string kernelType; // the parameter's type in the kernel source
};

// The argument list of a pipeline kernel, in index order: the one table that the host's argument setting,
// the kernel entry files and the signature tests are held to. Under CUDA the LUT kernels also take
// lutSize (the 3D LUT's size, which a texture object cannot report) just before globalOffset; the CUDA
// program appends workDimensions itself, so it is not listed.
[[nodiscard]] std::vector<KernelArgument> KernelArguments(bool bayer, bool lut, bool linearize, gpu::eComputeApi api);

} // namespace velkor::lumivar::pipeline
