/* The nine C entry points of the ProRes RAW decoder library as this plug-in calls them.
 *
 * Written here from what the plug-in needs of the library: frames are the bytes of one QuickTime
 * video sample with a 32-bit size, handles are opaque pointers, every call answers a status where it
 * can fail (0 is success). The plug-in never links against the library; it resolves these names at
 * run time from its own folder (all nine or none), so this header also declares the pointer types. */
#ifndef LUMIVAR_PRORES_RAW_DECODER_H
#define LUMIVAR_PRORES_RAW_DECODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PRRawDecoder* PRRawDecoderRef;
typedef struct PRRawImageMetadata* PRRawImageMetadataRef;

/* Bytes the caller reserves for the frame header record. */
#define PRRAW_FRAME_HEADER_BYTES 64

/* Downscale modes: full size (16-bit CFA), half and quarter size. */
#define PRRAW_DOWNSCALE_FULL 0u
#define PRRAW_DOWNSCALE_HALF 1u
#define PRRAW_DOWNSCALE_QUARTER 2u

typedef int32_t (*PFN_PRRawGetWidth)(const uint8_t* frame, uint32_t size);
typedef int32_t (*PFN_PRRawGetHeight)(const uint8_t* frame, uint32_t size);
typedef int32_t (*PFN_PRRawGetFrameHeaderMetadata)(const uint8_t* frame, uint32_t size, void* header);
typedef int32_t (*PFN_PRRawImageBytesPerRowNeeded)(int32_t width, uint32_t downscaleMode);
typedef PRRawDecoderRef (*PFN_PRRawCreateDecoder)(int32_t kind);
typedef PRRawImageMetadataRef (*PFN_PRRawCreateRawImageMetadata)(void);
typedef int32_t (*PFN_PRRawDecodeFrame)(PRRawDecoderRef decoder, const uint8_t* frame, uint32_t size, void* out,
                                        uint32_t outSize, uint32_t rowBytes, PRRawImageMetadataRef metadata,
                                        uint32_t downscaleMode);
typedef void (*PFN_PRRawDestroyRawImageMetadata)(PRRawImageMetadataRef metadata);
typedef void (*PFN_PRRawDestroyDecoder)(PRRawDecoderRef decoder);

#define PRRAW_EXPORT __attribute__((visibility("default")))

PRRAW_EXPORT int32_t PRRawGetWidth(const uint8_t* frame, uint32_t size);
PRRAW_EXPORT int32_t PRRawGetHeight(const uint8_t* frame, uint32_t size);
PRRAW_EXPORT int32_t PRRawGetFrameHeaderMetadata(const uint8_t* frame, uint32_t size, void* header);
PRRAW_EXPORT int32_t PRRawImageBytesPerRowNeeded(int32_t width, uint32_t downscaleMode);
PRRAW_EXPORT PRRawDecoderRef PRRawCreateDecoder(int32_t kind);
PRRAW_EXPORT PRRawImageMetadataRef PRRawCreateRawImageMetadata(void);
PRRAW_EXPORT int32_t PRRawDecodeFrame(PRRawDecoderRef decoder, const uint8_t* frame, uint32_t size, void* out,
                                      uint32_t outSize, uint32_t rowBytes, PRRawImageMetadataRef metadata,
                                      uint32_t downscaleMode);
PRRAW_EXPORT void PRRawDestroyRawImageMetadata(PRRawImageMetadataRef metadata);
PRRAW_EXPORT void PRRawDestroyDecoder(PRRawDecoderRef decoder);

#ifdef __cplusplus
}
#endif

#endif
