#pragma once

// The editor's importer interface as this plug-in uses it: the entry's selectors, the request records,
// the host's memory and utility function tables and the suites fetched by name and version.
//
// Every record is packed and 64-bit (pointers take 8 bytes); UTF-16 text is char16_t, never wchar_t
// (4 bytes on Linux, which would move every field after a wide string). Function tables are arrays of
// 8-byte slots: entry N sits at byte 8 * N. Fields that this plug-in neither reads nor writes are
// reserved byte ranges. A record the host allocates ends with the last field this plug-in uses; a
// record the plug-in allocates for the host to fill (the GPU device record) has the host's full size,
// since the host writes all of it. The static_asserts below pin every offset; the layout tests check
// them again at literal offsets, because the host stand-in shares this header and would hide a wrong
// offset.

#include <cstddef>
#include <cstdint>

namespace prsdk {

using i8 = std::int8_t;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using i32 = std::int32_t;
using u32 = std::uint32_t;
using i64 = std::int64_t;
using u64 = std::uint64_t;

// A host handle: a pointer to the host's pointer to the block.
using MemHandle = char**;
// A host frame buffer.
using PPixHandle = void*;

// Selectors of the importer entry.
enum Selector : i32 {
    SELECTOR_INIT = 0,
    SELECTOR_SHUTDOWN = 1,
    SELECTOR_QUIET_FILE = 8,
    SELECTOR_CLOSE_FILE = 9,
    SELECTOR_GET_IND_FORMAT = 14,
    SELECTOR_23 = 23,
    SELECTOR_24 = 24,
    SELECTOR_IMPORT_AUDIO7 = 25,
    SELECTOR_GET_IND_PIXEL_FORMAT = 27,
    SELECTOR_36 = 36,
    SELECTOR_GET_INFO8 = 37,
    SELECTOR_OPEN_FILE8 = 39,
    SELECTOR_PREFERRED_FRAME_SIZE = 45,
    SELECTOR_CREATE_ASYNC_IMPORTER = 46,
    SELECTOR_GET_SOURCE_VIDEO = 47,
    SELECTOR_GET_TIME_INFO8 = 52,
    SELECTOR_58 = 58,
    SELECTOR_PERFORM_SOURCE_SETTINGS_COMMAND = 66,
};

// Four-character codes. Pixel formats are named by their bytes in memory order; file types and codec
// codes by their characters from the most significant byte.
constexpr u32 MemoryOrderCode(char a, char b, char c, char d) {
    return u32(u8(a)) | (u32(u8(b)) << 8) | (u32(u8(c)) << 16) | (u32(u8(d)) << 24);
}
constexpr u32 CharacterCode(char a, char b, char c, char d) {
    return (u32(u8(a)) << 24) | (u32(u8(b)) << 16) | (u32(u8(c)) << 8) | u32(u8(d));
}

constexpr u32 PIXEL_FORMAT_argb = MemoryOrderCode('a', 'r', 'g', 'b'); // 0x62677261
constexpr u32 PIXEL_FORMAT_bgra = MemoryOrderCode('b', 'g', 'r', 'a'); // 0x61726762
constexpr u32 PIXEL_FORMAT_bgrx = MemoryOrderCode('b', 'g', 'r', 'x'); // 0x78726762
constexpr u32 PIXEL_FORMAT_Argb = MemoryOrderCode('A', 'r', 'g', 'b'); // 0x62677241
constexpr u32 PIXEL_FORMAT_Xrgb = MemoryOrderCode('X', 'r', 'g', 'b'); // 0x62677258
constexpr u32 PIXEL_FORMAT_Bgra = MemoryOrderCode('B', 'g', 'r', 'a'); // 0x61726742
constexpr u32 PIXEL_FORMAT_Bgrx = MemoryOrderCode('B', 'g', 'r', 'x'); // 0x78726742
constexpr u32 PIXEL_FORMAT_badf = MemoryOrderCode('b', 'a', 'd', 'f'); // 0x66646162

constexpr u32 FILE_TYPE_cDNG = CharacterCode('c', 'D', 'N', 'G'); // 0x63444E47
constexpr u32 FILE_TYPE_MooV = CharacterCode('M', 'o', 'o', 'V'); // 0x4D6F6F56
constexpr u32 FILE_TYPE_nnev = CharacterCode('n', 'n', 'e', 'v'); // 0x6E6E6576
constexpr u32 APP_ID_FXTC = CharacterCode('F', 'X', 'T', 'C');    // 0x46585443

#pragma pack(push, 1)

// ---- host function tables ------------------------------------------------------------------------

// Memory functions (slot N at byte 8 N). Allocations return null on failure; the others return 0 on
// success.
struct MemoryFuncs {
    void* (*NewPtr)(u32 size);            // 0: a block of a byte size
    void* reserved1[3];
    MemHandle (*NewHandle)(u32 size);      // 4: a handle of a byte size
    void* reserved5[2];
    i32 (*DisposeHandle)(MemHandle handle); // 7
    void* reserved8[2];
    i32 (*LockHandle)(MemHandle handle);   // 10
    i32 (*UnlockHandle)(MemHandle handle); // 11
};
static_assert(offsetof(MemoryFuncs, NewPtr) == 0);
static_assert(offsetof(MemoryFuncs, NewHandle) == 32);
static_assert(offsetof(MemoryFuncs, DisposeHandle) == 56);
static_assert(offsetof(MemoryFuncs, LockHandle) == 80);
static_assert(offsetof(MemoryFuncs, UnlockHandle) == 88);
static_assert(sizeof(MemoryFuncs) == 96);

struct BasicSuite;

// Utility functions: only slot 7 (the basic suite, possibly null) is used.
struct UtilFuncs {
    void* reserved0[7];
    BasicSuite* (*GetBasicSuite)(); // 7
};
static_assert(offsetof(UtilFuncs, GetBasicSuite) == 56);
static_assert(sizeof(UtilFuncs) == 64);

// The basic suite: acquire and release a suite by name and version.
struct BasicSuite {
    i32 (*AcquireSuite)(const char* name, i32 version, const void** suite); // 0
    i32 (*ReleaseSuite)(const char* name, i32 version);                     // 1
};
static_assert(offsetof(BasicSuite, AcquireSuite) == 0);
static_assert(offsetof(BasicSuite, ReleaseSuite) == 8);
static_assert(sizeof(BasicSuite) == 16);

// The host's tables, reached from imStdParms.
struct HostFuncTables {
    u8 reserved0[4];
    MemoryFuncs* memFuncs; // 4
    u8 reserved12[16];
    UtilFuncs* utilFuncs; // 28
};
static_assert(offsetof(HostFuncTables, memFuncs) == 4);
static_assert(offsetof(HostFuncTables, utilFuncs) == 28);
static_assert(sizeof(HostFuncTables) == 36);

// The standard parameters of every selector.
struct imStdParms {
    i32 interfaceVer; // 0
    u8 reserved4[8];
    HostFuncTables* funcs; // 12
};
static_assert(offsetof(imStdParms, interfaceVer) == 0);
static_assert(offsetof(imStdParms, funcs) == 12);
static_assert(sizeof(imStdParms) == 20);

// ---- suites ----------------------------------------------------------------------------------------

constexpr const char* APP_INFO_SUITE = "MediaCore App Info Suite";
constexpr i32 APP_INFO_SUITE_VERSION = 3;
constexpr const char* GPU_DEVICE_SUITE = "MediaCore GPU Device Suite";
constexpr i32 GPU_DEVICE_SUITE_VERSION = 2;
constexpr const char* PPIX_CREATOR_SUITE = "Premiere PPix Creator Suite";
constexpr i32 PPIX_CREATOR_SUITE_VERSION = 1;
constexpr const char* PPIX_CACHE_SUITE = "Premiere PPix Cache Suite";
constexpr i32 PPIX_CACHE_SUITE_VERSION = 8;
constexpr const char* PPIX_SUITE = "Premiere PPix Suite";
constexpr i32 PPIX_SUITE_VERSION = 1;
constexpr const char* TIME_SUITE = "Premiere Time Suite";
constexpr i32 TIME_SUITE_VERSION = 1;
constexpr const char* STRING_SUITE = "MediaCore StringSuite";
constexpr i32 STRING_SUITE_VERSION = 1;
constexpr const char* AUDIO_SUITE = "Premiere Audio Suite";
constexpr i32 AUDIO_SUITE_VERSION = 1;

struct AppInfoSuite {
    i32 (*GetAppInfo)(i32 which, u32* appId); // 0, asked with 0
};
static_assert(offsetof(AppInfoSuite, GetAppInfo) == 0);
static_assert(sizeof(AppInfoSuite) == 8);

// A device as the GPU device suite describes it. The plug-in hands this record to the host, which
// fills all 56 bytes: two more handles follow the queue.
struct GpuDeviceRecord {
    u32 framework;  // 0: 0 CUDA, 1 OpenCL, 2 the host's third framework
    u32 usable;     // 4: non-zero for a usable device
    u8 reserved8[8];
    void* device;   // 16: cl_device_id, or a CUdevice in the low 32 bits
    void* context;  // 24: cl_context or CUcontext
    void* queue;    // 32: command queue
    u8 reserved40[16]; // 40, 48: two handles this plug-in does not use
};
static_assert(offsetof(GpuDeviceRecord, framework) == 0);
static_assert(offsetof(GpuDeviceRecord, usable) == 4);
static_assert(offsetof(GpuDeviceRecord, device) == 16);
static_assert(offsetof(GpuDeviceRecord, context) == 24);
static_assert(offsetof(GpuDeviceRecord, queue) == 32);
static_assert(offsetof(GpuDeviceRecord, reserved40) == 40);
static_assert(sizeof(GpuDeviceRecord) == 56);

constexpr u32 GPU_FRAMEWORK_CUDA = 0;
constexpr u32 GPU_FRAMEWORK_OPENCL = 1;
constexpr u32 GPU_FRAMEWORK_THIRD = 2;
constexpr u32 GPU_DEVICE_RECORD_VERSION = 2;

struct GpuDeviceSuite {
    i32 (*GetDeviceCount)(u32* count);                                      // 0
    i32 (*GetDeviceInfo)(u32 recordVersion, u32 index, GpuDeviceRecord* out); // 1, asked with 2
    i32 (*AcquireExclusiveDeviceAccess)(u32 index);                          // 2
    i32 (*ReleaseExclusiveDeviceAccess)(u32 index);                          // 3
};
static_assert(offsetof(GpuDeviceSuite, GetDeviceCount) == 0);
static_assert(offsetof(GpuDeviceSuite, GetDeviceInfo) == 8);
static_assert(offsetof(GpuDeviceSuite, AcquireExclusiveDeviceAccess) == 16);
static_assert(offsetof(GpuDeviceSuite, ReleaseExclusiveDeviceAccess) == 24);
static_assert(sizeof(GpuDeviceSuite) == 32);

struct Rect {
    i32 left, top, right, bottom;
};
static_assert(offsetof(Rect, left) == 0 && offsetof(Rect, top) == 4);
static_assert(offsetof(Rect, right) == 8 && offsetof(Rect, bottom) == 12);
static_assert(sizeof(Rect) == 16);

struct PPixCreatorSuite {
    i32 (*CreatePPix)(PPixHandle* out, i32 access, u32 pixelFormat, const Rect* bounds); // 0, access 1
};
static_assert(offsetof(PPixCreatorSuite, CreatePPix) == 0);
static_assert(sizeof(PPixCreatorSuite) == 8);

// The frame format of a request: width, height and host pixel format.
struct FrameFormat {
    u32 width;       // 0
    u32 height;      // 4
    u32 pixelFormat; // 8
};
static_assert(offsetof(FrameFormat, width) == 0);
static_assert(offsetof(FrameFormat, height) == 4);
static_assert(offsetof(FrameFormat, pixelFormat) == 8);
static_assert(sizeof(FrameFormat) == 12);

struct PPixCacheSuite {
    // 0: the host keeps a reference to the frame.
    i32 (*AddFrameToCache)(u32 importerId, i32 stream, PPixHandle frame, i32 frameNumber,
                           const void* settings, i32 settingsSize);
    // 1: 0 when a frame was found; the handle written is a new reference.
    i32 (*GetFrameFromCache)(u32 importerId, i32 stream, i32 frameNumber, i32 formatCount,
                             const FrameFormat* formats, PPixHandle* out, const void* settings,
                             i32 settingsSize);
};
static_assert(offsetof(PPixCacheSuite, AddFrameToCache) == 0);
static_assert(offsetof(PPixCacheSuite, GetFrameFromCache) == 8);
static_assert(sizeof(PPixCacheSuite) == 16);

struct PPixSuite {
    i32 (*Dispose)(PPixHandle frame);                            // 0
    i32 (*GetPixels)(PPixHandle frame, i32 access, char** pixels); // 1, access 1
    void* reserved2;
    i32 (*GetRowBytes)(PPixHandle frame, i32* rowBytes);         // 3
};
static_assert(offsetof(PPixSuite, Dispose) == 0);
static_assert(offsetof(PPixSuite, GetPixels) == 8);
static_assert(offsetof(PPixSuite, GetRowBytes) == 24);
static_assert(sizeof(PPixSuite) == 32);

struct TimeSuite {
    i32 (*GetTicksPerSecond)(i64* ticks); // 0
};
static_assert(offsetof(TimeSuite, GetTicksPerSecond) == 0);
static_assert(sizeof(TimeSuite) == 8);

// The host's string object: 16 opaque bytes.
struct HostString {
    u8 bytes[16];
};
static_assert(sizeof(HostString) == 16);

struct StringSuite {
    void* reserved0;
    i32 (*AllocateFromUTF8)(const char* text, HostString* out); // 1
};
static_assert(offsetof(StringSuite, AllocateFromUTF8) == 8);
static_assert(sizeof(StringSuite) == 16);

// Entries 5, 6 and 7: interleaved 16-, 24- (packed) and 32-bit signed samples to per-channel floats.
using ConvertAudio = i32 (*)(const void* samples, float** buffers, u32 channels, u32 frames);
struct AudioSuite {
    void* reserved0[5];
    ConvertAudio ConvertInt16; // 5
    ConvertAudio ConvertInt24; // 6
    ConvertAudio ConvertInt32; // 7
};
static_assert(offsetof(AudioSuite, ConvertInt16) == 40);
static_assert(offsetof(AudioSuite, ConvertInt24) == 48);
static_assert(offsetof(AudioSuite, ConvertInt32) == 56);
static_assert(sizeof(AudioSuite) == 64);

// ---- request records -------------------------------------------------------------------------------

// Selector 0.
struct ImportInfoRecord {
    u8 reserved0[8];
    u32 field8;   // 8
    u32 field12;  // 12
    u8 reserved16[20];
    u32 field36;  // 36
    u64 field40;  // 40
    u32 field48;  // 48
    u32 field52;  // 52: 0 for the FXTC application, else 100
    u8 reserved56[8];
    u64 field64;  // 64
    u32 field72;  // 72: set only from interface version 6
    u8 reserved76[69];
    u32 field145; // 145
};
static_assert(offsetof(ImportInfoRecord, field8) == 8);
static_assert(offsetof(ImportInfoRecord, field12) == 12);
static_assert(offsetof(ImportInfoRecord, field36) == 36);
static_assert(offsetof(ImportInfoRecord, field40) == 40);
static_assert(offsetof(ImportInfoRecord, field48) == 48);
static_assert(offsetof(ImportInfoRecord, field52) == 52);
static_assert(offsetof(ImportInfoRecord, field64) == 64);
static_assert(offsetof(ImportInfoRecord, field72) == 72);
static_assert(offsetof(ImportInfoRecord, field145) == 145);
static_assert(sizeof(ImportInfoRecord) == 149);

// The file-access record (selectors 37 and 66).
struct FileAccessRecord {
    u8 reserved0[8];
    u32 fileType;          // 8
    const char16_t* path;  // 12
    void* fileRef;         // 20
};
static_assert(offsetof(FileAccessRecord, fileType) == 8);
static_assert(offsetof(FileAccessRecord, path) == 12);
static_assert(offsetof(FileAccessRecord, fileRef) == 20);
static_assert(sizeof(FileAccessRecord) == 28);

// Selector 39.
struct imFileOpenRec8 {
    u8 reserved0[8];
    u32 fileType;          // 8, out
    const char16_t* path;  // 12
    void* fileRef;         // 20, out
    u8 reserved28[8];
    MemHandle privateData; // 36, in and out
    u8 reserved44[12];
    u64 openInfo;          // 56, out
};
static_assert(offsetof(imFileOpenRec8, fileType) == 8);
static_assert(offsetof(imFileOpenRec8, path) == 12);
static_assert(offsetof(imFileOpenRec8, fileRef) == 20);
static_assert(offsetof(imFileOpenRec8, privateData) == 36);
static_assert(offsetof(imFileOpenRec8, openInfo) == 56);
static_assert(sizeof(imFileOpenRec8) == 64);

// Selector 14.
struct IndFormatRecord {
    u32 fileType;         // 0
    u32 flags;            // 4: 0xE000
    u32 field8;           // 8
    char name[256];       // 12
    char shortName[32];   // 268
    char extension[256];  // 300
};
static_assert(offsetof(IndFormatRecord, fileType) == 0);
static_assert(offsetof(IndFormatRecord, flags) == 4);
static_assert(offsetof(IndFormatRecord, field8) == 8);
static_assert(offsetof(IndFormatRecord, name) == 12);
static_assert(offsetof(IndFormatRecord, shortName) == 268);
static_assert(offsetof(IndFormatRecord, extension) == 300);
static_assert(sizeof(IndFormatRecord) == 556);

// Selector 25.
struct imImportAudioRec7 {
    i64 position;           // 0: negative continues from the track's own position
    u32 size;               // 8: sample frames to deliver
    float** buffers;        // 12: one float buffer per channel
    MemHandle privateData;  // 20
};
static_assert(offsetof(imImportAudioRec7, position) == 0);
static_assert(offsetof(imImportAudioRec7, size) == 8);
static_assert(offsetof(imImportAudioRec7, buffers) == 12);
static_assert(offsetof(imImportAudioRec7, privateData) == 20);
static_assert(sizeof(imImportAudioRec7) == 28);

// Selector 27.
struct IndPixelFormatRecord {
    MemHandle privateData; // 0
    u32 pixelFormat;       // 8, out
};
static_assert(offsetof(IndPixelFormatRecord, privateData) == 0);
static_assert(offsetof(IndPixelFormatRecord, pixelFormat) == 8);
static_assert(sizeof(IndPixelFormatRecord) == 12);

// Selector 37: the file-info record.
struct FileInfoRecord {
    u8 hasVideo;            // 0
    u8 hasAudio;            // 1
    u32 width;              // 2
    u32 height;             // 6
    u8 reserved10[2];
    u16 depth;              // 12: bits per pixel
    u32 codec;              // 14: four-character code
    u8 field18;             // 18
    u8 reserved19[3];
    u8 alphaType;           // 22: 1 with alpha, 5 without
    u8 reserved23[8];
    u8 field31;             // 31
    u8 field32;             // 32
    u8 reserved33;
    u32 pixelAspectNum;     // 34
    u32 pixelAspectDen;     // 38
    u8 reserved42[4];
    u32 importerId;         // 46: the host's id of this file
    u32 isAsync;            // 50
    u64 field54;            // 54
    u8 reserved62[20];
    HostString codecName;   // 82
    u8 reserved98[64];
    u32 rateNum;            // 162
    u32 rateDen;            // 166
    u32 duration;           // 170: frame count times rate denominator
    u32 channels;           // 174
    float sampleRate;       // 178
    u32 sampleType;         // 182
    u64 sampleFrames;       // 186
    u32 field194;           // 194
    MemHandle privateData;  // 198
    void* prefs;            // 206: the clip's settings record, created once
    u8 field214;            // 214
    u8 reserved215[4622];
    char16_t matchName[256]; // 4837: source-settings match name
};
static_assert(offsetof(FileInfoRecord, hasVideo) == 0);
static_assert(offsetof(FileInfoRecord, hasAudio) == 1);
static_assert(offsetof(FileInfoRecord, width) == 2);
static_assert(offsetof(FileInfoRecord, height) == 6);
static_assert(offsetof(FileInfoRecord, depth) == 12);
static_assert(offsetof(FileInfoRecord, codec) == 14);
static_assert(offsetof(FileInfoRecord, field18) == 18);
static_assert(offsetof(FileInfoRecord, alphaType) == 22);
static_assert(offsetof(FileInfoRecord, field31) == 31);
static_assert(offsetof(FileInfoRecord, field32) == 32);
static_assert(offsetof(FileInfoRecord, pixelAspectNum) == 34);
static_assert(offsetof(FileInfoRecord, pixelAspectDen) == 38);
static_assert(offsetof(FileInfoRecord, importerId) == 46);
static_assert(offsetof(FileInfoRecord, isAsync) == 50);
static_assert(offsetof(FileInfoRecord, field54) == 54);
static_assert(offsetof(FileInfoRecord, codecName) == 82);
static_assert(offsetof(FileInfoRecord, rateNum) == 162);
static_assert(offsetof(FileInfoRecord, rateDen) == 166);
static_assert(offsetof(FileInfoRecord, duration) == 170);
static_assert(offsetof(FileInfoRecord, channels) == 174);
static_assert(offsetof(FileInfoRecord, sampleRate) == 178);
static_assert(offsetof(FileInfoRecord, sampleType) == 182);
static_assert(offsetof(FileInfoRecord, sampleFrames) == 186);
static_assert(offsetof(FileInfoRecord, field194) == 194);
static_assert(offsetof(FileInfoRecord, privateData) == 198);
static_assert(offsetof(FileInfoRecord, prefs) == 206);
static_assert(offsetof(FileInfoRecord, field214) == 214);
static_assert(offsetof(FileInfoRecord, matchName) == 4837);
static_assert(sizeof(FileInfoRecord) == 5349);

// Selector 45.
struct PreferredFrameSizeRecord {
    MemHandle privateData; // 0
    u8 reserved8[12];
    i32 index;             // 20
    u32 width;             // 24, out
    u32 height;            // 28, out
};
static_assert(offsetof(PreferredFrameSizeRecord, privateData) == 0);
static_assert(offsetof(PreferredFrameSizeRecord, index) == 20);
static_assert(offsetof(PreferredFrameSizeRecord, width) == 24);
static_assert(offsetof(PreferredFrameSizeRecord, height) == 28);
static_assert(sizeof(PreferredFrameSizeRecord) == 32);

// Selector 47.
struct SourceVideoRecord {
    void* privateData;          // 0: the private-data handle (or the asynchronous private data)
    i32 stream;                 // 8
    i64 time;                   // 12: host ticks
    FrameFormat* frameFormat;   // 20
    u8 reserved28[8];
    PPixHandle* outFrame;       // 36
    void* prefs;                // 44: the clip's settings record
    u32 prefsSize;              // 52
    u8 reserved56[20];
    u32 kind;                   // 76
};
static_assert(offsetof(SourceVideoRecord, privateData) == 0);
static_assert(offsetof(SourceVideoRecord, stream) == 8);
static_assert(offsetof(SourceVideoRecord, time) == 12);
static_assert(offsetof(SourceVideoRecord, frameFormat) == 20);
static_assert(offsetof(SourceVideoRecord, outFrame) == 36);
static_assert(offsetof(SourceVideoRecord, prefs) == 44);
static_assert(offsetof(SourceVideoRecord, prefsSize) == 52);
static_assert(offsetof(SourceVideoRecord, kind) == 76);
static_assert(sizeof(SourceVideoRecord) == 80);

// ---- the asynchronous importer ---------------------------------------------------------------------

// Selectors of the asynchronous importer's entry; any other answers 1.
enum AsyncSelector : i32 {
    ASYNC_SELECTOR_INITIATE = 0,
    ASYNC_SELECTOR_FLUSH = 2,
    ASYNC_SELECTOR_GET_FRAME = 3,
    ASYNC_SELECTOR_CLOSE = 4,
};

// The asynchronous importer's entry: a selector and one argument (a record, or the private data itself
// for flush and close).
using AsyncEntryFunc = i32 (*)(i32 selector, void* param);

// Selector 46: the file's private-data handle in, the entry and the asynchronous private data out.
struct AsyncImporterCreateRecord {
    MemHandle privateData;  // 0, in
    u8 reserved8[8];
    AsyncEntryFunc entry;   // 16, out
    void* asyncPrivateData; // 24, out
};
static_assert(offsetof(AsyncImporterCreateRecord, privateData) == 0);
static_assert(offsetof(AsyncImporterCreateRecord, entry) == 16);
static_assert(offsetof(AsyncImporterCreateRecord, asyncPrivateData) == 24);
static_assert(sizeof(AsyncImporterCreateRecord) == 32);

// Asynchronous selector 0: the asynchronous private data and the frame it announces. Get-frame
// (selector 3) hands a plain SourceVideoRecord whose field at 0 is the asynchronous private data.
struct AsyncInitiateRecord {
    void* asyncPrivateData;  // 0
    u8 reserved8[4];
    SourceVideoRecord video; // 12
};
static_assert(offsetof(AsyncInitiateRecord, asyncPrivateData) == 0);
static_assert(offsetof(AsyncInitiateRecord, video) == 12);
static_assert(sizeof(AsyncInitiateRecord) == 92);

// Selector 52.
struct TimeInfoRecord {
    u8 reserved0[16];
    char timecode[18];  // 16, out
    u8 reserved34[370];
    u32 wantTimecode;   // 404: must be 1
};
static_assert(offsetof(TimeInfoRecord, timecode) == 16);
static_assert(offsetof(TimeInfoRecord, wantTimecode) == 404);
static_assert(sizeof(TimeInfoRecord) == 408);

// Selector 66.
struct SourceSettingsCommandRecord {
    void* data;    // 0
    u32 dataSize;  // 8
};
static_assert(offsetof(SourceSettingsCommandRecord, data) == 0);
static_assert(offsetof(SourceSettingsCommandRecord, dataSize) == 8);
static_assert(sizeof(SourceSettingsCommandRecord) == 12);

#pragma pack(pop)

// The importer entry exported by the plug-in.
using ImportEntryFunc = i32 (*)(i32 selector, imStdParms* stdParms, void* param1, void* param2);
constexpr const char* IMPORT_ENTRY_NAME = "xImportEntry";

} // namespace prsdk
