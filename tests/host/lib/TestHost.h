#pragma once

// A host that plays the editor for the importer: the memory functions, the basic suite and every suite
// the plug-in asks for, each keeping books so that a test can fail on a leak, a bad dispose, an
// unbalanced lock, a torn guard byte or an unpaired suite. The suites are plain C function tables, so
// one host is current per process at a time (the constructor installs it, the destructor removes it).

#include "platform/premiere-sdk/ImporterSdk.h"

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace velkor::lumivar::testhost {

// A frame buffer the host made: rows padded past the pixels, guard bytes before and after.
struct HostFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
    int32_t rowBytes = 0;
    int refCount = 1;
    std::vector<unsigned char> storage; // guard | rows | guard
    [[nodiscard]] unsigned char* Pixels() { return storage.data() + kGuardBytes; }
    [[nodiscard]] const unsigned char* Pixels() const { return storage.data() + kGuardBytes; }
    [[nodiscard]] bool GuardsIntact() const;

    static constexpr size_t kGuardBytes = 64;
    static constexpr unsigned char kGuardValue = 0xA5;
};

// The editor's GPU device record: 56 bytes, of which the plug-in reads up to the queue handle (ending
// at 40); the editor's two further handles (at 40 and 48) are written as this byte throughout.
inline constexpr size_t kEditorGpuDeviceRecordBytes = 56;
inline constexpr size_t kEditorGpuDeviceRecordHandlesAt = 40;
inline constexpr unsigned char kEditorGpuDeviceRecordHandleByte = 0xE7;

// A device as the GPU device suite reports it, with the result of its record entry.
struct ScriptedDevice {
    int32_t recordResult = 0;
    prsdk::GpuDeviceRecord record{};
};

// The entries of the suites that a test can make fail on their next calls.
enum class Failure {
    AcquireSuite,
    CreatePPix,
    GetPixels,
    GetRowBytes,
    AddFrameToCache,
    GetDeviceCount,
    NewHandle,
};

class TestHost final {
public:
    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    [[nodiscard]] static TestHost* Current();

    // The standard parameters handed to every selector.
    [[nodiscard]] prsdk::imStdParms* StdParms() { return &mStdParms; }

    // ---- settings ----
    void SetInterfaceVersion(int32_t version) { mStdParms.interfaceVer = version; }
    void SetAppId(uint32_t id) { mAppId = id; }
    void SetBasicSuiteAvailable(bool available) { mBasicSuiteAvailable = available; }
    void SetTicksPerSecond(int64_t ticks) { mTicks = ticks; }
    void SetCacheEnabled(bool enabled) { mCacheEnabled = enabled; }
    // Extra bytes at the end of every frame row (a multiple of 8 keeps rows aligned).
    void SetRowPadding(int32_t bytes) { mRowPadding = bytes; }
    // Pooled frame buffers, as the editor keeps them: a released frame's memory goes back to a pool and
    // the next frame of the same size gets it as it is (not refilled), so timing loops measure no
    // allocation. Off by default: every new frame is then filled with 0xCD.
    void SetFramePooling(bool pooled) { mFramePooling = pooled; }
    // The next `count` calls of an entry fail with `result`.
    void InjectFailure(Failure entry, int count = 1, int32_t result = -1);
    // GPU devices: a scripted list, or pocl (a context and queue of the host's own on the first OpenCL
    // device, offered as an OpenCL device). Returns false when no OpenCL device exists.
    void SetGpuDevices(std::vector<ScriptedDevice> devices);
    bool UsePoclDevice();
    [[nodiscard]] cl_context PoclContext() const { return mClContext; }
    [[nodiscard]] cl_device_id PoclDevice() const { return mClDevice; }
    [[nodiscard]] cl_uint PoclContextReferenceCount() const;

    // ---- books ----
    [[nodiscard]] int SuiteCount(const std::string& name, int32_t version) const;
    [[nodiscard]] int AcquireCalls(const std::string& name, int32_t version) const;
    [[nodiscard]] size_t LiveHandles() const;
    [[nodiscard]] size_t LiveBlocks() const;
    [[nodiscard]] bool IsLiveHandle(prsdk::MemHandle handle) const;
    [[nodiscard]] bool IsLiveBlock(const void* block) const;
    [[nodiscard]] int LockCount(const void* handleOrBlock) const;
    // Blocks the plug-in hands to the host for keeps (settings records): exempt from the leak check.
    void AdoptBlock(const void* block);
    [[nodiscard]] size_t LiveFrames() const;
    [[nodiscard]] bool IsLiveFrame(prsdk::PPixHandle frame) const;
    [[nodiscard]] HostFrame* Frame(prsdk::PPixHandle frame) const;
    [[nodiscard]] int FrameDisposals() const { return mFrameDisposals; }
    [[nodiscard]] size_t CachedFrames() const;
    [[nodiscard]] int CacheLookups() const { return mCacheLookups; }
    [[nodiscard]] int CacheHits() const { return mCacheHits; }
    [[nodiscard]] int BeginUses(uint32_t index) const;
    [[nodiscard]] int EndUses(uint32_t index) const;
    [[nodiscard]] const std::vector<std::string>& Strings() const { return mStrings; }
    // Misuse seen so far: bad disposes, unlocks without lock, unknown handles, use below zero.
    [[nodiscard]] std::vector<std::string> Problems() const;
    // Drops the host's cache references (as the editor does when it empties its cache).
    void EmptyCache();
    // Disposes a frame the test received (the editor's own reference).
    void ReleaseFrame(prsdk::PPixHandle frame);
    // Everything a finished session must satisfy; empty when all holds. `heldFrames` are frames the
    // test still holds; `clReferenceCountBefore` the pocl context's count before the first open.
    [[nodiscard]] std::vector<std::string> EndChecks(size_t heldFrames = 0,
                                                     std::optional<cl_uint> clReferenceCountBefore = std::nullopt);

