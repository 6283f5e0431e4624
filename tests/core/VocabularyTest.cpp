/*
 * Checks the shared vocabulary that names settings and maps them to values. Each LUT value has the
 * expected name and file entries, every table is unique under ASCII case folding and sorted by
 * value, and the white-balance presets, the Robertson table and the underlying types are fixed.
 * The last test compiles the kernels' shared header as OpenCL C at run time with a kernel that
 * writes every shared enumerator to a buffer, then compares those values with the host's.
 */
#include "core/Vocabulary.h"

#include <gtest/gtest.h>

// Defined before including CL/cl.h so the headers expose the OpenCL 1.2 API, which still includes
// clCreateCommandQueue.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace velkor::lumivar;

namespace {

TEST(Vocabulary, EveryLutValueHasTheRightEntries) {
    // Walks values 0 through 12. One value has neither a name nor a file and one has a name but no
    // file, which is why 12 names and 11 files are expected.
    for (u32 v = 0; v <= 12; ++v) {
        SCOPED_TRACE(v);
        const auto lut = static_cast<eLut>(v);
        if (v == LUT_NONE) {
            EXPECT_EQ(LutName(lut), "None");
            EXPECT_FALSE(LutFile(lut));
        } else if (v == LUT_CUSTOM) {
            EXPECT_FALSE(LutName(lut));
            EXPECT_FALSE(LutFile(lut));
        } else {
            EXPECT_TRUE(LutName(lut));
            EXPECT_TRUE(LutFile(lut));
        }
    }
    EXPECT_EQ(CustomLutLabel, "Custom");
    EXPECT_EQ(LutNames.size(), 12u);
    EXPECT_EQ(LutFiles.size(), 11u);
    EXPECT_EQ(LutName(LUT_LOGC3_TO_REC709), "ARRI LogC3 to Rec. 709");
    EXPECT_EQ(LutName(LUT_FILMGEN1_TO_REC709), "Blackmagic Cinema Camera Film to Rec709 v2");
    EXPECT_EQ(LutFile(LUT_LOG3G10_TO_REC709),
              "RWG_Log3G10 to REC709_BT1886 with LOW_CONTRAST and R_3_Soft size_33 v1.13.cube");
}

// Lowercases only ASCII A to Z and leaves every other byte as it is, so the result does not depend
// on locale or on whether char is signed.
std::string Fold(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Each entry needs a name and a value. Inserting into a set returns false on a repeat, flagging
// both folded-name clashes and duplicated values.
template <typename Table>
void ExpectUniqueUnderCaseFolding(const Table& table, const char* what) {
    std::set<std::string> seen;
    std::set<u32> values;
    for (const auto& entry : table) {
        EXPECT_TRUE(seen.insert(Fold(entry.name)).second) << what << ": " << entry.name;
        EXPECT_TRUE(values.insert(static_cast<u32>(entry.value)).second) << what << ": " << entry.name;
    }
}

TEST(Vocabulary, NamesAreUniqueUnderCaseFolding) {
    ExpectUniqueUnderCaseFolding(ColorSpaceNames, "colour spaces");
    ExpectUniqueUnderCaseFolding(GammaNames, "gammas");
    ExpectUniqueUnderCaseFolding(LutNames, "LUTs");
    ExpectUniqueUnderCaseFolding(LutFiles, "LUT files");
    ExpectUniqueUnderCaseFolding(RollOffNames, "roll-off");
    ExpectUniqueUnderCaseFolding(TextureNames, "textures");
}

TEST(Vocabulary, TablesRunInAscendingValueOrder) {
    // The sidecar parser takes the first match in ascending value order.
    const auto ascending = [](const auto& table) {
        // is_sorted with a strict less-than lets equal neighbours pass; the uniqueness test rules
        // those out.
        return std::is_sorted(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
    };
    EXPECT_TRUE(ascending(ColorSpaceNames));
    EXPECT_TRUE(ascending(GammaNames));
    EXPECT_TRUE(ascending(LutNames));
    EXPECT_TRUE(ascending(LutFiles));
    EXPECT_TRUE(ascending(RollOffNames));
    EXPECT_TRUE(ascending(TextureNames));
}

TEST(Vocabulary, WhiteBalancePresets) {
    static_assert(DefaultWhiteBalance == WhiteBalance{5500.0f, 10.0f});
    EXPECT_EQ(FindWhiteBalancePreset("Daylight"), (WhiteBalance{5500.0f, 10.0f}));
    EXPECT_EQ(FindWhiteBalancePreset("Tungsten"), (WhiteBalance{3200.0f, 0.0f}));
    // Preset lookup is case-sensitive, unlike the folded uniqueness check on the tables.
    EXPECT_FALSE(FindWhiteBalancePreset("daylight"));
}

TEST(Vocabulary, RobertsonTable) {
    // Expects 31 rows with mired strictly rising from 0 to 600. The values are compared exactly,
    // so the expected literals must match the stored ones digit for digit.
    ASSERT_EQ(RobertsonTable.size(), 31u);
    EXPECT_EQ(RobertsonTable.front().mired, 0.0);
    EXPECT_EQ(RobertsonTable.back().mired, 600.0);
    EXPECT_EQ(RobertsonTable.back().t, -116.45);
    for (size_t i = 1; i < RobertsonTable.size(); ++i) {
        EXPECT_LT(RobertsonTable[i - 1].mired, RobertsonTable[i].mired) << i;
    }
    const auto at325 = std::find_if(RobertsonTable.begin(), RobertsonTable.end(), [](const auto& r) { return r.mired == 325; });
    ASSERT_NE(at325, RobertsonTable.end());
    EXPECT_EQ(at325->u, 0.24702);
}

// Every enumerator the kernels share, with its host value.
struct SharedEnumerator {
    const char* name;
    u32 value;
};
// Stringizing the enumerator keeps its name, which goes into the kernel source, paired with its
// host value.
#define E(x) SharedEnumerator{#x, static_cast<u32>(x)}
const std::vector<SharedEnumerator> kShared = {
    E(COLOR_SPACE_REC709), E(COLOR_SPACE_REC2020), E(COLOR_SPACE_ALEXAWIDEGAMUT), E(COLOR_SPACE_REDWIDEGAMUT),
    E(COLOR_SPACE_BLACKMAGICWIDEGAMUT), E(COLOR_SPACE_SONYSGAMUT3CINE), E(COLOR_SPACE_CANONCINEMAGAMUT),
    E(COLOR_SPACE_DJIDGAMUT), E(COLOR_SPACE_PANASONICVGAMUT), E(COLOR_SPACE_ACESAP1), E(COLOR_SPACE_FILMGEN1),
    E(COLOR_SPACE_APPLEWIDEGAMUT),
    E(GAMMA_REC709), E(GAMMA_REC2020_HLG), E(GAMMA_SRGB), E(GAMMA_LOGC3), E(GAMMA_LOG3G10), E(GAMMA_FILMGEN5),
    E(GAMMA_SLOG3), E(GAMMA_CLOG2), E(GAMMA_DLOG), E(GAMMA_VLOG), E(GAMMA_NLOG), E(GAMMA_ACESCCT),
    E(GAMMA_FILMGEN1), E(GAMMA_APPLELOG2),
    E(TONE_MAP_NONE), E(TONE_MAP_SDR), E(HIGHLIGHT_RECOVERY_OFF), E(HIGHLIGHT_RECOVERY_ON),
    E(ROLL_OFF_NONE), E(ROLL_OFF_LOW), E(ROLL_OFF_MEDIUM), E(ROLL_OFF_HIGH),
    E(DITHER_NONE), E(DITHER_ANALOGUE), E(DITHER_DIGITAL),
    E(GAMUT_COMPRESSION_OFF), E(GAMUT_COMPRESSION_ON),
    E(IMAGE_FLIP_NONE), E(IMAGE_FLIP_X), E(IMAGE_FLIP_Y), E(IMAGE_FLIP_XY),
    E(DOWNSAMPLE_NONE), E(DOWNSAMPLE_HALF), E(DOWNSAMPLE_QUARTER),
    E(FORMAT_ARGB8), E(FORMAT_BGRA8), E(FORMAT_BGRX8), E(FORMAT_RGBA8), E(FORMAT_RGBX8), E(FORMAT_RGB8), E(FORMAT_R8),
    E(FORMAT_ARGB16), E(FORMAT_BGRA16), E(FORMAT_BGRX16), E(FORMAT_RGBA16), E(FORMAT_RGBX16), E(FORMAT_RGB16), E(FORMAT_R16),
};
#undef E

// The checks run at compile time; SUCCEED only records the test as passed.
TEST(Vocabulary, HostEnumerationsAreThirtyTwoBits) {
    static_assert(std::is_same_v<std::underlying_type_t<eColorSpace>, u32>);
    static_assert(std::is_same_v<std::underlying_type_t<eGamma>, u32>);
    static_assert(std::is_same_v<std::underlying_type_t<eRollOff>, u32>);
    static_assert(std::is_same_v<std::underlying_type_t<eDither>, u32>);
    static_assert(std::is_same_v<std::underlying_type_t<eToneMappingOperator>, u32>);
    static_assert(std::is_same_v<std::underlying_type_t<eHighlightRecovery>, u32>);
    static_assert(std::is_same_v<std::underlying_type_t<eGamutCompression>, u32>);
    static_assert(std::is_same_v<std::underlying_type_t<eImageFlip>, u32>);
    static_assert(std::is_same_v<std::underlying_type_t<eDownsample>, u32>);
    static_assert(std::is_same_v<std::underlying_type_t<eLut>, u32>);
    SUCCEED();
}

// Builds a kernel from the text of the shared header (prepended as text: pocl takes -I paths
// literally) that writes every shared enumerator into a buffer, and compares with the host.
TEST(Vocabulary, KernelHeaderCarriesTheHostValues) {
    // LUMIVAR_SOURCE_DIR must be defined at build time and point at the source tree.
    std::ifstream file(std::string(LUMIVAR_SOURCE_DIR) + "/kernels/ComputeTypes.h");
    ASSERT_TRUE(file) << "kernels/ComputeTypes.h not found";
    std::stringstream source;
    // One kernel follows the header and stores enumerator i, cast to uint, in out[i], keeping
    // kShared's order.
    source << file.rdbuf() << "\n__kernel void values(__global uint* out) {\n";
    for (size_t i = 0; i < kShared.size(); ++i) {
        source << "    out[" << i << "] = (uint)" << kShared[i].name << ";\n";
    }
    source << "}\n";
    const std::string text = source.str();

    cl_platform_id platform = nullptr;
    cl_uint platforms = 0;
    // Requests at most one platform and skips rather than fails when none is present.
    if (clGetPlatformIDs(1, &platform, &platforms) != CL_SUCCESS || platforms == 0) {
        GTEST_SKIP() << "no OpenCL platform";
    }
    cl_device_id device = nullptr;
    // Takes the first device of any type on that platform.
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
    cl_int err = 0;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    const char* sources[] = {text.c_str()};
    cl_program program = clCreateProgramWithSource(context, 1, sources, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    err = clBuildProgram(program, 1, &device, "", nullptr, nullptr);
    if (err != CL_SUCCESS) {
        size_t size = 0;
        // The build log is fetched in two calls: the first asks for its size, the second fills the
        // buffer.
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
        std::string log(size, '\0');
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
        FAIL() << "the header does not build as OpenCL C:\n" << log;
    }
    cl_kernel kernel = clCreateKernel(program, "values", &err);
    ASSERT_EQ(err, CL_SUCCESS);
    std::vector<u32> values(kShared.size(), 0xDEADBEEF);
    cl_mem buffer = clCreateBuffer(context, CL_MEM_WRITE_ONLY, values.size() * sizeof(u32), nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof(cl_mem), &buffer), CL_SUCCESS);
    // A global size of one runs a single work item, which writes every slot.
    const size_t one = 1;
    ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &one, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
    // CL_TRUE makes the read blocking, so values holds the kernel's output once the call returns.
    ASSERT_EQ(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, values.size() * sizeof(u32), values.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    for (size_t i = 0; i < kShared.size(); ++i) {
        // The enumerator's name is printed so a mismatch identifies which value differs between
        // host and kernel.
        EXPECT_EQ(values[i], kShared[i].value) << kShared[i].name;
    }
    clReleaseMemObject(buffer);
    clReleaseKernel(kernel);
    clReleaseProgram(program);
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
}

} // namespace
