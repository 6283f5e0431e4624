// Record layouts checked at literal byte offsets: every field is written through the struct and read
// back with memcpy at its offset, then written at the offset and read through the struct.

#include "platform/premiere-sdk/ImporterSdk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

using namespace prsdk;

namespace {

// One field check: a display name, the field's literal offset, its width and its record's size,
// plus two functions that move bytes between a raw buffer and the field through the real struct
// type.
struct FieldRow {
    std::string name;
    size_t offset;
    size_t width;
    size_t recordSize;
    // Writes value bytes through the struct into the record buffer / reads them back through it.
    std::function<void(unsigned char* record, const unsigned char* value)> writeThroughStruct;
    std::function<void(const unsigned char* record, unsigned char* value)> readThroughStruct;
};

// Builds a row from the struct itself: the name is stringified, width and record size come from
// sizeof, and both lambdas go through a full copy of the record, so the compiler's placement of
// the member decides which buffer bytes are touched; memcpy also keeps the buffer free of any
// alignment need.
#define FIELD(Record, member, offset)                                                              \
    FieldRow {                                                                                     \
        #Record "." #member, offset, sizeof(Record::member), sizeof(Record),                       \
            [](unsigned char* record, const unsigned char* value) {                               \
                Record r;                                                                          \
                std::memcpy(&r, record, sizeof r);                                                 \
                std::memcpy(static_cast<void*>(&r.member), value, sizeof r.member);                \
                std::memcpy(record, &r, sizeof r);                                                 \
            },                                                                                     \
            [](const unsigned char* record, unsigned char* value) {                               \
                Record r;                                                                          \
                std::memcpy(&r, record, sizeof r);                                                 \
                std::memcpy(value, static_cast<const void*>(&r.member), sizeof r.member);          \
            }                                                                                      \
    }

// Literal offsets each field is checked against; odd ones such as FileInfoRecord.width at 2,
// FileInfoRecord.importerId at 46 or ImportInfoRecord.field145 can hold only if no padding is
// inserted before those fields.
std::vector<FieldRow> Rows() {
    return {
        FIELD(imStdParms, interfaceVer, 0),
        FIELD(imStdParms, funcs, 12),
        FIELD(HostFuncTables, memFuncs, 4),
        FIELD(HostFuncTables, utilFuncs, 28),
        FIELD(MemoryFuncs, NewPtr, 0),
        FIELD(MemoryFuncs, NewHandle, 32),
        FIELD(MemoryFuncs, DisposeHandle, 56),
        FIELD(MemoryFuncs, LockHandle, 80),
        FIELD(MemoryFuncs, UnlockHandle, 88),
        FIELD(UtilFuncs, GetBasicSuite, 56),
        FIELD(BasicSuite, AcquireSuite, 0),
        FIELD(BasicSuite, ReleaseSuite, 8),
        FIELD(AppInfoSuite, GetAppInfo, 0),
        FIELD(GpuDeviceSuite, GetDeviceCount, 0),
        FIELD(GpuDeviceSuite, GetDeviceInfo, 8),
        FIELD(GpuDeviceSuite, AcquireExclusiveDeviceAccess, 16),
        FIELD(GpuDeviceSuite, ReleaseExclusiveDeviceAccess, 24),
        FIELD(GpuDeviceRecord, framework, 0),
        FIELD(GpuDeviceRecord, usable, 4),
        FIELD(GpuDeviceRecord, device, 16),
        FIELD(GpuDeviceRecord, context, 24),
        FIELD(GpuDeviceRecord, queue, 32),
        FIELD(GpuDeviceRecord, reserved40, 40),
        FIELD(PPixCreatorSuite, CreatePPix, 0),
        FIELD(PPixCacheSuite, AddFrameToCache, 0),
        FIELD(PPixCacheSuite, GetFrameFromCache, 8),
        FIELD(PPixSuite, Dispose, 0),
        FIELD(PPixSuite, GetPixels, 8),
        FIELD(PPixSuite, GetRowBytes, 24),
        FIELD(TimeSuite, GetTicksPerSecond, 0),
        FIELD(StringSuite, AllocateFromUTF8, 8),
        FIELD(AudioSuite, ConvertInt16, 40),
        FIELD(AudioSuite, ConvertInt24, 48),
        FIELD(AudioSuite, ConvertInt32, 56),
        FIELD(Rect, left, 0),
        FIELD(Rect, top, 4),
        FIELD(Rect, right, 8),
        FIELD(Rect, bottom, 12),
        FIELD(FrameFormat, width, 0),
        FIELD(FrameFormat, height, 4),
        FIELD(FrameFormat, pixelFormat, 8),
        FIELD(ImportInfoRecord, field8, 8),
        FIELD(ImportInfoRecord, field12, 12),
        FIELD(ImportInfoRecord, field36, 36),
        FIELD(ImportInfoRecord, field40, 40),
        FIELD(ImportInfoRecord, field48, 48),
        FIELD(ImportInfoRecord, field52, 52),
        FIELD(ImportInfoRecord, field64, 64),
        FIELD(ImportInfoRecord, field72, 72),
        FIELD(ImportInfoRecord, field145, 145),
        FIELD(FileAccessRecord, fileType, 8),
        FIELD(FileAccessRecord, path, 12),
        FIELD(FileAccessRecord, fileRef, 20),
        FIELD(imFileOpenRec8, fileType, 8),
        FIELD(imFileOpenRec8, path, 12),
        FIELD(imFileOpenRec8, fileRef, 20),
        FIELD(imFileOpenRec8, privateData, 36),
        FIELD(imFileOpenRec8, openInfo, 56),
        FIELD(IndFormatRecord, fileType, 0),
        FIELD(IndFormatRecord, flags, 4),
        FIELD(IndFormatRecord, field8, 8),
        FIELD(IndFormatRecord, name, 12),
        FIELD(IndFormatRecord, shortName, 268),
        FIELD(IndFormatRecord, extension, 300),
        FIELD(imImportAudioRec7, position, 0),
        FIELD(imImportAudioRec7, size, 8),
        FIELD(imImportAudioRec7, buffers, 12),
        FIELD(imImportAudioRec7, privateData, 20),
        FIELD(IndPixelFormatRecord, privateData, 0),
        FIELD(IndPixelFormatRecord, pixelFormat, 8),
        FIELD(FileInfoRecord, hasVideo, 0),
        FIELD(FileInfoRecord, hasAudio, 1),
        FIELD(FileInfoRecord, width, 2),
        FIELD(FileInfoRecord, height, 6),
        FIELD(FileInfoRecord, depth, 12),
        FIELD(FileInfoRecord, codec, 14),
        FIELD(FileInfoRecord, field18, 18),
        FIELD(FileInfoRecord, alphaType, 22),
        FIELD(FileInfoRecord, field31, 31),
        FIELD(FileInfoRecord, field32, 32),
        FIELD(FileInfoRecord, pixelAspectNum, 34),
        FIELD(FileInfoRecord, pixelAspectDen, 38),
        FIELD(FileInfoRecord, importerId, 46),
        FIELD(FileInfoRecord, isAsync, 50),
        FIELD(FileInfoRecord, field54, 54),
        FIELD(FileInfoRecord, codecName, 82),
        FIELD(FileInfoRecord, rateNum, 162),
        FIELD(FileInfoRecord, rateDen, 166),
        FIELD(FileInfoRecord, duration, 170),
        FIELD(FileInfoRecord, channels, 174),
        FIELD(FileInfoRecord, sampleRate, 178),
        FIELD(FileInfoRecord, sampleType, 182),
        FIELD(FileInfoRecord, sampleFrames, 186),
        FIELD(FileInfoRecord, field194, 194),
        FIELD(FileInfoRecord, privateData, 198),
        FIELD(FileInfoRecord, prefs, 206),
        FIELD(FileInfoRecord, field214, 214),
        FIELD(FileInfoRecord, matchName, 4837),
        FIELD(PreferredFrameSizeRecord, privateData, 0),
        FIELD(PreferredFrameSizeRecord, index, 20),
        FIELD(PreferredFrameSizeRecord, width, 24),
        FIELD(PreferredFrameSizeRecord, height, 28),
        FIELD(SourceVideoRecord, privateData, 0),
        FIELD(SourceVideoRecord, stream, 8),
        FIELD(SourceVideoRecord, time, 12),
        FIELD(SourceVideoRecord, frameFormat, 20),
        FIELD(SourceVideoRecord, outFrame, 36),
        FIELD(SourceVideoRecord, prefs, 44),
        FIELD(SourceVideoRecord, prefsSize, 52),
        FIELD(SourceVideoRecord, kind, 76),
        FIELD(AsyncImporterCreateRecord, privateData, 0),
        FIELD(AsyncImporterCreateRecord, entry, 16),
        FIELD(AsyncImporterCreateRecord, asyncPrivateData, 24),
        FIELD(AsyncInitiateRecord, asyncPrivateData, 0),
        FIELD(AsyncInitiateRecord, video, 12),
        FIELD(TimeInfoRecord, timecode, 16),
        FIELD(TimeInfoRecord, wantTimecode, 404),
        FIELD(SourceSettingsCommandRecord, data, 0),
        FIELD(SourceSettingsCommandRecord, dataSize, 8),
    };
}

// Makes width bytes that differ from position to position and depend on the seed: seed 12 with
// width 4 gives 13, 20, 27 and 34, so reading a field from a shifted position returns different
// bytes.
std::vector<unsigned char> Pattern(size_t width, unsigned char seed) {
    std::vector<unsigned char> value(width);
    for (size_t i = 0; i < width; ++i)
        value[i] = static_cast<unsigned char>(seed + 7 * i + 1);
    return value;
}

} // namespace

