/*
 * Encodes raw video pictures and PCM sound to Windows Media and muxes them into an ASF file
 * through libavformat. Creation opens the file, adds one encoder and stream per plan and writes
 * the header; after that, pictures and sound are addressed by the plan's position in the list.
 * Video is scaled to the encoder's picture and sound is resampled into whole encoder frames, and
 * both end in the same encode-and-mux step. Disk errors arise inside libav callbacks, so the first
 * errno is kept in the sink and checked after writes. Finishing drains the encoders, writes the
 * trailer and closes the file; no write may follow it.
 */
#include "platform/wmf/asf_sink.h"

#include "platform/mmtypes/dshow_guids.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Wmf {
namespace {

log4cxx::LoggerPtr AsfSinkLog() { return log4cxx::Logger::getLogger("Wmf.Writer"); }

constexpr std::int64_t kReferenceUnits = 10000000; // 100 ns per second
constexpr std::int64_t kDefaultKeyFrameSpacing = 8 * kReferenceUnits;
// Used twice: as the flush interval in stream milliseconds, and times 1000 as the muxer's
// interleaving limit, which libavformat counts in microseconds.
constexpr std::int64_t kFlushIntervalMs = 500;
constexpr int kIoBufferBytes = 64 * 1024;

struct VideoLayout {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool swapChroma = false; // YV12: V before U
    bool rgb = false;
    int planes = 0;
    // Bytes per row and rows for each plane; the planes follow one another in memory without a
    // gap.
    int stride[3] = {};
    int rows[3] = {};
};

// How a video input type lays its frame out in memory (Windows strides:
// RGB rows padded to 4 bytes, YUV rows exactly as wide as the picture).
bool LayoutOf(const StreamData& input, VideoLayout& layout)
{
    const VIDEOINFOHEADER* video = input.Video();
    if (!video)
        return false;
    const int width = video->bmiHeader.biWidth;
    // A negative biHeight marks a top-down picture in a Windows bitmap header, so only its
    // magnitude counts here; OpenVideo reads the sign for the row order.
    const int height = video->bmiHeader.biHeight < 0 ? -video->bmiHeader.biHeight : video->bmiHeader.biHeight;
    if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide)
        return false;
    // Rounded up so that an odd last column or row keeps its chroma: width 5 gives 3.
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    const GUID& subtype = input.subtype;
    layout = VideoLayout{};
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32)) {
        layout = {AV_PIX_FMT_BGR0, false, true, 1, {width * 4}, {height}};
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB24)) {
        // Rounds the row up to a multiple of 4: width 5 needs 15 bytes and gets (15 + 3) & ~3 =
        // 16.
        layout = {AV_PIX_FMT_BGR24, false, true, 1, {(width * 3 + 3) & ~3}, {height}};
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_YUY2)) {
        // Two pixels share 4 bytes, so the row is counted in pixel pairs: width 5 gives 3 pairs,
        // 12 bytes.
        layout = {AV_PIX_FMT_YUYV422, false, false, 1, {chromaWidth * 4}, {height}};
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_UYVY)) {
        layout = {AV_PIX_FMT_UYVY422, false, false, 1, {chromaWidth * 4}, {height}};
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_I420) || IsEqualGUID(subtype, MEDIASUBTYPE_IYUV)) {
        layout = {AV_PIX_FMT_YUV420P, false, false, 3, {width, chromaWidth, chromaWidth},
                  {height, chromaHeight, chromaHeight}};
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_YV12)) {
        layout = {AV_PIX_FMT_YUV420P, true, false, 3, {width, chromaWidth, chromaWidth},
                  {height, chromaHeight, chromaHeight}};
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_NV12)) {
        // U and V alternate in the second plane, hence two bytes for each chroma column.
        layout = {AV_PIX_FMT_NV12, false, false, 2, {width, chromaWidth * 2}, {height, chromaHeight}};
    } else {
        return false;
    }
    return true;
}

// For I420 at 640 x 480 this is 307200 + 2 * 76800 = 460800 bytes.
std::size_t LayoutBytes(const VideoLayout& layout)
{
    std::size_t bytes = 0;
    for (int i = 0; i < layout.planes; ++i)
        bytes += static_cast<std::size_t>(layout.stride[i]) * static_cast<std::size_t>(layout.rows[i]);
    return bytes;
}

