// The fakecuda_* controls: scripting, records and object lookups for the tests. They take the same lock
// as the driver entries and are never logged as calls.
#include "State.h"

using namespace fakecuda;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

} // namespace

FAKECUDA_EXPORT void fakecuda_reset(void) {
    Lock lock(Mutex());
    try {
        Get().Reset();
    } catch (...) {
    }
}

// Replaces the whole device list: a null name becomes an empty string, and a count of 0 or less
// leaves no devices. All names are stored before any pointer is taken, so growing deviceNames
// cannot move a string that a device already points at. An exception is caught so it does not
// cross the C boundary, and it leaves the lists as far as they got.
FAKECUDA_EXPORT void fakecuda_set_devices(const FakeCudaDevice* devices, int count) {
    Lock lock(Mutex());
    try {
        State& s = Get();
        s.deviceNames.clear();
        s.devices.clear();
        for (int i = 0; i < count; ++i)
            s.deviceNames.emplace_back(devices[i].name ? devices[i].name : "");
        for (int i = 0; i < count; ++i)
            s.devices.push_back({s.deviceNames[size_t(i)].c_str(), devices[i].major, devices[i].minor});
    } catch (...) {
    }
}

// Lets a test put the fake in or out of the initialised state without calling cuInit. Any nonzero
// value counts as true.
FAKECUDA_EXPORT void fakecuda_set_initialised(int initialised) {
    Lock lock(Mutex());
    Get().initialised = initialised != 0;
}

FAKECUDA_EXPORT void fakecuda_set_driver_version(int version) {
    Lock lock(Mutex());
    Get().driverVersion = version;
}

// A null function sets the block size for every function without its own entry. A name sets or
// replaces that function's own entry, which cuOccupancyMaxPotentialBlockSize uses first.
FAKECUDA_EXPORT void fakecuda_set_occupancy(const char* function, int blockSize) {
    Lock lock(Mutex());
    try {
        if (function)
            Get().occupancyByFunction[function] = blockSize;
        else
            Get().occupancy = blockSize;
    } catch (...) {
    }
}

// A second call for the same entry replaces its script, and a null entry is ignored.
FAKECUDA_EXPORT void fakecuda_fail(const char* entry, CUresult result, int after, int times) {
    Lock lock(Mutex());
    try {
        if (entry)
            Get().scripts[entry] = Script{result, after, times};
    } catch (...) {
    }
}

// Codes in this set make cuGetErrorName fail even when its table has a name for them. Adding a
// code twice changes nothing.
FAKECUDA_EXPORT void fakecuda_set_unnamed_error(CUresult code) {
    Lock lock(Mutex());
    try {
        Get().unnamedErrors.insert(int(code));
    } catch (...) {
    }
}

// A null hook turns it off, since cuLaunchKernel calls the hook only when it is set. The user
// pointer is handed back to each call of the hook.
FAKECUDA_EXPORT void fakecuda_set_launch_hook(FakeCudaLaunchHook hook, void* user) {
    Lock lock(Mutex());
    Get().hook = hook;
    Get().hookUser = user;
}

FAKECUDA_EXPORT size_t fakecuda_call_count(void) {
    Lock lock(Mutex());
    return Get().calls.size();
}

// An index past the end or a null call returns 0 and writes nothing.
FAKECUDA_EXPORT int fakecuda_call(size_t index, FakeCudaCall* call) {
    Lock lock(Mutex());
    if (!call || index >= Get().calls.size())
        return 0;
    *call = Get().calls[index];
    return 1;
}

FAKECUDA_EXPORT size_t fakecuda_launch_count(void) {
    Lock lock(Mutex());
    return Get().launches.size();
}

// The copied record's function name, parameter sizes and parameter pointers point into the stored
// log entry. They stay valid only until fakecuda_clear_log empties the log.
FAKECUDA_EXPORT int fakecuda_launch(size_t index, FakeCudaLaunch* launch) {
    Lock lock(Mutex());
    if (!launch || index >= Get().launches.size())
        return 0;
    *launch = Get().launches[index].record;
    return 1;
}

// Clearing launches also ends the life of every pointer held by a launch record copied out
// earlier.
FAKECUDA_EXPORT void fakecuda_clear_log(void) {
    Lock lock(Mutex());
    Get().calls.clear();
    Get().launches.clear();
}

