// CUDA buffers, images and the queue's transfers on the fake driver, which keeps every array's bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "CudaTestSupport.h"
#include "gpu/Format.h"
#include "gpu/cuda/Memory.h"
#include "gpu/cuda/Queue.h"

namespace velkor::lumivar::gpu::cuda {
namespace {

using testing::CudaHost;

// Fixture with one owned context and one queue. The logs are cleared at the end of SetUp, so every
// test's message and call checks see only its own work.
class CudaMemory : public testing::CudaBackendTest {
protected:
    void SetUp() override {
        CudaBackendTest::SetUp();
        // When the base fixture skips the test, nothing below runs, and context and queue stay
        // null.
        if (IsSkipped())
            return;
        context = OwnContext();
        ASSERT_NE(context, nullptr);
        queue = context->CreateQueue("q");
        // Clearing both logs after the queue is made keeps the context's and queue's creation
        // calls and messages out of every test's counts.
        log->Clear();
        fake->clear_log();
    }
    void TearDown() override {
        // The queue is released before the context it came from, and the base teardown runs last.
        queue.reset();
        context.reset();
        CudaBackendTest::TearDown();
    }

    // The reference dynamic_cast throws std::bad_cast for an image that is not an ImageObject, so
    // these helpers take only this backend's images.
    static CUarray ArrayOf(const IImage& image) { return dynamic_cast<const ImageObject&>(image).GetArray(); }
    // Looks the image's array up in the fake driver. When the fake has no such array, the
    // expectation fails without stopping the test and the record stays zeroed.
    FakeCudaArray Array(const IImage& image) const {
        FakeCudaArray info{};
        EXPECT_NE(fake->array(ArrayOf(image), &info), 0);
        return info;
    }
    // Copies the bytes the fake stores for the array, so later changes to the image don't alter
    // the copy.
    std::vector<uint8_t> Bytes(const IImage& image) const {
        const FakeCudaArray info = Array(image);
        return {info.bytes, info.bytes + info.size};
    }
    // Writes straight into the fake's storage through the record's pointer, bypassing the queue.
    // The record being const doesn't stop writes to the bytes it points at.
    void SetBytes(const IImage& image, uint8_t value) const {
        const FakeCudaArray info = Array(image);
        std::fill(info.bytes, info.bytes + info.size, value);
    }
    // Every driver call since the log was cleared succeeded, but the one the test made fail.
    void ExpectOneFailedCall(const std::string& entry) const {
        int failed = 0;
        // Checks each recorded call. Every one that didn't return CUDA_SUCCESS must be the named
        // entry, and exactly one such call must exist.
        for (const testing::FakeCudaCallRecord& call : fake->Calls()) {
            if (call.result != CUDA_SUCCESS) {
                EXPECT_EQ(call.entry, entry);
                ++failed;
            }
        }
        EXPECT_EQ(failed, 1) << entry;
    }

