#pragma once

#include "audio/AudioFormat.h"
#include "core/Codec.h"
#include "core/Types.h"
#include "kernels/ComputeTypes.h"

#include <optional>
#include <string>

namespace velkor::lumivar::vuzavoraziv {

// The editor's file type of a container; throws std::runtime_error for a value outside the enumeration.
[[nodiscard]] u32 ContainerFileType(eContainer container);
// The file extension without its dot; throws std::runtime_error for a value outside the enumeration.
[[nodiscard]] std::string ContainerExtension(eContainer container);

// The editor's pixel format of a stream; 'badf' when the format has none.
[[nodiscard]] u32 HostPixelFormat(eFormat format, bool alpha);
// The format the decoder instance writes for an editor pixel format; throws std::runtime_error
// "Unsupported Premiere pixel format" for any other.
[[nodiscard]] eFormat GpuFormatFromPixelFormat(u32 pixelFormat);

// The editor's sample type of a layout audio::IsAcceptedAudioFormat accepts; nothing for the others.
[[nodiscard]] std::optional<u32> HostSampleType(u64 format);

// The codec's four-character code (from the most significant byte) and display name; throw
// std::runtime_error "Unknown fourcc for codec: <n>" for a codec without one.
[[nodiscard]] u32 CodecFourCC(decoders::eCodec codec);
[[nodiscard]] std::string CodecName(decoders::eCodec codec);

} // namespace velkor::lumivar::vuzavoraziv