TEST(SdkLayout, EveryFieldSitsAtItsLiteralOffsetBothWays) {
    for (const FieldRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        // A row whose offset plus width passes the record's end stops here, since the byte checks
        // below would otherwise index past the buffer.
        ASSERT_LE(row.offset + row.width, row.recordSize);
        // Seeding with the offset, cut to one byte, gives neighbouring rows different patterns.
        const auto value = Pattern(row.width, static_cast<unsigned char>(row.offset));

        // Through the struct, read at the literal offset; every other byte stays as it was.
        std::vector<unsigned char> record(row.recordSize, 0xCD);
        // Writing through the struct into a 0xCD-filled buffer must change exactly the bytes from
        // the offset to the offset plus width; a member placed elsewhere misses the compared bytes
        // or changes a byte outside them.
        row.writeThroughStruct(record.data(), value.data());
        EXPECT_EQ(0, std::memcmp(record.data() + row.offset, value.data(), row.width));
        for (size_t i = 0; i < record.size(); ++i) {
            if (i < row.offset || i >= row.offset + row.width) {
                // ASSERT stops at the first stray byte rather than reporting every remaining byte
                // of a large record such as FileInfoRecord.
                ASSERT_EQ(0xCD, record[i]) << "byte " << i;
            }
        }

        // At the literal offset, read through the struct.
        std::vector<unsigned char> other(row.recordSize, 0x11);
        // The reverse direction uses a different fill and places the pattern by hand, so a struct
        // that reads the wrong bytes returns fill or neighbouring pattern bytes instead of the
        // value.
        std::memcpy(other.data() + row.offset, value.data(), row.width);
        std::vector<unsigned char> readBack(row.width);
        row.readThroughStruct(other.data(), readBack.data());
        EXPECT_EQ(value, readBack);
    }
}

