/*
 * Maps the plug-in's container, pixel, audio and codec enumerations to the editor's codes,
 * extensions and display names. The container and codec lookups and GpuFormatFromPixelFormat throw
 * std::runtime_error for a value with no mapping. HostPixelFormat falls back to 'badf' and
 * HostSampleType to nothing.
 */
#include "premiere-pro/ImporterLumivar/HostFormats.h"

#include "platform/premiere-sdk/ImporterSdk.h"

#include <stdexcept>

namespace velkor::lumivar::vuzavoraziv {

u32 ContainerFileType(eContainer container) {
    // Switching on the underlying number lets a value outside the enumeration reach the default
    // and be reported with its number.
    switch (static_cast<u32>(container)) {
    case 0: return prsdk::FILE_TYPE_cDNG;
    case 1: return prsdk::FILE_TYPE_MooV;
    case 2: return prsdk::FILE_TYPE_nnev;
    default:
        throw std::runtime_error("Unknown fourcc for container: " + std::to_string(static_cast<u32>(container)));
    }
}

std::string ContainerExtension(eContainer container) {
    switch (static_cast<u32>(container)) {
    case 0: return "dng";
    case 1: return "mov";
    case 2: return "nev";
    default:
        throw std::runtime_error("Unknown container format: " + std::to_string(static_cast<u32>(container)));
    }
}

// Deliberately asymmetric with GpuFormatFromPixelFormat: 9 never reports alpha, 10 maps onto the
// 16-bit BGRA formats.
u32 HostPixelFormat(eFormat format, bool alpha) {
    // The alpha flag picks the variant with alpha or without it. Format 7 with alpha gives Argb
    // and without alpha gives Xrgb.
    switch (static_cast<u32>(format)) {
    case 1: return alpha ? prsdk::PIXEL_FORMAT_bgra : prsdk::PIXEL_FORMAT_bgrx;
    case 7: return alpha ? prsdk::PIXEL_FORMAT_Argb : prsdk::PIXEL_FORMAT_Xrgb;
    case 8: case 10: return alpha ? prsdk::PIXEL_FORMAT_Bgra : prsdk::PIXEL_FORMAT_Bgrx;
    case 9: return prsdk::PIXEL_FORMAT_Bgrx;
    default: return prsdk::PIXEL_FORMAT_badf;
    }
}

// Converts the six 8- and 16-bit editor formats back. Because 10 maps to Bgra/Bgrx, a stream of
// format 10 with alpha is read as FORMAT_BGRA16, not 10. Xrgb and any other format throw.
eFormat GpuFormatFromPixelFormat(u32 pixelFormat) {
    switch (pixelFormat) {
    case prsdk::PIXEL_FORMAT_argb: return FORMAT_ARGB8;
    case prsdk::PIXEL_FORMAT_bgra: return FORMAT_BGRA8;
    case prsdk::PIXEL_FORMAT_bgrx: return FORMAT_BGRX8;
    case prsdk::PIXEL_FORMAT_Argb: return FORMAT_ARGB16;
    case prsdk::PIXEL_FORMAT_Bgra: return FORMAT_BGRA16;
    case prsdk::PIXEL_FORMAT_Bgrx: return FORMAT_BGRX16;
    default: throw std::runtime_error("Unsupported Premiere pixel format");
    }
}

std::optional<u32> HostSampleType(u64 format) {
    // Layouts the audio library does not accept are turned away before the switch, so the default
    // branch only sees accepted layouts other than the three integer ones.
    if (!audio::IsAcceptedAudioFormat(format)) {
        return std::nullopt;
    }
    switch (format) {
    case AUDIO_FORMAT_INT16_LE: return 3;
    case AUDIO_FORMAT_INT24_LE: return 4;
    case AUDIO_FORMAT_INT32_LE: return 5;
    default: return 6; // AUDIO_FORMAT_FLOAT32
    }
}

u32 CodecFourCC(decoders::eCodec codec) {
    switch (static_cast<u32>(codec)) {
    // CharacterCode packs the four characters into one u32, the first character in the most
    // significant byte.
    case 0: return prsdk::CharacterCode('c', 'D', 'N', 'G');
    case 1: return prsdk::CharacterCode('a', 'p', 'r', 'n');
    case 2: return prsdk::CharacterCode('a', 'p', 'r', 'h');
    case 3: return prsdk::CharacterCode('n', 'r', 'a', 'w');
    default:
        throw std::runtime_error("Unknown fourcc for codec: " + std::to_string(static_cast<u32>(codec)));
    }
}

std::string CodecName(decoders::eCodec codec) {
    switch (static_cast<u32>(codec)) {
    case 0: return "CinemaDNG";
    case 1: return "ProRes RAW";
    case 2: return "ProRes RAW HQ";
    case 3: return "Nikon N-RAW";
    default:
        throw std::runtime_error("Unknown fourcc for codec: " + std::to_string(static_cast<u32>(codec)));
    }
}

} // namespace velkor::lumivar::vuzavoraziv
