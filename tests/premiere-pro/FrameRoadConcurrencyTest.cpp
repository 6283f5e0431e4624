// Selector 47 from several host threads on one file, each request with settings of its own, while
// another thread quiets the file. The decoder runs on a recording GPU context with a fake pipeline that
// writes the frame number and a hash of the settings it developed with into the frame, so a frame
// developed with another request's settings differs from its single-threaded reference.

#include "premiere-pro/ImporterLumivar/ImporterLumivar.h"
#include "premiere-pro/ImporterLumivar/Plugin.h"

#include "core/Logger.h"
#include "FakeEngine.h"
#include "decoders/PRRawTestSupport.h"
#include "host/lib/TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <tuple>

using namespace velkor::lumivar;
using namespace velkor::lumivar::vuzavoraziv;
using velkor::lumivar::testhost::TestHost;
namespace lt = velkor::lumivar::testing;

namespace {

constexpr u32 kWidth = 64;
constexpr u32 kHeight = 36;
constexpr int kThreads = 4;
constexpr int kRequests = 24;
constexpr i64 kTicks = 254016000000;
constexpr size_t kEngagedFlag = 28; // of the exposure field
constexpr size_t kExposure = 24;

// The settings record of one request: the file's record with an engaged exposure of its own.
std::vector<u8> SettingsOf(const void* fileRecord, float exposure) {
    std::vector<u8> record(static_cast<const u8*>(fileRecord), static_cast<const u8*>(fileRecord) + 8400);
    record[kEngagedFlag] = 1;
    std::memcpy(record.data() + kExposure, &exposure, sizeof exposure);
    return record;
}

float ExposureOf(int thread, int request) { return static_cast<float>(thread) + 0.125f * static_cast<float>(request % 4); }
i64 FrameOf(int thread, int request) { return (thread + request) % 4; }

// One selector-47 request at full size; the frame's pixel rows, or the result when it fails.
struct Answer {
    i32 result = -1;
    std::vector<u8> rows;
};

// With an asynchronous importer's entry and private data, the request goes down the asynchronous road:
// initiate, then get-frame, each with the request's own settings.
struct AsyncRoad {
    prsdk::AsyncEntryFunc entry = nullptr;
    void* data = nullptr;
};

Answer Request(TestHost& host, prsdk::MemHandle privateData, std::vector<u8>& settings, i64 frame,
               const AsyncRoad& async = {}) {
    prsdk::FrameFormat format{kWidth, kHeight, prsdk::PIXEL_FORMAT_Bgrx};
    prsdk::PPixHandle out = nullptr;
    prsdk::SourceVideoRecord record{};
    record.privateData = privateData;
    record.time = frame * (1001 * kTicks / 24000);
    record.frameFormat = &format;
    record.outFrame = &out;
    record.prefs = settings.data();
    record.prefsSize = 8400;
    Answer answer;
    if (async.entry) {
        prsdk::AsyncInitiateRecord initiate{};
        initiate.asyncPrivateData = async.data;
        initiate.video = record;
        (void)async.entry(prsdk::ASYNC_SELECTOR_INITIATE, &initiate);
        record.privateData = async.data;
        answer.result = async.entry(prsdk::ASYNC_SELECTOR_GET_FRAME, &record);
    } else {
        answer.result = Plugin::Entry(prsdk::SELECTOR_GET_SOURCE_VIDEO, host.StdParms(), nullptr, &record);
    }
    if (answer.result != 0)
        return answer;
    const testhost::HostFrame* pixels = host.Frame(out);
    if (!pixels) {
        answer.result = -2;
        return answer;
    }
    for (u32 y = 0; y < kHeight; ++y) {
        const u8* row = pixels->Pixels() + static_cast<size_t>(y) * pixels->rowBytes;
        answer.rows.insert(answer.rows.end(), row, row + kWidth * 8);
    }
    host.ReleaseFrame(out);
    return answer;
}

} // namespace

