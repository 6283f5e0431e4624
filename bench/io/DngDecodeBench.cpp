// DNG frame decoding: our lossless-JPEG decode against LibRaw on the same file (one and two
// components), the pooled segment decode against one thread, the decode of every segment layout per
// sample (BM_Layout/...), and the packed-sample unpackers against memcpy of the same output.
//
// Run: OMP_NUM_THREADS=1 build/release/bench/io/bench_io_dng
// The ratios are printed as counters: ratio_libraw = LibRaw's time / ours (> 1: we are faster),
// ratio_to_memcpy = our time / memcpy's. Single-threaded work is timed in processor time, so the
// ratios hold on a loaded machine; the pool speed-ups need an idle one (wall time).
#include "core/ThreadPool.h"
#include "io/dng/JpegSegment.h"
#include "io/dng/ReaderDNG.h"
#include "io/dng/Unpack.h"

#include "fixtures/dng/DngWriter.h"
#include "fixtures/dng/LosslessJpegEncoder.h"
#include "fixtures/dng/Samples.h"
#include "fixtures/dng/Tools.h"

#include <benchmark/benchmark.h>
#include <libraw/libraw.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

using namespace velkor::lumivar;

namespace {

// 4096 / 256 gives 16 tile columns and 2160 / 256 rounds up to 9 tile rows: 144 segments per
// frame, and the last tile row reaches past the bottom edge.
constexpr uint32_t kWidth = 4096, kHeight = 2160, kTile = 256;

// Source samples, the DNG built from them, the temporary file holding those bytes, and each tile's
// encoded segment in row-major tile order.
struct Frame {
    std::vector<uint16_t> image;
    std::vector<uint8_t> file;
    std::string path;
    std::vector<std::vector<uint8_t>> segments;
    uint32_t tileWidth = kTile, tileLength = kTile;
};

// 4096 x 2160 CFA in 256 x 256 lossless tiles; components 1 (X = 256) or 2 (X = 128).
const Frame& GetFrame(int bits, int components, int predictor) {
    // Built once per (bits, components, predictor) and kept for the process; std::map never moves
    // its nodes, so returned references stay valid as more keys are added.
    static std::map<std::tuple<int, int, int>, Frame> cache;
    auto key = std::make_tuple(bits, components, predictor);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    Frame f;
    f.image = test::GradientNoise(kWidth, kHeight, bits, 2024, 8.0);
    test::DngFrame d;
    d.width = kWidth;
    d.height = kHeight;
    d.bits = static_cast<uint16_t>(bits);
    d.compression = 7;
    d.tiled = true;
    d.tileWidth = kTile;
    d.tileLength = kTile;
    // Tiles in row-major order with tx inner, the order BM_Pool relies on to place segment i at
    // tile row i / 16, column i % 16.
    for (uint32_t ty = 0; ty * kTile < kHeight; ++ty) {
        for (uint32_t tx = 0; tx * kTile < kWidth; ++tx) {
            test::LosslessJpegOptions o;
            o.precision = bits;
            o.components = components;
            // With two components an encoded row holds 128 samples of each, so it still covers 256
            // image samples.
            o.width = kTile / components;
            o.height = kTile;
            o.predictor = predictor;
            d.segments.push_back(test::EncodeLosslessJpeg(test::Tile(f.image, kWidth, kHeight, kTile, kTile, tx, ty), o));
        }
    }
    // Segments are kept apart from the file so BM_Pool can decode them from memory without parsing
    // the DNG.
    f.segments = d.segments;
    f.file = test::BuildDng(d);
    // One file per key in the system temporary folder, so ReaderDNG and LibRaw read the same
    // bytes.
    f.path = (std::filesystem::temp_directory_path() /
              ("lumivar-bench-" + std::to_string(bits) + "-" + std::to_string(components) + "-" +
               std::to_string(predictor) + ".dng")).string();
    test::WriteFile(f.path, f.file);
    return cache.emplace(key, std::move(f)).first->second;
}

// Wall time (for the pools).
double Seconds(const std::function<void()>& f, int repeats) {
    // Steady-clock wall time averaged per repeat; used for pools because processor time would add
    // up the work of all their threads.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
}

// Processor time of the process: single-threaded work compared on a shared, loaded machine.
double CpuSeconds(const std::function<void()>& f, int repeats) {
    // The process-wide processor clock sums every thread of the process and leaves out time spent
    // waiting for a processor.
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec + t.tv_nsec * 1e-9;
    };
    const double start = now();
    for (int i = 0; i < repeats; ++i) f();
    return (now() - start) / repeats;
}