// The output stream's frame time wins over the input's. The rate is rounded to a whole number from
// 1 to 120, since the encoder's time base is 1 / fps: a frame time of 333667 gives 30. Without any
// frame time it is 15.
int FramesPerSecond(const StreamData& stream, const StreamData& input)
{
    for (const StreamData* data : {&stream, &input})
        if (const VIDEOINFOHEADER* video = data->Video(); video && video->AvgTimePerFrame > 0)
            return static_cast<int>(std::clamp<std::int64_t>(
                (kReferenceUnits + video->AvgTimePerFrame / 2) / video->AvgTimePerFrame, 1, 120));
    return 15;
}

} // namespace

// State of one stream, made from one plan. The video fields stay at their defaults for sound, and
// the sound fields for video.
struct AsfSink::Output {
    InputPlan plan;
    Av::CodecContextPtr encoder;
    // Owned by the sink's m_format and freed with it in Finish.
    AVStream* stream = nullptr;
    // Video.
    VideoLayout layout;
    int inputWidth = 0, inputHeight = 0;
    // True only for RGB input with a positive biHeight; YUV rows are read top-down whatever the
    // sign.
    bool bottomUp = false;
    std::unique_ptr<Av::Scaler> scaler;
    // The last frame number given to the encoder; INT64_MIN means none yet.
    std::int64_t lastPts = INT64_MIN;
    // Audio: planar float samples waiting for a whole encoder frame.
    std::unique_ptr<Av::Resampler> resampler;
    Av::SoundFormat inputSound;
    // One vector per output channel. All are filled and emptied by equal amounts, so the length of
    // the first stands for the others.
    std::vector<std::vector<float>> pending;
    bool anchored = false;
    std::int64_t anchorPts = 0; // in 1 / sample rate
    std::int64_t counted = 0;   // samples encoded since the anchor
};

// Accepts video by its subtype or by biCompression, because Data1 of these subtype GUIDs is the
// FourCC itself. AV_CODEC_ID_NONE for any other type.
AVCodecID OutputCodec(const StreamData& stream)
{
    if (stream.IsVideo()) {
        const VIDEOINFOHEADER* video = stream.Video();
        const DWORD compression = video ? video->bmiHeader.biCompression : 0;
        if (IsEqualGUID(stream.subtype, WMMEDIASUBTYPE_WMV2) || compression == WMMEDIASUBTYPE_WMV2.Data1)
            return AV_CODEC_ID_WMV2;
        if (IsEqualGUID(stream.subtype, WMMEDIASUBTYPE_WMV1) || compression == WMMEDIASUBTYPE_WMV1.Data1)
            return AV_CODEC_ID_WMV1;
        return AV_CODEC_ID_NONE;
    }
    if (stream.IsAudio()) {
        const WAVEFORMATEX* wave = stream.Wave();
        if (!wave)
            return AV_CODEC_ID_NONE;
        if (wave->wFormatTag == WAVE_FORMAT_WMAUDIO2)
            return AV_CODEC_ID_WMAV2;
        if (wave->wFormatTag == WAVE_FORMAT_MSAUDIO1)
            return AV_CODEC_ID_WMAV1;
    }
    return AV_CODEC_ID_NONE;
}

// The size of buffer WriteVideo reads for this type; 0 when the type is not supported.
std::size_t VideoFrameBytes(const StreamData& input)
{
    VideoLayout layout;
    return LayoutOf(input, layout) ? LayoutBytes(layout) : 0;
}

HRESULT CheckInputType(const StreamData& input)
{
    if (input.IsVideo()) {
        VideoLayout layout;
        if (LayoutOf(input, layout))
            return S_OK;
        LOG4CXX_WARN(AsfSinkLog(), "CheckInputType(): a video input must be FORMAT_VideoInfo YUY2, UYVY, NV12, I420, "
                               "YV12, RGB24 or RGB32 of at most 8192 x 8192");
        return E_INVALIDARG;
    }
    const WAVEFORMATEX* wave = input.Wave();
    // OpenAudio relies on this limit to two sample sizes: it takes whatever is not 8 bits as
    // signed 16-bit.
    if (wave && wave->wFormatTag == WAVE_FORMAT_PCM && (wave->wBitsPerSample == 8 || wave->wBitsPerSample == 16) &&
        wave->nChannels >= 1 && wave->nChannels <= 8 && wave->nSamplesPerSec >= 1 && wave->nSamplesPerSec <= 384000)
        return S_OK;
    LOG4CXX_WARN(AsfSinkLog(), "CheckInputType(): an audio input must be 8 or 16-bit PCM, 1 to 8 channels");
    return E_INVALIDARG;
}

