/*
 * Turns raw pictures into H.264 packets and raw sound into AAC packets. Both encoders are built by
 * a Create() that checks the media types first and gives null on a refusal. A picture goes through
 * Admit, TakePicture, Convert, Encode and GiveBack; sound goes through Encode alone, by way of a
 * resampler and a FIFO that cuts it into codec-sized frames. Receive empties the codec after a
 * frame is sent and hands the packets to the caller's handler. Drain comes last, since it tells
 * the codec that no more input follows.
 */
#include "platform/outside/scrivan/stream_encoders.h"

#include "platform/mf/mfapi.h"
#include "platform/mmtypes/media_errors.h"
#include "platform/mmtypes/mf_guids.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Vorlane::Scrivan {
namespace {

log4cxx::LoggerPtr StreamEncodersLog() { return log4cxx::Logger::getLogger("Scrivan.StreamEncoders"); }

constexpr LONGLONG kUnitsPerSecond = 10'000'000;
// Together with the stride limit in Create() this keeps the byte counts inside a DWORD: 32768
// bytes a row times 8192 rows is 268435456.
constexpr UINT32 kMaxSide = 8192;
constexpr std::size_t kSparePictures = 10; // the queue's limit and two in hand

// The raw pictures taken, as planes of the first plane's stride.
struct PictureInput {
    const GUID* subtype;
    AVPixelFormat format;
    int bytesPerPixel;   // of the first plane
    bool rgb;            // may run bottom-up
    enum { Packed, SemiPlanar420, Planar420, Planar420Swapped } layout;
};

// I420, IYUV and YV12 share one pixel format; the layout alone tells that YV12 has its chroma
// planes in the other order. The RGB names map to BGR formats because the bytes lie blue first in
// memory.
const PictureInput kPictures[] = {
    {&MFVideoFormat_YUY2, AV_PIX_FMT_YUYV422, 2, false, PictureInput::Packed},
    {&MFVideoFormat_UYVY, AV_PIX_FMT_UYVY422, 2, false, PictureInput::Packed},
    {&MFVideoFormat_NV12, AV_PIX_FMT_NV12, 1, false, PictureInput::SemiPlanar420},
    {&MFVideoFormat_I420, AV_PIX_FMT_YUV420P, 1, false, PictureInput::Planar420},
    {&MFVideoFormat_IYUV, AV_PIX_FMT_YUV420P, 1, false, PictureInput::Planar420},
    {&MFVideoFormat_YV12, AV_PIX_FMT_YUV420P, 1, false, PictureInput::Planar420Swapped},
    {&MFVideoFormat_RGB24, AV_PIX_FMT_BGR24, 3, true, PictureInput::Packed},
    {&MFVideoFormat_RGB32, AV_PIX_FMT_BGR0, 4, true, PictureInput::Packed},
    {&MFVideoFormat_ARGB32, AV_PIX_FMT_BGRA, 4, true, PictureInput::Packed},
};

// GUID_NULL is not in the table, so a type without a subtype ends as null here too.
const PictureInput* FindPicture(REFGUID subtype)
{
    for (const PictureInput& picture : kPictures)
        if (IsEqualGUID(*picture.subtype, subtype))
            return &picture;
    return nullptr;
}

bool GoodSize(UINT32 width, UINT32 height)
{
    // Both sides must be even because 4:2:0 chroma has half the width and half the rows.
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width % 2 == 0 && height % 2 == 0;
}

bool HasSubtype(IMFMediaType* type, REFGUID wanted)
{
    GUID subtype = GUID_NULL;
    return SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) && IsEqualGUID(subtype, wanted);
}

bool IsAacRate(UINT32 rate)
{
    for (UINT32 known : {96000u, 88200u, 64000u, 48000u, 44100u, 32000u, 24000u, 22050u, 16000u, 12000u, 11025u, 8000u})
        if (rate == known)
            return true;
    return false;
}

// Gives the index of the nearest grid point: 333667 at 30000/1001 comes to 1.000001 and so to 1.
// Halves round away from zero, and a time before the origin can give a negative index.
std::int64_t ToUnits(LONGLONG time, AVRational rate)
{
    // time (100 ns) on the grid of rate, rounded to nearest.
    const long double units = static_cast<long double>(time) * rate.num / (static_cast<long double>(rate.den) * kUnitsPerSecond);
    return std::llround(units);
}

} // namespace

