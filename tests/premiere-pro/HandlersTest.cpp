// The selector handlers driven in-process on a fake importer, with the test host's books checked.

#include "premiere-pro/ImporterLumivar/FrameRoad.h"
#include "premiere-pro/ImporterLumivar/Plugin.h"

#include "FakeImporter.h"
#include "core/Logger.h"
#include "host/lib/TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>

using namespace velkor::lumivar;
using namespace velkor::lumivar::vuzavoraziv;
using velkor::lumivar::testhost::TestHost;
using velkor::lumivar::testing::FakeHooks;
using velkor::lumivar::testing::FakeImporter;
using velkor::lumivar::testing::FrameRequest;
using velkor::lumivar::testing::LogCapture;
using velkor::lumivar::testing::Logged;
using velkor::lumivar::testing::OpenFile;


// Selectors answered without any host data, all arguments null; unknown and negative selectors
// answer 3 like the listed unsupported ones.
TEST(PluginEntry, DispatchOfConstantSelectorsAndUnknownOnes) {
    LogCapture log;
    struct Row { i32 selector; i32 result; };
    // 23 and 24 answer 0, 36 answers 101, 58 answers -1, and 2, 65, 67, 1000 and -5 each answer 3.
    const Row rows[] = {{23, 0}, {24, 0}, {36, 101}, {58, -1}, {2, 3}, {65, 3}, {67, 3}, {1000, 3}, {-5, 3}};
    for (const Row& row : rows)
        EXPECT_EQ(row.result, Plugin::Entry(row.selector, nullptr, nullptr, nullptr)) << row.selector;
    // None of these answers logs, unlike the handlers that log their own name.
    EXPECT_TRUE(log.Lines().empty());
}

// Init, selector 0, on a record filled with 0xCD, so any field the handler leaves alone keeps the
// fill.
TEST(PluginEntry, InitWritesTheImportInfoAndPairsTheAppInfoSuite) {
    LogCapture log;
    struct Row { u32 appId; i32 version; u32 field52; u32 field72; };
    // The FXTC app id gives field52 0 and field72 1; the other app id gives field52 100, with
    // field72 1 at interface version 6 but left at the fill at version 5.
    const Row rows[] = {{prsdk::APP_ID_FXTC, 6, 0, 1}, {0x50726F20, 6, 100, 1}, {0x50726F20, 5, 100, 0xCDCDCDCD}};
    for (const Row& row : rows) {
        TestHost host;
        host.SetAppId(row.appId);
        host.SetInterfaceVersion(row.version);
        prsdk::ImportInfoRecord info;
        std::memset(&info, 0xCD, sizeof info);
        EXPECT_EQ(0, Plugin::Entry(0, host.StdParms(), &info, nullptr));
        EXPECT_EQ(1u, +info.field8);
        EXPECT_EQ(row.field52, +info.field52);
        EXPECT_EQ(row.field72, +info.field72);
        EXPECT_EQ(1u, +info.field145);
        // Each row acquires the app info suite, version 3, exactly once, and EndChecks reports
        // nothing outstanding afterwards.
        EXPECT_EQ(1, host.AcquireCalls(prsdk::APP_INFO_SUITE, 3));
        EXPECT_TRUE(host.EndChecks().empty());
    }
    EXPECT_TRUE(Logged(log, core::LOG_CHANNEL_INFO, "Plugin::SDKInit"));
}

// A format hook listing container value 9 makes selector 14 throw; the entry catches it, answers 2
// and logs the selector with the exception text.
TEST(PluginEntry, AnExceptionBecomesResult2AndALine) {
    LogCapture log;
    PluginHooks hooks = DefaultPluginHooks();
    hooks.supportedFormats = [](const std::filesystem::path&) {
        return std::vector<HostFormatEntry>{{static_cast<eContainer>(9), "X", "X"}};
    };
    SetHooks(hooks);
    prsdk::IndFormatRecord record{};
    // The format index travels as the third argument's pointer value, here 0.
    EXPECT_EQ(2, Plugin::Entry(14, nullptr, reinterpret_cast<void*>(intptr_t(0)), &record));
    SetHooks(DefaultPluginHooks());
    EXPECT_TRUE(Logged(log, core::LOG_CHANNEL_ERROR, "Exception in xImportEntry, selector 14: Unknown fourcc for container: 9"));
}