// Both roads: selector 47, and the asynchronous importer's initiate and get-frame, whose frames are
// decoded by the cache's workers and developed on the requesting thread. A quiet stops the cache under
// a waiting asynchronous request: it then answers 3 (its job ended unfinished), never another's frame.
// The frames of both clip kinds are numbered from the clip's first frame (1000 for the folder, 0 for
// the .mov), so the host's time of frame n is the same for both. Four frames of kWidth x kHeight: a
// CinemaDNG folder, or a ProRes RAW .mov without crop.
std::filesystem::path MakeClip(const std::filesystem::path& folder, bool mov) {
    if (mov) {
        test::PRRawClipSpec spec;
        spec.frames = 4;
        spec.width = kWidth;
        spec.height = kHeight;
        spec.header.crop = {0, 0, 0, 0};
        lt::WritePRRawFile(folder / "A001.mov", spec);
        test::LoadStandIn();
        return folder / "A001.mov";
    }
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t n = 1; n <= 4; ++n)
        frames.push_back(test::BuildDng(lt::StripFrame(n, {}, kWidth, kHeight)));
    lt::WriteClip(folder / "A001", frames, 1000);
    return folder / "A001";
}

// (asynchronous road, .mov clip)
class FrameRoadConcurrency : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(FrameRoadConcurrency, EveryFrameEqualsItsSingleThreadedReferenceWhileAnotherThreadQuiets) {
    const bool asynchronous = std::get<0>(GetParam());
    core::Logger::ClearHandlers();
    lt::FakeEngine engine;
    TestHost host;
    host.SetCacheEnabled(false); // every request develops
    test::TempFolder folder;
    const auto clipFolder = MakeClip(folder.Path(), std::get<1>(GetParam()));

    void* fileRef = nullptr;
    prsdk::imFileOpenRec8 open{};
    const std::u16string path = clipFolder.u16string();
    open.path = path.c_str();
    ASSERT_EQ(0, Plugin::Entry(prsdk::SELECTOR_OPEN_FILE8, host.StdParms(), &fileRef, &open));
    prsdk::FileAccessRecord access{};
    access.fileRef = fileRef;
    prsdk::FileInfoRecord info{};
    info.privateData = open.privateData;
    info.importerId = 9;
    ASSERT_EQ(0, Plugin::Entry(prsdk::SELECTOR_GET_INFO8, host.StdParms(), &access, &info));
    void* const prefs = info.prefs; // the record is packed: no references to its fields
    ASSERT_NE(nullptr, prefs);
    host.AdoptBlock(prefs);

    // Single-threaded references of every (settings, frame) pair the threads will ask for.
    std::map<std::pair<float, i64>, std::vector<u8>> references;
    for (int t = 0; t < kThreads; ++t)
        for (int r = 0; r < kRequests; ++r) {
            const auto key = std::pair{ExposureOf(t, r), FrameOf(t, r)};
            if (references.count(key))
                continue;
            std::vector<u8> settings = SettingsOf(prefs, key.first);
            Answer answer = Request(host, open.privateData, settings, key.second);
            ASSERT_EQ(0, answer.result);
            references[key] = std::move(answer.rows);
        }
    // Different settings give different frames, or the comparison below would prove nothing.
    std::set<std::vector<u8>> distinct;
    for (const auto& [key, rows] : references)
        distinct.insert(rows);
    ASSERT_EQ(references.size(), distinct.size());

