/*
 * Turns CUDA C++ source into a loaded driver module and runs its kernels on a queue. The
 * constructor first tries PTX bytes from ProgramCache. If those are missing or rejected, Build
 * compiles the source with NVRTC, loads the result and writes it to the cache. ResolveKernels then
 * looks up each requested function and picks its block shape. Callers must set every argument
 * index from 0 upward with the SetArgument methods and then call RunKernel. RunKernel passes the
 * stored values to the driver as one parameter list and clears them afterwards.
 */
#include "gpu/cuda/Program.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "core/Logger.h"
#include "gpu/ProgramFrame.h"
#include "gpu/cuda/Context.h"
#include "gpu/cuda/Memory.h"
#include "gpu/cuda/Queue.h"
#include "gpu/cuda/Runtime.h"

namespace velkor::lumivar::gpu::cuda {

namespace {

using core::Logger;

// Built once on first use; a build option with no entry here is dropped silently by
// CompileOptions.
const std::unordered_map<uint32_t, std::string>& OptionTexts() {
    static const std::unordered_map<uint32_t, std::string> texts{{BUILD_OPTION_FAST_MATH, "--use_fast_math"}};
    return texts;
}

// The caller logs the details first; this one message is what the constructor's caller sees for
// every build failure.
[[noreturn]] void ThrowBuildError() { throw std::runtime_error("Compute build error"); }

// The PTX text with its final NUL when the compile succeeded; nothing when it failed. The outcome and
// NVRTC's log are reported either way.
std::optional<std::vector<uint8_t>> Compile(const NvrtcApi& nvrtc, const ProgramSources& sources,
                                            const std::string& buildName, const std::vector<std::string>& options) {
    // These two lists are parallel: entry i of each comes from the same header, and the pointers
    // stay valid because sources outlives the NVRTC program.
    std::vector<const char*> headerTexts;
    std::vector<const char*> includeNames;
    for (const auto& [includeName, text] : sources.headers) {
        includeNames.push_back(includeName.c_str());
        headerTexts.push_back(text.c_str());
    }
    std::vector<const char*> optionTexts;
    for (const std::string& option : options)
        optionTexts.push_back(option.c_str());

    nvrtcProgram program = nullptr;
    if (nvrtc.nvrtcCreateProgram(&program, sources.text.c_str(), buildName.c_str(),
                                 static_cast<int>(headerTexts.size()), headerTexts.empty() ? nullptr : headerTexts.data(),
                                 includeNames.empty() ? nullptr : includeNames.data()) != NVRTC_SUCCESS) {
        // Log size 0 gives the short one-line report, and there is no program to destroy.
        Logger::LogInfo(Program::BuildLine(buildName, false, 0, ""));
        return std::nullopt;
    }
    // The result is kept, but the log is still read below so compile errors reach the logger.
    const bool compiled = nvrtc.nvrtcCompileProgram(program, static_cast<int>(optionTexts.size()),
                                                    optionTexts.data()) == NVRTC_SUCCESS;
    size_t logSize = 0;
    std::string log;
    // NVRTC's log size counts the terminating NUL, so an empty log reports 1; that NUL is stripped
    // below.
    if (nvrtc.nvrtcGetProgramLogSize(program, &logSize) == NVRTC_SUCCESS && logSize > 0) {
        log.resize(logSize);
        if (nvrtc.nvrtcGetProgramLog(program, log.data()) != NVRTC_SUCCESS)
            log.clear();
        if (!log.empty() && log.back() == '\0')
            log.pop_back();
    } else {
        // A failed size query leaves no readable log, so size 0 keeps BuildLine from announcing
        // one.
        logSize = 0;
    }
    Logger::LogInfo(Program::BuildLine(buildName, compiled, logSize, log));

    std::optional<std::vector<uint8_t>> ptx;
    size_t ptxSize = 0;
    // A failed compile has no PTX worth reading (NVRTC reports one byte).
    if (compiled && nvrtc.nvrtcGetPTXSize(program, &ptxSize) == NVRTC_SUCCESS && ptxSize > 0) {
        // Sized by NVRTC's count, which includes the final NUL, so the bytes pass IsPtxText when
        // they are cached.
        std::vector<uint8_t> text(ptxSize);
        if (nvrtc.nvrtcGetPTX(program, reinterpret_cast<char*>(text.data())) == NVRTC_SUCCESS)
            ptx = std::move(text);
    }
    // Reached on every path after a successful create; the PTX has already been copied out.
    nvrtc.nvrtcDestroyProgram(&program);
    return ptx;
}

// PTX the driver can take: text ending in its terminating zero.
bool IsPtxText(const std::vector<uint8_t>& bytes) { return !bytes.empty() && bytes.back() == 0; }

} // namespace

// Example: target 75, folder "inc", fast math, define "X=1" gives "--include-path=inc",
// "--gpu-architecture=compute_75", "--use_fast_math", "-DX=1".
std::vector<std::string> Program::CompileOptions(int computeTarget, const std::optional<std::string>& includeFolder,
                                                 const std::set<eBuildOption>& buildOptions,
                                                 const std::vector<std::string>& defines) {
    std::vector<std::string> options;
    if (includeFolder)
        options.push_back("--include-path=" + *includeFolder);
    options.push_back("--gpu-architecture=compute_" + std::to_string(computeTarget));
    for (eBuildOption option : buildOptions) {
        const auto text = OptionTexts().find(option);
        if (text != OptionTexts().end())
            options.push_back(text->second);
    }
    for (const std::string& define : defines)
        options.push_back("-D" + define);
    return options;
}

// Each shape's product equals the suggested size, e.g. 640 gives 32 x 20; any other size,
// including 0 from a failed query, keeps the Kernel default of 32 x 8.
std::optional<glm::ivec2> Program::BlockShape(int suggestedBlockSize) {
    switch (suggestedBlockSize) {
    case 256: return glm::ivec2(16, 16);
    case 512: return glm::ivec2(32, 16);
    case 640: return glm::ivec2(32, 20);
    case 768: return glm::ivec2(32, 24);
    case 1024: return glm::ivec2(64, 16);
    default: return std::nullopt;
    }
}

glm::ivec2 Program::GridSize(const glm::ivec2& globalSize, const glm::ivec2& block) {
    // Ceiling division: a 100 x 50 size with 32 x 8 blocks gives 4 x 7 blocks, because 100/32 is 3
    // remainder 4 and 50/8 is 6 remainder 2.
    const auto blocks = [](int size, int shape) { return size / shape + (size % shape != 0 ? 1 : 0); };
    return {blocks(globalSize.x, block.x), blocks(globalSize.y, block.y)};
}

std::string Program::BuildLine(const std::string& buildName, bool compiled, size_t logSize, const std::string& log) {
    const std::string head = "CUDA program '" + buildName + (compiled ? "' built" : "' failed to build");
    // A size of 0 or 1 means no log text beyond the NUL, so the line ends with a period instead of
    // the log.
    return logSize <= 1 ? head + "." : head + ":\n" + log;
}

Program::Program(Context& context, decoders::IMetrics* metrics, const std::filesystem::path& sourceName,
                 const std::filesystem::path& location, const std::vector<std::string>& kernelNames,
                 const std::vector<std::string>& defines, const std::vector<std::filesystem::path>& headers,
                 const std::optional<std::string>& name, const std::set<eBuildOption>& buildOptions)
    : mContext(context), mName(GetProgramName(sourceName, name)), mDefines(defines) {
    const std::string buildName = GetBuildName(sourceName);
    // The driver calls below run with this context current; if it cannot be made current, the
    // constructor throws before touching the cache or the compiler.
    const ContextScope scope(mContext.GetNative());
    if (!scope.Ok()) {
        Logger::LogError("Error building CUDA program '" + buildName + "': " + ErrorName(scope.Result()));
        ThrowBuildError();
    }
    const ProgramCache cache(CudaProgramBackend(), mContext, buildName, defines);
    // The cache is keyed by build name and defines, so a program with different defines never gets
    // this entry.
    if (const std::optional<std::vector<uint8_t>> cached = cache.Load()) {
        // The checked bytes themselves: loading the file again by its path would take bytes the digest
        // no longer covers.
        CUmodule module = nullptr;
        if (IsPtxText(*cached) && Driver().cuModuleLoadData(&module, cached->data()) == CUDA_SUCCESS) {
            mModule = module;
            ResolveKernels(kernelNames, buildName);
            return;
        }
        // Rejected cache bytes are not fatal: the program is compiled from source as if nothing
        // was cached.
        cache.LogLoadFailure();
    }
    Build(metrics, sourceName, location, headers, buildOptions, buildName);
    ResolveKernels(kernelNames, buildName);
}

void Program::Build(decoders::IMetrics* metrics, const std::filesystem::path& sourceName,
                    const std::filesystem::path& location, const std::vector<std::filesystem::path>& headers,
                    const std::set<eBuildOption>& buildOptions, const std::string& buildName) {
    const ProgramSources sources = ResolveSources(CudaProgramBackend(), sourceName, location, headers);
    const NvrtcApi* nvrtc = LoadNvrtc();
    if (nvrtc == nullptr) {
        Logger::LogError("CUDA runtime compiler not available");
        ThrowBuildError();
    }
    const std::vector<std::string> options =
        CompileOptions(nvrtc->computeTarget, sources.includeFolder, buildOptions, mDefines);
    // Reported only when a real compile happens, not on a cache hit.
    NotifyProgramBuild(metrics, mContext, mName);
    const std::optional<std::vector<uint8_t>> ptx = Compile(*nvrtc, sources, buildName, options);
    if (!ptx)
        ThrowBuildError();
    CUmodule module = nullptr;
    // The PTX bytes end in NUL, as cuModuleLoadData requires for text input.
    if (Driver().cuModuleLoadData(&module, ptx->data()) != CUDA_SUCCESS)
        throw std::runtime_error("Failed to load CUDA module from binary");
    mModule = module;
    const ProgramCache cache(CudaProgramBackend(), mContext, buildName, mDefines);
    // Written only after the driver accepted the module, so the cache does not receive PTX that
    // failed to load here.
    cache.Write(*ptx);
}

Program::~Program() {
    // Nothing was loaded if the constructor threw, so there is nothing to unload.
    if (mModule == nullptr)
        return;
    const ContextScope scope(mContext.GetNative());
    // If the context cannot be made current, the module is left loaded rather than unloaded under
    // the wrong context.
    if (scope.Ok())
        Driver().cuModuleUnload(mModule);
}

void Program::ResolveKernels(const std::vector<std::string>& kernelNames, const std::string& buildName) {
    const DriverApi& driver = Driver();
    for (const std::string& kernelName : kernelNames) {
        Kernel entry;
        entry.name = kernelName;
        CUfunction function = nullptr;
        // A missing function still gets an entry with a null function, so later argument calls
        // succeed and Launch reports the failure.
        if (driver.cuModuleGetFunction(&function, mModule, kernelName.c_str()) != CUDA_SUCCESS || function == nullptr) {
            Logger::LogError("CUDA function '" + kernelName + "' not found in program '" + buildName + "'");
        } else {
            entry.function = function;
            int minimumGrid = 0;
            int blockSize = 0;
            // The query assumes no dynamic shared memory and no block size limit; a failure
            // becomes 0, which falls back to 32 x 8.
            if (driver.cuOccupancyMaxPotentialBlockSize(&minimumGrid, &blockSize, function, nullptr, 0, 0) !=
                CUDA_SUCCESS)
                blockSize = 0;
            if (const std::optional<glm::ivec2> shape = BlockShape(blockSize)) {
                entry.block = *shape;
            } else {
                Logger::LogInfo("Using default workgroup size of 32 x 8 for CUDA function: " + kernelName + " (" +
                                buildName + ")");
            }
        }
        // A name requested twice is listed once, and its second entry replaces the first.
        if (std::find(mKernelNames.begin(), mKernelNames.end(), kernelName) == mKernelNames.end())
            mKernelNames.push_back(kernelName);
        mKernels[kernelName] = std::move(entry);
    }
}

std::vector<std::string> Program::GetKernelNames() const { return mKernelNames; }

void Program::Store(const std::string& kernel, uint32_t index, Argument value) {
    // at() throws std::out_of_range for a kernel name that was never resolved; setting an index
    // again overwrites the earlier value.
    mKernels.at(kernel).arguments[index] = std::move(value);
}

bool Program::Launch(Kernel& entry, IQueue& queue, const glm::ivec2& globalSize) {
    const std::string failure = "Error running CUDA kernel: '" + entry.name + "'";
    // The queue must be a CUDA queue of this same context, since its stream is what the launch
    // runs on.
    const auto* cudaQueue = dynamic_cast<const Queue*>(&queue);
    if (entry.function == nullptr || cudaQueue == nullptr || &cudaQueue->GetContext() != &mContext ||
        globalSize.x <= 0 || globalSize.y <= 0) {
        Logger::LogError(failure);
        return false;
    }
    // Indices 0..n-1 with none missing: a gap would shift every later parameter.
    uint32_t expected = 0;
    // The map iterates in ascending order. Indices {0,1,3} stop with expected at 2 against a size
    // of 3, which reports "argument 2 not set"; an empty map reports argument 0.
    for (const auto& [index, value] : entry.arguments) {
        if (index != expected)
            break;
        ++expected;
    }
    if (entry.arguments.empty() || expected != entry.arguments.size()) {
        Logger::LogError(failure + ", argument " + std::to_string(expected) + " not set");
        return false;
    }
    // Each entry is the address of a value stored in entry.arguments; these stay in place until
    // RunKernel clears them after the launch.
    std::vector<void*> parameters;
    for (auto& [index, value] : entry.arguments) {
        if (IBuffer** buffer = std::get_if<IBuffer*>(&value)) {
            // Only memory objects of this backend whose owner is this context qualify; their
            // handle is the address the kernel parameter reads.
            const auto* object = dynamic_cast<const MemoryObject*>(*buffer);
            void* handle = object != nullptr && object->GetOwner() == mContext.GetNative()
                               ? (*buffer)->GetNativeHandle()
                               : nullptr;
            if (handle == nullptr) {
                Logger::LogError(failure);
                return false;
            }
            parameters.push_back(handle);
        } else if (auto* matrix = std::get_if<Matrix>(&value)) {
            parameters.push_back(matrix->data());
        } else {
            // Scalars and vectors are passed as the address of the value held inside the variant.
            parameters.push_back(std::visit([](auto& v) -> void* { return &v; }, value));
        }
    }
    // The global size goes after all set arguments as the kernel's last parameter, so the
    // parameter list has one more entry than the number of set arguments.
    int32_t workDimensions[2] = {globalSize.x, globalSize.y};
    parameters.push_back(workDimensions);

    const glm::ivec2 grid = GridSize(globalSize, entry.block);
    const ContextScope scope(mContext.GetNative());
    CUresult result = scope.Result();
    // A single z layer, no dynamic shared memory, on the queue's stream; the launch is only queued
    // here.
    if (result == CUDA_SUCCESS)
        result = Driver().cuLaunchKernel(entry.function, static_cast<unsigned>(grid.x), static_cast<unsigned>(grid.y),
                                         1, static_cast<unsigned>(entry.block.x), static_cast<unsigned>(entry.block.y),
                                         1, 0, cudaQueue->GetStream(), parameters.data(), nullptr);
    if (result != CUDA_SUCCESS) {
        Logger::LogError(failure);
        return false;
    }
    return true;
}

void Program::RunKernel(IQueue& queue, const std::string& kernel, const glm::ivec2& globalSize,
                        const std::optional<glm::ivec2>&) {
    const auto found = mKernels.find(kernel);
    if (found == mKernels.end()) {
        Logger::LogError("Error running CUDA kernel: '" + kernel + "'");
        return;
    }
    Launch(found->second, queue, globalSize);
    // Every argument is set again before the next launch.
    found->second.arguments.clear();
}

void Program::SetArgumentBuffer(IQueue&, const std::string& kernel, uint32_t index, IBuffer& buffer) {
    Store(kernel, index, &buffer);
}

void Program::SetArgumentMat4(IQueue&, const std::string& kernel, uint32_t index, const glm::mat4& value) {
    Matrix rows{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            rows[static_cast<size_t>(r * 4 + c)] = value[c][r];
    Store(kernel, index, rows);
}

void Program::SetArgumentMat3(IQueue&, const std::string& kernel, uint32_t index, const glm::mat3& value) {
    Matrix rows{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rows[static_cast<size_t>(r * 4 + c)] = value[c][r];
    rows[15] = 1.0f;
    Store(kernel, index, rows);
}

void Program::SetArgumentVec3(IQueue&, const std::string& kernel, uint32_t index, const glm::vec3& value) {
    // Kept as three floats (12 bytes), with no padding to four.
    Store(kernel, index, value);
}

void Program::SetArgumentVec2(IQueue&, const std::string& kernel, uint32_t index, const glm::vec2& value) {
    Store(kernel, index, value);
}

void Program::SetArgumentIVec2(IQueue&, const std::string& kernel, uint32_t index, const glm::ivec2& value) {
    Store(kernel, index, value);
}

void Program::SetArgumentInt(IQueue&, const std::string& kernel, uint32_t index, int32_t value) {
    Store(kernel, index, value);
}

void Program::SetArgumentFloat(IQueue&, const std::string& kernel, uint32_t index, float value) {
    Store(kernel, index, value);
}

} // namespace velkor::lumivar::gpu::cuda