// The result of Finish is lost here beyond its log line, so a caller that must know whether the
// file is complete calls Finish itself.
AsfSink::~AsfSink()
{
    if (!m_finished)
        Finish();
}

// Prefers the system's reason for a failed write over libav's error code; E_FAIL when no write
// error was recorded.
HRESULT AsfSink::Failure() const
{
    return m_writeError ? HRESULT_FROM_WIN32(Win32::ErrorFromErrno(m_writeError)) : E_FAIL;
}

// The muxer's write callback. It repeats after short writes and EINTR until the whole buffer is
// out.
int AsfSink::WriteBytes(void* opaque, std::uint8_t* buffer, int size)
{
    auto* sink = static_cast<AsfSink*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t put = ::write(sink->m_fd, buffer + done, static_cast<std::size_t>(size - done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            // Keeps the first error, as later ones are often only its consequences.
            if (!sink->m_writeError)
                sink->m_writeError = errno;
            return AVERROR(errno);
        }
        done += static_cast<int>(put);
    }
    return size;
}

std::int64_t AsfSink::SeekBytes(void* opaque, std::int64_t offset, int whence)
{
    auto* sink = static_cast<AsfSink*>(opaque);
    // libavformat asks for the file size through this special whence value, which lseek does not
    // know.
    if (whence == AVSEEK_SIZE) {
        struct stat status {};
        return ::fstat(sink->m_fd, &status) == 0 ? status.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is a libavformat hint and must be masked off, leaving a plain SEEK_ value for
    // lseek.
    const off_t at = ::lseek(sink->m_fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// Sets sink only once the header has been written out; on failure it is left empty and the
// half-made object goes through its destructor.
HRESULT AsfSink::Create(const std::string& path, const std::vector<InputPlan>& plans, std::unique_ptr<AsfSink>& sink)
{
    Av::Initialize();
    sink.reset();
    std::unique_ptr<AsfSink> made(new AsfSink);
    made->m_path = path;
    // A recording of the user's camera: readable by the user alone.
    made->m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (made->m_fd < 0) {
        // Saved at once, because logging may change errno.
        const int error = errno;
        // Nothing was opened, so the destructor has nothing to finish.
        made->m_finished = true;
        LOG4CXX_WARN(AsfSinkLog(), "Create(): cannot create " << path << ": " << std::strerror(error));
        return HRESULT_FROM_WIN32(Win32::FileErrorFromErrno(error, path));
    }
    // Must come from av_malloc, since libavformat may free and replace the buffer. It belongs to
    // m_io once the context exists; until then it is freed by hand.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!buffer)
        return E_OUTOFMEMORY;
    made->m_io = avio_alloc_context(buffer, kIoBufferBytes, 1, made.get(), nullptr, &AsfSink::WriteBytes,
                                    &AsfSink::SeekBytes);
    if (!made->m_io) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    if (avformat_alloc_output_context2(&made->m_format, nullptr, "asf", nullptr) < 0 || !made->m_format)
        return E_OUTOFMEMORY;
    made->m_format->pb = made->m_io;
    // Tells libavformat that pb is ours, so it does not close it; Finish frees m_io after the
    // format context.
    made->m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Packets leave the interleaving queue within half a second of media.
    made->m_format->max_interleave_delta = kFlushIntervalMs * 1000;
    // Every stream must exist before the header is written. The order of plans fixes the index
    // that WriteVideo and WriteAudio take.
    for (const InputPlan& plan : plans)
        if (const HRESULT hr = made->AddOutput(plan); FAILED(hr))
            return hr;
    if (const int error = avformat_write_header(made->m_format, nullptr); error < 0) {
        LOG4CXX_WARN(AsfSinkLog(), "Create(): the header cannot be written: " << Av::ErrorText(error));
        return made->m_writeError ? made->Failure() : Av::FailureOf(error);
    }
    // Pushes the header out of the buffer now. avio_flush returns nothing, so m_writeError is the
    // way to learn of a failure.
    avio_flush(made->m_io);
    if (made->m_writeError)
        return made->Failure();
    sink = std::move(made);
    return S_OK;
}

HRESULT AsfSink::AddOutput(const InputPlan& plan)
{
    auto output = std::make_unique<Output>();
    output->plan = plan;
    // The encoder is opened first because the stream's parameters, including the codec's extra
    // data, are copied from the open encoder.
    const HRESULT hr = plan.stream.IsVideo() ? OpenVideo(*output) : OpenAudio(*output);
    if (FAILED(hr))
        return hr;
    output->stream = avformat_new_stream(m_format, nullptr);
    if (!output->stream)
        return E_OUTOFMEMORY;
    if (avcodec_parameters_from_context(output->stream->codecpar, output->encoder.get()) < 0)
        return E_OUTOFMEMORY;
    // Milliseconds. Encode compares rescaled packet times with kFlushIntervalMs and depends on
    // this unit.
    output->stream->time_base = AVRational{1, 1000};
    m_outputs.push_back(std::move(output));
    return S_OK;
}

HRESULT AsfSink::OpenEncoder(Output& output, const std::function<void(AVCodecContext&)>& configure)
{
    // Finds nothing for AV_CODEC_ID_NONE, so an unsupported output type also ends as
    // ERROR_NOT_SUPPORTED.
    const AVCodec* codec = avcodec_find_encoder(OutputCodec(output.plan.stream));
    if (!codec)
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    output.encoder.reset(avcodec_alloc_context3(codec));
    if (!output.encoder)
        return E_OUTOFMEMORY;
    AVCodecContext& context = *output.encoder;
    // The caller's settings must be in place before avcodec_open2, which checks them and fixes the
    // codec's state.
    configure(context);
    context.thread_count = 1;
    // Puts the codec's setup data into extradata, from where AddOutput copies it to the stream for
    // the file header.
    context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int error = avcodec_open2(&context, codec, nullptr); error < 0) {
        LOG4CXX_WARN(AsfSinkLog(), "OpenEncoder(): " << codec->name << " refused stream " << output.plan.stream.number
                                                 << " (" << context.width << " x " << context.height << ", "
                                                 << context.sample_rate << " Hz, " << context.bit_rate
                                                 << " bit/s): " << Av::ErrorText(error));
        return Av::FailureOf(error);
    }
    return S_OK;
}

HRESULT AsfSink::OpenVideo(Output& output)
{
    const StreamData& stream = output.plan.stream;
    const StreamData& input = output.plan.input;
    if (!LayoutOf(input, output.layout))
        return E_INVALIDARG;
    const VIDEOINFOHEADER& in = *input.Video();
    output.inputWidth = in.bmiHeader.biWidth;
    output.inputHeight = in.bmiHeader.biHeight < 0 ? -in.bmiHeader.biHeight : in.bmiHeader.biHeight;
    // RGB bitmaps with positive height store the bottom row first; WriteVideo then walks the rows
    // backwards.
    output.bottomUp = output.layout.rgb && in.bmiHeader.biHeight > 0;

    const VIDEOINFOHEADER* out = stream.Video();
    int width = out ? out->bmiHeader.biWidth : 0;
    int height = out ? (out->bmiHeader.biHeight < 0 ? -out->bmiHeader.biHeight : out->bmiHeader.biHeight) : 0;
    // An output type without a usable size takes the size of the input.
    if (width <= 0 || height <= 0) {
        width = output.inputWidth;
        height = output.inputHeight;
    }
    // YUV420P halves both sides, so they are made even and at least 2: 321 becomes 320. The scaler
    // takes up the difference from the input.
    width = std::max(2, width & ~1);
    height = std::max(2, height & ~1);
    const int fps = FramesPerSecond(stream, input);
    const std::int64_t spacing = stream.maxKeyFrameSpacing > 0 ? stream.maxKeyFrameSpacing : kDefaultKeyFrameSpacing;
    std::int64_t bitrate = stream.bitrate ? stream.bitrate : (out ? out->dwBitRate : 0);
    if (bitrate <= 0)
        bitrate = 300000;

    const HRESULT opened = OpenEncoder(output, [&](AVCodecContext& context) {
        context.width = width;
        context.height = height;
        context.pix_fmt = AV_PIX_FMT_YUV420P;
        context.time_base = AVRational{1, fps};
        context.framerate = AVRational{fps, 1};
        context.bit_rate = bitrate;
        // Turns a time into a count of frames: 8 s at 15 fps is 80000000 * 15 / 10000000 = 120. At
        // least 1, for spacings shorter than a frame.
        context.gop_size = static_cast<int>(std::max<std::int64_t>(1, spacing * fps / kReferenceUnits));
        // Without B-frames, packets leave the encoder in presentation order.
        context.max_b_frames = 0;
    });
    if (FAILED(opened))
        return opened;
    const Av::PictureFormat source{output.inputWidth, output.inputHeight, output.layout.format};
    const Av::PictureFormat target{width, height, AV_PIX_FMT_YUV420P};
    return Av::Scaler::Create(source, target, output.scaler);
}

HRESULT AsfSink::OpenAudio(Output& output)
{
    const StreamData& stream = output.plan.stream;
    const WAVEFORMATEX* out = stream.Wave();
    const WAVEFORMATEX* in = output.plan.input.Wave();
    if (!out || !in)
        return E_INVALIDARG;
    const HRESULT opened = OpenEncoder(output, [&](AVCodecContext& context) {
        context.sample_rate = static_cast<int>(out->nSamplesPerSec);
        av_channel_layout_default(&context.ch_layout, out->nChannels);
        context.sample_fmt = AV_SAMPLE_FMT_FLTP;
        // Falls back on the wave format's byte rate: 8000 bytes/s is 64000 bit/s.
        context.bit_rate = stream.bitrate ? stream.bitrate : static_cast<std::int64_t>(out->nAvgBytesPerSec) * 8;
        // One tick per sample, so frame times are plain sample counts.
        context.time_base = AVRational{1, context.sample_rate};
    });
    if (FAILED(opened))
        return opened;
    output.inputSound = {static_cast<int>(in->nSamplesPerSec), in->nChannels,
                         in->wBitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16};
    output.pending.assign(static_cast<std::size_t>(out->nChannels), {});
    return S_OK;
}

// Sends one frame, then takes packets until the encoder wants more input, so nothing is left in
// the way of the next frame. A null frame starts the final drain; AVERROR_EOF from an encoder
// already drained is no error.
HRESULT AsfSink::Encode(Output& output, const AVFrame* frame)
{
    AVCodecContext* context = output.encoder.get();
    if (const int error = avcodec_send_frame(context, frame); error < 0 && error != AVERROR_EOF)
        return Av::FailureOf(error);
    Av::PacketPtr packet = Av::MakePacket();
    if (!packet)
        return E_OUTOFMEMORY;
    for (;;) {
        const int error = avcodec_receive_packet(context, packet.get());
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
            return S_OK;
        if (error < 0)
            return Av::FailureOf(error);
        packet->stream_index = output.stream->index;
        av_packet_rescale_ts(packet.get(), context->time_base, output.stream->time_base);
        // Read before the write, because av_interleaved_write_frame takes over the packet's
        // contents and leaves it blank.
        const std::int64_t dts = packet->dts;
        if (const int written = av_interleaved_write_frame(m_format, packet.get()); written < 0) {
            LOG4CXX_WARN(AsfSinkLog(), "Encode(): a packet cannot be written: " << Av::ErrorText(written));
            return m_writeError ? Failure() : Av::FailureOf(written);
        }
        // The flush time is shared by all streams: after a flush at 1000 ms, the first packet of
        // any stream at 1500 ms or later flushes again. This bounds what a killed process loses
        // from the buffer.
        if (dts != AV_NOPTS_VALUE && dts - m_lastFlushMs >= kFlushIntervalMs) {
            avio_flush(m_io);
            m_lastFlushMs = dts;
        }
        if (m_writeError)
            return Failure();
    }
}

// The buffer's length is not passed, so bytes must hold at least VideoFrameBytes of the input
// type. time is in 100 ns units.
HRESULT AsfSink::WriteVideo(std::size_t index, std::int64_t time, const BYTE* bytes)
{
    Output& output = *m_outputs.at(index);
    const VideoLayout& layout = output.layout;
    const std::uint8_t* planes[4] = {};
    int strides[4] = {};
    const BYTE* at = bytes;
    for (int i = 0; i < layout.planes; ++i) {
        planes[i] = at;
        strides[i] = layout.stride[i];
        at += static_cast<std::size_t>(layout.stride[i]) * static_cast<std::size_t>(layout.rows[i]);
    }
    // YUV420P expects U before V. Both planes have the same stride, so swapping the pointers is
    // enough.
    if (layout.swapChroma)
        std::swap(planes[1], planes[2]);
    // Starts at the last row and steps back: with 3 rows of 16 bytes the rows are read at 32, 16
    // and 0, which turns the picture upright.
    if (output.bottomUp) {
        planes[0] += static_cast<std::size_t>(layout.stride[0]) * static_cast<std::size_t>(layout.rows[0] - 1);
        strides[0] = -strides[0];
    }
    Av::FramePtr frame = output.scaler->MakeTargetFrame();
    if (!frame)
        return E_OUTOFMEMORY;
    if (const HRESULT hr = output.scaler->Convert(planes, strides, frame->data, frame->linesize); FAILED(hr))
        return hr;
    const int fps = output.encoder->time_base.den;
    // Rounds to the nearest frame number: at 15 fps, 1000000 (0.1 s) gives (15000000 + 5000000) /
    // 10000000 = 2.
    std::int64_t pts = (time * fps + kReferenceUnits / 2) / kReferenceUnits;
    // Encoder times must rise strictly. A picture at 1200000 would also round to 2 and is moved to
    // 3.
    if (output.lastPts != INT64_MIN && pts <= output.lastPts)
        pts = output.lastPts + 1;
    output.lastPts = pts;
    frame->pts = pts;
    return Encode(output, frame.get());
}

// Encodes the waiting samples in whole frames. With 5000 samples and frames of 2048, two frames go
// out and 904 samples stay; with pad, a third frame carries those 904 and 1144 zeros.
HRESULT AsfSink::EncodePendingAudio(Output& output, bool pad)
{
    AVCodecContext* context = output.encoder.get();
    // A frame_size of 0 means the encoder sets no fixed length.
    const std::size_t frameSize = static_cast<std::size_t>(context->frame_size > 0 ? context->frame_size : 2048);
    while (!output.pending[0].empty() && (output.pending[0].size() >= frameSize || pad)) {
        Av::FramePtr frame = Av::MakeFrame();
        if (!frame)
            return E_OUTOFMEMORY;
        frame->nb_samples = static_cast<int>(frameSize);
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = context->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
            return E_OUTOFMEMORY;
        for (std::size_t channel = 0; channel < output.pending.size(); ++channel) {
            std::vector<float>& samples = output.pending[channel];
            const std::size_t take = std::min(frameSize, samples.size());
            auto* target = reinterpret_cast<float*>(frame->extended_data[channel]);
            std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take), target);
            std::fill(target + take, target + frameSize, 0.0f);
            samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
        }
        // Times come from counting samples since the anchor, so jitter in the caller's times does
        // not reach the file.
        frame->pts = output.anchorPts + output.counted;
        // Counts padding too, so a later anchor can be kept clear of it.
        output.counted += static_cast<std::int64_t>(frameSize);
        if (const HRESULT hr = Encode(output, frame.get()); FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Converts PCM to the encoder's rate, channels and planar floats and queues it. time is used only
// for the first sample and at a discontinuity; otherwise sound is taken to follow on from the
// last.
HRESULT AsfSink::WriteAudio(std::size_t index, std::int64_t time, bool discontinuity, const BYTE* bytes,
                            std::size_t length)
{
    Output& output = *m_outputs.at(index);
    AVCodecContext* context = output.encoder.get();
    const int rate = context->sample_rate;
    if (!output.anchored || discontinuity) {
        // What is waiting belongs before the gap: it goes out padded, then
        // the time follows this sample.
        if (output.resampler) {
            // Room for a tenth of a second and a little more: 4474 samples at 44100 Hz.
            std::vector<std::vector<float>> tail(output.pending.size(),
                                                 std::vector<float>(static_cast<std::size_t>(rate / 10 + 64)));
            std::vector<std::uint8_t*> planes;
            for (auto& channel : tail)
                planes.push_back(reinterpret_cast<std::uint8_t*>(channel.data()));
            int produced = 0;
            // A null source asks the resampler for the samples it still holds. If that fails the
            // tail is dropped and the stream goes on.
            if (SUCCEEDED(output.resampler->Convert(nullptr, 0, planes.data(), static_cast<int>(tail[0].size()),
                                                    &produced)))
                for (std::size_t channel = 0; channel < tail.size(); ++channel)
                    output.pending[channel].insert(output.pending[channel].end(), tail[channel].begin(),
                                                   tail[channel].begin() + produced);
            // A new resampler is made below, so sound from before the gap does not blend into what
            // follows.
            output.resampler.reset();
        }
        if (const HRESULT hr = EncodePendingAudio(output, true); FAILED(hr))
            return hr;
        const std::int64_t next = output.anchorPts + output.counted;
        std::int64_t anchor = (time * rate + kReferenceUnits / 2) / kReferenceUnits;
        // Keeps times from running back over sound already encoded: with 4096 samples out from
        // anchor 0, a discontinuity at 50 ms (sample 2205 at 44100 Hz) is anchored at 4096.
        if (output.anchored && anchor < next)
            anchor = next;
        output.anchorPts = anchor;
        output.counted = 0;
        output.anchored = true;
    }
    if (!output.resampler) {
        const Av::SoundFormat target{rate, context->ch_layout.nb_channels, AV_SAMPLE_FMT_FLTP};
        if (const HRESULT hr = Av::Resampler::Create(output.inputSound, target, output.resampler); FAILED(hr))
            return hr;
    }
    // Bytes for one sample of every channel, 4 for 16-bit stereo. The division drops an incomplete
    // block at the end: 1003 bytes give 250.
    const std::size_t block = static_cast<std::size_t>(output.inputSound.channels) *
                              static_cast<std::size_t>(av_get_bytes_per_sample(output.inputSound.format));
    const int count = static_cast<int>(length / block);
    // An empty buffer marked as a discontinuity has still moved the anchor above.
    if (count == 0)
        return S_OK;
    const int capacity = output.resampler->TargetCapacity(count);
    std::vector<std::vector<float>> converted(output.pending.size(), std::vector<float>(static_cast<std::size_t>(capacity)));
    std::vector<std::uint8_t*> planes;
    for (auto& channel : converted)
        planes.push_back(reinterpret_cast<std::uint8_t*>(channel.data()));
    const std::uint8_t* source[1] = {bytes};
    int produced = 0;
    if (const HRESULT hr = output.resampler->Convert(source, count, planes.data(), capacity, &produced); FAILED(hr))
        return hr;
    // Only the samples produced are queued; the buffers were sized for the most the conversion can
    // give.
    for (std::size_t channel = 0; channel < converted.size(); ++channel)
        output.pending[channel].insert(output.pending[channel].end(), converted[channel].begin(),
                                       converted[channel].begin() + produced);
    return EncodePendingAudio(output, false);
}

// Goes on after a failure so that everything is released, and returns the first error. A second
// call does nothing and returns S_OK, whatever the first returned.
HRESULT AsfSink::Finish()
{
    if (m_finished)
        return S_OK;
    m_finished = true;
    HRESULT result = S_OK;
    if (m_format) {
        for (auto& output : m_outputs) {
            // Leftover sound must be padded and sent before the null frame, after which the
            // encoder takes no more input.
            if (output->plan.stream.IsAudio() && output->anchored) {
                if (const HRESULT hr = EncodePendingAudio(*output, true); FAILED(hr) && SUCCEEDED(result))
                    result = hr;
            }
            if (const HRESULT hr = Encode(*output, nullptr); FAILED(hr) && SUCCEEDED(result))
                result = hr;
        }
        // Comes after every encoder is drained, since the trailer call also empties the
        // interleaving queue.
        if (const int error = av_write_trailer(m_format); error < 0 && SUCCEEDED(result))
            result = m_writeError ? Failure() : Av::FailureOf(error);
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    if (m_io) {
        avio_flush(m_io);
        // Freed through the context, as the buffer may no longer be the one Create allocated;
        // avio_context_free does not free it.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    if (m_fd >= 0) {
        // Waits until the data is on the disk, so a late write error is seen here and not lost at
        // close.
        if (::fsync(m_fd) != 0 && !m_writeError)
            m_writeError = errno;
        ::close(m_fd);
        m_fd = -1;
    }
    // Errors from the last flush or fsync show up only in m_writeError and still turn success into
    // failure.
    if (m_writeError && SUCCEEDED(result))
        result = Failure();
    if (FAILED(result))
        LOG4CXX_WARN(AsfSinkLog(), "Finish(): " << m_path << " was not finished cleanly: 0x" << std::hex
                                            << static_cast<unsigned>(result));
    return result;
}

} // namespace Wmf
