/*
 * Stands in for the host application in tests: C function tables handed to a plug-in route each
 * call through free thunks to the one current TestHost, which records what the plug-in does.
 * Memory blocks and handles, PPix frames, cached frames, acquired suites and GPU device uses are
 * tracked in maps guarded by mMutex. Misuse found during a call is stored as problem text rather
 * than thrown, so the call still returns normally. Tests script the host first (devices, injected
 * failures, cache and pooling switches) and call EndChecks at the end, which empties the cache and
 * turns leftover counts, leaks and damaged guard bytes into failure messages. Only one TestHost
 * may exist at a time, because the constructor registers itself globally.
 */
#include "host/lib/TestHost.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace velkor::lumivar::testhost {

namespace {

// The host every thunk reaches; the C tables carry no context pointer, so this global is the only
// link. Set by the constructor, cleared by the destructor.
TestHost* gCurrent = nullptr;

// Throws std::logic_error when a table entry is called while no host exists, instead of
// dereferencing null.
TestHost& Host() {
    if (!gCurrent)
        throw std::logic_error("no test host is current");
    return *gCurrent;
}

// ---- C thunks -------------------------------------------------------------------------------------

void* NewPtrThunk(prsdk::u32 size) { return Host().NewPtr(size); }
// Each thunk only forwards its arguments to the TestHost method of the same name; the signatures
// must match the prsdk table slots they are stored in.
prsdk::MemHandle NewHandleThunk(prsdk::u32 size) { return Host().NewHandle(size); }
prsdk::i32 DisposeHandleThunk(prsdk::MemHandle h) { return Host().DisposeHandle(h); }
prsdk::i32 LockHandleThunk(prsdk::MemHandle h) { return Host().LockHandle(h); }
prsdk::i32 UnlockHandleThunk(prsdk::MemHandle h) { return Host().UnlockHandle(h); }
prsdk::BasicSuite* GetBasicSuiteThunk() { return Host().GetBasicSuite(); }
prsdk::i32 AcquireSuiteThunk(const char* n, prsdk::i32 v, const void** s) { return Host().AcquireSuite(n, v, s); }
prsdk::i32 ReleaseSuiteThunk(const char* n, prsdk::i32 v) { return Host().ReleaseSuite(n, v); }
prsdk::i32 GetAppInfoThunk(prsdk::i32 w, prsdk::u32* id) { return Host().GetAppInfo(w, id); }
prsdk::i32 GetDeviceCountThunk(prsdk::u32* c) { return Host().GetDeviceCount(c); }
prsdk::i32 GetDeviceInfoThunk(prsdk::u32 v, prsdk::u32 i, prsdk::GpuDeviceRecord* r) {
    return Host().GetDeviceInfo(v, i, r);
}
prsdk::i32 BeginUseThunk(prsdk::u32 i) { return Host().BeginUse(i); }
prsdk::i32 EndUseThunk(prsdk::u32 i) { return Host().EndUse(i); }
prsdk::i32 CreatePPixThunk(prsdk::PPixHandle* o, prsdk::i32 a, prsdk::u32 f, const prsdk::Rect* r) {
    return Host().CreatePPix(o, a, f, r);
}
prsdk::i32 AddFrameToCacheThunk(prsdk::u32 id, prsdk::i32 s, prsdk::PPixHandle f, prsdk::i32 n, const void* p,
                                prsdk::i32 size) {
    return Host().AddFrameToCache(id, s, f, n, p, size);
}
prsdk::i32 GetFrameFromCacheThunk(prsdk::u32 id, prsdk::i32 s, prsdk::i32 n, prsdk::i32 c,
                                  const prsdk::FrameFormat* f, prsdk::PPixHandle* o, const void* p,
                                  prsdk::i32 size) {
    return Host().GetFrameFromCache(id, s, n, c, f, o, p, size);
}
prsdk::i32 DisposeFrameThunk(prsdk::PPixHandle f) { return Host().DisposeFrame(f); }
prsdk::i32 GetPixelsThunk(prsdk::PPixHandle f, prsdk::i32 a, char** p) { return Host().GetPixels(f, a, p); }
prsdk::i32 GetRowBytesThunk(prsdk::PPixHandle f, prsdk::i32* r) { return Host().GetRowBytes(f, r); }
prsdk::i32 GetTicksThunk(prsdk::i64* t) { return Host().GetTicksPerSecond(t); }
prsdk::i32 AllocateFromUTF8Thunk(const char* t, prsdk::HostString* o) { return Host().AllocateFromUTF8(t, o); }

// Integer samples to floats: v / 2^(bits - 1), de-interleaved.
template <int Bytes>
prsdk::i32 ConvertThunk(const void* samples, float** buffers, prsdk::u32 channels, prsdk::u32 frames) {
    // Input is interleaved little-endian signed integers, one frame after another; buffers holds
    // one float array per channel, each at least frames long.
    if (!samples || !buffers)
        return -1;
    const auto* bytes = static_cast<const unsigned char*>(samples);
    // For Bytes = 2 the scale is 1/32768, for 3 it is 1/8388608, for 4 it is 1/2147483648.
    const double scale = 1.0 / double(int64_t(1) << (Bytes * 8 - 1));
    for (prsdk::u32 i = 0; i < frames; ++i) {
        for (prsdk::u32 c = 0; c < channels; ++c) {
            // Sample c of frame i starts at (i * channels + c) * Bytes; with 2 channels of 3
            // bytes, frame 1 channel 1 starts at byte 9.
            const unsigned char* s = bytes + (size_t(i) * channels + c) * Bytes;
            uint32_t u = 0;
            for (int b = 0; b < Bytes; ++b)
                u |= uint32_t(s[b]) << (8 * b);
            int64_t v = u;
            // Sign extension by hand: for Bytes = 2, bytes 0x00 0x80 give u = 0x8000 with the top
            // bit set, so v = 32768 - 65536 = -32768 and the sample becomes -1.0, while 0xFF 0x7F
            // gives 32767/32768.
            if (u & (uint32_t(1) << (Bytes * 8 - 1)))
                v -= int64_t(1) << (Bytes * 8);
            buffers[c][i] = static_cast<float>(double(v) * scale);
        }
    }
    return 0;
}

// Value-initialised first, so every slot not assigned below stays null.
prsdk::MemoryFuncs gMemoryFuncs = [] {
    prsdk::MemoryFuncs f{};
    f.NewPtr = NewPtrThunk;
    f.NewHandle = NewHandleThunk;
    f.DisposeHandle = DisposeHandleThunk;
    f.LockHandle = LockHandleThunk;
    f.UnlockHandle = UnlockHandleThunk;
    return f;
}();
prsdk::UtilFuncs gUtilFuncs = [] {
    prsdk::UtilFuncs f{};
    f.GetBasicSuite = GetBasicSuiteThunk;
    return f;
}();
// Positional aggregate initialisation: the thunk order must follow the member order of each prsdk
// suite struct, and the nullptr slots are entries this host does not supply.
prsdk::BasicSuite gBasicSuite{AcquireSuiteThunk, ReleaseSuiteThunk};
prsdk::AppInfoSuite gAppInfoSuite{GetAppInfoThunk};
prsdk::GpuDeviceSuite gGpuDeviceSuite{GetDeviceCountThunk, GetDeviceInfoThunk, BeginUseThunk, EndUseThunk};
prsdk::PPixCreatorSuite gPPixCreatorSuite{CreatePPixThunk};
prsdk::PPixCacheSuite gPPixCacheSuite{AddFrameToCacheThunk, GetFrameFromCacheThunk};
prsdk::PPixSuite gPPixSuite{DisposeFrameThunk, GetPixelsThunk, nullptr, GetRowBytesThunk};
prsdk::TimeSuite gTimeSuite{GetTicksThunk};
prsdk::StringSuite gStringSuite{nullptr, AllocateFromUTF8Thunk};
prsdk::AudioSuite gAudioSuite = [] {
    prsdk::AudioSuite s{};
    s.ConvertInt16 = ConvertThunk<2>;
    s.ConvertInt24 = ConvertThunk<3>;
    s.ConvertInt32 = ConvertThunk<4>;
    return s;
}();

// Both name and version must match exactly; a known name at any other version gives nullptr, which
// AcquireSuite turns into -1.
const void* SuiteTable(const std::string& name, int32_t version) {
    const std::pair<const char*, std::pair<int32_t, const void*>> suites[] = {
        {prsdk::APP_INFO_SUITE, {prsdk::APP_INFO_SUITE_VERSION, &gAppInfoSuite}},
        {prsdk::GPU_DEVICE_SUITE, {prsdk::GPU_DEVICE_SUITE_VERSION, &gGpuDeviceSuite}},
        {prsdk::PPIX_CREATOR_SUITE, {prsdk::PPIX_CREATOR_SUITE_VERSION, &gPPixCreatorSuite}},
        {prsdk::PPIX_CACHE_SUITE, {prsdk::PPIX_CACHE_SUITE_VERSION, &gPPixCacheSuite}},
        {prsdk::PPIX_SUITE, {prsdk::PPIX_SUITE_VERSION, &gPPixSuite}},
        {prsdk::TIME_SUITE, {prsdk::TIME_SUITE_VERSION, &gTimeSuite}},
        {prsdk::STRING_SUITE, {prsdk::STRING_SUITE_VERSION, &gStringSuite}},
        {prsdk::AUDIO_SUITE, {prsdk::AUDIO_SUITE_VERSION, &gAudioSuite}},
    };
    for (const auto& [suiteName, entry] : suites)
        if (name == suiteName && version == entry.first)
            return entry.second;
    return nullptr;
}

// Row sizing for CreatePPix: the four listed formats take 8 bytes per pixel and every other value,
// known or not, takes 4.
uint32_t BytesPerPixel(uint32_t pixelFormat) {
    switch (pixelFormat) {
    case prsdk::PIXEL_FORMAT_Bgrx: case prsdk::PIXEL_FORMAT_Bgra:
    case prsdk::PIXEL_FORMAT_Argb: case prsdk::PIXEL_FORMAT_Xrgb:
        return 8;
    default:
        return 4;
    }
}

} // namespace

