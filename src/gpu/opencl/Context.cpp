/*
 * Chooses an OpenCL device and builds the backend's Context around it. The context either owns a
 * cl_context of its own or borrows a host application's OpenCL context and device. ChooseDevice
 * lists the devices of the requested types on every platform and labels each as "vendor name".
 * RankLabels then picks the label matching the earliest vendor preference, or the first device
 * when none match. Device strings and fp16 support are cached at construction, and GetCLContext
 * returns the host's context when there is one, otherwise the owned one. The default queue is made
 * on first request and released inside the host's BeginUse/EndUse.
 */
#include "gpu/opencl/Context.h"

#include <algorithm>
#include <cctype>

#include "core/Logger.h"
#include "gpu/opencl/Memory.h"
#include "gpu/opencl/Program.h"
#include "gpu/opencl/Queue.h"

namespace velkor::lumivar::gpu::opencl {

namespace {

using core::Logger;

// A device or platform text without its terminating zero; empty when the query fails.
template <typename Handle, typename Info, typename Query>
std::string InfoString(Handle handle, Info info, Query query) {
    // Two calls: the first asks only for the size, which includes the terminating zero, and the
    // second fills the text.
    size_t size = 0;
    if (query(handle, info, 0, nullptr, &size) != CL_SUCCESS || size == 0)
        return {};
    std::string text(size, '\0');
    if (query(handle, info, size, text.data(), nullptr) != CL_SUCCESS)
        return {};
    // All trailing zeros are stripped, so a 6-byte answer "Intel\0" becomes "Intel".
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

std::string DeviceString(cl_device_id device, cl_device_info info) {
    return InfoString(device, info, &clGetDeviceInfo);
}

std::string PlatformString(cl_platform_id platform, cl_platform_info info) {
    return InfoString(platform, info, &clGetPlatformInfo);
}

std::string UpperCase(std::string text) {
    // toupper is only defined for unsigned char values: names carry bytes >= 0x80 ("®", "™").
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return text;
}

// The platform is kept with each device so the label can use the platform's vendor.
struct Candidate {
    cl_platform_id platform;
    cl_device_id device;
};

std::vector<Candidate> ListCandidates(cl_device_type deviceTypes) {
    std::vector<Candidate> candidates;
    cl_uint platformCount = 0;
    // A failed or empty platform query gives an empty list; a device query failure skips only that
    // platform.
    if (clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0)
        return candidates;
    std::vector<cl_platform_id> platforms(platformCount);
    if (clGetPlatformIDs(platformCount, platforms.data(), nullptr) != CL_SUCCESS)
        return candidates;
    for (cl_platform_id platform : platforms) {
        cl_uint deviceCount = 0;
        if (clGetDeviceIDs(platform, deviceTypes, 0, nullptr, &deviceCount) != CL_SUCCESS || deviceCount == 0)
            continue;
        std::vector<cl_device_id> devices(deviceCount);
        if (clGetDeviceIDs(platform, deviceTypes, deviceCount, devices.data(), nullptr) != CL_SUCCESS)
            continue;
        // Candidates follow platform order, then device order; RankLabels returns an index into
        // this same order.
        for (cl_device_id device : devices)
            candidates.push_back({platform, device});
    }
    return candidates;
}

} // namespace

// Earlier entries rank higher; RankLabels matches them as case-insensitive substrings.
const std::vector<std::string>& Context::VendorPreference() {
    static const std::vector<std::string> preference{"Nvidia", "GeForce", "AMD", "Radeon", "Intel"};
    return preference;
}

// Each label counts at its earliest matching preference, and only a strictly lower rank replaces
// the current choice, so ties keep the earlier label. For {"Intel A", "AMD B", "AMD C"}: index 0
// is chosen at rank 4, index 1 replaces it at rank 2, and "AMD C" at rank 2 does not.
std::optional<size_t> Context::RankLabels(const std::vector<std::string>& labels,
                                          const std::vector<std::string>& preferences) {
    std::optional<size_t> chosen;
    size_t chosenRank = 0;
    for (size_t index = 0; index < labels.size(); ++index) {
        const std::string label = UpperCase(labels[index]);
        for (size_t rank = 0; rank < preferences.size(); ++rank) {
            if (label.find(UpperCase(preferences[rank])) == std::string::npos)
                continue;
            // If a label's first match does not beat the current rank, its later preferences rank
            // even lower and cannot win either.
            if (!chosen || rank < chosenRank) {
                chosen = index;
                chosenRank = rank;
                break;
            }
        }
    }
    if (chosen)
        return chosen;
    // When no label matches any preference, the first device is used; only an empty list gives
    // nullopt.
    if (!labels.empty())
        return size_t{0};
    return std::nullopt;
}

std::optional<cl::Device> Context::ChooseDevice(const std::vector<std::string>& preferences,
                                                cl_device_type deviceTypes) {
    Logger::Log("Enumerating OpenCL GPU devices...", core::LOG_CHANNEL_INFO);
    const std::vector<Candidate> candidates = ListCandidates(deviceTypes);
    std::vector<std::string> labels;
    for (const Candidate& candidate : candidates) {
        std::string label =
            PlatformString(candidate.platform, CL_PLATFORM_VENDOR) + " " + DeviceString(candidate.device, CL_DEVICE_NAME);
        Logger::Log("Found OpenCL GPU '" + label + "'", core::LOG_CHANNEL_INFO);
        labels.push_back(std::move(label));
    }
    const std::optional<size_t> chosen = RankLabels(labels, preferences);
    if (!chosen)
        return std::nullopt;
    // true retains the device, so the wrapper holds a reference of its own.
    return cl::Device(candidates[*chosen].device, true);
}

bool Context::DeviceHasExtension(const cl::Device& device, const std::string& extension) {
    // A plain substring search over the extension text; a failed query gives empty text and false.
    return DeviceString(device(), CL_DEVICE_EXTENSIONS).find(extension) != std::string::npos;
}

std::unique_ptr<IContext> Context::Create(cl_device_type deviceTypes) {
    const std::optional<cl::Device> device = ChooseDevice(VendorPreference(), deviceTypes);
    if (!device) {
        Logger::Log("No OpenCL GPU devices found", core::LOG_CHANNEL_INFO);
        return nullptr;
    }
    Logger::Log("Using OpenCL GPU device: '" + DeviceString((*device)(), CL_DEVICE_NAME) + "'", core::LOG_CHANNEL_INFO);
    cl_int error = CL_SUCCESS;
    cl_device_id id = (*device)();
    // No properties and no error callback; the returned context carries one reference.
    cl_context native = clCreateContext(nullptr, 1, &id, nullptr, nullptr, &error);
    if (error != CL_SUCCESS || native == nullptr) {
        Logger::Log("OpenCL Context creation error", core::LOG_CHANNEL_INFO);
        // On an error the handle is released only if one came back, so nothing is leaked or
        // released twice.
        if (native != nullptr)
            clReleaseContext(native);
        return nullptr;
    }
    // The wrapper takes over the reference clCreateContext returned.
    auto own = std::make_unique<cl::Context>(native, false);
    // This path sets mOwnContext and leaves mHostContext empty.
    return std::unique_ptr<IContext>(new Context(std::move(own), *device));
}

std::unique_ptr<IContext> Context::CreateFromHost(std::shared_ptr<IHostContext> host) {
    if (!host) {
        Logger::Log("No host gpu context, OpenCL context expects a host context", core::LOG_CHANNEL_INFO);
        return nullptr;
    }
    // Only an OpenCL host context is accepted; the device and context handles are then read from
    // it as integers.
    if (host->GetApi() != COMPUTE_API_OPENCL) {
        Logger::Log("Unsupported host context gpu api, OpenCL context expects host context to also be OpenCL",
                    core::LOG_CHANNEL_INFO);
        return nullptr;
    }
    // The host owns its device and context: retain what we keep, so our release leaves the host's count.
    auto id = reinterpret_cast<cl_device_id>(static_cast<uintptr_t>(host->GetDevice()));
    cl::Device device(id, true);
    Logger::Log("Using host gpu context with OpenCL device: '" + DeviceString(id, CL_DEVICE_NAME) + "'",
                core::LOG_CHANNEL_INFO);
    // There is no owned context here, so GetCLContext goes through the host.
    std::unique_ptr<Context> context(new Context(nullptr, device));
    context->mHostContext = std::move(host);
    return context;
}

Context::Context(std::unique_ptr<cl::Context> ownContext, cl::Device device)
    : mOwnContext(std::move(ownContext)), mDevice(std::move(device)) {
    // Strings whose query fails are cached as empty.
    cl_device_id id = mDevice();
    mDeviceVersion = DeviceString(id, CL_DEVICE_VERSION);
    mDeviceName = DeviceString(id, CL_DEVICE_NAME);
    mDeviceVendor = DeviceString(id, CL_DEVICE_VENDOR);
    mDriverVersion = DeviceString(id, CL_DRIVER_VERSION);
    mHalfPrecision = DeviceHasExtension(mDevice, "cl_khr_fp16");
}

Context::~Context() {
    // The default queue is released inside the host's exclusive use of its device.
    if (mHostContext)
        mHostContext->BeginUse();
    // The reset drops this context's reference only; the queue is destroyed here only if no caller
    // still holds one.
    mDefaultQueue.reset();
    if (mHostContext)
        mHostContext->EndUse();
    // The host context is released only after EndUse.
    mHostContext.reset();
}

cl::Context Context::GetCLContext() const {
    if (mHostContext)
        return cl::Context(reinterpret_cast<cl_context>(static_cast<uintptr_t>(mHostContext->GetContext())), true);
    return mOwnContext ? *mOwnContext : cl::Context();
}

// Without a host context, BeginUse and EndUse do nothing and return false.
bool Context::BeginUse() { return mHostContext ? mHostContext->BeginUse() : false; }

bool Context::EndUse() { return mHostContext ? mHostContext->EndUse() : false; }

std::shared_ptr<IQueue> Context::GetDefaultQueue() {
    // Created on the first call with the name "default-queue" and shared on every later call.
    if (!mDefaultQueue)
        mDefaultQueue = std::make_shared<Queue>(*this, std::string("default-queue"));
    return mDefaultQueue;
}

std::unique_ptr<IProgram> Context::CreateProgram(decoders::IMetrics* metrics, const std::filesystem::path& sourceName,
                                                 const std::filesystem::path& location,
                                                 const std::vector<std::string>& kernelNames,
                                                 const std::vector<std::string>& defines,
                                                 const std::vector<std::filesystem::path>& headers,
                                                 const std::optional<std::string>& name,
                                                 const std::set<eBuildOption>& buildOptions) {
    // Each factory hands *this to the object it creates, along with the caller's arguments.
    return std::make_unique<Program>(*this, metrics, sourceName, location, kernelNames, defines, headers, name,
                                     buildOptions);
}

std::unique_ptr<IBuffer> Context::CreateBuffer(uint64_t byteSize, eMemoryDeviceAccess deviceAccess,
                                               MemoryHostAccess hostAccess, eMemoryLocation location,
                                               const std::optional<std::string>& name) {
    return std::make_unique<Buffer>(*this, byteSize, deviceAccess, hostAccess, location, name);
}

std::unique_ptr<IBuffer> Context::WrapExternalBuffer(std::shared_ptr<IExternalMemory> memory,
                                                     const std::optional<std::string>& name) {
    // A wrapped buffer is built from the external memory and name only, without this context.
    return std::make_unique<Buffer>(std::move(memory), name);
}

std::unique_ptr<IImage3D> Context::CreateImage3D(const glm::ivec3& dimensions, eFormat format,
                                                 eMemoryDeviceAccess deviceAccess, MemoryHostAccess hostAccess,
                                                 const void* data, eMemoryLocation location,
                                                 const std::optional<std::string>& name) {
    return std::make_unique<Image3D>(*this, dimensions, format, deviceAccess, hostAccess, location, data, name);
}

std::unique_ptr<IImage2D> Context::CreateImage2D(const glm::ivec2& dimensions, eFormat format,
                                                 eMemoryDeviceAccess deviceAccess, MemoryHostAccess hostAccess,
                                                 eMemoryLocation location, const std::optional<std::string>& name) {
    return std::make_unique<Image2D>(*this, dimensions, format, deviceAccess, hostAccess, location, name);
}

std::unique_ptr<IImage1D> Context::CreateImage1D(uint32_t width, eFormat format, eMemoryDeviceAccess deviceAccess,
                                                 MemoryHostAccess hostAccess, const void* data,
                                                 eMemoryLocation location, const std::optional<std::string>& name) {
    return std::make_unique<Image1D>(*this, width, format, deviceAccess, hostAccess, location, data, name);
}

std::unique_ptr<IQueue> Context::CreateQueue(const std::optional<std::string>& name) {
    // A missing name becomes an empty string.
    return std::make_unique<Queue>(*this, name.value_or(std::string()));
}

std::unique_ptr<IQueue> Context::WrapExternalQueue(uint64_t, const std::optional<std::string>& name) {
    // The Queue is built from the name alone, without this context or the uint64_t argument.
    return std::make_unique<Queue>(name.value_or(std::string()));
}

} // namespace velkor::lumivar::gpu::opencl