// Index 0 fills the first format entry: the strings end with a terminator inside the 0xCD fill.
TEST(PluginEntry, GetIndFormatFillsTheRecordAndEndsWith301) {
    LogCapture log;
    prsdk::IndFormatRecord record;
    std::memset(&record, 0xCD, sizeof record);
    EXPECT_EQ(0, Plugin::Entry(14, nullptr, reinterpret_cast<void*>(intptr_t(0)), &record));
    EXPECT_EQ(0x63444E47u, +record.fileType);
    EXPECT_EQ(0xE000u, +record.flags);
    EXPECT_STREQ("CinemaDNG", record.name);
    EXPECT_STREQ("DNG", record.shortName);
    EXPECT_STREQ("dng", record.extension);
    // The handler also zeroes the extension field's last byte, 255.
    EXPECT_EQ(0, record.extension[255]);
    prsdk::IndFormatRecord untouched;
    std::memset(&untouched, 0xCD, sizeof untouched);
    // Index 1 ends the list with 301, and the record's first byte keeps its fill.
    EXPECT_EQ(301, Plugin::Entry(14, nullptr, reinterpret_cast<void*>(intptr_t(1)), &untouched));
    EXPECT_EQ(0xCD, reinterpret_cast<unsigned char*>(&untouched)[0]);
}

// The whole life of one file: open and describe through OpenFile, a second describe, then the
// close in OpenFile's destructor, which must delete the importer and leave the host with nothing
// outstanding.
TEST(PluginHandlers, OpenDescribeAndCloseLeaveTheHostClean) {
    LogCapture log;
    TestHost host;
    bool destroyed = false;
    auto* fake = new FakeImporter;
    fake->destroyed = &destroyed;
    FakeHooks hooks(fake);
    {
        OpenFile file(host);
        EXPECT_EQ(0, file.openResult);
        EXPECT_EQ(0, file.infoResult);
        // The file reference handed back is the importer pointer itself.
        EXPECT_EQ(fake, file.fileRef);
        EXPECT_EQ(7u, +file.open.openInfo);
        EXPECT_EQ(1, +file.info.hasVideo);
        EXPECT_EQ(64u, +file.info.width);
        // Duration is frames times the rate denominator: 4 * 1001.
        EXPECT_EQ(4u * 1001u, +file.info.duration);
        EXPECT_EQ(5, +file.info.alphaType);
        char16_t matchName[256];
        // The match name sits at byte offset 4837 of the packed info record, so it is copied out
        // with memcpy as 256 UTF-16 units rather than read in place.
        std::memcpy(matchName, reinterpret_cast<const char*>(&file.info) + 4837, sizeof matchName);
        EXPECT_EQ(u"AE.ADBE LumivarSourceSettings", std::u16string(matchName));
        // The settings record is created zeroed, and a second description keeps it and its suites.
        void* prefs = file.info.prefs;
        ASSERT_NE(nullptr, prefs);
        const auto* bytes = static_cast<const unsigned char*>(prefs);
        // Every one of the 8400 bytes is zero.
        EXPECT_TRUE(std::all_of(bytes, bytes + 8400, [](unsigned char b) { return b == 0; }));
        EXPECT_EQ(0, Plugin::Entry(37, host.StdParms(), &file.access, &file.info));
        // The same pointer: the second description reuses the settings record.
        EXPECT_EQ(prefs, +file.info.prefs);
        // The pixel suite, version 1, is held once after two descriptions.
        EXPECT_EQ(1, host.SuiteCount(prsdk::PPIX_SUITE, 1));
        // The private data handle leads to the plugin's block, which keeps the importer id 77 that
        // OpenFile passed.
        auto* p = reinterpret_cast<PluginPrivateData*>(*file.open.privateData);
        EXPECT_EQ(77u, p->importerId);
    }
    // Set by the fake's destructor when OpenFile closed the file.
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
    EXPECT_TRUE(Logged(log, core::LOG_CHANNEL_INFO, "Plugin::SDKOpenFile8"));
    EXPECT_TRUE(Logged(log, core::LOG_CHANNEL_INFO, "Plugin::SDKCloseFile"));
}

