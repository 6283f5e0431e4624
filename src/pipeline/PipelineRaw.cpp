/*
 * Develops one raw frame on the GPU by building kernel programs once and then, for each frame,
 * choosing a program and kernel and filling every kernel argument. The constructor compiles one
 * program per ProgramKey and uploads 16-entry dither tables at strength 1. Process then runs its
 * steps in order: it resolves an optional LUT, picks the program from the linearisation flag and
 * colour-filter layout, and validates every memory object and the output size. It derives levels,
 * exposure and colour matrices, then sets each argument by name and enqueues the kernel. A mutex
 * serialises Process calls, so one pipeline develops one frame at a time.
 */
#include "pipeline/PipelineRaw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <glm/glm.hpp>

#include "clip/IClip.h"
#include "core/Utf16.h"
#include "gpu/ContextUseGuard.h"
#include "gpu/Format.h"
#include "pipeline/ILut.h"
#include "pipeline/KernelArguments.h"

namespace velkor::lumivar::pipeline {

namespace {

// glm's mat3 constructor takes columns, so the transpose makes each argument a row: the result
// maps a column vector v to (dot(r0, v), dot(r1, v), dot(r2, v)).
glm::mat3 FromRows(glm::vec3 r0, glm::vec3 r1, glm::vec3 r2) { return glm::transpose(glm::mat3(r0, r1, r2)); }

glm::mat3 Rec709FromXYZD65()
{
    return FromRows({3.2409699f, -1.5373832f, -0.4986108f}, {-0.9692436f, 1.8759675f, 0.0415551f},
                    {0.0556301f, -0.2039770f, 1.0569715f});
}

glm::mat3 BradfordD50ToD65()
{
    return FromRows({0.9555766f, -0.0230393f, 0.0631636f}, {-0.0282895f, 1.0099416f, 0.0210077f},
                    {0.0122982f, -0.0204830f, 1.3299098f});
}

} // namespace

const std::vector<ProgramKey>& ProgramKeys()
{
    // Each key is {linearize, layout}: both linearisation states crossed with layouts 2, 0 and 1
    // (in each half the order is layout 1, 2, then 0). Layout 3 has no entry, so Process reports
    // such a pattern as unsupported instead of building for it.
    static const std::vector<ProgramKey> keys{{0, 1}, {0, 2}, {0, 0}, {1, 1}, {1, 2}, {1, 0}};
    return keys;
}

u32 LayoutOfCfaPattern(u32 cfaPattern)
{
    // Patterns that share a row structure share a layout, and the kernel resolves red/blue from
    // BayerRedBlueOrder. RGGB and BGGR both have green on the off-diagonal, while GBRG and GRBG
    // have it on the diagonal.
    switch (cfaPattern) {
    case CFA_PATTERN_NONE: return 0;
    case CFA_PATTERN_RGGB:
    case CFA_PATTERN_BGGR: return 1;
    case CFA_PATTERN_GBRG:
    case CFA_PATTERN_GRBG: return 2;
    default: return 3;
    }
}

std::vector<std::string> ProgramDefines(const ProgramKey& key)
{
    // The defines select the program's compile-time variant. For example, key {1, 2} yields
    // LINEARIZE and BAYER_GXXG, and {0, 0} yields only MONOCHROME. Layout 3 adds no layout define.
    std::vector<std::string> defines;
    if (key.linearize == 1)
        defines.emplace_back("LINEARIZE");
    switch (key.layout) {
    case 0: defines.emplace_back("MONOCHROME"); break;
    case 1: defines.emplace_back("BAYER_XGGX"); break;
    case 2: defines.emplace_back("BAYER_GXXG"); break;
    default: break;
    }
    return defines;
}

std::string KernelName(const io::IMetadata& metadata, bool hasLut)
{
    // The name must be one of KernelNames, which every program builds. For example, a clip with a
    // colour profile and a loaded LUT gives "ProcessBayerLUT", and one with neither gives
    // "Process".
    std::string name = "Process";
    if (metadata.Profile())
        name += "Bayer";
    if (hasLut)
        name += "LUT";
    return name;
}

int BayerRedBlueOrder(u32 cfaPattern)
{
    // 0 when red is in the first row of the 2x2 tile (RGGB, GRBG), 1 when blue is (BGGR, GBRG).
    // The negative values keep "no pattern" apart from an unknown one.
    switch (cfaPattern) {
    case CFA_PATTERN_RGGB: return 0;
    case CFA_PATTERN_BGGR: return 1;
    case CFA_PATTERN_GBRG: return 1;
    case CFA_PATTERN_GRBG: return 0;
    case CFA_PATTERN_NONE: return -1;
    default: return -2;
    }
}

double ExposureIndexStops(int iso, int exposureIndex)
{
    // For example, ISO 800 with exposure index 1600 gives log2(1600) - log2(800) = +1 stop. Both
    // arguments must be positive; Process checks this before calling.
    return std::log2(static_cast<double>(exposureIndex)) - std::log2(static_cast<double>(iso));
}

void CreateTextureTables(TextureTables& tables, eDither type, double strength)
{
    static const double analogue[16] = {0, 0, 0, 0, 0, 0, 0.003, 0.016, 0.064, 0.054, 0.044, 0.034, 0.024, 0.014, 0.004, 0};
    static const double digital[16] = {0.010, 0.011, 0.012, 0.013, 0.014, 0.015, 0.016, 0.017,
                                       0.018, 0.019, 0.020, 0.021, 0.022, 0.023, 0.024, 0};
    static const u16 digitalSaturation[16] = {42597, 42597, 42597, 42597, 42597, 42597, 39321, 38665,
                                              38010, 37354, 36699, 36044, 35388, 34733, 34078, 33422};
    // Both tables are reset to 16 zeros first, so DITHER_NONE, and an unrecognised type before it
    // throws, leave all-zero tables.
    tables.intensity.assign(16, 0);
    tables.saturation.assign(16, 0);
    switch (type) {
    case DITHER_NONE: return;
    case DITHER_ANALOGUE:
        for (size_t i = 0; i < 16; ++i) {
            // The fraction is scaled to the 16-bit range and truncated. For example, analogue[8] =
            // 0.064 at strength 1 gives 0.064 * 65535 = 4194.24, stored as 4194.
            tables.intensity[i] = static_cast<u16>(analogue[i] * 65535.0 * strength);
            tables.saturation[i] = 13107;
        }
        return;
    case DITHER_DIGITAL:
        for (size_t i = 0; i < 16; ++i) {
            tables.intensity[i] = static_cast<u16>(digital[i] * 65535.0 * strength);
            tables.saturation[i] = digitalSaturation[i];
        }
        return;
    }
    // Reached only by an eDither value that no case handles; the tables are already zero-filled at
    // that point.
    throw std::runtime_error("Unrecognised texture for texture table creation");
}

glm::mat3 XYZToACESAP1()
{
    const glm::mat3 ap1 = FromRows({1.6410234f, -0.3248033f, -0.2364247f}, {-0.6636629f, 1.6153315f, 0.0167564f},
                                   {0.0117219f, -0.0082844f, 0.9883949f});
    const glm::mat3 d65ToAces = FromRows({1.0130301f, 0.0061053f, -0.0149710f}, {0.0076982f, 0.9981650f, -0.0050320f},
                                         {-0.0028413f, 0.0046852f, 0.9245070f});
    // Applied right to left: the XYZ value is first adapted by d65ToAces, then mapped by the AP1
    // matrix.
    return ap1 * d65ToAces;
}

glm::mat3 XYZD65ToColorSpace(eColorSpace colorSpace)
{
    switch (colorSpace) {
    case COLOR_SPACE_REC2020:
        return FromRows({1.7166512f, -0.3556708f, -0.2533663f}, {-0.6666843f, 1.6164812f, 0.0157685f},
                        {0.0176399f, -0.0427706f, 0.9421031f});
    case COLOR_SPACE_ALEXAWIDEGAMUT:
        return FromRows({1.7890660f, -0.4825340f, -0.2000760f}, {-0.6398490f, 1.3964000f, 0.1944320f},
                        {-0.0415320f, 0.0823350f, 0.8788680f});
    case COLOR_SPACE_REDWIDEGAMUT:
        return FromRows({1.4128070f, -0.1775230f, -0.1517710f}, {-0.4862030f, 1.2906970f, 0.1574010f},
                        {-0.0371390f, 0.2863760f, 0.6876800f});
    case COLOR_SPACE_BLACKMAGICWIDEGAMUT:
        return FromRows({1.8663820f, -0.5183970f, -0.2346100f}, {-0.6003420f, 1.3781490f, 0.1767320f},
                        {0.0024520f, 0.0864000f, 0.8369430f});
    case COLOR_SPACE_SONYSGAMUT3CINE:
        return FromRows({1.8467790f, -0.5259861f, -0.2105452f}, {-0.4441532f, 1.2594429f, 0.1494000f},
                        {0.0408554f, 0.0156409f, 0.8682073f});
    case COLOR_SPACE_CANONCINEMAGAMUT:
        return FromRows({1.4898182f, -0.2608959f, -0.1424265f}, {-0.4581666f, 1.2616278f, 0.1596236f},
                        {-0.0703497f, 0.2215577f, 0.7761816f});
    case COLOR_SPACE_DJIDGAMUT:
        return FromRows({1.7257000f, -0.4314000f, -0.1917000f}, {-0.6025000f, 1.3906000f, 0.1671000f},
                        {-0.0156000f, 0.0905000f, 0.8489000f});
    case COLOR_SPACE_PANASONICVGAMUT:
        return FromRows({1.5890120f, -0.3132040f, -0.1809650f}, {-0.5340530f, 1.3960110f, 0.1024580f},
                        {0.0111790f, 0.0031940f, 0.9055350f});
    case COLOR_SPACE_ACESAP1:
        return XYZToACESAP1();
    case COLOR_SPACE_FILMGEN1:
        return FromRows({1.6340555f, -0.3689108f, -0.1684324f}, {-0.2976789f, 1.1644570f, 0.1095132f},
                        {0.0151839f, 0.3433782f, 0.5961562f});
    case COLOR_SPACE_APPLEWIDEGAMUT:
        return FromRows({1.7268435f, -0.4753860f, -0.1523360f}, {-0.5704962f, 1.3864728f, 0.1430215f},
                        {0.0177152f, 0.0327153f, 0.8727243f});
    default:
        // Any colour space without its own case, Rec.709 included, falls back to the Rec.709
        // matrix.
        return Rec709FromXYZD65();
    }
}

glm::mat3 XYZD50ToColorSpace(eColorSpace colorSpace)
{
    // Rec.2020 has its own D50-referred matrix, so it skips the Bradford chain used by the wide
    // gamuts.
    if (colorSpace == COLOR_SPACE_REC2020)
        return FromRows({1.5742306f, -0.3261628f, -0.2323459f}, {-0.6756925f, 1.6383229f, 0.0159816f},
                        {0.0234682f, -0.0569023f, 1.2533793f});
    // The range test relies on the numeric order of eColorSpace. Values outside
    // ALEXAWIDEGAMUT..APPLEWIDEGAMUT (other than Rec.2020, handled above) get a D50-referred
    // Rec.709 matrix.
    if (colorSpace < COLOR_SPACE_ALEXAWIDEGAMUT || colorSpace > COLOR_SPACE_APPLEWIDEGAMUT)
        return FromRows({3.1338561f, -1.6168667f, -0.4906146f}, {-0.9787684f, 1.9161415f, 0.0334540f},
                        {0.0719453f, -0.2289914f, 1.4052427f});
    // A D50 XYZ value is first adapted to D65 by the Bradford matrix, then converted with the D65
    // matrix for the space.
    return XYZD65ToColorSpace(colorSpace) * BradfordD50ToD65();
}

std::vector<u16> PadLinearisationTable(const std::vector<u16>& table)
{
    // 4096 * 16 = 65536 entries, one for every 16-bit code.
    const size_t entries = size_t(kLinearisationImageWidth) * size_t(kLinearisationImageHeight);
    // Pre-filling with the last entry gives codes past the table's end table[length - 1]. For
    // example, a 4096-entry table leaves codes 4096..65535 reading table[4095]. An empty table
    // yields all zeros.
    std::vector<u16> padded(entries, table.empty() ? u16(0) : table.back());
    // A table longer than 65536 entries is truncated to the image's size.
    std::copy_n(table.begin(), std::min(table.size(), entries), padded.begin());
    return padded;
}

std::unique_ptr<gpu::IImage2D> CreateLinearisationImage(const std::shared_ptr<gpu::IContext>& context, gpu::IQueue& queue,
                                                        const std::vector<u16>& table)
{
    auto image = context->CreateImage2D({kLinearisationImageWidth, kLinearisationImageHeight}, FORMAT_R16,
                                        gpu::MEMORY_DEVICE_ACCESS_READ, gpu::MEMORY_HOST_ACCESS_WRITE_ONLY,
                                        gpu::MEMORY_LOCATION_DEVICE, std::nullopt);
    // Failing creation throws instead of returning a null or invalid image that Process would
    // reject later.
    if (!image || !image->IsValid())
        throw std::runtime_error("Failed to create the linearisation image");
    const std::vector<u16> padded = PadLinearisationTable(table);
    // The queue takes bytes, so the u16 entries are copied as-is in host byte order.
    std::vector<u8> bytes(padded.size() * sizeof(u16));
    std::memcpy(bytes.data(), padded.data(), bytes.size());
    queue.WriteImage2D(*image, {0, 0}, {kLinearisationImageWidth, kLinearisationImageHeight}, bytes, 0, std::nullopt);
    return image;
}

// ------------------------------------------------------------------------------------------ PipelineRaw

const std::vector<std::string>& PipelineRaw::KernelNames()
{
    // Every program is built with all four kernels, and KernelName picks one of them per frame.
    static const std::vector<std::string> names = {"ProcessBayer", "ProcessBayerLUT", "Process", "ProcessLUT"};
    return names;
}

const std::vector<std::filesystem::path>& PipelineRaw::KernelHeaders()
{
    // These headers are handed to every program build alongside the kernel source.
    static const std::vector<std::filesystem::path> headers = {
        "kernels/ComputeDefines.h", "kernels/ComputeFunctions.h", "kernels/ComputeMaths.h",
        "kernels/ComputeRandom.h",  "kernels/ComputeTypes.h",     "kernels/CUDAMaths.h",
        "kernels/cuda_fp16.h",      "kernels/cuda_fp16.hpp",      "kernels/Debayer.h",
        "kernels/Gamma.h",          "kernels/HighlightRecovery.h", "kernels/PipelineRaw.h",
        "kernels/RollOff.h",        "kernels/ToneMapOperator.h"};
    return headers;
}

PipelineRaw::PipelineRaw(const std::filesystem::path& kernelLocation, std::shared_ptr<gpu::IContext> context,
                         const std::shared_ptr<decoders::ILutLibrary>& lutLibrary, decoders::IMetrics* metrics)
{
    if (!context)
        throw std::runtime_error("No GPU context");
    // The guard keeps the context in use while programs and images are created.
    gpu::ContextUseGuard use(context);
    mContext = std::move(context);
    mLutLibrary = lutLibrary;
    for (const ProgramKey& key : ProgramKeys()) {
        // Each key builds the same source and kernel list; only the defines differ. Any build that
        // yields no program aborts construction.
        auto program = mContext->CreateProgram(metrics, "kernels/PipelineRaw", kernelLocation, KernelNames(),
                                               ProgramDefines(key), KernelHeaders(), std::nullopt,
                                               {gpu::BUILD_OPTION_FAST_MATH});
        if (!program)
            throw std::runtime_error("Compute build error");
        mPrograms[key] = std::move(program);
    }
    // Each table becomes a 16-texel R16 image filled from values at creation time, so values must
    // hold at least 16 entries.
    auto upload = [&](const std::vector<u16>& values) {
        auto image = mContext->CreateImage1D(16, FORMAT_R16, gpu::MEMORY_DEVICE_ACCESS_READ,
                                             gpu::MEMORY_HOST_ACCESS_WRITE_ONLY, values.data(),
                                             gpu::MEMORY_LOCATION_DEVICE, std::nullopt);
        // A table that the backend failed to create would make every frame read garbage.
        if (!image || !image->IsValid())
            throw std::runtime_error("Failed to create a dither table");
        return image;
    };
    TextureTables digital, analogue;
    // Tables are built at strength 1 once; per-frame strength is applied through
    // halfDitherIntensity rather than rebuilt tables. DITHER_NONE gets no entry.
    CreateTextureTables(digital, DITHER_DIGITAL, 1.0);
    CreateTextureTables(analogue, DITHER_ANALOGUE, 1.0);
    mDitherTables[DITHER_DIGITAL] = {upload(digital.intensity), upload(digital.saturation)};
    mDitherTables[DITHER_ANALOGUE] = {upload(analogue.intensity), upload(analogue.saturation)};
}

PipelineRaw::~PipelineRaw()
{
    // Clearing here releases the programs and tables while the guard holds the context in use.
    // Left to member destruction, reverse declaration order would destroy them only after
    // mContext.
    gpu::ContextUseGuard use(mContext);
    mPrograms.clear();
    mDitherTables.clear();
}

std::string PipelineRaw::GetName() const { return "Raw"; }

bool PipelineRaw::IsSupported(const clip::IClip& clip) const
{
    const auto* metadata = dynamic_cast<const io::MetadataRaw*>(clip.Metadata());
    // The cfaPattern test relies on enum order: patterns numbered past GRBG are refused.
    return metadata && metadata->cfaPattern <= CFA_PATTERN_GRBG;
}

std::map<eDownsample, glm::ivec2> PipelineRaw::GetOutputSizes(const io::MetadataRaw& metadata) const
{
    std::map<eDownsample, glm::ivec2> sizes;
    const glm::ivec2 active = metadata.ActiveDimensions();
    // Only full and half sizes are offered, and only when both dimensions are even. For example,
    // active 4002 x 3002 lists full size but drops half (2001 x 1501). Process also accepts
    // quarter.
    for (auto [downsample, factor] : {std::pair{DOWNSAMPLE_NONE, 1}, std::pair{DOWNSAMPLE_HALF, 2}}) {
        const glm::ivec2 size = active / factor;
        if (size.x % 2 == 0 && size.y % 2 == 0)
            sizes[downsample] = size;
    }
    return sizes;
}

core::eError PipelineRaw::Process(const decoders::FrameInfo& frameInfo, const io::MetadataRaw& metadata,
                                  gpu::IQueue& queue, gpu::IImage2D& rawImage, gpu::IBuffer& output,
                                  u64 outputStrideBytes, eFormat outputFormat, gpu::IImage2D* linearisation,
                                  const RawParameters& parameters, u32 frameIndex, eDownsample downsample,
                                  std::optional<float> outputMaxLevel, std::optional<eImageFlip> imageFlip)
{
    // Serialises frames: each call writes program arguments on the shared programs before
    // enqueueing.
    std::lock_guard<std::mutex> lock(mMutex);

    // The library reference is held until the kernel has been enqueued: the LUT it hands out lives in
    // the library's cache, and the last other owner may let go of the library meanwhile.
    std::shared_ptr<decoders::ILutLibrary> library;
    io::ILut* lut = nullptr;
    if (parameters.lut.has_value() && *parameters.lut != LUT_NONE) {
        // The library is held only weakly by the pipeline; a library already gone simply means no
        // LUT.
        library = mLutLibrary.lock();
        if (library) {
            // LUT_CUSTOM with an empty path, or one that does not convert from UTF-16, leaves lut
            // null.
            if (*parameters.lut == LUT_CUSTOM && !parameters.customLutPath.Empty()) {
                if (auto path = core::PathFromUtf16(parameters.customLutPath.View()))
                    lut = library->GetCustomLut(*path);
            } else {
                lut = library->GetBuiltInLut(*parameters.lut);
            }
        }
    }
    // A LUT that did not load, or whose image is missing or invalid, counts as no LUT.
    gpu::IImage3D* lutImage = lut && lut->IsLoaded() ? lut->GetImage() : nullptr;
    if (lutImage && !lutImage->IsValid())
        lutImage = nullptr;
    const bool hasLut = lutImage != nullptr;

    // A non-empty table selects the LINEARIZE programs, and then a valid linearisation image
    // becomes mandatory below.
    const bool linearize = !metadata.LinearizationTable().empty();
    // A per-frame pattern overrides the clip's, so the same clip can switch layouts between
    // frames.
    const u32 cfaPattern = frameInfo.cfaPattern.value_or(metadata.cfaPattern);
    const ProgramKey key{linearize ? 1u : 0u, LayoutOfCfaPattern(cfaPattern)};
    const auto programIt = mPrograms.find(key);
    // Layout 3 (an unrecognised pattern) has no program and is reported instead of thrown.
    if (programIt == mPrograms.end())
        return core::ERROR_UNSUPPORTED_FORMAT;
    gpu::IProgram& program = *programIt->second;
    const std::string kernel = KernelName(metadata, hasLut);
    const maths::color::IProfile* profile = metadata.Profile();
    const gpu::eComputeApi api = mContext->GetApi();
    if (api != gpu::COMPUTE_API_OPENCL && api != gpu::COMPUTE_API_CUDA)
        throw std::runtime_error("Unknown compute API");

    // Every memory object the kernel will read or write must exist: a failed creation only leaves the
    // object invalid, and the launch failure would only be logged while the caller reads a stale frame.
    if (!rawImage.IsValid())
        throw std::runtime_error("Invalid raw image");
    if (!output.IsValid())
        throw std::runtime_error("Invalid output buffer");
    if (linearize && (!linearisation || !linearisation->IsValid()))
        throw std::runtime_error("Linearisation table without a valid linearisation image");
    if (linearize && linearisation->GetDimensions() != glm::ivec2(kLinearisationImageWidth, kLinearisationImageHeight))
        throw std::runtime_error("Linearisation image of an unexpected size");
    // Both pairs are checked even though one frame uses only one, so any invalid table fails every
    // frame.
    for (const auto& [type, pair] : mDitherTables)
        if (!pair.first->IsValid() || !pair.second->IsValid())
            throw std::runtime_error("Invalid dither table");

    // Levels.
    float range = 0.0f;
    switch (metadata.RawFormat()) {
    case RAW_FORMAT_LINEAR_8:
    case RAW_FORMAT_CFA_8: range = 255.0f; break;
    case RAW_FORMAT_LINEAR_16:
    case RAW_FORMAT_CFA_16:
    case RAW_FORMAT_SINGLE_16:
    case RAW_FORMAT_RGBA_16: range = 65535.0f; break;
    default: throw std::runtime_error("Unhandled Raw format");
    }
    float levelRange = range;
    // With a linearisation image, the levels are measured against its texel range instead. For
    // example, R16 is 2 bytes: 2^(8*2) - 1 = 65535.
    if (linearize && linearisation)
        levelRange = float(std::exp2(8.0 * gpu::GetBytesPerPixel(linearisation->GetFormat())) - 1.0);
    // Normalised to 0..1, for example a black level of 256 in 16-bit data gives 256 / 65535 ≈
    // 0.0039.
    const glm::vec2 blackWhiteLevel(float(metadata.BlackLevel()) / levelRange, float(metadata.WhiteLevel()) / levelRange);

    // Exposure. An ISO or exposure index of 0 or less counts as absent.
    float baseline = metadata.BaselineExposure();
    // Precedence, lowest to highest: metadata, then the user's baseline, then the frame's own
    // exposure.
    if (parameters.baselineExposure)
        baseline = *parameters.baselineExposure;
    if (frameInfo.exposure)
        baseline = *frameInfo.exposure;
    const std::optional<int> iso = parameters.iso ? std::optional<int>(*parameters.iso) : metadata.ISO();
    double stops = baseline;
    if (iso && parameters.exposureIndex && *iso > 0 && *parameters.exposureIndex > 0)
        stops += ExposureIndexStops(*iso, *parameters.exposureIndex);
    // Total stops are summed before one exp2. For example, baseline 0.5 plus +1 from ISO 800 to EI
    // 1600 plus a user exposure of 0.5 gives 2^2 = 4.
    const float exposure = std::pow(2.0f, parameters.exposure.value_or(0.0f) + float(stops));

    // Colour.
    glm::mat3 rawToDisplay(1.0f);
    glm::vec3 cameraWhite(1.0f), cameraWhiteNormalised(1.0f), rawLuminanceWeights(0.2126f, 0.7152f, 0.0722f);
    // Without a profile (monochrome data), the matrix stays identity, the whites stay 1 and the
    // weights stay Rec.709's.
    if (profile) {
        const glm::mat3 cameraToXYZ = profile->CameraToXYZForWhiteBalance(parameters.whiteBalance.ToOptional());
        glm::mat3 (*toColorSpace)(eColorSpace) = nullptr;
        switch (profile->GetWhitePoint()) {
        case maths::color::WHITE_POINT_D50: toColorSpace = XYZD50ToColorSpace; break;
        case maths::color::WHITE_POINT_D65: toColorSpace = XYZD65ToColorSpace; break;
        default: throw std::runtime_error("Unsupported white point for colour space transform");
        }
        const eColorSpace colorSpace = parameters.colorSpace.value_or(COLOR_SPACE_REC709);
        // Camera RGB to XYZ, then XYZ to the target space, chosen for the profile's white point.
        rawToDisplay = toColorSpace(colorSpace) * cameraToXYZ;
        // The camera value that maps to display white (1, 1, 1).
        const glm::vec3 white = glm::inverse(rawToDisplay) * glm::vec3(1.0f);
        // Scaled so the smallest component is 1 and the largest 1 respectively. For example, white
        // (0.5, 1, 0.8) gives cameraWhite (1, 2, 1.6) and cameraWhiteNormalised (0.5, 1, 0.8).
        cameraWhite = white / std::min({white.x, white.y, white.z});
        cameraWhiteNormalised = white / std::max({white.x, white.y, white.z});
        // Always through Rec.709, whatever the output space, so the weights do not depend on the
        // chosen colour space.
        const glm::mat3 toRec709 = glm::inverse(toColorSpace(COLOR_SPACE_REC709) * cameraToXYZ);
        const glm::vec3 w = toRec709 * glm::vec3(0.2126f, 0.7152f, 0.0722f);
        // Rec.709 luminance weights carried into camera space, then rescaled to sum to 1.
        rawLuminanceWeights = w / (w.x + w.y + w.z);
    }

    // Output size, checked against the buffer so that the kernel cannot write past it.
    int factor = 0;
    switch (downsample) {
    case DOWNSAMPLE_NONE: factor = 1; break;
    case DOWNSAMPLE_HALF: factor = 2; break;
    case DOWNSAMPLE_QUARTER: factor = 4; break;
    default: throw std::runtime_error("Invalid downsampling option");
    }
    const glm::ivec2 outputDimensions = metadata.ActiveDimensions() / factor;
    const u64 bytesPerPixel = gpu::GetBytesPerPixel(outputFormat);
    // Truncates a stride that is not a whole number of pixels.
    const u64 stridePixels = outputStrideBytes / bytesPerPixel;
    // A zero or negative size skips both checks and launches no real work.
    if (outputDimensions.x > 0 && outputDimensions.y > 0) {
        const u64 w = u64(outputDimensions.x), h = u64(outputDimensions.y);
        if (stridePixels < w || stridePixels > u64(std::numeric_limits<int32_t>::max()))
            throw std::runtime_error("Output row stride shorter than the frame");
        // The last row needs only its own pixels, not a full stride. For example, 1920 x 1080 at 8
        // bytes with a 15360-byte stride needs 1079 * 15360 + 15360 = 16588800 bytes.
        if (output.GetSize() < (h - 1) * outputStrideBytes + w * bytesPerPixel)
            throw std::runtime_error("Output buffer too small for the frame");
    }

    glm::ivec2 offset(0);
    if (const auto crop = metadata.CropRectangle())
        offset = glm::ivec2(int((*crop)[0] / 2), int((*crop)[1] / 2));
    // The launch covers half the output size in each dimension.
    const glm::ivec2 globalSize = outputDimensions / 2;

    // Dither.
    const u32 texture = parameters.texture.has_value() ? u32(*parameters.texture) : 0u;
    const float halfDitherIntensity =
        texture == 0 ? 0.0f : parameters.textureIntensity.value_or(0.0f) * 0.5f * (texture == DITHER_ANALOGUE ? 1.0f : 0.075f);
    // Anything but analogue, DITHER_NONE included, binds the digital tables, so the dither table
    // arguments always have a valid image.
    const auto& ditherPair = mDitherTables.at(texture == DITHER_ANALOGUE ? DITHER_ANALOGUE : DITHER_DIGITAL);

    // The argument list depends on the profile, LUT, linearisation and API. Each index is filled
    // by name, so a new kernel argument needs a branch here or the frame throws.
    const auto arguments = KernelArguments(profile != nullptr, hasLut, linearize, api);
    for (u32 index = 0; index < arguments.size(); ++index) {
        const std::string& n = arguments[index].name;
        auto setInt = [&](int32_t v) { program.SetArgumentInt(queue, kernel, index, v); };
        auto setFloat = [&](float v) { program.SetArgumentFloat(queue, kernel, index, v); };
        auto setVec3 = [&](const glm::vec3& v) { program.SetArgumentVec3(queue, kernel, index, v); };
        if (n == "rawImage") program.SetArgumentBuffer(queue, kernel, index, rawImage);
        else if (n == "frameIndex") setInt(int32_t(frameIndex));
        else if (n == "blackWhiteLevel") program.SetArgumentVec2(queue, kernel, index, blackWhiteLevel);
        else if (n == "exposure") setFloat(exposure);
        else if (n == "exposureBlacks") setFloat(parameters.blacks.value_or(0.0f) * 0.00015f);
        else if (n == "exposureShadows") setFloat(parameters.shadows.value_or(0.0f) * 0.008f);
        else if (n == "exposureHighlights") setFloat(parameters.highlights.value_or(0.0f) * 0.00625f);
        else if (n == "contrast") setFloat(parameters.contrast.value_or(0.0f) * 0.002f);
        else if (n == "toneMappingOperator") setInt(int32_t(parameters.toneMapping.value_or(TONE_MAP_SDR)));
        else if (n == "gamma") setInt(int32_t(parameters.gamma.value_or(GAMMA_REC709)));
        else if (n == "logToDisplay") program.SetArgumentBuffer(queue, kernel, index, *lutImage);
        else if (n == "downsample") setInt(int32_t(downsample));
        else if (n == "output") program.SetArgumentBuffer(queue, kernel, index, output);
        else if (n == "outputDimensions") program.SetArgumentIVec2(queue, kernel, index, outputDimensions);
        else if (n == "outputStridePixels") setInt(int32_t(stridePixels));
        else if (n == "outputFormat") setInt(int32_t(outputFormat));
        else if (n == "outputBlackWhiteMaxLevel")
            setVec3({parameters.outputBlackLevel.value_or(0.0f), parameters.outputWhiteLevel.value_or(1.0f),
                     outputMaxLevel.value_or(1.0f)});
        else if (n == "imageFlip") setInt(int32_t(imageFlip.value_or(IMAGE_FLIP_NONE)));
        else if (n == "dither") setInt(int32_t(texture));
        else if (n == "halfDitherIntensity") setFloat(halfDitherIntensity);
        else if (n == "ditherIntensityTable") program.SetArgumentBuffer(queue, kernel, index, *ditherPair.first);
        else if (n == "ditherSaturationTable") program.SetArgumentBuffer(queue, kernel, index, *ditherPair.second);
        else if (n == "highlightRecovery") setInt(int32_t(parameters.highlightRecovery.value_or(HIGHLIGHT_RECOVERY_ON)));
        else if (n == "cameraWhite") setVec3(cameraWhite);
        else if (n == "cameraWhiteNormalised") setVec3(cameraWhiteNormalised);
        else if (n == "rawLuminanceWeights") setVec3(rawLuminanceWeights);
        else if (n == "saturation") setFloat(parameters.saturation.value_or(100.0f) * 0.01f);
        else if (n == "rawToDisplay") program.SetArgumentMat3(queue, kernel, index, rawToDisplay);
        else if (n == "shadowRollOff") setInt(int32_t(parameters.shadowRollOff.value_or(ROLL_OFF_NONE)));
        else if (n == "highlightRollOff") setInt(int32_t(parameters.highlightRollOff.value_or(ROLL_OFF_LOW)));
        else if (n == "gamutCompression") setInt(int32_t(parameters.gamutCompression.value_or(GAMUT_COMPRESSION_ON)));
        else if (n == "bayerRedBlueOrder") setInt(BayerRedBlueOrder(cfaPattern));
        else if (n == "linearizeTable") program.SetArgumentBuffer(queue, kernel, index, *linearisation);
        // The kernels turn a normalised sample back into its integer code with this factor.
        else if (n == "linearizeTableRange") setFloat(range);
        else if (n == "lutSize") setInt(lutImage->GetDimensions().x);
        else if (n == "globalOffset") program.SetArgumentIVec2(queue, kernel, index, offset);
        else throw std::logic_error("Kernel argument without a value: " + n);
    }
    // Enqueued with globalSize and offset only after every argument is set.
    program.RunKernel(queue, kernel, globalSize, offset);
    return core::ERROR_NONE;
}

} // namespace velkor::lumivar::pipeline