// Checks kGuardBytes of kGuardValue at each end of storage; CreatePPix always allocates 2 *
// kGuardBytes beyond the pixels, so neither index leaves the buffer.
bool HostFrame::GuardsIntact() const {
    const size_t size = storage.size();
    for (size_t i = 0; i < kGuardBytes; ++i)
        if (storage[i] != kGuardValue || storage[size - 1 - i] != kGuardValue)
            return false;
    return true;
}

// A second live host throws before gCurrent is touched. mStdParms is wired so its funcs point at
// mTables, which holds the static memory and utility tables.
TestHost::TestHost() {
    if (gCurrent)
        throw std::logic_error("a test host is already current");
    gCurrent = this;
    mTables.memFuncs = &gMemoryFuncs;
    mTables.utilFuncs = &gUtilFuncs;
    mStdParms.interfaceVer = 6;
    mStdParms.funcs = &mTables;
}

// Frames are deleted outright whatever their reference counts, and the cache is cleared without
// releasing because its frames are already gone; leaks are reported only by EndChecks, not here.
TestHost::~TestHost() {
    {
        std::lock_guard lock(mMutex);
        for (auto& [handle, frame] : mFrames)
            delete frame;
        mFrames.clear();
        mCache.clear();
    }
    ReleasePocl();
    gCurrent = nullptr;
}

