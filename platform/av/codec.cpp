/*
 * Wraps FFmpeg codec contexts behind HRESULT calls. The three public open functions check their
 * settings, pick a codec and pass a configure callback to the shared Open, which allocates the
 * context, runs the callback and then opens the codec. Afterwards data goes in through a send call
 * and comes out through the matching receive call, with two helpers turning FFmpeg's codes into
 * results.
 */
#include "platform/av/codec.h"

#include "platform/av/kit.h"
#include "platform/av/picture_buffers.h"
#include "platform/mmtypes/media_errors.h"

#include <log4cxx/logger.h>

#include <string>

namespace Av {
namespace {

log4cxx::LoggerPtr CodecLog() { return log4cxx::Logger::getLogger("Av.Codec"); }

// The result of a receive: S_OK, E_PENDING (more input), S_FALSE (drained).
HRESULT ReceiveResult(int error, const char* function)
{
    // EAGAIN and end of stream are negative codes as well, so they must be tested before the
    // general error case, or normal flow would be logged as failure.
    if (error == AVERROR(EAGAIN))
        return E_PENDING;
    if (error == AVERROR_EOF)
        return S_FALSE;
    if (error < 0) {
        LOG4CXX_WARN(CodecLog(), function << "(): " << ErrorText(error));
        return ToHresult(error);
    }
    return S_OK;
}

// End of stream counts as success, so draining twice does no harm. EAGAIN is not excused here: it
// means output is waiting, so callers should receive until E_PENDING before sending more.
HRESULT SendResult(int error, const char* function)
{
    if (error < 0 && error != AVERROR_EOF) {
        LOG4CXX_WARN(CodecLog(), function << "(): " << ErrorText(error));
        return FailureOf(error);
    }
    return S_OK;
}

} // namespace

// The codec argument is cleared first and filled only on success, so a failed open leaves it null.
// A null found, such as an encoder absent from the FFmpeg build, gives E_NOTIMPL.
HRESULT Codec::Open(const AVCodec* found, std::unique_ptr<Codec>& codec,
                    const std::function<void(AVCodecContext&)>& configure, AVDictionary** options)
{
    Initialize();
    codec.reset();
    if (!found)
        return E_NOTIMPL;
    std::unique_ptr<Codec> opened(new Codec);
    opened->m_context.reset(avcodec_alloc_context3(found));
    if (!opened->m_context)
        return E_OUTOFMEMORY;
    // Runs between allocation and opening because settings such as size, sample format and thread
    // count must be in place when avcodec_open2 reads them.
    configure(*opened->m_context);
    const int error = avcodec_open2(opened->m_context.get(), found, options);
    if (error < 0) {
        LOG4CXX_WARN(CodecLog(), "Open(): " << found->name << ": " << ErrorText(error));
        return FailureOf(error);
    }
    codec = std::move(opened);
    return S_OK;
}

HRESULT Codec::OpenDecoder(const AVCodecParameters* parameters, AVRational timeBase, int threads,
                           std::unique_ptr<Codec>& codec)
{
    codec.reset();
    if (!parameters)
        return E_INVALIDARG;
    const AVCodec* found = avcodec_find_decoder(parameters->codec_id);
    if (!found) {
        LOG4CXX_WARN(CodecLog(), "OpenDecoder(): no decoder for " << avcodec_get_name(parameters->codec_id));
        return MF_E_UNSUPPORTED_FORMAT;
    }
    // The callback returns nothing, so the copy's error leaves it through this variable and is
    // checked after Open.
    int copied = 0;
    const HRESULT hr = Open(
        found, codec,
        [&](AVCodecContext& context) {
            // This must come first: it fills codec_type, which the test below reads, and could
            // overwrite fields set earlier.
            copied = avcodec_parameters_to_context(&context, parameters);
            context.pkt_timebase = timeBase;
            context.thread_count = ThreadCount(threads);
            // Video pictures get their memory from GetPictureBuffer; other streams keep FFmpeg's
            // default allocation.
            if (context.codec_type == AVMEDIA_TYPE_VIDEO) {
                context.get_buffer2 = GetPictureBuffer;
#if LIBAVCODEC_VERSION_MAJOR < 60
                // The store is thread-safe: without saying so, every frame
                // thread would ask the caller's thread for each picture and wait.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
                context.thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
            }
        },
        nullptr);
    // Open may have succeeded despite a failed copy, so the decoder is dropped and the copy's
    // error takes precedence over hr.
    if (copied < 0) {
        codec.reset();
        return ToHresult(copied);
    }
    return hr;
}

HRESULT Codec::OpenH264Encoder(const VideoSettings& settings, std::unique_ptr<Codec>& codec)
{
    // 4:2:0 formats store one chroma sample per 2 x 2 pixels, so both sides must be even: 128 x 96
    // passes, 127 x 96 does not.
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2 ||
        settings.frameRate.num <= 0 || settings.frameRate.den <= 0 ||
        (settings.pixelFormat != AV_PIX_FMT_YUV420P && settings.pixelFormat != AV_PIX_FMT_NV12))
        return E_INVALIDARG;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "profile", "main", 0);
    if (settings.bitRate == 0)
        av_dict_set(&options, "crf", std::to_string(settings.crf).c_str(), 0);
    const HRESULT hr = Open(
        avcodec_find_encoder_by_name("libx264"), codec,
        [&](AVCodecContext& context) {
            context.width = settings.width;
            context.height = settings.height;
            context.pix_fmt = settings.pixelFormat;
            // The inverse of the rate makes one tick one frame: at 30/1, picture 45 has time 45,
            // which is 1.5 s.
            context.time_base = av_inv_q(settings.frameRate);
            context.framerate = settings.frameRate;
            context.max_b_frames = 0;
            // A key frame at least every two seconds or so, in whole frames: 30/1 gives 60, and
            // 30000/1001 gives 59 after integer division.
            context.gop_size = 2 * settings.frameRate.num / settings.frameRate.den;
            context.bit_rate = settings.bitRate;
            context.thread_count = ThreadCount(settings.threads);
            context.color_range = AVCOL_RANGE_MPEG;
            if (settings.globalHeader)
                context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        },
        &options);
    // avcodec_open2 takes the entries it knows and leaves the rest in the dictionary, so it is
    // freed here whether or not Open succeeded.
    av_dict_free(&options);
    return hr;
}

