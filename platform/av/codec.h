#pragma once
// Decoders and encoders over FFmpeg's send/receive model.
//
// Encoders: H.264 by libx264 (profile Main, preset veryfast, no B-frames,
// so presentation and decoding times agree) and AAC by FFmpeg's own "aac".

#include "platform/av/holders.h"
#include "platform/win32/errors.h"

#include <functional>
#include <memory>

namespace Av {

class Codec {
public:
    ~Codec() = default;
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    AVCodecContext* Context() const { return m_context.get(); }

    // Decoding: a packet in (null to drain), frames out.
    HRESULT SendPacket(const AVPacket* packet);
    // S_OK with a frame, E_PENDING when it needs input, S_FALSE when drained.
    HRESULT ReceiveFrame(AVFrame* frame);

    // Encoding: a frame in (null to drain), packets out; times in the
    // codec's time base.
    HRESULT SendFrame(const AVFrame* frame);
    HRESULT ReceivePacket(AVPacket* packet);

    // A decoder for a stream's parameters (the demuxer's), time base given.
    static HRESULT OpenDecoder(const AVCodecParameters* parameters, AVRational timeBase, int threads,
                               std::unique_ptr<Codec>& codec);

    struct VideoSettings {
        int width = 0, height = 0;
        AVRational frameRate{30, 1};
        std::int64_t bitRate = 0; // 0: constant quality (crf)
        int crf = 23;
        int threads = 0;
        bool globalHeader = true; // for MP4 and other containers with a codec record
        AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P; // or AV_PIX_FMT_NV12
    };
    // H.264 (libx264) taking frames of settings.pixelFormat, time base
    // 1 / frame rate.
    static HRESULT OpenH264Encoder(const VideoSettings& settings, std::unique_ptr<Codec>& codec);

    struct AudioSettings {
        int sampleRate = 48000, channels = 2;
        std::int64_t bitRate = 128000;
        bool globalHeader = true;
    };
    // AAC-LC taking planar float frames of Context()->frame_size samples,
    // time base 1 / sample rate.
    static HRESULT OpenAacEncoder(const AudioSettings& settings, std::unique_ptr<Codec>& codec);

private:
    Codec() = default;
    static HRESULT Open(const AVCodec* found, std::unique_ptr<Codec>& codec,
                        const std::function<void(AVCodecContext&)>& configure, AVDictionary** options);
    CodecContextPtr m_context;
};

} // namespace Av