TestHost* TestHost::Current() { return gCurrent; }

// Makes the next count calls of that entry point fail with result, replacing any earlier script
// for it; a count of zero or less disables it.
void TestHost::InjectFailure(Failure entry, int count, int32_t result) {
    std::lock_guard lock(mMutex);
    mFailures[entry] = {count, result};
}

// Caller must hold mMutex. Each hit spends one of the scripted count, so InjectFailure(entry, 2,
// r) fails exactly two calls and lets the third through.
bool TestHost::Fails(Failure entry, int32_t& result) {
    auto it = mFailures.find(entry);
    if (it == mFailures.end() || it->second.first <= 0)
        return false;
    --it->second.first;
    result = it->second.second;
    return true;
}

// Caller must hold mMutex; every call site here does.
void TestHost::Problem(std::string text) { mProblems.push_back(std::move(text)); }

// Returns a copy taken under the lock, so the caller can read it while host calls go on.
std::vector<std::string> TestHost::Problems() const {
    std::lock_guard lock(mMutex);
    return mProblems;
}

// ---- GPU devices ----------------------------------------------------------------------------------

void TestHost::SetGpuDevices(std::vector<ScriptedDevice> devices) {
    // Replaces the list read by GetDeviceCount and GetDeviceInfo; BeginUse and EndUse do not check
    // their index against it.
    std::lock_guard lock(mMutex);
    mDevices = std::move(devices);
}

