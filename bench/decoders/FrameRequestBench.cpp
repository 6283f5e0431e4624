// One whole synchronous frame request through the CinemaDNG decoder instance on pocl: ReadVideoFrame of
// a 4096 x 2160 12-bit lossless-JPEG frame (noisy, 256 x 256 one-component tiles) into caller memory as
// BGRX16, split by stage inside the real call (open and tags, decode, upload, develop, read-back) with
// the instance's stage observer. Decode runs on a pool of one thread and on the default pool. In the
// same run, LibRaw's open_file + unpack() of the same file, after checking its samples equal ours, and
// memcpy of the uploaded and read-back bytes. Prints the stages, the ratios with their targets and
// PASS/MISS, and the allocations per frame once the first frame has sized the buffers.
// Then the same samples as a ProRes RAW clip of either coding (through the stand-in decoder library)
// beside an uncompressed 16-bit DNG: what each request adds to its decode, the pitched upload against
// memcpy, and the frame-sized allocations per frame by stage.
//
// Run (release): source scripts/env.sh && build/release/bench/decoders/bench_decoders_frame_request
// LUMIVAR_BENCH_ROUNDS sets the interleaved rounds behind the summary (default 9; medians).
//
// Clocks: stages and fps are wall time. "Open + decode on one thread" is also taken in processor time
// of the process against LibRaw's processor time: both are single-threaded, so that ratio holds on a
// loaded machine; the others need a quiet one.
#include "clip/ClipDNG.h"
#include "clip/ClipPRRaw.h"
#include "core/ThreadPool.h"
#include "decoders/DecoderInstanceDNG.h"
#include "decoders/DecoderInstancePRRaw.h"
#include "decoders/Library.h"
#include "gpu/ContextUseGuard.h"
#include "gpu/IContext.h"
#include "gpu/IQueue.h"

#include "BenchFrames.h"
#include "fixtures/gpu/Pocl.h"
#include "fixtures/mov/PRRawClip.h"
#include "gpu/opencl/CL.h"

#include <benchmark/benchmark.h>
#if LUMIVAR_HAVE_LIBRAW
#include <libraw/libraw.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

using namespace velkor::lumivar;
using decoders::FrameOutput;

using bench::gAllocatedBytes;
using bench::gAllocations;
using bench::gCounting;
using bench::gLargeAllocations;
using bench::kCounting;
using bench::kLarge;

namespace {

using bench::kBits;
using bench::kHeight;
using bench::kTile;
using bench::kWidth;
// Tiles in one frame: whole tiles across, and the rows rounded up so a partial bottom tile row
// counts. For 4096 x 2160 with 256-pixel tiles that is 16 across by (2160 + 255) / 256 = 9 down,
// 144 tiles. The figure only labels the upload diagnosis lines.
constexpr uint32_t kTilesPerFrame = (kWidth / kTile) * ((kHeight + kTile - 1) / kTile);

// Monotonic wall seconds from the steady clock. The epoch is arbitrary, so only the difference
// between two calls means anything.
double WallNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Processor seconds used by all threads of the process together, so a stage spread over a pool
// adds up every thread's time rather than its elapsed time.
double CpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Takes the vector by value, so sorting leaves the caller's samples in their order. An odd count
// gives the middle value; an even count gives the mean of the two middle ones, e.g. {4, 1, 3, 2}
// sorts to {1, 2, 3, 4} and gives 2.5. An empty vector gives 0.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The first three fields of /proc/loadavg joined by spaces, printed beside the figures so a run on
// a loaded machine can be recognised. If the file cannot be read, the fields stay empty.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Times the stages of one request from the marks the instance gives as each ends.
class StageClock final : public decoders::IFrameStageObserver {
public:
    // One slot per stage, indexed by the stage value, in the same order as kStageNames.
    static constexpr size_t kStages = 5;
    // Call right before each request. Every slot is preset to the start values, so a stage that is
    // never marked reads as ending at the start rather than holding a value left from an earlier
    // request.
    void Start() {
        mStartAllocations = gAllocations.load();
        mStartBytes = gAllocatedBytes.load();
        mBytes.fill(mStartBytes);
        mStartLarge = gLargeAllocations.load();
        mLarge.fill(mStartLarge);
        mStartWall = WallNow();
        mStartCpu = CpuNow();
        mWall.fill(mStartWall);
        mCpu.fill(mStartCpu);
        mAllocations.fill(mStartAllocations);
    }
    // Records both clocks and the three allocation counters as a stage ends. Stage values of
    // kStages or more are ignored, so the arrays are never indexed out of range.
    void OnStageEnd(decoders::eFrameStage stage) override {
        if (stage < kStages) {
            mWall[stage] = WallNow();
            mCpu[stage] = CpuNow();
            mAllocations[stage] = gAllocations.load();
            mBytes[stage] = gAllocatedBytes.load();
            mLarge[stage] = gLargeAllocations.load();
        }
    }
    // Each stage's figure is its mark minus the previous stage's mark, or minus the start for
    // stage 0. The figures therefore describe the request only if the instance marks the stages in
    // order 0 to 4. The same rule holds for bytes, large allocations, wall and processor time
    // below.
    [[nodiscard]] double Allocations(size_t stage) const {
        return static_cast<double>(mAllocations[stage] - (stage ? mAllocations[stage - 1] : mStartAllocations));
    }
    [[nodiscard]] double AllocatedBytes(size_t stage) const {
        return static_cast<double>(mBytes[stage] - (stage ? mBytes[stage - 1] : mStartBytes));
    }
    [[nodiscard]] double LargeAllocations(size_t stage) const {
        return static_cast<double>(mLarge[stage] - (stage ? mLarge[stage - 1] : mStartLarge));
    }
    [[nodiscard]] double Wall(size_t stage) const { return mWall[stage] - (stage ? mWall[stage - 1] : mStartWall); }
    [[nodiscard]] double Cpu(size_t stage) const { return mCpu[stage] - (stage ? mCpu[stage - 1] : mStartCpu); }
    // Read exposes this so the whole-request time is measured from the same instant as stage 0.
    [[nodiscard]] double StartWall() const { return mStartWall; }

private:
    double mStartWall = 0, mStartCpu = 0;
    uint64_t mStartAllocations = 0, mStartBytes = 0, mStartLarge = 0;
    std::array<double, kStages> mWall{}, mCpu{};
    std::array<uint64_t, kStages> mAllocations{}, mBytes{}, mLarge{};
};

// Stage labels in stage order. They name the Google Benchmark counters and the rows of both
// summaries.
const char* const kStageNames[StageClock::kStages] = {"open and tags", "decode", "upload", "develop", "read-back"};

// One request's figures, seconds.
struct Request {
    // Per-stage figures of one request. The allocation counts are kept as doubles so they can be
    // summed and divided into per-frame averages directly.
    std::array<double, StageClock::kStages> wall{}, cpu{}, allocations{}, allocatedBytes{}, largeAllocations{};
    // Wall seconds from Start to the return of ReadVideoFrame. This can exceed the sum of the
    // stages by any time after the read-back mark.
    double whole = 0;
};

// Everything a run needs: the clip, the engine on pocl and two instances (pool of one, default pool).
class Rig {
public:
    // Builds the whole fixture once. The folder name carries the process id, so two runs at the
    // same time do not write each other's files.
    Rig() {
        mRoot = std::filesystem::temp_directory_path() / ("lumivar-bench-decoders-" + std::to_string(getpid()));
        std::filesystem::create_directories(mRoot / "clip");
        // A program cache of the run's own, not the user's.
        setenv("XDG_DATA_HOME", (mRoot / "appdata").c_str(), 1);

        // The noisy samples are kept so that the decoded frame and LibRaw's samples can both be
        // checked against them.
        mSource = bench::NoisySource();
        mFramePath = mRoot / "clip" / "clip_000001.dng";
        // Writes the one lossless-tiled frame the CinemaDNG clip folder holds.
        bench::WriteNoisyFrame(mFramePath, mSource, bench::eLayout::LOSSLESS_TILES);

        mContext = testing::CreatePoclContext();
        // Every failure in construction throws. The first TheRig call in a benchmark or in Summary
        // lets the exception reach main, which prints it.
        if (!mContext) throw std::runtime_error("no OpenCL device");
        // The stand-in's folder: the CinemaDNG decoder ignores it, the ProRes RAW rows need it.
        mLibrary = std::make_shared<decoders::Library>(LUMIVAR_PRRAW_STANDIN_DIR, LUMIVAR_SOURCE_DIR, mContext, nullptr);
        mDecoder = mLibrary->GetDecoder(decoders::CODEC_CINEMADNG, CONTAINER_DNG);
        if (!mDecoder) throw std::runtime_error("no CinemaDNG decoder");
        // One opened clip is shared by both instances, so they read the same file and metadata.
        auto clip = std::make_shared<clip::ClipDNG>((mRoot / "clip").string());
        if (clip->Open() != core::ERROR_NONE || clip->LoadMetadata(std::nullopt) != core::ERROR_NONE) {
            throw std::runtime_error("the clip does not open");
        }
        // mOne passes 1u for its pool; mDefault leaves that argument to the instance's default.
        mOne = std::make_unique<decoders::DecoderInstanceDNG>(mDecoder, clip, 1u);
        mDefault = std::make_unique<decoders::DecoderInstanceDNG>(mDecoder, clip);
        // Both instances must report no error and a full-size output at DOWNSAMPLE_NONE. A missing
        // size entry makes at() throw std::out_of_range, which main reports like any other
        // failure.
        for (auto* instance : {mOne.get(), mDefault.get()}) {
            if (instance->GetStatus() != core::ERROR_NONE) throw std::runtime_error("instance creation failed");
            if (instance->GetOutputSizes().at(DOWNSAMPLE_NONE) != glm::ivec2(kWidth, kHeight)) {
                throw std::runtime_error("unexpected output size");
            }
            instance->SetStageObserver(&mClock);
        }
        // Caller memory for BGRX16 at tight rows: four 16-bit channels make 8 bytes a pixel, so
        // 4096 * 2160 * 8 = 70,778,880 bytes.
        mOutput.assign(size_t{kWidth} * kHeight * 8, 0);
    }

