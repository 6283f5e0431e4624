// The translation tables between the engine's results and formats and the editor's numbers.

#include "premiere-pro/ImporterLumivar/HostFormats.h"
#include "premiere-pro/ImporterLumivar/HostResult.h"

#include "platform/premiere-sdk/ImporterSdk.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

using namespace velkor::lumivar;
using namespace velkor::lumivar::vuzavoraziv;

// Each eError from 0 to 40 has a synchronous and an asynchronous host code. For example, 4 gives
// 31 and 2, 10 gives 5 and 3, and an unlisted error such as 1 gives 5 and 2.
TEST(HostResult, BothTranslationsForEveryErrorFrom0To40) {
    // Rows that are not the default (5 synchronous, 2 asynchronous).
    const std::map<u32, std::pair<i32, i32>> special = {
        {0, {0, 0}},   {3, {2, 2}},   {20, {2, 2}}, {4, {31, 2}},  {19, {31, 1}}, {5, {29, 2}},
        {6, {29, 2}},  {7, {5, 1}},   {8, {5, 1}},  {9, {5, 1}},   {27, {5, 1}},  {10, {5, 3}},
        {17, {5, 3}},  {12, {28, 3}}, {16, {4, 2}}, {33, {4, 2}},  {18, {5, 4}},
    };
    for (u32 e = 0; e <= 40; ++e) {
        const auto it = special.find(e);
        const i32 sync = it == special.end() ? 5 : it->second.first;
        const i32 async = it == special.end() ? 2 : it->second.second;
        EXPECT_EQ(sync, ToHostResult(static_cast<core::eError>(e))) << "eError " << e;
        EXPECT_EQ(async, ToHostAsyncResult(static_cast<core::eError>(e))) << "eError " << e;
    }
    // A value far outside the enum still falls to the defaults rather than throwing.
    EXPECT_EQ(5, ToHostResult(static_cast<core::eError>(0xFFFFFFFFu)));
    EXPECT_EQ(2, ToHostAsyncResult(static_cast<core::eError>(0xFFFFFFFFu)));
}

// Over -2 to 500, IsError is false only for the listed codes. So 0 is not an error, while -2, -1,
// 1, 2 and 5 are.
TEST(HostResult, IsErrorOverMinus2To500) {
    const std::set<i32> notErrors = {0,  3,  12, 14, 15,  16,  17,  18,  19,  20,  24, 25,
                                     28, 31, 40, 43, 100, 101, 102, 255, 300, 301, 400};
    for (i32 r = -2; r <= 500; ++r)
        EXPECT_EQ(!notErrors.count(r), IsError(r)) << r;
}

TEST(HostFormats, ContainerTypesAndExtensions) {
    // Each container has a fourcc and a lowercase extension.
    EXPECT_EQ(0x63444E47u, ContainerFileType(CONTAINER_DNG));
    EXPECT_EQ(0x4D6F6F56u, ContainerFileType(CONTAINER_MOV));
    EXPECT_EQ(0x6E6E6576u, ContainerFileType(CONTAINER_NEV));
    EXPECT_EQ("dng", ContainerExtension(CONTAINER_DNG));
    EXPECT_EQ("mov", ContainerExtension(CONTAINER_MOV));
    EXPECT_EQ("nev", ContainerExtension(CONTAINER_NEV));
    // FAIL is reached only if no exception is thrown. The message, with the bad value in it, is
    // checked exactly.
    try {
        (void)ContainerFileType(static_cast<eContainer>(3));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Unknown fourcc for container: 3", e.what());
    }
    try {
        (void)ContainerExtension(static_cast<eContainer>(7));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Unknown container format: 7", e.what());
    }
}