// With a sample vector it validates with one unpack and copies the samples out; without one it
// averages three unpacks. Each repeat reopens the file, so opening is in LibRaw's time.
double LibRawSeconds(const Frame& f, std::vector<uint16_t>* samples) {
    return CpuSeconds([&] {
        LibRaw raw;
        if (raw.open_file(f.path.c_str()) != LIBRAW_SUCCESS || raw.unpack() != LIBRAW_SUCCESS) {
            throw std::runtime_error("LibRaw refused the frame");
        }
        if (samples) {
            const auto& s = raw.imgdata.sizes;
            // raw_pitch counts bytes per row, so half of it is the row step in 16-bit samples;
            // each row copies raw_width samples and leaves any pitch padding behind.
            samples->assign(size_t{s.raw_width} * s.raw_height, 0);
            for (uint32_t y = 0; y < s.raw_height; ++y)
                std::memcpy(samples->data() + size_t{y} * s.raw_width,
                            raw.imgdata.rawdata.raw_image + size_t{y} * (s.raw_pitch / 2), s.raw_width * 2);
        }
    }, samples ? 1 : 3);
}

// Our samples (the padded image row by row) without the padding rows past the bottom edge.
std::vector<uint16_t> Image(const std::vector<uint8_t>& out) {
    // The decoded output holds whole tile rows, down to 9 x 256 = 2304 rows; only the first 2160
    // rows are kept. A shorter output leaves the rest zero, so the comparison fails.
    std::vector<uint16_t> image(size_t{kWidth} * kHeight);
    std::memcpy(image.data(), out.data(), std::min(out.size(), image.size() * 2));
    return image;
}

// compareLibRaw adds LibRaw's time and the ratio counters; fastPaths sets the decoder's
// process-wide lossless fast-path switch for this case.
void ReadFrame(benchmark::State& state, int bits, int components, int predictor, bool compareLibRaw, bool fastPaths) {
    const Frame& f = GetFrame(bits, components, predictor);
    io::dng::ReaderDNG reader(f.path);
    std::vector<uint8_t> out, scratch;
    io::dng::detail::SetLosslessFastPaths(fastPaths);
    // One untimed read must succeed and match the source sample for sample, or the case is skipped
    // with no timings.
    if (reader.ReadImageData(out, false, scratch, nullptr) != core::ERROR_NONE || Image(out) != f.image) {
        state.SkipWithError("our decode differs from the source");
        return;
    }
    double reference = 0;
    if (compareLibRaw) {
        std::vector<uint16_t> theirs;
        (void)LibRawSeconds(f, &theirs);
        if (theirs != f.image) {
            state.SkipWithError("LibRaw's samples differ from the source");
            return;
        }
        reference = LibRawSeconds(f, nullptr);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.ReadImageData(out, false, scratch, nullptr));
    }
    // Puts the process-wide switch back on, so later cases in the run start from it.
    io::dng::detail::SetLosslessFastPaths(true);
    // Five reads averaged in processor time; ratio_libraw is LibRaw's seconds over these, e.g.
    // 0.30 s against 0.10 s gives 3.
    const double ours = CpuSeconds([&] { (void)reader.ReadImageData(out, false, scratch, nullptr); }, 5);
    state.counters["ms"] = ours * 1e3;
    if (compareLibRaw) {
        state.counters["libraw_ms"] = reference * 1e3;
        state.counters["ratio_libraw"] = reference / ours;
    }
    // Counted at 2 bytes per sample of the visible 4096 x 2160 frame.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 2);
}