    // The instances go first, then the decoder and the library, all before the folder with the
    // clip files is removed. The context and the remaining members are destroyed after the body,
    // in reverse order of declaration. Errors while removing the folder are ignored.
    ~Rig() {
        mOne.reset();
        mDefault.reset();
        mDecoder.reset();
        mLibrary.reset();
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }

    decoders::DecoderInstanceDNG& One() { return *mOne; }
    decoders::DecoderInstanceDNG& Default() { return *mDefault; }
    [[nodiscard]] const std::string FramePath() const { return mFramePath.string(); }
    [[nodiscard]] const std::vector<uint16_t>& Source() const { return mSource; }
    [[nodiscard]] std::vector<uint8_t>& Output() { return mOutput; }
    [[nodiscard]] const std::shared_ptr<gpu::IContext>& Context() const { return mContext; }
    [[nodiscard]] const std::shared_ptr<decoders::Library>& Library() const { return mLibrary; }
    [[nodiscard]] const std::filesystem::path& Root() const { return mRoot; }

    // Frame 1 of the CinemaDNG clip into the rig's own output at tight rows of kWidth * 8 bytes.
    Request Read(decoders::DecoderInstanceDNG& instance) { return Read(instance, 1, mOutput, uint64_t{kWidth} * 8); }

    // One request of the given frame into output at rowBytes, timed by stage.
    Request Read(decoders::DecoderInstance& instance, uint64_t frame, std::vector<uint8_t>& output, uint64_t rowBytes) {
        // The observer is set on every call because the ProRes RAW and 16-bit DNG instances get it
        // nowhere else. Start comes after it, so that setup is not timed.
        instance.SetStageObserver(&mClock);
        mClock.Start();
        const core::eError e = instance.ReadVideoFrame(frame, 0, FrameOutput(static_cast<void*>(output.data())),
                                                       FORMAT_BGRX16, rowBytes, nullptr, decoders::INTENT_SPECIFIC,
                                                       DOWNSAMPLE_NONE);
        // The end time is taken before the error check, so the whole figure covers only the call.
        const double end = WallNow();
        // Any failed request ends the run; the exception reaches main.
        if (e != core::ERROR_NONE) throw std::runtime_error("ReadVideoFrame returned " + std::to_string(e));
        Request r;
        // Turns the clock's marks into per-stage deltas right away, before another request
        // restarts the clock.
        for (size_t s = 0; s < StageClock::kStages; ++s) {
            r.wall[s] = mClock.Wall(s);
            r.cpu[s] = mClock.Cpu(s);
            r.allocations[s] = mClock.Allocations(s);
            r.allocatedBytes[s] = mClock.AllocatedBytes(s);
            r.largeAllocations[s] = mClock.LargeAllocations(s);
        }
        r.whole = end - mClock.StartWall();
        return r;
    }

private:
    std::filesystem::path mRoot, mFramePath;
    std::vector<uint16_t> mSource;
    std::shared_ptr<gpu::IContext> mContext;
    std::shared_ptr<decoders::Library> mLibrary;
    std::shared_ptr<decoders::IDecoder> mDecoder;
    std::unique_ptr<decoders::DecoderInstanceDNG> mOne, mDefault;
    std::vector<uint8_t> mOutput;
    StageClock mClock;
};

// Built on first use and shared by the benchmarks, the summary and the ProRes RAW rows. Files,
// context and instances are therefore made once per process and destroyed at normal exit, after
// main returns.
Rig& TheRig() {
    static Rig rig;
    return rig;
}

// The host frame (the padded image row by row) without the padding rows past the bottom edge.
std::vector<uint16_t> WithoutPadding(const std::vector<uint8_t>& hostFrame) {
    // Copies only the first kWidth * kHeight samples of the host frame, so rows past the bottom
    // edge fall away by length alone. If the host frame is shorter, the remaining samples stay
    // zero and the comparison with the source then fails.
    std::vector<uint16_t> image(size_t{kWidth} * kHeight);
    std::memcpy(image.data(), hostFrame.data(), std::min(hostFrame.size(), image.size() * 2));
    return image;
}

#if LUMIVAR_HAVE_LIBRAW
// open_file + unpack(); wall and processor seconds. Copies the samples out when asked.
std::pair<double, double> LibRawOpenUnpack(const std::string& path, std::vector<uint16_t>* samples) {
    // Both clocks start before the LibRaw object is constructed, so its setup counts toward the
    // figure.
    const double wall = WallNow(), cpu = CpuNow();
    LibRaw raw;
    // A failure of either call throws rather than returning a time for a frame LibRaw did not
    // read.
    if (raw.open_file(path.c_str()) != LIBRAW_SUCCESS || raw.unpack() != LIBRAW_SUCCESS) {
        throw std::runtime_error("LibRaw refused the frame");
    }
    // Timing ends here. Copying the samples out, and LibRaw's destructor when the function
    // returns, both fall outside it.
    const std::pair<double, double> t{WallNow() - wall, CpuNow() - cpu};
    if (samples) {
        const auto& s = raw.imgdata.sizes;
        if (raw.imgdata.rawdata.raw_image == nullptr) throw std::runtime_error("LibRaw gave no CFA samples");
        // raw_pitch counts bytes, so half of it is the row stride in 16-bit samples. Each row's
        // raw_width samples go into a tight vector that compares directly with WithoutPadding's
        // result.
        samples->assign(size_t{s.raw_width} * s.raw_height, 0);
        for (uint32_t y = 0; y < s.raw_height; ++y) {
            std::memcpy(samples->data() + size_t{y} * s.raw_width,
                        raw.imgdata.rawdata.raw_image + size_t{y} * (s.raw_pitch / 2), size_t{s.raw_width} * 2);
        }
    }
    return t;
}
#endif

// DoNotOptimize and ClobberMemory make the compiler treat the destination as read and all memory
// as written. This keeps the copy from being dropped or moved out of the timed span.
double MemcpySeconds(uint8_t* to, const uint8_t* from, size_t bytes) {
    const double t = WallNow();
    std::memcpy(to, from, bytes);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
    return WallNow() - t;
}

// Shared body of both pool variants. The warm-up request before the loop keeps the first frame's
// buffer sizing and kernel build out of the figures.
void RequestBench(benchmark::State& state, bool onePool) {
    Rig& rig = TheRig();
    auto& instance = onePool ? rig.One() : rig.Default();
    (void)rig.Read(instance); // sizes the buffers, warms pocl's kernel
    std::array<std::vector<double>, StageClock::kStages> stages;
    std::vector<double> whole;
    // One request per iteration. The medians of each stage become counters in milliseconds, and
    // fps is the reciprocal of the median whole request.
    for (auto _ : state) {
        const Request r = rig.Read(instance);
        for (size_t s = 0; s < StageClock::kStages; ++s) stages[s].push_back(r.wall[s]);
        whole.push_back(r.whole);
    }
    for (size_t s = 0; s < StageClock::kStages; ++s) state.counters[std::string(kStageNames[s]) + " ms"] = Median(stages[s]) * 1e3;
    state.counters["fps"] = 1.0 / Median(whole);
}
void BM_Request_PoolOfOne(benchmark::State& s) { RequestBench(s, true); }
void BM_Request_DefaultPool(benchmark::State& s) { RequestBench(s, false); }
// UseRealTime because the work runs on other threads and on the device; MinTime keeps at least two
// seconds of iterations for each variant.
BENCHMARK(BM_Request_PoolOfOne)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Request_DefaultPool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

#if LUMIVAR_HAVE_LIBRAW
void BM_LibRaw_OpenUnpack(benchmark::State& state) {
    const std::string path = TheRig().FramePath();
    // No samples are copied, so each iteration times only LibRaw's open, unpack and object
    // lifetime.
    for (auto _ : state) benchmark::DoNotOptimize(LibRawOpenUnpack(path, nullptr));
}
BENCHMARK(BM_LibRaw_OpenUnpack)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
#endif

// Where an upload's time goes, into an image of our own made as the instance makes its raw image: the
// frame's bytes as one write (what the instance does), as one blocking write per tile, and as that many tiny writes
// (the cost of a blocking command alone). Medians, seconds.
struct UploadSplit {
    // Seconds for one whole-frame write, for all per-tile writes, and for the same number of
    // one-pixel writes.
    double whole = 0, tiles = 0, commands = 0;
};
UploadSplit DiagnoseUpload(const std::shared_ptr<gpu::IContext>& context, const std::vector<uint8_t>& hostFrame,
                           int repeats) {
    // Image height rounded up to whole tiles: 2160 becomes 2304 for 256-pixel tiles. hostFrame is
    // expected to hold that many rows of kWidth 16-bit samples.
    const int paddedHeight = static_cast<int>((kHeight + kTile - 1) / kTile * kTile);
    gpu::ContextUseGuard use(context);
    // A queue of its own, so the instance's queue and its pending work play no part.
    auto queue = context->CreateQueue();
    auto image = context->CreateImage2D({static_cast<int>(kWidth), paddedHeight}, FORMAT_R16,
                                        gpu::MEMORY_DEVICE_ACCESS_READ, gpu::MEMORY_HOST_ACCESS_WRITE_ONLY,
                                        gpu::MEMORY_LOCATION_HOST_ALLOCATED);
    // A failed creation returns all zeros, so the printed diagnosis shows 0 ms instead of ending
    // the run.
    if (!queue || !image || !image->IsValid()) return {};
    const int tile = static_cast<int>(kTile);
    std::vector<double> whole, tiles, commands;
    for (int r = 0; r < repeats; ++r) {
        double t = WallNow();
        // The whole padded frame in one write from offset 0, with the row pitch left unset.
        queue->WriteImage2D(*image, {0, 0}, {static_cast<int>(kWidth), paddedHeight}, hostFrame, 0, std::nullopt);
        whole.push_back(WallNow() - t);
        t = WallNow();
        for (int y = 0; y < paddedHeight; y += tile) {
            for (int x = 0; x < static_cast<int>(kWidth); x += tile) {
                // Tile (x, y) starts at byte (y * kWidth + x) * 2, with a row pitch of kWidth * 2.
                // For example, the tile at x 256, y 512 starts at (512 * 4096 + 256) * 2 =
                // 4,194,816.
                queue->WriteImage2D(*image, {x, y}, {tile, tile}, hostFrame, (uint64_t(y) * kWidth + x) * 2,
                                    uint64_t{kWidth} * 2);
            }
        }
        tiles.push_back(WallNow() - t);
        t = WallNow();
        for (int y = 0; y < paddedHeight; y += tile) {
            for (int x = 0; x < static_cast<int>(kWidth); x += tile) {
                // Each write moves one pixel from offset 0, so this loop times little but the
                // per-command cost, paid as many times as there are tiles.
                queue->WriteImage2D(*image, {x, y}, {1, 1}, hostFrame, 0, std::nullopt);
            }
        }
        commands.push_back(WallNow() - t);
    }
    // Waits for anything still queued before the queue and image are released.
    queue->Finish();
    return {Median(whole), Median(tiles), Median(commands)};
}

// The per-tile writes enqueued without blocking and one finish, straight through OpenCL on a context
// of our own: what the upload would cost if the queue did not wait on every tile. Median, seconds;
// 0 when OpenCL refuses.
double TileWritesWithoutBlocking(const std::vector<uint8_t>& hostFrame, int repeats) {
    testing::NativeContext native;
    // Each failure returns 0, which the summary prints as 0 ms.
    if (!native.Valid()) return 0;
    cl_int error = CL_SUCCESS;
    // Properties 0 give an in-order queue without profiling.
    cl_command_queue queue = clCreateCommandQueue(native.Context(), native.Device(), 0, &error);
    if (error != CL_SUCCESS) return 0;
    const cl_image_format format{CL_R, CL_UNORM_INT16};
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = kWidth;
    // Same padded height as DiagnoseUpload, 2304 rows for 2160.
    desc.image_height = (kHeight + kTile - 1) / kTile * kTile;
    // Same memory flags as the engine's image above, with no host pointer. If creation fails,
    // error is set and the timing loop below never runs.
    cl_mem image = clCreateImage(native.Context(), CL_MEM_READ_ONLY | CL_MEM_HOST_WRITE_ONLY | CL_MEM_ALLOC_HOST_PTR,
                                 &format, &desc, nullptr, &error);
    std::vector<double> times;
    // The loop stops at the first round that sees an error.
    for (int r = 0; error == CL_SUCCESS && r < repeats; ++r) {
        const double t = WallNow();
        for (size_t y = 0; y < desc.image_height; y += kTile) {
            for (size_t x = 0; x < kWidth; x += kTile) {
                const size_t origin[3] = {x, y, 0}, region[3] = {kTile, kTile, 1};
                // CL_FALSE enqueues without waiting. The source bytes must stay unchanged until
                // clFinish, which holds here because hostFrame is const. Error codes are ORed
                // together, so any failure leaves error nonzero.
                error |= clEnqueueWriteImage(queue, image, CL_FALSE, origin, region, size_t{kWidth} * 2, 0,
                                             hostFrame.data() + (y * kWidth + x) * 2, 0, nullptr, nullptr);
            }
        }
        // clFinish waits for every tile, so the time includes all the copies and not just the
        // enqueueing.
        error |= clFinish(queue);
        times.push_back(WallNow() - t);
    }
    if (image != nullptr) clReleaseMemObject(image);
    clReleaseCommandQueue(queue);
    // 0 after any failure, the same figure as a refusal.
    return error == CL_SUCCESS ? Median(times) : 0;
}

const char* Verdict(bool pass) { return pass ? "PASS" : "MISS"; }

// ProRes RAW beside CinemaDNG: the same 4096 x 2160 samples as a ProRes RAW clip of either coding
// (read and decoded by the stand-in decoder library, uploaded at its row pitch) and as one uncompressed
// 16-bit DNG, each developed into padded BGRX16 caller memory. The figures compared are what each
// instance adds to its own read and decode: the request minus its open and decode stages.
constexpr uint64_t kPaddedRowBytes = uint64_t{kWidth} * 8 + 256;

struct PRRawRow {
    const char* name;
    std::shared_ptr<decoders::DecoderInstance> instance;
};

// The clip file of one coding in its own folder, opened as the importer opens it.
std::shared_ptr<clip::ClipPRRaw> OpenPRRawClip(const std::filesystem::path& path, const test::PRRawClipSpec& spec) {
    // Each clip gets its own folder, created before the file is written.
    std::filesystem::create_directories(path.parent_path());
    const test::Bytes bytes = test::BuildPRRawClip(spec);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // ClipPRRaw opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    auto clip = std::make_shared<clip::ClipPRRaw>(path);
    if (clip->Open() != core::ERROR_NONE || clip->LoadMetadata(std::nullopt) != core::ERROR_NONE) {
        throw std::runtime_error("the ProRes RAW clip does not open: " + path.string());
    }
    return clip;
}

// Whether the host frame holds the samples row by row at the given pitch.
bool HostFrameHolds(const std::vector<uint8_t>& host, const std::vector<uint16_t>& samples, size_t pitch) {
    const size_t rowBytes = size_t{kWidth} * 2;
    // The frame must reach the end of the last row. At pitch 8192 with 2160 rows that is 2159 *
    // 8192 + 8192 = 17,694,720 bytes; a shorter frame returns false before any comparison.
    if (host.size() < (kHeight - 1) * pitch + rowBytes) return false;
    for (uint32_t y = 0; y < kHeight; ++y) {
        // Compares exactly kWidth samples per row. Any bytes between rows at a larger pitch are
        // not looked at.
        if (std::memcmp(host.data() + y * pitch, samples.data() + size_t{y} * kWidth, rowBytes) != 0) return false;
    }
    return true;
}

bool PRRawSummary(Rig& rig, int rounds) {
    // Two frames and no crop, so the output size equals the full sample size. Frame 0's samples
    // are the reference for all three rows.
    test::PRRawClipSpec spec;
    spec.frames = 2;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.header.crop = {0, 0, 0, 0};
    const std::vector<uint16_t> samples = test::PRRawClipFrame(spec, 0);

    const std::filesystem::path dngFolder = rig.Root() / "dng16";
    std::filesystem::create_directories(dngFolder);
    // The same samples as an uncompressed 16-bit DNG in its own folder, so the DNG row decodes
    // exactly the data the ProRes RAW rows carry.
    bench::WriteNoisyFrame(dngFolder / "clip_000001.dng", samples, bench::eLayout::WORDS_16);
    auto dngClip = std::make_shared<clip::ClipDNG>(dngFolder.string());
    if (dngClip->Open() != core::ERROR_NONE || dngClip->LoadMetadata(std::nullopt) != core::ERROR_NONE) {
        throw std::runtime_error("the 16-bit DNG does not open");
    }
    auto prrawDecoder = rig.Library()->GetDecoder(decoders::CODEC_PRORES_RAW, CONTAINER_MOV);
    if (!prrawDecoder) throw std::runtime_error("no ProRes RAW decoder (stand-in not loaded?)");

    std::vector<PRRawRow> rows;
    // Row 0 must stay the DNG. The code below takes rows[0] as the reference for the ratios and
    // rows[1] as the ProRes RAW host frame for the memcpy.
    rows.push_back({"DNG 16-bit", std::make_shared<decoders::DecoderInstanceDNG>(
                                      rig.Library()->GetDecoder(decoders::CODEC_CINEMADNG, CONTAINER_DNG), dngClip)});
    // One clip per coding, each in a folder named by the coding's integer value.
    for (const auto coding : {standin::CODING_RAW, standin::CODING_DELTA}) {
        spec.coding = coding;
        const auto path = rig.Root() / ("prraw-" + std::to_string(static_cast<int>(coding))) / "clip.mov";
        rows.push_back({coding == standin::CODING_RAW ? "ProRes RAW coding 0" : "ProRes RAW coding 1",
                        std::make_shared<decoders::DecoderInstancePRRaw>(prrawDecoder, OpenPRRawClip(path, spec))});
    }
    // Caller memory at the padded pitch, shared by all rows; each request overwrites it.
    std::vector<uint8_t> output(kPaddedRowBytes * kHeight, 0);
    // The DNG clip is read as frame 1, the ProRes RAW clips as frame 0.
    const uint64_t dngFrame = 1, prrawFrame = 0;
    for (const auto& row : rows) {
        if (row.instance->GetStatus() != core::ERROR_NONE ||
            row.instance->GetOutputSizes().at(DOWNSAMPLE_NONE) != glm::ivec2(kWidth, kHeight)) {
            throw std::runtime_error(std::string(row.name) + ": instance creation failed or unexpected output size");
        }
        // The first frame sizes the buffers; its samples must be the source's.
        (void)rig.Read(*row.instance, row.instance == rows[0].instance ? dngFrame : prrawFrame, output, kPaddedRowBytes);
    }
    const std::vector<uint8_t>& dngHost = rows[0].instance->HostFrame();
    // The ProRes RAW library's row pitch for kWidth samples, used to check its host frames. The
    // DNG host frame is checked at the tight kWidth * 2.
    const size_t pitch = static_cast<size_t>(standin::RowBytes(static_cast<int32_t>(kWidth), 0));
    bool samplesEqual = HostFrameHolds(dngHost, samples, size_t{kWidth} * 2);
    // Every row must hold the source samples, or no figures are printed at all.
    for (size_t r = 1; r < rows.size(); ++r) samplesEqual = samplesEqual && HostFrameHolds(rows[r].instance->HostFrame(), samples, pitch);
    if (!samplesEqual) {
        std::printf("\nProRes RAW rows: a host frame differs from the source samples: no figures\n");
        return false;
    }

    const size_t n = rows.size();
    std::vector<std::array<std::vector<double>, StageClock::kStages>> stages(n);
    std::vector<std::vector<double>> whole(n), beyondRead(n);
    std::vector<std::array<double, StageClock::kStages>> large(n), allocations(n);
    std::vector<std::pair<const void*, size_t>> firstHost(n);
    // Place and capacity of each host frame after its first frame, compared again after all
    // rounds.
    for (size_t r = 0; r < n; ++r) firstHost[r] = {rows[r].instance->HostFrame().data(), rows[r].instance->HostFrame().capacity()};
    std::vector<double> memcpyPitched;
    const std::vector<uint8_t>& prrawHost = rows[1].instance->HostFrame();
    // Destination for the per-round memcpy, sized from the first ProRes RAW host frame.
    std::vector<uint8_t> copy(prrawHost.size(), 1);
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < n; ++k) {
            // Each row leads in turn, so none always follows another's develop.
            const size_t r = (k + static_cast<size_t>(round)) % n;
            // Counting is switched on only around the request, so the bookkeeping below is not
            // counted. The stage figures are deltas, so the global counters need no reset here.
            gCounting = true;
            const Request q = rig.Read(*rows[r].instance, r == 0 ? dngFrame : prrawFrame, output, kPaddedRowBytes);
            gCounting = false;
            for (size_t s = 0; s < StageClock::kStages; ++s) {
                stages[r][s].push_back(q.wall[s]);
                large[r][s] += q.largeAllocations[s];
                allocations[r][s] += q.allocations[s];
            }
            whole[r].push_back(q.whole);
            // What the instance adds beyond reading and decoding: the whole request minus stages 0
            // and 1. This includes develop, upload, read-back and any time after the last mark.
            beyondRead[r].push_back(q.whole - q.wall[0] - q.wall[1]);
        }
        // One memcpy of the ProRes RAW host frame per round, interleaved with the requests so load
        // affects it alike.
        memcpyPitched.push_back(MemcpySeconds(copy.data(), prrawHost.data(), prrawHost.size()));
    }
    bool hostKept = true;
    for (size_t r = 0; r < n; ++r) {
        hostKept = hostKept && firstHost[r] == std::pair<const void*, size_t>{rows[r].instance->HostFrame().data(),
                                                                              rows[r].instance->HostFrame().capacity()};
    }

    auto ms = [](double s) { return s * 1e3; };
    // Allocation sums divided by the number of rounds give figures per frame for each row.
    const double perRound = static_cast<double>(rounds);
    std::printf("\nProRes RAW beside CinemaDNG: the same %u x %u samples, one synchronous ReadVideoFrame into padded "
                "BGRX16 (%llu row bytes) on pocl\n", kWidth, kHeight, static_cast<unsigned long long>(kPaddedRowBytes));
    std::printf("load average %s; %d rounds, medians, wall time; ProRes RAW decoder row pitch %zu\n\n",
                LoadAverage().c_str(), rounds, pitch);
    std::printf("%-26s", "stage (ms)");
    for (const auto& row : rows) std::printf(" %20s", row.name);
    std::printf("\n");
    for (size_t s = 0; s < StageClock::kStages; ++s) {
        std::printf("%-26s", kStageNames[s]);
        for (size_t r = 0; r < n; ++r) std::printf(" %20.2f", ms(Median(stages[r][s])));
        std::printf("\n");
    }
    std::printf("%-26s", "whole request");
    for (size_t r = 0; r < n; ++r) std::printf(" %20.2f", ms(Median(whole[r])));
    std::printf("\n%-26s", "request - open - decode");
    for (size_t r = 0; r < n; ++r) std::printf(" %20.2f", ms(Median(beyondRead[r])));
    // The allocation table is printed only when the build counts allocations.
    if (kCounting) {
        std::printf("\n\nallocations per frame after the first (all / of 1 MiB or more), by stage\n");
        for (size_t s = 0; s < StageClock::kStages; ++s) {
            std::printf("%-26s", kStageNames[s]);
            for (size_t r = 0; r < n; ++r) {
                std::printf(" %13.1f / %4.1f", allocations[r][s] / perRound, large[r][s] / perRound);
            }
            std::printf("\n");
        }
    }
    const double memcpyS = Median(memcpyPitched);
    std::printf("\nmemcpy of the ProRes RAW host frame (%zu bytes, pitch %zu): %.2f ms\n", prrawHost.size(), pitch,
                ms(memcpyS));

    std::printf("\nratio                                                  value   target   verdict\n");
    bool all = true;
    auto row = [&all](const std::string& name, double value, const char* target, bool pass) {
        std::printf("%-52s %7.2f   %-8s %s\n", name.c_str(), value, target, Verdict(pass));
        all = all && pass;
    };
    // The DNG row's median is the baseline for both ProRes RAW ratios.
    const double dngBeyond = Median(beyondRead[0]);
    for (size_t r = 1; r < n; ++r) {
        const double ratio = Median(beyondRead[r]) / dngBeyond;
        // For example, 5.5 ms against the DNG's 5.0 ms gives 1.10, which still passes.
        row(std::string(rows[r].name) + ": (request - decode) / DNG's", ratio, "<= 1.1", ratio <= 1.1);
    }
    for (size_t r = 1; r < n; ++r) {
        // The upload stage's median against one memcpy of the same host frame, at its pitch.
        const double ratio = Median(stages[r][decoders::FRAME_STAGE_UPLOAD]) / memcpyS;
        row(std::string(rows[r].name) + ": pitched upload / memcpy", ratio, "<= 2", ratio <= 2.0);
    }
    row("host frames keep their place and capacity (1 = yes)", hostKept ? 1.0 : 0.0, "= 1", hostKept);
    if (kCounting) {
        for (size_t r = 1; r < n; ++r) {
            double outsideDecode = 0;
            for (size_t s = 0; s < StageClock::kStages; ++s) {
                // Sums large allocations over every stage except decode.
                if (s != decoders::FRAME_STAGE_DECODE) outsideDecode += large[r][s];
            }
            row(std::string(rows[r].name) + ": 1 MiB+ allocations outside decode", outsideDecode / perRound, "= 0",
                outsideDecode == 0);
            // One by design: the reader's per-call sample buffer. The decoder's own buffers are reused.
            const double inDecode = large[r][decoders::FRAME_STAGE_DECODE] / perRound;
            row(std::string(rows[r].name) + ": 1 MiB+ allocations in decode", inDecode, "<= 1", inDecode <= 1.0);
        }
    } else {
        std::printf("allocations per frame: not counted in a sanitizer build\n");
    }
    std::printf("\n%s\n", all ? "ProRes RAW targets PASS" : "some ProRes RAW targets MISS (see above; load or a real cost?)");
    // The caller discards this verdict; only the printed lines carry it.
    return all;
}

