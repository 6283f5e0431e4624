// Selector 47 through the plug-in file against a decoder instance of our own on the same pocl device:
// with the same stored settings, row stride and downsample step, every frame the editor receives must
// be the instance's frame byte for byte. The importer adds nothing to the pixels.

#include "PrivatePlugin.h"
#include "clip/ClipDNG.h"
#include "core/RawParameters.h"
#include "decoders/DecoderInstanceDNG.h"
#include "decoders/DecoderTestSupport.h"
#include "decoders/Library.h"
#include "fixtures/gpu/Pocl.h"
#include "gpu/opencl/Context.h"
#include "host/lib/TestHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

using namespace velkor::lumivar;
using velkor::lumivar::testhost::TestHost;
namespace lt = velkor::lumivar::testing;

namespace {

// Time base for the request times below: frame n asks for time n * (1001 * kTicks / 24000), so
// frame 1 gives 10594584000 and frame 2 twice that. The division is exact and the product fits in
// an i64.
constexpr i64 kTicks = 254016000000;

// A stored settings record as a project keeps it: the record's bytes, then the rest of the 8400.
std::vector<u8> StoredSettings() {
    RawParameters parameters;
    parameters.exposure = 0.75f;
    parameters.contrast = 0.3f;
    parameters.saturation = 1.25f;
    parameters.highlights = -0.4f;
    // The record is 8400 bytes, with the parameters copied to its start and zeros after them. The
    // plug-in is given all 8400, while the direct instance parses only the first 8392.
    std::vector<u8> record(8400, 0);
    std::memcpy(record.data(), &parameters, sizeof parameters);
    return record;
}

} // namespace