    AsyncRoad async;
    if (asynchronous) {
        prsdk::AsyncImporterCreateRecord create{};
        create.privateData = open.privateData;
        ASSERT_EQ(0, Plugin::Entry(prsdk::SELECTOR_CREATE_ASYNC_IMPORTER, host.StdParms(), &create, nullptr));
        async = {create.entry, create.asyncPrivateData};
    }
    std::atomic<bool> stop{false};
    std::atomic<int> quiets{0};
    std::atomic<int> failures{0};
    std::atomic<int> stopped{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRequests; ++r) {
                std::vector<u8> settings = SettingsOf(prefs, ExposureOf(t, r));
                const Answer answer = Request(host, open.privateData, settings, FrameOf(t, r), async);
                if (asynchronous && answer.result == 3) {
                    ++stopped;
                } else if (answer.result != 0) {
                    ++failures;
                    ADD_FAILURE() << "request answered " << answer.result;
                } else if (answer.rows != references.at({ExposureOf(t, r), FrameOf(t, r)})) {
                    ++mismatches;
                }
            }
        });
    std::thread quieter([&] {
        while (!stop.load()) {
            void* ref = fileRef;
            EXPECT_EQ(0, Plugin::Entry(prsdk::SELECTOR_QUIET_FILE, host.StdParms(), &ref, nullptr));
            ++quiets;
            std::this_thread::yield();
        }
    });
    for (auto& thread : threads)
        thread.join();
    stop = true;
    quieter.join();

    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, mismatches.load());
    EXPECT_GT(quiets.load(), 0);
    EXPECT_LT(stopped.load(), kThreads * kRequests) << "no asynchronous request delivered a frame";
    if (async.entry)
        EXPECT_EQ(0, async.entry(prsdk::ASYNC_SELECTOR_CLOSE, async.data));
    ASSERT_EQ(0, Plugin::Entry(prsdk::SELECTOR_CLOSE_FILE, host.StdParms(), &fileRef, open.privateData));
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}

INSTANTIATE_TEST_SUITE_P(Roads, FrameRoadConcurrency,
                         ::testing::Values(std::tuple{false, false}, std::tuple{true, false}, std::tuple{false, true},
                                           std::tuple{true, true}),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                             return std::string(std::get<0>(info.param) ? "Asynchronous" : "Synchronous") +
                                    (std::get<1>(info.param) ? "Mov" : "CinemaDng");
                         });

// A frame unit develops with its own settings on the instance it began with: a settings change of
// another thread waits for the unit, and a Quiet meanwhile does not take the instance from under it.
TEST(FrameUnitConcurrency, AFrameUnitKeepsItsSettingsAndItsInstance) {
    core::Logger::ClearHandlers();
    lt::FakeEngine engine;
    test::TempFolder folder;
    lt::WriteClip(folder.Path() / "A001", {test::BuildDng(lt::StripFrame(1, {}, 64, 34))}, 1000);
    ImporterLumivar importer("/p/ImporterLumivar.prm", "/p");
    ASSERT_EQ(0, importer.Open((folder.Path() / "A001").string()));
    RawParameters defaults;
    ASSERT_EQ(0, importer.GetDefaultRawParameters(defaults));
    RawParameters mine = defaults, theirs = defaults;
    mine.exposure = 2.0f;
    theirs.exposure = -3.0f;
    const u64 rowBytes = 64 * 8;
    auto read = [&](IFrameUnit& unit) {
        std::vector<u8> out(rowBytes * 34);
        EXPECT_EQ(0, unit.ReadVideoFrame(1000, 0, FrameOutput(static_cast<void*>(out.data())), FORMAT_BGRX16, rowBytes,
                                         nullptr, decoders::INTENT_GENERAL, DOWNSAMPLE_NONE));
        return out;
    };
    // References, one request at a time.
    std::vector<u8> reference;
    {
        auto unit = importer.BeginFrameUnit();
        ASSERT_EQ(0, unit->SetRawParameters(mine));
        reference = read(*unit);
        ASSERT_EQ(0, unit->SetRawParameters(theirs));
        ASSERT_NE(reference, read(*unit)) << "the settings show in the frame";
    }

    auto unit = importer.BeginFrameUnit();
    ASSERT_EQ(0, unit->SetRawParameters(mine));
    std::atomic<bool> changed{false};
    std::thread other([&] {
        (void)importer.SetRawParameters(theirs); // waits for the unit
        changed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(changed.load());
    importer.Quiet(false);
    EXPECT_EQ(reference, read(*unit));
    unit.reset();
    other.join();
    EXPECT_TRUE(changed.load());
    // After the Quiet the next unit opens a new instance.
    auto next = importer.BeginFrameUnit();
    ASSERT_EQ(0, next->SetRawParameters(mine));
    EXPECT_EQ(reference, read(*next));
}
