#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu/IContext.h"
#include "gpu/cuda/Handles.h"

namespace velkor::lumivar::gpu::cuda {

// The CUDA context: a context of our own on the first device, or the host application's device and
// context. The driver and NVRTC are loaded at run time; nothing links against them. Every driver call
// of the backend runs with the context pushed on the calling thread and popped afterwards.
class Context final : public IContext {
public:
    // Loads the driver and an NVRTC that fits it, lists the devices and creates a context on the first
    // one (left current on no thread); null, with its log lines, on any failure.
    static std::unique_ptr<IContext> Create();
    // Wraps the host's CUDA device and context; null (with a log line) when host is null, not CUDA, or
    // the driver cannot be loaded. NVRTC is looked for at the first program build.
    static std::unique_ptr<IContext> CreateFromHost(std::shared_ptr<IHostContext> host);
    // The device's compute capability "major.minor"; a failed query reads 0.
    static std::string GetComputeCapability(int device);

    ~Context() override;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    [[nodiscard]] NativeContext GetNative() const { return mNative; }
    [[nodiscard]] int GetDevice() const { return mDevice; }

    eComputeApi GetApi() const override { return COMPUTE_API_CUDA; }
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
    Context(NativeContext native, int device, std::shared_ptr<IHostContext> host);

    NativeContext mNative;
    int mDevice;
    std::string mDeviceVersion;
    std::string mDeviceName;
    std::string mDeviceVendor = "NVIDIA";
    std::string mDriverVersion;
    bool mHalfPrecision = true;
    std::shared_ptr<IQueue> mDefaultQueue;
    std::shared_ptr<IHostContext> mHostContext; // empty for a context of our own
};

} // namespace velkor::lumivar::gpu::cuda
