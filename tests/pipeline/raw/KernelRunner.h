// Runs the pipeline kernels of kernels/PipelineRaw.cl on pocl with plain OpenCL calls, setting every
// argument by its index in the host's argument table from a reference::KernelArgs, so that a test can
// compare the kernels with the reference model case by case.
#pragma once

#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "ClHarness.h"
#include "pipeline/KernelArguments.h"
#include "reference/PipelineModel.h"

namespace velkor::lumivar::test {

// One kernel run: the raw samples and every argument. The lut flag selects the LUT kernel variant
// and the 3D image upload, and RunKernelCase dereferences args.lut whenever it is set, so it must
// only be true when args.lut points at a table.
struct KernelCase {
    reference::RawImage raw;
    reference::KernelArgs args;
    bool lut = false; // args.lut is set
};

// The program for (linearize, layout) with the pipeline's defines.
class PipelinePrograms {
public:
    // Keeps a reference to the environment, which must outlive every program built here.
    explicit PipelinePrograms(const ClEnv& env) : mEnv(env) {}
    // Releases every program that Get built.
    ~PipelinePrograms()
    {
        for (auto& [key, program] : mPrograms)
            clReleaseProgram(program);
    }
    // Builds lazily, once per (linearize, layout) pair, and returns the cached program on later
    // calls. The whole build runs under the mutex, so concurrent callers wait for a single build.
    // Mono maps to MONOCHROME, BlueTopLeft to BAYER_XGGX, and every other layout to BAYER_GXXG.
    cl_program Get(bool linearize, reference::Layout layout)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto key = std::make_pair(linearize, int(layout));
        auto it = mPrograms.find(key);
        if (it != mPrograms.end())
            return it->second;
        std::string options = "-cl-fast-relaxed-math";
        if (linearize)
            options += " -D LINEARIZE";
        options += layout == reference::Layout::Mono
                       ? " -D MONOCHROME"
                       : (layout == reference::Layout::BlueTopLeft ? " -D BAYER_XGGX" : " -D BAYER_GXXG");
        // The source is read again for each new key and built with the kernel folder as its
        // include directory.
        cl_program p = mEnv.Build(ReadTextFile(KernelFolder() + "/PipelineRaw.cl"), options, KernelFolder());
        mPrograms[key] = p;
        return p;
    }

private:
    const ClEnv& mEnv;
    std::mutex mMutex;
    std::map<std::pair<bool, int>, cl_program> mPrograms;
};

// One OpenCL environment and one set of pipeline programs for the whole test process: pocl builds are
// slow, and every test file develops with the same programs.
inline ClEnv& SharedEnv()
{
    // A function-local static, built on the first call; its initialisation is thread-safe in C++11
    // and later.
    static ClEnv env;
    return env;
}

inline PipelinePrograms& SharedPrograms()
{
    // Constructed only after SharedEnv has returned, so it is destroyed before the environment and
    // its programs are released while the context still exists.
    static PipelinePrograms programs(SharedEnv());
    return programs;
}

// The linearisation table as the kernels take it: 65536 entries, padded with the last one, 4096 wide.
inline std::vector<uint16_t> PadLinearisationTable(const std::vector<uint16_t>& table)
{
    // Every slot starts as the table's last entry, or 0 when the table is empty, and the table is
    // then copied over the front. A 1024-entry table thus fills slots 1024..65535 with entry 1023;
    // entries past 65536 are dropped.
    std::vector<uint16_t> padded(65536, table.empty() ? 0 : table.back());
    std::copy(table.begin(), table.begin() + std::min<size_t>(table.size(), padded.size()), padded.begin());
    return padded;
}

// For example, a Bayer kernel with a LUT gives "ProcessBayerLUT", and neither flag gives
// "Process".
inline std::string KernelName(const reference::KernelArgs& a, bool lut)
{
    return std::string("Process") + (a.bayerKernel ? "Bayer" : "") + (lut ? "LUT" : "");
}

