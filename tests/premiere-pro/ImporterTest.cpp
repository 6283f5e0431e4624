// The importer object on a written CinemaDNG clip, with the decoder on a recording context and a fake
// pipeline (no GPU), and the GPU context factories replaced by recorders.

#include "premiere-pro/ImporterLumivar/ImporterLumivar.h"

#include "core/Logger.h"
#include "decoders/DecoderTestSupport.h"
#include "decoders/Library.h"
#include "gpu/IHostContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>

using namespace velkor::lumivar;
using namespace velkor::lumivar::vuzavoraziv;
namespace lt = velkor::lumivar::testing;

namespace {

// Captures every logged line so a test can check the importer's messages by exact text; clearing
// the handlers first leaves this capture as the only handler, so lines from earlier setups neither
// reach other handlers nor go missing.
struct Lines {
    Lines() {
        core::Logger::ClearHandlers();
        // The handler holds a pointer to this object, which is why the destructor clears the
        // handlers before the capture is destroyed; the lock pairs with the one in Has so a lookup
        // never overlaps an append.
        core::Logger::AddHandler([this](core::eLogChannel, const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    ~Lines() { core::Logger::ClearHandlers(); }
    // Matches whole lines only, so a line that merely contains the text does not count.
    bool Has(const std::string& text) {
        std::lock_guard lock(mutex);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Answers only the compute API the importer asks about; every handle and index is zero and each
// use begins and ends successfully, so which context factory runs depends on the API alone.
struct HostContextStub final : gpu::IHostContext {
    explicit HostContextStub(gpu::eComputeApi api) : api(api) {}
    gpu::eComputeApi GetApi() const override { return api; }
    uint64_t GetDevice() const override { return 0; }
    uint64_t GetQueue() const override { return 0; }
    uint64_t GetContext() const override { return 0; }
    uint32_t GetDeviceIndex() const override { return 0; }
    bool BeginUse() override { return true; }
    bool EndUse() override { return true; }
    gpu::eComputeApi api;
};

// Hooks that record which context factory ran and hand out the fake decoder.
struct Fixture {
    lt::FakeDecoderSet set;
    // Names of the context factories in the order the importer called them, compared whole in
    // ContextChoice.
    std::vector<std::string> factories;
    // Both flags are read when a hook runs, not when it is installed, so a test can change them
    // after construction, as ContextChoice and OpenFailures do.
    bool cudaAvailable = false;
    bool decoderAvailable = true;
    test::TempFolder folder;
    std::filesystem::path clipFolder;

    // Writes a two-frame 64×34 clip into A001 with first frame number 1000, the values the stream
    // checks below expect, then replaces every context factory and the decoder lookup with
    // recorders.
    Fixture() {
        clipFolder = folder.Path() / "A001";
        lt::WriteClip(clipFolder, {test::BuildDng(lt::StripFrame(1, {}, 64, 34)),
                                        test::BuildDng(lt::StripFrame(2, {}, 64, 34))},
                           1000);
        ImporterHooks hooks = DefaultImporterHooks();
        auto recordingContext = set.context;
        // Host OpenCL hands back the fake set's recording context, while host CUDA and own OpenCL
        // hand back an empty context; own CUDA returns the recording context only while
        // cudaAvailable is set.
        hooks.openClFromHost = [this, recordingContext](std::shared_ptr<gpu::IHostContext>) {
            factories.push_back("opencl host");
            return std::static_pointer_cast<gpu::IContext>(recordingContext);
        };
        hooks.cudaFromHost = [this](std::shared_ptr<gpu::IHostContext>) {
            factories.push_back("cuda host");
            return std::shared_ptr<gpu::IContext>();
        };
        hooks.cudaOwn = [this] {
            factories.push_back("cuda own");
            return cudaAvailable ? std::static_pointer_cast<gpu::IContext>(set.context) : nullptr;
        };
        hooks.openClOwn = [this] {
            factories.push_back("opencl own");
            return std::shared_ptr<gpu::IContext>();
        };
        // Returns null once decoderAvailable is cleared, which OpenFailures expects to make Open
        // return 9.
        hooks.getDecoder = [this](decoders::Library&, decoders::eCodec, eContainer) {
            return decoderAvailable ? std::static_pointer_cast<decoders::IDecoder>(set.decoder) : nullptr;
        };
        SetImporterHooks(hooks);
    }
    // Shuts the importer down before the default hooks go back, since the installed hooks point at
    // this fixture's members.
    ~Fixture() {
        ImporterLumivar::Shutdown();
        SetImporterHooks(DefaultImporterHooks());
    }
};

} // namespace

// Follows one importer through its life: construction logs an instance count of 1, Open yields a
// library and one video stream that matches the written frames, and leaving the scope logs a count
// of 0 and leaves no library.
TEST(Importer, OpenDescribesTheClipAndCountsInstances) {
    Lines log;
    Fixture f;
    {
        ImporterLumivar importer("/plugins/ImporterLumivar.prm", "/plugins");
        EXPECT_TRUE(log.Has("ImporterLumivar::ImporterLumivar, instances: 1"));
        // A return of 0 means the clip opened; the failure codes appear in OpenFailures.
        ASSERT_EQ(0, importer.Open(f.clipFolder.string()));
        EXPECT_TRUE(log.Has("ImporterLumivar::Open"));
        EXPECT_TRUE(importer.IsOpen());
        // Library is read through the class rather than the instance, so it shows the library
        // state shared across importers.
        EXPECT_NE(nullptr, ImporterLumivar::Library());
        const auto streams = importer.GetVideoStreams();
        ASSERT_EQ(1u, streams.size());
        EXPECT_EQ(64u, streams[0].width);
        EXPECT_EQ(34u, streams[0].height);
        EXPECT_EQ(64, streams[0].bitsPerPixel);
        EXPECT_EQ(1000u, streams[0].firstFrameNumber);
        EXPECT_EQ(2u, streams[0].frameCount);
        EXPECT_EQ("CinemaDNG", streams[0].codecName);
        EXPECT_EQ(1u, streams[0].pixelAspectNum);
        EXPECT_EQ(1u, streams[0].pixelAspectDen);
        EXPECT_TRUE(importer.GetAudioStreams().empty());
        // Quiet drops the instance; the next description opens a new one.
        importer.Quiet(false);
        EXPECT_EQ(0u, importer.GetOpenInfo());
        EXPECT_EQ(1u, importer.GetVideoStreams().size());
        EXPECT_EQ(19, importer.ReadVideoFrame(1000, 1, FrameOutput(static_cast<void*>(nullptr)), FORMAT_BGRX16, 512,
                                              nullptr, decoders::INTENT_GENERAL, DOWNSAMPLE_NONE));
        // ImportAudio needs a counter to write into; its value is not checked.
        u64 dummy = 0;
        EXPECT_EQ(19, importer.ImportAudio(0, 1, [](const std::vector<u8>&) {}, dummy));
    }
    EXPECT_TRUE(log.Has("ImporterLumivar::~ImporterLumivar, instances: 0"));
    EXPECT_EQ(nullptr, ImporterLumivar::Library());
}

// Both importers open the same clip, and closing either one with release set leaves the shared
// library in place.
TEST(Importer, CloseWithReleaseKeepsTheLibraryUntilTheLastFile) {
    Lines log;
    Fixture f;
    ImporterLumivar first("/p/ImporterLumivar.prm", "/p");
    ImporterLumivar second("/p/ImporterLumivar.prm", "/p");
    ASSERT_EQ(0, first.Open(f.clipFolder.string()));
    ASSERT_EQ(0, second.Open(f.clipFolder.string()));
    first.Close(true);
    EXPECT_NE(nullptr, ImporterLumivar::Library());
    EXPECT_FALSE(first.IsOpen());
    // The count is 2 while both objects live: the last close alone does not release.
    second.Close(true);
    EXPECT_NE(nullptr, ImporterLumivar::Library());
}

// Each row gives the host context set before Open (none when empty), whether own CUDA succeeds,
// the factories expected in call order and whether Open must throw.
TEST(Importer, ContextChoice) {
    struct Row {
        std::optional<gpu::eComputeApi> hostApi;
        bool cuda;
        std::vector<std::string> factories;
        bool throws;
    };
    // A host OpenCL or CUDA context leads straight to the matching host factory; a host context of
    // another API throws runtime_error before any factory runs; without a host context own CUDA is
    // tried first, and own OpenCL follows only when CUDA yields nothing.
    const Row rows[] = {
        {gpu::COMPUTE_API_OPENCL, false, {"opencl host"}, false},
        {gpu::COMPUTE_API_CUDA, true, {"cuda host"}, false},
        {gpu::COMPUTE_API_HOST_OTHER, false, {}, true},
        {std::nullopt, true, {"cuda own"}, false},
        {std::nullopt, false, {"cuda own", "opencl own"}, false},
    };
    for (const Row& row : rows) {
        Lines log;
        // A fresh fixture and log per row keep one row's factory list and flags out of the next
        // row.
        Fixture f;
        f.cudaAvailable = row.cuda;
        if (row.hostApi)
            ImporterLumivar::SetHostGpuContext(std::make_shared<HostContextStub>(*row.hostApi));
        ImporterLumivar importer("/p/ImporterLumivar.prm", "/p");
        if (row.throws) {
            EXPECT_THROW((void)importer.Open(f.clipFolder.string()), std::runtime_error);
        } else {
            EXPECT_EQ(0, importer.Open(f.clipFolder.string()));
        }
        EXPECT_EQ(row.factories, f.factories);
    }
}

// Open on a folder that does not exist returns 31; with the clip present but no decoder it returns
// 9, and the importer is left closed.
TEST(Importer, OpenFailures) {
    Lines log;
    Fixture f;
    ImporterLumivar importer("/p/ImporterLumivar.prm", "/p");
    EXPECT_EQ(31, importer.Open((f.folder.Path() / "missing").string()));
    f.decoderAvailable = false;
    EXPECT_EQ(9, importer.Open(f.clipFolder.string()));
    EXPECT_FALSE(importer.IsOpen());
}

// Expects a finite positive ratio to come back as a fraction, as 4/3 and 0.001/1 = 1/1000 do, and
// 1/1 when x is zero, NaN, infinite, negative or 1e30, or y is zero or 1e30.
TEST(Importer, PixelAspectRatioTableWithHostileValues) {
    Lines log;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row { float x, y; u32 num, den; };
    const Row rows[] = {{1, 1, 1, 1},     {2, 1, 2, 1},     {1, 2, 1, 2},  {4, 3, 4, 3},  {1, 0, 1, 1},
                        {nan, 1, 1, 1},   {inf, 1, 1, 1},   {1e30f, 1, 1, 1}, {-1, 1, 1, 1}, {0, 1, 1, 1},
                        {1, 1e30f, 1, 1}, {0.001f, 1, 1, 1000}};
    for (const Row& row : rows) {
        const auto par = PixelAspectRatio(row.x, row.y);
        EXPECT_EQ(row.num, par.first) << row.x << "/" << row.y;
        EXPECT_EQ(row.den, par.second) << row.x << "/" << row.y;
    }
}

// Each output key is a right shift applied to both sides of the 64×34 frame, so key 1 expects
// 32×17 and key 2 expects 16×8, in the order GetOutputSizes lists the keys.
TEST(Importer, PreferredSizesFollowTheOutputKeys) {
    Lines log;
    Fixture f;
    ImporterLumivar importer("/p/ImporterLumivar.prm", "/p");
    ASSERT_EQ(0, importer.Open(f.clipFolder.string()));
    const auto streams = importer.GetVideoStreams();
    ASSERT_EQ(1u, streams.size());
    const auto sizes = importer.GetPreferredFrameSizes(streams[0]);
    std::vector<std::pair<u32, u32>> expected;
    for (const auto& [key, size] : importer.GetOutputSizes())
        expected.emplace_back(64u >> key, 34u >> key);
    EXPECT_EQ(expected, sizes);
}
