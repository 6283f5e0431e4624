// Driver entries for device memory, arrays, texture and surface objects and the synchronous copies.
// Device memory is host bytes behind addresses that are not host addresses; arrays are u8 or u16
// elements of 1, 2 or 4 channels; copies really copy, checking pitches and bounds.
#include "State.h"

#include <cudaTypedefs.h>

#include <cstring>
#include <type_traits>

using namespace fakecuda;

namespace {

// Checks the shape, format, channel count and flags, then stores zero-filled bytes under a new
// handle. For example, width 4 with height and depth 0, u16 and 2 channels gives 4-byte elements,
// 16-byte rows, one row and one slice: 16 bytes.
CUresult NewArray(CUarray* out, size_t width, size_t height, size_t depth, CUarray_format format, unsigned channels,
                  unsigned flags) {
    uint64_t context = 0;
    if (const CUresult r = RequireCurrent(context))
        return r;
    // A 1D array has height and depth 0 and a 2D one has depth 0; a depth without a height is
    // rejected. Zero height and depth are stored as given and counted as one row or slice by
    // Rows() and Slices().
    if (!out || width == 0 || (height == 0 && depth != 0))
        return CUDA_ERROR_INVALID_VALUE;
    if (format != CU_AD_FORMAT_UNSIGNED_INT8 && format != CU_AD_FORMAT_UNSIGNED_INT16)
        return CUDA_ERROR_INVALID_VALUE;
    if (channels != 1 && channels != 2 && channels != 4)
        return CUDA_ERROR_INVALID_VALUE;
    // The surface load/store bit is the only flag accepted; any other bit fails.
    if (flags & ~unsigned(CUDA_ARRAY3D_SURFACE_LDST))
        return CUDA_ERROR_INVALID_VALUE;
    // The bytes start empty and are sized on the next line from the element size, rows and slices.
    Array array{context, format, channels, width, height, depth, flags, {}};
    array.bytes.assign(array.RowBytes() * array.Rows() * array.Slices(), 0);
    const uint64_t id = NewHandle();
    Get().arrays[id] = std::move(array);
    *out = As<CUarray>(id);
    return CUDA_SUCCESS;
}

// The whole of an array of the current context: the only resource our objects use.
CUresult ArrayResource(const CUDA_RESOURCE_DESC* resource, uint64_t& array) {
    // Non-zero resource flags are rejected, and Find fails for unknown arrays and for arrays of
    // another context.
    if (!resource || resource->resType != CU_RESOURCE_TYPE_ARRAY || resource->flags != 0)
        return CUDA_ERROR_INVALID_VALUE;
    Array* a = nullptr;
    if (const CUresult r = Find(Get().arrays, Id(resource->res.array.hArray), a))
        return r;
    array = Id(resource->res.array.hArray);
    return CUDA_SUCCESS;
}

// Scans every texture and surface object, so its cost grows with their number; cuArrayDestroy uses
// it to refuse arrays still in use.
bool Referenced(uint64_t array) {
    for (const auto& [id, t] : Get().textures)
        if (t.array == array)
            return true;
    for (const auto& [id, s] : Get().surfaces)
        if (s.array == array)
            return true;
    return false;
}

// Offsets and height stay zero, so the copy starts at the host pointer itself and the side has no
// slices.
Side HostSide(const void* host, size_t pitch) {
    Side side;
    side.type = CU_MEMORYTYPE_HOST;
    side.host = host;
    side.pitch = pitch;
    return side;
}

// Copies the fields as given; Copy and its resolvers check them.
Side FromCopy(CUmemorytype type, const void* host, CUdeviceptr device, CUarray array, size_t x, size_t y, size_t z,
              size_t pitch, size_t height) {
    Side side;
    side.type = type;
    side.host = host;
    side.device = device;
    side.array = array;
    side.x = x, side.y = y, side.z = z;
    side.pitch = pitch;
    side.height = height;
    return side;
}

} // namespace

// ---- Device memory ---------------------------------------------------------------------------------------

