#pragma once

#include <cstdint>

// The driver's handle types, declared the way the toolkit's cuda.h declares them, so that the backend's
// headers compile without the toolkit (the importer includes them in every build).
struct CUctx_st;
struct CUarray_st;
struct CUstream_st;
struct CUevent_st;
struct CUmod_st;
struct CUfunc_st;

namespace velkor::lumivar::gpu::cuda {

using NativeContext = CUctx_st*;
using NativeArray = CUarray_st*;
using NativeStream = CUstream_st*;
using NativeEvent = CUevent_st*;
using NativeModule = CUmod_st*;
using NativeFunction = CUfunc_st*;
using DevicePointer = unsigned long long; // what a kernel parameter of pointer type takes
using ObjectId = unsigned long long;      // texture and surface objects

} // namespace velkor::lumivar::gpu::cuda
