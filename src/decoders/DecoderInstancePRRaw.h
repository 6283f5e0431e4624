#pragma once

#include "decoders/DecoderInstance.h"

#include <memory>

namespace velkor::lumivar::clip {
class ClipPRRaw;
}

namespace velkor::lumivar::decoders {

// One open ProRes RAW clip. Frames are decoded at full size by the clip's reader with its own
// decompression session; smaller outputs come from the pipeline. Audio comes from the file's one
// PCM or AAC track.
//
// Locks, in this order: the frame lock; the reader's mutex (sample read) and its own session's mutex
// (decode), each released before the next is taken; the instance mutex (upload, development,
// read-back); then the pipeline's and the LUT library's. Audio reads take the reader's mutex alone.
// Every reader use holds a share of the reader, so a quiet closing the clip's reader meanwhile only
// drops the clip's share.
class DecoderInstancePRRaw final : public DecoderInstance {
public:
    // Never throws for a bad clip or GPU: a failure leaves status 28 and one error line.
    DecoderInstancePRRaw(std::shared_ptr<IDecoder> decoder, std::shared_ptr<clip::ClipPRRaw> clip);
    ~DecoderInstancePRRaw() override;

    // IDecoderInstance
    core::eError ReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat outputFormat, u64 rowBytes,
                                FrameInfo* info, eIntent intent, eDownsample downsample) override;

    // IAsyncDecoderInstance (each worker decodes with a decompression session of its own)
    void AsyncOpen() override;
    core::eError AsyncReadVideoFrame(u64 frame, u64 stream, const FrameOutput& output, eFormat outputFormat,
                                     u64 rowBytes, FrameInfo* info, eIntent intent, eDownsample downsample) override;

private:
    // 0 to the frame count - 1.
    [[nodiscard]] bool FrameInClip(u64 frame) const override;
    // Decodes and uploads a frame; exceptions pass to the caller.
    core::eError DecodeAndUpload(u64 frame, FrameInfo& decoded, std::unique_lock<std::mutex>& instance);

    std::shared_ptr<clip::ClipPRRaw> mClipPRRaw;
};

} // namespace velkor::lumivar::decoders
