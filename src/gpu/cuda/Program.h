#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "gpu/IProgram.h"
#include "gpu/Types.h"
#include "gpu/cuda/Handles.h"

namespace velkor::lumivar::decoders {
class IMetrics;
}

namespace velkor::lumivar::gpu::cuda {

class Context;

// A CUDA program: PTX from the binary cache or compiled by NVRTC, loaded as a module, with each kernel
// the request names. Arguments are kept per kernel and handed to the driver as one parameter list at
// launch (with the global size as a last parameter), then cleared. Throws std::runtime_error "Compute
// build error" when the build fails.
class Program final : public IProgram {
public:
    // The driver takes parameters by address: each value is kept as the kernel reads it (matrices as
    // four rows, vec3 in 12 bytes, memory objects by their handle at launch).
    using Matrix = std::array<float, 16>;
    using Argument = std::variant<IBuffer*, float, int32_t, glm::ivec2, glm::vec2, glm::vec3, Matrix>;

    struct Kernel {
        std::map<uint32_t, Argument> arguments;
        std::string name;
        NativeFunction function = nullptr; // null when the module lacks the kernel
        glm::ivec2 block{32, 8};
    };

    Program(Context& context, decoders::IMetrics* metrics, const std::filesystem::path& sourceName,
            const std::filesystem::path& location, const std::vector<std::string>& kernelNames,
            const std::vector<std::string>& defines, const std::vector<std::filesystem::path>& headers,
            const std::optional<std::string>& name, const std::set<eBuildOption>& buildOptions);
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // NVRTC's options, one string each: the include folder, the target, the build options in ascending
    // order, then "-D<define>" per define.
    [[nodiscard]] static std::vector<std::string> CompileOptions(int computeTarget,
                                                                 const std::optional<std::string>& includeFolder,
                                                                 const std::set<eBuildOption>& buildOptions,
                                                                 const std::vector<std::string>& defines);
    // The block shape for the block size the driver suggests; nothing when the size has no shape.
    [[nodiscard]] static std::optional<glm::ivec2> BlockShape(int suggestedBlockSize);
    // Blocks of the given shape covering the size, the last ones partial.
    [[nodiscard]] static glm::ivec2 GridSize(const glm::ivec2& globalSize, const glm::ivec2& block);
    // The compile report "CUDA program '<build name>'" and its ending by outcome and NVRTC's log size.
    [[nodiscard]] static std::string BuildLine(const std::string& buildName, bool compiled, size_t logSize,
                                               const std::string& log);

    std::string GetName() const override { return mName; }
    std::vector<std::string> GetDefines() const override { return mDefines; }
    std::vector<std::string> GetKernelNames() const override;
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
    void Build(decoders::IMetrics* metrics, const std::filesystem::path& sourceName,
               const std::filesystem::path& location, const std::vector<std::filesystem::path>& headers,
               const std::set<eBuildOption>& buildOptions, const std::string& buildName);
    void ResolveKernels(const std::vector<std::string>& kernelNames, const std::string& buildName);
    void Store(const std::string& kernel, uint32_t index, Argument value);
    // Logs why the launch cannot happen; false then.
    bool Launch(Kernel& entry, IQueue& queue, const glm::ivec2& globalSize);

    Context& mContext;
    std::string mName;
    std::vector<std::string> mDefines;
    std::vector<std::string> mKernelNames; // request order, each name once
    NativeModule mModule = nullptr;
    std::unordered_map<std::string, Kernel> mKernels;
};

} // namespace velkor::lumivar::gpu::cuda