// Selector 37 on records filled with 0 and with 0xCD: bytes outside the handler's own fields keep
// the fill in both cases.
TEST(PluginHandlers, GetInfoOnZeroedAnd0xCDRecordsWritesOnlyItsFields) {
    LogCapture log;
    for (unsigned char fill : {0x00, 0xCD}) {
        TestHost host;
        auto* fake = new FakeImporter;
        FakeHooks hooks(fake);
        void* fileRef = nullptr;
        prsdk::imFileOpenRec8 open{};
        const std::u16string path = u"/clips/A001";
        open.path = path.c_str();
        ASSERT_EQ(0, Plugin::Entry(39, host.StdParms(), &fileRef, &open));
        prsdk::FileAccessRecord access{};
        access.fileRef = fileRef;
        prsdk::FileInfoRecord info;
        std::memset(&info, fill, sizeof info);
        info.privateData = open.privateData;
        // Only prefs is cleared from the fill; the handler answers with a new settings record,
        // which AdoptBlock hands to the host.
        info.prefs = nullptr;
        ASSERT_EQ(0, Plugin::Entry(37, host.StdParms(), &access, &info));
        host.AdoptBlock(info.prefs);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
        // Bytes the handler does not own keep the host's fill.
        for (size_t offset : {10u, 19u, 23u, 42u, 62u, 100u, 300u, 4000u})
            EXPECT_EQ(fill, bytes[offset]) << "offset " << offset;
        // An audio-less file: the audio flag cleared, the audio fields untouched.
        EXPECT_EQ(0, +info.hasAudio);
        // Byte 174 lies in the audio fields, which a file without audio streams leaves at the
        // fill.
        EXPECT_EQ(fill, bytes[174]);
        // The private block: zero where no suite was acquired, no 0xCD left.
        const auto* p = reinterpret_cast<const unsigned char*>(*open.privateData);
        // Bytes 4 to 7 of the private block are zero.
        EXPECT_TRUE(std::all_of(p + 4, p + 8, [](unsigned char b) { return b == 0; }));
        // Ten 8-byte slots, offsets 8 to 80; none may hold eight 0xCD bytes, whichever fill the
        // info record had.
        for (size_t slot = 8; slot < 88; slot += 8) {
            u64 value;
            std::memcpy(&value, p + slot, 8);
            EXPECT_NE(0xCDCDCDCDCDCDCDCDull, value) << "slot " << slot;
        }
        Plugin::Entry(9, host.StdParms(), &fileRef, open.privateData);
        EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
    }
}

// A failing importer open keeps its code 9 and hands out no file reference, yet the close with the
// same private data still deletes the importer and frees the handle.
TEST(PluginHandlers, FailedOpenThenCloseReleasesTheImporterAndTheHandle) {
    LogCapture log;
    TestHost host;
    bool destroyed = false;
    auto* fake = new FakeImporter;
    fake->openResult = 9;
    fake->destroyed = &destroyed;
    FakeHooks hooks(fake);
    void* fileRef = nullptr;
    prsdk::imFileOpenRec8 open{};
    const std::u16string path = u"/clips/none";
    open.path = path.c_str();
    EXPECT_EQ(9, Plugin::Entry(39, host.StdParms(), &fileRef, &open));
    EXPECT_EQ(nullptr, fileRef);
    EXPECT_EQ(0, Plugin::Entry(9, host.StdParms(), &fileRef, +open.privateData));
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}

// A high surrogate followed by a plain unit cannot become UTF-8, so the open answers 31, and the
// close afterwards still leaves the host clean.
TEST(PluginHandlers, ALoneSurrogateFailsTheOpenWith31) {
    LogCapture log;
    TestHost host;
    FakeHooks hooks(new FakeImporter);
    void* fileRef = nullptr;
    prsdk::imFileOpenRec8 open{};
    const char16_t path[] = {u'/', 0xD800, u'a', 0};
    open.path = path;
    EXPECT_EQ(31, Plugin::Entry(39, host.StdParms(), &fileRef, &open));
    Plugin::Entry(9, host.StdParms(), &fileRef, open.privateData);
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
    const char16_t accented[] = {u'/', 0x00E9, 0xD83C, 0xDFAC, 0};
    // A well-formed surrogate pair becomes one 4-byte UTF-8 sequence and the accented unit two
    // bytes.
    EXPECT_EQ("/\xC3\xA9\xF0\x9F\x8E\xAC", NarrowString(accented).value());
}