    // Set by SetUp; stays null when the test is skipped.
    std::shared_ptr<IContext> context;
    std::unique_ptr<IQueue> queue;
};

// Each row gives the access a 2D, 1D or 3D image is made with and what the fake driver must then
// hold: a texture object for read, a surface object plus surface load/store array flags for write
// and read-write, and no native handle for any other access value.
TEST_F(CudaMemory, ImagesGetTheObjectTheirKindAndAccessCallFor) {
    struct Row {
        std::string kind;
        std::function<std::unique_ptr<IImage>()> make;
        bool texture;
        bool surface;
        // Compared only for texture rows. Surface rows leave it value-initialised.
        CUfilter_mode filter;
        unsigned flags;
        // Flags expected on the array itself, apart from the texture flags above.
        unsigned arrayFlags;
    };
    // 2D reads sample by point with plain coordinates. The 1D and 3D read rows expect linear
    // filtering over normalized coordinates.
    const std::vector<Row> rows{
        {"2D read", [&] { return context->CreateImage2D({8, 4}, FORMAT_R16, MEMORY_DEVICE_ACCESS_READ, {}, {}); }, true,
         false, CU_TR_FILTER_MODE_POINT, 0, 0},
        {"2D write", [&] { return context->CreateImage2D({8, 4}, FORMAT_RGBA8, MEMORY_DEVICE_ACCESS_WRITE, {}, {}); },
         false, true, {}, 0, CUDA_ARRAY3D_SURFACE_LDST},
        {"2D read-write",
         [&] { return context->CreateImage2D({8, 4}, FORMAT_RGBA16, MEMORY_DEVICE_ACCESS_READ_WRITE, {}, {}); }, false,
         true, {}, 0, CUDA_ARRAY3D_SURFACE_LDST},
        {"2D other", [&] { return context->CreateImage2D({8, 4}, FORMAT_R8, eMemoryDeviceAccess(7), {}, {}); }, false,
         false, {}, 0, 0},
        {"1D read",
         [&] { return context->CreateImage1D(16, FORMAT_R16, MEMORY_DEVICE_ACCESS_READ, {}, nullptr, {}); }, true,
         false, CU_TR_FILTER_MODE_LINEAR, CU_TRSF_NORMALIZED_COORDINATES, 0},
        {"3D read",
         [&] { return context->CreateImage3D({4, 4, 4}, FORMAT_RGBA16, MEMORY_DEVICE_ACCESS_READ, {}, nullptr, {}); },
         true, false, CU_TR_FILTER_MODE_LINEAR, CU_TRSF_NORMALIZED_COORDINATES, 0},
    };
    for (const Row& row : rows) {
        std::unique_ptr<IImage> image = row.make();
        EXPECT_TRUE(image->IsValid()) << row.kind;
        EXPECT_EQ(Array(*image).flags, row.arrayFlags) << row.kind;
        // The array's channel count must follow the format, e.g. four for RGBA8.
        EXPECT_EQ(Array(*image).channels, GetChannelCount(image->GetFormat())) << row.kind;
        void* handle = image->GetNativeHandle();
        // The row with access value 7 must give no handle at all and is checked no further.
        if (!row.texture && !row.surface) {
            EXPECT_EQ(handle, nullptr) << row.kind;
            continue;
        }
        ASSERT_NE(handle, nullptr) << row.kind;
        // The native handle points at the 64-bit object id. The fake resolves that id as a texture
        // or a surface, and only the lookup the row names may succeed.
        const unsigned long long id = *static_cast<unsigned long long*>(handle);
        FakeCudaTexture texture{};
        FakeCudaSurface surface{};
        EXPECT_EQ(fake->texture(id, &texture) != 0, row.texture) << row.kind;
        EXPECT_EQ(fake->surface(id, &surface) != 0, row.surface) << row.kind;
        if (row.texture) {
            EXPECT_EQ(texture.resource.resType, CU_RESOURCE_TYPE_ARRAY);
            EXPECT_EQ(texture.resource.res.array.hArray, ArrayOf(*image));
            for (CUaddress_mode mode : texture.texture.addressMode)
                EXPECT_EQ(mode, CU_TR_ADDRESS_MODE_CLAMP) << row.kind;
            EXPECT_EQ(texture.texture.filterMode, row.filter) << row.kind;
            EXPECT_EQ(texture.texture.flags, row.flags) << row.kind;
        } else {
            // Surface rows check only that the surface is bound to the image's own array.
            EXPECT_EQ(surface.resource.res.array.hArray, ArrayOf(*image));
        }
    }
}

TEST_F(CudaMemory, RefusedFormatsAndAccessThrowBeforeAnythingIsCreated) {
    // Runs make and requires a std::runtime_error with exactly this text. Returning without a
    // throw counts as a failure of its own.
    const auto throws = [](const std::function<void()>& make, const std::string& text) {
        try {
            make();
            ADD_FAILURE() << "no exception, expected " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    // The 3D text names 1D images and comes before the format check.
    throws([&] { context->CreateImage3D({2, 2, 2}, FORMAT_BGRX16, MEMORY_DEVICE_ACCESS_WRITE, {}, nullptr, {}); },
           "Write access unsupported for CUDA Image1D implementation");
    throws([&] { context->CreateImage1D(2, FORMAT_R8, MEMORY_DEVICE_ACCESS_READ_WRITE, {}, nullptr, {}); },
           "Write access unsupported for CUDA Image1D implementation");
    // Each of these numeric format values must be refused as unknown, even with read access.
    for (int format : {0, 2, 7, 9, 14})
        throws([&] { context->CreateImage2D({2, 2}, eFormat(format), MEMORY_DEVICE_ACCESS_READ, {}, {}); },
               "Unknown GPU format");
    // No driver call since SetUp cleared the fake's log, so every refusal came before any driver
    // work.
    EXPECT_EQ(fake->call_count(), 0u);
}

// Three-channel formats pass the library's own checks, but the fake driver refuses their arrays.
// Creation therefore returns an invalid object instead of throwing.
TEST_F(CudaMemory, ThreeChannelImagesAreRefusedByTheDriverAndInvalid) {
    for (eFormat format : {FORMAT_RGB8, FORMAT_RGB16}) {
        log->Clear();
        auto image = context->CreateImage2D({4, 4}, format, MEMORY_DEVICE_ACCESS_READ, {}, {});
        EXPECT_FALSE(image->IsValid());
        EXPECT_EQ(image->GetNativeHandle(), nullptr);
        ASSERT_EQ(log->Messages(core::LOG_CHANNEL_INFO).size(), 1u);
        // rfind with position 0 is a prefix test: the line must start with the creation text
        // followed by a driver error name.
        EXPECT_EQ(log->Messages(core::LOG_CHANNEL_INFO)[0].rfind("CUDA Image2D creation failed: CUDA_ERROR_", 0), 0u);
    }
}

// Each row makes one driver entry fail with CUDA_ERROR_OUT_OF_MEMORY during one creation. The
// object must come back invalid with no handle and log exactly one line. Once destroyed, it must
// leave only the fixture's own driver objects alive.
TEST_F(CudaMemory, EachFailedCreationCallLeavesAnInvalidObjectAndItsLine) {
    struct Row {
        std::string entry;
        std::string line;
        std::function<std::unique_ptr<IBuffer>()> make;
    };
    // 512 bytes: enough for the 4 x 4 x 4 RGBA16 cube (64 texels x 8 bytes) and more than the 16
    // bytes the eight-texel R16 line needs.
    std::vector<uint8_t> lut(4 * 4 * 4 * 8, 7);
    const auto image2D = [&](eMemoryDeviceAccess access) {
        // access is captured by value because the returned lambda runs after image2D has returned.
        // A reference to the parameter would dangle by then.
        return [&, access] { return std::unique_ptr<IBuffer>(context->CreateImage2D({8, 4}, FORMAT_R16, access, {}, {})); };
    };
    const auto image1D = [&] {
        return std::unique_ptr<IBuffer>(context->CreateImage1D(8, FORMAT_R16, MEMORY_DEVICE_ACCESS_READ, {}, lut.data(), {}));
    };
    const auto image3D = [&] {
        return std::unique_ptr<IBuffer>(
            context->CreateImage3D({4, 4, 4}, FORMAT_RGBA16, MEMORY_DEVICE_ACCESS_READ, {}, lut.data(), {}));
    };
    // Write and read-write 2D images fail at cuArray3DCreate_v2 and read images at
    // cuArrayCreate_v2. The 1D and 3D rows also cover the upload of their initial data.
    const std::vector<Row> rows{
        {"cuMemAlloc_v2", "CUDA buffer creation failed",
         [&] { return context->CreateBuffer(64, MEMORY_DEVICE_ACCESS_WRITE, {}, {}); }},
        {"cuCtxPushCurrent_v2", "CUDA buffer creation failed",
         [&] { return context->CreateBuffer(64, MEMORY_DEVICE_ACCESS_WRITE, {}, {}); }},
        {"cuArrayCreate_v2", "CUDA Image2D creation failed", image2D(MEMORY_DEVICE_ACCESS_READ)},
        {"cuTexObjectCreate", "CUDA Image2D creation failed", image2D(MEMORY_DEVICE_ACCESS_READ)},
        {"cuArray3DCreate_v2", "CUDA Image2D creation failed", image2D(MEMORY_DEVICE_ACCESS_WRITE)},
        {"cuSurfObjectCreate", "CUDA Image2D creation failed", image2D(MEMORY_DEVICE_ACCESS_READ_WRITE)},
        {"cuArrayCreate_v2", "CUDA Image1D creation failed", image1D},
        {"cuTexObjectCreate", "CUDA Image1D creation failed", image1D},
        {"cuMemcpyHtoA_v2", "CUDA Image1D creation failed", image1D},
        {"cuArray3DCreate_v2", "CUDA Image3D creation failed", image3D},
        {"cuTexObjectCreate", "CUDA Image3D creation failed", image3D},
        {"cuMemcpy3D_v2", "CUDA Image3D creation failed", image3D},
    };
    for (const Row& row : rows) {
        log->Clear();
        fake->clear_log();
        // The logs are cleared first so the previous row's calls and lines stay out of this row's
        // checks.
        fake->fail(row.entry.c_str(), CUDA_ERROR_OUT_OF_MEMORY, 0, 1);
        std::unique_ptr<IBuffer> object = row.make();
        EXPECT_FALSE(object->IsValid()) << row.entry;
        EXPECT_EQ(object->GetNativeHandle(), nullptr) << row.entry;
        EXPECT_EQ(log->Messages(core::LOG_CHANNEL_INFO),
                  std::vector<std::string>{row.line + ": CUDA_ERROR_OUT_OF_MEMORY"})
            << row.entry;
        // The object is destroyed before the checks, so LiveObjects shows whether its partly made
        // resources were released.
        object.reset();
        ExpectOneFailedCall(row.entry);
        // What stays alive is the fixture's context plus its queue's stream and event.
        EXPECT_EQ(fake->LiveObjects(), "1 context, 1 stream, 1 event") << row.entry;
    }
}

// When the stream or the event can't be made, the queue must still exist on the default (null)
// stream, log one line, finish without error and leave nothing behind.
TEST_F(CudaMemory, AFailedQueueCreationWorksOnTheDefaultStream) {
    for (const char* entry : {"cuStreamCreate", "cuEventCreate"}) {
        log->Clear();
        fake->fail(entry, CUDA_ERROR_OUT_OF_MEMORY, 0, 1);
        auto failed = context->CreateQueue("failed");
        EXPECT_EQ(dynamic_cast<Queue&>(*failed).GetStream(), nullptr) << entry;
        EXPECT_EQ(log->Messages(core::LOG_CHANNEL_INFO),
                  std::vector<std::string>{"CUDA queue creation failed: CUDA_ERROR_OUT_OF_MEMORY"});
        failed->Finish();
        failed.reset();
        EXPECT_EQ(fake->LiveObjects(), "1 context, 1 stream, 1 event") << entry;
    }
}

// A queue wrapped from an outside value has a null stream and makes no driver call for Barrier or
// Flush.
TEST_F(CudaMemory, AWrappedQueueWorksOnTheDefaultStreamAndItsBarrierDoesNothing) {
    auto wrapped = context->WrapExternalQueue(1234, "wrapped");
    EXPECT_EQ(wrapped->GetName(), "wrapped");
    EXPECT_EQ(dynamic_cast<Queue&>(*wrapped).GetStream(), nullptr);
    fake->clear_log();
    wrapped->Barrier();
    wrapped->Flush();
    EXPECT_EQ(fake->call_count(), 0u);
    // An own queue's barrier records its event on its stream and makes the stream wait for it.
    queue->Barrier();
    // The owned queue's barrier is bracketed by a push and a pop of the context.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"cuCtxPushCurrent_v2", "cuEventRecord", "cuStreamWaitEvent",
                                                   "cuCtxPopCurrent_v2"}));
    wrapped.reset();
    // Releasing the wrapped queue destroys no stream, since it holds none.
    EXPECT_EQ(fake->CallCount("cuStreamDestroy_v2"), 0);
}

// The wrapper must report the outside object's size and pointer, be read-only, and leave the
// memory allocated when it goes away.
TEST_F(CudaMemory, AWrappedBufferTakesTheOutsidePointerAndNeverFreesIt) {
    class Outside final : public IExternalMemory {
    public:
        // Returns the address of the stored device pointer, the same shape as a native buffer
        // handle: a pointer to a 64-bit device address.
        void* GetNativeHandle() const override { return const_cast<unsigned long long*>(&pointer); }
        uint64_t GetSize() const override { return 32; }
        unsigned long long pointer = 0;
    };
    // The backing buffer gives the fake real bytes behind the pointer, and it stays alive until
    // the test ends.
    auto backing = context->CreateBuffer(32, MEMORY_DEVICE_ACCESS_READ_WRITE, {}, {});
    auto outside = std::make_shared<Outside>();
    outside->pointer = *static_cast<unsigned long long*>(backing->GetNativeHandle());
    fake->clear_log();
    {
        auto wrapped = context->WrapExternalBuffer(outside, "w");
        EXPECT_TRUE(wrapped->IsValid());
        EXPECT_EQ(wrapped->GetSize(), 32u);
        EXPECT_EQ(wrapped->GetMemoryLocation(), MEMORY_LOCATION_DEVICE);
        // A wrapped buffer is read-only for both device and host.
        EXPECT_EQ(wrapped->GetDeviceAccess(), MEMORY_DEVICE_ACCESS_READ);
        EXPECT_EQ(wrapped->GetHostAccess(), MEMORY_HOST_ACCESS_READ_ONLY);
        EXPECT_EQ(*static_cast<unsigned long long*>(wrapped->GetNativeHandle()), outside->pointer);
        size_t available = 0;
        // The fake's view of device memory at that address. It is filled with 0 to 31 directly, so
        // the read below doesn't depend on the queue's write path.
        unsigned char* bytes = fake->memory(outside->pointer, &available);
        ASSERT_NE(bytes, nullptr);
        for (size_t i = 0; i < 32; ++i)
            bytes[i] = static_cast<unsigned char>(i);
        std::vector<uint8_t> read(32, 0xEE);
        queue->ReadBuffer(*wrapped, read, std::nullopt);
        // The last byte shows all 32 bytes were copied, not just a prefix.
        EXPECT_EQ(read[31], 31);
    }
    // The count covers only calls since clear_log, and the backing buffer is still alive, so a
    // free here could only come from the wrapper.
    EXPECT_EQ(fake->CallCount("cuMemFree_v2"), 0);
}

// Each row fills a 3 x 2 image, and all six pixels must equal the row's pixel bytes.
TEST_F(CudaMemory, FillsAreClampedTruncatedAndInComponentOrder) {
    struct Row {
        eFormat format;
        glm::vec4 colour;
        std::vector<uint8_t> pixel; // in memory order
    };
    // Low byte first: u16(32767) gives {0xFF, 0x7F}.
    const auto u16 = [](uint16_t v) { return std::vector<uint8_t>{uint8_t(v & 0xFF), uint8_t(v >> 8)}; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0.5 x 255 = 127.5 truncates to 127, and 0.5 x 65535 gives 32767. Values above 1 clamp to the
    // maximum, while negatives and NaN give 0. For BGRA8 the colour's first component lands in the
    // first byte.
    const std::vector<Row> rows{
        {FORMAT_R8, {0.5f, 0, 0, 1}, {127}},
        {FORMAT_R16, {0.5f, 0, 0, 1}, u16(32767)},
        {FORMAT_BGRA8, {1, 0, 0, 1}, {255, 0, 0, 255}},
        {FORMAT_RGBA8, {1.5f, -0.2f, nan, 1}, {255, 0, 0, 255}},
        {FORMAT_RGBA16, {1, 1, 1, 1}, {255, 255, 255, 255, 255, 255, 255, 255}},
        {FORMAT_R16, {-1, 0, 0, 0}, u16(0)},
    };
    for (const Row& row : rows) {
        auto image = context->CreateImage2D({3, 2}, row.format, MEMORY_DEVICE_ACCESS_READ, {}, {});
        queue->FillImage2D(*image, row.colour);
        const std::vector<uint8_t> bytes = Bytes(*image);
        // Six pixels of the row's size, e.g. 6 x 8 = 48 bytes for RGBA16.
        ASSERT_EQ(bytes.size(), 6 * row.pixel.size());
        for (size_t i = 0; i < bytes.size(); ++i)
            EXPECT_EQ(bytes[i], row.pixel[i % row.pixel.size()]) << row.format << " byte " << i;
    }
    auto rgb = context->CreateImage2D({3, 2}, FORMAT_RGB8, MEMORY_DEVICE_ACCESS_READ, {}, {});
    // The three-channel image failed to create, so filling it throws.
    EXPECT_THROW(queue->FillImage2D(*rgb, {1, 1, 1, 1}), std::runtime_error);
    // Not bracketed: an own context has no host to ask.
    EXPECT_EQ(log->Messages(core::LOG_CHANNEL_ERROR), std::vector<std::string>{});
}

// With a host-owned context, a 32 x 4 rectangle written at (16, 8) into a 64 x 16 R16 image must
// change only those pixels and call the host's begin and end once each. Data one byte short, or a
// rectangle reaching past the image, must be refused.
TEST_F(CudaMemory, ARectangleUploadChangesOnlyItsRectangleInsideOneHostUse) {
    const CUcontext native = fake->CreatePoppedContext();
    auto host = CudaHost(native);
    {
        // Everything made from the hosted context lives in this block, so it is gone before the
        // native context is destroyed at the end.
        std::shared_ptr<IContext> hosted = Context::CreateFromHost(host);
        auto hostQueue = hosted->CreateQueue("h");
        const int width = 64;
        const int height = 16;
        const uint32_t bpp = 2;
        auto image = hosted->CreateImage2D({width, height}, FORMAT_R16, MEMORY_DEVICE_ACCESS_READ, {}, {});
        // Runs once with tightly packed source rows (32 pixels x 2 = 64 bytes) and once with a
        // 74-byte pitch whose extra 10 bytes per row are skipped.
        for (std::optional<uint64_t> pitch : {std::optional<uint64_t>(), std::optional<uint64_t>(32 * bpp + 10)}) {
            SetBytes(*image, 0xAA);
            const uint64_t rowBytes = pitch.value_or(32 * bpp);
            // Exactly enough: a 100-byte offset, three full rows and the 64 bytes the last row
            // reads. With the pitch that is 100 + 3 x 74 + 64 = 386.
            std::vector<uint8_t> data(100 + 3 * rowBytes + 32 * bpp);
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<uint8_t>(i * 7 + 1);
            const int begins = host->Begins();
            hostQueue->WriteImage2D(*image, {16, 8}, {32, 4}, data, 100, pitch);
            EXPECT_EQ(host->Begins(), begins + 1);
            EXPECT_EQ(host->Ends(), begins + 1);
            const std::vector<uint8_t> bytes = Bytes(*image);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width * static_cast<int>(bpp); ++x) {
                    // Inside means rows 8 to 11 and byte columns 32 to 95 (pixels 16 to 47). For y
                    // = 9 and x = 40 the source byte is data[100 + rowBytes + 8]. The image itself
                    // is packed at 128 bytes per row.
                    const bool inside = y >= 8 && y < 12 && x >= 16 * int(bpp) && x < 48 * int(bpp);
                    const uint8_t expected =
                        inside ? data[100 + (y - 8) * rowBytes + (x - 16 * bpp)] : uint8_t(0xAA);
                    ASSERT_EQ(bytes[size_t(y * width * int(bpp) + x)], expected) << x << "," << y;
                }
            }
            // One byte short of the last row: refused, nothing copied.
            std::vector<uint8_t> shorter(data.begin(), data.end() - 1);
            fake->clear_log();
            log->Clear();
            hostQueue->WriteImage2D(*image, {16, 8}, {32, 4}, shorter, 100, pitch);
            // No 2D copy is attempted.
            EXPECT_EQ(fake->CallCount("cuMemcpy2D_v2"), 0);
            EXPECT_EQ(log->Messages(core::LOG_CHANNEL_INFO), std::vector<std::string>{"CUDA write image failed"});
        }
        // Fills are not bracketed: only the rectangle upload asks the host.
        const int begins = host->Begins();
        hostQueue->FillImage2D(*image, {0.5f, 0, 0, 1});
        EXPECT_EQ(host->Begins(), begins);
        // Outside the image: refused too.
        std::vector<uint8_t> data(64 * 16 * 2);
        log->Clear();
        // Width 32 from x = 40 would end at 72, past the image's 64 pixels.
        hostQueue->WriteImage2D(*image, {40, 8}, {32, 4}, data, 0, std::nullopt);
        EXPECT_EQ(log->Messages(core::LOG_CHANNEL_INFO), std::vector<std::string>{"CUDA write image failed"});
    }
    // The native context is destroyed only after the hosted context and its objects are gone.
    fake->cuCtxDestroy_v2(native);
}