FAKECUDA_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* address, size_t bytes) {
    // Zero bytes is invalid. The base from NewAddress is also the map key, which lets cuMemFree
    // find it exactly and lets copies find the allocation that holds an interior address.
    return Call("cuMemAlloc_v2", true, [&] {
        uint64_t context = 0;
        if (const CUresult r = RequireCurrent(context))
            return r;
        if (!address || bytes == 0)
            return CUDA_ERROR_INVALID_VALUE;
        Allocation allocation{context, std::vector<unsigned char>(bytes, 0)};
        const uint64_t base = NewAddress(bytes);
        Get().allocations[base] = std::move(allocation);
        *address = base;
        return CUDA_SUCCESS;
    });
}

// Only an allocation's base address frees it; an interior address gives CUDA_ERROR_INVALID_VALUE
// and another context's allocation gives CUDA_ERROR_INVALID_HANDLE.
FAKECUDA_EXPORT CUresult cuMemFree_v2(CUdeviceptr address) {
    return Call("cuMemFree_v2", true, [&] {
        uint64_t context = 0;
        if (const CUresult r = RequireCurrent(context))
            return r;
        const auto it = Get().allocations.find(address);
        if (it == Get().allocations.end())
            return CUDA_ERROR_INVALID_VALUE; // not the start of an allocation
        if (it->second.context != context)
            return CUDA_ERROR_INVALID_HANDLE;
        Get().allocations.erase(it);
        return CUDA_SUCCESS;
    });
}

// ---- Arrays ----------------------------------------------------------------------------------------------

FAKECUDA_EXPORT CUresult cuArrayCreate_v2(CUarray* array, const CUDA_ARRAY_DESCRIPTOR* descriptor) {
    // Passes depth 0 and flags 0, so an array made here can never back a surface object.
    return Call("cuArrayCreate_v2", true, [&] {
        if (!descriptor)
            return CUDA_ERROR_INVALID_VALUE;
        return NewArray(array, descriptor->Width, descriptor->Height, 0, descriptor->Format, descriptor->NumChannels, 0);
    });
}

// Flags are passed through, which is the only way to create an array with the surface load/store
// flag.
FAKECUDA_EXPORT CUresult cuArray3DCreate_v2(CUarray* array, const CUDA_ARRAY3D_DESCRIPTOR* descriptor) {
    return Call("cuArray3DCreate_v2", true, [&] {
        if (!descriptor)
            return CUDA_ERROR_INVALID_VALUE;
        return NewArray(array, descriptor->Width, descriptor->Height, descriptor->Depth, descriptor->Format,
                        descriptor->NumChannels, descriptor->Flags);
    });
}

// Stricter than a driver: an array that a texture or surface object still reads is not destroyed.
FAKECUDA_EXPORT CUresult cuArrayDestroy(CUarray array) {
    // Find rejects an array of another context before the reference check runs.
    return Call("cuArrayDestroy", true, [&] {
        Array* a = nullptr;
        if (const CUresult r = Find(Get().arrays, Id(array), a))
            return r;
        if (Referenced(Id(array)))
            return CUDA_ERROR_INVALID_VALUE;
        Get().arrays.erase(Id(array));
        return CUDA_SUCCESS;
    });
}

// ---- Texture and surface objects -------------------------------------------------------------------------

FAKECUDA_EXPORT CUresult cuTexObjectCreate(CUtexObject* texture, const CUDA_RESOURCE_DESC* resource,
                                           const CUDA_TEXTURE_DESC* description,
                                           const CUDA_RESOURCE_VIEW_DESC* view) {
    // A resource view must be null, and the resource must be a whole array of the current context.
    return Call("cuTexObjectCreate", true, [&] {
        if (!texture || !description || view)
            return CUDA_ERROR_INVALID_VALUE;
        uint64_t array = 0;
        if (const CUresult r = ArrayResource(resource, array))
            return r;
        // Integer reads cannot be filtered; unnormalised coordinates only clamp or border.
        if ((description->flags & CU_TRSF_READ_AS_INTEGER) && description->filterMode == CU_TR_FILTER_MODE_LINEAR)
            return CUDA_ERROR_INVALID_VALUE;
        const Array& a = Get().arrays.at(array);
        // The array's shape sets how many address modes are checked: depth gives 3, else height
        // gives 2, else 1. A 2D array with unnormalised coordinates and wrap in addressMode[2]
        // still passes, because d stops at 1.
        const int dimensions = a.depth ? 3 : a.height ? 2 : 1;
        if (!(description->flags & CU_TRSF_NORMALIZED_COORDINATES))
            for (int d = 0; d < dimensions; ++d)
                if (description->addressMode[d] == CU_TR_ADDRESS_MODE_WRAP ||
                    description->addressMode[d] == CU_TR_ADDRESS_MODE_MIRROR)
                    return CUDA_ERROR_INVALID_VALUE;
        // Object ids are small counters shared by textures and surfaces. The texture keeps its own
        // copies of the resource and texture descriptions.
        const uint64_t id = NewObjectId();
        Get().textures[id] = Texture{Get().arrays.at(array).context, array, *resource, *description};
        *texture = id;
        return CUDA_SUCCESS;
    });
}

