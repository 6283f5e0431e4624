/*
 * Supplies IImporter's default frame unit. The unit forwards the settings change and the read
 * straight to its importer with no lock, so nothing here stops another request's settings from
 * arriving between the two calls. Importers that need the unit guarantee override BeginFrameUnit.
 */
#include "premiere-pro/ImporterLumivar/IImporter.h"

namespace velkor::lumivar::vuzavoraziv {

namespace {

// Passes both calls on to the importer as they come.
class PassingFrameUnit final : public IFrameUnit {
public:
    explicit PassingFrameUnit(IImporter& importer) : mImporter(importer) {}
    i32 SetRawParameters(const std::optional<RawParameters>& parameters) override {
        return mImporter.SetRawParameters(parameters);
    }
    i32 ReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
                       decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample) override {
        return mImporter.ReadVideoFrame(frame, stream, output, format, rowBytes, info, intent, downsample);
    }
    i32 AsyncReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat format, u64 rowBytes,
                            decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample) override {
        // The asynchronous read is available only when the importer is also an IAsyncImporter;
        // otherwise the result is 1 (HOST_RESULT_NOT_ASYNC).
        auto* async = dynamic_cast<IAsyncImporter*>(&mImporter);
        return async ? async->AsyncReadVideoFrame(frame, stream, output, format, rowBytes, info, intent, downsample) : 1;
    }

private:
    // This is only a reference, so the unit must not outlive the importer that made it.
    IImporter& mImporter;
};

} // namespace

// Each call returns a new unit bound to this importer.
std::unique_ptr<IFrameUnit> IImporter::BeginFrameUnit() { return std::make_unique<PassingFrameUnit>(*this); }

} // namespace velkor::lumivar::vuzavoraziv
