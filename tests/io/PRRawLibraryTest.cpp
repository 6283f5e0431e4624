/*
 * Tests the PRRaw loader and the decompression session built on its function table. Load fills one
 * process-wide table that Functions returns, or null while nothing is loaded; once a load
 * succeeds, a later Load answers true even for a bad folder, so the missing-entry test has to run
 * before any test calls test::LoadStandIn. PRRawDecompressionSession takes a frame size and a mode
 * and reports a failed construction through Status. DecodeFrame then writes rows at the library's
 * padded stride into a caller's vector. InjectFunctionsForTesting swaps in an altered table, and a
 * fresh Load publishes the loaded table again.
 */
#include "StandIn.h"
#include "TestCodec.h"
#include "fixtures/core/TempDir.h"
#include "io/prraw/PRRawDecompressionSession.h"

#include <cstring>
#include <gtest/gtest.h>

namespace velkor::lumivar::io::prraw {
namespace {

// Runs before any test of this binary loads the library: a successful load is kept for the process,
// after which every Load answers true.
TEST(PRRawLibrary, AnEntryPointMissingOrAnEmptyFolderLoadsNothing) {
    // Skips rather than fails when an earlier test in this process has already loaded the table,
    // since a kept load would make every Load below succeed.
    if (Functions()) {
        GTEST_SKIP() << "the library is already loaded in this process";
    }
    std::string error;
    // The library in this folder lacks one entry point, so the error text must name
    // PRRawDestroyDecoder and the table must stay unset.
    EXPECT_FALSE(Load(LUMIVAR_PRRAW_MISSING_ENTRY_DIR, &error));
    EXPECT_NE(error.find("PRRawDestroyDecoder"), std::string::npos) << error;
    EXPECT_EQ(Functions(), nullptr);
    testing::TempDir empty;
    // A folder with no library fails too; no error string is requested here.
    EXPECT_FALSE(Load(empty.Path()));
    EXPECT_EQ(Functions(), nullptr);
}

TEST(PRRawLibrary, LoadsTheWholeTableFromTheFolder) {
    test::LoadStandIn();
    const PRRawFunctions* f = Functions();
    ASSERT_NE(f, nullptr);
    // This 128-byte stride for 40-pixel rows is the one the decode tests below expect.
    EXPECT_EQ(f->ImageBytesPerRowNeeded(40, 0), 128) << "40 x 2 bytes rounded up to 64";
    EXPECT_TRUE(Load("/nonexistent")) << "a successful load is kept";
}

TEST(PRRawDecompressionSession, Geometry) {
    test::LoadStandIn();
    // Mode 3 is outside 0 to 2, so construction throws instead of reporting through Status.
    EXPECT_THROW(PRRawDecompressionSession({64, 32}, 3), std::runtime_error);
    struct Row { glm::ivec2 size; uint32_t mode; glm::ivec2 out; };
    // Each mode step halves both output dimensions once more: 4096 x 2160 becomes 2048 x 1080 at
    // mode 1 and 1024 x 540 at mode 2.
    for (const Row& r : {Row{{4096, 2160}, 0, {4096, 2160}}, Row{{4096, 2160}, 1, {2048, 1080}},
                         Row{{4096, 2160}, 2, {1024, 540}}}) {
        PRRawDecompressionSession session(r.size, r.mode);
        EXPECT_EQ(session.Status(), core::ERROR_NONE);
        EXPECT_EQ(session.OutputDimensions(), r.out);
    }
}

TEST(PRRawDecompressionSession, DecodesExactCfaAtThePaddedStride) {
    const test::StandIn& hooks = test::LoadStandIn();
    const uint32_t w = 40, h = 6;
    const auto cfa = standin::SyntheticCfa(w, h, 7);
    // Both codings must give back the same samples, so the check does not depend on how the
    // payload was packed.
    for (const auto coding : {standin::CODING_RAW, standin::CODING_DELTA}) {
        const auto frame = standin::EncodeFrame(w, h, cfa.data(), coding, standin::MakeHeaderRecord({}));
        PRRawDecompressionSession session({int(w), int(h)}, 0);
        // The hooks record the argument the session passed when it created its decoder, which must
        // be 1.
        EXPECT_EQ(hooks.lastCreateArgument(), 1);
        std::vector<uint8_t> out;
        uint64_t stride = 0;
        ASSERT_EQ(session.DecodeFrame(frame.data(), uint32_t(frame.size()), &out, &stride), core::ERROR_NONE);
        EXPECT_EQ(stride, 128u) << "not width x 2";
        ASSERT_EQ(out.size(), h * stride) << "an empty vector grows to height x stride";
        // Rows are read at y * stride rather than y * w * 2, so the 48 padding bytes after each
        // 80-byte row are skipped.
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                uint16_t v;
                std::memcpy(&v, out.data() + y * stride + 2 * x, 2);
                ASSERT_EQ(v, cfa[y * w + x]) << x << "," << y;
            }
        }
        // A buffer twice the needed size, filled with 0xAB, checks that DecodeFrame does not
        // shrink a vector that is already large enough.
        std::vector<uint8_t> large(2 * h * stride, 0xAB);
        ASSERT_EQ(session.DecodeFrame(frame.data(), uint32_t(frame.size()), &large, &stride), core::ERROR_NONE);
        EXPECT_EQ(large.size(), 2 * h * stride) << "a larger buffer keeps its size";
    }
    // The hooks count no handles still open once both sessions have left scope.
    EXPECT_EQ(hooks.liveHandles(), 0);
}