// Handlers called with null host parms and zeroed records: those needing the file's importer
// answer 32 or 2, and time info asking for a timecode answers 12.
TEST(PluginHandlers, NullImporterAnswers) {
    LogCapture log;
    prsdk::FileAccessRecord access{};
    prsdk::FileInfoRecord info{};
    EXPECT_EQ(32, Plugin::Entry(37, nullptr, &access, &info));
    prsdk::TimeInfoRecord time{};
    time.wantTimecode = 1;
    EXPECT_EQ(12, Plugin::Entry(52, nullptr, nullptr, &time));
    prsdk::SourceSettingsCommandRecord command{};
    EXPECT_EQ(32, Plugin::Entry(66, nullptr, &access, &command));
    prsdk::imImportAudioRec7 audio{};
    EXPECT_EQ(2, Plugin::Entry(25, nullptr, nullptr, &audio));
    prsdk::IndPixelFormatRecord pixel{};
    EXPECT_EQ(2, Plugin::Entry(27, nullptr, nullptr, &pixel));
    prsdk::PreferredFrameSizeRecord size{};
    EXPECT_EQ(2, Plugin::Entry(45, nullptr, &size, nullptr));
    prsdk::SourceVideoRecord video{};
    EXPECT_EQ(2, Plugin::Entry(47, nullptr, nullptr, &video));
    // Selector 8 answers 0 even with every argument null.
    EXPECT_EQ(0, Plugin::Entry(8, nullptr, nullptr, nullptr));
}

TEST(PluginHandlers, PixelFormatsPreferredSizesAndAudioWithoutStreams) {
    LogCapture log;
    TestHost host;
    auto* fake = new FakeImporter;
    FakeHooks hooks(fake);
    OpenFile file(host);
    prsdk::IndPixelFormatRecord pixel{};
    pixel.privateData = file.open.privateData;
    // Index 0 offers Bgrx; index 1 ends the list with 301.
    EXPECT_EQ(0, Plugin::Entry(27, nullptr, reinterpret_cast<void*>(intptr_t(0)), &pixel));
    EXPECT_EQ(prsdk::PIXEL_FORMAT_Bgrx, +pixel.pixelFormat);
    EXPECT_EQ(301, Plugin::Entry(27, nullptr, reinterpret_cast<void*>(intptr_t(1)), &pixel));

    prsdk::PreferredFrameSizeRecord size{};
    size.privateData = file.open.privateData;
    struct Row { i32 index; i32 result; u32 width; };
    // Index 0 answers 24 with width 64, index 1 answers 0 with 32, and an index past the list or a
    // negative one answers 5 leaving width at 0.
    for (const Row& row : {Row{0, 24, 64}, Row{1, 0, 32}, Row{2, 5, 0}, Row{-1, 5, 0}}) {
        size.index = row.index;
        size.width = 0;
        EXPECT_EQ(row.result, Plugin::Entry(45, nullptr, &size, nullptr)) << row.index;
        EXPECT_EQ(row.width, +size.width) << row.index;
    }
    // An empty list answers 5 even for index 0.
    fake->sizes.clear();
    size.index = 0;
    EXPECT_EQ(5, Plugin::Entry(45, nullptr, &size, nullptr));

    prsdk::imImportAudioRec7 audio{};
    audio.privateData = file.open.privateData;
    EXPECT_EQ(3, Plugin::Entry(25, nullptr, nullptr, &audio));
    // Audio import answers 3 both without streams and with one stream.
    fake->audio = {AudioStreamInfo{48000, 2, 3 /* 24 bits in 4 bytes */, 100}};
    EXPECT_EQ(3, Plugin::Entry(25, nullptr, nullptr, &audio));

    prsdk::SourceSettingsCommandRecord command{};
    // The buffer is 0xCD-filled: a size one byte short of 16608 answers 99 and writes nothing,
    // while 16608 overwrites every byte.
    std::vector<unsigned char> data(16608, 0xCD);
    command.data = data.data();
    command.dataSize = 16607;
    EXPECT_EQ(99, Plugin::Entry(66, nullptr, &file.access, &command));
    EXPECT_EQ(0xCD, data[0]);
    command.dataSize = 16608;
    EXPECT_EQ(0, Plugin::Entry(66, nullptr, &file.access, &command));
    EXPECT_TRUE(std::none_of(data.begin(), data.end(), [](unsigned char b) { return b == 0xCD; }));
}

