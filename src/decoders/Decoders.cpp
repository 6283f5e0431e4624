/*
 * Builds the two decoder families around a process-wide pipeline factory. The factory lives in a
 * function-local static and is read or replaced under its own mutex. Each decoder calls a factory
 * once, at construction, so a replacement affects only decoders built afterwards. DecoderBase
 * makes the metrics first, then asks the factory for the pipeline with them. The DNG and ProRes
 * RAW decoders differ only in which clips they cast to and which codec and container pairs they
 * accept.
 */
#include "decoders/Decoders.h"

#include "clip/ClipDNG.h"
#include "clip/ClipPRRaw.h"
#include "decoders/DecoderInstanceDNG.h"
#include "decoders/DecoderInstancePRRaw.h"
#include "decoders/Metrics.h"
#include "pipeline/IPipeline.h"
#include "pipeline/PipelineRaw.h"

#include <tiffio.h>

#include <mutex>
#include <stdexcept>

namespace velkor::lumivar::decoders {

namespace {

// Function-local statics are created on first use, so the initialisation order of other statics
// does not matter.
std::mutex& FactoryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<pipeline::IPipeline> MakePipelineRaw(const std::filesystem::path& kernelLocation,
                                                     const std::shared_ptr<gpu::IContext>& context,
                                                     const std::shared_ptr<ILutLibrary>& lutLibrary, IMetrics* metrics) {
    return std::make_unique<pipeline::PipelineRaw>(kernelLocation, context, lutLibrary, metrics);
}

// Starts as MakePipelineRaw and changes only through SetRawPipelineFactory.
PipelineFactory& InstalledFactory() {
    static PipelineFactory factory = MakePipelineRaw;
    return factory;
}

} // namespace

// Returned as a copy, so the caller runs it without holding the mutex.
PipelineFactory RawPipelineFactory() {
    std::lock_guard lock(FactoryMutex());
    return InstalledFactory();
}

void SetRawPipelineFactory(PipelineFactory factory) {
    std::lock_guard lock(FactoryMutex());
    // An empty function puts the default back, so the installed factory is never empty.
    InstalledFactory() = factory ? std::move(factory) : PipelineFactory(MakePipelineRaw);
}

// mMetrics is built in the initialiser list, so the pointer handed to the factory below is already
// valid.
DecoderBase::DecoderBase(const std::filesystem::path& kernelLocation, const std::shared_ptr<gpu::IContext>& context,
                         const std::shared_ptr<IMetrics>& parentMetrics,
                         const std::shared_ptr<ILutLibrary>& lutLibrary, const PipelineFactory& factory)
    : mMetrics(std::make_unique<Metrics>(parentMetrics)), mContext(context) {
    // Checked before the factory runs, so no pipeline is built without a context.
    if (!context) {
        throw std::runtime_error("No GPU context");
    }
    // The pipeline receives this decoder's metrics as a raw pointer; member order destroys the
    // pipeline before the metrics.
    mPipeline = factory(kernelLocation, context, lutLibrary, mMetrics.get());
    if (!mPipeline) {
        throw std::runtime_error("Raw pipeline not created");
    }
}

// The context share is dropped in the body, before any member is destroyed.
DecoderBase::~DecoderBase() { mContext.reset(); }

DecoderDNG::DecoderDNG(const std::filesystem::path& kernelLocation, const std::shared_ptr<gpu::IContext>& context,
                       const std::shared_ptr<IMetrics>& parentMetrics, const std::shared_ptr<ILutLibrary>& lutLibrary,
                       const PipelineFactory& factory)
    : DecoderBase(kernelLocation, context, parentMetrics, lutLibrary,
                  // The warning handler goes before the pipeline is made, as the ordering of the
                  // construction steps asks; done in the factory call's argument so it precedes it.
                  (TIFFSetWarningHandler(nullptr), factory)) {}

std::unique_ptr<IDecoderInstance> DecoderDNG::CreateInstance(std::shared_ptr<clip::IClip> clip) {
    // Any clip that is not a ClipDNG gets null, as IDecoder asks.
    auto dng = std::dynamic_pointer_cast<clip::ClipDNG>(clip);
    if (!dng) {
        return nullptr;
    }
    // shared_from_this requires the decoder to be owned by a shared_ptr already; the instance
    // keeps that share.
    return std::make_unique<DecoderInstanceDNG>(shared_from_this(), std::move(dng));
}

bool DecoderDNG::Supports(eCodec codec, eContainer container) const {
    return codec == CODEC_CINEMADNG && container == CONTAINER_DNG;
}

DecoderPRRaw::DecoderPRRaw(const std::filesystem::path& kernelLocation, const std::shared_ptr<gpu::IContext>& context,
                           const std::shared_ptr<IMetrics>& parentMetrics,
                           const std::shared_ptr<ILutLibrary>& lutLibrary, const PipelineFactory& factory)
    : DecoderBase(kernelLocation, context, parentMetrics, lutLibrary, factory) {}

std::unique_ptr<IDecoderInstance> DecoderPRRaw::CreateInstance(std::shared_ptr<clip::IClip> clip) {
    auto prraw = std::dynamic_pointer_cast<clip::ClipPRRaw>(clip);
    if (!prraw) {
        return nullptr;
    }
    return std::make_unique<DecoderInstancePRRaw>(shared_from_this(), std::move(prraw));
}

bool DecoderPRRaw::Supports(eCodec codec, eContainer container) const {
    // Both ProRes RAW codecs are accepted, and only in a MOV container.
    return container == CONTAINER_MOV && (codec == CODEC_PRORES_RAW || codec == CODEC_PRORES_RAW_HQ);
}

} // namespace velkor::lumivar::decoders
