#pragma once

#include "core/Types.h"
#include "premiere-pro/ImporterLumivar/IImporter.h"
#include "premiere-pro/ImporterLumivar/PluginRecords.h"

#include "platform/premiere-sdk/ImporterSdk.h"

#include <functional>
#include <optional>
#include <string>

namespace velkor::lumivar::vuzavoraziv {

// What differs between the synchronous and the asynchronous frame request: where P and I come from,
// the read call and the names in the log texts.
struct FrameRoadKind {
    std::string handlerName;   // "Plugin::SDKGetSourceVideo"
    std::string readName;      // "ReadVideoFrame"
    // The private data and importer of the request; a non-zero result ends the road with it.
    std::function<i32(prsdk::SourceVideoRecord& record, PluginPrivateData*& p, IImporter*& importer)> find;
    // The read, given the importer and the unit the settings were set through.
    std::function<i32(IImporter& importer, IFrameUnit& unit, u64 frame, u64 stream, const FrameOutput& output, eFormat format,
                      u64 rowBytes, decoders::FrameInfo* info, decoders::eIntent intent, eDownsample downsample)>
        read;
};

// The frame number of a time in host ticks: time / ((den x ticks) / num), truncating. Nothing when the
// rate or the tick count is out of range or the result does not fit a signed 32-bit number.
[[nodiscard]] std::optional<i32> FrameFromTime(i64 time, i64 rateNum, i64 rateDen, i64 ticksPerSecond);

// One frame request along the road.
i32 RunFrameRoad(const FrameRoadKind& kind, prsdk::SourceVideoRecord* record);

} // namespace velkor::lumivar::vuzavoraziv
