// Lut3D on a recording fake context: what reaches CreateImage3D, and that begin/end use pair on every
// road, the refused ones included.
#include "pipeline/Lut3D.h"

#include "fixtures/cube/CubeWriter.h"
#include "fixtures/gpu/RecordingContext.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace velkor::lumivar::io {
namespace {

using testing::RecordingContext;

// Eight rows, one for each corner of a 2 x 2 x 2 table in red-fastest order; after a LUT_3D_SIZE 2
// line this completes a table. Each row is exactly six characters, which the locale test relies on
// when it drops the first row.
const std::string kEightLines = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// Returns the empty string when FromText succeeds and the exception text otherwise, so a table row
// can compare its expected message directly.
std::string LoadError(const std::string& text, RecordingContext& context, const std::shared_ptr<RecordingContext>& owner) {
    try {
        (void)Lut3D::FromText(text, owner);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Checks that one load makes exactly one CreateImage3D call, with the expected dimensions, format,
// access flags and texel order.
TEST(Lut3D, UploadsRgba16TexelsRedFastest) {
    auto context = std::make_shared<RecordingContext>();
    const int n = 3;
    const std::string text = test::WriteCubeText(n, [](int i, int j, int k) {
        // Each channel gets a different step, so swapped channels or axes change the values. For n
        // = 3 the largest values are red 0.5, green 0.25 and blue 0.125.
        return std::array<double, 3>{i * 0.25, j * 0.125, k * 0.0625};
    }, {.title = "Asymmetric", .header = {}});
    auto lut = Lut3D::FromText(text, context);

    ASSERT_EQ(context->image3DRequests.size(), 1u);
    const auto& request = context->image3DRequests[0];
    EXPECT_EQ(request.dims, glm::ivec3(3, 3, 3));
    EXPECT_EQ(request.format, FORMAT_RGBA16);
    EXPECT_EQ(request.deviceAccess, gpu::MEMORY_DEVICE_ACCESS_READ);
    EXPECT_EQ(request.hostAccess, gpu::MEMORY_HOST_ACCESS_WRITE_ONLY);
    EXPECT_EQ(request.location, gpu::MEMORY_LOCATION_DEVICE);
    EXPECT_EQ(request.name, "");
    // 1 means the image was created while exactly one begin/end use was open.
    EXPECT_EQ(context->openUseAtLastCreate, 1);
    for (int z = 0; z < n; ++z) {
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                // Texel start in 16-bit units: x is fastest, then y, then z, with 4 channels each.
                // For x = 1, y = 2, z = 0 and n = 3 this is (1 + 6) * 4 = 28.
                const size_t texel = size_t(x + n * y + n * n * z) * 4;
                // The expected code is the float product truncated: x = 1 gives 0.25 * 65535 =
                // 16383.75, which becomes 16383.
                EXPECT_EQ(request.data[texel + 0], uint16_t(x * 0.25f * 65535.0f));
                EXPECT_EQ(request.data[texel + 1], uint16_t(y * 0.125f * 65535.0f));
                EXPECT_EQ(request.data[texel + 2], uint16_t(z * 0.0625f * 65535.0f));
                // The alpha channel is always uploaded as zero.
                EXPECT_EQ(request.data[texel + 3], 0);
            }
        }
    }
    EXPECT_TRUE(lut->IsLoaded());
    EXPECT_EQ(lut->GetTitle(), "Asymmetric");
    EXPECT_EQ(lut->GetSize(), glm::ivec3(3, 3, 3));
    EXPECT_EQ(lut->GetFormat(), FORMAT_RGBA16);
    EXPECT_NE(lut->GetImage(), nullptr);
    EXPECT_EQ(context->beginUse, 1);
    EXPECT_EQ(context->endUse, 1);
}

// Parse refusals must happen before any begin use. Refusals at or after image creation must still
// close the single use they opened, and no row may leave a loaded LUT behind.
TEST(Lut3D, EveryRefusalLeavesUsePairedAndNothingLoaded) {
    struct Row {
        const char* why;
        std::string text;
        RecordingContext::eCreate create;
        std::string message;
        int uses; // begin/end pairs expected (0: refused before the upload)
    } rows[] = {
        {"empty text", "", RecordingContext::eCreate::VALID, "Unexpected LUT size", 0},
        {"size line without data", "LUT_3D_SIZE 2\n", RecordingContext::eCreate::VALID, "Unexpected LUT size", 0},
        {"bad size", "LUT_3D_SIZE 300\n", RecordingContext::eCreate::VALID, "Error parsing LUT size", 0},
        {"bad number", "LUT_3D_SIZE 2\nx 0 0\n", RecordingContext::eCreate::VALID, "invalid stof argument", 0},
        {"invalid native image", "LUT_3D_SIZE 2\n" + kEightLines, RecordingContext::eCreate::INVALID,
         "Failed to create LUT image", 1},
        {"no image at all", "LUT_3D_SIZE 2\n" + kEightLines, RecordingContext::eCreate::NONE,
         "Failed to create LUT image", 1},
        {"backend throws", "LUT_3D_SIZE 2\n" + kEightLines, RecordingContext::eCreate::THROW, "Unknown GPU format", 1},
    };
    // Each row gets a fresh context, so the begin and end counts start at zero.
    for (const Row& row : rows) {
        auto context = std::make_shared<RecordingContext>();
        // This selects how the fake answers CreateImage3D: a valid image, an invalid native image,
        // no image, or a throw.
        context->image3D = row.create;
        EXPECT_EQ(LoadError(row.text, *context, context), row.message) << row.why;
        EXPECT_EQ(context->beginUse, row.uses) << row.why;
        EXPECT_EQ(context->endUse, row.uses) << row.why;
    }
}

// Files on disk: anything but a regular file is refused at once, never read or waited on.
class Lut3DPath : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in the writable buffer with a unique name and creates the
    // directory; TMPDIR is honoured when it is set.
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp ? tmp : "/tmp") + "/lut3d.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        mFolder = pattern;
    }
    // remove_all also deletes the FIFO, the links and the subfolder that the refusal test creates.
    void TearDown() override { std::filesystem::remove_all(mFolder); }

    // Binary mode keeps \r\n exactly as written. The temporary stream is flushed and closed at the
    // end of its statement, before the path is returned.
    std::filesystem::path Write(const std::string& name, const std::string& text) {
        const auto path = mFolder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string PathError(const std::filesystem::path& path) {
        try {
            (void)Lut3D::FromFile(path, mContext);
            return {};
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    std::filesystem::path mFolder;
    // One context per test, so RefusalTable can check afterwards that no row ever opened a use or
    // requested an image.
    std::shared_ptr<RecordingContext> mContext = std::make_shared<RecordingContext>();
};

// The file uses CRLF line endings and a quoted title; a symlink to a regular file is followed and
// loads too.
TEST_F(Lut3DPath, GoodFileAndLinkToItLoad) {
    const auto good = Write("good.cube", "TITLE \"On disk\"\r\nLUT_3D_SIZE 2\r\n" + kEightLines);
    auto lut = Lut3D::FromFile(good, mContext);
    EXPECT_EQ(lut->GetTitle(), "On disk");
    std::filesystem::create_symlink(good, mFolder / "link.cube");
    EXPECT_EQ(PathError(mFolder / "link.cube"), "");
}

TEST_F(Lut3DPath, RefusalTable) {
    // A FIFO with no writer would block an open for reading, so the row must be refused before any
    // open.
    ASSERT_EQ(::mkfifo((mFolder / "fifo.cube").c_str(), 0600), 0);
    std::filesystem::create_directory(mFolder / "folder.cube");
    std::filesystem::create_symlink(mFolder / "nowhere.cube", mFolder / "dangling.cube");
    struct Row {
        std::filesystem::path path;
        std::string message;
    } rows[] = {
        {mFolder / "missing.cube", "Failed to open LUT file"},
        {mFolder / "dangling.cube", "Failed to open LUT file"},
        {mFolder / "folder.cube", "LUT path is not a regular file"},
        {mFolder / "fifo.cube", "LUT path is not a regular file"},
        {"/dev/zero", "LUT path is not a regular file"},
        {"/dev/null", "LUT path is not a regular file"},
        {Write("long.cube", "LUT_3D_SIZE 2\n" + std::string(64 * 1024 + 1, '1') + "\n" + kEightLines),
         "LUT line too long"},
        {Write("long-unterminated.cube", "LUT_3D_SIZE 2\n" + kEightLines + std::string(64 * 1024 + 1, ' ')),
         "LUT line too long"},
        {Write("extra.cube", "LUT_3D_SIZE 2\n" + kEightLines + kEightLines), "Unexpected LUT size"},
        {Write("empty.cube", ""), "Unexpected LUT size"},
    };
    // The rows share mContext; the checks after the loop rely on this.
    for (const Row& row : rows) {
        // Run off the test thread so that a blocking open fails the test instead of hanging it.
        auto outcome = std::async(std::launch::async, [&] { return PathError(row.path); });
        // Ten seconds is the limit on a single row before the test counts it as hung.
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready) << row.path;
        EXPECT_EQ(outcome.get(), row.message) << row.path;
    }
    // No row may reach upload: zero begins, and the image request list must be empty.
    EXPECT_EQ(mContext->beginUse, 0);
    EXPECT_TRUE(mContext->image3DRequests.empty());
}

TEST_F(Lut3DPath, ExactlySixtyFourKibLineIsAccepted) {
    // The cap is on the line without its line feed; a comment of exactly 64 KiB still loads.
    const auto path = Write("edge.cube", "#" + std::string(64 * 1024 - 1, 'x') + "\nLUT_3D_SIZE 2\n" + kEightLines);
    EXPECT_EQ(PathError(path), "");
}

TEST(Lut3DLocale, DecimalCommaLocaleDoesNotChangeNumbers) {
    // The name is copied into a std::string because the pointer setlocale returns may be
    // overwritten by the calls that follow.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
    const char* chosen = nullptr;
    // The first locale that is installed wins.
    for (const char* name : candidates) {
        if (std::setlocale(LC_NUMERIC, name)) {
            chosen = name;
            break;
        }
    }
    if (!chosen) {
        GTEST_SKIP() << "no decimal-comma locale installed (package locales-all)";
    }
    // This is a precondition: strtod in this locale stops at '.', so 0.5 reads as 0. That proves
    // the parser below really runs under a decimal-comma locale.
    ASSERT_EQ(std::strtod("0.5", nullptr), 0.0) << "the locale should read 0.5 as 0 here";
    CubeTable table;
    try {
        // substr(6) drops the first row "0 0 0\n", so the first entry becomes the decimal row and
        // eight rows remain.
        table = ParseCubeText("LUT_3D_SIZE 2\n0.5 0.25 1.0\n" + kEightLines.substr(6));
    } catch (...) {
        // The locale is restored before rethrowing, so a parse failure does not leave later tests
        // in a comma locale.
        std::setlocale(LC_NUMERIC, previous.c_str());
        throw;
    }
    std::setlocale(LC_NUMERIC, previous.c_str());
    // 0.5 * 65535 = 32767.5 truncates to 32767, 0.25 gives 16383.75, which truncates to 16383, and
    // 1.0 gives 65535. Alpha is 0.
    EXPECT_EQ(table.entries[0], (Rgba16{32767, 16383, 65535, 0})) << chosen;
}

} // namespace
} // namespace velkor::lumivar::io