// Creates the OpenCL device, context and queue only once, from the first platform that reports any
// device, then scripts them as the sole usable OpenCL device. Later calls reuse the same objects,
// so a test can compare the context reference count across plug-in runs. Returns false when no
// device is found or creation fails.
bool TestHost::UsePoclDevice() {
    std::lock_guard lock(mMutex);
    if (!mClContext) {
        cl_platform_id platforms[8];
        cl_uint platformCount = 0;
        if (clGetPlatformIDs(8, platforms, &platformCount) != CL_SUCCESS)
            return false;
        for (cl_uint p = 0; p < platformCount && !mClDevice; ++p) {
            cl_uint n = 0;
            // Asks for at most one device; a failed query or zero devices resets mClDevice so the
            // loop tries the next platform.
            if (clGetDeviceIDs(platforms[p], CL_DEVICE_TYPE_ALL, 1, &mClDevice, &n) != CL_SUCCESS || n == 0)
                mClDevice = nullptr;
        }
        if (!mClDevice)
            return false;
        cl_int error = CL_SUCCESS;
        mClContext = clCreateContext(nullptr, 1, &mClDevice, nullptr, nullptr, &error);
        if (!mClContext)
            return false;
        mClQueue = clCreateCommandQueue(mClContext, mClDevice, 0, &error);
        // On queue failure the context just made is released, leaving no half-built state.
        if (!mClQueue) {
            ReleasePocl();
            return false;
        }
    }
    ScriptedDevice device;
    device.record.framework = prsdk::GPU_FRAMEWORK_OPENCL;
    device.record.usable = 1;
    device.record.device = mClDevice;
    device.record.context = mClContext;
    device.record.queue = mClQueue;
    // Assignment discards any previously scripted devices.
    mDevices = {device};
    return true;
}

// Also called from the destructor; resets all three pointers so a later UsePoclDevice builds fresh
// objects.
void TestHost::ReleasePocl() {
    if (mClQueue)
        clReleaseCommandQueue(mClQueue);
    if (mClContext)
        clReleaseContext(mClContext);
    mClQueue = nullptr;
    mClContext = nullptr;
    mClDevice = nullptr;
}

// Zero when no context exists.
cl_uint TestHost::PoclContextReferenceCount() const {
    cl_uint count = 0;
    if (mClContext)
        clGetContextInfo(mClContext, CL_CONTEXT_REFERENCE_COUNT, sizeof count, &count, nullptr);
    return count;
}

// The failure script is checked before the null test, so an injected result wins even for a null
// count.
int32_t TestHost::GetDeviceCount(uint32_t* count) {
    std::lock_guard lock(mMutex);
    int32_t result = 0;
    if (Fails(Failure::GetDeviceCount, result))
        return result;
    if (!count)
        return -1;
    *count = static_cast<uint32_t>(mDevices.size());
    return 0;
}

// A negative recordResult returns before out is touched; a non-negative one is returned after the
// record is written.
int32_t TestHost::GetDeviceInfo(uint32_t recordVersion, uint32_t index, prsdk::GpuDeviceRecord* out) {
    std::lock_guard lock(mMutex);
    if (recordVersion != prsdk::GPU_DEVICE_RECORD_VERSION || !out || index >= mDevices.size())
        return -1;
    if (mDevices[index].recordResult < 0)
        return mDevices[index].recordResult;
    // The editor fills its whole record, whatever the caller declared: the scripted fields up to the
    // queue, then two handles of its own at 40 and 48. Written at literal sizes, so that a record the
    // plug-in declares too short overflows here.
    unsigned char bytes[kEditorGpuDeviceRecordBytes];
    std::memcpy(bytes, &mDevices[index].record, kEditorGpuDeviceRecordHandlesAt);
    std::fill(bytes + kEditorGpuDeviceRecordHandlesAt, bytes + sizeof bytes, kEditorGpuDeviceRecordHandleByte);
    std::memcpy(out, bytes, sizeof bytes);
    return mDevices[index].recordResult;
}

// Any index is counted. mBegins counts calls, while mInUse keeps the balance that EndChecks
// expects back at zero.
int32_t TestHost::BeginUse(uint32_t index) {
    std::lock_guard lock(mMutex);
    ++mBegins[index];
    ++mInUse[index];
    return 0;
}

int32_t TestHost::EndUse(uint32_t index) {
    std::lock_guard lock(mMutex);
    ++mEnds[index];
    // The balance still goes negative: one EndUse too many is recorded here and also shows later
    // in EndChecks as a nonzero in-use count.
    if (--mInUse[index] < 0)
        Problem("GPU device " + std::to_string(index) + ": end of use below zero");
    return 0;
}

// Zero for an index never begun; find avoids inserting into the map.
int TestHost::BeginUses(uint32_t index) const {
    std::lock_guard lock(mMutex);
    auto it = mBegins.find(index);
    return it == mBegins.end() ? 0 : it->second;
}

int TestHost::EndUses(uint32_t index) const {
    std::lock_guard lock(mMutex);
    auto it = mEnds.find(index);
    return it == mEnds.end() ? 0 : it->second;
}

// ---- memory -----------------------------------------------------------------------------------------