// Counts the objects each table holds. Destroy calls erase their objects, so a nonzero count after
// teardown means something was not released. A kind outside the switch counts as 0.
FAKECUDA_EXPORT size_t fakecuda_live(FakeCudaKind kind) {
    Lock lock(Mutex());
    const State& s = Get();
    switch (kind) {
    case FAKECUDA_CONTEXT: return s.contexts.size();
    case FAKECUDA_MEMORY: return s.allocations.size();
    case FAKECUDA_ARRAY: return s.arrays.size();
    case FAKECUDA_TEXTURE: return s.textures.size();
    case FAKECUDA_SURFACE: return s.surfaces.size();
    case FAKECUDA_STREAM: return s.streams.size();
    case FAKECUDA_EVENT: return s.events.size();
    case FAKECUDA_MODULE: return s.modules.size();
    default: return 0;
    }
}

// info.bytes points into the array's own storage and is valid only while the array exists.
FAKECUDA_EXPORT int fakecuda_array(CUarray array, FakeCudaArray* info) {
    Lock lock(Mutex());
    const auto it = Get().arrays.find(Id(array));
    if (!info || it == Get().arrays.end())
        return 0;
    Array& a = it->second;
    *info = FakeCudaArray{As<CUcontext>(a.context), a.format, a.channels, a.width, a.height, a.depth,
                          a.flags, a.bytes.data(), a.bytes.size()};
    return 1;
}

FAKECUDA_EXPORT int fakecuda_texture(CUtexObject texture, FakeCudaTexture* info) {
    Lock lock(Mutex());
    const auto it = Get().textures.find(texture);
    if (!info || it == Get().textures.end())
        return 0;
    *info = FakeCudaTexture{As<CUcontext>(it->second.context), it->second.resource, it->second.texture};
    return 1;
}

FAKECUDA_EXPORT int fakecuda_surface(CUsurfObject surface, FakeCudaSurface* info) {
    Lock lock(Mutex());
    const auto it = Get().surfaces.find(surface);
    if (!info || it == Get().surfaces.end())
        return 0;
    *info = FakeCudaSurface{As<CUcontext>(it->second.context), it->second.resource};
    return 1;
}

// allocations is ordered by base address. upper_bound finds the first allocation above address,
// and stepping back gives the one that could contain it. With a 256-byte allocation at 0x1000,
// 0x1010 gives offset 16 and 240 bytes available. 0x1100 gives offset 256 and null. Any address
// below the lowest base hits begin() and gives null.
FAKECUDA_EXPORT unsigned char* fakecuda_memory(CUdeviceptr address, size_t* available) {
    Lock lock(Mutex());
    auto& allocations = Get().allocations;
    auto it = allocations.upper_bound(address);
    if (it == allocations.begin())
        return nullptr;
    --it;
    const uint64_t offset = address - it->first;
    if (offset >= it->second.bytes.size())
        return nullptr;
    if (available)
        *available = it->second.bytes.size() - offset;
    return it->second.bytes.data() + offset;
}

// The pointer is into the module's own copy of the PTX and lasts until the module is unloaded.
FAKECUDA_EXPORT const char* fakecuda_module_image(CUmodule module) {
    Lock lock(Mutex());
    const auto it = Get().modules.find(Id(module));
    return it == Get().modules.end() ? nullptr : it->second.image.c_str();
}

// Numbers the calling thread the same way as launch records and the context stacks.
FAKECUDA_EXPORT int fakecuda_thread(void) { return ThreadNumber(); }

FAKECUDA_EXPORT CUcontext fakecuda_current(void) {
    Lock lock(Mutex());
    return As<CUcontext>(Current());
}

// A thread that never pushed a context has no stack entry and gives 0.
FAKECUDA_EXPORT int fakecuda_stack_depth(void) {
    Lock lock(Mutex());
    const auto it = Get().stacks.find(ThreadNumber());
    return it == Get().stacks.end() ? 0 : int(it->second.size());
}

// Sums every thread's stack, so a test can check that every push was matched by a pop.
FAKECUDA_EXPORT int fakecuda_stack_depth_all(void) {
    Lock lock(Mutex());
    size_t depth = 0;
    for (const auto& [thread, stack] : Get().stacks)
        depth += stack.size();
    return int(depth);
}