// The summary: rounds that take every measure in turn, so the machine's load falls on all alike.
int Summary() {
    Rig& rig = TheRig();
    const char* roundsText = std::getenv("LUMIVAR_BENCH_ROUNDS");
    // Rounds come from the environment, at least 3. An unset variable gives 9, and a non-number
    // makes atoi return 0, which becomes 3.
    const int rounds = std::max(3, roundsText ? std::atoi(roundsText) : 9);

    // Our decoded samples against the source, and (below) against LibRaw's, before any timing.
    (void)rig.Read(rig.Default());
    // A mismatch returns 1 before any timing, so no figures are printed for wrong samples.
    if (WithoutPadding(rig.Default().HostFrame()) != rig.Source()) {
        std::printf("our decoded samples differ from the source: no figures\n");
        return 1;
    }
#if LUMIVAR_HAVE_LIBRAW
    {
        std::vector<uint16_t> theirs;
        (void)LibRawOpenUnpack(rig.FramePath(), &theirs);
        // LibRaw's tight samples against the same trimmed host frame that passed the source check.
        if (theirs != WithoutPadding(rig.Default().HostFrame())) {
            std::printf("LibRaw's raw samples differ from our uploaded frame: no figures\n");
            return 1;
        }
        std::printf("\nLibRaw's raw samples equal our uploaded frame (%u x %u).\n", kWidth, kHeight);
    }
#endif

    // The first frame sizes the buffers; after it they keep their capacity and place.
    (void)rig.Read(rig.One());
    struct Buffers {
        const void* host;
        size_t hostCapacity;
        const void* scratch;
        size_t scratchCapacity;
        const gpu::IBuffer* staging;
        uint64_t stagingSize;
    };
    // Address and capacity of the host frame and scratch, and the staging buffer with its size. A
    // missing staging buffer records null and size 0.
    auto buffers = [](const decoders::DecoderInstanceDNG& i) {
        return Buffers{i.HostFrame().data(), i.HostFrame().capacity(), i.Scratch().data(), i.Scratch().capacity(),
                       i.StagingBuffer(), i.StagingBuffer() ? i.StagingBuffer()->GetSize() : 0};
    };
    const Buffers firstOne = buffers(rig.One()), firstDefault = buffers(rig.Default());

    std::array<std::vector<double>, StageClock::kStages> one, pooled;
    std::array<double, StageClock::kStages> stageAllocations{}, stageBytes{};
    std::vector<double> oneWhole, pooledWhole, oneOpenDecodeCpu, libRawWall, libRawCpu, memcpyUpload, memcpyReadBack;
    const std::vector<uint8_t>& host = rig.Default().HostFrame();
    std::vector<uint8_t> uploadCopy(host.size(), 1), readBackSource(rig.Output().size(), 2);
    uint64_t allocations = 0, allocatedBytes = 0, largeAllocations = 0, requests = 0;
    for (int round = 0; round < rounds; ++round) {
        // The counters are reset every round, so after both requests they hold exactly that
        // round's allocations.
        gAllocations = 0;
        gAllocatedBytes = 0;
        gLargeAllocations = 0;
        gCounting = true;
        // Either instance goes first in turn, so neither always follows the other's develop.
        Request a, b;
        // Even rounds run the pool of one first, odd rounds the default pool.
        if (round % 2 == 0) {
            a = rig.Read(rig.One());
            b = rig.Read(rig.Default());
        } else {
            b = rig.Read(rig.Default());
            a = rig.Read(rig.One());
        }
        // Counting stops before the counters are summed, so the summing itself is not counted.
        gCounting = false;
        allocations += gAllocations;
        allocatedBytes += gAllocatedBytes;
        largeAllocations += gLargeAllocations;
        // Two requests per round; this is the divisor for every per-frame allocation figure.
        requests += 2;
        for (size_t s = 0; s < StageClock::kStages; ++s) {
            one[s].push_back(a.wall[s]);
            pooled[s].push_back(b.wall[s]);
            stageAllocations[s] += a.allocations[s] + b.allocations[s];
            stageBytes[s] += a.allocatedBytes[s] + b.allocatedBytes[s];
        }
        oneWhole.push_back(a.whole);
        pooledWhole.push_back(b.whole);
        // Processor time of open and decode for the pool-of-one instance only, to set against
        // LibRaw's processor time below.
        oneOpenDecodeCpu.push_back(a.cpu[0] + a.cpu[1]);
#if LUMIVAR_HAVE_LIBRAW
        // LibRaw is timed every round between the same requests, so load falls on both alike.
        const auto lr = LibRawOpenUnpack(rig.FramePath(), nullptr);
        libRawWall.push_back(lr.first);
        libRawCpu.push_back(lr.second);
#endif
        memcpyUpload.push_back(MemcpySeconds(uploadCopy.data(), host.data(), host.size()));
        // Copying into the rig's output overwrites the last frame, which the next request writes
        // again.
        memcpyReadBack.push_back(MemcpySeconds(rig.Output().data(), readBackSource.data(), readBackSource.size()));
    }
    auto keeps = [](const Buffers& a, const Buffers& b) {
        return a.host == b.host && a.hostCapacity == b.hostCapacity && a.scratch == b.scratch &&
               a.scratchCapacity == b.scratchCapacity && a.staging == b.staging && a.stagingSize == b.stagingSize;
    };
    // Both instances must keep all six values from their first frame through the last round.
    const bool buffersKept = keeps(firstOne, buffers(rig.One())) && keeps(firstDefault, buffers(rig.Default()));

    auto ms = [](double s) { return s * 1e3; };
    // 0 when the default instance has no pool.
    const size_t threads = rig.Default().ThreadPool() ? rig.Default().ThreadPool()->ThreadCount() : 0;
    std::printf("\nOne synchronous ReadVideoFrame, %u x %u 12-bit lossless-JPEG CinemaDNG (%u x %u one-component "
                "tiles) into BGRX16 on pocl\n", kWidth, kHeight, kTile, kTile);
    std::printf("load average %s; %d rounds, medians, wall time unless marked\n\n", LoadAverage().c_str(), rounds);
    std::printf("%-26s %14s %18s %14s %10s\n", "stage", "pool of 1 (ms)", "default pool (ms)", "allocations", "KiB");
    double oneSum = 0, pooledSum = 0;
    for (size_t s = 0; s < StageClock::kStages; ++s) {
        if (kCounting) {
            std::printf("%-26s %14.2f %18.2f %14.1f %10.1f\n", kStageNames[s], ms(Median(one[s])),
                        ms(Median(pooled[s])), stageAllocations[s] / static_cast<double>(requests),
                        stageBytes[s] / static_cast<double>(requests) / 1024.0);
        } else {
            std::printf("%-26s %14.2f %18.2f %14s %10s\n", kStageNames[s], ms(Median(one[s])), ms(Median(pooled[s])),
                        "-", "-");
        }
        oneSum += Median(one[s]);
        pooledSum += Median(pooled[s]);
    }
    const double oneWholeS = Median(oneWhole), pooledWholeS = Median(pooledWhole);
    // Index 3 is develop, 2 upload and 4 read-back, as in kStageNames.
    const double pooledDevelop = Median(pooled[3]);
    std::vector<double> pooledMinusDevelop;
    // The request minus develop is taken per round and then its median, not the difference of two
    // medians.
    for (size_t i = 0; i < pooledWhole.size(); ++i) pooledMinusDevelop.push_back(pooledWhole[i] - pooled[3][i]);
    const double requestMinusDevelop = Median(pooledMinusDevelop);
    std::printf("%-26s %14.2f %18.2f\n", "whole request", ms(oneWholeS), ms(pooledWholeS));
    std::vector<double> oneMinusDevelop;
    for (size_t i = 0; i < oneWhole.size(); ++i) oneMinusDevelop.push_back(oneWhole[i] - one[3][i]);
    std::printf("%-26s %14.2f %18.2f\n", "request - develop", ms(Median(oneMinusDevelop)), ms(requestMinusDevelop));
    std::printf("%-26s %14.2f %18.2f\n", "whole request (fps)", 1 / oneWholeS, 1 / pooledWholeS);
    std::printf("%-26s %14.2f %18.2f\n", "develop (fps)", 1 / Median(one[3]), 1 / pooledDevelop);
    std::printf("%-26s %14.2f %18s\n", "open + decode, cpu", ms(Median(oneOpenDecodeCpu)), "-");
    // The stage sums are sums of medians; their gap to the whole request is time outside the
    // marks.
    std::printf("(default pool: %zu threads; stage sum %.2f / %.2f ms)\n", threads, ms(oneSum), ms(pooledSum));

    const double upload = Median(pooled[2]), readBack = Median(pooled[4]);
    const double memUpload = Median(memcpyUpload), memReadBack = Median(memcpyReadBack);
    std::printf("\nmemcpy of the uploaded bytes (%zu): %.2f ms; of the read-back bytes (%zu): %.2f ms\n", host.size(),
                ms(memUpload), rig.Output().size(), ms(memReadBack));
    // Both diagnoses reuse the round count as their repeats, and the default instance's host frame
    // as their bytes.
    const UploadSplit split = DiagnoseUpload(rig.Context(), host, rounds);
    const double unblocked = TileWritesWithoutBlocking(host, rounds);
    std::printf("upload diagnosis, same bytes into an image of our own: one write %.2f ms; %u blocking tile writes "
                "%.2f ms; %u blocking one-pixel writes %.2f ms; %u tile writes enqueued without blocking + one "
                "finish %.2f ms\n", ms(split.whole), kTilesPerFrame, ms(split.tiles), kTilesPerFrame,
                ms(split.commands), kTilesPerFrame, ms(unblocked));
#if LUMIVAR_HAVE_LIBRAW
    const double lrWall = Median(libRawWall), lrCpu = Median(libRawCpu);
    std::printf("LibRaw open_file + unpack(): %.2f ms wall, %.2f ms cpu (%.2f fps)\n", ms(lrWall), ms(lrCpu), 1 / lrWall);
    std::printf("fps, ungated: whole request %.2f (default pool), %.2f (pool of 1); develop %.2f; LibRaw open + "
                "unpack %.2f\n", 1 / pooledWholeS, 1 / oneWholeS, 1 / pooledDevelop, 1 / lrWall);
#else
    std::printf("LibRaw absent at configure time: no LibRaw figures\n");
    std::printf("fps, ungated: whole request %.2f (default pool), %.2f (pool of 1); develop %.2f\n", 1 / pooledWholeS,
                1 / oneWholeS, 1 / pooledDevelop);
#endif

    std::printf("\nratio                                                  value   target   verdict\n");
    bool all = true;
    auto row = [&all](const char* name, double value, const char* target, bool pass) {
        std::printf("%-52s %7.2f   %-8s %s\n", name, value, target, Verdict(pass));
        all = all && pass;
    };
#if LUMIVAR_HAVE_LIBRAW
    const double openDecodeWall = Median(one[0]) + Median(one[1]);
    const double openDecodeCpu = Median(oneOpenDecodeCpu);
    // A processor-time ratio, so it holds on a loaded machine; LibRaw must take at least three
    // times as long.
    row("LibRaw / (open + decode, pool of 1), cpu", lrCpu / openDecodeCpu, ">= 3", lrCpu / openDecodeCpu >= 3.0);
    std::printf("%-52s %7.2f   (wall, for reference)\n", "LibRaw / (open + decode, pool of 1), wall",
                lrWall / openDecodeWall);
    // LibRaw's wall time against the default pool's request minus develop must be at least 1.
    row("LibRaw / (request - develop, default pool), wall", lrWall / requestMinusDevelop, ">= 1.0",
        lrWall / requestMinusDevelop >= 1.0);
#endif
    row("upload / memcpy of its bytes", upload / memUpload, "<= 2", upload / memUpload <= 2.0);
    // An absolute target: 16 ms for everything in a request except develop.
    row("request - develop, default pool (ms)", ms(requestMinusDevelop), "<= 16", ms(requestMinusDevelop) <= 16.0);
    row("read-back / memcpy of its bytes", readBack / memReadBack, "<= 2", readBack / memReadBack <= 2.0);
    row("host frame, scratch, staging keep capacity (1 = yes)", buffersKept ? 1.0 : 0.0, "= 1", buffersKept);
#ifndef LUMIVAR_BENCH_NO_COUNTING
    std::printf("allocations per frame after the first: %.1f (%.1f KiB), of 1 MiB or more: %.1f\n",
                static_cast<double>(allocations) / static_cast<double>(requests),
                static_cast<double>(allocatedBytes) / static_cast<double>(requests) / 1024.0,
                static_cast<double>(largeAllocations) / static_cast<double>(requests));
#else
    (void)allocations, (void)allocatedBytes, (void)largeAllocations, (void)requests;
    std::printf("allocations per frame: not counted in a sanitizer build\n");
#endif
    std::printf("\n%s\n", all ? "all targets PASS" : "some targets MISS (see above; load or a real cost?)");
    (void)PRRawSummary(rig, rounds);
    return 0;
}

} // namespace

// The benchmarks run first and the summary after them on the same rig. On an exception the message
// is printed and 1 is returned without benchmark::Shutdown.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Unknown arguments return 1 before anything is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        benchmark::RunSpecifiedBenchmarks();
        const int result = Summary();
        benchmark::Shutdown();
        return result;
    } catch (const std::exception& e) {
        std::printf("bench_decoders_frame_request: %s\n", e.what());
        return 1;
    }
}
