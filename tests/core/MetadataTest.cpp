/*
 * Checks the defaults and dimension rules of the raw metadata base through a minimal concrete
 * subclass. TestMetadata answers the abstract queries with constants and exposes the protected
 * crop field, so each test builds metadata from a CFA pattern and a size and reads back what the
 * base derives. A crop, whether stored in the field or returned by an override, sets both the
 * active and the output dimensions, and an overridden Dimensions() feeds them when there is no
 * crop.
 */
#include "core/Metadata.h"

#include <gtest/gtest.h>

using namespace velkor::lumivar;

namespace {

// Every override returns a constant, so the tests measure only what the base class computes from
// its constructor arguments and the crop.
class TestMetadata : public io::MetadataRaw {
public:
    using MetadataRaw::MetadataRaw;
    decoders::eCodec Codec() const override { return decoders::CODEC_CINEMADNG; }
    bool IsLossy() const override { return false; }
    const maths::color::IProfile* Profile() const override { return nullptr; }
    glm::vec2 DefaultScale() const override { return {1.0f, 1.0f}; }
    u64 FirstFrameNumber() const override { return 0; }
    u16 WhiteLevel() const override { return 65535; }
    u16 BlackLevel() const override { return 0; }
    // Writes the protected cropRectangle directly, so a table row can choose between a crop and
    // none without defining a subclass.
    void SetCrop(std::optional<io::CropRect> crop) { cropRectangle = crop; }
};

TEST(Metadata, FreshRawMetadata) {
    const TestMetadata metadata(CFA_PATTERN_RGGB, {4096, 2304});
    EXPECT_EQ(metadata.FrameCount(), 0u);
    EXPECT_EQ(metadata.Framerate(), (maths::Rational{0, 1}));
    EXPECT_FALSE(metadata.StartTimecode());
    EXPECT_EQ(metadata.RawFormat(), 0xFFFFFFFFu);
    EXPECT_FALSE(metadata.ISO());
    EXPECT_FALSE(metadata.ExposureIndex());
    EXPECT_EQ(metadata.StoredDimensions(), glm::ivec2(4096, 2304));
    EXPECT_EQ(metadata.BaselineExposure(), 0.0f);
    EXPECT_EQ(metadata.BitsPerSample(), 0u);
    EXPECT_EQ(metadata.Orientation(), 0u);
    EXPECT_TRUE(metadata.Name().empty());
    EXPECT_FALSE(metadata.CropRectangle());
    EXPECT_TRUE(metadata.LinearizationTable().empty());
    EXPECT_EQ(metadata.cfaPattern, CFA_PATTERN_RGGB);
    // The third argument gives stored dimensions larger than the image: StoredDimensions reports
    // the padded 128 x 64, while Dimensions keeps the 100 x 50 passed second.
    const TestMetadata padded(CFA_PATTERN_NONE, {100, 50}, glm::ivec2(128, 64));
    EXPECT_EQ(padded.StoredDimensions(), glm::ivec2(128, 64));
    EXPECT_EQ(padded.Dimensions(), glm::ivec2(100, 50));
}

TEST(Metadata, CropDecidesActiveAndOutputDimensions) {
    struct Row { std::optional<io::CropRect> crop; glm::ivec2 active; const char* why; };
    const Row rows[] = {
        {io::CropRect{128, 72, 3840, 2160}, {3840, 2160}, "crop inside the image"},
        {std::nullopt, {4096, 2304}, "no crop"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TestMetadata metadata(CFA_PATTERN_RGGB, {4096, 2304});
        metadata.SetCrop(row.crop);
        // Queries go through the IMetadata reference, so the values come from the virtual path any
        // caller of the interface would take.
        const io::IMetadata& base = metadata;
        EXPECT_EQ(base.ActiveDimensions(), row.active);
        EXPECT_EQ(base.OutputDimensions(), row.active);
        // Dimensions ignores the crop and stays at the full 4096 x 2304 in both rows.
        EXPECT_EQ(base.Dimensions(), glm::ivec2(4096, 2304));
    }
}

// Each override replaces one virtual; the results show that ActiveDimensions and OutputDimensions
// call CropRectangle and Dimensions, so the 640 x 480 crop and the 320 x 240 size both reach them.
TEST(Metadata, OverridesReachActiveAndOutputDimensions) {
    class CropOverride : public TestMetadata {
    public:
        using TestMetadata::TestMetadata;
        std::optional<io::CropRect> CropRectangle() const override { return io::CropRect{0, 0, 640, 480}; }
    };
    class DimensionsOverride : public TestMetadata {
    public:
        using TestMetadata::TestMetadata;
        glm::ivec2 Dimensions() const override { return {320, 240}; }
    };
    const CropOverride crop(CFA_PATTERN_RGGB, {4096, 2304});
    const DimensionsOverride dims(CFA_PATTERN_RGGB, {4096, 2304});
    EXPECT_EQ(crop.ActiveDimensions(), glm::ivec2(640, 480));
    EXPECT_EQ(crop.OutputDimensions(), glm::ivec2(640, 480));
    EXPECT_EQ(dims.ActiveDimensions(), glm::ivec2(320, 240));
    EXPECT_EQ(dims.OutputDimensions(), glm::ivec2(320, 240));
}

} // namespace