TEST_F(CudaMemory, ReadsKeepTheDestinationsPaddingAndRefuseWhatDoesNotFit) {
    const int width = 5;
    const int height = 3;
    auto image = context->CreateImage2D({width, height}, FORMAT_RGBA8, MEMORY_DEVICE_ACCESS_READ, {}, {});
    const FakeCudaArray info = Array(*image);
    // Array bytes are numbered from 1, so byte x of row y holds y x 20 + x + 1 (the image has 5
    // RGBA8 pixels, 20 bytes, per row).
    for (size_t i = 0; i < info.size; ++i)
        info.bytes[i] = static_cast<uint8_t>(i + 1);
    // A 27-byte destination pitch leaves seven padding bytes per row that must keep 0xEE.
    const size_t pitch = width * 4 + 7;
    std::vector<uint8_t> out(pitch * height, 0xEE);
    queue->ReadImage2DToPointer(*image, out.data(), pitch);
    for (int y = 0; y < height; ++y)
        for (size_t x = 0; x < pitch; ++x)
            EXPECT_EQ(out[y * pitch + x], x < width * 4 ? uint8_t(y * width * 4 + x + 1) : 0xEE) << x << "," << y;

    // GetSize is the tight size, 60 bytes.
    std::vector<uint8_t> tight(image->GetSize());
    queue->ReadImage2D(*image, tight);
    EXPECT_EQ(tight, std::vector<uint8_t>(info.bytes, info.bytes + info.size));

    auto buffer = context->CreateBuffer(16, MEMORY_DEVICE_ACCESS_WRITE, {}, {});
    std::vector<uint8_t> shortVector(15);
    std::vector<uint8_t> big(64);
    fake->clear_log();
    log->Clear();
    // Six refusals in turn: a 15-byte vector for a 16-byte buffer; 17 bytes asked of 16, by vector
    // and by pointer; a null destination; an image vector one byte short; and a 19-byte pitch
    // narrower than the 20-byte row.
    queue->ReadBuffer(*buffer, shortVector, std::nullopt);
    queue->ReadBuffer(*buffer, big, 17);
    queue->ReadBufferToPointer(*buffer, big.data(), 17);
    queue->ReadBufferToPointer(*buffer, nullptr, std::nullopt);
    std::vector<uint8_t> shortImage(image->GetSize() - 1);
    queue->ReadImage2D(*image, shortImage);
    queue->ReadImage2DToPointer(*image, out.data(), width * 4 - 1);
    // None of them reaches the driver, not even to push the context.
    EXPECT_EQ(fake->call_count(), 0u);
    EXPECT_EQ(log->Messages(core::LOG_CHANNEL_INFO),
              (std::vector<std::string>{"CUDA read buffer failed", "CUDA read buffer failed", "CUDA read buffer failed",
                                        "CUDA read buffer failed", "CUDA read image failed",
                                        "CUDA read image failed"}));
    // Asking for exactly the buffer's 16 bytes is allowed, even into a larger vector.
    queue->ReadBuffer(*buffer, big, 16);
    EXPECT_EQ(fake->CallCount("cuMemcpyDtoH_v2"), 1);
}

