#include "decoders/Library.h"

#include "core/ModulePath.h"
#include "decoders/Decoders.h"
#include "decoders/IDecoder.h"
#include "fixtures/core/LogCapture.h"
#include "fixtures/decoders/FakePipeline.h"
#include "fixtures/gpu/RecordingContext.h"
#include "fixtures/dng/Tools.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The ProRes RAW flag and a loaded library last for the process, so every state runs in a child
// process of its own.

namespace velkor::lumivar::decoders {
namespace {

const char* const kWarning = "Warning, failed to load ProRes RAW dependency, ProRes RAW support disabled.";

bool ThreeRowsInOrder(const std::vector<SupportedFormat>& rows) {
    return rows.size() == 3 && rows[0].name == "CinemaDNG" && rows[1].name == "Apple ProRes RAW" &&
           rows[1].shortName == "ProRes RAW" && rows[1].codec == CODEC_PRORES_RAW &&
           rows[1].container == CONTAINER_MOV && rows[2].name == "Apple ProRes RAW HQ" &&
           rows[2].shortName == "ProRes RAW HQ" && rows[2].codec == CODEC_PRORES_RAW_HQ &&
           rows[2].container == CONTAINER_MOV;
}

// 0 when the folder gives the expected rows and the constructor logs (or not) the warning.
int Probe(const std::filesystem::path& folder, bool complete) {
    const auto rows = Library::SupportedFormats(folder);
    if (complete ? !ThreeRowsInOrder(rows) : rows.size() != 1) {
        return 1;
    }
    testing::LogCapture log;
    auto library = std::make_shared<Library>(folder, core::GetModulePath(), nullptr, nullptr);
    const auto errors = log.Messages(core::LOG_CHANNEL_ERROR);
    const bool warned = std::find(errors.begin(), errors.end(), kWarning) != errors.end();
    if (warned == complete || Library::ProResRawAvailable() != complete) {
        return 2;
    }
    return 0;
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LoaderTest, CompleteLibraryGivesThreeRowsInOrder) {
    EXPECT_EXIT(std::exit(Probe(LUMIVAR_PRRAW_STUB_COMPLETE, true)), ::testing::ExitedWithCode(0), "");
}

TEST_F(LoaderTest, LibraryMissingAnEntryPointGivesOneRowAndTheWarning) {
    EXPECT_EXIT(std::exit(Probe(LUMIVAR_PRRAW_STUB_MISSING, false)), ::testing::ExitedWithCode(0), "");
}

TEST_F(LoaderTest, AbsentLibraryGivesOneRowAndTheWarning) {
    EXPECT_EXIT(std::exit(Probe("/nonexistent-folder", false)), ::testing::ExitedWithCode(0), "");
}

TEST_F(LoaderTest, LibraryPlacedAfterAFailureIsFoundByTheNextCall) {
    auto run = [] {
        test::TempFolder folder;
        if (Library::SupportedFormats(folder.Path()).size() != 1) {
            return 1;
        }
        std::filesystem::copy_file(std::filesystem::path(LUMIVAR_PRRAW_STUB_COMPLETE) / "ProResRAW_OpenCL_DLL.so",
                                   folder / "ProResRAW_OpenCL_DLL.so");
        // No folder this time: the one added earlier is searched (as OpenClip's enumeration does).
        if (!ThreeRowsInOrder(Library::SupportedFormats(std::nullopt))) {
            return 2;
        }
        return 0;
    };
    EXPECT_EXIT(std::exit(run()), ::testing::ExitedWithCode(0), "");
}

// With the complete library the two ProRes RAW families share one decoder, whichever is asked first;
// a family without a format row has none.
TEST_F(LoaderTest, ProResRawFamiliesShareOneDecoderWithTheCompleteLibrary) {
    auto run = [] {
        testing::FakePipelineFactory pipelines;
        SetRawPipelineFactory(pipelines.Factory());
        auto library = std::make_shared<Library>(LUMIVAR_PRRAW_STUB_COMPLETE, core::GetModulePath(),
                                                 std::make_shared<testing::RecordingContext>(), nullptr);
        const auto hq = library->GetDecoder(CODEC_PRORES_RAW_HQ, CONTAINER_MOV);
        if (!hq) {
            return 1;
        }
        if (library->GetDecoder(CODEC_PRORES_RAW, CONTAINER_MOV) != hq) {
            return 2;
        }
        if (library->GetDecoder(CODEC_NRAW, CONTAINER_MOV) != nullptr) {
            return 3;
        }
        if (pipelines.made->load() != 1) {
            return 4;
        }
        const auto dng = library->GetDecoder(CODEC_CINEMADNG, CONTAINER_DNG);
        if (!dng || dng == hq) {
            return 5;
        }
        SetRawPipelineFactory(nullptr);
        return 0;
    };
    EXPECT_EXIT(std::exit(run()), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace velkor::lumivar::decoders