// Per the rows, formats 1, 7, 8 and 10 give a different value with and without alpha, and 8 and 10
// give the same pair. Format 9 ignores alpha, and 0, 2, 11 and 13 all share one value both ways.
TEST(HostFormats, PixelFormatOfAStreamIsAsymmetric) {
    struct Row { u32 format; u32 withAlpha; u32 withoutAlpha; };
    const Row rows[] = {
        {1, 0x61726762, 0x78726762}, {7, 0x62677241, 0x62677258}, {8, 0x61726742, 0x78726742},
        {10, 0x61726742, 0x78726742}, {9, 0x78726742, 0x78726742}, {0, 0x66646162, 0x66646162},
        {2, 0x66646162, 0x66646162}, {11, 0x66646162, 0x66646162}, {13, 0x66646162, 0x66646162},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.withAlpha, HostPixelFormat(static_cast<eFormat>(row.format), true)) << row.format;
        EXPECT_EQ(row.withoutAlpha, HostPixelFormat(static_cast<eFormat>(row.format), false)) << row.format;
    }
}

TEST(HostFormats, GpuFormatFromPixelFormat) {
    struct Row { u32 pixelFormat; u32 format; };
    // Six pixel formats map back to a GPU format.
    const Row rows[] = {{0x62677261, 0}, {0x61726762, 1}, {0x78726762, 2},
                        {0x62677241, 7}, {0x61726742, 8}, {0x78726742, 9}};
    for (const Row& row : rows)
        EXPECT_EQ(row.format, static_cast<u32>(GpuFormatFromPixelFormat(row.pixelFormat))) << std::hex << row.pixelFormat;
    // The rejected values include what HostPixelFormat gives for format 7 without alpha and for
    // formats 0, 2, 11 and 13. So not every value HostPixelFormat returns converts back.
    for (u32 bad : {0u, 0x62677258u /* Xrgb */, 0x66646162u}) {
        try {
            (void)GpuFormatFromPixelFormat(bad);
            FAIL() << std::hex << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("Unsupported Premiere pixel format", e.what());
        }
    }
}

TEST(HostFormats, AcceptedAudioFormatsAndSampleTypes) {
    // Only formats 1, 5, 7 and 16 are accepted, with sample types 3 to 6. Every other value from 0
    // to 20, and all-ones, is refused.
    const std::map<u64, u32> accepted = {{1, 3}, {5, 4}, {7, 5}, {16, 6}};
    for (u64 f = 0; f <= 20; ++f) {
        const auto it = accepted.find(f);
        EXPECT_EQ(it != accepted.end(), audio::IsAcceptedAudioFormat(f)) << f;
        if (it != accepted.end()) {
            // value() throws if no sample type is given, failing the test.
            EXPECT_EQ(it->second, HostSampleType(f).value());
        }
    }
    EXPECT_FALSE(audio::IsAcceptedAudioFormat(static_cast<u64>(-1)));
}

TEST(HostFormats, CodecCodesAndNames) {
    // Each of the four codecs has a fourcc and a display name. An out-of-range codec throws with
    // its number in the message.
    EXPECT_EQ(0x63444E47u, CodecFourCC(decoders::CODEC_CINEMADNG));
    EXPECT_EQ(0x6170726Eu, CodecFourCC(decoders::CODEC_PRORES_RAW));
    EXPECT_EQ(0x61707268u, CodecFourCC(decoders::CODEC_PRORES_RAW_HQ));
    EXPECT_EQ(0x6E726177u, CodecFourCC(decoders::CODEC_NRAW));
    EXPECT_EQ("CinemaDNG", CodecName(decoders::CODEC_CINEMADNG));
    EXPECT_EQ("ProRes RAW", CodecName(decoders::CODEC_PRORES_RAW));
    EXPECT_EQ("ProRes RAW HQ", CodecName(decoders::CODEC_PRORES_RAW_HQ));
    EXPECT_EQ("Nikon N-RAW", CodecName(decoders::CODEC_NRAW));
    try {
        (void)CodecFourCC(static_cast<decoders::eCodec>(4));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Unknown fourcc for codec: 4", e.what());
    }
}