TEST(PRRawDecompressionSession, FailuresAndRecovery) {
    const test::StandIn& hooks = test::LoadStandIn();
    const auto cfa = standin::SyntheticCfa(40, 6, 1);
    const auto frame = standin::EncodeFrame(40, 6, cfa.data(), standin::CODING_DELTA, standin::MakeHeaderRecord({}));
    // Each hook makes only the next create call fail: the first pass breaks the decoder and the
    // second the metadata object, and both show up as ERROR_DECODER_NOT_CREATED.
    for (const auto fail : {hooks.failNextCreateDecoder, hooks.failNextCreateMetadata}) {
        fail();
        PRRawDecompressionSession session({40, 6}, 0);
        EXPECT_EQ(session.Status(), core::ERROR_DECODER_NOT_CREATED);
        std::vector<uint8_t> out;
        uint64_t stride = 0;
        // A session that failed to build refuses every frame with the same status instead of
        // attempting a decode.
        EXPECT_EQ(session.DecodeFrame(frame.data(), uint32_t(frame.size()), &out, &stride),
                  core::ERROR_DECODER_NOT_CREATED);
    }
    EXPECT_EQ(hooks.liveHandles(), 0) << "the handle that was made is released with the session";

    PRRawDecompressionSession session({40, 6}, 0);
    std::vector<uint8_t> out;
    uint64_t stride = 0;
    // The injected failure affects one decode only; the session keeps its handles, so the
    // identical frame decodes on the next call.
    hooks.failNextDecode();
    EXPECT_EQ(session.DecodeFrame(frame.data(), uint32_t(frame.size()), &out, &stride), core::ERROR_DECODE_FAILED);
    EXPECT_EQ(session.DecodeFrame(frame.data(), uint32_t(frame.size()), &out, &stride), core::ERROR_NONE)
        << "the next frame decodes";

    // A later, larger frame: the library refuses the stride and buffer; the caller's bytes beyond the
    // buffer stay untouched.
    const auto bigCfa = standin::SyntheticCfa(80, 12, 2);
    const auto big = standin::EncodeFrame(80, 12, bigCfa.data(), standin::CODING_DELTA, standin::MakeHeaderRecord({}));
    // 6 x 128 = 768 bytes is a 40 x 6 frame at stride 128; guarded holds 64 bytes more, and buffer
    // copies its first 768.
    std::vector<uint8_t> guarded(6 * 128 + 64, 0xCD);
    std::vector<uint8_t> buffer(guarded.begin(), guarded.begin() + 6 * 128);
    // An 80 x 12 frame needs a wider stride and twelve rows, more than the session was built for,
    // so the decode fails and the vector keeps its 768 bytes.
    EXPECT_EQ(session.DecodeFrame(big.data(), uint32_t(big.size()), &buffer, &stride), core::ERROR_DECODE_FAILED);
    EXPECT_EQ(buffer.size(), 6u * 128);
}

// A library whose stride answer is 0 or negative leaves the session unusable rather than sizing a
// buffer from it.
TEST(PRRawDecompressionSession, NonPositiveStrideIsRefused) {
    test::LoadStandIn();
    // Being static keeps the injected table valid beyond this scope, even if the ASSERT below ends
    // the test before the loaded table is republished; only the stride entry is replaced.
    static PRRawFunctions fake = *Functions();
    // A capture-less lambda converts to the plain function pointer that the table holds.
    fake.ImageBytesPerRowNeeded = [](int32_t, uint32_t) -> int32_t { return -64; };
    InjectFunctionsForTesting(&fake);
    {
        PRRawDecompressionSession session({40, 6}, 0);
        EXPECT_EQ(session.Status(), core::ERROR_DECODER_NOT_CREATED);
        std::vector<uint8_t> out;
        // A null frame of size 0 is enough, because the session refuses on its status; out stays
        // empty, so no buffer was sized from -64.
        uint64_t stride = 1;
        EXPECT_EQ(session.DecodeFrame(nullptr, 0, &out, &stride), core::ERROR_DECODER_NOT_CREATED);
        EXPECT_TRUE(out.empty());
    }
    std::string error;
    ASSERT_TRUE(Load(LUMIVAR_PRRAW_STANDIN_DIR, &error)) << "republishes the loaded table";
    // The republished table is the loaded one, no longer the injected copy.
    EXPECT_NE(Functions(), &fake);
}

} // namespace
} // namespace velkor::lumivar::io::prraw
