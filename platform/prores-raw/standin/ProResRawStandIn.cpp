// The stand-in for the ProRes RAW decoder library: the nine entry points over the test codec of
// FORMAT.md, plus test hooks. Nothing throws across the C boundary.

#include "platform/prores-raw/include/ProResRawDecoder.h"
#include "platform/prores-raw/include/ProResRawStandInHooks.h"
#include "TestCodec.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

using namespace velkor::lumivar::standin;

// kind stores the argument given to PRRawCreateDecoder. running counts the decodes currently
// inside PRRawDecodeFrame on this handle, which is how overlapping calls are detected.
struct PRRawDecoder {
    int32_t kind = 0;
    std::atomic<int> running{0};
    // The decoded samples before they are laid out at the caller's stride: kept from frame to frame
    // (a decoder decodes one frame at a time), so steady decoding allocates no frame-sized buffer.
    std::vector<uint16_t> cfa;
};
// Counts only decodes that reach the end of Decode with success.
struct PRRawImageMetadata {
    uint64_t framesDecoded = 0;
};

namespace {

// Each failure flag is one-shot: the check that reads it clears it with exchange, so only the next
// call reaching that check fails.
std::atomic<bool> gFailCreateDecoder{false};
std::atomic<bool> gFailCreateMetadata{false};
std::atomic<bool> gFailDecode{false};
// Raised by each create that returns a handle and lowered by each destroy of a non-null one.
// PRRawStandInReset leaves this count and gLastCreateArgument unchanged.
std::atomic<int64_t> gLiveHandles{0};
// Holds -1 until the first PRRawCreateDecoder call.
std::atomic<int32_t> gLastCreateArgument{-1};
std::atomic<int64_t> gOverlaps{0};
std::atomic<uint32_t> gBusyMicroseconds{0};

// Spins on the steady clock instead of sleeping. The volatile sink keeps the inner loop from being
// optimised away.
void Busy(uint32_t microseconds) {
    if (microseconds == 0) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    volatile uint64_t sink = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 256; ++i) sink = sink + uint64_t(i);
    }
}

// Checks run in a fixed order: null arguments, the injected failure, mode, the full parse with
// CRC, the exact row stride, then the output size. A call with a null argument therefore leaves
// the failure flag set. For width 100, height 60 and mode 1, rowBytes must be 448 and outSize at
// least 30 x 448 = 13440.
int32_t Decode(PRRawDecoderRef decoder, const uint8_t* frame, uint32_t size, void* out, uint32_t outSize,
               uint32_t rowBytes, PRRawImageMetadataRef metadata, uint32_t mode) {
    if (!decoder || !metadata || !frame || !out) return STATUS_NULL_ARGUMENT;
    if (gFailDecode.exchange(false)) return STATUS_INJECTED_FAILURE;
    if (mode > 2) return STATUS_BAD_MODE;
    ParsedFrame parsed;
    if (const eStatus status = ParseFrame(frame, size, parsed); status != STATUS_OK) return status;
    if (rowBytes != uint32_t(RowBytes(int32_t(parsed.width), mode))) return STATUS_BAD_STRIDE;
    const uint64_t rows = OutputHeight(parsed.height, mode);
    // Multiplying in 64 bits keeps rows x rowBytes from wrapping.
    if (uint64_t(outSize) < rows * rowBytes) return STATUS_OUTPUT_TOO_SMALL;
    // Reuses the decoder's buffer and decodes at stride width, so Render gets the tightly packed
    // samples it expects.
    std::vector<uint16_t>& cfa = decoder->cfa;
    cfa.resize(size_t(parsed.width) * parsed.height);
    if (const eStatus status = DecodeCfa(parsed, cfa.data(), parsed.width); status != STATUS_OK) return status;
    // Byte 4 of the header record is the CFA code that MakeHeaderRecord wrote.
    Render(cfa, parsed.width, parsed.height, parsed.header[4], mode, static_cast<uint8_t*>(out), rowBytes);
    // The busy time is spent while running is still raised, which widens the window in which
    // overlapping decodes on one handle are counted.
    Busy(gBusyMicroseconds.load());
    ++metadata->framesDecoded;
    return STATUS_OK;
}

} // namespace

