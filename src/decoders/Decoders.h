#pragma once

#include "core/LutLibrary.h"
#include "decoders/IDecoder.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace velkor::lumivar::decoders {

// Makes a decoder's raw pipeline: (kernel location, context, LUT library, metrics told of builds).
// Throws when the pipeline cannot be built.
using PipelineFactory = std::function<std::unique_ptr<pipeline::IPipeline>(
    const std::filesystem::path& kernelLocation, const std::shared_ptr<gpu::IContext>& context,
    const std::shared_ptr<ILutLibrary>& lutLibrary, IMetrics* metrics)>;

// The process's raw pipeline maker (a pipeline::PipelineRaw); tests install their own (null puts the
// default back).
[[nodiscard]] PipelineFactory RawPipelineFactory();
void SetRawPipelineFactory(PipelineFactory factory);

// What both decoders share; they differ in the clips they accept and the instances they make.
class DecoderBase : public IDecoder {
public:
    [[nodiscard]] IMetrics* GetMetrics() const override { return mMetrics.get(); }
    [[nodiscard]] std::shared_ptr<gpu::IContext> GetContext() const override { return mContext; }
    [[nodiscard]] pipeline::IPipeline* GetPipeline() const override { return mPipeline.get(); }

protected:
    DecoderBase(const std::filesystem::path& kernelLocation, const std::shared_ptr<gpu::IContext>& context,
                const std::shared_ptr<IMetrics>& parentMetrics, const std::shared_ptr<ILutLibrary>& lutLibrary,
                const PipelineFactory& factory);
    ~DecoderBase() override;

private:
    // Destroyed in reverse: the context reference first, then the pipeline, then the metrics.
    std::unique_ptr<IMetrics> mMetrics;
    std::unique_ptr<pipeline::IPipeline> mPipeline;
    std::shared_ptr<gpu::IContext> mContext;
};

class DecoderDNG final : public DecoderBase {
public:
    // Turns libtiff's warnings off for the whole process.
    DecoderDNG(const std::filesystem::path& kernelLocation, const std::shared_ptr<gpu::IContext>& context,
               const std::shared_ptr<IMetrics>& parentMetrics, const std::shared_ptr<ILutLibrary>& lutLibrary,
               const PipelineFactory& factory = RawPipelineFactory());

    [[nodiscard]] std::unique_ptr<IDecoderInstance> CreateInstance(std::shared_ptr<clip::IClip> clip) override;
    [[nodiscard]] bool Supports(eCodec codec, eContainer container) const override;
};

class DecoderPRRaw final : public DecoderBase {
public:
    DecoderPRRaw(const std::filesystem::path& kernelLocation, const std::shared_ptr<gpu::IContext>& context,
                 const std::shared_ptr<IMetrics>& parentMetrics, const std::shared_ptr<ILutLibrary>& lutLibrary,
                 const PipelineFactory& factory = RawPipelineFactory());

    // Null until the ProRes RAW instance exists.
    [[nodiscard]] std::unique_ptr<IDecoderInstance> CreateInstance(std::shared_ptr<clip::IClip> clip) override;
    [[nodiscard]] bool Supports(eCodec codec, eContainer container) const override;
};

} // namespace velkor::lumivar::decoders