// Pins each record's whole extent, which the per-field checks cannot see where a record ends in
// padding or an unchecked field; the last two checks fix the 2-byte UTF-16 unit and the 8-byte
// pointer that every offset above depends on.
TEST(SdkLayout, RecordExtents) {
    EXPECT_EQ(5349u, sizeof(FileInfoRecord));
    EXPECT_EQ(80u, sizeof(SourceVideoRecord));
    EXPECT_EQ(32u, sizeof(AsyncImporterCreateRecord));
    EXPECT_EQ(92u, sizeof(AsyncInitiateRecord));
    EXPECT_EQ(64u, sizeof(imFileOpenRec8));
    EXPECT_EQ(28u, sizeof(imImportAudioRec7));
    EXPECT_EQ(556u, sizeof(IndFormatRecord));
    EXPECT_EQ(408u, sizeof(TimeInfoRecord));
    EXPECT_EQ(56u, sizeof(GpuDeviceRecord)); // allocated by the plug-in, filled whole by the host
    EXPECT_EQ(2u, sizeof(char16_t));
    EXPECT_EQ(8u, sizeof(void*));
}

// The size of what argument N of a suite entry points to.
template <size_t N, typename Result, typename... Args>
constexpr size_t PointeeSize(Result (*)(Args...)) {
    // Only the function pointer's type is used: the Nth parameter type has its pointer removed and
    // its size taken, so the null entry of a value-initialised suite is enough and nothing is
    // called.
    return sizeof(std::remove_pointer_t<std::tuple_element_t<N, std::tuple<Args...>>>);
}

