#pragma once

#include "core/Types.h"
#include "premiere-pro/ImporterLumivar/IImporter.h"
#include "premiere-pro/ImporterLumivar/PluginRecords.h"

#include "platform/premiere-sdk/ImporterSdk.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velkor::lumivar::vuzavoraziv {

// What differs between the synchronous and the asynchronous frame request: where P and I come from,
// the answer to a time with no frame number, the wait before the unit, the read call and the names in
// the log texts.
struct FrameRoadKind {
    std::string handlerName;   // "Plugin::SDKGetSourceVideo"
    std::string readName;      // "ReadVideoFrame"
    i32 noFrameNumber = 5;     // asynchronously 3
    // The private data and importer of the request; a non-zero result ends the road with it. The
    // asynchronous road's importer is held for the request: its file may be closed meanwhile.
    std::function<i32(prsdk::SourceVideoRecord& record, PluginPrivateData*& p, std::shared_ptr<IImporter>& importer)> find;
    // Runs with no lock held before the unit begins (asynchronous: waits until the frame's raw data is
    // ready), so that a waiting request never holds up other requests' units. May be empty.
    std::function<void(IImporter& importer, u64 frame, u64 stream, decoders::eIntent intent)> awaitFrame;
    // The read, given the importer and the unit the settings were set through.
    std::function<i32(IImporter& importer, IFrameUnit& unit, u64 frame, u64 stream, const FrameOutput& output, eFormat format,
                      u64 rowBytes, decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample)>
        read;
};

// The first steps of a frame request, shared with the asynchronous initiate: streams, stream index,
// frame number, settings record and the host's frame cache.
struct FrameRoadStart {
    i32 result = 0;       // non-zero: the request ends with it
    bool cached = false;  // the host's cache had the frame: its handle stands in the slot
    VideoStreamInfo stream;
    i32 frame = 0;        // F, counted from the stream's first frame
};
[[nodiscard]] FrameRoadStart StartFrameRoad(const FrameRoadKind& kind, const prsdk::SourceVideoRecord& record,
                                            const PluginPrivateData& p, IImporter& importer, prsdk::PPixHandle* slot);

// The intent of a request kind: 0, 8 and 9 ask for one specific frame, every other a general one.
[[nodiscard]] decoders::eIntent IntentOfKind(u32 kind);

// The frame number of a time in host ticks: time / ((den x ticks) / num), truncating. Nothing when the
// rate or the tick count is out of range or the result does not fit a signed 32-bit number.
[[nodiscard]] std::optional<i32> FrameFromTime(i64 time, i64 rateNum, i64 rateDen, i64 ticksPerSecond);

// One frame request along the road.
i32 RunFrameRoad(const FrameRoadKind& kind, prsdk::SourceVideoRecord* record);

} // namespace velkor::lumivar::vuzavoraziv
