// The smallest library that answers to the ProRes RAW decoder library's name: every entry point a
// stub (LUMIVAR_STUB_OMIT_DECODE leaves PRRawDecodeFrame out). Only its loading is tested.
#include <cstdint>

#define STUB extern "C" __attribute__((visibility("default")))

STUB int32_t PRRawGetWidth(const uint8_t*, uint32_t) { return 0; }
STUB int32_t PRRawGetHeight(const uint8_t*, uint32_t) { return 0; }
STUB int32_t PRRawGetFrameHeaderMetadata(const uint8_t*, uint32_t, void*) { return -1; }
STUB int32_t PRRawImageBytesPerRowNeeded(int32_t, uint32_t) { return 0; }
STUB void* PRRawCreateDecoder(int32_t) { return nullptr; }
STUB void* PRRawCreateRawImageMetadata() { return nullptr; }
#ifndef LUMIVAR_STUB_OMIT_DECODE
STUB int32_t PRRawDecodeFrame(void*, const uint8_t*, uint32_t, void*, uint32_t, uint32_t, void*) { return -1; }
#endif
STUB void PRRawDestroyRawImageMetadata(void*) {}
STUB void PRRawDestroyDecoder(void*) {}
