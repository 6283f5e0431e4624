// The asynchronous importer's entry (selector 46 and its own four selectors) driven in-process on a
// fake importer, with the test host's books checked.

#include "premiere-pro/ImporterLumivar/AsyncPlugin.h"
#include "premiere-pro/ImporterLumivar/ImporterRegistry.h"
#include "premiere-pro/ImporterLumivar/Plugin.h"

#include "premiere-pro/ImporterLumivar/ImporterLumivar.h"

#include "FakeEngine.h"
#include "FakeImporter.h"
#include "audio/ITrack.h"
#include "decoders/IDecoder.h"
#include "decoders/IDecoderInstance.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <iterator>
#include <utility>
#include <stdexcept>

using namespace velkor::lumivar;
using namespace velkor::lumivar::vuzavoraziv;
using namespace velkor::lumivar::testing;
namespace test = velkor::lumivar::test;

namespace {

// The suite name and version pairs counted as the asynchronous importer's own. Creation is
// expected to raise their summed count by 6 and close to bring it back, while the audio suite is
// checked apart and must not move.
constexpr std::array<std::pair<const char*, i32>, 6> kFrameSuites{{{prsdk::GPU_DEVICE_SUITE, 2},
                                                                    {prsdk::PPIX_CREATOR_SUITE, 1},
                                                                    {prsdk::PPIX_CACHE_SUITE, 8},
                                                                    {prsdk::PPIX_SUITE, 1},
                                                                    {prsdk::TIME_SUITE, 1},
                                                                    {prsdk::STRING_SUITE, 1}}};

// Sums the host's count for each pair in kFrameSuites into one number, which the tests compare
// before creation, after it and after close.
int HeldFrameSuites(const TestHost& host) {
    int held = 0;
    for (const auto& [name, version] : kFrameSuites)
        held += host.SuiteCount(name, version);
    return held;
}

// An asynchronous importer of an open file: 46 in the constructor, 4 in Close (or the destructor).
struct AsyncFile {
    TestHost& host;
    prsdk::AsyncImporterCreateRecord create{};
    // Starts at -100 so that Close can tell a creation that did not answer 0 and skip selector 4
    // then.
    i32 created = -100;
    // Set by the first Close, so the destructor's Close after an explicit one sends selector 4
    // only once.
    bool closed = false;

    explicit AsyncFile(OpenFile& file) : host(file.host) {
        create.privateData = file.open.privateData;
        // On success, 46 fills create.entry and create.asyncPrivateData. The refused-creation rows
        // expect both to stay null.
        created = Plugin::Entry(46, host.StdParms(), &create, nullptr);
    }
    ~AsyncFile() { Close(); }
    i32 Call(i32 selector, void* param) { return create.entry(selector, param); }
    i32 Close() {
        // After a failed creation create.entry is null, so Close must not call it; answering 0
        // keeps the destructor quiet.
        if (closed || created != 0)
            return 0;
        closed = true;
        return Call(4, create.asyncPrivateData);
    }
    // An initiate record for the frame request of `request`.
    prsdk::AsyncInitiateRecord Initiate(const FrameRequest& request) {
        prsdk::AsyncInitiateRecord record{};
        // The initiate record carries the asynchronous importer's data and a copy of the video
        // record taken now, so later changes to the request do not reach it.
        record.asyncPrivateData = create.asyncPrivateData;
        record.video = request.record;
        return record;
    }
    // Turns a frame request of the file into a get-frame request of this importer.
    void Aim(FrameRequest& request) { request.record.privateData = create.asyncPrivateData; }
};

// One file of a fake importer, opened on a test host, with its asynchronous importer.
class AsyncEntryTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The asynchronous importer closes
    // before the file, the file closes before the hooks go, and the host and log capture outlive
    // all of them.
    LogCapture log;
    TestHost host;
    // A plain pointer the fixture keeps, so it can read the fake's counters after handing the fake
    // to the hooks.
    FakeImporter* fake = new FakeImporter;
    FakeHooks hooks{fake};
    OpenFile file{host};
    AsyncFile async{file};
};

} // namespace

// With a null param, every selector but 0, 2, 3 and 4 answers 1, and 0, 2 and 3 answer 2. Close
// (4) with no data answers 0.
TEST(AsyncEntry, OtherSelectorsAnswer1AndCloseWithoutDataIs0) {
    LogCapture log;
    for (i32 selector : {1, 5, 6, 7, -1, 100})
        EXPECT_EQ(1, AsyncPlugin::Entry(selector, nullptr)) << selector;
    EXPECT_EQ(0, AsyncPlugin::Entry(4, nullptr));
    EXPECT_EQ(2, AsyncPlugin::Entry(0, nullptr));
    EXPECT_EQ(2, AsyncPlugin::Entry(2, nullptr));
    EXPECT_EQ(2, AsyncPlugin::Entry(3, nullptr));
}

