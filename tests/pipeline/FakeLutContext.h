/*
 * Stands in for the GPU context in LUT tests. CreateImage3D stores each request with a copy of its
 * 16-bit data and the begin/end balance at that moment. It then answers according to the public
 * create mode with a valid image, an invalid one, no image, or an exception. FakeImage3D is the
 * returned image: it reports back the dimensions and format it was made with and a fixed
 * device-read, host-write-only placement. Tests set create before the upload and read requests and
 * the counters afterwards; the class never resets them.
 */
#pragma once
// A GPU context that records the 3D image requests of a LUT upload and counts begin/end-use calls.
// Everything a LUT does not need throws.

#include "gpu/IContext.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace velkor::lumivar::test {

// Holds only the dimensions, format and validity flag given by CreateImage3D, with no pixel
// storage.
class FakeImage3D final : public gpu::IImage3D {
public:
    FakeImage3D(glm::ivec3 dims, eFormat format, bool valid) : mDims(dims), mFormat(format), mValid(valid) {}
    gpu::eMemoryLocation GetMemoryLocation() const override { return gpu::MEMORY_LOCATION_DEVICE; }
    gpu::eMemoryDeviceAccess GetDeviceAccess() const override { return gpu::MEMORY_DEVICE_ACCESS_READ; }
    gpu::MemoryHostAccess GetHostAccess() const override { return gpu::MEMORY_HOST_ACCESS_WRITE_ONLY; }
    // 8 bytes per lattice point, four 16-bit channels; a 33-point table reports 35937 * 8 =
    // 287496.
    uint64_t GetSize() const override { return uint64_t(mDims.x) * mDims.y * mDims.z * 8; }
    std::string GetName() const override { return {}; }
    bool IsValid() const override { return mValid; }
    void* GetNativeHandle() const override { return nullptr; }
    eFormat GetFormat() const override { return mFormat; }
    glm::ivec3 GetDimensions() const override { return mDims; }

private:
    glm::ivec3 mDims;
    eFormat mFormat;
    bool mValid;
};

class FakeLutContext final : public gpu::IContext {
public:
    // Chooses what CreateImage3D does after recording the request.
    enum class eCreate { VALID, INVALID, THROW, NONE };

    struct Request {
        glm::ivec3 dims{};
        eFormat format{};
        gpu::eMemoryDeviceAccess deviceAccess{};
        gpu::MemoryHostAccess hostAccess{};
        gpu::eMemoryLocation location{};
        std::string name;
        // The uploaded values, four per lattice point; left empty when no data pointer was given
        // or any dimension is not positive.
        std::vector<uint16_t> data;
        // Set whenever a data pointer was passed, even if no copy was made.
        bool hadData = false;
    };

    eCreate create = eCreate::VALID;
    int beginUse = 0;
    int endUse = 0;
    // Stays -1 until CreateImage3D runs; 1 means the call came inside one open BeginUse.
    int openUseAtCreate = -1; // begin minus end when CreateImage3D ran
    std::vector<Request> requests;

    gpu::eComputeApi GetApi() const override { return gpu::COMPUTE_API_OPENCL; }
    std::string GetDeviceVersion() const override { return "fake"; }
    std::string GetDeviceName() const override { return "fake"; }
    std::string GetDeviceVendor() const override { return "fake"; }
    std::string GetDriverVersion() const override { return "fake"; }
    bool SupportsHalfPrecision() const override { return false; }
    // Both always succeed and only count, so begin/end balance can be checked after an upload.
    bool BeginUse() override { ++beginUse; return true; }
    bool EndUse() override { ++endUse; return true; }
    gpu::IHostContext* GetHostContext() const override { return nullptr; }
    // Calls a LUT upload has no need for throw logic_error, so any such call fails the test.
    std::shared_ptr<gpu::IQueue> GetDefaultQueue() override { throw std::logic_error("not for LUTs"); }
    std::shared_ptr<void> GetPlatformResource() const override { return {}; }
    std::unique_ptr<gpu::IProgram> CreateProgram(decoders::IMetrics*, const std::filesystem::path&,
                                                 const std::filesystem::path&, const std::vector<std::string>&,
                                                 const std::vector<std::string>&,
                                                 const std::vector<std::filesystem::path>&,
                                                 const std::optional<std::string>&,
                                                 const std::set<gpu::eBuildOption>&) override {
        throw std::logic_error("not for LUTs");
    }
    std::unique_ptr<gpu::IBuffer> CreateBuffer(uint64_t, gpu::eMemoryDeviceAccess, gpu::MemoryHostAccess,
                                               gpu::eMemoryLocation, const std::optional<std::string>&) override {
        throw std::logic_error("not for LUTs");
    }
    std::unique_ptr<gpu::IBuffer> WrapExternalBuffer(std::shared_ptr<gpu::IExternalMemory>,
                                                     const std::optional<std::string>&) override {
        throw std::logic_error("not for LUTs");
    }
    std::unique_ptr<gpu::IImage3D> CreateImage3D(const glm::ivec3& dims, eFormat format,
                                                 gpu::eMemoryDeviceAccess deviceAccess, gpu::MemoryHostAccess hostAccess,
                                                 const void* data, gpu::eMemoryLocation location,
                                                 const std::optional<std::string>& name) override {
        // Taken first, so calls that go on to throw or return nothing still leave it.
        openUseAtCreate = beginUse - endUse;
        Request request{dims, format, deviceAccess, hostAccess, location, name.value_or(""), {}, data != nullptr};
        if (data && dims.x > 0 && dims.y > 0 && dims.z > 0) {
            // Four channels per point at 2 bytes each: a 2-point table copies 8 * 4 * 2 = 64 bytes
            // from the caller's buffer.
            request.data.resize(size_t(dims.x) * dims.y * dims.z * 4);
            std::memcpy(request.data.data(), data, request.data.size() * 2);
        }
        // The request is stored before the failure modes, so a failed creation can still be
        // inspected.
        requests.push_back(std::move(request));
        switch (create) {
        // THROW raises runtime_error and NONE returns no image, both after recording.
        case eCreate::THROW: throw std::runtime_error("Unknown GPU format");
        case eCreate::NONE: return nullptr;
        // INVALID returns an image whose IsValid reports false.
        case eCreate::INVALID: return std::make_unique<FakeImage3D>(dims, format, false);
        case eCreate::VALID: break;
        }
        return std::make_unique<FakeImage3D>(dims, format, true);
    }
    std::unique_ptr<gpu::IImage2D> CreateImage2D(const glm::ivec2&, eFormat, gpu::eMemoryDeviceAccess,
                                                 gpu::MemoryHostAccess, gpu::eMemoryLocation,
                                                 const std::optional<std::string>&) override {
        throw std::logic_error("not for LUTs");
    }
    std::unique_ptr<gpu::IImage1D> CreateImage1D(uint32_t, eFormat, gpu::eMemoryDeviceAccess, gpu::MemoryHostAccess,
                                                 const void*, gpu::eMemoryLocation,
                                                 const std::optional<std::string>&) override {
        throw std::logic_error("not for LUTs");
    }
    std::unique_ptr<gpu::IQueue> CreateQueue(const std::optional<std::string>&) override {
        throw std::logic_error("not for LUTs");
    }
    std::unique_ptr<gpu::IQueue> WrapExternalQueue(uint64_t, const std::optional<std::string>&) override {
        throw std::logic_error("not for LUTs");
    }
};

} // namespace velkor::lumivar::test
