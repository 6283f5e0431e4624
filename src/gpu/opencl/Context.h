#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu/IContext.h"
#include "gpu/opencl/CL.h"

namespace velkor::lumivar::gpu::opencl {

// The OpenCL context: a device of our own choosing with a native context of its own, or the host
// application's device and context.
class Context final : public IContext {
public:
    // Picks a device by the vendor preference and creates a context on it; null (one log line) when
    // there is none. Only GPU devices by default; deviceTypes widens the search (tests run on CPUs).
    static std::unique_ptr<IContext> Create(cl_device_type deviceTypes = CL_DEVICE_TYPE_GPU);
    // Wraps the host's OpenCL device and context; null (one log line) when host is null or not OpenCL.
    static std::unique_ptr<IContext> CreateFromHost(std::shared_ptr<IHostContext> host);
    // Lists the devices of every platform and returns the best by the preference list (position 0 is
    // the strongest), the first one when none matches, nothing when there is none.
    static std::optional<cl::Device> ChooseDevice(const std::vector<std::string>& preferences,
                                                  cl_device_type deviceTypes = CL_DEVICE_TYPE_GPU);
    // The ranking of ChooseDevice over the labels ("<platform vendor> <device name>") in listing order:
    // the index of the chosen label, nothing when there is no label.
    static std::optional<size_t> RankLabels(const std::vector<std::string>& labels,
                                            const std::vector<std::string>& preferences);
    static bool DeviceHasExtension(const cl::Device& device, const std::string& extension);
    // The vendor preference of Create.
    static const std::vector<std::string>& VendorPreference();

    ~Context() override;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The host's native context when built on a host context, else our own (retained references).
    [[nodiscard]] cl::Context GetCLContext() const;
    [[nodiscard]] cl::Device GetCLDevice() const { return mDevice; }

    eComputeApi GetApi() const override { return COMPUTE_API_OPENCL; }
    std::string GetDeviceVersion() const override { return mDeviceVersion; }
    std::string GetDeviceName() const override { return mDeviceName; }
    std::string GetDeviceVendor() const override { return mDeviceVendor; }
    std::string GetDriverVersion() const override { return mDriverVersion; }
    bool SupportsHalfPrecision() const override { return mHalfPrecision; }
    bool BeginUse() override;
    bool EndUse() override;
    IHostContext* GetHostContext() const override { return mHostContext.get(); }
    std::shared_ptr<IQueue> GetDefaultQueue() override;
    std::shared_ptr<void> GetPlatformResource() const override { return {}; }

    std::unique_ptr<IProgram> CreateProgram(decoders::IMetrics* metrics, const std::filesystem::path& sourceName,
                                            const std::filesystem::path& location,
                                            const std::vector<std::string>& kernelNames,
                                            const std::vector<std::string>& defines,
                                            const std::vector<std::filesystem::path>& headers,
                                            const std::optional<std::string>& name,
                                            const std::set<eBuildOption>& buildOptions) override;
    std::unique_ptr<IBuffer> CreateBuffer(uint64_t byteSize, eMemoryDeviceAccess deviceAccess,
                                          MemoryHostAccess hostAccess, eMemoryLocation location,
                                          const std::optional<std::string>& name = std::nullopt) override;
    std::unique_ptr<IBuffer> WrapExternalBuffer(std::shared_ptr<IExternalMemory> memory,
                                                const std::optional<std::string>& name = std::nullopt) override;
    std::unique_ptr<IImage3D> CreateImage3D(const glm::ivec3& dimensions, eFormat format,
                                            eMemoryDeviceAccess deviceAccess, MemoryHostAccess hostAccess,
                                            const void* data, eMemoryLocation location,
                                            const std::optional<std::string>& name = std::nullopt) override;
    std::unique_ptr<IImage2D> CreateImage2D(const glm::ivec2& dimensions, eFormat format,
                                            eMemoryDeviceAccess deviceAccess, MemoryHostAccess hostAccess,
                                            eMemoryLocation location,
                                            const std::optional<std::string>& name = std::nullopt) override;
    std::unique_ptr<IImage1D> CreateImage1D(uint32_t width, eFormat format, eMemoryDeviceAccess deviceAccess,
                                            MemoryHostAccess hostAccess, const void* data, eMemoryLocation location,
                                            const std::optional<std::string>& name = std::nullopt) override;
    std::unique_ptr<IQueue> CreateQueue(const std::optional<std::string>& name = std::nullopt) override;
    std::unique_ptr<IQueue> WrapExternalQueue(uint64_t nativeQueue,
                                              const std::optional<std::string>& name = std::nullopt) override;

private:
    Context(std::unique_ptr<cl::Context> ownContext, cl::Device device);

    std::unique_ptr<cl::Context> mOwnContext; // empty on a host context
    cl::Device mDevice;
    std::string mDeviceVersion;
    std::string mDeviceName;
    std::string mDeviceVendor;
    std::string mDriverVersion;
    bool mHalfPrecision = false;
    std::shared_ptr<IQueue> mDefaultQueue;
    std::shared_ptr<IHostContext> mHostContext;
};

} // namespace velkor::lumivar::gpu::opencl