// Every place the plug-in hands the host memory to write into has the size of what the editor writes
// there: smaller would let the host write past it, larger would leave bytes the host never sets.
TEST(SdkLayout, OutParametersHaveTheEditorsSizes) {
    // Each row compares the size behind an out argument with the size the editor writes there; the
    // third argument of GetDeviceInfo, for one, must point to 56 bytes, the size RecordExtents
    // fixes for GpuDeviceRecord.
    struct Row { const char* name; size_t ours; size_t editors; };
    const Row rows[] = {
        {"GPU device count", PointeeSize<0>(GpuDeviceSuite{}.GetDeviceCount), 4},
        {"GPU device record", PointeeSize<2>(GpuDeviceSuite{}.GetDeviceInfo), 56},
        {"application id", PointeeSize<1>(AppInfoSuite{}.GetAppInfo), 4},
        {"ticks per second", PointeeSize<0>(TimeSuite{}.GetTicksPerSecond), 8},
        {"new frame handle", PointeeSize<0>(PPixCreatorSuite{}.CreatePPix), 8},
        {"pixel address", PointeeSize<2>(PPixSuite{}.GetPixels), 8},
        {"row bytes", PointeeSize<1>(PPixSuite{}.GetRowBytes), 4},
        {"string record", PointeeSize<1>(StringSuite{}.AllocateFromUTF8), 16},
        {"cached frame handle", PointeeSize<5>(PPixCacheSuite{}.GetFrameFromCache), 8},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.editors, row.ours) << row.name;
}

// Each entry is expected eight bytes per slot from the start of its table: NewHandle in slot 4
// sits at 32 and UnlockHandle in slot 11 at 88, matching the FIELD rows above.
TEST(SdkLayout, FunctionTableSlotNSitsAtByte8N) {
    struct Row { const char* name; size_t offset; size_t slot; };
    const Row rows[] = {
        {"memory NewPtr", offsetof(MemoryFuncs, NewPtr), 0},
        {"memory NewHandle", offsetof(MemoryFuncs, NewHandle), 4},
        {"memory DisposeHandle", offsetof(MemoryFuncs, DisposeHandle), 7},
        {"memory LockHandle", offsetof(MemoryFuncs, LockHandle), 10},
        {"memory UnlockHandle", offsetof(MemoryFuncs, UnlockHandle), 11},
        {"utility basic suite", offsetof(UtilFuncs, GetBasicSuite), 7},
        {"PPix GetRowBytes", offsetof(PPixSuite, GetRowBytes), 3},
        {"string from UTF-8", offsetof(StringSuite, AllocateFromUTF8), 1},
        {"audio 16", offsetof(AudioSuite, ConvertInt16), 5},
        {"audio 24", offsetof(AudioSuite, ConvertInt24), 6},
        {"audio 32", offsetof(AudioSuite, ConvertInt32), 7},
        {"GPU end use", offsetof(GpuDeviceSuite, ReleaseExclusiveDeviceAccess), 3},
    };
    for (const Row& row : rows)
        EXPECT_EQ(8 * row.slot, row.offset) << row.name;
}