// Find only succeeds for a texture of the current context.
FAKECUDA_EXPORT CUresult cuTexObjectDestroy(CUtexObject texture) {
    return Call("cuTexObjectDestroy", true, [&] {
        Texture* t = nullptr;
        if (const CUresult r = Find(Get().textures, texture, t))
            return r;
        Get().textures.erase(texture);
        return CUDA_SUCCESS;
    });
}

FAKECUDA_EXPORT CUresult cuSurfObjectCreate(CUsurfObject* surface, const CUDA_RESOURCE_DESC* resource) {
    return Call("cuSurfObjectCreate", true, [&] {
        if (!surface)
            return CUDA_ERROR_INVALID_VALUE;
        uint64_t array = 0;
        if (const CUresult r = ArrayResource(resource, array))
            return r;
        // Only an array created by cuArray3DCreate_v2 with the surface load/store flag can back a
        // surface.
        if (!(Get().arrays.at(array).flags & CUDA_ARRAY3D_SURFACE_LDST))
            return CUDA_ERROR_INVALID_VALUE;
        const uint64_t id = NewObjectId();
        Get().surfaces[id] = Surface{Get().arrays.at(array).context, array, *resource};
        *surface = id;
        return CUDA_SUCCESS;
    });
}

FAKECUDA_EXPORT CUresult cuSurfObjectDestroy(CUsurfObject surface) {
    return Call("cuSurfObjectDestroy", true, [&] {
        Surface* s = nullptr;
        if (const CUresult r = Find(Get().surfaces, surface, s))
            return r;
        Get().surfaces.erase(surface);
        return CUDA_SUCCESS;
    });
}

// ---- Copies ---------------------------------------------------------------------------------------------

FAKECUDA_EXPORT CUresult cuMemcpyHtoA_v2(CUarray array, size_t offset, const void* host, size_t bytes) {
    // The offset counts bytes into the array's packed storage, rows first and then slices.
    // Checking offset first keeps size minus offset from wrapping. For a 16-byte array, offset 12
    // and 8 bytes fail because 8 exceeds 4.
    return Call("cuMemcpyHtoA_v2", true, [&] {
        Array* a = nullptr;
        if (const CUresult r = Find(Get().arrays, Id(array), a))
            return r;
        if (!host || IsDeviceAddress(host) || offset > a->bytes.size() || bytes > a->bytes.size() - offset)
            return CUDA_ERROR_INVALID_VALUE;
        std::memmove(a->bytes.data() + offset, host, bytes);
        return CUDA_SUCCESS;
    });
}

// Uses the same bounds rule as cuMemcpyHtoA_v2, with the copy in the other direction.
FAKECUDA_EXPORT CUresult cuMemcpyAtoH_v2(void* host, CUarray array, size_t offset, size_t bytes) {
    return Call("cuMemcpyAtoH_v2", true, [&] {
        Array* a = nullptr;
        if (const CUresult r = Find(Get().arrays, Id(array), a))
            return r;
        if (!host || IsDeviceAddress(host) || offset > a->bytes.size() || bytes > a->bytes.size() - offset)
            return CUDA_ERROR_INVALID_VALUE;
        std::memmove(host, a->bytes.data() + offset, bytes);
        return CUDA_SUCCESS;
    });
}

