// The host stand-in keeps honest books: every misuse the end checks rely on must be caught.

#include "host/lib/TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace velkor::lumivar::testhost;
using namespace prsdk;

namespace {

// Walks the host's standard parameters to its memory function table on every call, so each test
// reaches it through a freshly made host.
MemoryFuncs& Mem(TestHost& host) { return *host.StdParms()->funcs->memFuncs; }
// Returns the basic suite the host hands out; after SetBasicSuiteAvailable(false) this is nullptr,
// so any later call through it would dereference null.
BasicSuite* Basic(TestHost& host) { return host.StdParms()->funcs->utilFuncs->GetBasicSuite(); }

// On a non-zero answer this records a non-fatal failure tagged with the suite name and returns
// nullptr, because the out pointer starts as nullptr and a failed acquire leaves it untouched.
// Every successful acquire must be matched by a ReleaseSuite with the same name and version, or
// EndChecks reports the suite as held.
template <typename Suite>
const Suite* Acquire(TestHost& host, const char* name, int32_t version) {
    const void* suite = nullptr;
    EXPECT_EQ(0, Basic(host)->AcquireSuite(name, version, &suite)) << name;
    return static_cast<const Suite*>(suite);
}

// Matches by substring, so tests check a fragment of a problem message such as "live handle"
// rather than its full text.
bool Contains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

} // namespace

// Fresh handles and blocks both read 0xCD throughout, and a run that pairs each lock with an
// unlock, disposes the handle and gives the block back leaves EndChecks with no problems.
TEST(TestHostMemory, NewMemoryIsFilledWith0xCDAndBalancedUseEndsClean) {
    TestHost host;
    MemHandle handle = Mem(host).NewHandle(88);
    ASSERT_NE(nullptr, handle);
    // Every one of the 88 bytes is checked, not just the first.
    for (int i = 0; i < 88; ++i)
        ASSERT_EQ(0xCD, static_cast<unsigned char>((*handle)[i]));
    // The last byte of an 8400-byte block is checked, so the fill has to reach the end of large
    // blocks too.
    auto* block = static_cast<unsigned char*>(Mem(host).NewPtr(8400));
    EXPECT_EQ(0xCD, block[8399]);
    EXPECT_EQ(0, Mem(host).LockHandle(handle));
    EXPECT_EQ(0, Mem(host).UnlockHandle(handle));
    // Locking a plain block is legal.
    EXPECT_EQ(0, Mem(host).LockHandle(reinterpret_cast<MemHandle>(block)));
    // Each lock, on a handle or a plain block, needs its unlock, or EndChecks reports it as left
    // locked.
    EXPECT_EQ(0, Mem(host).UnlockHandle(reinterpret_cast<MemHandle>(block)));
    EXPECT_EQ(0, Mem(host).DisposeHandle(handle));
    // AdoptBlock is how a NewPtr block leaves the host's books; without it EndChecks reports a
    // live block.
    host.AdoptBlock(block);
    EXPECT_TRUE(host.EndChecks().empty());
}

// Table-driven: each row performs one misuse on its own fresh host and expects a fragment of the
// resulting message among EndChecks' lines, so one row's report cannot satisfy another row.
TEST(TestHostMemory, MisuseIsCaught) {
    // why labels a failing row in the test output, misuse acts on the host, and expected is the
    // message fragment searched for.
    struct Row { const char* why; void (*misuse)(TestHost&); const char* expected; };
    const Row rows[] = {
        {"handle never disposed", [](TestHost& h) { (void)Mem(h).NewHandle(8); }, "live handle"},
        {"block never adopted", [](TestHost& h) { (void)Mem(h).NewPtr(8); }, "live block"},
        {"double dispose", [](TestHost& h) { MemHandle x = Mem(h).NewHandle(8); Mem(h).DisposeHandle(x); Mem(h).DisposeHandle(x); },
         "unknown handle"},
        {"unlock without lock", [](TestHost& h) { MemHandle x = Mem(h).NewHandle(8); Mem(h).UnlockHandle(x); Mem(h).DisposeHandle(x); },
         "unlock without lock"},
        {"left locked", [](TestHost& h) { MemHandle x = Mem(h).NewHandle(8); Mem(h).LockHandle(x); }, "locked"},
        {"suite never released", [](TestHost& h) { (void)Acquire<TimeSuite>(h, TIME_SUITE, 1); }, "Premiere Time Suite 1 held 1"},
        {"suite released twice", [](TestHost& h) { Basic(h)->ReleaseSuite(TIME_SUITE, 1); }, "not held"},
    };
    for (const Row& row : rows) {
        TestHost host;
        row.misuse(host);
        // The row's why is streamed into the failure message so the broken case is named.
        EXPECT_TRUE(Contains(host.EndChecks(), row.expected)) << row.why;
    }
}

