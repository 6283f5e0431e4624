// The pipeline kernels build for every program the pipeline makes, and their parameter lists match the
// host's argument table: on pocl (argument counts and, with argument info, type names) and through NVRTC
// plus ptxas (the byte size of every .entry parameter).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <filesystem>
#include <future>
#include <fstream>

#include "ClHarness.h"
#include "CudaHarness.h"
#include "core/Resources.h"
#include "fixtures/core/TempDir.h"
#include "fixtures/gpu/Module.h"
#include "fixtures/gpu/PtxEntries.h"
#include "gpu/ProgramFrame.h"
#include "pipeline/KernelArguments.h"
#include "pipeline/PipelineRaw.h"

using namespace velkor::lumivar;
using namespace velkor::lumivar::test;

namespace {

struct DefineSet {
    bool linearize;
    const char* layout; // MONOCHROME, BAYER_XGGX, BAYER_GXXG
};

const DefineSet kDefineSets[] = {
    {false, "BAYER_XGGX"}, {false, "BAYER_GXXG"}, {false, "MONOCHROME"},
    {true, "BAYER_XGGX"},  {true, "BAYER_GXXG"},  {true, "MONOCHROME"},
};

struct KernelShape {
    const char* name;
    bool bayer;
    bool lut;
};

const KernelShape kKernels[] = {
    {"ProcessBayer", true, false}, {"ProcessBayerLUT", true, true}, {"Process", false, false}, {"ProcessLUT", false, true}};

// Appends extra straight after the fast-maths flag, so extra must begin with a space. Example:
// {true, "BAYER_GXXG"} with "" gives "-cl-fast-relaxed-math -D LINEARIZE -D BAYER_GXXG".
std::string Options(const DefineSet& d, const std::string& extra)
{
    std::string o = "-cl-fast-relaxed-math" + extra;
    if (d.linearize)
        o += " -D LINEARIZE";
    return o + " -D " + d.layout;
}

// For each of the four kernels, compares the kernel's argument count with the OpenCL host table
// built from the same bayer, lut and linearize flags. With typeNames it also compares each
// argument's type name and name. Only a program built with -cl-kernel-arg-info reports those.
void CheckKernels(const ClEnv& env, cl_program program, const DefineSet& d, bool typeNames)
{
    for (const auto& k : kKernels) {
        SCOPED_TRACE(k.name);
        cl_int err = 0;
        cl_kernel kernel = clCreateKernel(program, k.name, &err);
        // An ASSERT inside this void helper returns only from the helper. The caller's loop then
        // goes on with the next define set.
        ASSERT_EQ(err, CL_SUCCESS);
        cl_uint count = 0;
        clGetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, sizeof(count), &count, nullptr);
        const auto table = pipeline::KernelArguments(k.bayer, k.lut, d.linearize, gpu::COMPUTE_API_OPENCL);
        // The count must equal the table's size. Position i in the table stands for kernel
        // parameter i, so the table's order must follow the parameter order.
        ASSERT_EQ(count, table.size());
        if (typeNames) {
            for (cl_uint i = 0; i < count; i++) {
                // Zeroed 128-byte buffers. The returned strings are read up to their first NUL.
                char type[128] = {};
                char name[128] = {};
                ASSERT_EQ(clGetKernelArgInfo(kernel, i, CL_KERNEL_ARG_TYPE_NAME, sizeof(type), type, nullptr), CL_SUCCESS);
                ASSERT_EQ(clGetKernelArgInfo(kernel, i, CL_KERNEL_ARG_NAME, sizeof(name), name, nullptr), CL_SUCCESS);
                EXPECT_EQ(std::string(type), table[i].kernelType) << "argument " << i;
                EXPECT_EQ(std::string(name), table[i].name) << "argument " << i;
            }
        }
        clReleaseKernel(kernel);
    }
}

} // namespace

