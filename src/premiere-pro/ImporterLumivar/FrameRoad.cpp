/*
 * Carries one video frame request from the host's record to a filled, cached pixel buffer.
 * RunFrameRoad gets the private data and importer through kind.find, then StartFrameRoad checks
 * the stream, turns the time into a frame number, checks the settings record and suites, and asks
 * the host cache. On a miss, RunFrameRoad checks the requested format and size, decodes the
 * settings, optionally waits through kind.awaitFrame, and sets settings and reads through one
 * frame unit into a new PPix, which it then offers to the cache. SDKGetSourceVideo is the
 * synchronous user, with no wait and a read through the unit.
 */
#include "premiere-pro/ImporterLumivar/FrameRoad.h"

#include "core/Logger.h"
#include "premiere-pro/ImporterLumivar/HostFormats.h"
#include "premiere-pro/ImporterLumivar/HostResult.h"
#include "premiere-pro/ImporterLumivar/Plugin.h"

#include <algorithm>
#include <limits>
#include <span>

namespace velkor::lumivar::vuzavoraziv {

using core::Logger;

// Example: rateNum 24, rateDen 1, ticks 240 gives divisor 1 x 240 / 24 = 10, so time 35 is frame
// 3.
std::optional<i32> FrameFromTime(i64 time, i64 rateNum, i64 rateDen, i64 ticksPerSecond) {
    constexpr i64 kMax = std::numeric_limits<i32>::max();
    if (rateNum < 1 || rateNum > kMax || rateDen < 1 || rateDen > kMax || ticksPerSecond <= 0)
        return std::nullopt;
    // The 128-bit product keeps den x ticks from overflowing 64 bits. The divisor itself is
    // truncated before the time is divided: 30000/1001 at 30000 ticks gives 1001.
    const __int128 divisor = static_cast<__int128>(rateDen) * ticksPerSecond / rateNum;
    // The divisor is zero whenever den x ticks < num, e.g. 10 ticks at 24/1, and it would
    // otherwise be divided by.
    if (divisor == 0)
        return std::nullopt;
    const __int128 frame = static_cast<__int128>(time) / divisor;
    // Division truncates toward zero, so a small negative time such as -5 with divisor 10 yields
    // frame 0; only times at or past -divisor give a negative frame and nothing.
    if (frame < 0 || frame > kMax)
        return std::nullopt;
    return static_cast<i32>(frame);
}

namespace {

// Matches the requested size against the full, half and quarter stream sizes, using integer
// division. For 4096x2160 these are 4096x2160, 2048x1080 and 1024x540; an odd width 4097 halves to
// 2048. Any other size yields nothing.
std::optional<eDownsample> StepOf(i64 w, i64 h, i64 W, i64 H) {
    if (w == W && h == H)
        return DOWNSAMPLE_NONE;
    if (w == W / 2 && h == H / 2)
        return DOWNSAMPLE_HALF;
    if (w == W / 4 && h == H / 4)
        return DOWNSAMPLE_QUARTER;
    return std::nullopt;
}

} // namespace

decoders::eIntent IntentOfKind(u32 kind) {
    return kind == 0 || kind == 8 || kind == 9 ? decoders::INTENT_SPECIFIC : decoders::INTENT_GENERAL;
}

// The checks run in a fixed order, so the first one that fails decides the result: no streams 32,
// bad index 19, no frame number kind.noFrameNumber, bad settings 37, missing format, slot or
// suites 2.
FrameRoadStart StartFrameRoad(const FrameRoadKind& kind, const prsdk::SourceVideoRecord& record,
                              const PluginPrivateData& p, IImporter& importer, prsdk::PPixHandle* slot) {
    FrameRoadStart start;
    const auto streams = importer.GetVideoStreams();
    if (streams.empty()) {
        start.result = 32;
        return start;
    }
    // A negative index is caught before the cast, because cast to size_t it would become huge.
    if (record.stream < 0 || static_cast<size_t>(record.stream) >= streams.size()) {
        start.result = 19;
        return start;
    }
    start.stream = streams[static_cast<size_t>(record.stream)];

    i64 ticks = 0;
    // A missing time suite or a failed tick query leaves ticks at 0, which FrameFromTime rejects,
    // so the request ends with kind.noFrameNumber.
    if (!p.timeSuite || p.timeSuite->GetTicksPerSecond(&ticks) != 0)
        ticks = 0;
    const std::optional<i32> frame = FrameFromTime(record.time, start.stream.rateNum, start.stream.rateDen, ticks);
    if (!frame) {
        Logger::LogError("No frame number for time " + std::to_string(record.time) + " in " + kind.handlerName);
        start.result = kind.noFrameNumber;
        return start;
    }
    start.frame = *frame;

    // The record must carry exactly one ImporterPrefs, because RunFrameRoad later reads the
    // settings bytes from it.
    if (!record.prefs || record.prefsSize != sizeof(ImporterPrefs)) {
        Logger::LogError("Invalid preferences structure in " + kind.handlerName);
        start.result = 37;
        return start;
    }
    if (!record.frameFormat || !slot || !p.ppixCacheSuite || !p.ppixCreatorSuite || !p.ppixSuite) {
        start.result = 2;
        return start;
    }
    // The settings bytes are part of the cache lookup, so a frame cached under other settings is
    // not returned. A zero result means the cache has put its handle in slot.
    start.cached = p.ppixCacheSuite->GetFrameFromCache(p.importerId, record.stream, start.frame, 1, record.frameFormat,
                                                       slot, record.prefs, static_cast<i32>(record.prefsSize)) == 0;
    return start;
}

i32 RunFrameRoad(const FrameRoadKind& kind, prsdk::SourceVideoRecord* record) {
    if (!record)
        return 2;
    PluginPrivateData* p = nullptr;
    std::shared_ptr<IImporter> held;
    // A non-zero result from find is passed to the host unchanged.
    if (const i32 found = kind.find(*record, p, held); found != 0)
        return found;
    if (!p || !held)
        return 2;
    IImporter* importer = held.get();

    const FrameRoadStart start = StartFrameRoad(kind, *record, *p, *importer, record->outFrame);
    // On a cache hit, result is 0 and no decoding takes place.
    if (start.result != 0 || start.cached)
        return start.result;
    const VideoStreamInfo& stream = start.stream;
    prsdk::FrameFormat& format = *record->frameFormat;

    // Writing into the host's record here means a 0x0 request becomes full size and then passes
    // StepOf as DOWNSAMPLE_NONE.
    if (format.width == 0 && format.height == 0) {
        format.width = stream.width;
        format.height = stream.height;
    }
    const u32 expected = HostPixelFormat(stream.format, stream.alpha);
    const auto preferred = importer->GetPreferredFrameSizes(stream);
    const bool preferredSize = std::find(preferred.begin(), preferred.end(),
                                         std::pair<u32, u32>{format.width, format.height}) != preferred.end();
    const auto step = StepOf(format.width, format.height, stream.width, stream.height);
    // All three conditions must hold: the exact host pixel format of the stream, a size from the
    // importer's preferred list, and a full, half or quarter step. Otherwise the result is 5.
    if (format.pixelFormat != expected || !preferredSize || !step) {
        Logger::LogError("Unexpected pixelformat or resolution passed to " + kind.handlerName);
        return 5;
    }

    // Settings from a project file go through the intake before anyone reads a field; the host's cache
    // still gets the host's own bytes.
    const auto* bytes = static_cast<const u8*>(record->prefs);
    // Exactly RawParameters::StoredSize bytes are read from the start of the prefs block.
    const RawParameters parameters = RawParametersFromBytes(std::span<const u8>(bytes, RawParameters::StoredSize));
    // F counts from the stream's first frame, while the decoder wants an absolute number: first
    // frame 1000 and F 3 gives 1003.
    const u64 frameNumber = stream.firstFrameNumber + static_cast<u64>(start.frame);
    const decoders::eIntent intent = IntentOfKind(record->kind);
    if (kind.awaitFrame)
        kind.awaitFrame(*importer, frameNumber, static_cast<u64>(record->stream), intent);
    // Settings and read are one unit on one decoder instance: concurrent requests of this file with
    // other settings wait for it, so none develops with another's settings.
    std::unique_ptr<IFrameUnit> unit = importer->BeginFrameUnit();
    if (!unit)
        return 2;
    // IsError lets non-error results such as 3 through, so only a real error stops the read.
    if (const i32 set = unit->SetRawParameters(parameters); IsError(set)) {
        Logger::LogError("Failed to set custom raw parameters in " + kind.handlerName);
        return set;
    }

    prsdk::PPixHandle& slot = *record->outFrame;
    // The slot is cleared before creation so that fail disposes only a PPix made in this call.
    slot = nullptr;
    auto fail = [&](const std::string& message) {
        Logger::LogError(message);
        if (slot)
            p->ppixSuite->Dispose(slot);
        slot = nullptr;
        // Every failure in creating or mapping the PPix gives 4.
        return 4;
    };
    const prsdk::Rect bounds{0, 0, static_cast<i32>(format.width), static_cast<i32>(format.height)};
    if (const i32 r = p->ppixCreatorSuite->CreatePPix(&slot, 1, format.pixelFormat, &bounds); r != 0 || !slot)
        return fail("PPixCreatorSuite->CreatePPix failed, error:" + std::to_string(r));
    char* pixels = nullptr;
    if (const i32 r = p->ppixSuite->GetPixels(slot, 1, &pixels); r != 0 || !pixels)
        return fail("PPixSuite->GetPixels failed, error:" + std::to_string(r));
    i32 rowBytes = 0;
    if (const i32 r = p->ppixSuite->GetRowBytes(slot, &rowBytes); r != 0)
        return fail("PPixSuite->GetRowBytes failed, error:" + std::to_string(r));
    // Each row must hold at least 8 bytes per pixel of width: width 1920 needs at least 15360 row
    // bytes.
    if (static_cast<i64>(rowBytes) < static_cast<i64>(format.width) * 8)
        return fail("PPixSuite->GetRowBytes failed, error:row bytes " + std::to_string(rowBytes));

    decoders::FrameInfo info;
    const i32 result = kind.read(*importer, *unit, frameNumber, static_cast<u64>(record->stream), FrameOutput(static_cast<void*>(pixels)),
                                 GpuFormatFromPixelFormat(format.pixelFormat), static_cast<u64>(rowBytes), &info, intent,
                                 *step);
    // The unit ends as soon as the read returns, before any disposal or cache work, so other
    // requests' units are not kept waiting.
    unit.reset();
    if (result != 0) {
        // A failed frame never reaches the host: disposed once, slot cleared.
        p->ppixSuite->Dispose(slot);
        slot = nullptr;
        Logger::LogError(kind.readName + " failed, frame:" + std::to_string(frameNumber) + ", error:" +
                         std::to_string(result));
        return result;
    }
    // A refused offer leaves the frame with the host uncached; it stays valid.
    if (const i32 r = p->ppixCacheSuite->AddFrameToCache(p->importerId, record->stream, slot, start.frame, record->prefs,
                                                         static_cast<i32>(record->prefsSize));
        r != 0)
        Logger::LogError("PPixCacheSuite->AddFrameToCache failed, error:" + std::to_string(r));
    return 0;
}

i32 Plugin::SDKGetSourceVideo(prsdk::SourceVideoRecord* record) {
    // Built once and reused by every call. Its awaitFrame is empty, so no wait happens, and a time
    // with no frame number answers 5.
    static const FrameRoadKind kSync{
        "Plugin::SDKGetSourceVideo", "ReadVideoFrame", 5,
        [](prsdk::SourceVideoRecord& r, PluginPrivateData*& p, std::shared_ptr<IImporter>& importer) -> i32 {
            auto handle = static_cast<prsdk::MemHandle>(r.privateData);
            // The host passes a handle, and the private data lives at its dereferenced pointer; a
            // null handle or a null block gives no data.
            p = handle && *handle ? reinterpret_cast<PluginPrivateData*>(*handle) : nullptr;
            // The file owns its importer for the whole synchronous request: no share of it is taken.
            importer = std::shared_ptr<IImporter>(std::shared_ptr<IImporter>(), p ? p->importer : nullptr);
            return importer ? 0 : 2;
        },
        {},
        [](IImporter&, IFrameUnit& unit, u64 frame, u64 stream, const FrameOutput& output, eFormat format,
           u64 rowBytes, decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample) {
            return unit.ReadVideoFrame(frame, stream, output, format, rowBytes, info, intent, downsample);
        }};
    return RunFrameRoad(kSync, record);
}

} // namespace velkor::lumivar::vuzavoraziv