void* TestHost::NewPtr(uint32_t size) {
    // Size zero still gets one byte so data() gives a distinct non-null address, which is the map
    // key. No entry here disposes a plain block, so it lives until the host is destroyed and
    // EndChecks reports it unless adopted.
    std::lock_guard lock(mMutex);
    auto block = std::make_unique<Block>();
    block->bytes.assign(std::max<uint32_t>(size, 1), 0xCD);
    void* address = block->bytes.data();
    mBlocks[address] = std::move(block);
    return address;
}

prsdk::MemHandle TestHost::NewHandle(uint32_t size) {
    std::lock_guard lock(mMutex);
    int32_t ignored = 0;
    // An injected failure returns nullptr; the scripted result value is unused.
    if (Fails(Failure::NewHandle, ignored))
        return nullptr;
    auto block = std::make_unique<Block>();
    block->bytes.assign(std::max<uint32_t>(size, 1), 0xCD);
    block->isHandle = true;
    // The handle is the address of the Block's pointer field, so *handle yields the bytes; the
    // Block sits behind a unique_ptr, so moving it into the map keeps that address valid.
    block->pointer = reinterpret_cast<char*>(block->bytes.data());
    prsdk::MemHandle handle = &block->pointer;
    mBlocks[handle] = std::move(block);
    return handle;
}

int32_t TestHost::DisposeHandle(prsdk::MemHandle handle) {
    std::lock_guard lock(mMutex);
    auto it = mBlocks.find(handle);
    // Plain blocks are refused; only handles from NewHandle can be disposed.
    if (it == mBlocks.end() || !it->second->isHandle) {
        Problem("dispose of an unknown handle");
        return -1;
    }
    // A still-locked handle is disposed anyway; its lock count is only reported.
    if (it->second->locks != 0)
        Problem("dispose of a handle locked " + std::to_string(it->second->locks) + " times");
    mBlocks.erase(it);
    return 0;
}

// Locking a plain block is legal: the settings record is a block that the plug-in locks.
int32_t TestHost::LockHandle(prsdk::MemHandle handle) {
    std::lock_guard lock(mMutex);
    auto it = mBlocks.find(handle);
    if (it == mBlocks.end()) {
        Problem("lock of an unknown handle");
        return -1;
    }
    ++it->second->locks;
    return 0;
}

int32_t TestHost::UnlockHandle(prsdk::MemHandle handle) {
    std::lock_guard lock(mMutex);
    auto it = mBlocks.find(handle);
    if (it == mBlocks.end()) {
        Problem("unlock of an unknown handle");
        return -1;
    }
    // An unlock at zero is refused and leaves the count at zero.
    if (it->second->locks == 0) {
        Problem("unlock without lock");
        return -1;
    }
    --it->second->locks;
    return 0;
}

// LiveHandles and LiveBlocks split mBlocks by kind; adopted blocks still count as live.
size_t TestHost::LiveHandles() const {
    std::lock_guard lock(mMutex);
    return size_t(std::count_if(mBlocks.begin(), mBlocks.end(), [](const auto& b) { return b.second->isHandle; }));
}

size_t TestHost::LiveBlocks() const {
    std::lock_guard lock(mMutex);
    return size_t(std::count_if(mBlocks.begin(), mBlocks.end(), [](const auto& b) { return !b.second->isHandle; }));
}

bool TestHost::IsLiveHandle(prsdk::MemHandle handle) const {
    std::lock_guard lock(mMutex);
    auto it = mBlocks.find(handle);
    return it != mBlocks.end() && it->second->isHandle;
}

bool TestHost::IsLiveBlock(const void* block) const {
    std::lock_guard lock(mMutex);
    auto it = mBlocks.find(block);
    return it != mBlocks.end() && !it->second->isHandle;
}

// Works for either kind; an unknown address reads as zero locks rather than an error.
int TestHost::LockCount(const void* handleOrBlock) const {
    std::lock_guard lock(mMutex);
    auto it = mBlocks.find(handleOrBlock);
    return it == mBlocks.end() ? 0 : it->second->locks;
}

// Marks a plain block as owned by the test so EndChecks skips its leak report; its lock count is
// still checked. Unknown addresses are ignored.
void TestHost::AdoptBlock(const void* block) {
    std::lock_guard lock(mMutex);
    auto it = mBlocks.find(block);
    if (it != mBlocks.end())
        it->second->adopted = true;
}

// ---- basic suite ------------------------------------------------------------------------------------

prsdk::BasicSuite* TestHost::GetBasicSuite() { return mBasicSuiteAvailable ? &gBasicSuite : nullptr; }

