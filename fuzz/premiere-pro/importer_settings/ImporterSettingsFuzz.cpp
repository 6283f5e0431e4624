// Arbitrary bytes and sizes as the settings record of a frame request (selector 47), down the
// synchronous road to a fake importer that checks what reaches it: settings only from a record of the
// right size, and only after the intake (cleaning them again changes nothing, the custom LUT path is
// bounded and zero past its length); the frame it is asked to fill lies inside the host's buffer. Every
// input must end with a result code, never a crash, an over-read or a broken host book.
//
// Input: byte 0 chooses the record's size (even: the stored size 8400; odd: bytes 1-2 as a size,
// a null record when that is 0), half size (bit 1), the frame (bits 2-3) and the road (bit 4 set: the
// asynchronous importer's initiate, then its get-frame); the rest are the record's bytes (zero past
// the end of the input).

#include "core/Logger.h"
#include "core/RawParameters.h"
#include "premiere-pro/ImporterLumivar/AsyncPlugin.h"
#include "premiere-pro/ImporterLumivar/Plugin.h"

#include "host/lib/TestHost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace velkor::lumivar;
using namespace velkor::lumivar::vuzavoraziv;

namespace {

// Aborts rather than traps, after naming the broken rule on stderr.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "importer_settings: %s\n", what);
    std::abort();
}

// Full-size frame; half size is 32 x 18, and every size the fake reports or checks is derived from
// these two.
constexpr u32 kWidth = 64;
constexpr u32 kHeight = 36;

// Fake importer handed to the plugin: SetRawParameters checks the settings and sets settingsSeen,
// ReadVideoFrame refuses to run unless they came first, and the fuzz entry clears settingsSeen
// before each request.
struct CheckingImporter final : IAsyncImporter {
    bool settingsSeen = false;
    i32 Open(const std::string&) override { return 0; }
    void Close(bool) override {}
    void Quiet(bool) override {}
    clip::IClip* GetClip() override { return nullptr; }
    bool IsOpen() override { return true; }
    i32 ImportAudio(u64, u64, const AudioSink&, std::optional<u64>) override { return 3; }
    i32 ReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
                       decoders::FrameInfo*, decoders::eIntent, eDownsample step) override {
        // settingsSeen is set only by a SetRawParameters call that passed all its checks during
        // this request.
        if (!settingsSeen)
            Fail("read without settings");
        // Only frame numbers 1000 to 1003 are accepted, one for each of the four frame times that
        // bits 2-3 of byte 0 can select.
        if (frame < 1000 || frame > 1003 || stream != 0 || format != FORMAT_BGRX16)
            Fail("unexpected read arguments");
        // Any step other than DOWNSAMPLE_NONE is taken to mean half size, 32 x 18.
        const u32 w = step == DOWNSAMPLE_NONE ? kWidth : kWidth / 2, h = step == DOWNSAMPLE_NONE ? kHeight : kHeight / 2;
        // BGRX16 holds four 16-bit channels, 8 bytes a pixel, so a half-size row needs at least
        // 256 bytes.
        if (rowBytes < w * 8u)
            Fail("short rows");
        // std::get throws std::bad_variant_access unless the output holds a raw pointer.
        auto* pixels = static_cast<u8*>(std::get<void*>(output));
        // Fills w * 8 bytes in each of h rows at the host's pitch, for example 36 rows of 512
        // bytes at full size, so every byte the importer may write gets touched.
        for (u32 y = 0; y < h; ++y)
            std::memset(pixels + y * rowBytes, 0x20, w * 8u); // out of bounds shows under ASan
        return 0;
    }
    u64 GetFrameCount() override { return 4; }
    maths::Rational GetFramerate() override { return {24000, 1001}; }
    bool IsValid() override { return true; }
    std::vector<VideoStreamInfo> GetVideoStreams() override {
        return {VideoStreamInfo{kWidth, kHeight, 1, 1, 24000, 1001, false, 64, 0x63444E47, "CinemaDNG", 4, FORMAT_BGRX16,
                                1000}};
    }
    std::vector<AudioStreamInfo> GetAudioStreams() override { return {}; }
    std::map<eDownsample, std::pair<i32, i32>> GetOutputSizes() override {
        return {{DOWNSAMPLE_NONE, {kWidth, kHeight}}, {DOWNSAMPLE_HALF, {kWidth / 2, kHeight / 2}}};
    }
    std::vector<std::pair<u32, u32>> GetPreferredFrameSizes(const VideoStreamInfo&) override {
        return {{kWidth, kHeight}, {kWidth / 2, kHeight / 2}};
    }
    i32 GetMetadata(SourceSettingsClipInfo&) override { return 2; }
    i32 GetDefaultRawParameters(RawParameters&) override { return 0; }
    // Receives the settings taken from the request's record, and sets settingsSeen only if every
    // check below passes.
    i32 SetRawParameters(const std::optional<RawParameters>& parameters) override {
        if (!parameters)
            Fail("stored settings not engaged");
        // Cleaning a copy again must leave it the same byte for byte, padding included, which
        // shows that the plugin cleaned it before passing it on.
        RawParameters again = *parameters;
        CleanRawParameters(again);
        if (std::memcmp(&again, &*parameters, sizeof again) != 0)
            Fail("settings reached the importer uncleaned");
        const FixedWideString& path = parameters->customLutPath;
        if (path.length > FixedWideString::Capacity)
            Fail("LUT path longer than its capacity");
        // Runs from the stated length up to index Capacity inclusive, so every unused unit, the
        // last one included, must be zero.
        for (size_t i = path.length; i <= FixedWideString::Capacity; ++i)
            if (path.text[i] != 0)
                Fail("LUT path not zero past its length");
        settingsSeen = true;
        return 0;
    }
    u64 GetOpenInfo() override { return 0; }
    gpu::IContext* GetComputeContext() override { return nullptr; }

    bool IsAsync() override { return true; }
    void AsyncOpen() override {}
    // Only checks its arguments and never sets settingsSeen, so the entry can confirm that
    // initiate applied no settings.
    i32 InitiateAsyncRead(u64 frame, u64 stream, decoders::eIntent) override {
        if (frame < 1000 || frame > 1003 || stream != 0)
            Fail("unexpected initiate arguments");
        return 0;
    }
    bool IsFrameCached(u64, u64) override { return false; }
    // Forwards to ReadVideoFrame, so the asynchronous get-frame faces the same checks as the
    // synchronous road.
    i32 AsyncReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
                            decoders::FrameInfo* info, decoders::eIntent intent, eDownsample step) override {
        return ReadVideoFrame(frame, stream, output, format, rowBytes, info, intent, step);
    }
    i32 CancelAsyncRead(u64, u64) override { return 0; }
    void AsyncFlush() override {}
    void AsyncClose() override {}
};

