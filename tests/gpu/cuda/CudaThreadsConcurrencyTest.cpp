// A CUDA context is current only where it was pushed: each operation pushes its context on the calling
// thread and pops it again, whichever thread made the context.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "CudaTestSupport.h"

namespace velkor::lumivar::gpu::cuda {
namespace {

class CudaThreads : public testing::CudaBackendTest {
protected:
    // Every call made on the thread since the log was cleared ran with the context current, and every
    // call succeeded.
    void ExpectAllUnder(int thread, CUcontext native) const {
        int calls = 0;
        for (const testing::FakeCudaCallRecord& call : fake->Calls()) {
            // NVRTC asks the driver library for tables of its own while it compiles.
            if (call.thread != thread || std::find(testing::kCudaDriverEntryNames.begin(),
                                                   testing::kCudaDriverEntryNames.end(),
                                                   call.entry) == testing::kCudaDriverEntryNames.end())
                continue;
            ++calls;
            EXPECT_EQ(call.result, CUDA_SUCCESS) << call.entry;
            // A push finds the thread without a context; a context is destroyed without being current.
            if (call.entry != "cuCtxPushCurrent_v2" && call.entry != "cuCtxDestroy_v2") {
                EXPECT_EQ(call.context, native) << call.entry;
            }
        }
        EXPECT_GT(calls, 0);
    }

    // Everything the pipeline does with a context, on the calling thread.
    void UseEverything(IContext& context, const std::filesystem::path& sources) {
        auto queue = context.CreateQueue("q");
        auto image = context.CreateImage2D({8, 4}, FORMAT_R16, MEMORY_DEVICE_ACCESS_READ, {}, {});
        auto out = context.CreateBuffer(64, MEMORY_DEVICE_ACCESS_WRITE, {}, {});
        std::vector<uint8_t> lut(2 * 2 * 2 * 8, 1);
        auto cube = context.CreateImage3D({2, 2, 2}, FORMAT_RGBA16, MEMORY_DEVICE_ACCESS_READ, {}, lut.data(), {});
        std::vector<uint8_t> samples(8 * 4 * 2, 3);
        queue->WriteImage2D(*image, {0, 0}, {8, 4}, samples, 0, std::nullopt);
        queue->FillImage2D(*image, {0.5f, 0, 0, 1});
        for (int pass = 0; pass < 2; ++pass) { // built, then from the cache
            auto program = context.CreateProgram(nullptr, "Copy", sources, {"Copy"}, {}, {}, std::nullopt, {});
            program->SetArgumentBuffer(*queue, "Copy", 0, *image);
            program->SetArgumentBuffer(*queue, "Copy", 1, *out);
            program->RunKernel(*queue, "Copy", {8, 4}, std::nullopt);
        }
        queue->Barrier();
        queue->Finish();
        std::vector<uint8_t> read(64);
        queue->ReadBuffer(*out, read, std::nullopt);
        queue->ReadImage2D(*image, samples);
        EXPECT_EQ(fake->stack_depth(), 0);
    }

    void SetUp() override {
        CudaBackendTest::SetUp();
        if (IsSkipped())
            return;
        sources = data.Path() / "sources";
        testing::WriteFile(sources / "Copy.cu",
                           "extern \"C\" __global__ void Copy(unsigned long long image, float* out, int2 size) {}\n");
    }

    std::filesystem::path sources;
};

TEST_F(CudaThreads, AContextMadeOnOneThreadIsUsedOnAnother) {
    std::shared_ptr<IContext> context;
    std::thread maker([&] { context = Context::Create(); });
    maker.join();
    ASSERT_NE(context, nullptr);
    const CUcontext native = static_cast<Context&>(*context).GetNative();
    fake->clear_log();
    int user = 0;
    std::thread worker([&] {
        user = fake->thread();
        UseEverything(*context, sources);
        context.reset();
    });
    worker.join();
    EXPECT_EQ(fake->launch_count(), 2u);
    ExpectAllUnder(user, native);
    EXPECT_EQ(fake->stack_depth_all(), 0);
}

TEST_F(CudaThreads, TwoContextsAlternateOnOneThread) {
    std::shared_ptr<IContext> first = Context::Create();
    std::shared_ptr<IContext> second = Context::Create();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    auto firstQueue = first->CreateQueue("1");
    auto secondQueue = second->CreateQueue("2");
    auto firstBuffer = first->CreateBuffer(16, MEMORY_DEVICE_ACCESS_WRITE, {}, {});
    auto secondBuffer = second->CreateBuffer(16, MEMORY_DEVICE_ACCESS_WRITE, {}, {});
    fake->clear_log();
    std::vector<uint8_t> read(16);
    for (int i = 0; i < 3; ++i) {
        firstQueue->ReadBuffer(*firstBuffer, read, std::nullopt);
        secondQueue->ReadBuffer(*secondBuffer, read, std::nullopt);
    }
    const std::vector<testing::FakeCudaCallRecord> calls = fake->Calls();
    ASSERT_EQ(calls.size(), 18u);
    for (size_t i = 0; i < calls.size(); i += 3) {
        const CUcontext expected = static_cast<Context&>((i / 3) % 2 == 0 ? *first : *second).GetNative();
        EXPECT_EQ(calls[i].entry, "cuCtxPushCurrent_v2");
        EXPECT_EQ(calls[i + 1].entry, "cuMemcpyDtoH_v2");
        EXPECT_EQ(calls[i + 1].context, expected);
        EXPECT_EQ(calls[i + 1].result, CUDA_SUCCESS);
        EXPECT_EQ(calls[i + 2].entry, "cuCtxPopCurrent_v2");
    }
    firstBuffer.reset();
    secondBuffer.reset();
    firstQueue.reset();
    secondQueue.reset();
}

TEST_F(CudaThreads, TwoThreadsShareOneContext) {
    std::shared_ptr<IContext> context = Context::Create();
    ASSERT_NE(context, nullptr);
    // The first build fills the cache, so both threads take the same road afterwards.
    context->CreateProgram(nullptr, "Copy", sources, {"Copy"}, {}, {}, std::nullopt, {});
    const CUcontext native = static_cast<Context&>(*context).GetNative();
    fake->clear_log();
    int threads[2] = {0, 0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 2; ++t) {
        workers.emplace_back([&, t] {
            threads[t] = fake->thread();
            for (int i = 0; i < 3; ++i)
                UseEverything(*context, sources);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    ExpectAllUnder(threads[0], native);
    ExpectAllUnder(threads[1], native);
    EXPECT_EQ(fake->stack_depth_all(), 0);
}

} // namespace
} // namespace velkor::lumivar::gpu::cuda
