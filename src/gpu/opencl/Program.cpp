/*
 * Builds an OpenCL program for the context's device and runs its kernels by name. The constructor
 * first tries a binary from ProgramCache. If creating, building or enumerating kernels from it
 * throws, it logs through the cache and compiles from source instead: a plain build when there are
 * no headers, otherwise a compile with the headers as named includes followed by a link. After a
 * source build, the device's binary is written back to the cache, and the kernels are collected
 * into a map by function name. The SetArgument methods convert glm values into OpenCL layouts and
 * set them by kernel name, and RunKernel enqueues a 2D range on this backend's queue.
 */
#include "gpu/opencl/Program.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "core/Logger.h"
#include "gpu/ProgramFrame.h"
#include "gpu/opencl/Context.h"
#include "gpu/opencl/Memory.h"
#include "gpu/opencl/Queue.h"

namespace velkor::lumivar::gpu::opencl {

namespace {

using core::Logger;

// The build log of the program for the device, without the terminating zero (a clean log is one zero
// byte). A program that does not exist (a failed link) has an empty log.
std::string BuildLog(cl_program program, cl_device_id device) {
    // Uses the usual two calls: the size first, then the contents into a buffer of that size.
    size_t size = 0;
    if (program == nullptr ||
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS || size == 0)
        return {};
    std::string log(size, '\0');
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) != CL_SUCCESS)
        return {};
    // Trailing zeros are stripped, so a clean log of one zero byte becomes an empty string.
    while (!log.empty() && log.back() == '\0')
        log.pop_back();
    return log;
}

// Only fast math has option text. Other options add nothing but the separator in GetBuildOptions.
// The static map is built once on first use.
const std::unordered_map<uint32_t, std::string>& OptionTexts() {
    static const std::unordered_map<uint32_t, std::string> texts{{BUILD_OPTION_FAST_MATH, "-cl-fast-relaxed-math"}};
    return texts;
}

// The device's binary among the program's, nothing when the device is not among its devices.
std::optional<std::vector<unsigned char>> DeviceBinary(cl_program program, cl_device_id device) {
    // CL_PROGRAM_BINARIES fills buffers the caller allocates, one per device, in the order of
    // CL_PROGRAM_DEVICES. So the sizes are fetched first, and the position of the device picks the
    // binary. For example, with devices {A, B} and device B, binary 1 is returned.
    cl_uint count = 0;
    if (clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof(count), &count, nullptr) != CL_SUCCESS || count == 0)
        return std::nullopt;
    std::vector<cl_device_id> devices(count);
    if (clGetProgramInfo(program, CL_PROGRAM_DEVICES, count * sizeof(cl_device_id), devices.data(), nullptr) !=
        CL_SUCCESS)
        return std::nullopt;
    const auto at = std::find(devices.begin(), devices.end(), device);
    if (at == devices.end())
        return std::nullopt;
    std::vector<size_t> sizes(count);
    if (clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, count * sizeof(size_t), sizes.data(), nullptr) !=
        CL_SUCCESS)
        return std::nullopt;
    std::vector<std::vector<unsigned char>> binaries(count);
    std::vector<unsigned char*> pointers(count);
    for (cl_uint i = 0; i < count; ++i) {
        binaries[i].resize(sizes[i]);
        pointers[i] = binaries[i].data();
    }
    // The size passed is that of the pointer array, count * sizeof(unsigned char*), not the total
    // of the binary sizes.
    if (clGetProgramInfo(program, CL_PROGRAM_BINARIES, count * sizeof(unsigned char*), pointers.data(), nullptr) !=
        CL_SUCCESS)
        return std::nullopt;
    return std::move(binaries[static_cast<size_t>(at - devices.begin())]);
}

} // namespace