// Develops the case on pocl into an output buffer of outputStridePixels x height pixels (plus a guard
// that must stay untouched), returning the output bytes.
inline std::vector<uint8_t> RunKernelCase(const ClEnv& env, PipelinePrograms& programs, const KernelCase& c,
                                          size_t guardBytes = 64, uint8_t fill = 0xAB)
{
    const auto& a = c.args;
    const bool linearize = a.linearizeTable != nullptr;
    cl_program program = programs.Get(linearize, a.layout);
    const std::string name = KernelName(a, c.lut);
    cl_int err = 0;
    cl_kernel kernel = clCreateKernel(program, name.c_str(), &err);
    ClCheck(err, "clCreateKernel");

    std::vector<cl_mem> objects;
    auto keep = [&](cl_mem m) {
        objects.push_back(m);
        return m;
    };
    // 4 bytes per pixel for 8-bit formats, 8 for every other format.
    const int bpp = reference::FormatBits(a.outputFormat) == 8 ? 4 : 8;
    // The height is taken as at least 1 so that a zero-height case still gets a buffer. The guard
    // bytes after the image share the fill value, which lets a caller spot writes past the end.
    const size_t outBytes = size_t(a.outputStridePixels) * size_t(std::max(a.outputDimensions[1], 1)) * size_t(bpp);
    std::vector<uint8_t> initial(outBytes + guardBytes, fill);
    cl_mem output = keep(env.Buffer(initial.size(), initial.data()));
    // A 16-bit image is uploaded directly with a row pitch of width x 2 bytes. For a range of 255
    // it is created empty and then replaced below.
    cl_mem raw = keep(env.Image2D(c.raw.width, c.raw.height, CL_R,
                                  c.raw.range == 255.0f ? CL_UNORM_INT8 : CL_UNORM_INT16,
                                  c.raw.range == 255.0f ? nullptr : c.raw.samples.data(), size_t(c.raw.width) * 2));
    // Narrows each sample to one byte. The first image is released and popped from objects so that
    // the cleanup loop does not release it twice.
    if (c.raw.range == 255.0f) {
        std::vector<uint8_t> bytes(c.raw.samples.begin(), c.raw.samples.end());
        clReleaseMemObject(raw);
        objects.pop_back();
        raw = keep(env.Image2D(c.raw.width, c.raw.height, CL_R, CL_UNORM_INT8, bytes.data(), size_t(c.raw.width)));
    }
    cl_mem intensity = keep(env.Image1D(16, CL_R, CL_UNORM_INT16, a.ditherIntensityTable.data()));
    cl_mem saturation = keep(env.Image1D(16, CL_R, CL_UNORM_INT16, a.ditherSaturationTable.data()));
    cl_mem lin = nullptr;
    std::vector<uint16_t> padded;
    if (linearize) {
        padded = PadLinearisationTable(*a.linearizeTable);
        // 4096 x 16 texels hold exactly the 65536 padded entries, with a row pitch of 8192 bytes.
        lin = keep(env.Image2D(4096, 16, CL_R, CL_UNORM_INT16, padded.data(), 4096 * 2));
    }
    cl_mem lut = nullptr;
    if (c.lut)
        lut = keep(env.Image3D(a.lut->n, a.lut->rgba.data()));

    // The host's argument table gives each argument's index; an argument name not handled below
    // throws.
    const auto table =
        pipeline::KernelArguments(a.bayerKernel, c.lut, linearize, gpu::COMPUTE_API_OPENCL);
    for (cl_uint i = 0; i < table.size(); i++) {
        const std::string& n = table[i].name;
        // Widens a 3-vector to float4 with w = 0.
        auto f3 = [&](const std::array<float, 3>& v) { return cl_float4{{v[0], v[1], v[2], 0.0f}}; };
        if (n == "rawImage") SetArg(kernel, i, raw);
        else if (n == "frameIndex") SetArg(kernel, i, cl_int(a.frameIndex));
        else if (n == "blackWhiteLevel") SetArg(kernel, i, cl_float2{{a.blackWhiteLevel[0], a.blackWhiteLevel[1]}});
        else if (n == "exposure") SetArg(kernel, i, a.exposure);
        else if (n == "exposureBlacks") SetArg(kernel, i, a.exposureBlacks);
        else if (n == "exposureShadows") SetArg(kernel, i, a.exposureShadows);
        else if (n == "exposureHighlights") SetArg(kernel, i, a.exposureHighlights);
        else if (n == "contrast") SetArg(kernel, i, a.contrast);
        else if (n == "toneMappingOperator") SetArg(kernel, i, cl_int(a.toneMappingOperator));
        else if (n == "gamma") SetArg(kernel, i, cl_int(a.gamma));
        else if (n == "logToDisplay") SetArg(kernel, i, lut);
        else if (n == "downsample") SetArg(kernel, i, cl_int(a.downsample));
        else if (n == "output") SetArg(kernel, i, output);
        else if (n == "outputDimensions") SetArg(kernel, i, cl_int2{{a.outputDimensions[0], a.outputDimensions[1]}});
        else if (n == "outputStridePixels") SetArg(kernel, i, cl_int(a.outputStridePixels));
        else if (n == "outputFormat") SetArg(kernel, i, cl_int(a.outputFormat));
        else if (n == "outputBlackWhiteMaxLevel") SetArg(kernel, i, f3(a.outputBlackWhiteMaxLevel));
        else if (n == "imageFlip") SetArg(kernel, i, cl_int(a.imageFlip));
        else if (n == "dither") SetArg(kernel, i, cl_int(a.dither));
        else if (n == "halfDitherIntensity") SetArg(kernel, i, a.halfDitherIntensity);
        else if (n == "ditherIntensityTable") SetArg(kernel, i, intensity);
        else if (n == "ditherSaturationTable") SetArg(kernel, i, saturation);
        else if (n == "highlightRecovery") SetArg(kernel, i, cl_int(a.highlightRecovery));
        else if (n == "cameraWhite") SetArg(kernel, i, f3(a.cameraWhite));
        else if (n == "cameraWhiteNormalised") SetArg(kernel, i, f3(a.cameraWhiteNormalised));
        else if (n == "rawLuminanceWeights") SetArg(kernel, i, f3(a.rawLuminanceWeights));
        else if (n == "saturation") SetArg(kernel, i, a.saturation);
        else if (n == "rawToDisplay") {
            // Packs the 3x3 matrix row by row into the upper-left of a 4x4 laid out with a row
            // stride of 4. Every other element is 0 except s[15] = 1.
            cl_float16 m{};
            for (int r = 0; r < 3; r++)
                for (int k = 0; k < 3; k++)
                    m.s[r * 4 + k] = a.rawToDisplay[size_t(r)][size_t(k)];
            m.s[15] = 1.0f;
            SetArg(kernel, i, m);
        }
        else if (n == "shadowRollOff") SetArg(kernel, i, cl_int(a.shadowRollOff));
        else if (n == "highlightRollOff") SetArg(kernel, i, cl_int(a.highlightRollOff));
        else if (n == "gamutCompression") SetArg(kernel, i, cl_int(a.gamutCompression));
        else if (n == "bayerRedBlueOrder") SetArg(kernel, i, cl_int(a.bayerRedBlueOrder));
        else if (n == "linearizeTable") SetArg(kernel, i, lin);
        else if (n == "linearizeTableRange") SetArg(kernel, i, a.linearizeTableRange);
        else throw std::runtime_error("unknown argument " + n);
    }
    // The global size is half the output in each dimension, rounded down. With an output width or
    // height below 2 the kernel never runs and the buffer keeps its fill.
    const size_t gx = size_t(a.outputDimensions[0] / 2), gy = size_t(a.outputDimensions[1] / 2);
    if (gx > 0 && gy > 0)
        env.Run(kernel, gx, gy, size_t(a.offset[0]), size_t(a.offset[1]));
    // Reads back the whole buffer, guard included.
    std::vector<uint8_t> result(initial.size());
    env.Read(output, result.data(), result.size());
    // Releases every buffer and image created here; lin and lut are only listed when they were
    // created.
    for (auto m : objects)
        clReleaseMemObject(m);
    clReleaseKernel(kernel);
    return result;
}

// The model's output for the same case, in the same buffer layout.
template <class T>
inline std::vector<uint8_t> ModelKernelCase(const KernelCase& c, size_t guardBytes = 64, uint8_t fill = 0xAB)
{
    // Uses the same size, fill and guard as RunKernelCase, so both byte vectors can be compared
    // directly.
    const auto& a = c.args;
    const int bpp = reference::FormatBits(a.outputFormat) == 8 ? 4 : 8;
    const size_t outBytes = size_t(a.outputStridePixels) * size_t(std::max(a.outputDimensions[1], 1)) * size_t(bpp);
    std::vector<uint8_t> out(outBytes + guardBytes, fill);
    reference::Develop<T>(c.raw, a, out);
    return out;
}

} // namespace velkor::lumivar::test