TEST(SdkLayout, FourCharacterCodesAgainstTheirBytes) {
    // Pixel formats: named by their bytes in memory order.
    struct MemoryRow { u32 code; unsigned char bytes[4]; u32 value; };
    // On the little-endian host the test assumes, a pixel format's first character is its lowest
    // byte, so the bytes B, g, r, x read as 0x78726742, whose lowest byte 0x42 is 'B'.
    const MemoryRow pixel[] = {
        {PIXEL_FORMAT_Bgrx, {'B', 'g', 'r', 'x'}, 0x78726742},
        {PIXEL_FORMAT_Bgra, {'B', 'g', 'r', 'a'}, 0x61726742},
        {PIXEL_FORMAT_bgrx, {'b', 'g', 'r', 'x'}, 0x78726762},
        {PIXEL_FORMAT_bgra, {'b', 'g', 'r', 'a'}, 0x61726762},
        {PIXEL_FORMAT_Argb, {'A', 'r', 'g', 'b'}, 0x62677241},
        {PIXEL_FORMAT_Xrgb, {'X', 'r', 'g', 'b'}, 0x62677258},
        {PIXEL_FORMAT_argb, {'a', 'r', 'g', 'b'}, 0x62677261},
        {PIXEL_FORMAT_badf, {'b', 'a', 'd', 'f'}, 0x66646162},
    };
    for (const MemoryRow& row : pixel) {
        EXPECT_EQ(row.value, row.code);
        unsigned char stored[4];
        std::memcpy(stored, &row.code, 4); // little-endian host
        // Comparing the stored bytes with the listed characters confirms the constant lies in
        // memory in the order its name reads.
        EXPECT_EQ(0, std::memcmp(stored, row.bytes, 4)) << std::hex << row.code;
    }
    // File types and codecs: characters from the most significant byte.
    EXPECT_EQ(0x63444E47u, FILE_TYPE_cDNG);
    EXPECT_EQ(0x4D6F6F56u, FILE_TYPE_MooV);
    EXPECT_EQ(0x6E6E6576u, FILE_TYPE_nnev);
    EXPECT_EQ(0x46585443u, APP_ID_FXTC);
    // CharacterCode puts its first argument in the top byte, so 'a', 'p', 'r', 'n' give 0x61,
    // 0x70, 0x72 and 0x6E from high byte to low.
    EXPECT_EQ(0x6170726Eu, CharacterCode('a', 'p', 'r', 'n'));
}

TEST(SdkLayout, AsynchronousEntrySelectorsAndTheInitiateRecordsInnerFields) {
    EXPECT_EQ(0, ASYNC_SELECTOR_INITIATE);
    EXPECT_EQ(2, ASYNC_SELECTOR_FLUSH);
    EXPECT_EQ(3, ASYNC_SELECTOR_GET_FRAME);
    EXPECT_EQ(4, ASYNC_SELECTOR_CLOSE);
    // The frame fields of an initiate record sit 12 bytes further than in a plain request.
    std::vector<unsigned char> bytes(sizeof(AsyncInitiateRecord), 0);
    const uint32_t kind = 9, size = 8400;
    // A time whose eight bytes all differ shows a swapped or shifted read that a small value would
    // hide.
    const int64_t time = 0x0102030405060708;
    std::memcpy(bytes.data() + 88, &kind, 4);
    std::memcpy(bytes.data() + 64, &size, 4);
    std::memcpy(bytes.data() + 24, &time, 8);
    AsyncInitiateRecord record;
    // Copying the buffer over a default record sets every byte, so fields not written here read as
    // zero.
    std::memcpy(&record, bytes.data(), sizeof record);
    EXPECT_EQ(kind, record.video.kind);
    EXPECT_EQ(size, record.video.prefsSize);
    EXPECT_EQ(time, record.video.time);
}