// The host counts held suites per name and version, refuses versions it does not offer, and can be
// made to fail the next acquire with a chosen code.
TEST(TestHostSuites, CountsPerNameAndVersionAndInjectedFailures) {
    TestHost host;
    const void* suite = nullptr;
    // Version 7 of the cache suite is refused and counts nothing; version 8 is the one offered.
    EXPECT_NE(0, Basic(host)->AcquireSuite(PPIX_CACHE_SUITE, 7, &suite)); // wrong version
    EXPECT_EQ(0, host.SuiteCount(PPIX_CACHE_SUITE, 7));
    (void)Acquire<PPixCacheSuite>(host, PPIX_CACHE_SUITE, 8);
    (void)Acquire<PPixCacheSuite>(host, PPIX_CACHE_SUITE, 8);
    // Two acquires of the same name and version count 2, so two releases are needed before the
    // books are clean.
    EXPECT_EQ(2, host.SuiteCount(PPIX_CACHE_SUITE, 8));
    // After this injection the following AcquireSuite answers 7 instead of succeeding.
    host.InjectFailure(Failure::AcquireSuite, 1, 7);
    // A sentinel in the out pointer shows that a failed acquire leaves it unchanged rather than
    // writing nullptr.
    suite = reinterpret_cast<const void*>(0x1234);
    EXPECT_EQ(7, Basic(host)->AcquireSuite(TIME_SUITE, 1, &suite));
    EXPECT_EQ(reinterpret_cast<const void*>(0x1234), suite);
    // The failed acquire is not counted as held, yet AcquireCalls still counts it as an attempt,
    // so no release is owed for it.
    EXPECT_EQ(0, host.SuiteCount(TIME_SUITE, 1));
    EXPECT_EQ(1, host.AcquireCalls(TIME_SUITE, 1));
    Basic(host)->ReleaseSuite(PPIX_CACHE_SUITE, 8);
    Basic(host)->ReleaseSuite(PPIX_CACHE_SUITE, 8);
    // Two releases balance the two successful acquires; the injected failure owes nothing.
    EXPECT_TRUE(host.EndChecks().empty());

    // This is done after EndChecks because Basic returns nullptr from here on.
    host.SetBasicSuiteAvailable(false);
    EXPECT_EQ(nullptr, Basic(host));
}

// The host answers the app info query with the app id it was given, reports the ticks per second
// it was set to, and records every string allocated from UTF-8 in Strings() in order.
TEST(TestHostSuites, AppInfoTimeAndStrings) {
    TestHost host;
    host.SetAppId(APP_ID_FXTC);
    host.SetTicksPerSecond(1000);
    auto* app = Acquire<AppInfoSuite>(host, APP_INFO_SUITE, 3);
    uint32_t id = 0;
    EXPECT_EQ(0, app->GetAppInfo(0, &id));
    EXPECT_EQ(APP_ID_FXTC, id);
    auto* time = Acquire<TimeSuite>(host, TIME_SUITE, 1);
    int64_t ticks = 0;
    EXPECT_EQ(0, time->GetTicksPerSecond(&ticks));
    EXPECT_EQ(1000, ticks);
    auto* strings = Acquire<StringSuite>(host, STRING_SUITE, 1);
    HostString record{};
    EXPECT_EQ(0, strings->AllocateFromUTF8("CinemaDNG", &record));
    ASSERT_EQ(1u, host.Strings().size());
    EXPECT_EQ("CinemaDNG", host.Strings()[0]);
    // Each suite acquired here is released, with the name and version it was acquired with.
    Basic(host)->ReleaseSuite(APP_INFO_SUITE, 3);
    Basic(host)->ReleaseSuite(TIME_SUITE, 1);
    Basic(host)->ReleaseSuite(STRING_SUITE, 1);
}

