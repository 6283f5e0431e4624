// The stand-in library refuses what the vendor's library must refuse, through the loaded table.
#include "StandIn.h"
#include "TestCodec.h"

#include <cstring>
#include <gtest/gtest.h>

namespace velkor::lumivar::io::prraw {
namespace {

TEST(PRRawStandIn, DecodeRefusals) {
    test::LoadStandIn();
    const PRRawFunctions& f = *Functions();
    const auto cfa = standin::SyntheticCfa(40, 6, 3);
    const auto good = standin::EncodeFrame(40, 6, cfa.data(), standin::CODING_DELTA, standin::MakeHeaderRecord({}));
    // The handles come straight from the table rather than from a session, so each row exercises
    // the library's own checks.
    PRRawDecoderRef decoder = f.CreateDecoder(1);
    PRRawImageMetadataRef metadata = f.CreateRawImageMetadata();
    const uint32_t stride = uint32_t(f.ImageBytesPerRowNeeded(40, 0));
    ASSERT_EQ(stride, 128u);
    struct Row {
        std::function<void(std::vector<uint8_t>&)> damage;
        bool nullDecoder = false;
        uint32_t mode = 0;
        uint32_t stride = 128;
        uint32_t outSize = 6 * 128;
        const char* why;
    };
    // Each row breaks one thing in an otherwise good call, and its label names what was broken;
    // 767 in the last row is one byte below the 768 = 6 x 128 the frame needs.
    const Row rows[] = {
        {nullptr, true, 0, 128, 768, "null decoder"},
        {[](auto& b) { b[0] = 'X'; }, false, 0, 128, 768, "bad magic"},
        {[](auto& b) { b[4] = 2; }, false, 0, 128, 768, "bad version"},
        {[](auto& b) { b.back() ^= 1; }, false, 0, 128, 768, "bad CRC"},
        {[](auto& b) { b.resize(b.size() - 1); }, false, 0, 128, 768, "short payload"},
        {[](auto& b) { b[8] = 0; b[9] = 0; }, false, 0, 128, 768, "width 0"},
        {[](auto& b) { b[10] = 1; }, false, 0, 128, 768, "width above 16384"},
        {nullptr, false, 3, 128, 768, "mode 3"},
        {nullptr, false, 0, 80, 768, "a stride that is not the frame's own"},
        {nullptr, false, 0, 128, 767, "output one byte short"},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> frame = good;
        if (row.damage) row.damage(frame);
        // The output is 16 bytes larger than any row's outSize and filled with 0x5A, so a write
        // anywhere, inside or past the declared size, shows up as a changed byte.
        std::vector<uint8_t> out(6 * 128 + 16, 0x5A);
        const int32_t status = f.DecodeFrame(row.nullDecoder ? nullptr : decoder, frame.data(), uint32_t(frame.size()),
                                             out.data(), row.outSize, row.stride, metadata, row.mode);
        // Any nonzero status counts as a refusal.
        EXPECT_NE(status, 0) << row.why;
        EXPECT_EQ(out, std::vector<uint8_t>(6 * 128 + 16, 0x5A)) << row.why << ": nothing written";
    }
    // Half and quarter size: RGBA16 at width/2 and width/4 with their own strides.
    for (const uint32_t mode : {1u, 2u}) {
        const uint32_t s = uint32_t(f.ImageBytesPerRowNeeded(40, mode));
        // RGBA16 takes 8 bytes per pixel: mode 1 gives 20 pixels, 160 bytes, rounded up to 192;
        // mode 2 gives 10 pixels, 80 bytes, rounded up to 128.
        EXPECT_EQ(s, 64u * ((40u / (mode == 1 ? 2 : 4) * 8 + 63) / 64));
        // 6 >> mode gives 3 rows at half size and 1 row at quarter size.
        std::vector<uint8_t> out(s * (6u >> mode));
        ASSERT_EQ(f.DecodeFrame(decoder, good.data(), uint32_t(good.size()), out.data(), uint32_t(out.size()), s, metadata,
                                mode), 0);
        // The first pixel of half size: red, the mean of the greens, blue of the first RGGB cell.
        if (mode == 1) {
            uint16_t px[4];
            std::memcpy(px, out.data(), 8);
            EXPECT_EQ(px[0], cfa[0]);
            // cfa[1] and cfa[40] are the two greens, the right neighbour in row 0 and the first
            // sample of the 40-wide row 1; their sum is widened to 32 bits before halving so it
            // cannot overflow.
            EXPECT_EQ(px[1], uint16_t((uint32_t(cfa[1]) + cfa[40]) / 2));
            EXPECT_EQ(px[2], cfa[41]);
            // Alpha is set to full scale.
            EXPECT_EQ(px[3], 0xFFFF);
        }
    }
    uint8_t header[64];
    // Only 10 bytes of the frame are offered, so the header read fails and the width reads as 0.
    EXPECT_NE(f.GetFrameHeaderMetadata(good.data(), 10, header), 0) << "a cut head";
    EXPECT_EQ(f.GetWidth(good.data(), 10), 0);
    f.DestroyRawImageMetadata(metadata);
    f.DestroyDecoder(decoder);
    // Destroying a null decoder must be accepted.
    f.DestroyDecoder(nullptr);
}

} // namespace
} // namespace velkor::lumivar::io::prraw