int32_t TestHost::AcquireSuite(const char* name, int32_t version, const void** suite) {
    std::lock_guard lock(mMutex);
    if (!name || !suite)
        return -1;
    // Counts every attempt with valid pointers, including injected and unknown-suite failures;
    // mSuiteCounts counts only successes, which ReleaseSuite must balance.
    ++mAcquireCalls[{name, version}];
    int32_t result = 0;
    if (Fails(Failure::AcquireSuite, result))
        return result;
    const void* table = SuiteTable(name, version);
    if (!table)
        return -1;
    *suite = table;
    ++mSuiteCounts[{name, version}];
    return 0;
}

int32_t TestHost::ReleaseSuite(const char* name, int32_t version) {
    std::lock_guard lock(mMutex);
    if (!name)
        return -1;
    // operator[] inserts a zero entry for a suite never acquired; the zero keeps EndChecks quiet
    // while the problem text reports the bad release.
    int& count = mSuiteCounts[{name, version}];
    if (count <= 0) {
        Problem(std::string("release of a suite not held: ") + name + " " + std::to_string(version));
        return -1;
    }
    --count;
    return 0;
}

int TestHost::SuiteCount(const std::string& name, int32_t version) const {
    std::lock_guard lock(mMutex);
    auto it = mSuiteCounts.find({name, version});
    return it == mSuiteCounts.end() ? 0 : it->second;
}

int TestHost::AcquireCalls(const std::string& name, int32_t version) const {
    std::lock_guard lock(mMutex);
    auto it = mAcquireCalls.find({name, version});
    return it == mAcquireCalls.end() ? 0 : it->second;
}

int32_t TestHost::GetAppInfo(int32_t which, uint32_t* appId) {
    // Only selector 0 is answered; mAppId is read without mMutex.
    if (which != 0 || !appId)
        return -1;
    *appId = mAppId;
    return 0;
}

// ---- frames -----------------------------------------------------------------------------------------

int32_t TestHost::CreatePPix(prsdk::PPixHandle* out, int32_t access, uint32_t pixelFormat, const prsdk::Rect* bounds) {
    std::lock_guard lock(mMutex);
    int32_t result = 0;
    if (Fails(Failure::CreatePPix, result))
        return result;
    // Only access mode 1 is accepted, and only after the failure script is checked.
    if (!out || !bounds || access != 1)
        return -1;
    // Widened to 64 bits so right - left cannot overflow; each side must be 1 to 65536.
    const int64_t width = int64_t(bounds->right) - bounds->left;
    const int64_t height = int64_t(bounds->bottom) - bounds->top;
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536)
        return -1;
    auto* frame = new HostFrame;
    frame->width = uint32_t(width);
    frame->height = uint32_t(height);
    frame->pixelFormat = pixelFormat;
    // Example: bounds 0,0 to 100,50 in Bgra with mRowPadding 0 give rowBytes 800 and 40000 pixel
    // bytes, plus a guard run at each end.
    frame->rowBytes = int32_t(width * BytesPerPixel(pixelFormat) + mRowPadding);
    const size_t bytes = size_t(frame->rowBytes) * size_t(height) + 2 * HostFrame::kGuardBytes;
    const auto pooled = std::find_if(mFramePool.begin(), mFramePool.end(),
                                     [bytes](const std::vector<unsigned char>& b) { return b.size() == bytes; });
    // Only a pooled buffer of exactly this size is reused, and it keeps the bytes of its last
    // frame; only fresh buffers are filled with 0xCD.
    if (mFramePooling && pooled != mFramePool.end()) {
        frame->storage = std::move(*pooled);
        mFramePool.erase(pooled);
    } else {
        frame->storage.assign(bytes, 0xCD);
    }
    // Guards are rewritten every time, since a pooled buffer may return with them damaged.
    std::fill_n(frame->storage.begin(), HostFrame::kGuardBytes, HostFrame::kGuardValue);
    std::fill_n(frame->storage.end() - HostFrame::kGuardBytes, HostFrame::kGuardBytes, HostFrame::kGuardValue);
    // The handle handed out is the HostFrame pointer itself, so any handle not created here fails
    // the map lookup.
    mFrames[frame] = frame;
    *out = frame;
    return 0;
}

