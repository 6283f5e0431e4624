#include "io/aac/LibavAacBackend.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <climits>
#include <cstring>
#include <deque>

namespace velkor::lumivar::io::aac {

namespace {

constexpr i64 kTicksPerSecond = 10'000'000; // packet and frame times are in 100 ns units

struct ContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

class LibavAacBackend final : public IAacBackend {
public:
    explicit LibavAacBackend(const AacStreamFormat& format)
        : mFormat(format), mPacket(av_packet_alloc()), mFrame(av_frame_alloc()) {}

    // A fresh context: flushing keeps state (the noise generator, the overlap of the last block), so
    // a flushed decode would depend on the call before.
    [[nodiscard]] bool Open() {
        mContext.reset();
        mPending.clear();
        mNextTime = -1;
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
        if (!codec || !mPacket || !mFrame || mFormat.config.size() > size_t(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
            return false;
        }
        ContextPtr context(avcodec_alloc_context3(codec));
        if (!context) {
            return false;
        }
        const size_t configBytes = mFormat.config.size();
        context->extradata = static_cast<u8*>(av_mallocz(configBytes + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata) {
            return false;
        }
        std::memcpy(context->extradata, mFormat.config.data(), configBytes);
        context->extradata_size = static_cast<int>(configBytes);
        context->sample_rate = static_cast<int>(mFormat.sampleRate);
        av_channel_layout_default(&context->ch_layout, static_cast<int>(mFormat.channels));
        context->pkt_timebase = AVRational{1, static_cast<int>(kTicksPerSecond)};
        if (avcodec_open2(context.get(), codec, nullptr) < 0 ||
            context->ch_layout.nb_channels != static_cast<int>(mFormat.channels)) {
            return false;
        }
        mContext = std::move(context);
        mFresh = true;
        return true;
    }

    // A context nothing went into yet is as fresh as a new one, and a new one costs half a megabyte
    // zeroed: the first decode after the open takes it as it is.
    core::eError Reset() override {
        if (mContext && mFresh) {
            return core::ERROR_NONE;
        }
        return Open() ? core::ERROR_NONE : core::ERROR_DECODER_NOT_CREATED;
    }

    core::eError Feed(const std::vector<u8>& packet, u64 size, i64 time, bool) override {
        mFresh = false;
        if (!mContext || size > packet.size() || size > u64(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
            return core::ERROR_DECODE_FAILED;
        }
        if (size == 0) {
            return core::ERROR_NONE; // libavcodec would take it for the end of the stream
        }
        // libavcodec reads up to its padding past the data: hand it a zero-padded copy.
        mPacketBytes.assign(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(mPacketBytes.data(), packet.data(), size);
        av_packet_unref(mPacket.get());
        mPacket->data = mPacketBytes.data();
        mPacket->size = static_cast<int>(size);
        mPacket->pts = time >= 0 ? time : AV_NOPTS_VALUE;
        int sent = avcodec_send_packet(mContext.get(), mPacket.get());
        if (sent == AVERROR(EAGAIN)) {
            // The codec holds a frame nobody took yet: keep it for TakeOutput, then send again.
            FramePtr held(av_frame_alloc());
            if (!held || avcodec_receive_frame(mContext.get(), held.get()) < 0) {
                return core::ERROR_DECODE_FAILED;
            }
            mPending.push_back(std::move(held));
            sent = avcodec_send_packet(mContext.get(), mPacket.get());
        }
        return sent < 0 ? core::ERROR_DECODE_FAILED : core::ERROR_NONE;
    }

    core::eError Drain() override {
        mFresh = false;
        if (!mContext) {
            return core::ERROR_DECODE_FAILED;
        }
        const int sent = avcodec_send_packet(mContext.get(), nullptr);
        return sent < 0 && sent != AVERROR_EOF ? core::ERROR_DECODE_FAILED : core::ERROR_NONE;
    }

    core::eError TakeOutput(AacBlock& block) override {
        block = AacBlock{};
        mFresh = false;
        if (!mContext) {
            return core::ERROR_DECODE_FAILED;
        }
        AVFrame* frame = mFrame.get();
        av_frame_unref(frame);
        if (!mPending.empty()) {
            av_frame_move_ref(frame, mPending.front().get());
            mPending.pop_front();
        } else if (const int got = avcodec_receive_frame(mContext.get(), frame); got < 0) {
            return got == AVERROR(EAGAIN) || got == AVERROR_EOF ? core::ERROR_NEED_MORE_INPUT
                                                                : core::ERROR_DECODE_FAILED;
        }
        // Parametric stereo or implicit SBR turn the stream into another layout or rate than the
        // track's: its frames cannot be placed on the track's time line.
        if (frame->ch_layout.nb_channels != static_cast<int>(mFormat.channels) ||
            frame->sample_rate != static_cast<int>(mFormat.sampleRate)) {
            mContext.reset();
            return core::ERROR_DECODER_NOT_CREATED;
        }
        if (frame->nb_samples <= 0) {
            return core::ERROR_NONE; // nothing to place
        }
        if (!Interleave(*frame)) {
            return core::ERROR_DECODE_FAILED;
        }
        const i64 duration = (i64(frame->nb_samples) * kTicksPerSecond + i64(mFormat.sampleRate) / 2) /
                             i64(mFormat.sampleRate);
        const i64 time = frame->pts != AV_NOPTS_VALUE ? frame->pts : mNextTime;
        mNextTime = time >= 0 ? time + duration : -1;
        block.samples = mSamples.data();
        block.frames = static_cast<u64>(frame->nb_samples);
        block.time = time;
        return core::ERROR_NONE;
    }

private:
    [[nodiscard]] bool Interleave(const AVFrame& frame) {
        const size_t channels = mFormat.channels;
        const auto frames = static_cast<size_t>(frame.nb_samples);
        mSamples.resize(frames * channels);
        if (frame.format == AV_SAMPLE_FMT_FLTP) {
            for (size_t c = 0; c < channels; ++c) {
                const auto* plane = reinterpret_cast<const float*>(frame.extended_data[c]);
                for (size_t i = 0; i < frames; ++i) {
                    mSamples[i * channels + c] = plane[i];
                }
            }
            return true;
        }
        if (frame.format == AV_SAMPLE_FMT_FLT) {
            std::memcpy(mSamples.data(), frame.extended_data[0], frames * channels * sizeof(float));
            return true;
        }
        return false;
    }

    const AacStreamFormat mFormat;
    ContextPtr mContext;
    PacketPtr mPacket;
    FramePtr mFrame;
    std::deque<FramePtr> mPending;
    std::vector<u8> mPacketBytes;
    std::vector<float> mSamples;
    i64 mNextTime = -1; // where a block without a time goes: right after the previous one
    bool mFresh = false; // opened, and nothing fed, drained or taken since
};

} // namespace

std::unique_ptr<IAacBackend> MakeLibavAacBackend(const AacStreamFormat& format) {
    if (format.channels == 0 || format.channels > INT_MAX || format.sampleRate == 0 || format.sampleRate > INT_MAX ||
        format.config.empty()) {
        return nullptr;
    }
    auto backend = std::make_unique<LibavAacBackend>(format);
    if (!backend->Open()) {
        return nullptr;
    }
    return backend;
}

} // namespace velkor::lumivar::io::aac
