/*
 * Supplies what the selector-handler tests share: a FakeImporter that counts what the handlers ask
 * and answers with results the test sets, FakeHooks that hands that one importer to the next
 * createImporter call, and OpenFile and FrameRequest, which drive Plugin::Entry with the records a
 * host would build. A test creates the FakeImporter, gives it to FakeHooks, then builds an
 * OpenFile: its constructor runs selectors 39 and 37, and its destructor closes with 9.
 * FrameRequest reuses that file's private data and settings record. Logged searches a LogCapture
 * for one exact line on one channel.
 */
#pragma once

// A fake importer behind the real selector handlers, the hooks that hand it out and a file opened
// through 39 and 37 on the test host, shared by the handler tests of both entries.

#include "premiere-pro/ImporterLumivar/IImporter.h"
#include "premiere-pro/ImporterLumivar/Plugin.h"

#include "fixtures/core/LogCapture.h"
#include "host/lib/TestHost.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace velkor::lumivar::testing {

using namespace velkor::lumivar::vuzavoraziv;
using velkor::lumivar::testhost::TestHost;

// True only when a captured line has exactly this channel and exactly this text; a line that
// merely contains the text does not match.
inline bool Logged(const LogCapture& log, core::eLogChannel channel, const std::string& text) {
    const auto lines = log.Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.first == channel && l.second == text; });
}

// Counts what the handlers ask; the streams and results are set by the test.
struct FakeImporter final : IAsyncImporter {
    // One 64x36 stream at 24000/1001; HandlersTest changes rateNum in place to check how a zero
    // rate is handled.
    std::vector<VideoStreamInfo> video{VideoStreamInfo{64, 36, 1, 1, 24000, 1001, false, 64, 0x63444E47, "CinemaDNG", 4,
                                                       FORMAT_BGRX16, 1000}};
    std::vector<AudioStreamInfo> audio;
    // The sizes served for selector 45, full then half; HandlersTest expects widths 64 and 32 at
    // indices 0 and 1, and clears the list to check the empty answer.
    std::vector<std::pair<u32, u32>> sizes{{64, 36}, {32, 18}};
    i32 openResult = 0;
    i32 readResult = 0;
    bool open = false;
    int reads = 0;
    u64 lastFrame = 0;
    eDownsample lastStep = DOWNSAMPLE_NONE;
    std::optional<RawParameters> lastSettings;
    // When set, the destructor raises this flag, so a test can see that the handlers deleted the
    // importer they were handed.
    bool* destroyed = nullptr;

    ~FakeImporter() override {
        if (destroyed)
            *destroyed = true;
    }
    // Open succeeds only when openResult is 0; any other value is passed back as is and leaves
    // IsOpen and IsValid false.
    i32 Open(const std::string&) override {
        open = openResult == 0;
        return openResult;
    }
    void Close(bool) override { open = false; }
    void Quiet(bool) override {}
    clip::IClip* GetClip() override { return nullptr; }
    bool IsOpen() override { return open; }
    i32 ImportAudio(u64, u64, const AudioSink&, std::optional<u64>) override { return 0; }
    i32 ReadVideoFrame(u64 frame, u64, const FrameOutput& output, eFormat, u64 rowBytes, decoders::FrameInfo*,
                       decoders::eIntent, eDownsample step) override {
        ++reads;
        lastFrame = frame;
        lastStep = step;
        if (readResult == 0) {
            // The output must hold a void pointer, or std::get throws std::bad_variant_access.
            auto* pixels = static_cast<u8*>(std::get<void*>(output));
            // DOWNSAMPLE_NONE fills 64x36 and any other step 32x18, at 8 bytes a pixel, moving by
            // the caller's rowBytes; with rowBytes 512 a full frame is 36 rows of 512 bytes of
            // 0x10, and bytes past w*8 in a wider row are left alone.
            const u32 h = step == DOWNSAMPLE_NONE ? 36 : 18, w = step == DOWNSAMPLE_NONE ? 64 : 32;
            for (u32 y = 0; y < h; ++y)
                std::memset(pixels + y * rowBytes, 0x10, w * 8);
        }
        return readResult;
    }
    // Four frames at 24000/1001 whatever the stream list says; HandlersTest expects a duration of
    // 4*1001 from these.
    u64 GetFrameCount() override { return 4; }
    maths::Rational GetFramerate() override { return {24000, 1001}; }
    bool IsValid() override { return open; }
    std::vector<VideoStreamInfo> GetVideoStreams() override {
        if (onStreams)
            onStreams();
        return video;
    }
    std::vector<AudioStreamInfo> GetAudioStreams() override { return audio; }
    std::map<eDownsample, std::pair<i32, i32>> GetOutputSizes() override { return {}; }
    std::vector<std::pair<u32, u32>> GetPreferredFrameSizes(const VideoStreamInfo&) override { return sizes; }
    i32 GetMetadata(SourceSettingsClipInfo&) override { return 0; }
    i32 GetDefaultRawParameters(RawParameters&) override { return 0; }
    // Keeps the last settings passed, an empty optional included, so a test can check what the
    // settings intake produced.
    i32 SetRawParameters(const std::optional<RawParameters>& p) override {
        lastSettings = p;
        return 0;
    }
    // HandlersTest expects this 7 back in the open record's openInfo.
    u64 GetOpenInfo() override { return 7; }
    gpu::IContext* GetComputeContext() override { return nullptr; }

