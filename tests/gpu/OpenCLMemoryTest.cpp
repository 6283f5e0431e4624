/*
 * Tests the OpenCL memory layer against a pocl context. It covers how device, host and location
 * settings become cl_mem_flags, which image formats and sizes the runtime accepts, and how queue
 * commands move bytes between host vectors or pointers and buffers or images. Each test gets a
 * fresh context and a queue named "test" from SetUp. LogCapture records the log lines of a scope,
 * so tests can assert exactly which failures were logged. Several tests check that a refused
 * command logs one line and leaves both the device memory and the host vector as they were.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/core/LogCapture.h"
#include "fixtures/gpu/Pocl.h"
#include "gpu/Format.h"
#include "gpu/opencl/Context.h"
#include "gpu/opencl/Memory.h"
#include "gpu/opencl/Queue.h"

namespace velkor::lumivar::gpu::opencl {
namespace {

using testing::LogCapture;
using Bytes = std::vector<uint8_t>;

// Short names for the settings most tests use: device read or read-write access, unspecified host
// access, device-resident memory.
constexpr auto kRead = MEMORY_DEVICE_ACCESS_READ;
constexpr auto kReadWrite = MEMORY_DEVICE_ACCESS_READ_WRITE;
constexpr auto kAnyHost = MEMORY_HOST_ACCESS_UNSPECIFIED;
constexpr auto kDevice = MEMORY_LOCATION_DEVICE;

// Builds a deterministic byte pattern so misplaced bytes show up. Values wrap at 256; for example,
// with seed 1, byte 0 is 1, byte 1 is 8, and byte 256 is (1 + 1792 + 1) mod 256 = 2. The i >> 8
// term makes bytes 256 apart differ, so a read that is off by one whole block of 256 bytes is
// still caught.
Bytes Pattern(size_t size, uint8_t seed = 1) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

// Returns the text of a std::runtime_error thrown by the action. Other exception types propagate
// out. If nothing is thrown, it returns a sentinel, so a failed comparison shows "(nothing
// thrown)" instead of an empty string.
std::string ThrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

class OpenCLMemory : public ::testing::Test {
protected:
    // An ASSERT inside SetUp ends the test before the body runs, so no test dereferences a null
    // context.
    void SetUp() override {
        mContext = testing::CreatePoclContext();
        ASSERT_NE(mContext, nullptr);
        mQueue = mContext->CreateQueue("test");
    }

    // Read-write device image with no name and no initial data. ImagesInEveryFormat relies on the
    // empty name.
    std::unique_ptr<IImage2D> Image2D(glm::ivec2 size, eFormat format) {
        return mContext->CreateImage2D(size, format, kReadWrite, kAnyHost, kDevice);
    }

    // Writes bytes into a buffer through the queue's native handle (the layer has no buffer write).
    void FillBuffer(IBuffer& buffer, const Bytes& bytes) {
        // The static_cast assumes the queue came from the OpenCL context created in SetUp.
        auto* queue = static_cast<Queue*>(mQueue.get());
        // CL_TRUE makes the write blocking, so the bytes are in the buffer by the time FillBuffer
        // returns.
        ASSERT_EQ(clEnqueueWriteBuffer(queue->GetCLQueue(), testing::MemOf(buffer), CL_TRUE, 0, bytes.size(),
                                       bytes.data(), 0, nullptr, nullptr),
                  CL_SUCCESS);
    }

    // Members are destroyed in reverse order, so mQueue is released before the context that made
    // it.
    std::unique_ptr<IContext> mContext;
    std::unique_ptr<IQueue> mQueue;
};

// ---- Creation --------------------------------------------------------------------------------------

TEST_F(OpenCLMemory, FlagsOfEveryValidTriple) {
    // The tables are indexed by the numeric value of each enumeration. For example, d=2, h=1, l=1
    // expects CL_MEM_READ_WRITE | CL_MEM_HOST_READ_ONLY | CL_MEM_ALLOC_HOST_PTR.
    const cl_mem_flags device[] = {CL_MEM_READ_ONLY, CL_MEM_WRITE_ONLY, CL_MEM_READ_WRITE};
    const cl_mem_flags host[] = {0, CL_MEM_HOST_READ_ONLY, CL_MEM_HOST_WRITE_ONLY, CL_MEM_HOST_NO_ACCESS};
    const cl_mem_flags location[] = {0, CL_MEM_ALLOC_HOST_PTR, CL_MEM_USE_HOST_PTR};
    for (uint32_t d = 0; d < 3; ++d) {
        for (uint32_t h = 0; h < 4; ++h) {
            for (uint32_t l = 0; l < 3; ++l) {
                SCOPED_TRACE(::testing::Message() << "device " << d << " host " << h << " location " << l);
                const auto deviceAccess = static_cast<eMemoryDeviceAccess>(d);
                const auto hostAccess = static_cast<MemoryHostAccess>(h);
                const auto where = static_cast<eMemoryLocation>(l);
                EXPECT_EQ(MemoryFlags(deviceAccess, hostAccess, where), device[d] | host[h] | location[l]);
                // A fresh capture for each combination, so the log lines of one buffer never mix
                // with those of another.
                LogCapture log;
                auto buffer = mContext->CreateBuffer(256, deviceAccess, hostAccess, where, "b");
                ASSERT_NE(buffer, nullptr);
                // The getters return the requested settings even when the runtime refused the
                // buffer, because these checks run before the l == 2 branch.
                EXPECT_EQ(buffer->GetSize(), 256u);
                EXPECT_EQ(buffer->GetName(), "b");
                EXPECT_EQ(buffer->GetDeviceAccess(), deviceAccess);
                EXPECT_EQ(buffer->GetHostAccess(), hostAccess);
                EXPECT_EQ(buffer->GetMemoryLocation(), where);
                // Index 2 is CL_MEM_USE_HOST_PTR. The continue skips the native-flag query, which
                // needs a valid memory object.
                if (l == 2) {
                    // Using host memory without giving any: the runtime refuses.
                    EXPECT_FALSE(buffer->IsValid());
                    const std::vector<LogCapture::Line> expected{{core::LOG_CHANNEL_INFO, "CL buffer creation failed"}};
                    EXPECT_EQ(log.Lines(), expected);
                    continue;
                }
                ASSERT_TRUE(buffer->IsValid());
                EXPECT_TRUE(log.Lines().empty());
                // Reads the flags back from the runtime object, showing that the layer passes the
                // result of MemoryFlags through unchanged.
                EXPECT_EQ(testing::MemFlags(testing::MemOf(*buffer)), device[d] | host[h] | location[l]);
            }
        }
    }
}

// Validation order is device access, then host access, then location. Each call makes the earlier
// arguments valid so that the next check is the one that throws.
TEST_F(OpenCLMemory, OutOfRangeEnumerationsThrowInOrder) {
    LogCapture log;
    const auto badDevice = static_cast<eMemoryDeviceAccess>(3);
    const auto badHost = static_cast<MemoryHostAccess>(4);
    const auto badLocation = static_cast<eMemoryLocation>(3);
    EXPECT_EQ(ThrownText([&] { (void)mContext->CreateBuffer(16, badDevice, badHost, badLocation); }),
              "Unknown eMemoryDeviceAccess setting");
    EXPECT_EQ(ThrownText([&] { (void)mContext->CreateBuffer(16, kRead, badHost, badLocation); }),
              "Unknown MemoryHostAccess setting");
    EXPECT_EQ(ThrownText([&] { (void)mContext->CreateBuffer(16, kRead, kAnyHost, badLocation); }),
              "Unknown eMemoryLocation setting");
    // The device access is looked at before the format.
    EXPECT_EQ(ThrownText([&] { (void)mContext->CreateImage2D({4, 4}, FORMAT_BGRX16, badDevice, kAnyHost, kDevice); }),
              "Unknown eMemoryDeviceAccess setting");
    // With a valid device access, the unsupported format is what throws.
    EXPECT_EQ(ThrownText([&] { (void)mContext->CreateImage2D({4, 4}, FORMAT_BGRX16, kRead, kAnyHost, kDevice); }),
              "Unknown GPU format");
    EXPECT_EQ(ThrownText([&] {
                  (void)mContext->CreateImage1D(4, FORMAT_R16, kRead, kAnyHost, nullptr, badLocation);
              }),
              "Unknown eMemoryLocation setting");
    // Invalid settings throw before anything is logged.
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(OpenCLMemory, ImagesInEveryFormat) {
    // pocl: 1, 3, 6, 10, 13 make images; 4, 5, 8, 11, 12 are refused by the runtime; the rest by us.
    enum Outcome { VALID, REFUSED_BY_RUNTIME, UNKNOWN };
    // Indexed by the numeric eFormat value 0 to 14.
    const Outcome outcomes[] = {UNKNOWN, VALID, UNKNOWN, VALID, REFUSED_BY_RUNTIME, REFUSED_BY_RUNTIME, VALID, UNKNOWN,
                                REFUSED_BY_RUNTIME, UNKNOWN, VALID, REFUSED_BY_RUNTIME, REFUSED_BY_RUNTIME, VALID, UNKNOWN};
    for (uint32_t value = 0; value <= 14; ++value) {
        SCOPED_TRACE(value);
        const auto format = static_cast<eFormat>(value);
        LogCapture log;
        // Unknown formats throw before any image object exists.
        if (outcomes[value] == UNKNOWN) {
            EXPECT_EQ(ThrownText([&] { (void)Image2D({4, 2}, format); }), "Unknown GPU format");
            continue;
        }
        auto image = Image2D({4, 2}, format);
        EXPECT_EQ(image->GetFormat(), format);
        EXPECT_EQ(image->GetDimensions(), glm::ivec2(4, 2));
        EXPECT_EQ(image->GetReserved(), 0);
        // 4 × 2 = 8 pixels times the bytes per pixel. The size is reported even for images the
        // runtime refused.
        EXPECT_EQ(image->GetSize(), 8u * GetBytesPerPixel(format));
        EXPECT_EQ(image->GetName(), "");
        EXPECT_EQ(image->IsValid(), outcomes[value] == VALID);
        if (outcomes[value] == VALID) {
            EXPECT_TRUE(log.Lines().empty());
        } else {
            const std::vector<LogCapture::Line> expected{{core::LOG_CHANNEL_INFO, "CL Image2D creation failed"}};
            EXPECT_EQ(log.Lines(), expected);
        }
    }
    // 8 pixels × 2 bytes for R16 = 16.
    EXPECT_EQ(Image2D({4, 2}, FORMAT_R16)->GetSize(), 16u);
    // 4 × 2 × 2 = 16 voxels × 8 bytes for RGBA16 = 128.
    auto volume = mContext->CreateImage3D({4, 2, 2}, FORMAT_RGBA16, kRead, kAnyHost, nullptr, kDevice);
    EXPECT_EQ(volume->GetSize(), 128u);
}

TEST_F(OpenCLMemory, Image1DWidthLimitAndCopyFlag) {
    LogCapture log;
    // 16384 texels is the widest width accepted here; one more texel is refused by the runtime and
    // logged as a failed creation.
    auto widest = mContext->CreateImage1D(16384, FORMAT_R16, kRead, MEMORY_HOST_ACCESS_WRITE_ONLY, nullptr, kDevice);
    EXPECT_TRUE(widest->IsValid());
    EXPECT_TRUE(log.Lines().empty());
    auto tooWide = mContext->CreateImage1D(16385, FORMAT_R16, kRead, MEMORY_HOST_ACCESS_WRITE_ONLY, nullptr, kDevice);
    EXPECT_FALSE(tooWide->IsValid());
    const std::vector<LogCapture::Line> expected{{core::LOG_CHANNEL_INFO, "CL Image1D creation failed"}};
    EXPECT_EQ(log.Lines(), expected);

    // Initial data adds CL_MEM_COPY_HOST_PTR, for 1D and 3D only.
    const Bytes data = Pattern(64);
    // 32 R16 texels = 64 bytes, exactly the size of data.
    auto withData = mContext->CreateImage1D(32, FORMAT_R16, kRead, kAnyHost, data.data(), kDevice);
    auto without = mContext->CreateImage1D(32, FORMAT_R16, kRead, kAnyHost, nullptr, kDevice);
    // 2 × 2 × 2 RGBA16 voxels = 8 × 8 = 64 bytes, the same 64-byte pattern.
    auto volumeWithData = mContext->CreateImage3D({2, 2, 2}, FORMAT_RGBA16, kRead, kAnyHost, data.data(), kDevice);
    // The Image2D helper takes no initial data, so this image must not carry the copy flag.
    auto plane = Image2D({4, 4}, FORMAT_RGBA8);
    EXPECT_NE(testing::MemFlags(testing::MemOf(*withData)) & CL_MEM_COPY_HOST_PTR, 0u);
    EXPECT_EQ(testing::MemFlags(testing::MemOf(*without)) & CL_MEM_COPY_HOST_PTR, 0u);
    EXPECT_NE(testing::MemFlags(testing::MemOf(*volumeWithData)) & CL_MEM_COPY_HOST_PTR, 0u);
    EXPECT_EQ(testing::MemFlags(testing::MemOf(*plane)) & CL_MEM_COPY_HOST_PTR, 0u);

    // The initial data reads back.
    Bytes line(64, 0xEE);
    // Destination vectors start as 0xEE, so equality proves every byte came from the image.
    mQueue->ReadImage1D(*withData, line);
    EXPECT_EQ(line, data);
    Bytes volume(64, 0xEE);
    mQueue->ReadImage3D(*volumeWithData, volume);
    EXPECT_EQ(volume, data);
}

// ---- Transfers -------------------------------------------------------------------------------------

TEST_F(OpenCLMemory, WriteImage2DChangesOnlyTheRectangle) {
    // FORMAT_R16 gives 2 bytes per pixel.
    constexpr int kWidth = 64, kHeight = 16, kBpp = 2;
    // Two passes: rows packed tightly, then a row pitch of 74 bytes, which is a 64-byte row plus
    // 10 spare bytes.
    for (const std::optional<uint64_t> pitch : {std::optional<uint64_t>(), std::optional<uint64_t>(32 * kBpp + 10)}) {
        SCOPED_TRACE(pitch ? "with a row pitch" : "tightly packed");
        auto image = Image2D({kWidth, kHeight}, FORMAT_R16);
        const Bytes zeros(kWidth * kHeight * kBpp, 0);
        // Zero the whole image first, so every pixel outside the rectangle must still read 0.
        mQueue->WriteImage2D(*image, {0, 0}, {kWidth, kHeight}, zeros, 0, std::nullopt);
        // rowBytes = 32 pixels × 2 = 64. The step between source rows is 64 when packed, or the
        // 74-byte pitch.
        const uint64_t rowBytes = 32 * kBpp, step = pitch.value_or(rowBytes);
        // The source holds the 100-byte offset, three full steps and one last row: 356 bytes
        // packed, 386 with the pitch.
        const Bytes source = Pattern(100 + 3 * step + rowBytes);
        LogCapture log;
        // A 32 × 4 rectangle at (16, 8), taken from byte 100 of the source.
        mQueue->WriteImage2D(*image, {16, 8}, {32, 4}, source, 100, pitch);
        EXPECT_TRUE(log.Lines().empty());
        Bytes result(zeros.size(), 0xEE);
        mQueue->ReadImage2D(*image, result);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const bool inside = x >= 16 && x < 48 && y >= 8 && y < 12;
                for (int b = 0; b < kBpp; ++b) {
                    // For example, with the pitch, pixel (17, 9) byte 0 comes from source[100 + 74
                    // + 2] = source[176].
                    const uint8_t expected =
                        inside ? source[100 + (y - 8) * step + (x - 16) * kBpp + b] : uint8_t{0};
                    // ASSERT stops at the first wrong byte instead of reporting every later one.
                    ASSERT_EQ(result[(y * kWidth + x) * kBpp + b], expected) << "x " << x << " y " << y;
                }
            }
        }
    }
}

TEST_F(OpenCLMemory, ReadImage2DToPointerKeepsTheGapOfEachRow) {
    constexpr int kWidth = 5, kHeight = 3, kBpp = 4;
    auto image = Image2D({kWidth, kHeight}, FORMAT_RGBA8);
    const Bytes pixels = Pattern(kWidth * kHeight * kBpp);
    mQueue->WriteImage2D(*image, {0, 0}, {kWidth, kHeight}, pixels, 0, std::nullopt);
    // RGBA8: a row is 5 × 4 = 20 bytes, so the pitch is 27 with a 7-byte gap.
    const size_t pitch = kWidth * kBpp + 7;
    // 27 × 3 = 81 bytes pre-filled with 0xEE, so any write into the gaps would be visible.
    Bytes destination(pitch * kHeight, 0xEE);
    mQueue->ReadImage2DToPointer(*image, destination.data(), pitch);
    for (int y = 0; y < kHeight; ++y) {
        EXPECT_EQ(Bytes(destination.begin() + y * pitch, destination.begin() + y * pitch + kWidth * kBpp),
                  Bytes(pixels.begin() + y * kWidth * kBpp, pixels.begin() + (y + 1) * kWidth * kBpp));
        EXPECT_EQ(Bytes(destination.begin() + y * pitch + kWidth * kBpp, destination.begin() + (y + 1) * pitch),
                  Bytes(7, 0xEE));
    }
    Bytes packed(kWidth * kHeight * kBpp, 0xEE);
    // Without a pitch, rows land packed at width × 4 bytes, exactly the layout that was written.
    mQueue->ReadImage2DToPointer(*image, packed.data(), std::nullopt);
    EXPECT_EQ(packed, pixels);
}

TEST_F(OpenCLMemory, ReadBufferWithAndWithoutCount) {
    auto buffer = mContext->CreateBuffer(64, kReadWrite, kAnyHost, kDevice);
    const Bytes content = Pattern(64);
    FillBuffer(*buffer, content);
    // The vector is one byte longer than the buffer. Without a count, only the buffer's 64 bytes
    // are read, and byte 64 keeps 0xEE.
    Bytes whole(65, 0xEE);
    mQueue->ReadBuffer(*buffer, whole, std::nullopt);
    EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 64), content);
    EXPECT_EQ(whole[64], 0xEE);
    Bytes part(64, 0xEE);
    // With a count of 10, only the first 10 bytes are read.
    mQueue->ReadBuffer(*buffer, part, 10);
    EXPECT_EQ(Bytes(part.begin(), part.begin() + 10), Bytes(content.begin(), content.begin() + 10));
    EXPECT_EQ(part[10], 0xEE);
    Bytes raw(64, 0xEE);
    // Without a count, the pointer read copies the whole 64-byte buffer.
    mQueue->ReadBufferToPointer(*buffer, raw.data(), std::nullopt);
    EXPECT_EQ(raw, content);
}

TEST_F(OpenCLMemory, FillImage2DPlacesComponentsByChannelOrder) {
    // BGRA8 stores blue, green, red, alpha, so the colour vec4(1, 0, 0, 1) (opaque red) becomes
    // the bytes 0, 0, 255, 255.
    auto image = Image2D({3, 2}, FORMAT_BGRA8);
    mQueue->FillImage2D(*image, glm::vec4(1, 0, 0, 1));
    // Finish waits for the fill to complete before the read.
    mQueue->Finish();
    Bytes pixels(3 * 2 * 4, 0xEE);
    mQueue->ReadImage2D(*image, pixels);
    for (size_t i = 0; i < pixels.size(); i += 4)
        EXPECT_EQ(Bytes(pixels.begin() + i, pixels.begin() + i + 4), (Bytes{0, 0, 255, 255}));
}

// F1: every vector operation checks that the vector holds what the command touches. With exactly
// enough bytes it works; with one byte less it is refused, logged, and the vector is untouched.
TEST_F(OpenCLMemory, ShortHostVectorsAreRefused) {
    auto plane = Image2D({8, 4}, FORMAT_RGBA8);          // 128 bytes
    auto line = mContext->CreateImage1D(16, FORMAT_R16, kReadWrite, kAnyHost, nullptr, kDevice); // 32
    auto volume = mContext->CreateImage3D({2, 2, 2}, FORMAT_RGBA16, kReadWrite, kAnyHost, nullptr, kDevice); // 64
    auto buffer = mContext->CreateBuffer(48, kReadWrite, kAnyHost, kDevice);
    FillBuffer(*buffer, Pattern(48));

    // needed is the smallest vector length the command accepts; reads marks read commands.
    struct Case {
        const char* name;
        size_t needed;
        std::function<void(Bytes&)> run;
        const char* failure;
        bool reads;
    };
    // The writes come before the reads, so the images hold 0x5A when they are read back. For
    // "packed at 5": a 3-pixel RGBA8 row is 12 bytes, so 5 + 2 × 12 + 12 = 41. For "pitch 20 at
    // 3": 4 pixels make 16 bytes, so 3 + 2 × 20 + 16 = 59; the last row needs only its own bytes,
    // not a full pitch.
    const Case cases[] = {
        {"WriteImage3D", 64, [&](Bytes& v) { mQueue->WriteImage3D(*volume, v); }, "CL enqueue write image failed", false},
        {"WriteImage1D", 32, [&](Bytes& v) { mQueue->WriteImage1D(*line, v); }, "CL enqueue write image failed", false},
        {"WriteImage2D packed at 5", 5 + 2 * 12 + 12,
         [&](Bytes& v) { mQueue->WriteImage2D(*plane, {1, 1}, {3, 3}, v, 5, std::nullopt); },
         "CL enqueue write image failed", false},
        {"WriteImage2D pitch 20 at 3", 3 + 2 * 20 + 16,
         [&](Bytes& v) { mQueue->WriteImage2D(*plane, {4, 1}, {4, 3}, v, 3, 20); }, "CL enqueue write image failed",
         false},
        {"ReadBuffer whole", 48, [&](Bytes& v) { mQueue->ReadBuffer(*buffer, v, std::nullopt); },
         "CL enqueue read buffer failed", true},
        {"ReadBuffer count", 20, [&](Bytes& v) { mQueue->ReadBuffer(*buffer, v, 20); }, "CL enqueue read buffer failed",
         true},
        {"ReadImage3D", 64, [&](Bytes& v) { mQueue->ReadImage3D(*volume, v); }, "CL enqueue read image failed", true},
        {"ReadImage2D", 128, [&](Bytes& v) { mQueue->ReadImage2D(*plane, v); }, "CL enqueue read image failed", true},
        {"ReadImage1D", 32, [&](Bytes& v) { mQueue->ReadImage1D(*line, v); }, "CL enqueue read image failed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            LogCapture log;
            // Writes store 0x5A; reads start from 0xA5 and must bring the stored bytes.
            const uint8_t fill = c.reads ? 0xA5 : 0x5A;
            Bytes exact(c.needed, fill);
            c.run(exact);
            EXPECT_TRUE(log.Lines().empty());
            // The command never resizes the vector.
            EXPECT_EQ(exact.size(), c.needed);
            // A read must have replaced at least some of the 0xA5 fill with stored bytes.
            if (c.reads)
                EXPECT_NE(exact, Bytes(c.needed, fill));
        }
        {
            LogCapture log;
            // One byte short. The 0x5A fill lets the test confirm that a refused read left the
            // vector alone.
            Bytes shortVector(c.needed - 1, 0x5A);
            c.run(shortVector);
            const std::vector<LogCapture::Line> expected{{core::LOG_CHANNEL_INFO, c.failure}};
            EXPECT_EQ(log.Lines(), expected);
            EXPECT_EQ(shortVector, Bytes(c.needed - 1, 0x5A));
        }
    }
}

TEST_F(OpenCLMemory, RefusedRectanglesIssueNothing) {
    auto plane = Image2D({8, 4}, FORMAT_RGBA8);
    // Zero the plane, so the final read proves that none of the refused writes reached it.
    const Bytes zeros(128, 0);
    mQueue->WriteImage2D(*plane, {0, 0}, {8, 4}, zeros, 0, std::nullopt);
    // 4096 bytes is more than any case needs, so each refusal comes from the rectangle or pitch
    // check and not from the vector length.
    const Bytes big(4096, 0x77);
    struct Case {
        const char* name;
        glm::ivec2 origin, size;
        std::optional<uint64_t> pitch;
    };
    const Case cases[] = {
        {"negative x", {-1, 0}, {2, 2}, std::nullopt}, {"negative y", {0, -1}, {2, 2}, std::nullopt},
        {"zero width", {0, 0}, {0, 2}, std::nullopt},  {"negative height", {0, 0}, {2, -2}, std::nullopt},
        {"pitch below a row", {0, 0}, {4, 2}, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        mQueue->WriteImage2D(*plane, c.origin, c.size, big, 0, c.pitch);
        const std::vector<LogCapture::Line> expected{{core::LOG_CHANNEL_INFO, "CL enqueue write image failed"}};
        EXPECT_EQ(log.Lines(), expected);
    }
    Bytes after(128, 0xEE);
    mQueue->ReadImage2D(*plane, after);
    EXPECT_EQ(after, zeros);

    LogCapture log;
    Bytes destination(4096, 0xEE);
    // A row of the 8-pixel plane is 32 bytes, so a pitch of 31 is refused and the destination
    // keeps its 0xEE bytes.
    mQueue->ReadImage2DToPointer(*plane, destination.data(), 31);
    const std::vector<LogCapture::Line> expected{{core::LOG_CHANNEL_INFO, "CL enqueue read image failed"}};
    EXPECT_EQ(log.Lines(), expected);
    EXPECT_EQ(destination, Bytes(4096, 0xEE));
}

TEST_F(OpenCLMemory, WrappedQueueLogsEveryCommand) {
    // The wrapped handle is not a queue this context created, so each enqueue below fails and is
    // logged.
    std::unique_ptr<IQueue> wrapped = mContext->WrapExternalQueue(0x1234, "outside");
    EXPECT_EQ(wrapped->GetName(), "outside");
    auto plane = Image2D({2, 2}, FORMAT_RGBA8);
    auto buffer = mContext->CreateBuffer(16, kReadWrite, kAnyHost, kDevice);
    LogCapture log;
    Bytes bytes(16, 0);
    wrapped->WriteImage2D(*plane, {0, 0}, {2, 2}, bytes, 0, std::nullopt);
    wrapped->ReadImage2D(*plane, bytes);
    wrapped->ReadBuffer(*buffer, bytes, std::nullopt);
    wrapped->FillImage2D(*plane, glm::vec4(0));
    wrapped->Barrier();
    wrapped->Flush();
    wrapped->Finish();
    const std::vector<LogCapture::Line> expected{{core::LOG_CHANNEL_INFO, "CL enqueue write image failed"},
                                                 {core::LOG_CHANNEL_INFO, "CL enqueue read image failed"},
                                                 {core::LOG_CHANNEL_INFO, "CL enqueue read buffer failed"},
                                                 {core::LOG_CHANNEL_INFO, "CL enqueue fill image failed"}};
    // Barrier, Flush and Finish add no log lines; only the four transfer and fill commands log.
    EXPECT_EQ(log.Lines(), expected);
}

} // namespace
} // namespace velkor::lumivar::gpu::opencl