// Works out where the planes lie in the caller's buffer, then opens the codec and, where needed, a
// scaler. The encoder is handed out only when complete; an early return frees what was built.
std::unique_ptr<VideoEncoder> VideoEncoder::Create(IMFMediaType* input, IMFMediaType* output, int quality)
{
    if (!input || !output)
        return nullptr;
    GUID subtype = GUID_NULL;
    input->GetGUID(MF_MT_SUBTYPE, &subtype);
    const PictureInput* picture = FindPicture(subtype);
    UINT32 width = 0, height = 0;
    if (!picture || FAILED(MFGetAttributeSize(input, MF_MT_FRAME_SIZE, &width, &height)) || !GoodSize(width, height)) {
        LOG4CXX_WARN(StreamEncodersLog(), "Create(): input is no raw video of a usable size");
        return nullptr;
    }
    // An output type without a profile counts as 77 and passes.
    if (!HasSubtype(output, MFVideoFormat_H264) || MFGetAttributeUINT32(output, MF_MT_MPEG2_PROFILE, 77) != 77) {
        LOG4CXX_WARN(StreamEncodersLog(), "Create(): output is not H.264 Main");
        return nullptr;
    }
    // The input's size stands in, so an output type that gives none is encoded unscaled.
    UINT32 outWidth = width, outHeight = height;
    if (SUCCEEDED(MFGetAttributeSize(output, MF_MT_FRAME_SIZE, &outWidth, &outHeight)) && !GoodSize(outWidth, outHeight)) {
        LOG4CXX_WARN(StreamEncodersLog(), "Create(): output size " << outWidth << "x" << outHeight << " refused");
        return nullptr;
    }
    UINT32 num = 0, den = 0;
    // The output's rate comes first, then the input's, then 30/1. A zero in either part counts as
    // no rate, which keeps the later divisions by num and den sound.
    if (FAILED(MFGetAttributeRatio(output, MF_MT_FRAME_RATE, &num, &den)) || !num || !den)
        if (FAILED(MFGetAttributeRatio(input, MF_MT_FRAME_RATE, &num, &den)) || !num || !den)
            num = 30, den = 1;
    if (num > 1000 * den) {
        LOG4CXX_WARN(StreamEncodersLog(), "Create(): frame rate " << num << "/" << den << " refused");
        return nullptr;
    }

    const int minimumStride = static_cast<int>(width) * picture->bytesPerPixel;
    int stride = minimumStride;
    // RGB rows are padded to four bytes by default: 642 pixels of RGB24 take 1926 bytes and get a
    // stride of 1928.
    if (picture->rgb)
        stride = (minimumStride + 3) & ~3;
    // The attribute is stored unsigned but carries a signed value; the cast brings back a negative
    // stride, which means the rows run bottom-up.
    UINT32 storedStride = 0;
    if (SUCCEEDED(input->GetUINT32(MF_MT_DEFAULT_STRIDE, &storedStride)))
        stride = static_cast<int>(static_cast<INT32>(storedStride));
    // A row must hold the full width, or reads would run into the next one. Bottom-up rows are
    // accepted for RGB alone, as the planar offsets below assume a positive stride.
    if (std::abs(stride) < minimumStride || std::abs(stride) > 4 * static_cast<int>(kMaxSide) ||
        (stride < 0 && !picture->rgb)) {
        LOG4CXX_WARN(StreamEncodersLog(), "Create(): stride " << stride << " refused");
        return nullptr;
    }

    std::unique_ptr<VideoEncoder> encoder(new VideoEncoder);
    const DWORD rows = height, rowBytes = static_cast<DWORD>(std::abs(stride));
    const DWORD lumaBytes = rowBytes * rows;
    switch (picture->layout) {
    case PictureInput::Packed:
        encoder->m_planeCount = 1;
        // For bottom-up pictures the first row shown is the last in memory. At 640x480 RGB32 with
        // stride -2560 the offset is 1228800 - 2560 = 1226240, and the negative stride walks back
        // from there.
        encoder->m_planes[0] = {stride < 0 ? lumaBytes - rowBytes : 0, stride};
        encoder->m_frameBytes = lumaBytes;
        break;
    case PictureInput::SemiPlanar420:
        encoder->m_planeCount = 2;
        encoder->m_planes[0] = {0, stride};
        encoder->m_planes[1] = {lumaBytes, stride};
        // The interleaved chroma has full row length and half the rows: 1920x1080 gives 2073600 +
        // 1036800 = 3110400 bytes.
        encoder->m_frameBytes = lumaBytes + rowBytes * (rows / 2);
        break;
    case PictureInput::Planar420:
    case PictureInput::Planar420Swapped: {
        const DWORD chromaBytes = (rowBytes / 2) * (rows / 2);
        const bool swapped = picture->layout == PictureInput::Planar420Swapped;
        encoder->m_planeCount = 3;
        encoder->m_planes[0] = {0, stride};
        // Index 1 is U and index 2 is V, whatever their order in memory. YV12 stores V first, so
        // its first chroma block goes to index 2.
        encoder->m_planes[swapped ? 2 : 1] = {lumaBytes, stride / 2};
        encoder->m_planes[swapped ? 1 : 2] = {lumaBytes + chromaBytes, stride / 2};
        encoder->m_frameBytes = lumaBytes + 2 * chromaBytes;
        break;
    }
    }

    encoder->m_rate = AVRational{static_cast<int>(num), static_cast<int>(den)};
    // Brings the rate to lowest terms, 60/2 becoming 30/1, and replaces both parts set above.
    av_reduce(&encoder->m_rate.num, &encoder->m_rate.den, num, den, 1 << 30);
    Av::Codec::VideoSettings settings;
    settings.width = static_cast<int>(outWidth);
    settings.height = static_cast<int>(outHeight);
    settings.frameRate = encoder->m_rate;
    settings.bitRate = MFGetAttributeUINT32(output, MF_MT_AVG_BITRATE, 0);
    // Higher quality means a lower crf: 0 gives 51, 70 gives 25 and 100 gives 14. Values outside 0
    // to 100 are clamped first.
    settings.crf = static_cast<int>(std::lround(51 - 0.37 * std::clamp(quality, 0, 100)));
    settings.globalHeader = true;
    // x264 keeps its chroma interleaved: NV12 goes in as it is.
    settings.pixelFormat = picture->format == AV_PIX_FMT_NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    if (FAILED(Av::Codec::OpenH264Encoder(settings, encoder->m_codec)))
        return nullptr;
    // NV12 of the output's size is copied; anything else goes through the scaler.
    encoder->m_target = {settings.width, settings.height, settings.pixelFormat};
    const bool copied = picture->format == AV_PIX_FMT_NV12 && outWidth == width && outHeight == height;
    if (!copied &&
        FAILED(Av::Scaler::Create({static_cast<int>(width), static_cast<int>(height), picture->format},
                                  encoder->m_target, encoder->m_scaler)))
        return nullptr;
    encoder->m_packet = Av::MakePacket();
    if (!encoder->m_packet)
        return nullptr;
    LOG4CXX_INFO(StreamEncodersLog(), "Create(): " << width << "x" << height << " -> " << outWidth << "x" << outHeight << " @ "
                                        << num << "/" << den << ", crf " << settings.crf << ", bit rate "
                                        << settings.bitRate);
    return encoder;
}