// Interleaved signed samples are spread into per-channel float buffers and divided by 2^(bits-1);
// the third argument is the channel count and the fourth the frame count, as the buffer positions
// checked below show.
TEST(TestHostSuites, AudioConversionDividesBy2ToTheBitsMinus1) {
    TestHost host;
    auto* audio = Acquire<AudioSuite>(host, AUDIO_SUITE, 1);
    float left[2] = {}, right[2] = {};
    float* buffers[2] = {left, right};
    const int16_t s16[4] = {-32768, 16384, 32767, -1};
    // Two channels, two frames: -32768/32768 = -1 and 16384/32768 = 0.5 land in left[0] and
    // right[0], and the second frame in left[1] and right[1].
    EXPECT_EQ(0, audio->ConvertInt16(s16, buffers, 2, 2));
    EXPECT_FLOAT_EQ(-1.0f, left[0]);
    EXPECT_FLOAT_EQ(0.5f, right[0]);
    EXPECT_FLOAT_EQ(32767.0f / 32768.0f, left[1]);
    EXPECT_FLOAT_EQ(-1.0f / 32768.0f, right[1]);
    // Each 24-bit sample is three bytes, least significant first: 00 00 80 is 0x800000, read as
    // -8388608, giving -1, and FF FF 3F is 0x3FFFFF = 4194303.
    const unsigned char s24[6] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x3F}; // -2^23, 2^22 - 1
    // One channel, two frames, so both samples land in left.
    EXPECT_EQ(0, audio->ConvertInt24(s24, buffers, 1, 2));
    EXPECT_FLOAT_EQ(-1.0f, left[0]);
    EXPECT_FLOAT_EQ(float(4194303.0 / 8388608.0), left[1]);
    // INT32_MIN / 2^31 = -1 and 2^29 / 2^31 = 0.25, one frame across two channels.
    const int32_t s32[2] = {INT32_MIN, 1 << 29};
    EXPECT_EQ(0, audio->ConvertInt32(s32, buffers, 2, 1));
    EXPECT_FLOAT_EQ(-1.0f, left[0]);
    EXPECT_FLOAT_EQ(0.25f, right[0]);
    Basic(host)->ReleaseSuite(AUDIO_SUITE, 1);
}

