/* Test hooks exported by the stand-in decoder library only (the vendor's library has none). Tests
 * resolve them with dlsym from the same handle the plug-in loaded. */
#ifndef LUMIVAR_PRORES_RAW_STANDIN_HOOKS_H
#define LUMIVAR_PRORES_RAW_STANDIN_HOOKS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The next PRRawCreateDecoder / PRRawCreateRawImageMetadata / PRRawDecodeFrame fails. */
typedef void (*PFN_PRRawStandInFailNextCreateDecoder)(void);
typedef void (*PFN_PRRawStandInFailNextCreateMetadata)(void);
typedef void (*PFN_PRRawStandInFailNextDecode)(void);
/* Decoder and metadata handles not yet destroyed. */
typedef int64_t (*PFN_PRRawStandInLiveHandles)(void);
/* The argument of the last PRRawCreateDecoder call. */
typedef int32_t (*PFN_PRRawStandInLastCreateArgument)(void);
/* How often a decode began while another decode on the same decoder handle was running. */
typedef int64_t (*PFN_PRRawStandInOverlaps)(void);
/* Busy (spinning) time added to every decode, in microseconds, to stand for real decoding work. */
typedef void (*PFN_PRRawStandInSetBusyMicroseconds)(uint32_t microseconds);
/* Clears the failure flags, the overlap count and the busy time. */
typedef void (*PFN_PRRawStandInReset)(void);

#ifdef __cplusplus
}
#endif

#endif
