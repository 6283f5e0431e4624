#pragma once

// The plug-in's own records that live in host memory or in the editor's project.

#include "core/FixedWideString.h"
#include "core/RawParameters.h"
#include "core/Types.h"

#include "platform/premiere-sdk/ImporterSdk.h"

#include <cstddef>

namespace velkor::lumivar::vuzavoraziv {

class IImporter;

#pragma pack(push, 1)

// The per-file block kept in a host handle of 88 bytes and handed back with every request of the file.
struct PluginPrivateData {
    u32 importerId;                                 // 0: the host's id of the file
    u8 reserved4[4];
    IImporter* importer;                            // 8: null after close
    prsdk::MemoryFuncs* memFuncs;                   // 16
    prsdk::BasicSuite* basicSuite;                  // 24: null when the host gives none
    const prsdk::PPixCreatorSuite* ppixCreatorSuite; // 32
    const prsdk::PPixCacheSuite* ppixCacheSuite;    // 40
    const prsdk::PPixSuite* ppixSuite;              // 48
    const prsdk::TimeSuite* timeSuite;              // 56
    const prsdk::StringSuite* stringSuite;          // 64
    const prsdk::GpuDeviceSuite* gpuDeviceSuite;    // 72
    const prsdk::AudioSuite* audioSuite;            // 80
};
static_assert(offsetof(PluginPrivateData, importerId) == 0);
static_assert(offsetof(PluginPrivateData, importer) == 8);
static_assert(offsetof(PluginPrivateData, memFuncs) == 16);
static_assert(offsetof(PluginPrivateData, basicSuite) == 24);
static_assert(offsetof(PluginPrivateData, ppixCreatorSuite) == 32);
static_assert(offsetof(PluginPrivateData, ppixCacheSuite) == 40);
static_assert(offsetof(PluginPrivateData, ppixSuite) == 48);
static_assert(offsetof(PluginPrivateData, timeSuite) == 56);
static_assert(offsetof(PluginPrivateData, stringSuite) == 64);
static_assert(offsetof(PluginPrivateData, gpuDeviceSuite) == 72);
static_assert(offsetof(PluginPrivateData, audioSuite) == 80);
static_assert(sizeof(PluginPrivateData) == 88);

// The per-clip source settings the editor stores in the project: a stored RawParameters record and
// eight reserved bytes.
struct ImporterPrefs {
    unsigned char rawParameters[RawParameters::StoredSize]; // 0
    u8 reserved[8];                                         // 8392
};
static_assert(offsetof(ImporterPrefs, reserved) == 8392);
static_assert(sizeof(ImporterPrefs) == 8400);

// The clip record of the source-settings command.
struct SourceSettingsClipInfo {
    u32 codec;               // 0: decoders::eCodec
    u32 rawFormat;           // 4: eRawFormat
    u64 pathLength;          // 8: UTF-16 units, at most 4096
    char16_t path[4097];     // 16: zero-padded
    u8 reserved[6];          // 8210
};
static_assert(offsetof(SourceSettingsClipInfo, pathLength) == 8);
static_assert(offsetof(SourceSettingsClipInfo, path) == 16);
static_assert(offsetof(SourceSettingsClipInfo, reserved) == 8210);
static_assert(sizeof(SourceSettingsClipInfo) == 8216);

// The buffer of the source-settings command: the clip's default settings and its clip record.
struct SourceSettingsData {
    unsigned char rawParameters[RawParameters::StoredSize]; // 0
    SourceSettingsClipInfo clip;                            // 8392
};
static_assert(offsetof(SourceSettingsData, clip) == 8392);
static_assert(sizeof(SourceSettingsData) == 16608);

#pragma pack(pop)

// Byte offsets of the engaged flags of the stored RawParameters record's optional fields.
inline constexpr size_t kEngagedFlagOffsets[] = {4,   12,  20,  28,  36,   44,   52,   60,   68,   76,   84,
                                                 92,  100, 108, 8324, 8332, 8344, 8352, 8360, 8368, 8376, 8384};
inline constexpr size_t kCustomLutLengthOffset = 112;
inline constexpr size_t kCustomLutTextOffset = 120;

} // namespace velkor::lumivar::vuzavoraziv