// Uses the same grid as Encode but a mark of its own, so a surplus frame can be turned away before
// it is converted. At 30/1, inputs at 0, 166667 and 333333 land on 0, 1 and 1, and the third is
// refused. The mark starts at -1, so frames that round to a point before the origin are refused as
// well.
bool VideoEncoder::Admit(LONGLONG time, LONGLONG origin)
{
    const std::int64_t pts = ToUnits(time - origin, m_rate);
    if (pts <= m_lastAdmitted) {
        LOG4CXX_DEBUG(StreamEncodersLog(), "Admit(): frame at " << time << " skipped, grid point " << pts << " taken");
        return false;
    }
    m_lastAdmitted = pts;
    return true;
}

// A spare comes back with its old contents and perhaps with buffers the codec still refers to;
// Convert deals with both. The pool has no lock of its own.
Av::FramePtr VideoEncoder::TakePicture()
{
    if (m_spare.empty()) {
        Av::FramePtr picture = Av::MakeFrame();
        if (!picture)
            return picture;
        picture->width = m_target.width;
        picture->height = m_target.height;
        picture->format = m_target.format;
        // The frame's size and format must be set before this call, which derives the buffer sizes
        // from them.
        if (av_frame_get_buffer(picture.get(), 0) < 0)
            picture.reset();
        return picture;
    }
    Av::FramePtr picture = std::move(m_spare.back());
    m_spare.pop_back();
    return picture;
}

