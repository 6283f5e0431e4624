// Image transfers of UHD frames against memcpy of the same bytes. pocl's memory is host memory, so
// memcpy is the ceiling; a transfer well below half of it means an extra copy in our layer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fixtures/gpu/Pocl.h"
#include "gpu/Format.h"

namespace {

using namespace velkor::lumivar;

// Frame size shared by every case: 4096 x 2160 = 8,847,360 pixels, times the format's bytes per
// pixel.
constexpr int kWidth = 4096;
constexpr int kHeight = 2160;

// One pocl context for the whole process, created on the first call and held in a function-local
// static, so every case's images live on the same context.
std::unique_ptr<gpu::IContext>& SharedContext() {
    static std::unique_ptr<gpu::IContext> context = testing::CreatePoclContext();
    return context;
}

struct Frame {
    std::unique_ptr<gpu::IImage2D> image;
    std::shared_ptr<gpu::IQueue> queue;
    std::vector<uint8_t> host;
    // The host buffer is sized from the image's own byte size, so each read or write below moves
    // exactly one whole frame.
    explicit Frame(eFormat format) {
        gpu::IContext& context = *SharedContext();
        image = context.CreateImage2D({kWidth, kHeight}, format, gpu::MEMORY_DEVICE_ACCESS_READ_WRITE,
                                      gpu::MEMORY_HOST_ACCESS_UNSPECIFIED, gpu::MEMORY_LOCATION_DEVICE);
        queue = context.GetDefaultQueue();
        host.assign(image->GetSize(), 0x5A);
        // Doing this once before timing means host pages and image storage already exist, so no
        // timed iteration pays for allocation.
        queue->WriteImage2D(*image, {0, 0}, {kWidth, kHeight}, host, 0, std::nullopt); // first touch
    }
};

void BM_WriteImage2D(benchmark::State& state) {
    // The range argument is the eFormat value registered with Arg at the bottom.
    Frame frame(static_cast<eFormat>(state.range(0)));
    for (auto _ : state)
        frame.queue->WriteImage2D(*frame.image, {0, 0}, {kWidth, kHeight}, frame.host, 0, std::nullopt);
    // Bytes per iteration are the host buffer's size, so this rate compares directly with
    // BM_Memcpy's for the same format.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.host.size()));
}

void BM_ReadImage2D(benchmark::State& state) {
    Frame frame(static_cast<eFormat>(state.range(0)));
    for (auto _ : state)
        frame.queue->ReadImage2D(*frame.image, frame.host);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.host.size()));
}

void BM_ReadImage2DToPointer(benchmark::State& state) {
    Frame frame(static_cast<eFormat>(state.range(0)));
    for (auto _ : state)
        frame.queue->ReadImage2DToPointer(*frame.image, frame.host.data(), std::nullopt);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.host.size()));
}

void BM_Memcpy(benchmark::State& state) {
    // The byte count comes from the format alone, so this case creates no image and needs no
    // device.
    const size_t bytes = static_cast<size_t>(kWidth) * kHeight * gpu::GetBytesPerPixel(static_cast<eFormat>(state.range(0)));
    std::vector<uint8_t> source(bytes, 0x5A), destination(bytes, 0);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        // Makes the copied bytes count as observed, so the compiler cannot drop a memcpy whose
        // result is never read.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// UseRealTime reports wall time instead of the benchmark thread's processor time, so work done on
// other threads is counted too.
BENCHMARK(BM_Memcpy)->Arg(FORMAT_R16)->Arg(FORMAT_RGBA16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteImage2D)->Arg(FORMAT_R16)->Arg(FORMAT_RGBA16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadImage2D)->Arg(FORMAT_R16)->Arg(FORMAT_RGBA16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadImage2DToPointer)->Arg(FORMAT_R16)->Arg(FORMAT_RGBA16)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