TEST(KernelSignature, SixProgramsBuildOnPoclWithTheHostArgumentCounts)
{
    ClEnv env;
    const std::string source = ReadTextFile(KernelFolder() + "/PipelineRaw.cl");
    for (const auto& d : kDefineSets) {
        SCOPED_TRACE(std::string(d.linearize ? "LINEARIZE " : "") + d.layout);
        // Embedded headers: compile with the fast-maths option, link without it.
        cl_program linked = env.Build(source, Options(d, ""), KernelFolder());
        // Counts only, because this program was built without argument info.
        CheckKernels(env, linked, d, false);
        clReleaseProgram(linked);
        // From the folder, with argument info: names and types too.
        cl_program built = env.BuildFromFolder(source, Options(d, " -cl-kernel-arg-info"), KernelFolder());
        CheckKernels(env, built, d, true);
        clReleaseProgram(built);
    }
}

// This binary embeds the programs' resources as the plug-in does: every kernel header and source is the
// file in kernels/, and the CUDA half-precision headers are the toolkit's own (empty stand-ins where the
// build found no toolkit).
TEST(KernelSignature, ResourcesHoldTheKernelsAndTheToolkitHalfHeaders)
{
    // The kernel headers plus the two program sources. Each embedded text is compared with the
    // file of the same name.
    std::vector<std::filesystem::path> names = pipeline::PipelineRaw::KernelHeaders();
    names.emplace_back("kernels/PipelineRaw.cl");
    names.emplace_back("kernels/PipelineRaw.cu");
    for (const auto& name : names) {
        SCOPED_TRACE(name.string());
        const std::string embedded = core::LoadResource(core::GetModulePath(), name, false).text;
        const std::string file = name.filename().string();
        // rfind with position 0 is a prefix test, true for names that start with cuda_fp16.
        if (file.rfind("cuda_fp16", 0) == 0) {
#if defined(LUMIVAR_CUDA_ROOT)
            const std::string toolkit = ReadTextFile(std::string(LUMIVAR_CUDA_ROOT) + "/include/" + file);
            EXPECT_FALSE(toolkit.empty());
            // EXPECT_TRUE on the equality rather than EXPECT_EQ, so a failure prints this message
            // instead of both whole header texts.
            EXPECT_TRUE(embedded == toolkit) << "the embedded header is not the toolkit's";
#else
            EXPECT_TRUE(embedded.empty());
#endif
        } else {
            EXPECT_FALSE(embedded.empty());
            EXPECT_TRUE(embedded == ReadTextFile(KernelFolder() + "/" + file)) << "stale kernel resource";
        }
    }
}

// ----------------------------------------------------------------------------------------------- CUDA
#if defined(LUMIVAR_CUDA_ROOT)
namespace {

// Loads NVRTC at run time with dlopen. The function pointers follow NVRTC's C API with the program
// handle as void* and status results as int, where 0 is success.
struct Nvrtc {
    using CreateFn = int (*)(void**, const char*, const char*, int, const char* const*, const char* const*);
    using CompileFn = int (*)(void*, int, const char* const*);
    using SizeFn = int (*)(void*, size_t*);
    using GetFn = int (*)(void*, char*);
    using DestroyFn = int (*)(void**);
    void* handle = nullptr;
    CreateFn create = nullptr;
    CompileFn compile = nullptr;
    SizeFn logSize = nullptr, ptxSize = nullptr;
    GetFn log = nullptr, ptx = nullptr;
    DestroyFn destroy = nullptr;