HRESULT Codec::OpenAacEncoder(const AudioSettings& settings, std::unique_ptr<Codec>& codec)
{
    if (settings.sampleRate <= 0 || settings.channels < 1 || settings.channels > 8)
        return E_INVALIDARG;
    return Open(
        avcodec_find_encoder(AV_CODEC_ID_AAC), codec,
        [&](AVCodecContext& context) {
            context.sample_rate = settings.sampleRate;
            av_channel_layout_default(&context.ch_layout, settings.channels);
            context.sample_fmt = AV_SAMPLE_FMT_FLTP;
            context.bit_rate = settings.bitRate;
            // Times count samples: with frames of 1024 samples, the second one starts at 1024.
            context.time_base = AVRational{1, settings.sampleRate};
            context.profile = FF_PROFILE_AAC_LOW;
            if (settings.globalHeader)
                context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        },
        nullptr);
}

HRESULT Codec::SendPacket(const AVPacket* packet)
{
    return SendResult(avcodec_send_packet(m_context.get(), packet), "SendPacket");
}

HRESULT Codec::ReceiveFrame(AVFrame* frame)
{
    return ReceiveResult(avcodec_receive_frame(m_context.get(), frame), "ReceiveFrame");
}

HRESULT Codec::SendFrame(const AVFrame* frame)
{
    return SendResult(avcodec_send_frame(m_context.get(), frame), "SendFrame");
}

// One frame in does not mean one packet out. Call this until E_PENDING after each frame, and until
// S_FALSE after the null frame, or delayed packets are lost.
HRESULT Codec::ReceivePacket(AVPacket* packet)
{
    return ReceiveResult(avcodec_receive_packet(m_context.get(), packet), "ReceivePacket");
}

} // namespace Av