TEST_F(CudaMemory, WholeImagesRoundTripIn1DAnd3D) {
    // 27 RGBA16 texels at 8 bytes each give 216 bytes. i * 3 wraps past 255.
    std::vector<uint8_t> lut(3 * 3 * 3 * 8);
    for (size_t i = 0; i < lut.size(); ++i)
        lut[i] = static_cast<uint8_t>(i * 3);
    auto cube = context->CreateImage3D({3, 3, 3}, FORMAT_RGBA16, MEMORY_DEVICE_ACCESS_READ, {}, lut.data(), {});
    EXPECT_EQ(Bytes(*cube), lut);
    std::vector<uint8_t> back(lut.size());
    queue->ReadImage3D(*cube, back);
    EXPECT_EQ(back, lut);
    // Reversed so the written bytes differ from the creation data.
    std::reverse(lut.begin(), lut.end());
    queue->WriteImage3D(*cube, lut);
    EXPECT_EQ(Bytes(*cube), lut);

    // 16 R16 texels, 32 bytes, counting down from 200 to 169.
    std::vector<uint8_t> curve(16 * 2);
    for (size_t i = 0; i < curve.size(); ++i)
        curve[i] = static_cast<uint8_t>(200 - i);
    // No initial data here, so the write alone supplies the bytes.
    auto line = context->CreateImage1D(16, FORMAT_R16, MEMORY_DEVICE_ACCESS_READ, {}, nullptr, {});
    queue->WriteImage1D(*line, curve);
    EXPECT_EQ(Bytes(*line), curve);
    std::vector<uint8_t> lineBack(curve.size());
    queue->ReadImage1D(*line, lineBack);
    EXPECT_EQ(lineBack, curve);
}