    // ---- entry points of the C tables (public so the tables can name them) ----
    void* NewPtr(uint32_t size);
    prsdk::MemHandle NewHandle(uint32_t size);
    int32_t DisposeHandle(prsdk::MemHandle handle);
    int32_t LockHandle(prsdk::MemHandle handle);
    int32_t UnlockHandle(prsdk::MemHandle handle);
    prsdk::BasicSuite* GetBasicSuite();
    int32_t AcquireSuite(const char* name, int32_t version, const void** suite);
    int32_t ReleaseSuite(const char* name, int32_t version);
    int32_t GetAppInfo(int32_t which, uint32_t* appId);
    int32_t GetDeviceCount(uint32_t* count);
    int32_t GetDeviceInfo(uint32_t recordVersion, uint32_t index, prsdk::GpuDeviceRecord* out);
    int32_t BeginUse(uint32_t index);
    int32_t EndUse(uint32_t index);
    int32_t CreatePPix(prsdk::PPixHandle* out, int32_t access, uint32_t pixelFormat, const prsdk::Rect* bounds);
    int32_t AddFrameToCache(uint32_t importerId, int32_t stream, prsdk::PPixHandle frame, int32_t frameNumber,
                            const void* settings, int32_t settingsSize);
    int32_t GetFrameFromCache(uint32_t importerId, int32_t stream, int32_t frameNumber, int32_t formatCount,
                              const prsdk::FrameFormat* formats, prsdk::PPixHandle* out, const void* settings,
                              int32_t settingsSize);
    int32_t DisposeFrame(prsdk::PPixHandle frame);
    int32_t GetPixels(prsdk::PPixHandle frame, int32_t access, char** pixels);
    int32_t GetRowBytes(prsdk::PPixHandle frame, int32_t* rowBytes);
    int32_t GetTicksPerSecond(int64_t* ticks);
    int32_t AllocateFromUTF8(const char* text, prsdk::HostString* out);

private:
    struct Block {
        std::vector<unsigned char> bytes;
        bool isHandle = false;
        char* pointer = nullptr; // the handle's master pointer lives here
        int locks = 0;
        bool adopted = false;
    };
    using CacheKey = std::tuple<uint32_t, int32_t, int32_t, std::vector<unsigned char>>;

    bool Fails(Failure entry, int32_t& result);
    void Problem(std::string text);
    void ReleaseFrameLocked(prsdk::PPixHandle frame, const char* who);
    void ReleasePocl();

    mutable std::recursive_mutex mMutex;
    prsdk::imStdParms mStdParms{};
    prsdk::HostFuncTables mTables{};
    bool mBasicSuiteAvailable = true;
    uint32_t mAppId = 0x50726F20; // "Pro "
    int64_t mTicks = 254016000000;
    bool mCacheEnabled = true;
    int32_t mRowPadding = 64;
    bool mFramePooling = false;
    std::vector<std::vector<unsigned char>> mFramePool;

    std::map<const void*, std::unique_ptr<Block>> mBlocks; // key: block address (plain) or handle address
    std::map<Failure, std::pair<int, int32_t>> mFailures;
    std::map<std::pair<std::string, int32_t>, int> mSuiteCounts;
    std::map<std::pair<std::string, int32_t>, int> mAcquireCalls;
    std::map<prsdk::PPixHandle, HostFrame*> mFrames;
    int mFrameDisposals = 0;
    std::map<CacheKey, prsdk::PPixHandle> mCache;
    int mCacheLookups = 0;
    int mCacheHits = 0;
    std::vector<ScriptedDevice> mDevices;
    std::map<uint32_t, int> mBegins;
    std::map<uint32_t, int> mEnds;
    std::map<uint32_t, int> mInUse;
    std::vector<std::string> mStrings;
    std::vector<std::string> mProblems;
    cl_context mClContext = nullptr;
    cl_command_queue mClQueue = nullptr;
    cl_device_id mClDevice = nullptr;
};

} // namespace velkor::lumivar::testhost