// ComputeDuration reduces the rate by its common divisor before multiplying: 48000/2000 becomes
// 24/1, and 5000000000 frames at 30/1 exceed the u32 range, so duration clamps to 4294967295 with
// saturated set.
TEST(PluginHandlers, DurationReducesTheRateBeforeSaturating) {
    struct Row { u64 frames; u32 num; u32 den; DurationField expected; };
    const Row rows[] = {
        {240, 24000, 1001, {240 * 1001, 24000, 1001, false}},
        {4294967295ull, 2, 2, {4294967295u, 1, 1, false}},
        {5000000000ull, 30, 1, {4294967295u, 30, 1, true}},
        {3000000, 48000, 2000, {3000000, 24, 1, false}},
    };
    for (const Row& row : rows) {
        const DurationField d = ComputeDuration(row.frames, row.num, row.den);
        EXPECT_EQ(row.expected.duration, d.duration) << row.frames;
        EXPECT_EQ(row.expected.rateNum, d.rateNum);
        EXPECT_EQ(row.expected.rateDen, d.rateDen);
        EXPECT_EQ(row.expected.saturated, d.saturated);
    }
}

// Hours are not held to two digits, and the drop-frame flag turns every colon into a semicolon.
TEST(PluginHandlers, TimecodeText) {
    EXPECT_EQ("01:00:00:00", TimecodeText(1, 0, 0, 0, false));
    EXPECT_EQ("01;00;00;00", TimecodeText(1, 0, 0, 0, true));
    EXPECT_EQ("123:04:05:06", TimecodeText(123, 4, 5, 6, false));
}

TEST(FrameRoad, FrameFromTimeRejectsHostileRates) {
    const i64 ticks = 254016000000;
    const i64 divisor = 1001 * ticks / 24000;
    // The time divided by the per-frame ticks rounds down: 23.5 frames gives 23.
    EXPECT_EQ(23, FrameFromTime(23 * divisor + divisor / 2, 24000, 1001, ticks).value());
    EXPECT_FALSE(FrameFromTime(0, 0, 1, ticks));
    EXPECT_FALSE(FrameFromTime(0, 24000, 0, ticks));
    EXPECT_FALSE(FrameFromTime(0, 24000, 1001, 0));
    // 1 * 1 / 2147483647 is 0 in integer division.
    EXPECT_FALSE(FrameFromTime(0, 2147483647, 1, 1)); // divisor 0
    // A negative time gives no frame.
    EXPECT_FALSE(FrameFromTime(-divisor, 24000, 1001, ticks));
    EXPECT_FALSE(FrameFromTime(INT64_MAX, 1, 1, 1));
    // Here den times ticks exceeds 64 bits, and INT64_MAX divided by that divisor is 0.
    EXPECT_EQ(0, FrameFromTime(INT64_MAX, 1, 2147483647, INT64_MAX).value()); // 128-bit product
}


// Selector 47 accepts full size, half size and 0x0, and answers 5 for a size not offered or
// another pixel format, logging the mismatch.
TEST(FrameRoad, SizesFormatsAndSettingsChecks) {
    LogCapture log;
    TestHost host;
    auto* fake = new FakeImporter;
    FakeHooks hooks(fake);
    OpenFile file(host);
    struct Row { u32 width; u32 height; u32 pixelFormat; i32 result; };
    const Row rows[] = {{64, 36, prsdk::PIXEL_FORMAT_Bgrx, 0}, {32, 18, prsdk::PIXEL_FORMAT_Bgrx, 0},
                        {16, 9, prsdk::PIXEL_FORMAT_Bgrx, 5},  {0, 0, prsdk::PIXEL_FORMAT_Bgrx, 0},
                        {64, 36, prsdk::PIXEL_FORMAT_Bgra, 5}, {64, 36, prsdk::PIXEL_FORMAT_bgrx, 5}};
    i64 index = 0;
    for (const Row& row : rows) {
        FrameRequest request(file, index++);
        request.format = {row.width, row.height, row.pixelFormat};
        EXPECT_EQ(row.result, Plugin::Entry(47, nullptr, nullptr, &request.record)) << row.width << "x" << row.height;
        // Even the 0x0 row comes back with a width written; each frame is released to keep the
        // host's books even.
        if (row.result == 0) {
            EXPECT_NE(0u, +request.format.width);
            host.ReleaseFrame(request.frame);
        }
    }
    EXPECT_TRUE(Logged(log, core::LOG_CHANNEL_ERROR, "Unexpected pixelformat or resolution passed to Plugin::SDKGetSourceVideo"));

    // No settings, or a short record: 37 before the cache is asked.
    const int lookups = host.CacheLookups();
    // No settings record answers 37.
    FrameRequest none(file, 0);
    none.record.prefs = nullptr;
    EXPECT_EQ(37, Plugin::Entry(47, nullptr, nullptr, &none.record));
    FrameRequest shortRecord(file, 0);
    // 8392 is eight bytes under the full 8400, so it counts as short.
    shortRecord.record.prefsSize = 8392;
    EXPECT_EQ(37, Plugin::Entry(47, nullptr, nullptr, &shortRecord.record));
    // The lookup count is unchanged, so both rejections come before the cache.
    EXPECT_EQ(lookups, host.CacheLookups());
    EXPECT_TRUE(Logged(log, core::LOG_CHANNEL_ERROR, "Invalid preferences structure in Plugin::SDKGetSourceVideo"));
}