// Each row makes one copy or context push fail with CUDA_ERROR_ILLEGAL_ADDRESS. The operation must
// log its own line with the error's name and make no other failing call. Fill, write and read of a
// 2D image all go through cuMemcpy2D_v2.
TEST_F(CudaMemory, FailedCopiesAndPushesLogTheirLine) {
    auto image = context->CreateImage2D({4, 4}, FORMAT_R8, MEMORY_DEVICE_ACCESS_READ, {}, {});
    auto buffer = context->CreateBuffer(16, MEMORY_DEVICE_ACCESS_WRITE, {}, {});
    std::vector<uint8_t> data(16);
    struct Row {
        const char* entry;
        std::function<void()> run;
        std::string line;
    };
    const std::vector<Row> rows{
        {"cuMemcpy2D_v2", [&] { queue->WriteImage2D(*image, {0, 0}, {4, 4}, data, 0, std::nullopt); },
         "CUDA write image failed"},
        {"cuMemcpy2D_v2", [&] { queue->FillImage2D(*image, {1, 1, 1, 1}); }, "CUDA fill image failed"},
        {"cuMemcpy2D_v2", [&] { queue->ReadImage2D(*image, data); }, "CUDA read image failed"},
        {"cuMemcpyDtoH_v2", [&] { queue->ReadBuffer(*buffer, data, std::nullopt); }, "CUDA read buffer failed"},
        {"cuCtxPushCurrent_v2", [&] { queue->ReadBuffer(*buffer, data, std::nullopt); }, "CUDA read buffer failed"},
        {"cuCtxPushCurrent_v2", [&] { queue->WriteImage2D(*image, {0, 0}, {4, 4}, data, 0, std::nullopt); },
         "CUDA write image failed"},
    };
    for (const Row& row : rows) {
        log->Clear();
        fake->clear_log();
        fake->fail(row.entry, CUDA_ERROR_ILLEGAL_ADDRESS, 0, 1);
        row.run();
        EXPECT_EQ(log->Messages(core::LOG_CHANNEL_INFO),
                  std::vector<std::string>{row.line + ": CUDA_ERROR_ILLEGAL_ADDRESS"})
            << row.entry;
        ExpectOneFailedCall(row.entry);
    }
}

