// The editor's calling order on a written CinemaDNG clip through the plug-in file, developing on the
// host's pocl device, with every end check of the host.

#include "PrivatePlugin.h"
#include "decoders/DecoderTestSupport.h"
#include "fixtures/gpu/Pocl.h"
#include "host/lib/TestHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

using velkor::lumivar::testhost::TestHost;
namespace lt = velkor::lumivar::testing;
namespace test = velkor::lumivar::test;

TEST(HostScript, CinemaDngClipOnThePoclDevice) {
    if (!std::getenv("XDG_DATA_HOME"))
        GTEST_SKIP() << "XDG_DATA_HOME not set (source scripts/env.sh)";
    // Its own load, so that the log lines checked below are this run's; the GPU programs come from
    // the cache the other pocl tests share, built once rather than by every test process.
    lt::PrivatePlugin plugin(lt::ProgramCacheIn(lt::SharedPluginData()));
    TestHost host;
    if (!host.UsePoclDevice())
        GTEST_SKIP() << "no OpenCL device";
    // Taken before the plug-in touches the pocl context. EndChecks compares the count after
    // shutdown against it, so any reference the plug-in keeps shows up there.
    const cl_uint referencesBefore = host.PoclContextReferenceCount();
    test::TempFolder folder;
    const auto clip = folder.Path() / "A001";
    // Two 64 x 36 frames numbered from 1000; the info request below must report that size.
    lt::WriteClip(clip, {test::BuildDng(lt::StripFrame(1, {}, 64, 36)), test::BuildDng(lt::StripFrame(2, {}, 64, 36))},
                  1000);

    // The file comes from this test's own PrivatePlugin load, and RTLD_NODELETE keeps it mapped
    // after dlclose.
    void* module = dlopen(plugin.File().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(nullptr, module) << dlerror();
    auto entry = reinterpret_cast<prsdk::ImportEntryFunc>(dlsym(module, prsdk::IMPORT_ENTRY_NAME));
    ASSERT_NE(nullptr, entry);
    auto* std = host.StdParms();

    prsdk::ImportInfoRecord init{};
    ASSERT_EQ(0, entry(0, std, &init, nullptr));
    prsdk::IndFormatRecord format{};
    int formats = 0;
    // Format indices are requested from 0 upward, and the first nonzero answer ends the loop. So
    // formats is the count of indices that answered 0.
    while (entry(14, std, reinterpret_cast<void*>(intptr_t(formats)), &format) == 0)
        ++formats;
    EXPECT_GE(formats, 1);

    void* fileRef = nullptr;
    prsdk::imFileOpenRec8 open{};
    const std::u16string path = clip.u16string();
    open.path = path.c_str();
    ASSERT_EQ(0, entry(39, std, &fileRef, &open));
    // Unary plus gives an integral promotion, so a narrow or enum field compares and prints as a
    // number.
    EXPECT_EQ(prsdk::FILE_TYPE_cDNG, +open.fileType);
    // The log must show that the plug-in took the host's GPU context during open.
    EXPECT_NE(std::string::npos, plugin.LogText().find("Using host gpu context with OpenCL device: '"));

    prsdk::FileAccessRecord access{};
    access.fileRef = fileRef;
    prsdk::FileInfoRecord info{};
    info.privateData = open.privateData;
    info.importerId = 5;
    ASSERT_EQ(0, entry(37, std, &access, &info));
    host.AdoptBlock(info.prefs);
    EXPECT_EQ(64u, +info.width);
    EXPECT_EQ(36u, +info.height);

    prsdk::TimeInfoRecord time{};
    time.wantTimecode = 1;
    (void)entry(52, std, fileRef, &time);
    prsdk::IndPixelFormatRecord pixel{};
    pixel.privateData = open.privateData;
    // Pixel format index 0 must be BGRX, the format every frame request below asks for.
    EXPECT_EQ(0, entry(27, std, reinterpret_cast<void*>(intptr_t(0)), &pixel));
    EXPECT_EQ(prsdk::PIXEL_FORMAT_Bgrx, +pixel.pixelFormat);
    prsdk::PreferredFrameSizeRecord size{};
    size.privateData = open.privateData;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (int32_t index = 0;; ++index) {
        size.index = index;
        // An answer of 24 means a size was filled and more follow; 0 means a size was filled and
        // it is the last; any other answer stops without storing. For example, the answers 24, 24,
        // 0 yield three sizes.
        const int32_t r = entry(45, std, &size, nullptr);
        if (r != 0 && r != 24)
            break;
        sizes.emplace_back(size.width, size.height);
        if (r == 0)
            break;
    }
    ASSERT_FALSE(sizes.empty());
    // A 16608-byte buffer for selector 66, passed together with its size in the command record.
    std::vector<unsigned char> settings(16608);
    prsdk::SourceSettingsCommandRecord command{settings.data(), 16608};
    EXPECT_EQ(0, entry(66, std, &access, &command));

    // A request of frame `frame` with the file's stored settings.
    auto request = [&](void* privateData, int64_t frame, prsdk::FrameFormat& frameFormat, prsdk::PPixHandle& out) {
        prsdk::SourceVideoRecord video{};
        video.privateData = privateData;
        // Frame 1 maps to time 10594584000, frame 2 to twice that, and so on; the division is
        // exact.
        video.time = frame * (1001 * 254016000000 / 24000);
        video.frameFormat = &frameFormat;
        video.outFrame = &out;
        // Every request carries the prefs block returned by the info request as the file's stored
        // settings, 8400 bytes long.
        video.prefs = info.prefs;
        video.prefsSize = 8400;
        return video;
    };
    std::vector<prsdk::PPixHandle> held;
    // Requests two frames at every offered size. held keeps them in request order, so held[0] and
    // held[1] are frames 0 and 1 at sizes[0].
    for (const auto& [w, h] : sizes) {
        for (int64_t frame = 0; frame < 2; ++frame) {
            prsdk::FrameFormat frameFormat{w, h, prsdk::PIXEL_FORMAT_Bgrx};
            prsdk::PPixHandle out = nullptr;
            prsdk::SourceVideoRecord video = request(open.privateData, frame, frameFormat, out);
            ASSERT_EQ(0, entry(47, std, nullptr, &video)) << w << "x" << h << " frame " << frame;
            ASSERT_NE(nullptr, out);
            // Nothing above 32768 in the developed frame.
            const auto* hostFrame = host.Frame(out);
            ASSERT_NE(nullptr, hostFrame);
            for (uint32_t y = 0; y < h; ++y) {
                // Samples are 16-bit with four per pixel, so each row holds w * 4 values and rows
                // start rowBytes apart.
                const auto* row = reinterpret_cast<const uint16_t*>(hostFrame->Pixels() + size_t(y) * hostFrame->rowBytes);
                for (uint32_t i = 0; i < w * 4; ++i)
                    ASSERT_LE(row[i], 32768) << "row " << y;
            }
            held.push_back(out);
        }
    }

    // The asynchronous pass, as during playback: 46, both frames at full size announced, then fetched.
    // The host's cache is emptied first, so the frames come through the plug-in's frame cache; they
    // equal the frames selector 47 gave.
    host.EmptyCache();
    prsdk::AsyncImporterCreateRecord create{};
    create.privateData = open.privateData;
    // Selector 46 fills create.entry and create.asyncPrivateData; every asynchronous call below
    // goes through that entry with that data.
    ASSERT_EQ(0, entry(46, std, &create, nullptr));
    ASSERT_NE(nullptr, create.entry);
    const auto [fullWidth, fullHeight] = sizes[0];
    // Every initiate call runs before any get-frame call, so both frames are announced before
    // either is fetched.
    for (int selector : {prsdk::ASYNC_SELECTOR_INITIATE, prsdk::ASYNC_SELECTOR_GET_FRAME}) {
        for (int64_t frame = 0; frame < 2; ++frame) {
            prsdk::FrameFormat frameFormat{fullWidth, fullHeight, prsdk::PIXEL_FORMAT_Bgrx};
            prsdk::PPixHandle out = nullptr;
            prsdk::SourceVideoRecord video = request(create.asyncPrivateData, frame, frameFormat, out);
            if (selector == prsdk::ASYNC_SELECTOR_INITIATE) {
                prsdk::AsyncInitiateRecord initiate{};
                initiate.asyncPrivateData = create.asyncPrivateData;
                // The initiate record carries a copy of the whole video request.
                initiate.video = video;
                EXPECT_EQ(0, create.entry(selector, &initiate)) << "initiate frame " << frame;
                continue;
            }
            ASSERT_EQ(0, create.entry(selector, &video)) << "get frame " << frame;
            const auto* mine = host.Frame(out);
            // The references are sizes[0]'s frames from the synchronous pass, compared over
            // fullWidth * 8 bytes of each row.
            const auto* reference = host.Frame(held[static_cast<size_t>(frame)]);
            ASSERT_TRUE(mine && reference);
            for (uint32_t y = 0; y < fullHeight; ++y)
                ASSERT_EQ(0, std::memcmp(mine->Pixels() + size_t(y) * mine->rowBytes,
                                         reference->Pixels() + size_t(y) * reference->rowBytes, fullWidth * 8u))
                    << "frame " << frame << " row " << y;
            // Kept so this frame is released together with the others after unload.
            held.push_back(out);
        }
    }
    // Flush and close end the asynchronous importer before the file itself is closed.
    EXPECT_EQ(0, create.entry(prsdk::ASYNC_SELECTOR_FLUSH, create.asyncPrivateData));
    EXPECT_EQ(0, create.entry(prsdk::ASYNC_SELECTOR_CLOSE, create.asyncPrivateData));
    // In the editor's order: selector 8, then a second 39 with the same open record, then 9 with
    // its private data, then 1 to shut down.
    ASSERT_EQ(0, entry(8, std, &fileRef, nullptr));
    ASSERT_EQ(0, entry(39, std, &fileRef, &open));
    ASSERT_EQ(0, entry(9, std, &fileRef, open.privateData));
    ASSERT_EQ(0, entry(1, std, nullptr, nullptr));
    EXPECT_EQ(0, dlclose(module));
    // The held host frames are released only now, after dlclose and before EndChecks counts
    // anything left over.
    for (prsdk::PPixHandle frame : held)
        host.ReleaseFrame(frame);
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks(0, referencesBefore));
    // The log is read after unload and must contain the open-file entry from this run.
    EXPECT_NE(std::string::npos, plugin.LogText().find("Plugin::SDKOpenFile8"));
}
