/*
 * Keeps the process-wide fake driver state and the helpers every entry shares: a State created on
 * first use behind one recursive mutex, per-thread context stacks keyed by a small thread number,
 * and counters for handles, object ids and device addresses. Guarded is what Call runs. It takes
 * the lock, applies a scripted result when one is due, otherwise checks initialisation and runs
 * the body, then appends the call to the log. Copy resolves each side (host, device or array) to a
 * first byte, a row pitch and a slice pitch, checking bounds, and then moves the region one row at
 * a time.
 */
#include "State.h"

#include <atomic>
#include <cstring>
#include <new>

namespace fakecuda {

namespace {

// Above the 47-bit user half of x86-64 and below the sign-extended kernel half: never a host address.
constexpr uint64_t kHandleBase = 0x0000'E000'0000'0000ull;
// Device addresses lie in [kAddressBase, kAddressEnd), which IsDeviceAddress tests. Handles start
// at kAddressEnd plus 16, so no handle is taken for a device address.
constexpr uint64_t kAddressBase = 0x0000'D000'0000'0000ull;
constexpr uint64_t kAddressEnd = 0x0000'E000'0000'0000ull;

} // namespace

std::recursive_mutex& Mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// The lambda runs once, on the first call, and Reset gives the new state its default device.
State& Get() {
    static State* state = [] {
        auto* s = new State; // never destroyed: entries may run while the process exits
        s->Reset();
        return s;
    }();
    return *state;
}

// The device record keeps a c_str pointer into deviceNames, so the name must be stored first.
void State::Reset() {
    *this = State{};
    deviceNames = {"Fake CUDA Device"};
    devices = {{deviceNames[0].c_str(), 7, 5}};
}

// The atomic counter gives each thread a distinct number from 1, assigned on its first call.
int ThreadNumber() {
    static std::atomic<int> next{1};
    thread_local const int number = next++;
    return number;
}

// operator[] creates an empty stack for a new thread; Current uses find so it inserts nothing.
std::vector<uint64_t>& Stack() { return Get().stacks[ThreadNumber()]; }

uint64_t Current() {
    const auto& stacks = Get().stacks;
    const auto it = stacks.find(ThreadNumber());
    return it == stacks.end() || it->second.empty() ? 0 : it->second.back();
}

// The pre-increment makes the first handle kHandleBase plus 16, and handles step by 16 after that,
// so none is zero.
uint64_t NewHandle() { return kHandleBase + 16 * ++Get().nextHandle; }

// Ids start at 1, so 0 never names a texture or surface.
uint64_t NewObjectId() { return ++Get().nextObjectId; }

// For example, 300 bytes rounds up to 512, and 512 plus a 4096-byte gap moves the next address
// 4608 past this one.
uint64_t NewAddress(size_t bytes) {
    State& s = Get();
    // 256-byte aligned like the driver's, a page apart so that no two allocations touch.
    const uint64_t address = kAddressBase + s.nextAddress;
    s.nextAddress += ((bytes + 255) / 256) * 256 + 4096;
    return address;
}

bool IsDeviceAddress(const void* address) {
    const auto a = uint64_t(reinterpret_cast<uintptr_t>(address));
    return a >= kAddressBase && a < kAddressEnd;
}

// The context must be non-zero and still registered, so a destroyed context left on a stack gives
// CUDA_ERROR_INVALID_CONTEXT.
CUresult RequireCurrent(uint64_t& context) {
    context = Current();
    if (!context || !Get().contexts.count(context))
        return CUDA_ERROR_INVALID_CONTEXT;
    return CUDA_SUCCESS;
}

// A script first lets `after` calls through. It then fails `times` calls, or fails every call when
// times is negative, and does nothing when times is 0. A scripted result skips both the
// initialisation check and the body. The log records the context current at entry.
CUresult Guarded(const char* entry, bool needsInit, CUresult (*thunk)(void*), void* body) {
    std::lock_guard lock(Mutex());
    State& s = Get();
    CUresult result = CUDA_ERROR_UNKNOWN;
    uint64_t current = 0;
    try {
        current = Current();
        bool scripted = false;
        if (const auto it = s.scripts.find(entry); it != s.scripts.end()) {
            Script& script = it->second;
            if (script.after > 0) {
                --script.after;
            } else if (script.times != 0) {
                if (script.times > 0)
                    --script.times;
                result = script.result;
                scripted = true;
            }
        }
        if (!scripted)
            result = (needsInit && !s.initialised) ? CUDA_ERROR_NOT_INITIALIZED : thunk(body);
    } catch (const std::bad_alloc&) {
        result = CUDA_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        result = CUDA_ERROR_UNKNOWN;
    }
    try {
        s.calls.push_back({entry, ThreadNumber(), As<CUcontext>(current), result});
    } catch (...) {
    }
    return result;
}

// ---- Copies --------------------------------------------------------------------------------------

namespace {

// The first byte of the region, then the bytes per row and per slice.
struct Resolved {
    unsigned char* first = nullptr;
    size_t pitch = 0;
    size_t slicePitch = 0;
};

// In 2D, rowsPerSlice is 0, so z is ignored and the slice pitch is 0. For example, a 3D side with
// pitch 256, height 4, x 8, y 1 and z 2 starts at (2·4+1)·256+8 = 2312.
CUresult ResolveLinear(const Side& side, size_t width, size_t height, size_t depth, bool threeD, Resolved& out) {
    if (side.pitch < side.x + width)
        return CUDA_ERROR_INVALID_VALUE;
    if (threeD && side.height < side.y + height)
        return CUDA_ERROR_INVALID_VALUE;
    const size_t rowsPerSlice = threeD ? side.height : 0;
    const size_t offset = (side.z * rowsPerSlice + side.y) * side.pitch + side.x;
    out.pitch = side.pitch;
    out.slicePitch = side.pitch * rowsPerSlice;
    if (side.type == CU_MEMORYTYPE_HOST) {
        if (!side.host || IsDeviceAddress(side.host))
            return CUDA_ERROR_INVALID_VALUE;
        out.first = const_cast<unsigned char*>(static_cast<const unsigned char*>(side.host)) + offset;
        return CUDA_SUCCESS;
    }
    uint64_t context = 0;
    if (const CUresult r = RequireCurrent(context))
        return r;
    auto& allocations = Get().allocations;
    // Stepping back from upper_bound gives the allocation with the greatest base at or below the
    // address, so interior addresses resolve. A start past its size falls in the gap after it.
    auto it = allocations.upper_bound(side.device);
    if (it == allocations.begin())
        return CUDA_ERROR_INVALID_VALUE;
    --it;
    Allocation& allocation = it->second;
    const uint64_t start = side.device - it->first;
    if (start >= allocation.bytes.size())
        return CUDA_ERROR_INVALID_VALUE;
    if (allocation.context != context)
        return CUDA_ERROR_INVALID_HANDLE;
    // One past the last byte touched. A 2D copy at start 0 with pitch 64, 3 rows and width 32
    // reaches 2·64+32 = 160, so the allocation needs at least 160 bytes.
    const size_t last = start + offset + ((depth - 1) * rowsPerSlice + (height - 1)) * side.pitch + width;
    if (last > allocation.bytes.size())
        return CUDA_ERROR_INVALID_VALUE;
    out.first = allocation.bytes.data() + start + offset;
    return CUDA_SUCCESS;
}

// The offset and width must be whole elements: with 4-byte elements, x 6 fails. The array's packed
// row and slice sizes are used, and the side's pitch and height are ignored.
CUresult ResolveArray(const Side& side, size_t width, size_t height, size_t depth, Resolved& out) {
    Array* array = nullptr;
    if (const CUresult r = Find(Get().arrays, Id(side.array), array))
        return r;
    const size_t element = array->ElementBytes();
    if (side.x % element || width % element)
        return CUDA_ERROR_INVALID_VALUE;
    if (side.x + width > array->RowBytes() || side.y + height > array->Rows() || side.z + depth > array->Slices())
        return CUDA_ERROR_INVALID_VALUE;
    out.pitch = array->RowBytes();
    out.slicePitch = array->RowBytes() * array->Rows();
    out.first = array->bytes.data() + side.z * out.slicePitch + side.y * out.pitch + side.x;
    return CUDA_SUCCESS;
}

// Host and device sides share the linear path; any other memory type is invalid.
CUresult Resolve(const Side& side, size_t width, size_t height, size_t depth, bool threeD, Resolved& out) {
    switch (side.type) {
    case CU_MEMORYTYPE_HOST:
    case CU_MEMORYTYPE_DEVICE: return ResolveLinear(side, width, height, depth, threeD, out);
    case CU_MEMORYTYPE_ARRAY: return ResolveArray(side, width, height, depth, out);
    default: return CUDA_ERROR_INVALID_VALUE;
    }
}

} // namespace

// An empty extent succeeds before either side is checked. The source is resolved first, so its
// error is the one reported. memmove copies each row correctly even when source and destination
// overlap.
CUresult Copy(const Side& source, const Side& destination, size_t width, size_t height, size_t depth, bool threeD) {
    if (width == 0 || height == 0 || depth == 0)
        return CUDA_SUCCESS;
    Resolved from, to;
    if (const CUresult r = Resolve(source, width, height, depth, threeD, from))
        return r;
    if (const CUresult r = Resolve(destination, width, height, depth, threeD, to))
        return r;
    for (size_t z = 0; z < depth; ++z)
        for (size_t y = 0; y < height; ++y)
            std::memmove(to.first + z * to.slicePitch + y * to.pitch, from.first + z * from.slicePitch + y * from.pitch,
                         width);
    return CUDA_SUCCESS;
}

} // namespace fakecuda
