/*
 * Creates the CUDA backend's context and hands out every object bound to it. Create loads the
 * driver and NVRTC, initialises the driver when the device count says it is not yet initialised,
 * logs every device, and makes a private context on ordinal 0, which it then pops so it is current
 * on no thread. CreateFromHost instead adopts the host's device and context handles and takes no
 * ownership of them. The factory methods pass this context to the Program, Buffer, Image and Queue
 * constructors. The destructor destroys a context only when it created that context itself.
 */
#include "gpu/cuda/Context.h"

#include <cstring>

#include "core/Logger.h"
#include "gpu/cuda/Memory.h"
#include "gpu/cuda/Program.h"
#include "gpu/cuda/Queue.h"
#include "gpu/cuda/Runtime.h"

namespace velkor::lumivar::gpu::cuda {

namespace {

using core::Logger;

// At most 255 characters: a driver may fill the whole buffer without a terminating zero.
std::string DeviceName(CUdevice device) {
    // Zero-filled, so a name the driver terminates normally is cut at its own NUL; strnlen caps an
    // unterminated one at 255 characters.
    char name[256] = {};
    if (Driver().cuDeviceGetName(name, static_cast<int>(sizeof(name)), device) != CUDA_SUCCESS)
        return {};
    return std::string(name, strnlen(name, sizeof(name) - 1));
}

std::string DriverVersionText() {
    int version = 0;
    // A failed query reports the text "0" rather than failing the context.
    if (Driver().cuDriverGetVersion(&version) != CUDA_SUCCESS)
        version = 0;
    return std::to_string(version);
}

void LogUnsupported() { Logger::Log("CUDA runtime not supported", core::LOG_CHANNEL_INFO); }

} // namespace

// Each half falls back to 0 on its own. For example, a failed minor query on a device whose major
// is 8 yields "8.0".
std::string Context::GetComputeCapability(int device) {
    int major = 0;
    int minor = 0;
    if (Driver().cuDeviceGetAttribute(&major, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, device) != CUDA_SUCCESS)
        major = 0;
    if (Driver().cuDeviceGetAttribute(&minor, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, device) != CUDA_SUCCESS)
        minor = 0;
    return std::to_string(major) + "." + std::to_string(minor);
}

std::unique_ptr<IContext> Context::Create() {
    Logger::Log("Loading CUDA runtime...", core::LOG_CHANNEL_INFO);
    if (LoadDriver() == nullptr) {
        LogUnsupported();
        return nullptr;
    }
    // Checked before any context exists: without a compiler that fits the driver no program can be
    // built, and the importer then falls back to OpenCL.
    if (LoadNvrtc() == nullptr) {
        Logger::Log("CUDA runtime compiler not available", core::LOG_CHANNEL_ERROR);
        LogUnsupported();
        return nullptr;
    }
    const DriverApi& driver = Driver();
    Logger::Log("Enumerating CUDA devices...", core::LOG_CHANNEL_INFO);
    int count = 0;
    CUresult result = driver.cuDeviceGetCount(&count);
    // The count query is tried once more, and only when the driver reports it has not been
    // initialised; any other error goes straight to the "no devices" branch below.
    if (result == CUDA_ERROR_NOT_INITIALIZED) {
        const CUresult init = driver.cuInit(0);
        if (init != CUDA_SUCCESS) {
            Logger::Log("Failed to initialize CUDA. " + ErrorName(init), core::LOG_CHANNEL_ERROR);
            return nullptr;
        }
        count = 0;
        result = driver.cuDeviceGetCount(&count);
    }
    if (result != CUDA_SUCCESS || count <= 0) {
        Logger::Log("Failed to find any CUDA devices", core::LOG_CHANNEL_INFO);
        return nullptr;
    }
    CUdevice first = 0;
    // Every ordinal is logged but only ordinal 0 is kept. A failed lookup leaves handle 0 for that
    // ordinal's log line, and for first when it is ordinal 0.
    for (int ordinal = 0; ordinal < count; ++ordinal) {
        CUdevice device = 0;
        if (driver.cuDeviceGet(&device, ordinal) != CUDA_SUCCESS)
            device = 0;
        if (ordinal == 0)
            first = device;
        Logger::Log("Found CUDA device '" + DeviceName(device) + "'", core::LOG_CHANNEL_INFO);
    }
    CUcontext native = nullptr;
    // A failed creation returns null without its own log line, unlike the earlier failures.
    if (driver.cuCtxCreate(&native, 0, first) != CUDA_SUCCESS || native == nullptr)
        return nullptr;
    // Creation made the context current here; every later call pushes it where it runs.
    CUcontext popped = nullptr;
    // The popped handle is not checked; the pop only leaves the calling thread with no current
    // context.
    driver.cuCtxPopCurrent(&popped);
    // No host is given, so the destructor will call cuCtxDestroy on native.
    return std::unique_ptr<IContext>(new Context(native, first, nullptr));
}

std::unique_ptr<IContext> Context::CreateFromHost(std::shared_ptr<IHostContext> host) {
    if (!host) {
        Logger::Log("No host gpu context, CUDA context expects a host context", core::LOG_CHANNEL_INFO);
        return nullptr;
    }
    if (host->GetApi() != COMPUTE_API_CUDA) {
        Logger::Log("Unsupported host context gpu api, CUDA context expects host context to also be CUDA",
                    core::LOG_CHANNEL_INFO);
        return nullptr;
    }
    // Resolved now, as a whole: a table filled lazily would leave calls through null pointers.
    if (LoadDriver() == nullptr) {
        LogUnsupported();
        return nullptr;
    }
    // The host reports its device and context as integers, which are cast back to driver handles
    // here. The host keeps ownership of both.
    const auto device = static_cast<CUdevice>(static_cast<uint32_t>(host->GetDevice()));
    const auto native = reinterpret_cast<CUcontext>(static_cast<uintptr_t>(host->GetContext()));
    std::unique_ptr<Context> context(new Context(native, device, std::move(host)));
    // mDeviceName is read here because the constructor has already queried the driver for it.
    Logger::Log("Using host gpu context with CUDA device: '" + context->mDeviceName + "'", core::LOG_CHANNEL_INFO);
    return context;
}

// The initialisers query the driver for capability, name and version, so both factories load the
// driver before constructing. A query that fails leaves "0.0", an empty name or "0".
Context::Context(NativeContext native, int device, std::shared_ptr<IHostContext> host)
    : mNative(native), mDevice(device), mDeviceVersion(GetComputeCapability(device)),
      mDeviceName(DeviceName(device)), mDriverVersion(DriverVersionText()), mHostContext(std::move(host)) {}

Context::~Context() {
    // The default queue goes inside the host's exclusive use of its device, and before our context.
    if (mHostContext)
        mHostContext->BeginUse();
    mDefaultQueue.reset();
    if (mHostContext)
        mHostContext->EndUse();
    else
        Driver().cuCtxDestroy(mNative);
    // The host reference is released last, after every use of its handles above.
    mHostContext.reset();
}

// A context of its own has no host to coordinate with, so both calls report false.
bool Context::BeginUse() { return mHostContext ? mHostContext->BeginUse() : false; }

bool Context::EndUse() { return mHostContext ? mHostContext->EndUse() : false; }

// The default queue is built once on the first call and shared by later callers; it lives until
// the destructor resets it.
std::shared_ptr<IQueue> Context::GetDefaultQueue() {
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
    return std::make_unique<Buffer>(*this, std::move(memory), name);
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
    // A queue without a name gets the empty string.
    return std::make_unique<Queue>(*this, name.value_or(std::string()));
}

// The native queue value is ignored; the Wrapped tag only selects the Queue constructor for an
// external queue.
std::unique_ptr<IQueue> Context::WrapExternalQueue(uint64_t, const std::optional<std::string>& name) {
    return std::make_unique<Queue>(*this, name.value_or(std::string()), Queue::Wrapped{});
}

} // namespace velkor::lumivar::gpu::cuda