extern "C" {

// Returns 0 on any parse failure; valid widths are at least 1, so 0 cannot be mistaken for a
// width. The CRC is not checked.
int32_t PRRawGetWidth(const uint8_t* frame, uint32_t size) {
    ParsedFrame parsed;
    return ParseFrame(frame, size, parsed, false) == STATUS_OK ? int32_t(parsed.width) : 0;
}

int32_t PRRawGetHeight(const uint8_t* frame, uint32_t size) {
    ParsedFrame parsed;
    return ParseFrame(frame, size, parsed, false) == STATUS_OK ? int32_t(parsed.height) : 0;
}

// header must have room for 64 bytes.
int32_t PRRawGetFrameHeaderMetadata(const uint8_t* frame, uint32_t size, void* header) {
    if (!header) return STATUS_NULL_ARGUMENT;
    ParsedFrame parsed;
    if (const eStatus status = ParseFrame(frame, size, parsed, false); status != STATUS_OK) return status;
    std::memcpy(header, parsed.header.data(), PRRAW_FRAME_HEADER_BYTES);
    return STATUS_OK;
}

int32_t PRRawImageBytesPerRowNeeded(int32_t width, uint32_t downscaleMode) {
    return RowBytes(width, downscaleMode);
}

// The argument is recorded even when an injected failure or a failed allocation returns null. Only
// a handle actually returned counts as live.
PRRawDecoderRef PRRawCreateDecoder(int32_t kind) {
    gLastCreateArgument = kind;
    if (gFailCreateDecoder.exchange(false)) return nullptr;
    auto* decoder = new (std::nothrow) PRRawDecoder;
    if (decoder) {
        decoder->kind = kind;
        ++gLiveHandles;
    }
    return decoder;
}

PRRawImageMetadataRef PRRawCreateRawImageMetadata(void) {
    if (gFailCreateMetadata.exchange(false)) return nullptr;
    auto* metadata = new (std::nothrow) PRRawImageMetadata;
    if (metadata) ++gLiveHandles;
    return metadata;
}

int32_t PRRawDecodeFrame(PRRawDecoderRef decoder, const uint8_t* frame, uint32_t size, void* out, uint32_t outSize,
                         uint32_t rowBytes, PRRawImageMetadataRef metadata, uint32_t downscaleMode) {
    // A non-zero count before the increment means another decode on this handle was still running.
    if (decoder && decoder->running.fetch_add(1) != 0) ++gOverlaps;
    int32_t status = STATUS_INJECTED_FAILURE;
    try {
        status = Decode(decoder, frame, size, out, outSize, rowBytes, metadata, downscaleMode);
    } catch (...) {
        status = STATUS_INJECTED_FAILURE; // memory: never across the C boundary
    }
    // Lowered on every path, since the try block catches every exception.
    if (decoder) decoder->running.fetch_sub(1);
    return status;
}

// Null is ignored and leaves the live count unchanged.
void PRRawDestroyRawImageMetadata(PRRawImageMetadataRef metadata) {
    if (metadata) {
        delete metadata;
        --gLiveHandles;
    }
}

// The loader test builds a variant without this entry point.
#ifndef LUMIVAR_STANDIN_OMIT_DESTROY_DECODER
void PRRawDestroyDecoder(PRRawDecoderRef decoder) {
    if (decoder) {
        delete decoder;
        --gLiveHandles;
    }
}
#endif

// --- test hooks ---------------------------------------------------------------------------------------

PRRAW_EXPORT void PRRawStandInFailNextCreateDecoder(void) { gFailCreateDecoder = true; }
PRRAW_EXPORT void PRRawStandInFailNextCreateMetadata(void) { gFailCreateMetadata = true; }
PRRAW_EXPORT void PRRawStandInFailNextDecode(void) { gFailDecode = true; }
PRRAW_EXPORT int64_t PRRawStandInLiveHandles(void) { return gLiveHandles.load(); }
PRRAW_EXPORT int32_t PRRawStandInLastCreateArgument(void) { return gLastCreateArgument.load(); }
PRRAW_EXPORT int64_t PRRawStandInOverlaps(void) { return gOverlaps.load(); }
PRRAW_EXPORT void PRRawStandInSetBusyMicroseconds(uint32_t microseconds) { gBusyMicroseconds = microseconds; }
// Leaves the live-handle count and the last create argument as they are.
PRRAW_EXPORT void PRRawStandInReset(void) {
    gFailCreateDecoder = false;
    gFailCreateMetadata = false;
    gFailDecode = false;
    gOverlaps = 0;
    gBusyMicroseconds = 0;
}

} // extern "C"