// Built once per process: it opens a clip path through the plugin's entry, reads the file info,
// then creates the asynchronous importer, keeping the private data and the async entry that every
// request needs; any failure aborts, because no input could run without them.
struct Setup {
    testhost::TestHost host;
    // Ownership passes to the plugin through createImporter, wrapped in a unique_ptr; Setup keeps
    // the raw pointer only to reset and read settingsSeen.
    CheckingImporter* importer = new CheckingImporter;
    prsdk::MemHandle privateData = nullptr;

    Setup() {
        core::Logger::ClearHandlers();
        host.SetCacheEnabled(false);
        PluginHooks hooks = DefaultPluginHooks();
        hooks.createImporter = [this](const std::filesystem::path&, const std::filesystem::path&) {
            return std::unique_ptr<IImporter>(importer);
        };
        hooks.modulePath = [] { return std::filesystem::path("/plugins/ImporterLumivar.prm"); };
        SetHooks(hooks);
        void* fileRef = nullptr;
        prsdk::imFileOpenRec8 open{};
        const std::u16string path = u"/clips/A001";
        open.path = path.c_str();
        if (Plugin::Entry(prsdk::SELECTOR_OPEN_FILE8, host.StdParms(), &fileRef, &open) != 0)
            Fail("open");
        prsdk::FileAccessRecord access{};
        access.fileRef = fileRef;
        prsdk::FileInfoRecord info{};
        info.privateData = open.privateData;
        if (Plugin::Entry(prsdk::SELECTOR_GET_INFO8, host.StdParms(), &access, &info) != 0)
            Fail("file info");
        host.AdoptBlock(info.prefs);
        privateData = open.privateData;
        prsdk::AsyncImporterCreateRecord create{};
        create.privateData = privateData;
        // Needs both a zero result and a non-null entry function.
        if (Plugin::Entry(prsdk::SELECTOR_CREATE_ASYNC_IMPORTER, host.StdParms(), &create, nullptr) != 0 || !create.entry)
            Fail("asynchronous importer");
        asyncEntry = create.entry;
        asyncData = create.asyncPrivateData;
    }
    // Declared after the constructor, but as members with initialisers they are null before its
    // body runs and assigns them.
    prsdk::AsyncEntryFunc asyncEntry = nullptr;
    void* asyncData = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size == 0)
        return 0;
    const bool storedSize = (data[0] & 1) == 0;
    // An odd byte 0 reads a little-endian size from bytes 1-2, so bytes 0x01, 0x10, 0x20 give
    // 0x2010 = 8208; with fewer than three bytes the size is 0 and the record is null.
    const u32 recordSize = storedSize ? 8400u : (size >= 3 ? u32(data[1]) | u32(data[2]) << 8 : 0u);
    // Record bytes begin after byte 0 for the stored size, and after byte 2 otherwise.
    const size_t offset = storedSize ? 1 : 3;
    // Exactly the claimed size, so that a read past it shows.
    std::vector<u8> record(recordSize, 0);
    // Copies as much as the input holds, at most recordSize bytes; the rest stays zero.
    if (size > offset && recordSize > 0)
        std::memcpy(record.data(), data + offset, std::min<size_t>(recordSize, size - offset));
    // Copy kept to check afterwards that nothing wrote to the host's record.
    const std::vector<u8> before = record;

    const bool half = (data[0] & 2) != 0;
    prsdk::FrameFormat format{half ? kWidth / 2 : kWidth, half ? kHeight / 2 : kHeight, prsdk::PIXEL_FORMAT_Bgrx};
    prsdk::PPixHandle out = nullptr;
    prsdk::SourceVideoRecord video{};
    video.privateData = setup.privateData;
    // Bits 2-3 select 0 to 3 steps of 1001 * 254016000000 / 24000 = 10594584000; the literal has a
    // type of at least 64 bits, so the product is exact before the division, and frame 3 gives
    // 31783752000.
    video.time = i64(data[0] >> 2 & 3) * (1001 * 254016000000 / 24000);
    video.frameFormat = &format;
    video.outFrame = &out;
    // An empty record is sent as a null pointer with prefsSize 0.
    video.prefs = recordSize ? record.data() : nullptr;
    video.prefsSize = recordSize;
    // Cleared so that the checks below see only what this request delivered.
    setup.importer->settingsSeen = false;
    i32 result = 0;
    if ((data[0] & 16) != 0) {
        prsdk::AsyncInitiateRecord initiate{};
        initiate.asyncPrivateData = setup.asyncData;
        initiate.video = video;
        const i32 initiated = setup.asyncEntry(prsdk::ASYNC_SELECTOR_INITIATE, &initiate);
        // Initiate must apply no settings, must return 0 for an 8400-byte record, and must return
        // 37 for any other size, the null record included.
        if (setup.importer->settingsSeen || (recordSize == 8400) != (initiated == 0) ||
            (recordSize != 8400 && initiated != 37))
            Fail("initiate answered a record wrongly");
        // The get-frame call takes the asynchronous importer's data in place of the file's.
        video.privateData = setup.asyncData;
        result = setup.asyncEntry(prsdk::ASYNC_SELECTOR_GET_FRAME, &video);
    } else {
        result = Plugin::Entry(prsdk::SELECTOR_GET_SOURCE_VIDEO, setup.host.StdParms(), nullptr, &video);
    }

    // On either road, a wrong-sized record must end in 37, with no settings reaching the importer.
    if (recordSize != 8400 && (result != 37 || setup.importer->settingsSeen))
        Fail("a record of the wrong size was used");
    // An 8400-byte record must give 0 on either road.
    if (recordSize == 8400 && result != 0)
        Fail("a frame request with a whole record failed");
    if (record != before)
        Fail("the host's record was written");
    // When a frame was handed back, its guard bytes must be intact, and it is released so that
    // LiveFrames can return to 0.
    if (out) {
        if (!setup.host.Frame(out) || !setup.host.Frame(out)->GuardsIntact())
            Fail("frame guard bytes");
        setup.host.ReleaseFrame(out);
    }
    // Problems recorded by the host take precedence in the message; otherwise the failure is a
    // frame that was never released.
    if (!setup.host.Problems().empty() || setup.host.LiveFrames() != 0)
        Fail(setup.host.Problems().empty() ? "frames left alive" : setup.host.Problems().front().c_str());
    return 0;
}
