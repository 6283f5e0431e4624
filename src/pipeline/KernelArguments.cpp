/*
 * Builds the ordered argument table of a pipeline kernel, where each argument's position is its
 * index. The base and output arguments are always present; the LUT image, Bayer colour arguments,
 * linearisation pair and CUDA tail are inserted by flag, so each flag shifts the indices of
 * everything after it.
 */
#include "pipeline/KernelArguments.h"

namespace velkor::lumivar::pipeline {

std::vector<KernelArgument> KernelArguments(bool bayer, bool lut, bool linearize, gpu::eComputeApi api)
{
    using S = eArgumentSetter;
    // With no flags and a non-CUDA API the list has 20 entries; with all flags under CUDA it has
    // 36.
    std::vector<KernelArgument> a = {
        {"rawImage", S::Buffer, "image2d_t"},
        {"frameIndex", S::Int, "int"},
        {"blackWhiteLevel", S::Vec2, "float2"},
        {"exposure", S::Float, "float"},
        {"exposureBlacks", S::Float, "float"},
        {"exposureShadows", S::Float, "float"},
        {"exposureHighlights", S::Float, "float"},
        {"contrast", S::Float, "float"},
        {"toneMappingOperator", S::Int, "int"},
        {"gamma", S::Int, "int"},
    };
    // Placed between gamma and downsample, so turning lut on moves every output argument one index
    // later.
    if (lut)
        a.push_back({"logToDisplay", S::Buffer, "image3d_t"});
    const std::vector<KernelArgument> output = {
        {"downsample", S::Int, "int"},
        {"output", S::Buffer, "uchar*"},
        {"outputDimensions", S::IVec2, "int2"},
        {"outputStridePixels", S::Int, "int"},
        {"outputFormat", S::Int, "int"},
        {"outputBlackWhiteMaxLevel", S::Vec3, "float3"},
        {"imageFlip", S::Int, "int"},
        {"dither", S::Int, "int"},
        {"halfDitherIntensity", S::Float, "float"},
        {"ditherIntensityTable", S::Buffer, "image1d_t"},
    };
    a.insert(a.end(), output.begin(), output.end());
    if (bayer) {
        const std::vector<KernelArgument> colour = {
            {"ditherSaturationTable", S::Buffer, "image1d_t"},
            {"highlightRecovery", S::Int, "int"},
            {"cameraWhite", S::Vec3, "float3"},
            {"cameraWhiteNormalised", S::Vec3, "float3"},
            {"rawLuminanceWeights", S::Vec3, "float3"},
            {"saturation", S::Float, "float"},
            {"rawToDisplay", S::Mat3, "Matrix4x4"},
            {"shadowRollOff", S::Int, "int"},
            {"highlightRollOff", S::Int, "int"},
            {"gamutCompression", S::Int, "int"},
            {"bayerRedBlueOrder", S::Int, "int"},
        };
        a.insert(a.end(), colour.begin(), colour.end());
    }
    // The table and its range stay adjacent, after any colour arguments.
    if (linearize) {
        a.push_back({"linearizeTable", S::Buffer, "image2d_t"});
        a.push_back({"linearizeTableRange", S::Float, "float"});
    }
    // Under CUDA, lutSize, when present, comes just before globalOffset, which is always last.
    if (api == gpu::COMPUTE_API_CUDA) {
        if (lut)
            a.push_back({"lutSize", S::Int, "int"});
        a.push_back({"globalOffset", S::IVec2, "int2"});
    }
    return a;
}

} // namespace velkor::lumivar::pipeline