// Caller must hold mMutex. Drops one reference; at zero the frame is erased, its storage kept in a
// pool of at most 8 buffers when pooling is on, and the frame deleted. Guards are checked on every
// release, so overwrites are reported at the next release after they happen.
void TestHost::ReleaseFrameLocked(prsdk::PPixHandle handle, const char* who) {
    auto it = mFrames.find(handle);
    if (it == mFrames.end()) {
        Problem(std::string(who) + ": dispose of an unknown or dead frame");
        return;
    }
    HostFrame* frame = it->second;
    if (!frame->GuardsIntact())
        Problem(std::string(who) + ": guard bytes of a frame overwritten");
    if (--frame->refCount == 0) {
        mFrames.erase(it);
        if (mFramePooling && mFramePool.size() < 8)
            mFramePool.push_back(std::move(frame->storage));
        delete frame;
    }
}

int32_t TestHost::DisposeFrame(prsdk::PPixHandle frame) {
    std::lock_guard lock(mMutex);
    // Counts every call, including those on unknown frames, which return -1 here.
    ++mFrameDisposals;
    if (mFrames.find(frame) == mFrames.end()) {
        Problem("PPix dispose of an unknown or dead frame");
        return -1;
    }
    ReleaseFrameLocked(frame, "PPix dispose");
    return 0;
}

// Gives back a reference the test itself holds, such as a frame returned from the cache; the who
// text marks it in problem messages.
void TestHost::ReleaseFrame(prsdk::PPixHandle frame) {
    std::lock_guard lock(mMutex);
    ReleaseFrameLocked(frame, "test release");
}

int32_t TestHost::GetPixels(prsdk::PPixHandle handle, int32_t access, char** pixels) {
    std::lock_guard lock(mMutex);
    int32_t result = 0;
    if (Fails(Failure::GetPixels, result))
        return result;
    auto it = mFrames.find(handle);
    if (it == mFrames.end() || !pixels || access != 1)
        return -1;
    *pixels = reinterpret_cast<char*>(it->second->Pixels());
    return 0;
}

int32_t TestHost::GetRowBytes(prsdk::PPixHandle handle, int32_t* rowBytes) {
    std::lock_guard lock(mMutex);
    int32_t result = 0;
    if (Fails(Failure::GetRowBytes, result))
        return result;
    auto it = mFrames.find(handle);
    if (it == mFrames.end() || !rowBytes)
        return -1;
    *rowBytes = it->second->rowBytes;
    return 0;
}

size_t TestHost::LiveFrames() const {
    std::lock_guard lock(mMutex);
    return mFrames.size();
}

bool TestHost::IsLiveFrame(prsdk::PPixHandle frame) const {
    std::lock_guard lock(mMutex);
    return mFrames.count(frame) != 0;
}

HostFrame* TestHost::Frame(prsdk::PPixHandle frame) const {
    std::lock_guard lock(mMutex);
    auto it = mFrames.find(frame);
    return it == mFrames.end() ? nullptr : it->second;
}

// ---- frame cache ------------------------------------------------------------------------------------

int32_t TestHost::AddFrameToCache(uint32_t importerId, int32_t stream, prsdk::PPixHandle handle, int32_t frameNumber,
                                  const void* settings, int32_t settingsSize) {
    std::lock_guard lock(mMutex);
    int32_t result = 0;
    if (Fails(Failure::AddFrameToCache, result))
        return result;
    // A dead frame is a problem even with the cache disabled, but the failure script is checked
    // before it.
    auto it = mFrames.find(handle);
    if (it == mFrames.end()) {
        Problem("frame offered to the cache is not alive");
        return -1;
    }
    // With the cache disabled the offer succeeds without taking a reference, so the caller's
    // reference stays the only one.
    if (!mCacheEnabled)
        return 0;
    if (settingsSize < 0 || (settingsSize > 0 && !settings))
        return -1;
    const auto* bytes = static_cast<const unsigned char*>(settings);
    // The key holds its own copy of the settings bytes, not the caller's pointer.
    CacheKey key{importerId, stream, frameNumber, std::vector<unsigned char>(bytes, bytes + settingsSize)};
    auto existing = mCache.find(key);
    // Replacing an entry gives back the cache's reference to the old frame, which frees it if
    // nothing else holds it.
    if (existing != mCache.end()) {
        ReleaseFrameLocked(existing->second, "cache replace");
        mCache.erase(existing);
    }
    // The cache holds one reference per entry, returned by EmptyCache or a later replacement.
    ++it->second->refCount;
    mCache[std::move(key)] = handle;
    return 0;
}