// Frame rows carry extra padding, a cache hit hands out another reference to the same frame, a
// frame lives until its last reference goes, and a write just past the pixels is caught at
// EndChecks.
TEST(TestHostFrames, PaddedRowsGuardBytesAndReferences) {
    TestHost host;
    // With 24 bytes of padding a 10-pixel Bgrx row is 10 × 8 + 24 = 104 bytes, as checked below.
    host.SetRowPadding(24);
    auto* creator = Acquire<PPixCreatorSuite>(host, PPIX_CREATOR_SUITE, 1);
    auto* ppix = Acquire<PPixSuite>(host, PPIX_SUITE, 1);
    auto* cache = Acquire<PPixCacheSuite>(host, PPIX_CACHE_SUITE, 8);
    // The rectangle spans 10 pixels across and 4 rows down, matching the FrameFormat{10, 4} used
    // for lookups.
    const Rect bounds{0, 0, 10, 4};
    PPixHandle frame = nullptr;
    ASSERT_EQ(0, creator->CreatePPix(&frame, 1, PIXEL_FORMAT_Bgrx, &bounds));
    int32_t rowBytes = 0;
    char* pixels = nullptr;
    ASSERT_EQ(0, ppix->GetRowBytes(frame, &rowBytes));
    ASSERT_EQ(0, ppix->GetPixels(frame, 1, &pixels));
    EXPECT_EQ(10 * 8 + 24, rowBytes);

    // A cache hit gives a new reference; the key holds the settings bytes.
    const unsigned char settingsA[3] = {1, 2, 3}, settingsB[3] = {1, 2, 4};
    // The stored key includes 5, 23 and the three settings bytes; each lookup below changes one of
    // these and must miss.
    ASSERT_EQ(0, cache->AddFrameToCache(5, 0, frame, 23, settingsA, 3));
    const FrameFormat format{10, 4, PIXEL_FORMAT_Bgrx};
    PPixHandle hit = nullptr;
    EXPECT_NE(0, cache->GetFrameFromCache(5, 0, 23, 1, &format, &hit, settingsB, 3));
    EXPECT_NE(0, cache->GetFrameFromCache(6, 0, 23, 1, &format, &hit, settingsA, 3));
    EXPECT_NE(0, cache->GetFrameFromCache(5, 0, 24, 1, &format, &hit, settingsA, 3));
    // Only the exact key hits, and the hit is the same handle.
    ASSERT_EQ(0, cache->GetFrameFromCache(5, 0, 23, 1, &format, &hit, settingsA, 3));
    EXPECT_EQ(frame, hit);
    // Both references are disposed; the frame stays live because the cache still holds one.
    EXPECT_EQ(0, ppix->Dispose(hit));
    EXPECT_EQ(0, ppix->Dispose(frame));
    EXPECT_TRUE(host.IsLiveFrame(frame)); // the cache still holds it
    // Emptying the cache drops its last reference, so the frame dies.
    host.EmptyCache();
    EXPECT_FALSE(host.IsLiveFrame(frame));
    // Disposing a dead frame fails and is recorded in Problems() straight away.
    EXPECT_NE(0, ppix->Dispose(frame));
    EXPECT_TRUE(Contains(host.Problems(), "unknown or dead frame"));

    // A write past the last row is caught.
    PPixHandle second = nullptr;
    ASSERT_EQ(0, creator->CreatePPix(&second, 1, PIXEL_FORMAT_Bgrx, &bounds));
    ASSERT_EQ(0, ppix->GetPixels(second, 1, &pixels));
    // Index 4 × rowBytes is the first byte after the fourth and last row, inside the guard area.
    pixels[4 * rowBytes] = 0;
    Basic(host)->ReleaseSuite(PPIX_CREATOR_SUITE, 1);
    Basic(host)->ReleaseSuite(PPIX_SUITE, 1);
    Basic(host)->ReleaseSuite(PPIX_CACHE_SUITE, 8);
    // The guard damage is reported here at EndChecks, not at the time of the write.
    const auto failures = host.EndChecks(1);
    EXPECT_TRUE(Contains(failures, "guard bytes"));
}

// With the cache off, adding succeeds but stores nothing and lookups miss; each injected failure
// answers once with the chosen or a default non-zero code, and leaves nothing behind for
// EndChecks.
TEST(TestHostFrames, CacheOffAndInjectedFailures) {
    TestHost host;
    host.SetCacheEnabled(false);
    auto* creator = Acquire<PPixCreatorSuite>(host, PPIX_CREATOR_SUITE, 1);
    auto* ppix = Acquire<PPixSuite>(host, PPIX_SUITE, 1);
    auto* cache = Acquire<PPixCacheSuite>(host, PPIX_CACHE_SUITE, 8);
    const Rect bounds{0, 0, 4, 4};
    PPixHandle frame = nullptr;
    host.InjectFailure(Failure::CreatePPix, 1, 9);
    // The failed create answers 9 and leaves the out handle null; the next create succeeds, so the
    // injection was spent.
    EXPECT_EQ(9, creator->CreatePPix(&frame, 1, PIXEL_FORMAT_Bgrx, &bounds));
    EXPECT_EQ(nullptr, frame);
    ASSERT_EQ(0, creator->CreatePPix(&frame, 1, PIXEL_FORMAT_Bgrx, &bounds));
    host.InjectFailure(Failure::GetPixels);
    host.InjectFailure(Failure::GetRowBytes);
    char* pixels = nullptr;
    int32_t rowBytes = 0;
    EXPECT_NE(0, ppix->GetPixels(frame, 1, &pixels));
    EXPECT_NE(0, ppix->GetRowBytes(frame, &rowBytes));
    // Adding answers 0 even though the cache is off, yet CachedFrames stays 0.
    EXPECT_EQ(0, cache->AddFrameToCache(1, 0, frame, 0, nullptr, 0));
    EXPECT_EQ(0u, host.CachedFrames());
    const FrameFormat format{4, 4, PIXEL_FORMAT_Bgrx};
    PPixHandle hit = nullptr;
    EXPECT_NE(0, cache->GetFrameFromCache(1, 0, 0, 1, &format, &hit, nullptr, 0));
    host.InjectFailure(Failure::AddFrameToCache, 1, 3);
    // An injected add failure still answers its code with the cache off.
    EXPECT_EQ(3, cache->AddFrameToCache(1, 0, frame, 0, nullptr, 0));
    EXPECT_EQ(0, ppix->Dispose(frame));
    Basic(host)->ReleaseSuite(PPIX_CREATOR_SUITE, 1);
    Basic(host)->ReleaseSuite(PPIX_SUITE, 1);
    Basic(host)->ReleaseSuite(PPIX_CACHE_SUITE, 8);
    // Injected failures leave nothing on the books once the frame is disposed and the suites
    // released.
    EXPECT_TRUE(host.EndChecks().empty());
}