// A picture beyond the pool's limit is freed when the parameter goes out of scope. Null is
// ignored, so a failed TakePicture needs no special case.
void VideoEncoder::GiveBack(Av::FramePtr picture)
{
    if (picture && m_spare.size() < kSparePictures)
        m_spare.push_back(std::move(picture));
}

// Fills picture from the plane table made in Create(). data must hold FrameBytes() bytes, since
// nothing here checks its length.
HRESULT VideoEncoder::Convert(const BYTE* data, AVFrame* picture)
{
    const std::uint8_t* planes[4] = {};
    int strides[4] = {};
    for (int i = 0; i < m_planeCount; ++i) {
        planes[i] = data + m_planes[i].offset;
        strides[i] = m_planes[i].stride;
    }
    // The encoder may still hold the picture it was last given.
    if (av_frame_make_writable(picture) < 0)
        return E_OUTOFMEMORY;
    // Without a scaler the input is NV12 of the target size. Width serves as the byte count for
    // both planes, because the half-width chroma has two bytes per pair.
    if (!m_scaler) {
        for (int i = 0; i < m_planeCount; ++i)
            av_image_copy_plane(picture->data[i], picture->linesize[i], planes[i], strides[i], m_target.width,
                                i == 0 ? m_target.height : m_target.height / 2);
        return S_OK;
    }
    // The scaler is shared by the converting threads, so its use is serialised; plain copies above
    // need no lock and can run side by side.
    std::lock_guard<std::mutex> guard(m_convert);
    return m_scaler->Convert(planes, strides, picture->data, picture->linesize);
}

// Picture times must rise on the grid; a repeated or earlier point is skipped and still reported
// as success, with no packet.
HRESULT VideoEncoder::Encode(AVFrame* picture, LONGLONG time, LONGLONG origin, const PacketHandler& handler)
{
    const std::int64_t pts = ToUnits(time - origin, m_rate);
    if (pts <= m_lastPts) {
        LOG4CXX_DEBUG(StreamEncodersLog(), "Encode(): frame at " << time << " skipped, grid point " << pts << " taken");
        return S_OK;
    }
    picture->pts = pts;
    m_lastPts = pts;
    // Noted before the frame is sent, because Receive may get its packet at once and looks the
    // input time up by pts.
    m_times.emplace_back(pts, time);
    if (const HRESULT hr = m_codec->SendFrame(picture); FAILED(hr))
        return hr;
    return Receive(handler);
}

// A null frame puts the codec into its end state, in which it gives out the packets it still
// holds. No picture can follow.
HRESULT VideoEncoder::Drain(const PacketHandler& handler)
{
    if (const HRESULT hr = m_codec->SendFrame(nullptr); FAILED(hr))
        return hr;
    return Receive(handler);
}

HRESULT VideoEncoder::Receive(const PacketHandler& handler)
{
    // The nominal length of one frame, rounded down: 30000/1001 gives 333666.
    const LONGLONG duration = kUnitsPerSecond * m_rate.den / m_rate.num;
    for (;;) {
        const HRESULT hr = m_codec->ReceivePacket(m_packet.get());
        // E_PENDING and S_FALSE mean there is no packet to fetch now, which is the normal way out
        // of the loop; other results go to the caller.
        if (hr != S_OK)
            return hr == E_PENDING || hr == S_FALSE ? S_OK : hr;
        // No B-frames: packets leave in input order.
        while (!m_times.empty() && m_times.front().first < m_packet->pts)
            m_times.pop_front();
        // Stays 0 if no noted picture has the packet's pts.
        LONGLONG time = 0;
        if (!m_times.empty() && m_times.front().first == m_packet->pts) {
            time = m_times.front().second;
            m_times.pop_front();
        }
        // The handler sees the packet just for this call; its reference is dropped right after,
        // also on failure, so that the one packet object can be used again.
        const HRESULT handled = handler(*m_packet, time, duration);
        av_packet_unref(m_packet.get());
        if (FAILED(handled))
            return handled;
    }
}

