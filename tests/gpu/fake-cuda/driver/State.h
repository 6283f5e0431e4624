#pragma once

// The fake driver's whole state, one instance per process, guarded by one recursive mutex (a launch hook
// may call the controls while a launch holds it). Every entry goes through Call(), which takes the lock,
// applies a scripted failure, runs the entry's body, turns any exception into an error code and writes
// the call log.

#include "fixtures/gpu/FakeCudaControls.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#define FAKECUDA_EXPORT extern "C" __attribute__((visibility("default")))

namespace fakecuda {

struct Script {
    CUresult result = CUDA_SUCCESS;
    int after = 0;
    int times = 0;
};

struct Context {
    int device = 0;
};

struct Allocation {
    uint64_t context = 0;
    std::vector<unsigned char> bytes;
};

struct Array {
    uint64_t context = 0;
    CUarray_format format{};
    unsigned channels = 0;
    size_t width = 0, height = 0, depth = 0;
    unsigned flags = 0;
    std::vector<unsigned char> bytes;

    [[nodiscard]] size_t ElementBytes() const { return (format == CU_AD_FORMAT_UNSIGNED_INT16 ? 2 : 1) * channels; }
    [[nodiscard]] size_t RowBytes() const { return width * ElementBytes(); }
    [[nodiscard]] size_t Rows() const { return height ? height : 1; }
    [[nodiscard]] size_t Slices() const { return depth ? depth : 1; }
};

struct Texture {
    uint64_t context = 0;
    uint64_t array = 0;
    CUDA_RESOURCE_DESC resource{};
    CUDA_TEXTURE_DESC texture{};
};

struct Surface {
    uint64_t context = 0;
    uint64_t array = 0;
    CUDA_RESOURCE_DESC resource{};
};

struct Plain {
    uint64_t context = 0;
    unsigned flags = 0;
};

struct Module {
    uint64_t context = 0;
    std::string image;
    std::map<std::string, std::vector<size_t>> entries;
};

struct Function {
    uint64_t context = 0;
    uint64_t module = 0;
    std::string name;
    std::vector<size_t> parameterSizes;
};

struct Launch {
    std::string function;
    FakeCudaLaunch record{};
    std::vector<size_t> sizes;
    std::vector<std::vector<unsigned char>> bytes;
    std::vector<const unsigned char*> pointers;
};

struct State {
    // Scripted.
    std::vector<std::string> deviceNames;
    std::vector<FakeCudaDevice> devices; // names point into deviceNames
    bool initialised = false;
    int driverVersion = 13000;
    int occupancy = 256;
    std::map<std::string, int> occupancyByFunction;
    std::map<std::string, Script> scripts;
    std::set<int> unnamedErrors;
    FakeCudaLaunchHook hook = nullptr;
    void* hookUser = nullptr;

    // Objects by id.
    std::map<uint64_t, Context> contexts;
    std::map<uint64_t, Allocation> allocations; // by base address
    std::map<uint64_t, Array> arrays;
    std::map<uint64_t, Texture> textures;
    std::map<uint64_t, Surface> surfaces;
    std::map<uint64_t, Plain> streams;
    std::map<uint64_t, Plain> events;
    std::map<uint64_t, Module> modules;
    std::map<uint64_t, Function> functions;

    // Context stacks by thread number.
    std::map<int, std::vector<uint64_t>> stacks;

    // Records.
    std::vector<FakeCudaCall> calls;
    std::deque<Launch> launches;

    uint64_t nextHandle = 0;
    uint64_t nextObjectId = 0;
    uint64_t nextAddress = 0;

    void Reset();
};

std::recursive_mutex& Mutex();
State& Get(); // the caller holds Mutex()

int ThreadNumber();
std::vector<uint64_t>& Stack(); // the calling thread's
uint64_t Current();            // 0 when none

// Handles of pointer type (contexts, arrays, streams, events, modules, functions) and device addresses
// are non-canonical x86-64 addresses: dereferencing one faults at once. Texture and surface objects are
// small numbers, as the driver's are.
uint64_t NewHandle();
uint64_t NewObjectId();
uint64_t NewAddress(size_t bytes);
bool IsDeviceAddress(const void* address);

template <typename Handle> uint64_t Id(Handle handle) { return uint64_t(reinterpret_cast<uintptr_t>(handle)); }
template <typename Handle> Handle As(uint64_t id) { return reinterpret_cast<Handle>(uintptr_t(id)); }

// The current context, or CUDA_ERROR_INVALID_CONTEXT.
CUresult RequireCurrent(uint64_t& context);
// An object of the current context: CUDA_ERROR_INVALID_HANDLE for unknown ones and those of another.
template <typename Map> CUresult Find(Map& map, uint64_t id, typename Map::mapped_type*& out) {
    uint64_t context = 0;
    if (const CUresult r = RequireCurrent(context))
        return r;
    const auto it = map.find(id);
    if (it == map.end() || it->second.context != context)
        return CUDA_ERROR_INVALID_HANDLE;
    out = &it->second;
    return CUDA_SUCCESS;
}

// Runs an entry: lock, scripted failure, initialisation check (unless the entry works before cuInit),
// body, exception to error code, call log.
template <typename Body> CUresult Call(const char* entry, bool needsInit, Body body);
CUresult Guarded(const char* entry, bool needsInit, CUresult (*thunk)(void*), void* body);

template <typename Body> CUresult Call(const char* entry, bool needsInit, Body body) {
    return Guarded(entry, needsInit, [](void* b) -> CUresult { return (*static_cast<Body*>(b))(); }, &body);
}

// A region of host memory, device memory or an array as one side of a copy.
struct Side {
    CUmemorytype type{};
    const void* host = nullptr;
    CUdeviceptr device = 0;
    CUarray array = nullptr;
    size_t x = 0, y = 0, z = 0;
    size_t pitch = 0, height = 0; // host and device sides: bytes per row, rows per slice
};

// Copies width bytes × height rows × depth slices, checking both sides first. Host and device sides of a
// 3D copy have slices of `height` rows; those of a 2D copy (depth 1) have no slices.
CUresult Copy(const Side& source, const Side& destination, size_t width, size_t height, size_t depth, bool threeD);

} // namespace fakecuda
