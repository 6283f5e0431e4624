#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "gpu/IBuffer.h"
#include "gpu/IExternalMemory.h"
#include "gpu/IHostContext.h"
#include "gpu/IProgram.h"
#include "gpu/IQueue.h"
#include "gpu/Types.h"

namespace velkor::lumivar::decoders {
class IMetrics;
}

namespace velkor::lumivar::gpu {

// A device context of one backend. Shared by its users; every object it creates is owned by its
// creator and must not outlive the context. Optional names absent become the empty string.
class IContext {
public:
    // Releases the default queue, then the native context unless it belongs to the host.
    virtual ~IContext() = default;
    [[nodiscard]] virtual eComputeApi GetApi() const = 0;
    // OpenCL device version text, or the CUDA compute capability as "major.minor".
    [[nodiscard]] virtual std::string GetDeviceVersion() const = 0;
    [[nodiscard]] virtual std::string GetDeviceName() const = 0;
    [[nodiscard]] virtual std::string GetDeviceVendor() const = 0;
    [[nodiscard]] virtual std::string GetDriverVersion() const = 0;
    [[nodiscard]] virtual bool SupportsHalfPrecision() const = 0;
    // On a context built on a host context: asks the host for exclusive use of its device and passes
    // the answer on. Otherwise does nothing and returns false.
    virtual bool BeginUse() = 0;
    virtual bool EndUse() = 0;
    [[nodiscard]] virtual IHostContext* GetHostContext() const = 0;
    // The context's own queue "default-queue", created on the first call (without a lock).
    virtual std::shared_ptr<IQueue> GetDefaultQueue() = 0;
    // Always empty; nothing calls it.
    [[nodiscard]] virtual std::shared_ptr<void> GetPlatformResource() const = 0;

    // Builds a program from its sources, or loads it from the binary cache. metrics (may be null) is
    // told before a build from source. sourceName is relative to location (a module file whose
    // resources hold the sources, or a folder); headers are relative to the location and used only
    // for a module. Throws std::runtime_error "Compute build error" when the build fails.
    virtual std::unique_ptr<IProgram> CreateProgram(decoders::IMetrics* metrics, const std::filesystem::path& sourceName,
                                                    const std::filesystem::path& location,
                                                    const std::vector<std::string>& kernelNames,
                                                    const std::vector<std::string>& defines,
                                                    const std::vector<std::filesystem::path>& headers,
                                                    const std::optional<std::string>& name,
                                                    const std::set<eBuildOption>& buildOptions) = 0;
    // A buffer without initial contents.
    virtual std::unique_ptr<IBuffer> CreateBuffer(uint64_t byteSize, eMemoryDeviceAccess deviceAccess,
                                                  MemoryHostAccess hostAccess, eMemoryLocation location,
                                                  const std::optional<std::string>& name = std::nullopt) = 0;
    // A buffer over memory that another party owns.
    virtual std::unique_ptr<IBuffer> WrapExternalBuffer(std::shared_ptr<IExternalMemory> memory,
                                                        const std::optional<std::string>& name = std::nullopt) = 0;
    // data (may be null) is tightly packed: rows of width x bytes per pixel, then rows, then slices.
    virtual std::unique_ptr<IImage3D> CreateImage3D(const glm::ivec3& dimensions, eFormat format,
                                                    eMemoryDeviceAccess deviceAccess, MemoryHostAccess hostAccess,
                                                    const void* data, eMemoryLocation location,
                                                    const std::optional<std::string>& name = std::nullopt) = 0;
    virtual std::unique_ptr<IImage2D> CreateImage2D(const glm::ivec2& dimensions, eFormat format,
                                                    eMemoryDeviceAccess deviceAccess, MemoryHostAccess hostAccess,
                                                    eMemoryLocation location,
                                                    const std::optional<std::string>& name = std::nullopt) = 0;
    virtual std::unique_ptr<IImage1D> CreateImage1D(uint32_t width, eFormat format, eMemoryDeviceAccess deviceAccess,
                                                    MemoryHostAccess hostAccess, const void* data,
                                                    eMemoryLocation location,
                                                    const std::optional<std::string>& name = std::nullopt) = 0;
    virtual std::unique_ptr<IQueue> CreateQueue(const std::optional<std::string>& name = std::nullopt) = 0;
    // A queue without a native queue of its own; the native value is ignored. Nothing calls it.
    virtual std::unique_ptr<IQueue> WrapExternalQueue(uint64_t nativeQueue,
                                                      const std::optional<std::string>& name = std::nullopt) = 0;
};

} // namespace velkor::lumivar::gpu
