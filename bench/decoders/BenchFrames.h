#pragma once

// What the decoder benchmarks share: a counter of every operator new of the process (switched on
// around the part being measured; sanitizer builds keep their own allocator and count nothing), and
// the writer of the noisy 4096 x 2160 12-bit frame they decode. Include from one file per program:
// it replaces the global operator new.

#include "fixtures/dng/DngWriter.h"
#include "fixtures/dng/LosslessJpegEncoder.h"
#include "fixtures/dng/Samples.h"
#include "fixtures/dng/Tools.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LUMIVAR_BENCH_NO_COUNTING 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMIVAR_BENCH_NO_COUNTING 1
#endif

namespace bench {
inline std::atomic<bool> gCounting{false};
inline std::atomic<uint64_t> gAllocations{0};
inline std::atomic<uint64_t> gAllocatedBytes{0};
inline std::atomic<uint64_t> gLargeAllocations{0}; // 1 MiB and more: frame-sized buffers
inline constexpr size_t kLarge = size_t{1} << 20;
#ifdef LUMIVAR_BENCH_NO_COUNTING
inline constexpr bool kCounting = false;
#else
inline constexpr bool kCounting = true;
inline void Count(size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) {
        gAllocations.fetch_add(1, std::memory_order_relaxed);
        gAllocatedBytes.fetch_add(size, std::memory_order_relaxed);
        if (size >= kLarge) gLargeAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}
#endif
} // namespace bench

#ifndef LUMIVAR_BENCH_NO_COUNTING
// The replacements pair malloc with free themselves; GCC sees only the inlined halves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    bench::Count(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, std::align_val_t align) {
    bench::Count(size);
    const size_t a = static_cast<size_t>(align);
    if (void* p = std::aligned_alloc(a, (std::max<size_t>(size, 1) + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace bench {

inline constexpr uint32_t kWidth = 4096, kHeight = 2160, kBits = 12;

// How the frame's samples are stored.
enum class eLayout {
    LOSSLESS_TILES,      // 256 x 256 one-component lossless-JPEG tiles
    LOSSLESS_ONE_STRIP,  // the whole frame as one lossless-JPEG strip
    PACKED_STRIPS,       // uncompressed 12-bit samples packed in strips of 256 rows
    WORDS_16,            // uncompressed 16-bit little-endian samples in strips of 256 rows
};

inline constexpr uint32_t kTile = 256;

// The frame's source samples: noise over a gradient, so the entropy coder has real work.
inline std::vector<uint16_t> NoisySource() { return velkor::lumivar::test::GradientNoise(kWidth, kHeight, kBits, 2024, 8.0); }

// Writes the noisy frame to path in the given layout.
inline void WriteNoisyFrame(const std::filesystem::path& path, const std::vector<uint16_t>& source, eLayout layout) {
    namespace test = velkor::lumivar::test;
    test::DngFrame d;
    d.width = kWidth;
    d.height = kHeight;
    d.bits = kBits;
    test::LosslessJpegOptions o;
    o.precision = kBits;
    o.components = 1;
    o.predictor = 1;
    switch (layout) {
    case eLayout::LOSSLESS_TILES:
        d.compression = 7;
        d.tiled = true;
        d.tileWidth = kTile;
        d.tileLength = kTile;
        o.width = kTile;
        o.height = kTile;
        for (uint32_t ty = 0; ty * kTile < kHeight; ++ty) {
            for (uint32_t tx = 0; tx * kTile < kWidth; ++tx) {
                d.segments.push_back(test::EncodeLosslessJpeg(test::Tile(source, kWidth, kHeight, kTile, kTile, tx, ty), o));
            }
        }
        break;
    case eLayout::LOSSLESS_ONE_STRIP:
        d.compression = 7;
        o.width = kWidth;
        o.height = kHeight;
        d.segments.push_back(test::EncodeLosslessJpeg(source, o));
        break;
    case eLayout::PACKED_STRIPS:
    case eLayout::WORDS_16:
        if (layout == eLayout::WORDS_16) d.bits = 16;
        d.rowsPerStrip = kTile;
        for (uint32_t y = 0; y < kHeight; y += kTile) {
            const uint32_t rows = std::min(kTile, kHeight - y);
            const std::vector<uint16_t> strip(source.begin() + size_t{y} * kWidth,
                                              source.begin() + size_t{y + rows} * kWidth);
            d.segments.push_back(test::PackRows(strip, kWidth, d.bits));
        }
        break;
    }
    test::WriteFile(path, test::BuildDng(d));
}

} // namespace bench