TEST(AsyncEntry, CreationRefusesMissingRecordsAndFailedAllocationsLeavingNothing) {
    LogCapture log;
    TestHost host;
    auto* fake = new FakeImporter;
    FakeHooks hooks(fake);
    OpenFile file(host);
    ASSERT_EQ(0, file.openResult);
    const size_t handles = host.LiveHandles();
    const int suites = HeldFrameSuites(host);

    // A handle whose block pointer is null: the handle exists but points at no private data.
    char* noBlock = nullptr;
    struct Row {
        const char* name;
        bool record;
        prsdk::MemHandle handle;
        bool failAllocation;
    };
    // Each row breaks creation one way: no record, no handle, a handle with no block, or a sound
    // request whose handle allocation the host refuses. Every row must answer 2 and leave entry,
    // data, handles and suites as they were.
    const Row rows[] = {{"null record", false, file.open.privateData, false},
                        {"null handle", true, nullptr, false},
                        {"handle without block", true, &noBlock, false},
                        {"failed allocation", true, file.open.privateData, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prsdk::AsyncImporterCreateRecord create{};
        create.privateData = row.handle;
        if (row.failAllocation)
            host.InjectFailure(testhost::Failure::NewHandle);
        EXPECT_EQ(2, Plugin::Entry(46, host.StdParms(), row.record ? &create : nullptr, nullptr));
        EXPECT_EQ(nullptr, create.entry);
        EXPECT_EQ(nullptr, create.asyncPrivateData);
        EXPECT_EQ(handles, host.LiveHandles());
        EXPECT_EQ(suites, HeldFrameSuites(host));
    }
    // No row got as far as opening the importer's asynchronous side.
    EXPECT_EQ(0, fake->asyncOpens);
    EXPECT_TRUE(host.Problems().empty());
}

TEST(AsyncEntry, CreationOpensAndCloseReleasesExactlyWhatItAcquired) {
    LogCapture log;
    TestHost host;
    auto* fake = new FakeImporter;
    FakeHooks hooks(fake);
    OpenFile file(host);
    const int suites = HeldFrameSuites(host);
    const int audio = host.SuiteCount(prsdk::AUDIO_SUITE, 1);
    const size_t handles = host.LiveHandles();
    {
        AsyncFile async(file);
        ASSERT_EQ(0, async.created);
        EXPECT_EQ(1, fake->asyncOpens);
        // Creation holds exactly one more handle and six more frame suites, and it takes no audio
        // suite.
        EXPECT_EQ(handles + 1, host.LiveHandles());
        EXPECT_EQ(suites + 6, HeldFrameSuites(host));
        EXPECT_EQ(audio, host.SuiteCount(prsdk::AUDIO_SUITE, 1));
        EXPECT_EQ(0, async.Close());
        EXPECT_EQ(1, fake->asyncCloses);
        EXPECT_EQ(handles, host.LiveHandles());
        EXPECT_EQ(suites, HeldFrameSuites(host));
    }
    // A suite the host refused at creation is not released at close.
    host.InjectFailure(testhost::Failure::AcquireSuite, 1);
    {
        AsyncFile async(file);
        ASSERT_EQ(0, async.created);
        EXPECT_EQ(suites + 5, HeldFrameSuites(host));
    }
    EXPECT_EQ(suites, HeldFrameSuites(host));
    EXPECT_EQ(audio, host.SuiteCount(prsdk::AUDIO_SUITE, 1));
    EXPECT_TRUE(host.Problems().empty()) << host.Problems().front();
}

TEST_F(AsyncEntryTest, InitiateChecksTheRequestAndQueuesTheFrame) {
    ASSERT_EQ(0, async.created);

    // Frame numbers from the stream's first frame; kinds 0, 8 and 9 ask for a specific frame.
    struct KindRow { u32 kind; decoders::eIntent intent; };
    // Kinds 0, 8 and 9 map to the specific intent and each other kind tried maps to the general
    // one. Request index 3 reaches the fake as 1003.
    const KindRow kinds[] = {{0, decoders::INTENT_SPECIFIC}, {8, decoders::INTENT_SPECIFIC}, {9, decoders::INTENT_SPECIFIC},
                             {1, decoders::INTENT_GENERAL},  {7, decoders::INTENT_GENERAL},  {10, decoders::INTENT_GENERAL}};
    for (const KindRow& row : kinds) {
        FrameRequest request(file, 3);
        request.record.kind = row.kind;
        auto initiate = async.Initiate(request);
        EXPECT_EQ(0, async.Call(0, &initiate)) << row.kind;
        EXPECT_EQ(1003u, fake->initiated.back());
        EXPECT_EQ(row.intent, fake->intents.back()) << row.kind;
    }
    // An initiate makes no frame and tests neither format nor size.
    FrameRequest odd(file, 2);
    // An odd size and pixel format that a get-frame is not expected to accept; an initiate still
    // answers 0 and allocates no frame.
    odd.format = {13, 7, prsdk::PIXEL_FORMAT_bgra};
    auto oddInitiate = async.Initiate(odd);
    EXPECT_EQ(0, async.Call(0, &oddInitiate));
    EXPECT_EQ(0u, host.LiveFrames());

    // The importer's own answer passes through (a frame past the clip is 3 there).
    fake->initiateResult = 3;
    FrameRequest past(file, 9);
    auto pastInitiate = async.Initiate(past);
    EXPECT_EQ(3, async.Call(0, &pastInitiate));
    fake->initiateResult = 0;

    // The queue length before the spoiled requests. The check at the end shows that none of them,
    // nor the bad-rate or no-stream requests, was queued.
    const size_t queued = fake->initiated.size();
    struct Row { const char* name; std::function<void(FrameRequest&)> spoil; i32 result; };
    // A stream other than 0 answers 19, preferences missing or short (8392 bytes) answer 37, and a
    // negative time answers 3. The expression -time - 1 is negative even for time 0, where it
    // gives -1.
    const Row rows[] = {
        {"stream 1", [](FrameRequest& r) { r.record.stream = 1; }, 19},
        {"negative stream", [](FrameRequest& r) { r.record.stream = -1; }, 19},
        {"short settings", [](FrameRequest& r) { r.record.prefsSize = 8392; }, 37},
        {"no settings", [](FrameRequest& r) { r.record.prefs = nullptr; }, 37},
        {"negative time", [](FrameRequest& r) { r.record.time = -r.record.time - 1; }, 3},
    };
    for (const Row& row : rows) {
        FrameRequest request(file, 1);
        row.spoil(request);
        auto initiate = async.Initiate(request);
        EXPECT_EQ(row.result, async.Call(0, &initiate)) << row.name;
    }
    EXPECT_TRUE(Logged(log, core::LOG_CHANNEL_ERROR, "Invalid preferences structure in AsyncPlugin::OnInitiateAsyncRead"));
    // Hostile rates never divide and answer 3 on this road.
    for (u32 rateNum : {0u, 0x80000000u}) {
        // rateNum is set on the fake's first video stream and restored to 24000 after the loop, so
        // the later cases run at a sound rate.
        fake->video[0].rateNum = rateNum;
        FrameRequest request(file, 1);
        auto initiate = async.Initiate(request);
        EXPECT_EQ(3, async.Call(0, &initiate)) << rateNum;
    }
    // With the rate restored and the video list emptied, the file has no video stream and the
    // initiate answers 32.
    fake->video[0].rateNum = 24000;
    fake->video.clear();
    FrameRequest none(file, 1);
    auto noneInitiate = async.Initiate(none);
    EXPECT_EQ(32, async.Call(0, &noneInitiate));
    EXPECT_EQ(queued, fake->initiated.size());
    EXPECT_TRUE(host.Problems().empty());
}

// Selector 47 on the file makes frame 2 once, and the frame lands in the host's cache. The
// asynchronous initiate of the same frame then finds it there, disposes its own reference once and
// queues nothing.
TEST_F(AsyncEntryTest, AFrameInTheHostsCacheIsDisposedOnceAndNotQueued) {
    FrameRequest first(file, 2);
    ASSERT_EQ(0, Plugin::Entry(47, nullptr, nullptr, &first.record));
    const int disposals = host.FrameDisposals();
    FrameRequest again(file, 2);
    auto initiate = async.Initiate(again);
    EXPECT_EQ(0, async.Call(0, &initiate));
    EXPECT_TRUE(fake->initiated.empty());
    EXPECT_EQ(disposals + 1, host.FrameDisposals());
    EXPECT_EQ(1u, host.LiveFrames()); // the host's cache reference and ours: one frame
    host.ReleaseFrame(first.frame);
    EXPECT_TRUE(host.Problems().empty());
}

TEST_F(AsyncEntryTest, GetFrameFlushAndTheirLogTexts) {

    // Selector 3 with an aimed request develops frame 2. The fake sees 1002 and is awaited once,
    // and the host holds a live frame whose guard bytes are intact.
    FrameRequest request(file, 2);
    async.Aim(request);
    ASSERT_EQ(0, async.Call(3, &request.record));
    EXPECT_EQ(1002u, fake->lastFrame);
    EXPECT_EQ(1, fake->awaits);
    ASSERT_TRUE(host.IsLiveFrame(request.frame));
    EXPECT_TRUE(host.Frame(request.frame)->GuardsIntact());
    host.ReleaseFrame(request.frame);

    FrameRequest shortRecord(file, 1);
    async.Aim(shortRecord);
    // A prefsSize of 100 is refused with 37, and the log names the get-frame handler.
    shortRecord.record.prefsSize = 100;
    EXPECT_EQ(37, async.Call(3, &shortRecord.record));
    EXPECT_TRUE(Logged(log, core::LOG_CHANNEL_ERROR, "Invalid preferences structure in AsyncPlugin::OnGetFrame"));

    FrameRequest quarter(file, 1);
    async.Aim(quarter);
    // A 16 by 9 Bgrx request is refused with 5: get-frame, unlike initiate, checks format and
    // size.
    quarter.format = {16, 9, prsdk::PIXEL_FORMAT_Bgrx};
    EXPECT_EQ(5, async.Call(3, &quarter.record));
    EXPECT_TRUE(Logged(log, core::LOG_CHANNEL_ERROR, "Unexpected pixelformat or resolution passed to AsyncPlugin::OnGetFrame"));

    // A read error from the fake (3) passes through unchanged, leaves the out frame null and logs
    // the frame number with the error.
    fake->readResult = 3;
    FrameRequest failing(file, 3);
    async.Aim(failing);
    EXPECT_EQ(3, async.Call(3, &failing.record));
    EXPECT_EQ(nullptr, failing.frame);
    EXPECT_TRUE(Logged(log, core::LOG_CHANNEL_ERROR, "AsyncReadVideoFrame failed, frame:1003, error:3"));
    fake->readResult = 0;

    // A zero rate answers 3 on the get-frame road too.
    fake->video[0].rateNum = 0;
    FrameRequest hostile(file, 1);
    async.Aim(hostile);
    EXPECT_EQ(3, async.Call(3, &hostile.record));
    fake->video[0].rateNum = 24000;

    // Flush (2) takes the asynchronous data itself as its param and reaches the fake exactly once.
    EXPECT_EQ(0, async.Call(2, async.create.asyncPrivateData));
    EXPECT_EQ(1, fake->flushes);
    EXPECT_EQ(host.CachedFrames(), host.LiveFrames()); // the failed frames were disposed
    EXPECT_TRUE(host.Problems().empty());
}

TEST_F(AsyncEntryTest, AnExceptionBecomesOneLineAndResult2) {
    // An exception thrown inside the fake while a selector runs is caught by the entry, answered
    // with 2, and logged once with the selector number and the exception's text.
    fake->onStreams = [] { throw std::runtime_error("streams gone"); };
    FrameRequest request(file, 1);
    auto initiate = async.Initiate(request);
    EXPECT_EQ(2, async.Call(0, &initiate));
    EXPECT_TRUE(Logged(log, core::LOG_CHANNEL_ERROR, "Exception in AsyncPlugin::Entry, selector 0: streams gone"));
    // A thrown value that is not a std::exception is logged as an unknown exception.
    fake->onStreams = [] { throw 7; };
    async.Aim(request);
    EXPECT_EQ(2, async.Call(3, &request.record));
    EXPECT_TRUE(Logged(log, core::LOG_CHANNEL_ERROR, "Exception in AsyncPlugin::Entry, selector 3: unknown exception"));
    fake->onStreams = nullptr;
}

// The file closed (9) before its asynchronous importer: the importer is gone, and every later request
// of the asynchronous importer finds that out instead of touching it.
TEST(AsyncEntry, AnAsynchronousImporterOutlivingItsFileAnswers2AndCloseOnlyFrees) {
    LogCapture log;
    TestHost host;
    auto* fake = new FakeImporter;
    bool destroyed = false;
    fake->destroyed = &destroyed;
    FakeHooks hooks(fake);
    // The registry count rises by one with the open file and falls back when it closes. This shows
    // the file's importer is gone before the asynchronous calls below.
    const size_t registered = ImporterRegistry::Count();
    auto file = std::make_unique<OpenFile>(host);
    EXPECT_EQ(registered + 1, ImporterRegistry::Count());
    AsyncFile async(*file);
    ASSERT_EQ(0, async.created);
    FrameRequest request(*file, 1);
    auto initiate = async.Initiate(request);
    async.Aim(request);
    // Resetting the file closes it, and the fake is destroyed here while the asynchronous importer
    // is still open.
    file.reset();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(registered, ImporterRegistry::Count());

    // Initiate, get-frame and flush each answer 2. Close answers 0, and EndChecks finds nothing
    // left behind.
    EXPECT_EQ(2, async.Call(0, &initiate));
    EXPECT_EQ(2, async.Call(3, &request.record));
    EXPECT_EQ(2, async.Call(2, async.create.asyncPrivateData));
    EXPECT_EQ(0, async.Close());
    const auto failures = host.EndChecks();
    EXPECT_TRUE(failures.empty()) << failures.front();
}

// ---- the importer's count of open asynchronous importers --------------------------------------------

namespace {

// What the counting instances of one test saw.
struct CacheBook {
    // Counters shared through a shared_ptr by the decoder and every instance it creates, so they
    // outlive the instances the importer destroys.
    int instances = 0;
    int opens = 0;
    int closes = 0;
    int destroyed = 0;
};

// A decoder instance that only keeps books of its cache: initiates answer "no cache" (17) unless the
// cache is open.
class CountingInstance final : public decoders::IDecoderInstance, public decoders::IAsyncDecoderInstance {
public:
    CountingInstance(std::shared_ptr<clip::IClip> clip, std::shared_ptr<CacheBook> book)
        : mClip(std::move(clip)), mBook(std::move(book)) {
        // Counted at construction and at destruction, so instances minus destroyed gives the
        // number still alive.
        ++mBook->instances;
    }
    ~CountingInstance() override { ++mBook->destroyed; }
    u32 GetKind() const override { return 3; }
    core::eError GetStatus() const override { return core::ERROR_NONE; }
    glm::ivec2 GetDimensions() const override { return {64, 36}; }
    float GetOutputMaxLevel() const override { return 1; }
    u32 GetFlipVertical() const override { return 0; }
    void SetOutputMaxLevel(float) override {}
    void SetFlipVertical(u32) override {}
    std::shared_ptr<clip::IClip> GetClip() const override { return mClip; }
    decoders::IDecoder* GetDecoder() const override { return nullptr; }
    core::eError ReadVideoFrame(u64, u64, const decoders::FrameOutput&, eFormat, u64, decoders::FrameInfo*,
                                decoders::eIntent, eDownsample) override {
        return core::ERROR_NONE;
    }
    std::map<eDownsample, glm::ivec2> GetOutputSizes() const override { return {{DOWNSAMPLE_NONE, {64, 36}}}; }
    core::eError GetDefaultRawParameters(RawParameters&) override { return core::ERROR_NONE; }
    core::eError SetRawParameters(const std::optional<RawParameters>&) override { return core::ERROR_NONE; }
    std::optional<RawParameters> GetRawParameters() const override { return std::nullopt; }
    u64 GetOpenInfo() const override { return 0; }
    const std::vector<std::unique_ptr<audio::ITrack>>* GetAudioTracks() const override { return &mTracks; }

    // Each AsyncOpen counts one cache open. The counters show how often the importer opened a
    // cache, not how many asynchronous importers it has.
    void AsyncOpen() override {
        ++mBook->opens;
        mOpen = true;
    }
    // Without an open cache the initiate answers ERROR_NO_CACHE_JOB, which the importer answers as
    // 3 in the test below.
    core::eError InitiateAsyncRead(u64, u64, decoders::eIntent) override {
        return mOpen ? core::ERROR_NONE : core::ERROR_NO_CACHE_JOB;
    }
    bool IsFrameCached(u64, u64) override { return false; }
    core::eError AsyncReadVideoFrame(u64, u64, const decoders::FrameOutput&, eFormat, u64, decoders::FrameInfo*,
                                     decoders::eIntent, eDownsample) override {
        return mOpen ? core::ERROR_NONE : core::ERROR_NO_CACHE_JOB;
    }
    core::eError CancelAsyncRead(u64, u64) override { return core::ERROR_NONE; }
    void AsyncFlush() override {}
    // Clears mOpen, so later initiates and reads answer ERROR_NO_CACHE_JOB until the next
    // AsyncOpen.
    void AsyncClose() override {
        ++mBook->closes;
        mOpen = false;
    }

private:
    std::shared_ptr<clip::IClip> mClip;
    std::shared_ptr<CacheBook> mBook;
    std::vector<std::unique_ptr<audio::ITrack>> mTracks;
    bool mOpen = false;
};

// Hands out counting instances for every clip.
class CountingDecoder final : public decoders::IDecoder {
public:
    explicit CountingDecoder(std::shared_ptr<CacheBook> book) : mBook(std::move(book)) {}
    // Every clip gets a new counting instance, and all of them share the one book.
    std::unique_ptr<decoders::IDecoderInstance> CreateInstance(std::shared_ptr<clip::IClip> clip) override {
        return std::make_unique<CountingInstance>(std::move(clip), mBook);
    }
    bool Supports(decoders::eCodec, eContainer) const override { return true; }
    decoders::IMetrics* GetMetrics() const override { return nullptr; }
    std::shared_ptr<gpu::IContext> GetContext() const override { return nullptr; }
    pipeline::IPipeline* GetPipeline() const override { return nullptr; }

private:
    std::shared_ptr<CacheBook> mBook;
};

} // namespace

// A quiet drops the instance with its cache while the asynchronous importer stays open: the instance
// opened again gets a cache of its own, and the cache stops only when the last asynchronous importer
// of the file closes.
TEST(AsyncImporterCount, AnInstanceOpenedAfterAQuietGetsItsCacheAndTheLastCloseStopsIt) {
    LogCapture log;
    FakeEngine engine;
    auto book = std::make_shared<CacheBook>();
    // Starts from the current hooks and replaces only getDecoder, so the importer's decoder lookup
    // hands out counting instances.
    ImporterHooks hooks = GetImporterHooks();
    auto decoder = std::make_shared<CountingDecoder>(book);
    hooks.getDecoder = [decoder](decoders::Library&, decoders::eCodec, eContainer) {
        return std::static_pointer_cast<decoders::IDecoder>(decoder);
    };
    SetImporterHooks(hooks);
    test::TempFolder folder;
    WriteClip(folder.Path() / "A001", {test::BuildDng(StripFrame(1, {}, 64, 36))}, 1000);

    ImporterLumivar importer("/p/ImporterLumivar.prm", "/p");
    ASSERT_EQ(0, importer.Open((folder.Path() / "A001").string()));
    // Before any AsyncOpen the instance has no cache, so its ERROR_NO_CACHE_JOB comes back as 3.
    EXPECT_EQ(3, importer.InitiateAsyncRead(1000, 0, decoders::INTENT_GENERAL)); // no cache yet
    importer.AsyncOpen();
    // Two asynchronous importers make the count 2, yet the instance's cache is opened only once.
    importer.AsyncOpen(); // a second asynchronous importer of the file
    EXPECT_EQ(2u, importer.AsyncImporterCount());
    EXPECT_EQ(1, book->opens);
    EXPECT_EQ(0, importer.InitiateAsyncRead(1000, 0, decoders::INTENT_GENERAL));

    // Quiet destroys the instance while the count stays at 2.
    importer.Quiet(false);
    EXPECT_EQ(1, book->destroyed);
    // The asynchronous request opens the instance again, and it has its cache.
    EXPECT_EQ(0, importer.InitiateAsyncRead(1000, 0, decoders::INTENT_GENERAL));
    EXPECT_EQ(2, book->instances);
    EXPECT_EQ(2, book->opens);
    EXPECT_TRUE(importer.IsAsync());

    // The first close takes the count from 2 to 1; the cache stays open and the instance sees no
    // AsyncClose.
    importer.AsyncClose();
    EXPECT_EQ(0, book->closes);
    EXPECT_EQ(0, importer.InitiateAsyncRead(1000, 0, decoders::INTENT_GENERAL));
    importer.AsyncClose();
    EXPECT_EQ(1, book->closes);
    EXPECT_EQ(0u, importer.AsyncImporterCount());
    importer.AsyncClose(); // more closes than opens change nothing
    EXPECT_EQ(1, book->closes);
    EXPECT_EQ(3, importer.InitiateAsyncRead(1000, 0, decoders::INTENT_GENERAL));

    // Without an open asynchronous importer a re-opened instance gets no cache.
    importer.Quiet(false);
    EXPECT_EQ(3, importer.InitiateAsyncRead(1000, 0, decoders::INTENT_GENERAL));
    EXPECT_EQ(2, book->opens);
    // Close(true) destroys the last instance, so every instance built has been destroyed.
    importer.Close(true);
    EXPECT_EQ(book->instances, book->destroyed);
}

// ---- on the engine: the CinemaDNG instance and its frame cache on a fake GPU ------------------------

namespace {

// Counts the entries in /proc/self/task, one per thread of the process on Linux. Comparing before
// and after shows whether the cache's worker threads ended.
size_t ThreadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

// A written four-frame clip opened through 39 and 37 on the plug-in's own importer.
struct EngineFile {
    TestHost& host;
    test::TempFolder folder;
    std::u16string path;
    void* fileRef = nullptr;
    prsdk::imFileOpenRec8 open{};
    void* prefs = nullptr;

    explicit EngineFile(TestHost& h) : host(h) {
        // Four 64 by 36 frames built from StripFrame with n from 1 to 4. The test checks that the
        // first two develop to different pixels.
        std::vector<std::vector<uint8_t>> frames;
        for (uint32_t n = 1; n <= 4; ++n)
            frames.push_back(test::BuildDng(StripFrame(n, {}, 64, 36)));
        WriteClip(folder.Path() / "A001", frames, 1000);
        path = (folder.Path() / "A001").u16string();
        open.path = path.c_str();
        // Open fills fileRef and open.privateData. Get-info with that data then hands back the
        // preferences block that every request below passes.
        EXPECT_EQ(0, Plugin::Entry(prsdk::SELECTOR_OPEN_FILE8, host.StdParms(), &fileRef, &open));
        prsdk::FileAccessRecord access{};
        access.fileRef = fileRef;
        prsdk::FileInfoRecord info{};
        info.privateData = open.privateData;
        info.importerId = 3;
        EXPECT_EQ(0, Plugin::Entry(prsdk::SELECTOR_GET_INFO8, host.StdParms(), &access, &info));
        prefs = info.prefs;
        host.AdoptBlock(prefs);
    }
    // Sends the close selector only while privateData is set and then clears it, so the destructor
    // after an explicit Close sends nothing.
    void Close() {
        if (open.privateData)
            EXPECT_EQ(0, Plugin::Entry(prsdk::SELECTOR_CLOSE_FILE, host.StdParms(), &fileRef, open.privateData));
        open.privateData = nullptr;
    }
    ~EngineFile() { Close(); }

    // A request of frame `index` (from the clip's start); privateData is the file's or an asynchronous one.
    struct Request {
        // The record points at format and frame in the same struct. Requests therefore live on the
        // heap behind a unique_ptr, which keeps those addresses when Make returns.
        prsdk::SourceVideoRecord record{};
        // Matches the written clip's 64 by 36 size, so get-frame passes its format and size check.
        prsdk::FrameFormat format{64, 36, prsdk::PIXEL_FORMAT_Bgrx};
        prsdk::PPixHandle frame = nullptr;
    };
    std::unique_ptr<Request> Make(void* privateData, i64 index) const {
        auto request = std::make_unique<Request>();
        request->record.privateData = privateData;
        // One frame lasts 1001 * 254016000000 / 24000 = 10594584000 units, so index 2 asks for
        // time 21189168000.
        request->record.time = index * (1001 * 254016000000 / 24000);
        request->record.frameFormat = &request->format;
        request->record.outFrame = &request->frame;
        request->record.prefs = prefs;
        // 8400 bytes; the initiate test shows that 8392 is refused with 37.
        request->record.prefsSize = 8400;
        return request;
    }
    // The developed pixel rows of a request's frame, released to the host; empty when it failed.
    std::vector<u8> Rows(Request& request) {
        std::vector<u8> rows;
        if (const testhost::HostFrame* pixels = request.frame ? host.Frame(request.frame) : nullptr) {
            for (u32 y = 0; y < pixels->height; ++y) {
                const u8* row = pixels->Pixels() + static_cast<size_t>(y) * pixels->rowBytes;
                rows.insert(rows.end(), row, row + pixels->width * 8);
            }
            host.ReleaseFrame(request.frame);
        }
        return rows;
    }
};

// An asynchronous importer of an engine file.
struct EngineAsync {
    prsdk::AsyncImporterCreateRecord create{};
    explicit EngineAsync(EngineFile& file) {
        create.privateData = file.open.privateData;
        EXPECT_EQ(0, Plugin::Entry(prsdk::SELECTOR_CREATE_ASYNC_IMPORTER, file.host.StdParms(), &create, nullptr));
    }
    // The request is built with null privateData because the initiate record carries the
    // asynchronous data. Its video record is copied into the initiate record, and the request is
    // freed once the call returns.
    i32 Initiate(EngineFile& file, i64 index) {
        auto request = file.Make(nullptr, index);
        prsdk::AsyncInitiateRecord initiate{};
        initiate.asyncPrivateData = create.asyncPrivateData;
        initiate.video = request->record;
        return create.entry(prsdk::ASYNC_SELECTOR_INITIATE, &initiate);
    }
    // The frame's rows, or empty with the result in `result`.
    std::vector<u8> Get(EngineFile& file, i64 index, i32& result) {
        auto request = file.Make(create.asyncPrivateData, index);
        result = create.entry(prsdk::ASYNC_SELECTOR_GET_FRAME, &request->record);
        return file.Rows(*request);
    }
    // std::exchange nulls the data before the close selector runs, so the destructor after an
    // explicit Close sends nothing and close is never sent twice.
    i32 Close() { return create.asyncPrivateData ? create.entry(prsdk::ASYNC_SELECTOR_CLOSE, std::exchange(create.asyncPrivateData, nullptr)) : 0; }
    ~EngineAsync() { Close(); }
};

} // namespace

TEST(AsyncImporterEngine, FramesThroughTheCacheEqualSelector47sThroughQuietsAndSecondImporters) {
    core::Logger::ClearHandlers();
    FakeEngine engine;
    TestHost host;
    host.SetCacheEnabled(false); // every request develops
    const size_t threadsBefore = ThreadCount();
    {
        EngineFile file(host);
        std::vector<std::vector<u8>> references;
        // References come from the file's own get-source-video selector, and each asynchronous
        // frame must equal its reference byte for byte.
        for (i64 index = 0; index < 4; ++index) {
            auto request = file.Make(file.open.privateData, index);
            ASSERT_EQ(0, Plugin::Entry(prsdk::SELECTOR_GET_SOURCE_VIDEO, host.StdParms(), nullptr, &request->record));
            references.push_back(file.Rows(*request));
            ASSERT_FALSE(references.back().empty());
        }
        // Because the frames differ, the equality checks below can catch a wrong frame.
        ASSERT_NE(references[0], references[1]);

        EngineAsync first(file);
        for (i64 index = 0; index < 4; ++index)
            EXPECT_EQ(0, first.Initiate(file, index));
        EXPECT_EQ(3, first.Initiate(file, 4)); // past the clip
        i32 result = -1;
        EXPECT_EQ(references[2], first.Get(file, 2, result));
        EXPECT_EQ(0, result);

        // A quiet drops the instance and its cache; the next request opens one with a cache again.
        void* ref = file.fileRef;
        // Quiet on the file while first stays open drops the instance and its cache, and the next
        // initiate must rebuild both.
        ASSERT_EQ(0, Plugin::Entry(prsdk::SELECTOR_QUIET_FILE, host.StdParms(), &ref, nullptr));
        EXPECT_EQ(0, first.Initiate(file, 1));
        EXPECT_EQ(references[1], first.Get(file, 1, result));
        EXPECT_EQ(0, result);

        // Two asynchronous importers of the file: closing one leaves the other's cache working.
        {
            // A second importer: closing first takes the count from 2 to 1, so the cache keeps
            // serving second.
            EngineAsync second(file);
            EXPECT_EQ(0, second.Initiate(file, 3));
            EXPECT_EQ(0, first.Close());
            EXPECT_EQ(references[3], second.Get(file, 3, result));
            EXPECT_EQ(0, result);
            EXPECT_EQ(0, second.Initiate(file, 0));
            EXPECT_EQ(references[0], second.Get(file, 0, result));
        }
        EXPECT_EQ(threadsBefore, ThreadCount()) << "every cache worker ended at the last close";

        // The file closed before its asynchronous importer: 2, 2, 2, then close only frees.
        EngineAsync orphan(file);
        EXPECT_EQ(0, orphan.Initiate(file, 2));
        // The file closes while orphan still holds its data. Each later selector answers 2, and
        // Rows finds no frame.
        file.Close();
        EXPECT_EQ(2, orphan.Initiate(file, 1));
        EXPECT_TRUE(orphan.Get(file, 1, result).empty());
        EXPECT_EQ(2, result);
        EXPECT_EQ(2, orphan.create.entry(prsdk::ASYNC_SELECTOR_FLUSH, orphan.create.asyncPrivateData));
        EXPECT_EQ(0, orphan.Close());
    }
    // With every scope closed, no thread from the caches remains and the host's end checks report
    // nothing.
    EXPECT_EQ(threadsBefore, ThreadCount());
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}