void BM_ReadFrame_12bit_1comp_vs_LibRaw(benchmark::State& s) { ReadFrame(s, 12, 1, 1, true, true); }
void BM_ReadFrame_12bit_2comp_pred1_vs_LibRaw(benchmark::State& s) { ReadFrame(s, 12, 2, 1, true, true); }
void BM_ReadFrame_12bit_2comp_pred6(benchmark::State& s) { ReadFrame(s, 12, 2, 6, false, true); }
void BM_ReadFrame_12bit_2comp_pred7(benchmark::State& s) { ReadFrame(s, 12, 2, 7, false, true); }
void BM_ReadFrame_14bit_2comp_pred1(benchmark::State& s) { ReadFrame(s, 14, 2, 1, false, true); }
void BM_ReadFrame_16bit_2comp_pred1(benchmark::State& s) { ReadFrame(s, 16, 2, 1, false, true); }
void BM_ReadFrame_12bit_2comp_pred1_general(benchmark::State& s) { ReadFrame(s, 12, 2, 1, false, false); }
BENCHMARK(BM_ReadFrame_12bit_1comp_vs_LibRaw)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadFrame_12bit_2comp_pred1_vs_LibRaw)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadFrame_12bit_2comp_pred6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFrame_12bit_2comp_pred7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFrame_14bit_2comp_pred1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFrame_16bit_2comp_pred1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFrame_12bit_2comp_pred1_general)->Unit(benchmark::kMillisecond);