// A single row: a pitch equal to bytes satisfies ResolveLinear's check that the pitch covers x
// plus the width when x is 0.
FAKECUDA_EXPORT CUresult cuMemcpyDtoH_v2(void* host, CUdeviceptr device, size_t bytes) {
    return Call("cuMemcpyDtoH_v2", true, [&] {
        Side source;
        source.type = CU_MEMORYTYPE_DEVICE;
        source.device = device;
        source.pitch = bytes;
        return Copy(source, HostSide(host, bytes), bytes, 1, 1, false);
    });
}

// Depths and slice heights are 0 and the copy is not 3D, so linear sides have no slice stride.
FAKECUDA_EXPORT CUresult cuMemcpy2D_v2(const CUDA_MEMCPY2D* copy) {
    return Call("cuMemcpy2D_v2", true, [&] {
        if (!copy)
            return CUDA_ERROR_INVALID_VALUE;
        const CUDA_MEMCPY2D& c = *copy;
        return Copy(FromCopy(c.srcMemoryType, c.srcHost, c.srcDevice, c.srcArray, c.srcXInBytes, c.srcY, 0, c.srcPitch, 0),
                    FromCopy(c.dstMemoryType, c.dstHost, c.dstDevice, c.dstArray, c.dstXInBytes, c.dstY, 0, c.dstPitch, 0),
                    c.WidthInBytes, c.Height, 1, false);
    });
}

// Reserved and LOD fields must be zero. The 3D flag makes srcHeight and dstHeight the rows per
// slice of linear sides.
FAKECUDA_EXPORT CUresult cuMemcpy3D_v2(const CUDA_MEMCPY3D* copy) {
    return Call("cuMemcpy3D_v2", true, [&] {
        if (!copy || copy->reserved0 || copy->reserved1 || copy->srcLOD || copy->dstLOD)
            return CUDA_ERROR_INVALID_VALUE;
        const CUDA_MEMCPY3D& c = *copy;
        return Copy(FromCopy(c.srcMemoryType, c.srcHost, c.srcDevice, c.srcArray, c.srcXInBytes, c.srcY, c.srcZ,
                             c.srcPitch, c.srcHeight),
                    FromCopy(c.dstMemoryType, c.dstHost, c.dstDevice, c.dstArray, c.dstXInBytes, c.dstY, c.dstZ,
                             c.dstPitch, c.dstHeight),
                    c.WidthInBytes, c.Height, c.Depth, true);
    });
}

// Each exported entry must have exactly the driver's function-pointer type for its version, so a
// changed signature fails to compile.
static_assert(std::is_same_v<decltype(&cuMemAlloc_v2), PFN_cuMemAlloc_v3020>);
static_assert(std::is_same_v<decltype(&cuMemFree_v2), PFN_cuMemFree_v3020>);
static_assert(std::is_same_v<decltype(&cuArrayCreate_v2), PFN_cuArrayCreate_v3020>);
static_assert(std::is_same_v<decltype(&cuArray3DCreate_v2), PFN_cuArray3DCreate_v3020>);
static_assert(std::is_same_v<decltype(&cuArrayDestroy), PFN_cuArrayDestroy_v2000>);
static_assert(std::is_same_v<decltype(&cuTexObjectCreate), PFN_cuTexObjectCreate_v5000>);
static_assert(std::is_same_v<decltype(&cuTexObjectDestroy), PFN_cuTexObjectDestroy_v5000>);
static_assert(std::is_same_v<decltype(&cuSurfObjectCreate), PFN_cuSurfObjectCreate_v5000>);
static_assert(std::is_same_v<decltype(&cuSurfObjectDestroy), PFN_cuSurfObjectDestroy_v5000>);
static_assert(std::is_same_v<decltype(&cuMemcpyHtoA_v2), PFN_cuMemcpyHtoA_v3020>);
static_assert(std::is_same_v<decltype(&cuMemcpyAtoH_v2), PFN_cuMemcpyAtoH_v3020>);
static_assert(std::is_same_v<decltype(&cuMemcpyDtoH_v2), PFN_cuMemcpyDtoH_v3020>);
static_assert(std::is_same_v<decltype(&cuMemcpy2D_v2), PFN_cuMemcpy2D_v3020>);
static_assert(std::is_same_v<decltype(&cuMemcpy3D_v2), PFN_cuMemcpy3D_v3020>);