// Accepts interleaved PCM or 32-bit float sound and sets up a resampler to planar float, the form
// in which the FIFO and the codec frames are kept.
std::unique_ptr<AudioEncoder> AudioEncoder::Create(IMFMediaType* input, IMFMediaType* output)
{
    if (!input || !output)
        return nullptr;
    // A missing attribute reads as 0 and is refused by the checks below.
    const UINT32 bits = MFGetAttributeUINT32(input, MF_MT_AUDIO_BITS_PER_SAMPLE, 0);
    const UINT32 channels = MFGetAttributeUINT32(input, MF_MT_AUDIO_NUM_CHANNELS, 0);
    const UINT32 rate = MFGetAttributeUINT32(input, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
    AVSampleFormat format = AV_SAMPLE_FMT_NONE;
    if (HasSubtype(input, MFAudioFormat_PCM))
        format = bits == 8 ? AV_SAMPLE_FMT_U8 : bits == 16 ? AV_SAMPLE_FMT_S16 : bits == 32 ? AV_SAMPLE_FMT_S32
                                                                                           : AV_SAMPLE_FMT_NONE;
    else if (HasSubtype(input, MFAudioFormat_Float) && bits == 32)
        format = AV_SAMPLE_FMT_FLT;
    // Bytes of one sample across the channels: 2 channels of 16 bits give 4. A type that states
    // another alignment is refused, one that states none passes.
    const UINT32 blockAlign = channels * bits / 8;
    if (format == AV_SAMPLE_FMT_NONE || channels < 1 || channels > 8 || rate < 8000 || rate > 192000 ||
        MFGetAttributeUINT32(input, MF_MT_AUDIO_BLOCK_ALIGNMENT, blockAlign) != blockAlign) {
        LOG4CXX_WARN(StreamEncodersLog(), "Create(): input is no PCM or float sound of a usable format");
        return nullptr;
    }
    // The input's values stand in for missing ones, so six-channel sound needs an output type that
    // names one or two channels.
    const UINT32 outChannels = MFGetAttributeUINT32(output, MF_MT_AUDIO_NUM_CHANNELS, channels);
    const UINT32 outRate = MFGetAttributeUINT32(output, MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    if (!HasSubtype(output, MFAudioFormat_AAC) || outChannels < 1 || outChannels > 2 || !IsAacRate(outRate)) {
        LOG4CXX_WARN(StreamEncodersLog(), "Create(): output is no AAC of 1-2 channels at an AAC rate");
        return nullptr;
    }
    const UINT32 bytesPerSecond = MFGetAttributeUINT32(output, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0);

    std::unique_ptr<AudioEncoder> encoder(new AudioEncoder);
    encoder->m_blockAlign = blockAlign;
    encoder->m_inputRate = static_cast<int>(rate);
    encoder->m_rate = static_cast<int>(outRate);
    encoder->m_channels = static_cast<int>(outChannels);
    Av::Codec::AudioSettings settings;
    settings.sampleRate = encoder->m_rate;
    settings.channels = encoder->m_channels;
    // The media type counts bytes and the codec bits: 16000 bytes a second become 128000, which is
    // also the rate used when none is given.
    settings.bitRate = bytesPerSecond ? std::int64_t{bytesPerSecond} * 8 : 128000;
    settings.globalHeader = true;
    if (FAILED(Av::Codec::OpenAacEncoder(settings, encoder->m_codec)) ||
        FAILED(Av::Resampler::Create({static_cast<int>(rate), static_cast<int>(channels), format},
                                     {encoder->m_rate, encoder->m_channels, AV_SAMPLE_FMT_FLTP},
                                     encoder->m_resampler)))
        return nullptr;
    // 4096 samples is just the starting size; the FIFO grows when more is written.
    encoder->m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, encoder->m_channels, 4096);
    encoder->m_frame = Av::MakeFrame();
    encoder->m_packet = Av::MakePacket();
    if (!encoder->m_fifo || !encoder->m_frame || !encoder->m_packet)
        return nullptr;
    encoder->m_converted.resize(static_cast<std::size_t>(encoder->m_channels));
    LOG4CXX_INFO(StreamEncodersLog(), "Create(): " << rate << " Hz x" << channels << " -> AAC " << outRate << " Hz x"
                                        << outChannels << ", " << settings.bitRate << " bit/s");
    return encoder;
}

AudioEncoder::~AudioEncoder()
{
    // The FIFO is a plain C handle, so it needs freeing by hand. It is null when Create() gave up
    // before allocating it.
    if (m_fifo)
        av_audio_fifo_free(m_fifo);
}

// Converts count samples per channel and appends them to the FIFO. Null data with count 0 draws
// out what the resampler still holds.
HRESULT AudioEncoder::Resample(const BYTE* data, int count)
{
    const int capacity = m_resampler->TargetCapacity(count);
    // Two entries are enough because Create() allows at most two output channels.
    std::uint8_t* targets[2] = {};
    for (int c = 0; c < m_channels; ++c) {
        m_converted[c].resize(static_cast<std::size_t>(capacity) * sizeof(float));
        targets[c] = m_converted[c].data();
    }
    const std::uint8_t* sources[1] = {data};
    int produced = 0;
    if (const HRESULT hr = m_resampler->Convert(data ? sources : nullptr, count, targets, capacity, &produced);
        FAILED(hr))
        return hr;
    // A short write means the FIFO could not take the samples, and going on would shift the later
    // sound.
    if (produced > 0 && av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(targets), produced) < produced)
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT AudioEncoder::Encode(const BYTE* data, DWORD length, LONGLONG time, LONGLONG origin,
                             const PacketHandler& handler)
{
    // The first call alone fixes the timeline; afterwards time follows from the number of samples.
    // At 48000 Hz, sound starting half a second after origin begins at sample 24000. Sound
    // starting before origin begins at sample 0, with m_firstTime moved back to its own time.
    if (!m_started) {
        m_started = true;
        // Sample count 0 stands at origin; a stream starting before it starts at 0.
        m_nextPts = std::max<std::int64_t>(0, ToUnits(time - origin, AVRational{m_rate, 1}));
        m_firstTime = time < origin ? time : origin;
    }
    if (const HRESULT hr = Resample(data, static_cast<int>(length / m_blockAlign)); FAILED(hr))
        return hr;
    return SendFrames(false, handler);
}

// The order follows the sound's path: the resampler's rest goes into the FIFO, the FIFO's rest
// into the codec, and then the codec is told to finish. Another order would lose the tail.
HRESULT AudioEncoder::Drain(const PacketHandler& handler)
{
    if (m_started)
        if (const HRESULT hr = Resample(nullptr, 0); FAILED(hr))
            return hr;
    if (const HRESULT hr = SendFrames(true, handler); FAILED(hr))
        return hr;
    if (const HRESULT hr = m_codec->SendFrame(nullptr); FAILED(hr))
        return hr;
    return Receive(handler);
}

// Sends full codec frames and leaves the rest for the next call, unless all is set. With a frame
// size of 1024, 2500 samples make two frames and leave 452, which go out as a short last frame
// when draining.
HRESULT AudioEncoder::SendFrames(bool all, const PacketHandler& handler)
{
    const int frameSize = m_codec->Context()->frame_size;
    while (av_audio_fifo_size(m_fifo) >= frameSize || (all && av_audio_fifo_size(m_fifo) > 0)) {
        const int count = std::min(frameSize, av_audio_fifo_size(m_fifo));
        // The frame object is reused, and av_frame_get_buffer needs one that holds no buffers; the
        // settings cleared here are filled in again below.
        av_frame_unref(m_frame.get());
        m_frame->nb_samples = count;
        m_frame->format = AV_SAMPLE_FMT_FLTP;
        m_frame->sample_rate = m_rate;
        av_channel_layout_default(&m_frame->ch_layout, m_channels);
        if (av_frame_get_buffer(m_frame.get(), 0) < 0)
            return E_OUTOFMEMORY;
        av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_frame->data), count);
        m_frame->pts = m_nextPts;
        // Moves on by the samples taken, so frames follow one another without gap or overlap.
        m_nextPts += count;
        if (const HRESULT hr = m_codec->SendFrame(m_frame.get()); FAILED(hr))
            return hr;
        if (const HRESULT hr = Receive(handler); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT AudioEncoder::Receive(const PacketHandler& handler)
{
    for (;;) {
        const HRESULT hr = m_codec->ReceivePacket(m_packet.get());
        if (hr != S_OK)
            return hr == E_PENDING || hr == S_FALSE ? S_OK : hr;
        // Multiplying before dividing keeps the fraction: pts 1024 at 48000 Hz lies 213333 units
        // after m_firstTime. Counting from the start each time keeps rounding errors from adding
        // up.
        const LONGLONG time = m_firstTime + m_packet->pts * kUnitsPerSecond / m_rate;
        const LONGLONG duration = m_packet->duration * kUnitsPerSecond / m_rate;
        const HRESULT handled = handler(*m_packet, time, duration);
        av_packet_unref(m_packet.get());
        if (FAILED(handled))
            return handled;
    }
}

} // namespace Vorlane::Scrivan