// The segment-decode stage alone (bytes already in memory) and the whole read, on pools.
void BM_Pool(benchmark::State& state) {
    const Frame& f = GetFrame(12, 2, 1);
    const size_t threads = static_cast<size_t>(state.range(0));
    const uint32_t dims[2] = {kTile, kTile};
    // One slot per tile: 144 x 256 x 256 samples, i.e. 2304 full-width rows, so the bottom tile
    // row fits whole.
    std::vector<uint16_t> out(f.segments.size() * kTile * kTile);
    const size_t across = kWidth / kTile;
    auto decodeAll = [&](core::ThreadPool* pool) {
        std::vector<std::future<core::eError>> tasks;
        for (size_t i = 0; i < f.segments.size(); ++i) {
            auto job = [&, i] {
                // Tile i starts at row (i / 16) x 256 and column (i % 16) x 256; for example, i =
                // 17 lands at row 256, column 256.
                uint16_t* place = out.data() + (i / across) * kTile * kWidth + (i % across) * kTile;
                // kWidth is the destination row stride in samples, so each tile is written into
                // its place in the full frame.
                return io::dng::DecodeLosslessJpegSegment(place, f.segments[i].data(), f.segments[i].size(), dims, kWidth);
            };
            // With a null pool every job runs inline on the calling thread; otherwise jobs are
            // queued and their futures collected.
            if (pool) tasks.push_back(pool->Submit(job));
            else (void)job();
        }
        // Waits for every tile; each tile's error code is dropped.
        for (auto& t : tasks) (void)t.get();
    };
    auto pool = std::make_shared<core::ThreadPool>(threads);
    io::dng::ReaderDNG reader(f.path);
    std::vector<uint8_t> frame, scratch;
    // The framework loop times only the pooled decode; the counters come from the separate Seconds
    // runs after it.
    for (auto _ : state) decodeAll(pool.get());
    // Three inline passes against five pooled ones, each averaged per pass; decode_speedup is
    // inline over pooled.
    const double none = Seconds([&] { decodeAll(nullptr); }, 3);
    const double pooled = Seconds([&] { decodeAll(pool.get()); }, 5);
    // The whole read from file to frame, first without a pool and then with it, for read_speedup.
    const double readNone = Seconds([&] { (void)reader.ReadImageData(frame, false, scratch, nullptr); }, 3);
    const double readPooled = Seconds([&] { (void)reader.ReadImageData(frame, false, scratch, pool); }, 5);
    state.counters["threads"] = static_cast<double>(pool->ThreadCount());
    state.counters["decode_ms"] = pooled * 1e3;
    state.counters["decode_speedup"] = none / pooled;
    state.counters["read_speedup"] = readNone / readPooled;
    // A value of 1 means perfect scaling: 80 ms inline and 25 ms on 4 threads gives 3.2, or 0.8
    // per thread.
    state.counters["decode_speedup_per_core"] = none / pooled / static_cast<double>(pool->ThreadCount());
}
// The last argument is the hardware thread count, raised to 1 when it is reported as 0.
BENCHMARK(BM_Pool)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(static_cast<int64_t>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// Every layout the decoder meets, segment by segment from memory into one thread's buffer: processor
// time per sample, to show that no layout pays for the common one's speed. 1024 x 512 samples each,
// as 256 x 256 tiles (X = 256 / components) or as two 4096-wide strips of 64 rows.
struct Layout {
    // strips selects two full-width strips instead of tiles, restartRows asks for a restart every
    // that many rows (0 for none), and longCodes is passed through to the encoder.
    const char* name;
    int bits, components, predictor;
    bool strips;
    uint32_t restartRows;
    bool longCodes;
};
constexpr Layout kLayouts[] = {
    {"tile_12b_2c_p1", 12, 2, 1, false, 0, false}, {"tile_12b_2c_p2", 12, 2, 2, false, 0, false},
    {"tile_12b_2c_p3", 12, 2, 3, false, 0, false}, {"tile_12b_2c_p4", 12, 2, 4, false, 0, false},
    {"tile_12b_2c_p5", 12, 2, 5, false, 0, false}, {"tile_12b_2c_p6", 12, 2, 6, false, 0, false},
    {"tile_12b_2c_p7", 12, 2, 7, false, 0, false}, {"tile_12b_1c_p1", 12, 1, 1, false, 0, false},
    {"tile_12b_1c_p2", 12, 1, 2, false, 0, false}, {"tile_12b_1c_p3", 12, 1, 3, false, 0, false},
    {"tile_12b_1c_p4", 12, 1, 4, false, 0, false}, {"tile_12b_1c_p5", 12, 1, 5, false, 0, false},
    {"tile_12b_1c_p6", 12, 1, 6, false, 0, false}, {"tile_12b_1c_p7", 12, 1, 7, false, 0, false},
    {"tile_10b_2c_p1", 10, 2, 1, false, 0, false}, {"tile_14b_2c_p1", 14, 2, 1, false, 0, false},
    {"tile_16b_2c_p1", 16, 2, 1, false, 0, false}, {"tile_16b_1c_p6", 16, 1, 6, false, 0, false},
    {"strip_12b_1c_p1", 12, 1, 1, true, 0, false}, {"strip_14b_2c_p1", 14, 2, 1, true, 0, false},
    {"strip_12b_1c_p6_restart_1row", 12, 1, 6, true, 1, false},
    {"tile_12b_2c_p1_restart_4rows", 12, 2, 1, false, 4, false},
    {"tile_12b_2c_p1_long_codes", 12, 2, 1, false, 0, true},
    {"tile_12b_3c_p1", 12, 3, 1, false, 0, false},
};

void DecodeLayout(benchmark::State& state, const Layout& l) {
    // Strips: a 4096 x 128 image cut into two 4096 x 64 strips. Tiles: 1024 x 512 cut into 4 x 2
    // tiles of 256 x 256.
    const uint32_t width = l.strips ? 4096 : 1024, height = l.strips ? 128 : 512;
    const uint32_t segW = l.strips ? width : 256, segH = l.strips ? 64 : 256;
    // Three components do not divide a 256-wide tile: their tiles are 3 x 86 = 258 wide.
    const uint32_t tileW = l.components == 3 ? 258 : segW;
    const auto image = test::GradientNoise(width, height, l.bits, 99, 8.0);
    std::vector<std::vector<uint8_t>> segments;
    // The loop steps by tileW, so three components give 4 tiles per row starting at 0, 258, 516
    // and 774, and the last one reaches past 1024.
    for (uint32_t ty = 0; ty * segH < height; ++ty) {
        for (uint32_t tx = 0; tx * tileW < width; ++tx) {
            test::LosslessJpegOptions o;
            o.precision = l.bits;
            o.components = l.components;
            o.width = tileW / static_cast<uint32_t>(l.components);
            o.height = segH;
            o.predictor = l.predictor;
            // Rows times encoded row width: 4 x 128 = 512 for the restart-4 tile, 1 x 4096 for the
            // restart strip, 0 for none.
            o.restartInterval = l.restartRows * o.width;
            o.longCodes = l.longCodes;
            segments.push_back(test::EncodeLosslessJpeg(test::Tile(image, width, height, tileW, segH, tx, ty), o));
        }
    }
    // Every segment decodes into this one segment-sized buffer and overwrites the previous one,
    // keeping one thread's working set small.
    std::vector<uint16_t> out(size_t{tileW} * segH);
    const uint32_t dims[2] = {tileW, segH};
    auto run = [&] {
        for (const auto& s : segments) {
            // No row stride is passed here, so the segment is written packed at tileW samples per
            // row.
            if (io::dng::DecodeLosslessJpegSegment(out.data(), s.data(), s.size(), dims) != core::ERROR_NONE) {
                throw std::runtime_error("decode failed");
            }
        }
    };
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(out.data());
    }
    // For example, the tile layouts give 8 x 256 x 256 = 524,288 samples per run.
    const double samples = static_cast<double>(segments.size()) * tileW * segH;
    const double seconds = CpuSeconds(run, 20);
    state.counters["ns_per_sample"] = seconds / samples * 1e9;
}