    // The asynchronous operations, counted; results set by the test.
    bool async = false; // the decoder instance would be asynchronous
    int asyncOpens = 0, asyncCloses = 0, flushes = 0, awaits = 0;
    i32 initiateResult = 0;
    std::vector<u64> initiated;
    std::vector<decoders::eIntent> intents;
    std::function<void()> onStreams; // runs inside GetVideoStreams (may throw)
    bool IsAsync() override { return async; }
    void AsyncOpen() override { ++asyncOpens; }
    i32 InitiateAsyncRead(u64 frame, u64, decoders::eIntent intent) override {
        initiated.push_back(frame);
        intents.push_back(intent);
        return initiateResult;
    }
    bool IsFrameCached(u64, u64) override { return false; }
    // Served by the synchronous read, so it bumps reads and records frame and step the same way.
    i32 AsyncReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
                            decoders::FrameInfo* info, decoders::eIntent intent, eDownsample step) override {
        return ReadVideoFrame(frame, stream, output, format, rowBytes, info, intent, step);
    }
    i32 CancelAsyncRead(u64, u64) override { return 0; }
    void AsyncFlush() override { ++flushes; }
    void AsyncClose() override { ++asyncCloses; }
    void AwaitAsyncFrame(u64, u64, decoders::eIntent) override { ++awaits; }
};

// Installs hooks that hand out one fake importer, and restores the defaults afterwards.
struct FakeHooks {
    // Owned until handed out: the hook moves it into a unique_ptr and clears it, so the destructor
    // deletes it only if no importer was created.
    FakeImporter* next = nullptr;
    explicit FakeHooks(FakeImporter* importer) : next(importer) {
        PluginHooks hooks = DefaultPluginHooks();
        // Captures this, so the FakeHooks must outlive every call; a second call hands out an
        // empty pointer.
        hooks.createImporter = [this](const std::filesystem::path&, const std::filesystem::path&) {
            std::unique_ptr<IImporter> made(next);
            next = nullptr;
            return made;
        };
        hooks.modulePath = [] { return std::filesystem::path("/plugins/ImporterLumivar.prm"); };
        SetHooks(hooks);
    }
    ~FakeHooks() {
        delete next;
        SetHooks(DefaultPluginHooks());
    }
};

// One file through 39 and 37, as the editor does, closed by the destructor with 9.
struct OpenFile {
    TestHost& host;
    void* fileRef = nullptr;
    prsdk::imFileOpenRec8 open{};
    prsdk::FileAccessRecord access{};
    prsdk::FileInfoRecord info{};
    std::u16string path = u"/clips/A001";
    // Stays -100 until a selector answers, so a handler's own result is told apart.
    i32 openResult = -100;
    i32 infoResult = -100;

    explicit OpenFile(TestHost& h) : host(h) {
        // Points into the member path, so the record stays valid only as long as this OpenFile.
        open.path = path.c_str();
        openResult = Plugin::Entry(39, host.StdParms(), &fileRef, &open);
        access.fileRef = fileRef;
        info.importerId = 77;
        info.privateData = open.privateData; // the host hands the file's private data back
        infoResult = Plugin::Entry(37, host.StdParms(), &access, &info);
        // Taken by the test host only when selector 37 produced a settings record.
        if (info.prefs)
            host.AdoptBlock(info.prefs);
    }
    // Closes with the private data the open produced, even when the open failed.
    ~OpenFile() { Plugin::Entry(9, host.StdParms(), &fileRef, open.privateData); }
};


// One selector-47 request for a frame of the OpenFile, asking 64x36 Bgrx unless the test changes
// format.
struct FrameRequest {
    prsdk::SourceVideoRecord record{};
    prsdk::FrameFormat format{64, 36, prsdk::PIXEL_FORMAT_Bgrx};
    prsdk::PPixHandle frame = nullptr;
    FrameRequest(OpenFile& file, i64 frameIndex, i64 ticks = 254016000000) {
        record.privateData = file.open.privateData;
        // Host time of frame n is n times 1001*ticks/24000; with the default ticks that is
        // 10594584000 a frame, so frame 23 is 243675432000.
        record.time = frameIndex * (1001 * ticks / 24000);
        record.frameFormat = &format;
        record.outFrame = &frame;
        record.prefs = file.info.prefs;
        // 8400 is the full settings record; FrameRoad tests shrink it to see the answer 37.
        record.prefsSize = 8400;
    }
};


} // namespace velkor::lumivar::testing
