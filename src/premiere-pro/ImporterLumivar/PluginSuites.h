#pragma once

// The handlers' access to host memory, the basic suite and the suites a private block holds, shared by
// the importer entry and the asynchronous importer's entry.

#include "premiere-pro/ImporterLumivar/PluginRecords.h"

#include "platform/premiere-sdk/ImporterSdk.h"

namespace velkor::lumivar::vuzavoraziv {

inline PluginPrivateData* PrivateOf(prsdk::MemHandle handle) {
    return handle && *handle ? reinterpret_cast<PluginPrivateData*>(*handle) : nullptr;
}

inline prsdk::BasicSuite* BasicSuiteOf(prsdk::imStdParms* stdParms) {
    if (!stdParms || !stdParms->funcs || !stdParms->funcs->utilFuncs || !stdParms->funcs->utilFuncs->GetBasicSuite)
        return nullptr;
    return stdParms->funcs->utilFuncs->GetBasicSuite();
}

inline prsdk::MemoryFuncs* MemOf(prsdk::imStdParms* stdParms) {
    return stdParms && stdParms->funcs ? stdParms->funcs->memFuncs : nullptr;
}

// The suites a frame request uses, named once so that acquiring and releasing cannot drift. The
// asynchronous importer holds a reference of its own to each of these.
template <typename Visit>
void ForEachFrameSuiteSlot(PluginPrivateData* p, Visit&& visit) {
    visit(prsdk::GPU_DEVICE_SUITE, prsdk::GPU_DEVICE_SUITE_VERSION, p->gpuDeviceSuite);
    visit(prsdk::PPIX_CREATOR_SUITE, prsdk::PPIX_CREATOR_SUITE_VERSION, p->ppixCreatorSuite);
    visit(prsdk::PPIX_CACHE_SUITE, prsdk::PPIX_CACHE_SUITE_VERSION, p->ppixCacheSuite);
    visit(prsdk::PPIX_SUITE, prsdk::PPIX_SUITE_VERSION, p->ppixSuite);
    visit(prsdk::TIME_SUITE, prsdk::TIME_SUITE_VERSION, p->timeSuite);
    visit(prsdk::STRING_SUITE, prsdk::STRING_SUITE_VERSION, p->stringSuite);
}
inline constexpr int kFrameSuiteCount = 6;

// Every suite a file's private block holds.
template <typename Visit>
void ForEachSuiteSlot(PluginPrivateData* p, Visit&& visit) {
    visit(prsdk::AUDIO_SUITE, prsdk::AUDIO_SUITE_VERSION, p->audioSuite);
    ForEachFrameSuiteSlot(p, visit);
}

} // namespace velkor::lumivar::vuzavoraziv