int32_t TestHost::GetFrameFromCache(uint32_t importerId, int32_t stream, int32_t frameNumber, int32_t formatCount,
                                    const prsdk::FrameFormat* formats, prsdk::PPixHandle* out, const void* settings,
                                    int32_t settingsSize) {
    std::lock_guard lock(mMutex);
    // Lookups are counted even when the arguments are refused; mCacheHits only when a frame is
    // returned.
    ++mCacheLookups;
    if (!mCacheEnabled || !out || formatCount < 1 || !formats || settingsSize < 0 || (settingsSize > 0 && !settings))
        return -1;
    const auto* bytes = static_cast<const unsigned char*>(settings);
    CacheKey key{importerId, stream, frameNumber, std::vector<unsigned char>(bytes, bytes + settingsSize)};
    auto it = mCache.find(key);
    if (it == mCache.end())
        return -1;
    HostFrame* frame = mFrames.at(it->second);
    // Only the first requested format is compared; a frame of another size or pixel format is a
    // miss even under a matching key.
    if (frame->width != formats[0].width || frame->height != formats[0].height ||
        frame->pixelFormat != formats[0].pixelFormat)
        return -1;
    // A hit gives the caller its own reference, which must be disposed apart from the cache's.
    ++frame->refCount;
    ++mCacheHits;
    *out = it->second;
    return 0;
}

size_t TestHost::CachedFrames() const {
    std::lock_guard lock(mMutex);
    return mCache.size();
}

// Gives back each cache reference; frames with no other holder are freed, the rest stay live.
void TestHost::EmptyCache() {
    std::lock_guard lock(mMutex);
    for (auto& [key, frame] : mCache)
        ReleaseFrameLocked(frame, "cache empty");
    mCache.clear();
}

// ---- time and strings -------------------------------------------------------------------------------

int32_t TestHost::GetTicksPerSecond(int64_t* ticks) {
    // mTicks is read without mMutex.
    if (!ticks)
        return -1;
    *ticks = mTicks;
    return 0;
}

// Keeps a copy of every string until the host is destroyed and writes its 1-based position into
// the first 8 bytes of out, zeroing the rest: the first call gives id 1, the second 2.
int32_t TestHost::AllocateFromUTF8(const char* text, prsdk::HostString* out) {
    std::lock_guard lock(mMutex);
    if (!text || !out)
        return -1;
    mStrings.emplace_back(text);
    std::memset(out->bytes, 0, sizeof out->bytes);
    const uint64_t id = mStrings.size();
    std::memcpy(out->bytes, &id, sizeof id);
    return 0;
}

// ---- end checks -------------------------------------------------------------------------------------

std::vector<std::string> TestHost::EndChecks(size_t heldFrames, std::optional<cl_uint> clReferenceCountBefore) {
    // Emptied first, and outside the lock because EmptyCache takes mMutex itself; frames held only
    // by the cache are then freed rather than counted as leaks.
    EmptyCache();
    std::lock_guard lock(mMutex);
    std::vector<std::string> failures = mProblems;
    // Problems recorded during calls come first, followed by each imbalance still visible now.
    for (const auto& [key, count] : mSuiteCounts)
        if (count != 0)
            failures.push_back("suite " + key.first + " " + std::to_string(key.second) + " held " +
                               std::to_string(count) + " times");
    for (const auto& [address, block] : mBlocks) {
        // Handles always count as leaks, plain blocks only when not adopted; lock counts are
        // checked for both.
        if (block->isHandle)
            failures.push_back("live handle of " + std::to_string(block->bytes.size()) + " bytes");
        else if (!block->adopted)
            failures.push_back("live block of " + std::to_string(block->bytes.size()) + " bytes");
        if (block->locks != 0)
            failures.push_back("block left locked " + std::to_string(block->locks) + " times");
    }
    // heldFrames is the number of frames the test still owns on purpose; any other count, higher
    // or lower, fails.
    if (mFrames.size() != heldFrames)
        failures.push_back(std::to_string(mFrames.size()) + " live frames, " + std::to_string(heldFrames) +
                           " held by the test");
    for (const auto& [handle, frame] : mFrames)
        if (!frame->GuardsIntact())
            failures.push_back("guard bytes of a live frame overwritten");
    for (const auto& [index, count] : mInUse)
        if (count != 0)
            failures.push_back("GPU device " + std::to_string(index) + " left in use " + std::to_string(count) +
                               " times");
    // Compared only when the test passed an earlier count and a context exists; the check is
    // exact, so a net retain or release by the plug-in fails.
    if (clReferenceCountBefore && mClContext) {
        cl_uint now = 0;
        clGetContextInfo(mClContext, CL_CONTEXT_REFERENCE_COUNT, sizeof now, &now, nullptr);
        if (now != *clReferenceCountBefore)
            failures.push_back("host OpenCL context reference count " + std::to_string(now) + ", was " +
                               std::to_string(*clReferenceCountBefore));
    }
    return failures;
}

} // namespace velkor::lumivar::testhost
