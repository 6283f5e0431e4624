// Lut3D on pocl: the uploaded image reads back as the parsed entries, in RGBA16 with N x N x N texels.
#include "pipeline/Lut3D.h"

#include "fixtures/cube/CubeWriter.h"
#include "fixtures/gpu/Pocl.h"
#include "gpu/opencl/Context.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velkor::lumivar::io {
namespace {

// Function-local static, so the pocl context is created once on first call and shared by every
// test in this file; it stays null when no OpenCL device is found, and each test then skips.
std::shared_ptr<gpu::IContext> Pocl() {
    static std::shared_ptr<gpu::IContext> context = testing::CreatePoclContext();
    return context;
}

// Reads a device-only n x n x n image back to the host: the image is copied into a scratch buffer
// on its own context and device, and the buffer is then read. For n = 33 that is 35937 texels, or
// 287496 bytes at 8 bytes per Rgba16.
std::vector<Rgba16> CopyImage(cl_mem image, int n) {
    const cl_context context = testing::MemContext(image);
    cl_device_id device = nullptr;
    // Space is given for a single cl_device_id, so the copy runs on the device this context was
    // created with.
    clGetContextInfo(context, CL_CONTEXT_DEVICES, sizeof(device), &device, nullptr);
    cl_int error = CL_SUCCESS;
    // Properties 0 makes an in-order queue, so the copy below completes before the read that
    // follows it.
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &error);
    std::vector<Rgba16> texels(size_t(n) * n * n);
    const size_t bytes = texels.size() * sizeof(Rgba16);
    cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, bytes, nullptr, &error);
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {size_t(n), size_t(n), size_t(n)};
    // Zero row and slice pitch in the destination means a tightly packed copy with x fastest, then
    // y, then z, which is the order of the parsed entries.
    EXPECT_EQ(clEnqueueCopyImageToBuffer(queue, image, buffer, origin, region, 0, 0, nullptr, nullptr), CL_SUCCESS);
    // CL_TRUE makes the read blocking, so texels is filled when the call returns and the buffer
    // can be released at once.
    EXPECT_EQ(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, bytes, texels.data(), 0, nullptr, nullptr), CL_SUCCESS);
    clReleaseMemObject(buffer);
    clReleaseCommandQueue(queue);
    return texels;
}

TEST(Lut3DPocl, ImageReadsBackAsTheEntries) {
    auto context = Pocl();
    if (!context) {
        GTEST_SKIP() << "no OpenCL device";
    }
    // 2 is the smallest lattice, 5 an odd size and 33 a common production size.
    for (int n : {2, 5, 33}) {
        const std::string text = test::WriteCubeText(n, [n](int i, int j, int k) {
            // Each axis gets its own ramp: red rises with i, green rises to only 0.5, and blue
            // falls with k. A swapped axis or channel therefore cannot read back unchanged. For
            // example, with n = 5 and (i, j, k) = (2, 4, 0), the entry is (0.5, 0.5, 1.0).
            return std::array<double, 3>{double(i) / (n - 1), 0.5 * j / (n - 1), 1.0 - double(k) / (n - 1)};
        });
        // The reference entries come from parsing the same text on the host, independently of the
        // upload path.
        const CubeTable table = ParseCubeText(text);
        auto lut = Lut3D::FromText(text, context);
        ASSERT_TRUE(lut->IsLoaded());
        EXPECT_EQ(lut->GetFormat(), FORMAT_RGBA16);
        EXPECT_EQ(lut->GetSize(), glm::ivec3(n, n, n));
        ASSERT_NE(lut->GetImage(), nullptr);
        EXPECT_EQ(lut->GetImage()->GetDimensions(), glm::ivec3(n, n, n));
        // 8 bytes per texel, one 16-bit value for each of R, G, B and A; n = 2 gives 64 bytes.
        EXPECT_EQ(lut->GetImage()->GetSize(), uint64_t(n) * n * n * 8);

        // The host may only write the LUT image: copy it to a buffer on the device and read that.
        const cl_mem image = testing::MemOf(*lut->GetImage());
        // Only these two bits are masked in, so any other flags on the image do not affect the
        // check.
        EXPECT_EQ(testing::MemFlags(image) & (CL_MEM_READ_ONLY | CL_MEM_HOST_WRITE_ONLY),
                  cl_mem_flags(CL_MEM_READ_ONLY | CL_MEM_HOST_WRITE_ONLY));
        // The size is streamed into the message so a failure shows which lattice broke.
        EXPECT_EQ(CopyImage(image, n), table.entries) << n;
    }
}

TEST(Lut3DPocl, HostDeviceUseIsBracketedOnce) {
    testing::NativeContext native;
    if (!native.Valid()) {
        GTEST_SKIP() << "no OpenCL device";
    }
    // The double wraps the native device and context and counts each begin and end of host-side
    // use.
    auto host = std::make_shared<testing::HostContextDouble>(gpu::COMPUTE_API_OPENCL, native.Device(), native.Context());
    std::shared_ptr<gpu::IContext> context = gpu::opencl::Context::CreateFromHost(host);
    ASSERT_TRUE(context);
    // The counts are taken as a baseline after CreateFromHost, so only the calls made while
    // loading the LUT are measured.
    const int beginsBefore = host->Begins();
    const int endsBefore = host->Ends();
    {
        auto lut = Lut3D::FromText(test::WriteCubeText(3, test::IdentityLattice(3)), context);
        EXPECT_TRUE(lut->IsLoaded());
        // The counts are checked while lut is still alive: the single end must come from loading
        // itself, not from destroying the LUT.
        EXPECT_EQ(host->Begins() - beginsBefore, 1);
        EXPECT_EQ(host->Ends() - endsBefore, 1);
    }
}

} // namespace
} // namespace velkor::lumivar::io