TEST(FrameRoad, FrameNumbersCacheHitsAndFailures) {
    LogCapture log;
    TestHost host;
    auto* fake = new FakeImporter;
    FakeHooks hooks(fake);
    OpenFile file(host);

    FrameRequest first(file, 23);
    ASSERT_EQ(0, Plugin::Entry(47, nullptr, nullptr, &first.record));
    // Host frame 23 reaches the importer as 1023.
    EXPECT_EQ(1023u, fake->lastFrame);
    // The fake's rows stayed inside the frame's guard bytes.
    EXPECT_TRUE(host.Frame(first.frame)->GuardsIntact());
    const int reads = fake->reads;
    FrameRequest again(file, 23);
    ASSERT_EQ(0, Plugin::Entry(47, nullptr, nullptr, &again.record));
    // The repeat comes from the host cache: no new read and the same frame handle.
    EXPECT_EQ(reads, fake->reads);
    EXPECT_EQ(first.frame, again.frame);
    host.ReleaseFrame(first.frame);
    host.ReleaseFrame(again.frame);

    // A failed read: disposed once, slot cleared, nothing cached.
    fake->readResult = 5;
    const size_t cached = host.CachedFrames();
    FrameRequest past(file, 4);
    EXPECT_EQ(5, Plugin::Entry(47, nullptr, nullptr, &past.record));
    EXPECT_EQ(nullptr, past.frame);
    EXPECT_EQ(cached, host.CachedFrames());
    // The log gives the importer's frame number, 1004 for host frame 4.
    EXPECT_TRUE(Logged(log, core::LOG_CHANNEL_ERROR, "ReadVideoFrame failed, frame:1004, error:5"));
    fake->readResult = 0;

    // A refused offer keeps the frame alive and answers 0.
    host.InjectFailure(testhost::Failure::AddFrameToCache, 1, 3);
    FrameRequest refused(file, 2);
    EXPECT_EQ(0, Plugin::Entry(47, nullptr, nullptr, &refused.record));
    // The frame the cache refused must still be live for the caller.
    ASSERT_TRUE(host.IsLiveFrame(refused.frame));
    host.ReleaseFrame(refused.frame);

    // Frame creation failures: 4, slot cleared, nothing leaked.
    for (auto failure : {testhost::Failure::CreatePPix, testhost::Failure::GetPixels, testhost::Failure::GetRowBytes}) {
        // Whichever creation step fails, the answer is 4 and outFrame stays null.
        host.InjectFailure(failure, 1, 16);
        FrameRequest request(file, 1);
        EXPECT_EQ(4, Plugin::Entry(47, nullptr, nullptr, &request.record));
        EXPECT_EQ(nullptr, request.frame);
    }
    // Hostile rates never divide by zero.
    fake->video[0].rateNum = 0;
    // A stream rate of 0 answers 5 instead of dividing; the rate is put back right after.
    FrameRequest hostile(file, 1);
    EXPECT_EQ(5, Plugin::Entry(47, nullptr, nullptr, &hostile.record));
    fake->video[0].rateNum = 24000;

    // Stored settings reach the importer through the intake (engaged flag 7 becomes 1).
    auto* prefs = static_cast<unsigned char*>(file.info.prefs);
    // Offset 28 is the exposure's engaged flag and 24 its float, the offsets the concurrency test
    // writes too; any nonzero flag counts as engaged.
    prefs[28] = 7;
    const float exposure = 1.0f;
    std::memcpy(prefs + 24, &exposure, 4);
    FrameRequest settings(file, 3);
    ASSERT_EQ(0, Plugin::Entry(47, nullptr, nullptr, &settings.record));
    ASSERT_TRUE(fake->lastSettings.has_value());
    EXPECT_TRUE(fake->lastSettings->exposure.has_value());
    EXPECT_FLOAT_EQ(1.0f, *fake->lastSettings->exposure);
    host.ReleaseFrame(settings.frame);
    // The settings record is zeroed again, as it was when created.
    std::memset(prefs, 0, 8400);
    EXPECT_EQ(0, host.Problems().size());
}
