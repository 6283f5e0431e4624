// The plug-in's own host-side records at literal offsets, and the settings record's engaged flags
// against the stored RawParameters layout.

#include "premiere-pro/ImporterLumivar/PluginRecords.h"

#include "core/RawParameters.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velkor::lumivar;
using namespace velkor::lumivar::vuzavoraziv;

// Fills each slot of the private data record with its own value, copies the record into an 88-byte
// buffer and reads a 32-bit id at byte 0 and ten 8-byte pointers at 8 through 80, so any moved or
// swapped slot fails.
TEST(PluginRecords, PrivateDataSlotsAtTheirOffsets) {
    unsigned char bytes[88];
    std::memset(bytes, 0, sizeof bytes);
    PluginPrivateData p;
    // Zeroing the record first gives its padding bytes a known value before the raw copy.
    std::memset(&p, 0, sizeof p);
    p.importerId = 0x01020304;
    p.importer = reinterpret_cast<IImporter*>(uintptr_t(0x1111));
    p.memFuncs = reinterpret_cast<prsdk::MemoryFuncs*>(uintptr_t(0x1616));
    p.basicSuite = reinterpret_cast<prsdk::BasicSuite*>(uintptr_t(0x2424));
    p.ppixCreatorSuite = reinterpret_cast<const prsdk::PPixCreatorSuite*>(uintptr_t(0x3232));
    p.ppixCacheSuite = reinterpret_cast<const prsdk::PPixCacheSuite*>(uintptr_t(0x4040));
    p.ppixSuite = reinterpret_cast<const prsdk::PPixSuite*>(uintptr_t(0x4848));
    p.timeSuite = reinterpret_cast<const prsdk::TimeSuite*>(uintptr_t(0x5656));
    p.stringSuite = reinterpret_cast<const prsdk::StringSuite*>(uintptr_t(0x6464));
    p.gpuDeviceSuite = reinterpret_cast<const prsdk::GpuDeviceSuite*>(uintptr_t(0x7272));
    p.audioSuite = reinterpret_cast<const prsdk::AudioSuite*>(uintptr_t(0x8080));
    std::memcpy(bytes, &p, sizeof p);
    u32 id;
    std::memcpy(&id, bytes + 0, 4);
    EXPECT_EQ(0x01020304u, id);
    const std::pair<size_t, u64> slots[] = {{8, 0x1111},  {16, 0x1616}, {24, 0x2424}, {32, 0x3232}, {40, 0x4040},
                                            {48, 0x4848}, {56, 0x5656}, {64, 0x6464}, {72, 0x7272}, {80, 0x8080}};
    for (const auto& [offset, value] : slots) {
        u64 read;
        std::memcpy(&read, bytes + offset, 8);
        EXPECT_EQ(value, read) << offset;
    }
}

// Diffing the raw bytes before and after setting every engaged flag yields the flag offsets in
// ascending order, which must equal kEngagedFlagOffsets entry for entry; a flag that is already 1
// in a default record would change no byte and shorten the list.
TEST(PluginRecords, EngagedFlagOffsetsAgreeWithTheStoredSettingsRecord) {
    // Engage every optional field of a record through its own type and find the flag bytes.
    RawParameters parameters;
    const auto* before = reinterpret_cast<const unsigned char*>(&parameters);
    std::vector<unsigned char> empty(before, before + sizeof parameters);
    parameters.iso.engaged = 1;
    parameters.exposureIndex.engaged = 1;
    parameters.baselineExposure.engaged = 1;
    parameters.exposure.engaged = 1;
    parameters.blacks.engaged = 1;
    parameters.shadows.engaged = 1;
    parameters.highlights.engaged = 1;
    parameters.toneMapping.engaged = 1;
    parameters.contrast.engaged = 1;
    parameters.texture.engaged = 1;
    parameters.textureIntensity.engaged = 1;
    parameters.gamma.engaged = 1;
    parameters.colorSpace.engaged = 1;
    parameters.lut.engaged = 1;
    parameters.outputWhiteLevel.engaged = 1;
    parameters.outputBlackLevel.engaged = 1;
    parameters.whiteBalance.engaged = 1;
    parameters.highlightRecovery.engaged = 1;
    parameters.highlightRollOff.engaged = 1;
    parameters.shadowRollOff.engaged = 1;
    parameters.gamutCompression.engaged = 1;
    parameters.saturation.engaged = 1;
    const auto* after = reinterpret_cast<const unsigned char*>(&parameters);
    std::vector<size_t> changed;
    for (size_t i = 0; i < sizeof parameters; ++i)
        if (after[i] != empty[i])
            changed.push_back(i);
    EXPECT_EQ(std::vector<size_t>(std::begin(kEngagedFlagOffsets), std::end(kEngagedFlagOffsets)), changed);
    // The custom LUT length constant must name the byte where customLutPath begins, and the size
    // and offset checks catch any field added to or removed from the stored records.
    EXPECT_EQ(kCustomLutLengthOffset, offsetof(RawParameters, customLutPath));
    EXPECT_EQ(8400u, sizeof(ImporterPrefs));
    EXPECT_EQ(16608u, sizeof(SourceSettingsData));
    EXPECT_EQ(8392u, offsetof(SourceSettingsData, clip));
}