    Nvrtc()
    {
        // Each name is tried first on the loader's search path, then under the toolkit's lib64.
        // The loop stops at the first one that opens.
        for (const char* name : {"libnvrtc.so.13", "libnvrtc.so.12", "libnvrtc.so"}) {
            handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (!handle)
                handle = dlopen((std::string(LUMIVAR_CUDA_ROOT) + "/lib64/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle)
                break;
        }
        if (!handle)
            return;
        create = (CreateFn)dlsym(handle, "nvrtcCreateProgram");
        compile = (CompileFn)dlsym(handle, "nvrtcCompileProgram");
        logSize = (SizeFn)dlsym(handle, "nvrtcGetProgramLogSize");
        log = (GetFn)dlsym(handle, "nvrtcGetProgramLog");
        ptxSize = (SizeFn)dlsym(handle, "nvrtcGetPTXSize");
        ptx = (GetFn)dlsym(handle, "nvrtcGetPTX");
        destroy = (DestroyFn)dlsym(handle, "nvrtcDestroyProgram");
    }
    // True only when the library opened and all seven symbols resolved. Otherwise the test is
    // skipped.
    bool Ok() const { return handle && create && compile && logSize && log && ptxSize && ptx && destroy; }
};

// The .entry parameter size, in bytes, expected under CUDA for each host setter kind. An unlisted
// value gives 0, and the size comparison then fails.
size_t SetterBytes(pipeline::eArgumentSetter s)
{
    switch (s) {
    case pipeline::eArgumentSetter::Buffer: return 8; // texture object or pointer
    case pipeline::eArgumentSetter::Int: return 4;
    case pipeline::eArgumentSetter::Float: return 4;
    case pipeline::eArgumentSetter::Vec2: return 8;
    case pipeline::eArgumentSetter::IVec2: return 8;
    case pipeline::eArgumentSetter::Vec3: return 12; // float3 under CUDA
    // Sixteen floats of four bytes each.
    case pipeline::eArgumentSetter::Mat3: return 64; // Matrix4x4
    }
    return 0;
}

} // namespace

TEST(KernelSignature, NvrtcCompilesEveryProgramAndPtxasAcceptsIt)
{
    Nvrtc nvrtc;
    if (!nvrtc.Ok())
        GTEST_SKIP() << "NVRTC is not available";
    const std::string ptxas = std::string(LUMIVAR_CUDA_ROOT) + "/bin/ptxas";
    if (access(ptxas.c_str(), X_OK) != 0)
        GTEST_SKIP() << "ptxas is not available";

    // The program as a CUDA build gets it from a module: the source and the named headers (the toolkit's
    // half-precision headers among them) from the embedded resources, none from the toolkit's folder.
    velkor::lumivar::testing::TempDir moduleDir;
    // Resolves the CUDA program against this test binary linked as a module in a temporary folder,
    // so the source and every header come from the embedded resources.
    const gpu::ProgramSources sources =
        gpu::ResolveSources(gpu::CudaProgramBackend(), "kernels/PipelineRaw",
                            velkor::lumivar::testing::LinkSelfAsModule(moduleDir.Path()), pipeline::PipelineRaw::KernelHeaders());
    ASSERT_EQ(sources.headers.size(), KernelHeaderNames().size());
    std::vector<std::string> names, texts;
    // Names and texts are collected in one pass, so index i of each vector belongs to the same
    // header.
    for (const auto& [name, text] : sources.headers) {
        names.push_back(name);
        texts.push_back(text);
    }
    EXPECT_EQ(names, KernelHeaderNames());
    // These pointers point into names and texts. Those vectors must stay unchanged until every
    // compile job has finished.
    std::vector<const char*> namePtrs, textPtrs;
    for (size_t i = 0; i < names.size(); i++) {
        namePtrs.push_back(names[i].c_str());
        textPtrs.push_back(texts[i].c_str());
    }
    const std::string source = sources.text;
    // The scratch folder is named by process id, so two test processes running at once write
    // separate PTX files.
    const auto scratch = std::filesystem::temp_directory_path() / ("lumivar-ptx-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);

    // NVRTC is thread-safe: the six programs compile side by side.
    struct Compiled {
        int result = -1;
        std::string log, ptx;
    };
    // With the fake driver loaded, the programs as the CUDA backend compiled them for the process.
    const CudaPipeline* shared = SharedCudaPipeline();
    // Returns result -1 with an empty log when program creation fails. Captures names, texts,
    // source and nvrtc by reference.
    auto compileOne = [&](const DefineSet& d) {
        Compiled c;
        // With a shared CUDA pipeline that has a context, the PTX it already built is used instead
        // of compiling. at throws if the key is absent. An empty PTX counts as a failure.
        if (shared && shared->context) {
            const std::string layout = d.layout;
            // Maps linearize to 0 or 1, and the layout to 0 (MONOCHROME), 1 (BAYER_XGGX) or 2
            // (BAYER_GXXG). For example, {true, "BAYER_GXXG"} gives key {1, 2}.
            const pipeline::ProgramKey key{d.linearize ? 1u : 0u, layout == "MONOCHROME" ? 0u : layout == "BAYER_XGGX" ? 1u : 2u};
            c.ptx = shared->ptx.at(key);
            c.result = c.ptx.empty() ? -1 : 0;
            return c;
        }
        void* program = nullptr;
        if (nvrtc.create(&program, source.c_str(), "PipelineRaw", int(names.size()), textPtrs.data(), namePtrs.data()))
            return c;
        std::vector<std::string> options = {"--gpu-architecture=compute_75", "--use_fast_math",
                                            std::string("-D") + d.layout};
        if (d.linearize)
            options.push_back("-DLINEARIZE");
        std::vector<const char*> optionPtrs;
        for (const auto& o : options)
            optionPtrs.push_back(o.c_str());
        c.result = nvrtc.compile(program, int(optionPtrs.size()), optionPtrs.data());
        size_t logSize = 0;
        nvrtc.logSize(program, &logSize);
        // The log and PTX buffers are sized from NVRTC's reported sizes, which include the
        // terminating NUL.
        c.log.assign(logSize, '\0');
        nvrtc.log(program, c.log.data());
        size_t ptxSize = 0;
        nvrtc.ptxSize(program, &ptxSize);
        c.ptx.assign(ptxSize, '\0');
        nvrtc.ptx(program, c.ptx.data());
        nvrtc.destroy(&program);
        // Cuts the PTX back to the first NUL. This drops the terminator before the text is
        // searched and written to a file.
        c.ptx.resize(std::strlen(c.ptx.c_str()));
        return c;
    };
    std::vector<std::future<Compiled>> jobs;
    for (const auto& d : kDefineSets)
        jobs.push_back(std::async(std::launch::async, compileOne, d));

    int index = 0;
    for (const auto& d : kDefineSets) {
        SCOPED_TRACE(std::string(d.linearize ? "LINEARIZE " : "") + d.layout);
        // Futures are read in launch order, so job index and define set stay paired. If an ASSERT
        // leaves the test early, the destructors of the futures not yet read still wait for their
        // threads.
        Compiled c = jobs[size_t(index)].get();
        ASSERT_EQ(c.result, 0) << c.log;
        const std::string& ptx = c.ptx;
        // The half chain really computes in half, and no double slipped in.
        EXPECT_NE(ptx.find("add.f16"), std::string::npos);
        EXPECT_NE(ptx.find("fma.rn.f16"), std::string::npos);
        // Fails on any ".f64" substring anywhere in the PTX.
        EXPECT_EQ(ptx.find(".f64"), std::string::npos);

        // The running index also numbers the PTX file, so each program keeps its own file.
        const auto file = scratch / ("PipelineRaw" + std::to_string(index++) + ".ptx");
        std::ofstream(file) << ptx;
        // Every program is assembled into the same out.cubin. Only ptxas's exit status is checked.
        const std::string command = ptxas + " -arch=sm_75 " + file.string() + " -o " + (scratch / "out.cubin").string();
        EXPECT_EQ(std::system(command.c_str()), 0) << command;

        const auto entries = velkor::lumivar::testing::EntryParameterSizes(ptx);
        ASSERT_FALSE(entries.empty());
        for (const auto& k : kKernels) {
            SCOPED_TRACE(k.name);
            ASSERT_TRUE(entries.count(k.name));
            // The expected sizes, in order, are the CUDA host table's setters mapped through
            // SetterBytes, followed by the trailing 8-byte parameter.
            std::vector<size_t> expected;
            for (const auto& a : pipeline::KernelArguments(k.bayer, k.lut, d.linearize, gpu::COMPUTE_API_CUDA))
                expected.push_back(SetterBytes(a.setter));
            expected.push_back(8); // workDimensions, appended by the program
            EXPECT_EQ(entries.at(k.name), expected);
        }
    }
    // Reached only when no ASSERT fired earlier in the test.
    std::filesystem::remove_all(scratch);
}
#else
// The same test name exists in builds without the toolkit, so it shows up as skipped rather than
// missing.
TEST(KernelSignature, NvrtcCompilesEveryProgramAndPtxasAcceptsIt)
{
    GTEST_SKIP() << "built without the CUDA toolkit";
}
#endif