// With pooling, a disposed frame's buffer is kept and handed, unwiped and with its guards intact,
// to the next create of the same size; a create of another size gets new 0xCD memory.
TEST(TestHostFrames, PooledBuffersAreReusedOnlyForTheSameSize) {
    TestHost host;
    host.SetFramePooling(true);
    auto* creator = Acquire<PPixCreatorSuite>(host, PPIX_CREATOR_SUITE, 1);
    auto* ppix = Acquire<PPixSuite>(host, PPIX_SUITE, 1);
    const Rect bounds{0, 0, 8, 4}, other{0, 0, 4, 4};
    PPixHandle first = nullptr, second = nullptr, third = nullptr;
    ASSERT_EQ(0, creator->CreatePPix(&first, 1, PIXEL_FORMAT_Bgrx, &bounds));
    char* pixels = nullptr;
    ASSERT_EQ(0, ppix->GetPixels(first, 1, &pixels));
    pixels[0] = 0x11;
    EXPECT_EQ(0, ppix->Dispose(first));
    // The other size is created before the matching one, so the pooled buffer has a chance to be
    // wrongly taken first.
    ASSERT_EQ(0, creator->CreatePPix(&third, 1, PIXEL_FORMAT_Bgrx, &other));
    ASSERT_EQ(0, ppix->GetPixels(third, 1, &pixels));
    EXPECT_EQ(static_cast<char>(0xCD), pixels[0]) << "another size gets new memory";
    ASSERT_EQ(0, creator->CreatePPix(&second, 1, PIXEL_FORMAT_Bgrx, &bounds));
    ASSERT_EQ(0, ppix->GetPixels(second, 1, &pixels));
    // 0x11 was written into first before it was disposed; seeing it here proves reuse without
    // refilling.
    EXPECT_EQ(0x11, pixels[0]) << "the pooled buffer, as it was left";
    EXPECT_TRUE(host.Frame(second)->GuardsIntact());
    EXPECT_EQ(0, ppix->Dispose(second));
    EXPECT_EQ(0, ppix->Dispose(third));
    Basic(host)->ReleaseSuite(PPIX_CREATOR_SUITE, 1);
    Basic(host)->ReleaseSuite(PPIX_SUITE, 1);
    EXPECT_TRUE(host.EndChecks().empty());
}