// A space follows every option but the last, including options with no text. For example,
// {FAST_MATH} gives "-cl-fast-relaxed-math". Two options where only fast math has text give that
// text plus one space, placed by the set's order.
std::string Program::GetBuildOptions(const std::set<eBuildOption>& buildOptions) {
    std::string options;
    size_t remaining = buildOptions.size();
    for (eBuildOption option : buildOptions) {
        const auto text = OptionTexts().find(option);
        if (text != OptionTexts().end())
            options += text->second;
        if (--remaining != 0)
            options += " ";
    }
    return options;
}

// The folder is quoted only when it holds whitespace: "/a b" gives ` -I "/a b"`, while "/ab" gives
// " -I /ab". The leading space lets the result be appended.
std::string Program::GetIncludeOption(const std::string& folder) {
    const bool blank = std::any_of(folder.begin(), folder.end(),
                                   [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    return blank ? " -I \"" + folder + "\"" : " -I " + folder;
}

// For example, base "-cl-fast-relaxed-math", folder "/inc" and defines {"X=1"} give
// "-cl-fast-relaxed-math -I /inc -D X=1".
std::string Program::GetFullOptions(const std::string& baseOptions, const std::optional<std::string>& includeFolder,
                                    const std::vector<std::string>& defines) {
    std::string options = baseOptions;
    if (includeFolder)
        options += GetIncludeOption(*includeFolder);
    for (const std::string& define : defines)
        options += " -D " + define;
    return options;
}

// The kernel name list is ignored. The kernels come from whatever the program defines.
Program::Program(const Context& context, decoders::IMetrics* metrics, const std::filesystem::path& sourceName,
                 const std::filesystem::path& location, const std::vector<std::string>&,
                 const std::vector<std::string>& defines, const std::vector<std::filesystem::path>& headers,
                 const std::optional<std::string>& name, const std::set<eBuildOption>& buildOptions)
    : mCLContext(context.GetCLContext()), mDevice(context.GetCLDevice()), mName(GetProgramName(sourceName, name)),
      mDefines(defines) {
    const ProgramBackend& backend = OpenCLProgramBackend();
    const std::string buildName = GetBuildName(sourceName);
    const std::string baseOptions = GetBuildOptions(buildOptions);
    // The cache key covers the backend, the context, the build name and the defines, so the
    // defines a cached binary was built with match the ones requested.
    const ProgramCache cache(backend, context, buildName, defines);

    if (std::optional<std::vector<uint8_t>> binary = cache.Load()) {
        try {
            cl_device_id device = mDevice();
            const unsigned char* data = binary->data();
            const size_t size = binary->size();
            cl_int error = CL_SUCCESS;
            // The binary is loaded for this one device only.
            cl_program program = clCreateProgramWithBinary(mCLContext(), 1, &device, &size, &data, nullptr, &error);
            if (error != CL_SUCCESS)
                Logger::LogError("OpenCL program creation failed");
            // false adopts the handle without retaining it, so the wrapper's release is the only
            // one.
            mProgram = cl::Program(program, false);
            // A binary still needs clBuildProgram. Only the base options are passed, because the
            // include folder and defines were applied when the binary was first compiled.
            if (Build(baseOptions, buildName) != core::ERROR_NONE)
                throw std::runtime_error("Compute build error");
            CreateKernels();
            return;
        } catch (...) {
            cache.LogLoadFailure();
            mProgram = cl::Program();
        }
    }

    const ProgramSources sources = ResolveSources(backend, sourceName, location, headers);
    const std::string fullOptions = GetFullOptions(baseOptions, sources.includeFolder, defines);
    // Reached only when no cached binary was used.
    NotifyProgramBuild(metrics, context, mName);

    const char* text = sources.text.c_str();
    const size_t length = sources.text.size();
    cl_int error = CL_SUCCESS;
    if (sources.headers.empty()) {
        mProgram = cl::Program(clCreateProgramWithSource(mCLContext(), 1, &text, &length, &error), false);
        if (error != CL_SUCCESS)
            Logger::LogError("OpenCL program creation failed");
        cl_device_id device = mDevice();
        error = clBuildProgram(mProgram(), 1, &device, fullOptions.c_str(), nullptr, nullptr);
        if (ReportBuild(mProgram(), buildName, error) != core::ERROR_NONE)
            throw std::runtime_error("Compute build error");
    } else {
        // The compiled object is local and released at the end of this scope. CompileAndLink
        // stores the linked program in mProgram.
        const cl::Program main(clCreateProgramWithSource(mCLContext(), 1, &text, &length, &error), false);
        if (error != CL_SUCCESS)
            Logger::LogError("OpenCL program creation failed");
        if (CompileAndLink(buildName, fullOptions, baseOptions, main(), sources.headers) != core::ERROR_NONE)
            throw std::runtime_error("Compute build error");
    }

    // Runs only after a source build, so the cache is refilled after a miss or a failed load.
    if (const std::optional<std::vector<unsigned char>> built = DeviceBinary(mProgram(), mDevice()))
        cache.Write(*built);
    CreateKernels();
}

// The program's handle is dropped first. Under OpenCL the program object lives on until the
// kernels created from it are released.
Program::~Program() {
    mProgram = cl::Program();
    mKernels.clear();
}

// Used only for the cached binary. The source path builds directly so that it can use the full
// options.
core::eError Program::Build(const std::string& options, const std::string& buildName) {
    cl_device_id device = mDevice();
    const cl_int error = clBuildProgram(mProgram(), 1, &device, options.c_str(), nullptr, nullptr);
    return ReportBuild(mProgram(), buildName, error);
}

// The log is fetched whether or not the build succeeded. On success it is shown only when it is
// neither empty nor a lone newline.
core::eError Program::ReportBuild(cl_program program, const std::string& buildName, cl_int error) const {
    const std::string log = BuildLog(program, mDevice());
    if (error != CL_SUCCESS) {
        Logger::LogError("Error building OpenCL program '" + buildName + "':\n" + log +
                         " (OpenCL error code: " + std::to_string(error) + ")");
        return core::ERROR_GPU_PROGRAM;
    }
    if (!log.empty() && log != "\n")
        Logger::LogInfo("OpenCL program '" + buildName + "' built. Build log:\n" + log);
    else
        Logger::LogInfo("OpenCL program '" + buildName + "' built.");
    return core::ERROR_NONE;
}

core::eError Program::CompileAndLink(const std::string& buildName, const std::string& fullOptions,
                                     const std::string& baseOptions, cl_program main,
                                     const std::vector<std::pair<std::string, std::string>>& headers) {
    // headerHandles and includeNames run in parallel: entry i of each names the same header. The
    // name pointers point into the headers argument, which outlives the compile call.
    std::vector<cl::Program> headerPrograms; // released on every return
    std::vector<cl_program> headerHandles;
    std::vector<const char*> includeNames;
    for (const auto& [includeName, headerText] : headers) {
        const char* text = headerText.c_str();
        const size_t length = headerText.size();
        cl_int error = CL_SUCCESS;
        cl::Program header(clCreateProgramWithSource(mCLContext(), 1, &text, &length, &error), false);
        if (error != CL_SUCCESS) {
            Logger::LogError("Error building OpenCL program header: '" + includeName + "'");
            return core::ERROR_GPU_PROGRAM;
        }
        headerHandles.push_back(header());
        includeNames.push_back(includeName.c_str());
        headerPrograms.push_back(std::move(header));
    }

    cl_device_id device = mDevice();
    // The compile takes the full options (include folder and defines), and the runtime resolves
    // each #include by matching it against includeNames.
    cl_int error = clCompileProgram(main, 1, &device, fullOptions.c_str(), static_cast<cl_uint>(headerHandles.size()),
                                    headerHandles.data(), includeNames.data(), nullptr, nullptr);
    if (error != CL_SUCCESS) {
        // Never link what did not compile: the runtime may end the process.
        Logger::LogError("Error compiling OpenCL program '" + buildName + "':\n" + BuildLog(main, device));
        return core::ERROR_GPU_PROGRAM;
    }

    cl_context linkContext = nullptr;
    // The link uses the context the main program was created on.
    clGetProgramInfo(main, CL_PROGRAM_CONTEXT, sizeof(linkContext), &linkContext, nullptr);
    cl_program linked = clLinkProgram(linkContext, 0, nullptr, baseOptions.c_str(), 1, &main, nullptr, nullptr, &error);
    // The retry happens only when there were options to drop. A partial result is released before
    // the second link.
    if ((error != CL_SUCCESS || linked == nullptr) && !baseOptions.empty()) {
        // pocl refuses math options at link time (and keeps the compile's); link once more without.
        Logger::LogInfo("Linking OpenCL program '" + buildName + "' with options '" + baseOptions +
                        "' failed (OpenCL error code: " + std::to_string(error) + "), linking without options");
        if (linked != nullptr)
            clReleaseProgram(linked);
        linked = clLinkProgram(linkContext, 0, nullptr, "", 1, &main, nullptr, nullptr, &error);
    }
    // mProgram takes the linked handle even when the link failed. ReportBuild then logs an empty
    // build log, because BuildLog returns nothing for a null program.
    mProgram = cl::Program(linked, false);
    return ReportBuild(linked, buildName, error);
}

// A count of 0 skips the second call and leaves the program with no kernels, without an error.
void Program::CreateKernels() {
    cl_uint count = 0;
    cl_int error = clCreateKernelsInProgram(mProgram(), 0, nullptr, &count);
    std::vector<cl_kernel> kernels(count);
    if (error == CL_SUCCESS && count != 0)
        error = clCreateKernelsInProgram(mProgram(), count, kernels.data(), nullptr);
    if (error != CL_SUCCESS) {
        Logger::LogError("CL program kernel creation failed");
        return;
    }
    for (cl_kernel handle : kernels) {
        // Wrapped at once without retaining, so every kernel is released even if its name query
        // fails.
        cl::Kernel kernel(handle, false);
        size_t size = 0;
        std::string name;
        if (clGetKernelInfo(handle, CL_KERNEL_FUNCTION_NAME, 0, nullptr, &size) == CL_SUCCESS && size != 0) {
            name.resize(size);
            clGetKernelInfo(handle, CL_KERNEL_FUNCTION_NAME, size, name.data(), nullptr);
            while (!name.empty() && name.back() == '\0')
                name.pop_back();
        }
        // The map is keyed by name, and mKernelNames keeps the kernels in the program's order.
        mKernels[name] = std::move(kernel);
        mKernelNames.push_back(name);
    }
}

// An unknown name throws std::out_of_range, and SetArgument lets it propagate.
cl_kernel Program::KernelOf(const std::string& kernel) const {
    const auto found = mKernels.find(kernel);
    if (found == mKernels.end())
        throw std::out_of_range("invalid unordered_map<K, T> key");
    return found->second();
}

void Program::SetArgument(const std::string& kernel, uint32_t index, size_t size, const void* value) {
    cl_kernel handle = KernelOf(kernel);
    // A null value skips the call and only logs.
    if (value == nullptr || clSetKernelArg(handle, index, size, value) != CL_SUCCESS)
        Logger::LogError("Failed to set OpenCL kernel arugment for kernel: '" + kernel + "'");
}

void Program::RunKernel(IQueue& queue, const std::string& kernel, const glm::ivec2& globalSize,
                        const std::optional<glm::ivec2>& globalOffset) {
    // The checks run in order: queue type, then offsets and sizes, then kernel name. The initial
    // value covers an unknown name. For example, globalSize (0, 5) logs once without throwing.
    const auto* openclQueue = dynamic_cast<const Queue*>(&queue);
    const auto found = mKernels.find(kernel);
    const glm::ivec2 offset = globalOffset.value_or(glm::ivec2(0, 0));
    cl_int error = CL_INVALID_KERNEL_NAME;
    if (openclQueue == nullptr)
        error = CL_INVALID_COMMAND_QUEUE;
    else if (offset.x < 0 || offset.y < 0 || globalSize.x <= 0 || globalSize.y <= 0)
        error = CL_INVALID_GLOBAL_WORK_SIZE;
    else if (found != mKernels.end()) {
        const size_t origin[2] = {static_cast<size_t>(offset.x), static_cast<size_t>(offset.y)};
        const size_t global[2] = {static_cast<size_t>(globalSize.x), static_cast<size_t>(globalSize.y)};
        // A null local size lets the runtime choose the work-group size. No event is requested.
        error = clEnqueueNDRangeKernel(openclQueue->GetCLQueue(), found->second(), 2, origin, global, nullptr, 0,
                                       nullptr, nullptr);
    }
    if (error != CL_SUCCESS)
        Logger::LogError("Error running OpenCL kernel: '" + kernel + "'");
}

void Program::SetArgumentBuffer(IQueue&, const std::string& kernel, uint32_t index, IBuffer& buffer) {
    cl_mem mem = nullptr;
    // Buffers of this backend go through GetMem, which follows external memory. Any other IBuffer
    // has its native handle read as a pointer to a cl_mem.
    if (const auto* own = dynamic_cast<const Buffer*>(&buffer)) {
        mem = own->GetMem();
    } else if (void* handle = buffer.GetNativeHandle()) {
        mem = *static_cast<cl_mem*>(handle);
    }
    SetArgument(kernel, index, sizeof(cl_mem), mem != nullptr ? &mem : nullptr);
}

void Program::SetArgumentMat4(IQueue&, const std::string& kernel, uint32_t index, const glm::mat4& value) {
    // glm stores matrices by column (value[c][r]), and this writes them by row. For example, the
    // translation in value[3][0] lands in rows[3], which is row 0, column 3.
    float rows[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            rows[r * 4 + c] = value[c][r];
    SetArgument(kernel, index, sizeof(rows), rows);
}

void Program::SetArgumentMat3(IQueue&, const std::string& kernel, uint32_t index, const glm::mat3& value) {
    // The 3x3 is padded to 16 floats: the upper-left 3x3 holds the matrix, the rest is zero, and
    // the corner is set to 1.
    float rows[16] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rows[r * 4 + c] = value[c][r];
    rows[15] = 1.0f;
    SetArgument(kernel, index, sizeof(rows), rows);
}

void Program::SetArgumentVec3(IQueue&, const std::string& kernel, uint32_t index, const glm::vec3& value) {
    // Passed as a float4 with w = 0, which matches OpenCL's float3, since that type takes the size
    // of four floats.
    const cl_float4 vector{{value.x, value.y, value.z, 0.0f}};
    SetArgument(kernel, index, sizeof(vector), &vector);
}

void Program::SetArgumentVec2(IQueue&, const std::string& kernel, uint32_t index, const glm::vec2& value) {
    const cl_float2 vector{{value.x, value.y}};
    SetArgument(kernel, index, sizeof(vector), &vector);
}

void Program::SetArgumentIVec2(IQueue&, const std::string& kernel, uint32_t index, const glm::ivec2& value) {
    const cl_int2 vector{{value.x, value.y}};
    SetArgument(kernel, index, sizeof(vector), &vector);
}

void Program::SetArgumentInt(IQueue&, const std::string& kernel, uint32_t index, int32_t value) {
    const cl_int scalar = value;
    SetArgument(kernel, index, sizeof(scalar), &scalar);
}

void Program::SetArgumentFloat(IQueue&, const std::string& kernel, uint32_t index, float value) {
    const cl_float scalar = value;
    SetArgument(kernel, index, sizeof(scalar), &scalar);
}

} // namespace velkor::lumivar::gpu::opencl