// A queue of the owned context must refuse an image and a buffer made by a second, hosted context
// without making any driver call.
TEST_F(CudaMemory, ObjectsOfAnotherContextOrBackendAreRefused) {
    const CUcontext other = fake->CreatePoppedContext();
    {
        std::shared_ptr<IContext> hosted = Context::CreateFromHost(CudaHost(other));
        auto foreign = hosted->CreateImage2D({4, 4}, FORMAT_R8, MEMORY_DEVICE_ACCESS_READ, {}, {});
        auto foreignBuffer = hosted->CreateBuffer(16, MEMORY_DEVICE_ACCESS_WRITE, {}, {});
        std::vector<uint8_t> data(16);
        fake->clear_log();
        log->Clear();
        queue->WriteImage2D(*foreign, {0, 0}, {4, 4}, data, 0, std::nullopt);
        queue->ReadBuffer(*foreignBuffer, data, std::nullopt);
        EXPECT_EQ(fake->call_count(), 0u);
        EXPECT_EQ(log->Messages(core::LOG_CHANNEL_INFO),
                  (std::vector<std::string>{"CUDA write image failed", "CUDA read buffer failed"}));
    }
    // The hosted context is gone by now, so its native context can be destroyed.
    fake->cuCtxDestroy_v2(other);
}

} // namespace
} // namespace velkor::lumivar::gpu::cuda
