// Plain OpenCL calls for the kernel tests: builds kernel sources from the repository's kernels/ folder
// the way the GPU layer does for module resources (each header an embedded program, compile with the
// build options, link without them: pocl refuses math options at link time), and wraps images and
// buffers. Test kernels in tests/pipeline/kernels/ include the shared headers by bare name.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
// Selects the OpenCL 1.2 API unless the build chooses a version; 1.2 provides clCompileProgram and
// clLinkProgram, which Build uses.
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkor::lumivar::test {

// Reads the file byte for byte, so kernel sources reach the compiler unchanged; a missing file
// throws with its path.
inline std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void ClCheck(cl_int err, const char* what)
{
    // The numeric error code goes into the message; there is no translation to a name.
    if (err != CL_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(err));
}

// The fourteen kernel headers, in the order the pipeline passes them.
inline const std::vector<std::string>& KernelHeaderNames()
{
    // Static storage keeps these strings alive for the whole process, which Build relies on when
    // it hands their c_str pointers to the compiler as include names.
    static const std::vector<std::string> names = {
        "ComputeDefines.h", "ComputeFunctions.h", "ComputeMaths.h", "ComputeRandom.h", "ComputeTypes.h",
        "CUDAMaths.h",      "cuda_fp16.h",        "cuda_fp16.hpp",  "Debayer.h",       "Gamma.h",
        "HighlightRecovery.h", "PipelineRaw.h",   "RollOff.h",      "ToneMapOperator.h"};
    return names;
}

class ClEnv {
public:
    // Takes the first device of the first platform that reports any device. If none does, device
    // stays null and clCreateContext fails, so construction throws.
    ClEnv()
    {
        cl_uint count = 0;
        ClCheck(clGetPlatformIDs(0, nullptr, &count), "clGetPlatformIDs");
        if (count == 0)
            throw std::runtime_error("no OpenCL platform");
        std::vector<cl_platform_id> platforms(count);
        ClCheck(clGetPlatformIDs(count, platforms.data(), nullptr), "clGetPlatformIDs");
        for (auto p : platforms) {
            if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) == CL_SUCCESS)
                break;
        }
        cl_int err = 0;
        context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
        ClCheck(err, "clCreateContext");
        // An in-order queue with no properties; Run's clFinish is what makes each launch complete
        // before the next call.
        queue = clCreateCommandQueue(context, device, 0, &err);
        ClCheck(err, "clCreateCommandQueue");
    }
    ~ClEnv()
    {
        // The queue is released before the context it belongs to.
        clReleaseCommandQueue(queue);
        clReleaseContext(context);
    }
    ClEnv(const ClEnv&) = delete;
    ClEnv& operator=(const ClEnv&) = delete;

    // Compiles source with the kernel headers as embedded programs and links it. Throws with the build
    // log on failure.
    cl_program Build(const std::string& source, const std::string& options,
                     const std::string& kernelFolder) const
    {
        cl_int err = 0;
        std::vector<cl_program> headers;
        std::vector<const char*> names;
        for (const auto& name : KernelHeaderNames()) {
            // The CUDA half-precision headers are never included by the OpenCL road.
            std::string text = name.rfind("cuda_fp16", 0) == 0 ? std::string() : ReadTextFile(kernelFolder + "/" + name);
            const char* t = text.c_str();
            size_t len = text.size();
            headers.push_back(clCreateProgramWithSource(context, 1, &t, &len, &err));
            ClCheck(err, "clCreateProgramWithSource(header)");
            names.push_back(name.c_str());
        }
        const char* src = source.c_str();
        size_t len = source.size();
        cl_program main = clCreateProgramWithSource(context, 1, &src, &len, &err);
        ClCheck(err, "clCreateProgramWithSource");
        // The main source is compiled against the header programs, whose include names are their
        // bare file names, so an #include "Gamma.h" resolves to the embedded program instead of a
        // file path.
        err = clCompileProgram(main, 1, &device, options.c_str(), (cl_uint)headers.size(), headers.data(),
                               names.data(), nullptr, nullptr);
        // The header programs are released whatever the compile result, since linking uses only
        // the compiled main program.
        for (auto h : headers)
            clReleaseProgram(h);
        if (err != CL_SUCCESS) {
            // The log has to be read before main is released.
            std::string log = BuildLog(main);
            clReleaseProgram(main);
            throw std::runtime_error("compile failed (" + std::to_string(err) + "):\n" + log);
        }
        cl_program linked = clLinkProgram(context, 1, &device, "", 1, &main, nullptr, nullptr, &err);
        // main is no longer needed after linking; the linked program is a separate object that the
        // caller owns and must release.
        clReleaseProgram(main);
        if (err != CL_SUCCESS || !linked)
            throw std::runtime_error("link failed: " + std::to_string(err));
        return linked;
    }

    // The folder road: one clBuildProgram, the compiler finding the headers through -I.
    cl_program BuildFromFolder(const std::string& source, const std::string& options,
                               const std::string& kernelFolder) const
    {
        cl_int err = 0;
        const char* src = source.c_str();
        size_t len = source.size();
        cl_program program = clCreateProgramWithSource(context, 1, &src, &len, &err);
        ClCheck(err, "clCreateProgramWithSource");
        // Options and include folder share one string: "-cl-fast-relaxed-math" with folder
        // /src/kernels becomes "-cl-fast-relaxed-math -I /src/kernels".
        std::string all = options + " -I " + kernelFolder;
        err = clBuildProgram(program, 1, &device, all.c_str(), nullptr, nullptr);
        if (err != CL_SUCCESS) {
            std::string log = BuildLog(program);
            clReleaseProgram(program);
            throw std::runtime_error("build failed (" + std::to_string(err) + "):\n" + log);
        }
        return program;
    }

    std::string BuildLog(cl_program program) const
    {
        size_t size = 0;
        // The first query returns the log size, the second fills it; the size counts the
        // terminating null, so the returned string ends with a '\0'.
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
        std::string log(size, '\0');
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
        return log;
    }

    cl_mem Image2D(int width, int height, cl_channel_order order, cl_channel_type type, const void* data,
                   size_t rowPitch) const
    {
        cl_image_format format{order, type};
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = (size_t)width;
        desc.image_height = (size_t)height;
        // The row pitch must be zero when no host data is given; with data, zero lets the runtime
        // derive it from width and format.
        desc.image_row_pitch = data ? rowPitch : 0;
        cl_int err = 0;
        // Without data the image is created uninitialised; with data its contents come from the
        // host at creation.
        cl_mem m = clCreateImage(context, CL_MEM_READ_ONLY | (data ? CL_MEM_COPY_HOST_PTR : 0), &format, &desc,
                                 const_cast<void*>(data), &err);
        ClCheck(err, "clCreateImage(2D)");
        return m;
    }

    cl_mem Image1D(int width, cl_channel_order order, cl_channel_type type, const void* data) const
    {
        cl_image_format format{order, type};
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE1D;
        desc.image_width = (size_t)width;
        cl_int err = 0;
        // Host data is always copied here, so data must cover width pixels of the given format.
        cl_mem m = clCreateImage(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &format, &desc,
                                 const_cast<void*>(data), &err);
        ClCheck(err, "clCreateImage(1D)");
        return m;
    }

    // An n × n × n RGBA image of 16-bit unorm texels: rgba16 must hold 4·n³ values, red fastest,
    // and kernels read them back as value / 65535.
    cl_mem Image3D(int n, const uint16_t* rgba16) const
    {
        cl_image_format format{CL_RGBA, CL_UNORM_INT16};
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE3D;
        desc.image_width = desc.image_height = desc.image_depth = (size_t)n;
        cl_int err = 0;
        cl_mem m = clCreateImage(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &format, &desc,
                                 const_cast<uint16_t*>(rgba16), &err);
        ClCheck(err, "clCreateImage(3D)");
        return m;
    }

    cl_mem Buffer(size_t bytes, const void* data = nullptr) const
    {
        cl_int err = 0;
        // The buffer is readable and writable by kernels and starts from data only when data is
        // given.
        cl_mem m = clCreateBuffer(context, CL_MEM_READ_WRITE | (data ? CL_MEM_COPY_HOST_PTR : 0), bytes,
                                  const_cast<void*>(data), &err);
        ClCheck(err, "clCreateBuffer");
        return m;
    }

    void Read(cl_mem buffer, void* out, size_t bytes) const
    {
        // A blocking read from offset 0, so out is filled when this returns.
        ClCheck(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, bytes, out, 0, nullptr, nullptr), "clEnqueueReadBuffer");
    }

    void Run(cl_kernel kernel, size_t gx, size_t gy, size_t ox = 0, size_t oy = 0) const
    {
        size_t global[2] = {gx, gy};
        size_t offset[2] = {ox, oy};
        // A two-dimensional range with offsets and no local size, leaving the work-group shape to
        // the runtime.
        ClCheck(clEnqueueNDRangeKernel(queue, kernel, 2, offset, global, nullptr, 0, nullptr, nullptr),
                "clEnqueueNDRangeKernel");
        // clFinish makes Run blocking, so a following Read sees the kernel's finished output.
        ClCheck(clFinish(queue), "clFinish");
    }

    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
};

template <typename T> inline void SetArg(cl_kernel k, cl_uint index, const T& value)
{
    // The argument size is sizeof(T), so a cl_mem handle or scalar is passed by value; the
    // temporary message string lives until this statement ends, which keeps its c_str valid.
    ClCheck(clSetKernelArg(k, index, sizeof(T), &value), ("clSetKernelArg " + std::to_string(index)).c_str());
}

// The kernels folder of the source tree, the folder both build roads read headers from.
inline std::string KernelFolder() { return std::string(LUMIVAR_SOURCE_DIR) + "/kernels"; }

} // namespace velkor::lumivar::test
