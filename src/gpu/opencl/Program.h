#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "gpu/IProgram.h"
#include "gpu/Types.h"
#include "gpu/opencl/CL.h"

namespace velkor::lumivar::decoders {
class IMetrics;
}

namespace velkor::lumivar::gpu::opencl {

class Context;

// An OpenCL program loaded from the binary cache or built from source; every kernel it holds is
// created. Throws std::runtime_error "Compute build error" when the build fails.
class Program final : public IProgram {
public:
    Program(const Context& context, decoders::IMetrics* metrics, const std::filesystem::path& sourceName,
            const std::filesystem::path& location, const std::vector<std::string>& kernelNames,
            const std::vector<std::string>& defines, const std::vector<std::filesystem::path>& headers,
            const std::optional<std::string>& name, const std::set<eBuildOption>& buildOptions);
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The option texts of the set's members in ascending order, a blank after each but the last.
    [[nodiscard]] static std::string GetBuildOptions(const std::set<eBuildOption>& buildOptions);
    // " -I " and the folder: unquoted when it has no whitespace, quoted otherwise (pocl takes quotes
    // literally and cannot be given a folder with a blank at all).
    [[nodiscard]] static std::string GetIncludeOption(const std::string& folder);
    // Base options, the include option, then " -D <define>" for each define in order.
    [[nodiscard]] static std::string GetFullOptions(const std::string& baseOptions,
                                                    const std::optional<std::string>& includeFolder,
                                                    const std::vector<std::string>& defines);

    std::string GetName() const override { return mName; }
    std::vector<std::string> GetDefines() const override { return mDefines; }
    std::vector<std::string> GetKernelNames() const override { return mKernelNames; }
    void RunKernel(IQueue& queue, const std::string& kernel, const glm::ivec2& globalSize,
                   const std::optional<glm::ivec2>& globalOffset) override;
    void SetArgumentBuffer(IQueue& queue, const std::string& kernel, uint32_t index, IBuffer& buffer) override;
    void SetArgumentMat4(IQueue& queue, const std::string& kernel, uint32_t index, const glm::mat4& value) override;
    void SetArgumentMat3(IQueue& queue, const std::string& kernel, uint32_t index, const glm::mat3& value) override;
    void SetArgumentVec3(IQueue& queue, const std::string& kernel, uint32_t index, const glm::vec3& value) override;
    void SetArgumentVec2(IQueue& queue, const std::string& kernel, uint32_t index, const glm::vec2& value) override;
    void SetArgumentIVec2(IQueue& queue, const std::string& kernel, uint32_t index, const glm::ivec2& value) override;
    void SetArgumentInt(IQueue& queue, const std::string& kernel, uint32_t index, int32_t value) override;
    void SetArgumentFloat(IQueue& queue, const std::string& kernel, uint32_t index, float value) override;

private:
    core::eError Build(const std::string& options, const std::string& buildName);
    core::eError ReportBuild(cl_program program, const std::string& buildName, cl_int error) const;
    core::eError CompileAndLink(const std::string& buildName, const std::string& fullOptions,
                                const std::string& baseOptions, cl_program main,
                                const std::vector<std::pair<std::string, std::string>>& headers);
    void CreateKernels();
    cl_kernel KernelOf(const std::string& kernel) const;
    void SetArgument(const std::string& kernel, uint32_t index, size_t size, const void* value);

    cl::Context mCLContext;
    cl::Device mDevice;
    std::string mName;
    std::vector<std::string> mKernelNames;
    std::vector<std::string> mDefines;
    std::unordered_map<std::string, cl::Kernel> mKernels;
    cl::Program mProgram;
};

} // namespace velkor::lumivar::gpu::opencl