// Scripted devices fix what GetDeviceInfo answers per index; the host fills the record at fixed
// byte offsets and counts exclusive access per device, recording the count going below zero as a
// problem.
TEST(TestHostGpu, ScriptedDevicesAndUseCounts) {
    TestHost host;
    ScriptedDevice failing;
    // A device with a non-zero recordResult answers GetDeviceInfo with that code, as index 0 does
    // below with -3.
    failing.recordResult = -3;
    ScriptedDevice openCl;
    openCl.record.framework = GPU_FRAMEWORK_OPENCL;
    openCl.record.usable = 1;
    openCl.record.device = reinterpret_cast<void*>(0x10);
    host.SetGpuDevices({failing, openCl});
    auto* gpu = Acquire<GpuDeviceSuite>(host, GPU_DEVICE_SUITE, 2);
    uint32_t count = 0;
    EXPECT_EQ(0, gpu->GetDeviceCount(&count));
    EXPECT_EQ(2u, count);
    GpuDeviceRecord record{};
    EXPECT_EQ(-3, gpu->GetDeviceInfo(2, 0, &record));
    EXPECT_EQ(0, gpu->GetDeviceInfo(2, 1, &record));
    EXPECT_EQ(reinterpret_cast<void*>(0x10), record.device);
    // As the editor does, the host fills 56 bytes: the scripted fields at their literal offsets, its
    // own non-zero handles at 40 and 48, and nothing past the record.
    alignas(8) unsigned char bytes[64];
    // Zeroed first so any byte the host writes shows up, including past the 56-byte record.
    std::memset(bytes, 0, sizeof bytes);
    EXPECT_EQ(0, gpu->GetDeviceInfo(2, 1, reinterpret_cast<GpuDeviceRecord*>(bytes)));
    uint32_t framework = 0, usable = 0;
    void* device = nullptr;
    std::memcpy(&framework, bytes + 0, 4);
    std::memcpy(&usable, bytes + 4, 4);
    std::memcpy(&device, bytes + 16, 8);
    EXPECT_EQ(GPU_FRAMEWORK_OPENCL, framework);
    EXPECT_EQ(1u, usable);
    EXPECT_EQ(reinterpret_cast<void*>(0x10), device);
    // Bytes 40 to 55 must all be non-zero: the host's own handles.
    EXPECT_TRUE(std::all_of(bytes + 40, bytes + 56, [](unsigned char b) { return b != 0; }));
    // Bytes 56 to 63 stay zero, so nothing is written past the record.
    EXPECT_TRUE(std::all_of(bytes + 56, bytes + 64, [](unsigned char b) { return b == 0; }));
    host.InjectFailure(Failure::GetDeviceCount, 1, -1);
    EXPECT_EQ(-1, gpu->GetDeviceCount(&count));

    // Access left held makes EndChecks report "left in use"; EndChecks can be called mid-test, and
    // the test carries on after it.
    EXPECT_EQ(0, gpu->AcquireExclusiveDeviceAccess(1));
    EXPECT_TRUE(Contains(host.EndChecks(), "left in use"));
    EXPECT_EQ(0, gpu->ReleaseExclusiveDeviceAccess(1));
    // The second release drives the count below zero, which lands in Problems().
    EXPECT_EQ(0, gpu->ReleaseExclusiveDeviceAccess(1));
    EXPECT_TRUE(Contains(host.Problems(), "below zero"));
    // BeginUses and EndUses count calls per device: one acquire and two releases.
    EXPECT_EQ(1, host.BeginUses(1));
    EXPECT_EQ(2, host.EndUses(1));
    Basic(host)->ReleaseSuite(GPU_DEVICE_SUITE, 2);
}

// In pocl mode the host offers exactly one usable OpenCL device whose context is the host's pocl
// context, and EndChecks can compare that context's reference count with a value taken earlier.
TEST(TestHostGpu, PoclModeOffersAUsableOpenClDevice) {
    TestHost host;
    // Skipped, not failed, on machines without an OpenCL device.
    if (!host.UsePoclDevice())
        GTEST_SKIP() << "no OpenCL device";
    auto* gpu = Acquire<GpuDeviceSuite>(host, GPU_DEVICE_SUITE, 2);
    uint32_t count = 0;
    ASSERT_EQ(0, gpu->GetDeviceCount(&count));
    ASSERT_EQ(1u, count);
    GpuDeviceRecord record{};
    ASSERT_EQ(0, gpu->GetDeviceInfo(2, 0, &record));
    EXPECT_EQ(GPU_FRAMEWORK_OPENCL, record.framework);
    EXPECT_NE(0u, record.usable);
    EXPECT_EQ(static_cast<void*>(host.PoclContext()), record.context);
    // The context really works: a buffer made in it raises and drops its reference count.
    const cl_uint before = host.PoclContextReferenceCount();
    cl_int error = CL_SUCCESS;
    cl_mem mem = clCreateBuffer(static_cast<cl_context>(record.context), CL_MEM_READ_WRITE, 64, nullptr, &error);
    ASSERT_EQ(CL_SUCCESS, error);
    // A live buffer holds a context reference, so the count is above before and the check reports
    // it.
    const auto failures = host.EndChecks(0, before);
    EXPECT_TRUE(Contains(failures, "reference count")) << "a buffer holds a context reference";
    clReleaseMemObject(mem);
    // Releasing the buffer brings the count back to before, after which the same check comes back
    // clean.
    EXPECT_EQ(before, host.PoclContextReferenceCount());
    Basic(host)->ReleaseSuite(GPU_DEVICE_SUITE, 2);
    EXPECT_TRUE(host.EndChecks(0, before).empty());
}