// Runs during static initialization, before main, registering one case per layout; the lambda
// refers to an element of the constexpr array, which lives for the whole program.
[[maybe_unused]] const bool kLayoutsRegistered = [] {
    for (const Layout& l : kLayouts) {
        benchmark::RegisterBenchmark((std::string("BM_Layout/") + l.name).c_str(),
                                     [&l](benchmark::State& s) { DecodeLayout(s, l); })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

// Unpacking a 4096 x 2160 frame (and swapping a big-endian 16-bit one) against memcpy of the output.
void Unpack(benchmark::State& state, int bits) {
    const auto image = test::GradientNoise(kWidth, kHeight, bits, 7, 8.0);
    const auto packed = test::PackRows(image, kWidth, bits, bits == 16);
    std::vector<uint16_t> out(image.size()), copy(image.size());
    // Packed row size rounded up to whole bytes: 4096 x 12 / 8 = 6144; 10 bits give 5120 and 14
    // bits give 7168.
    const uint64_t stride = (uint64_t{kWidth} * bits + 7) / 8;
    auto run = [&] {
        // 16-bit data is swapped in one pass over the whole frame, not row by row.
        if (bits == 16) {
            io::dng::CopySwapped16(packed.data(), out.data(), out.size());
            return;
        }
        auto f = bits == 10 ? &io::dng::UnpackRow10 : bits == 12 ? &io::dng::UnpackRow12 : &io::dng::UnpackRow14;
        for (uint32_t y = 0; y < kHeight; ++y) f(packed.data() + y * stride, out.data() + size_t{y} * kWidth, kWidth);
    };
    // One untimed run checked against the source, so a wrong unpacker is skipped before any
    // timing.
    run();
    if (out != image) {
        state.SkipWithError("unpack differs from the source");
        return;
    }
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(out.data());
    }
    const double ours = CpuSeconds(run, 20);
    // The reference is memcpy of the same output bytes, 4096 x 2160 x 2; a ratio_to_memcpy of 1
    // means as fast as a copy.
    const double memcpyTime = CpuSeconds([&] {
        std::memcpy(copy.data(), image.data(), image.size() * 2);
        benchmark::DoNotOptimize(copy.data());
    }, 20);
    state.counters["ratio_to_memcpy"] = ours / memcpyTime;
}
void BM_Unpack10(benchmark::State& s) { Unpack(s, 10); }
void BM_Unpack12(benchmark::State& s) { Unpack(s, 12); }
void BM_Unpack14(benchmark::State& s) { Unpack(s, 14); }
void BM_Swap16(benchmark::State& s) { Unpack(s, 16); }
BENCHMARK(BM_Unpack10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack14)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swap16)->Unit(benchmark::kMillisecond);

} // namespace
