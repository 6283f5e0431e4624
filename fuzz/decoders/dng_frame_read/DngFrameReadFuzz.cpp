// Writes the fuzzer's bytes as frame 2 of a good three-frame CinemaDNG clip and reads that frame
// through the decoder instance on a recording GPU context: every input must give a result code,
// never an exception, a crash or an over-read.

#include "clip/ClipDNG.h"
#include "decoders/DecoderInstanceDNG.h"
#include "decoders/Decoders.h"
#include "decoders/Metrics.h"
#include "fixtures/decoders/FakePipeline.h"
#include "fixtures/dng/ClipFolder.h"
#include "fixtures/dng/DngWriter.h"
#include "fixtures/dng/Samples.h"
#include "fixtures/gpu/RecordingContext.h"

#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

using namespace velkor::lumivar;

namespace {

struct Setup {
    std::filesystem::path folder;
    std::shared_ptr<clip::ClipDNG> clip;
    std::shared_ptr<decoders::DecoderDNG> decoder;
    std::unique_ptr<decoders::DecoderInstanceDNG> instance;
    std::vector<uint8_t> output = std::vector<uint8_t>(32 * 64 * 8);

    Setup() {
        // libtiff's messages would dominate the run time. The importer silences only the warnings and
        // leaves the errors on stderr; a fuzz run has no use for either.
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        const char* tmp = std::getenv("TMPDIR");
        folder = std::filesystem::path(tmp ? tmp : "/tmp") / ("lumivar-fuzz-dng-frame-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        for (int n = 1; n <= 3; ++n) {
            test::DngFrame frame;
            frame.width = 64;
            frame.height = 32;
            frame.bits = 16;
            frame.segments = {test::PackRows(test::GradientNoise(64, 32, 16, n), 64, 16)};
            frame.ifd0.push_back(test::TiffEntry::Byte(51043, {0x15, 0x30, 0x45, 0x10}));
            Write(n, test::BuildDng(frame));
        }
        clip = std::make_shared<clip::ClipDNG>(folder.string());
        if (clip->Open() != core::ERROR_NONE || clip->LoadMetadata(std::nullopt) != core::ERROR_NONE) {
            std::abort();
        }
        testing::FakePipelineFactory pipelines;
        decoder = std::make_shared<decoders::DecoderDNG>("", std::make_shared<testing::RecordingContext>(),
                                                         std::make_shared<decoders::Metrics>(), nullptr,
                                                         pipelines.Factory());
        instance = std::make_unique<decoders::DecoderInstanceDNG>(decoder, clip);
    }
    void Write(int n, const std::vector<uint8_t>& bytes) const { test::WriteClip(folder, {bytes}, n); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    setup.Write(2, std::vector<uint8_t>(data, data + size));
    decoders::FrameInfo info;
    (void)setup.instance->ReadVideoFrame(2, 0, decoders::FrameOutput(static_cast<void*>(setup.output.data())),
                                         FORMAT_BGRX16, 64 * 8, &info, decoders::INTENT_GENERAL, DOWNSAMPLE_NONE);
    return 0;
}