TEST(FrameIdentity, Selector47FramesEqualTheDecoderInstancesAtFullAndHalfSize) {
    if (!std::getenv("XDG_DATA_HOME"))
        GTEST_SKIP() << "XDG_DATA_HOME not set (source scripts/env.sh)";
    // The programs the other pocl tests find warm: built here, once (the plugin_programs fixture).
    lt::ScopedEnv xdg("XDG_DATA_HOME", lt::SharedPluginData().string());
    TestHost host;
    if (!host.UsePoclDevice())
        GTEST_SKIP() << "no OpenCL device";
    host.SetCacheEnabled(false);
    // With padded rows, rowBytes can exceed width * 8. For that reason every comparison below
    // steps from row to row by rowBytes but compares only width * 8 bytes of each row.
    host.SetRowPadding(40);
    test::TempFolder folder;
    const auto clipFolder = folder.Path() / "A001";
    // Writes three 64 x 36 DNG frames numbered from the 1000 passed last. The direct instance
    // below addresses them as 1000 + frame, while the editor's requests count time from 0.
    lt::WriteClip(clipFolder,
                  {test::BuildDng(lt::StripFrame(1, {}, 64, 36)), test::BuildDng(lt::StripFrame(2, {}, 64, 36)),
                   test::BuildDng(lt::StripFrame(3, {}, 64, 36))},
                  1000);
    std::vector<u8> settings = StoredSettings();

    // The editor's side: the plug-in file on the host's pocl device.
    void* module = dlopen(LUMIVAR_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(nullptr, module) << dlerror();
    auto entry = reinterpret_cast<prsdk::ImportEntryFunc>(dlsym(module, prsdk::IMPORT_ENTRY_NAME));
    ASSERT_NE(nullptr, entry);
    prsdk::ImportInfoRecord init{};
    // Init, open and get-info run in this order because open fills open.privateData, which
    // get-info and every frame request hand back to the plug-in.
    ASSERT_EQ(0, entry(prsdk::SELECTOR_INIT, host.StdParms(), &init, nullptr));
    void* fileRef = nullptr;
    prsdk::imFileOpenRec8 open{};
    const std::u16string path = clipFolder.u16string();
    open.path = path.c_str();
    ASSERT_EQ(0, entry(prsdk::SELECTOR_OPEN_FILE8, host.StdParms(), &fileRef, &open));
    prsdk::FileAccessRecord access{};
    access.fileRef = fileRef;
    prsdk::FileInfoRecord info{};
    info.privateData = open.privateData;
    info.importerId = 3;
    ASSERT_EQ(0, entry(prsdk::SELECTOR_GET_INFO8, host.StdParms(), &access, &info));
    host.AdoptBlock(info.prefs);

    // Our side: a decoder instance of the same clip on the same device and context.
    auto hostDevice = std::make_shared<lt::HostContextDouble>(gpu::COMPUTE_API_OPENCL, host.PoclDevice(),
                                                              host.PoclContext());
    // The context is built on the host's pocl device and context, so the direct instance develops
    // on the same device as the plug-in.
    std::shared_ptr<gpu::IContext> context(gpu::opencl::Context::CreateFromHost(hostDevice));
    ASSERT_NE(nullptr, context);
    {
        auto library = std::make_shared<decoders::Library>("/nonexistent-folder", LUMIVAR_SOURCE_DIR, context,
                                                           std::make_shared<decoders::Metrics>());
        auto decoder = library->GetDecoder(decoders::CODEC_CINEMADNG, CONTAINER_DNG);
        ASSERT_NE(nullptr, decoder);
        auto instance = decoder->CreateInstance(lt::OpenDngClip(clipFolder));
        ASSERT_NE(nullptr, instance);
        ASSERT_EQ(core::ERROR_NONE, instance->GetStatus());
        float level;
        // The output level is given as an exact bit pattern. It is copied into the float with
        // memcpy, which gives those bits without the aliasing a pointer cast would bring.
        const u32 bits = 0x3F000080;
        std::memcpy(&level, &bits, sizeof level);
        instance->SetOutputMaxLevel(level);
        instance->SetFlipVertical(1);
        // Only the first 8392 bytes of the stored record are parsed here; the plug-in receives the
        // whole 8400 through prefsSize.
        ASSERT_EQ(core::ERROR_NONE,
                  instance->SetRawParameters(RawParametersFromBytes(std::span<const u8>(settings.data(), 8392))));

        int compared = 0;
        // Two passes of three frames each: first 64 x 36 with no downsampling, then 32 x 18 with
        // DOWNSAMPLE_HALF, the same step the instance is given below.
        for (const auto& [width, height, step] : {std::tuple{64u, 36u, DOWNSAMPLE_NONE}, std::tuple{32u, 18u, DOWNSAMPLE_HALF}})
            for (i64 frame = 0; frame < 3; ++frame) {
                prsdk::FrameFormat format{width, height, prsdk::PIXEL_FORMAT_Bgrx};
                prsdk::PPixHandle out = nullptr;
                prsdk::SourceVideoRecord record{};
                record.privateData = open.privateData;
                record.time = frame * (1001 * kTicks / 24000);
                record.frameFormat = &format;
                record.outFrame = &out;
                record.prefs = settings.data();
                record.prefsSize = 8400;
                ASSERT_EQ(0, entry(prsdk::SELECTOR_GET_SOURCE_VIDEO, host.StdParms(), nullptr, &record))
                    << width << "x" << height << " frame " << frame;
                const testhost::HostFrame* received = host.Frame(out);
                ASSERT_NE(nullptr, received);
                ASSERT_TRUE(received->GuardsIntact());

                const size_t rowBytes = static_cast<size_t>(received->rowBytes);
                // The direct buffer takes the host frame's rowBytes so both images share one
                // layout. The 0xEE fill marks bytes the decoder leaves unwritten, which the row
                // compare skips.
                std::vector<u8> direct(rowBytes * height, 0xEE);
                ASSERT_EQ(core::ERROR_NONE,
                          instance->ReadVideoFrame(1000 + static_cast<u64>(frame), 0,
                                                   decoders::FrameOutput(static_cast<void*>(direct.data())),
                                                   FORMAT_BGRX16, rowBytes, nullptr, decoders::INTENT_SPECIFIC, step));
                bool developed = false;
                for (u32 y = 0; y < height; ++y) {
                    const u8* mine = direct.data() + y * rowBytes;
                    const u8* theirs = received->Pixels() + y * rowBytes;
                    // BGRX16 takes 8 bytes a pixel, so a 64-wide row compares 512 bytes and a
                    // 32-wide row 256. The row padding is left out of the comparison.
                    ASSERT_EQ(0, std::memcmp(mine, theirs, width * 8u))
                        << width << "x" << height << " frame " << frame << " row " << y;
                    // Records whether any pixel byte is nonzero, so two identical all-black
                    // outputs cannot pass the test.
                    developed |= std::any_of(mine, mine + width * 8u, [](u8 b) { return b != 0; });
                }
                EXPECT_TRUE(developed) << "an all-black frame proves nothing";
                // Each host frame is released as soon as it has been compared, so EndChecks finds
                // none left over.
                host.ReleaseFrame(out);
                ++compared;
            }
        // Two sizes times three frames gives 6.
        EXPECT_EQ(6, compared);
    }
    // The end of the block above destroys the instance and the library first. The context is
    // released next, and only then is the plug-in file closed and shut down.
    context.reset();

    ASSERT_EQ(0, entry(prsdk::SELECTOR_CLOSE_FILE, host.StdParms(), &fileRef, open.privateData));
    ASSERT_EQ(0, entry(prsdk::SELECTOR_SHUTDOWN, host.StdParms(), nullptr, nullptr));
    EXPECT_EQ(0, dlclose(module));
    // EndChecks returns the host's failed checks as a list, so the test passes only when that list
    // is empty.
    EXPECT_EQ(std::vector<std::string>{}, host.EndChecks());
}
