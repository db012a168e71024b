// Converting pictures into the video formats the simulated cameras stream.

#include "platform/devices/frame_formats.h"

#include "platform/av/convert.h"
#include "platform/av/holders.h"
#include "platform/av/kit.h"

#include <algorithm>
#include <cstring>
#include <log4cxx/logger.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Devices {
namespace {

log4cxx::LoggerPtr FrameFormatsLog() { return log4cxx::Logger::getLogger("platform.devices.frame_formats"); }

// The largest side Create and ReadStamp accept. It keeps strides well inside int: an RGB32 row is
// at most 32767 * 4 = 131068 bytes.
constexpr int kMaxSide = 32767;

// BT.601 limited range in 16.16 fixed point; chroma kept unrounded so that
// averages round once.
struct Yuv {
    int y;
    // Signed and without the 128 offset, which Chroma adds after averaging; pure blue has u =
    // 28784 * 255 = 7339920.
    std::int64_t u, v;
};

// Rescales a coefficient for components of 0 to 1 to bytes of 0 to 255 and rounds to nearest. The
// cast truncates toward zero, so negative values need -0.5: Fixed(65.481) is 16829 and
// Fixed(-37.797) is -9714.
constexpr std::int64_t Fixed(double c) { return static_cast<std::int64_t>(c * 65536.0 / 255.0 + (c < 0 ? -0.5 : 0.5)); }

// The rounded coefficients of each chroma row add up to zero (-9714 - 19070 + 28784 for u), so a
// grey pixel has exactly no chroma. White gives (56284 * 255 + 32768) >> 16 = 219, and with the 16
// added y is 235; black gives 16.
Yuv ToYuv(const std::uint8_t* bgra)
{
    const std::int64_t b = bgra[0], g = bgra[1], r = bgra[2];
    const std::int64_t y = Fixed(65.481) * r + Fixed(128.553) * g + Fixed(24.966) * b;
    return Yuv{static_cast<int>(16 + ((y + 32768) >> 16)), Fixed(-37.797) * r + Fixed(-74.203) * g + Fixed(112.0) * b,
               Fixed(112.0) * r + Fixed(-93.786) * g + Fixed(-18.214) * b};
}

// The chroma byte of a sum of count unrounded values.
std::uint8_t Chroma(std::int64_t sum, int count)
{
    // A blue pixel beside a black one averages 7339920 / 2 = 3669960, which rounds to 56 and gives
    // the byte 184.
    const std::int64_t scaled = sum / count;
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(128 + ((scaled + 32768) >> 16), 16, 240));
}

// Where plane rows start: (offset of row 0, stride), with the row order applied.
struct Plane {
    std::size_t offset = 0;
    int stride = 0;
    int rows = 0;
    // Bottom-up storage mirrors each plane by its own row count: in a 480-row NV12 frame, picture
    // row 0 is luma row 479, but chroma row 0 is chroma row 239.
    std::size_t Row(int y, bool bottomUp) const
    {
        return offset + static_cast<std::size_t>(bottomUp ? rows - 1 - y : y) * static_cast<std::size_t>(stride);
    }
};

// Planes of a computed format: packed formats have one.
std::vector<Plane> PlanesOf(Subtype s, int w, int h)
{
    // The planes follow each other without gaps. For 640 x 480 I420, luma takes 307200 bytes, the
    // second plane starts there and the third at 307200 + 76800 = 384000. The halves are exact
    // only for even sides.
    const std::size_t luma = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    switch (s) {
    case Subtype::Rgb32: return {{0, w * 4, h}};
    // Rows are padded to a multiple of four bytes: 5 pixels need 15 bytes and get a stride of 16.
    case Subtype::Rgb24: return {{0, (w * 3 + 3) & ~3, h}};
    case Subtype::Yuy2:
    case Subtype::Uyvy: return {{0, w * 2, h}};
    case Subtype::Nv12: return {{0, w, h}, {luma, w, h / 2}};
    case Subtype::I420:
    case Subtype::Yv12: return {{0, w, h}, {luma, w / 2, h / 2}, {luma + luma / 4, w / 2, h / 2}};
    // The empty list marks a format that is not computed; IsComputed, FrameBytes and ConvertRect
    // rely on it.
    default: return {};
    }
}

// True for all but the RGB formats, so Create holds MJPG and DV to even sides as well.
bool Subsampled(Subtype s) { return s != Subtype::Rgb32 && s != Subtype::Rgb24; }

// At 30000/1001 frames a second, 48 kHz gives 1601.6 samples a frame. The cycle of 1600 + 4 * 1602
// = 8008 is exactly five frames' worth; at 25 frames a second each takes 48000 / 25 = 1920.
void DvAudioPattern(int height, std::uint64_t number, int* samples)
{
    static const int kNtsc[5] = {1600, 1602, 1602, 1602, 1602};
    *samples = height == 480 ? kNtsc[number % 5] : 1920;
}

} // namespace

Subtype SubtypeOf(const std::string& name)
{
    // Compared exactly, case included: dvsd and DVSD are both listed, but Dvsd comes out Unknown.
    static const struct {
        const char* name;
        Subtype subtype;
    } kNames[] = {{"RGB32", Subtype::Rgb32}, {"RGB24", Subtype::Rgb24}, {"YUY2", Subtype::Yuy2},
                  {"UYVY", Subtype::Uyvy},   {"NV12", Subtype::Nv12},   {"I420", Subtype::I420},
                  {"IYUV", Subtype::I420},   {"YV12", Subtype::Yv12},   {"MJPG", Subtype::Mjpg},
                  {"dvsd", Subtype::Dvsd},   {"DVSD", Subtype::Dvsd},   {"HDV", Subtype::Hdv},
                  {"hdv", Subtype::Hdv}};
    for (const auto& n : kNames)
        if (name == n.name)
            return n.subtype;
    return Subtype::Unknown;
}

// Asks for the planes of a 2 x 2 frame, where only their presence matters, not their sizes.
bool IsComputed(Subtype s) { return !PlanesOf(s, 2, 2).empty(); }

// Counts row padding too: a 5 x 2 RGB24 frame is 2 * 16 = 32 bytes.
std::size_t FrameBytes(const StreamFormat& format)
{
    std::size_t total = 0;
    for (const Plane& p : PlanesOf(SubtypeOf(format.subtype), format.width, format.height))
        total += static_cast<std::size_t>(p.stride) * static_cast<std::size_t>(p.rows);
    return total;
}

// Leaves the frame outside the box untouched, which lets Make redraw the stamp alone. The box is
// clamped to the picture while row offsets come from format, so the two must have the same size,
// as FrameMaker keeps them.
void ConvertRect(const Bgra& picture, const RECT& box, const StreamFormat& format, std::uint8_t* frame)
{
    const Subtype s = SubtypeOf(format.subtype);
    const std::vector<Plane> planes = PlanesOf(s, format.width, format.height);
    RECT r{std::max<LONG>(0, box.left), std::max<LONG>(0, box.top), std::min<LONG>(picture.width, box.right),
           std::min<LONG>(picture.height, box.bottom)};
    if (Subsampled(s)) {
        // Neighbouring pixels share chroma, so a box touching one of a pair takes in both: left 7
        // becomes 6, right 9 becomes 10. Otherwise the shared sample would average the wrong
        // pixels.
        r.left &= ~1;
        r.top &= ~1;
        r.right = std::min<LONG>(picture.width, (r.right + 1) & ~1);
        r.bottom = std::min<LONG>(picture.height, (r.bottom + 1) & ~1);
    }
    if (planes.empty() || r.right <= r.left || r.bottom <= r.top)
        return;
    const bool up = format.bottomUp;
    switch (s) {
    case Subtype::Rgb32:
    case Subtype::Rgb24: {
        const int bpp = s == Subtype::Rgb32 ? 4 : 3;
        for (int y = r.top; y < r.bottom; ++y) {
            std::uint8_t* row = frame + planes[0].Row(y, up);
            for (int x = r.left; x < r.right; ++x) {
                const std::uint8_t* p = picture.Pixel(x, y);
                std::uint8_t* o = row + static_cast<std::size_t>(x) * bpp;
                o[0] = p[0];
                o[1] = p[1];
                o[2] = p[2];
                if (bpp == 4)
                    o[3] = 255;
            }
        }
        return;
    }
    case Subtype::Yuy2:
    case Subtype::Uyvy: {
        // Both formats hold two pixels in four bytes and differ only in order: Y0 U Y1 V for YUY2,
        // U Y0 V Y1 for UYVY.
        const bool yFirst = s == Subtype::Yuy2;
        for (int y = r.top; y < r.bottom; ++y) {
            std::uint8_t* row = frame + planes[0].Row(y, up);
            for (int x = r.left; x < r.right; x += 2) {
                const Yuv a = ToYuv(picture.Pixel(x, y)), b = ToYuv(picture.Pixel(x + 1, y));
                std::uint8_t* o = row + static_cast<std::size_t>(x) * 2;
                const std::uint8_t u = Chroma(a.u + b.u, 2), v = Chroma(a.v + b.v, 2);
                if (yFirst) {
                    o[0] = static_cast<std::uint8_t>(a.y), o[1] = u, o[2] = static_cast<std::uint8_t>(b.y), o[3] = v;
                } else {
                    o[0] = u, o[1] = static_cast<std::uint8_t>(a.y), o[2] = v, o[3] = static_cast<std::uint8_t>(b.y);
                }
            }
        }
        return;
    }
    case Subtype::Nv12:
    case Subtype::I420:
    case Subtype::Yv12: {
        // Each step covers a 2 x 2 block: four luma bytes and one U and one V. row1 goes through
        // Row as well, because in a bottom-up frame it lies before row0.
        for (int y = r.top; y < r.bottom; y += 2) {
            std::uint8_t* row0 = frame + planes[0].Row(y, up);
            std::uint8_t* row1 = frame + planes[0].Row(y + 1, up);
            for (int x = r.left; x < r.right; x += 2) {
                const Yuv q[4] = {ToYuv(picture.Pixel(x, y)), ToYuv(picture.Pixel(x + 1, y)),
                                  ToYuv(picture.Pixel(x, y + 1)), ToYuv(picture.Pixel(x + 1, y + 1))};
                row0[x] = static_cast<std::uint8_t>(q[0].y);
                row0[x + 1] = static_cast<std::uint8_t>(q[1].y);
                row1[x] = static_cast<std::uint8_t>(q[2].y);
                row1[x + 1] = static_cast<std::uint8_t>(q[3].y);
                const std::uint8_t u = Chroma(q[0].u + q[1].u + q[2].u + q[3].u, 4);
                const std::uint8_t v = Chroma(q[0].v + q[1].v + q[2].v + q[3].v, 4);
                const int cy = y / 2, cx = x / 2;
                if (s == Subtype::Nv12) {
                    std::uint8_t* c = frame + planes[1].Row(cy, up) + static_cast<std::size_t>(cx) * 2;
                    c[0] = u;
                    c[1] = v;
                } else {
                    // I420 stores the U plane first, YV12 the V plane.
                    const Plane& pu = planes[s == Subtype::I420 ? 1 : 2];
                    const Plane& pv = planes[s == Subtype::I420 ? 2 : 1];
                    frame[pu.Row(cy, up) + static_cast<std::size_t>(cx)] = u;
                    frame[pv.Row(cy, up) + static_cast<std::size_t>(cx)] = v;
                }
            }
        }
        return;
    }
    default:
        return;
    }
}

// An FFmpeg encoder (MJPG or DV) and, for DV, the muxer that interleaves
// the audio into each DIF frame.
struct FrameMaker::Encoder {
    Av::CodecContextPtr video;
    std::unique_ptr<Av::Scaler> scaler;
    Av::FramePtr frame;
    Av::PacketPtr packet;
    // DV
    AVFormatContext* mux = nullptr;
    AVStream* audioStream = nullptr;
    AVStream* videoStream = nullptr;
    // Collects what Write receives; Make empties it before muxing and swaps it out afterwards.
    std::vector<std::uint8_t> muxed;
    // Left and right samples interleaved, for one frame only: Make clears them once used.
    std::vector<std::int16_t> audio;
    std::int64_t audioPts = 0;
    bool headerWritten = false;

    // avformat_free_context does not free a pb supplied by the caller, so that goes first. Its
    // buffer is taken from pb because the library may have replaced the one Create allocated. The
    // null checks let a half-built Encoder go the same way.
    ~Encoder()
    {
        if (mux) {
            if (mux->pb) {
                av_freep(&mux->pb->buffer);
                avio_context_free(&mux->pb);
            }
            avformat_free_context(mux);
        }
    }

    // Output callback of the muxer. A frame can arrive in several pieces, so it appends; returning
    // size reports them all taken. opaque is the Encoder, whose address must not change while the
    // muxer lives; moving the unique_ptr leaves it in place.
    static int Write(void* opaque, std::uint8_t* data, int size)
    {
        auto* self = static_cast<Encoder*>(opaque);
        self->muxed.insert(self->muxed.end(), data, data + size);
        return size;
    }
};

// Defined here because destroying m_encoder needs the complete Encoder, which the header only
// declares.
FrameMaker::~FrameMaker() = default;

// maker is emptied first and filled last, so after a failure it is null.
HRESULT FrameMaker::Create(const StreamFormat& format, std::unique_ptr<FrameMaker>& maker)
{
    maker.reset();
    const Subtype s = SubtypeOf(format.subtype);
    if (s == Subtype::Unknown || s == Subtype::Hdv) {
        LOG4CXX_ERROR(FrameFormatsLog(), "Create(): the format " << format.subtype << " does not stream");
        return E_NOTIMPL;
    }
    // This comes before the DV size check, so DV at 721 x 480 is E_INVALIDARG while 640 x 480 is
    // E_NOTIMPL.
    if (format.width <= 0 || format.height <= 0 || format.width > kMaxSide || format.height > kMaxSide ||
        (Subsampled(s) && (format.width % 2 || format.height % 2)) || format.avgTimePerFrame <= 0) {
        LOG4CXX_ERROR(FrameFormatsLog(), "Create(): no " << format.subtype << " frames of " << format.width << " x "
                                            << format.height << " every " << format.avgTimePerFrame);
        return E_INVALIDARG;
    }
    if (s == Subtype::Dvsd && !(format.width == 720 && (format.height == 480 || format.height == 576))) {
        LOG4CXX_ERROR(FrameFormatsLog(), "Create(): DV frames are 720 x 480 or 720 x 576");
        return E_NOTIMPL;
    }
    std::unique_ptr<FrameMaker> m(new FrameMaker);
    m->m_format = format;
    m->m_subtype = s;
    m->m_picture.Resize(format.width, format.height);
    if (IsComputed(s)) {
        // m_converted has to match m_picture even before the first SetPicture, since Make copies
        // it. Zeros alone would not do: black in limited range is Y 16 with chroma 128. RGB24
        // padding bytes keep the zero from here.
        m->m_converted.assign(FrameBytes(format), 0);
        ConvertRect(m->m_picture, RECT{0, 0, format.width, format.height}, format, m->m_converted.data());
        maker = std::move(m);
        return S_OK;
    }
    Av::Initialize();
    auto e = std::make_unique<Encoder>();
    const bool dv = s == Subtype::Dvsd;
    const AVCodec* codec = avcodec_find_encoder(dv ? AV_CODEC_ID_DVVIDEO : AV_CODEC_ID_MJPEG);
    if (!codec)
        return E_NOTIMPL;
    e->video.reset(avcodec_alloc_context3(codec));
    if (!e->video)
        return E_OUTOFMEMORY;
    AVCodecContext& c = *e->video;
    c.width = format.width;
    c.height = format.height;
    const bool ntsc = format.height == 480;
    // avgTimePerFrame does not enter the encoder's clock: Make numbers frames by count, and MJPG
    // takes a nominal 1/30.
    c.time_base = dv ? (ntsc ? AVRational{1001, 30000} : AVRational{1, 25}) : AVRational{1, 30};
    c.framerate = av_inv_q(c.time_base);
    c.pix_fmt = dv ? (ntsc ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV420P) : AV_PIX_FMT_YUVJ422P;
    c.sample_aspect_ratio = AVRational{1, 1};
    if (!dv) {
        // A fixed quantiser: the quality stays the same and the size of each JPEG varies with the
        // picture.
        c.flags |= AV_CODEC_FLAG_QSCALE;
        c.global_quality = FF_QP2LAMBDA * 2;
        c.qmin = c.qmax = 2;
        c.color_range = AVCOL_RANGE_JPEG;
    }
    // Make expects a packet right after each frame it sends. With frame threads the encoder could
    // hold frames back, and that receive would fail.
    c.thread_count = 1;
    int rc = avcodec_open2(&c, codec, nullptr);
    if (rc < 0) {
        LOG4CXX_ERROR(FrameFormatsLog(), "Create(): the " << format.subtype << " encoder does not open: " << Av::ErrorText(rc));
        return Av::FailureOf(rc);
    }
    HRESULT hr = Av::Scaler::Create({format.width, format.height, AV_PIX_FMT_BGRA},
                                    {format.width, format.height, c.pix_fmt}, e->scaler);
    if (FAILED(hr))
        return hr;
    e->frame = e->scaler->MakeTargetFrame();
    e->packet = Av::MakePacket();
    if (!e->frame || !e->packet)
        return E_OUTOFMEMORY;
    if (dv) {
        rc = avformat_alloc_output_context2(&e->mux, nullptr, "dv", nullptr);
        if (rc < 0 || !e->mux)
            return Av::FailureOf(rc);
        e->videoStream = avformat_new_stream(e->mux, nullptr);
        e->audioStream = avformat_new_stream(e->mux, nullptr);
        if (!e->videoStream || !e->audioStream)
            return E_OUTOFMEMORY;
        avcodec_parameters_from_context(e->videoStream->codecpar, &c);
        e->videoStream->time_base = c.time_base;
        AVCodecParameters* a = e->audioStream->codecpar;
        a->codec_type = AVMEDIA_TYPE_AUDIO;
        a->codec_id = AV_CODEC_ID_PCM_S16LE;
        a->sample_rate = 48000;
        av_channel_layout_default(&a->ch_layout, 2);
        a->format = AV_SAMPLE_FMT_S16;
        e->audioStream->time_base = AVRational{1, 48000};
        auto* buffer = static_cast<unsigned char*>(av_malloc(1 << 16));
        // The muxer writes into muxed through Encoder::Write instead of a file. This must be in
        // place before avformat_write_header, which may already write.
        e->mux->pb = avio_alloc_context(buffer, 1 << 16, 1, e.get(), nullptr, &Encoder::Write, nullptr);
        if (!e->mux->pb)
            return E_OUTOFMEMORY;
        rc = avformat_write_header(e->mux, nullptr);
        if (rc < 0) {
            LOG4CXX_ERROR(FrameFormatsLog(), "Create(): the DV muxer does not start: " << Av::ErrorText(rc));
            return Av::FailureOf(rc);
        }
        e->headerWritten = true;
    }
    m->m_encoder = std::move(e);
    maker = std::move(m);
    return S_OK;
}

// A picture of another size is ignored and the former one stays. Computed formats are converted in
// full here, once per picture; encoded ones in Make, for each frame.
void FrameMaker::SetPicture(const Bgra& picture)
{
    if (picture.width != m_format.width || picture.height != m_format.height)
        return;
    m_picture = picture;
    if (IsComputed(m_subtype))
        ConvertRect(m_picture, RECT{0, 0, m_format.width, m_format.height}, m_format, m_converted.data());
}

// Replaces samples an earlier call left unused. Computed formats have no encoder and drop them.
void FrameMaker::SetDvAudio(const std::vector<std::int16_t>& samples)
{
    if (m_encoder)
        m_encoder->audio = samples;
}

int FrameMaker::DvAudioSamples(std::uint64_t number) const
{
    if (m_subtype != Subtype::Dvsd)
        return 0;
    int samples = 0;
    DvAudioPattern(m_format.height, number, &samples);
    return samples;
}

// With 480 lines, frame 7 starts at 8008 for the first cycle plus 1600 + 1602 for frames 5 and 6,
// which is 11210. With 576 lines it starts at 7 * 1920 = 13440.
std::int64_t FrameMaker::DvAudioFirstSample(std::uint64_t number) const
{
    if (m_subtype != Subtype::Dvsd)
        return 0;
    // Whole cycles of five frames, then the frames before number in its cycle.
    std::int64_t first = 0;
    for (std::uint64_t k = 0; k < 5; ++k)
        first += DvAudioSamples(k);
    first *= static_cast<std::int64_t>(number / 5);
    for (std::uint64_t k = number - number % 5; k < number; ++k)
        first += DvAudioSamples(k);
    return first;
}

// m_made counts the frames given out and so numbers the next one: it is the encoder's pts and
// picks the DV audio length. It goes up only on success.
HRESULT FrameMaker::Make(std::uint32_t stamp, std::vector<std::uint8_t>& out)
{
    const RECT box{kStampX, kStampY, kStampX + kStampWidth, kStampY + kStampHeight};
    if (IsComputed(m_subtype)) {
        // Only the stamp's box changes: drawn on a copy of its pixels.
        out = m_converted;
        Bgra& p = m_picture;
        // In a picture smaller than the stamp's box the saved area shrinks, if need be to nothing,
        // so the copies stay inside the picture.
        const int top = std::min<int>(box.top, p.height), bottom = std::min<int>(box.bottom, p.height);
        const int left = std::min<int>(box.left, p.width), right = std::min<int>(box.right, p.width);
        const std::size_t span = static_cast<std::size_t>(right - left) * 4;
        std::vector<std::uint8_t> saved(span * static_cast<std::size_t>(std::max(0, bottom - top)));
        for (int y = top; y < bottom; ++y)
            std::memcpy(saved.data() + span * (y - top), p.Pixel(left, y), span);
        DrawStamp(p, kStampX, kStampY, stamp);
        ConvertRect(p, box, m_format, out.data());
        // Puts the covered pixels back, so m_picture carries no stamp into the next frame.
        for (int y = top; y < bottom; ++y)
            std::memcpy(p.Pixel(left, y), saved.data() + span * (y - top), span);
        ++m_made;
        return S_OK;
    }
    Encoder& e = *m_encoder;
    Bgra stamped = m_picture;
    DrawStamp(stamped, kStampX, kStampY, stamp);
    const std::uint8_t* source[4] = {stamped.bytes.data(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {stamped.width * 4, 0, 0, 0};
    // The encoder may still hold the last frame's buffers; in that case this allocates new ones,
    // so that Convert does not overwrite data in use.
    if (av_frame_make_writable(e.frame.get()) < 0)
        return E_OUTOFMEMORY;
    HRESULT hr = e.scaler->Convert(source, sourceStride, e.frame->data, e.frame->linesize);
    if (FAILED(hr))
        return hr;
    e.frame->pts = static_cast<std::int64_t>(m_made);
    int rc = avcodec_send_frame(e.video.get(), e.frame.get());
    if (rc >= 0)
        rc = avcodec_receive_packet(e.video.get(), e.packet.get());
    if (rc < 0) {
        LOG4CXX_ERROR(FrameFormatsLog(), "Make(): the " << m_format.subtype << " encoder failed: " << Av::ErrorText(rc));
        return Av::FailureOf(rc);
    }
    if (!e.mux) {
        out.assign(e.packet->data, e.packet->data + e.packet->size);
        av_packet_unref(e.packet.get());
        ++m_made;
        return S_OK;
    }
    // DV: this frame's audio first (silence when none was given), then the
    // video; the muxer gives out one DIF frame.
    const int samples = DvAudioSamples(m_made);
    // Two values per sample: 1602 samples make 3204 values, or 6408 bytes. Audio that is too short
    // ends in silence, and any excess is cut off.
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(samples) * 2, 0);
    std::copy_n(e.audio.begin(), std::min(e.audio.size(), pcm.size()), pcm.begin());
    e.audio.clear();
    Av::PacketPtr audio = Av::MakePacket();
    if (!audio || av_new_packet(audio.get(), static_cast<int>(pcm.size() * 2)) < 0)
        return E_OUTOFMEMORY;
    std::memcpy(audio->data, pcm.data(), pcm.size() * 2);
    audio->stream_index = e.audioStream->index;
    audio->pts = audio->dts = e.audioPts;
    audio->duration = samples;
    e.audioPts += samples;
    e.muxed.clear();
    rc = av_write_frame(e.mux, audio.get());
    if (rc >= 0) {
        e.packet->stream_index = e.videoStream->index;
        // Writing the header may change a stream's time base, hence the rescaling from the
        // encoder's.
        av_packet_rescale_ts(e.packet.get(), e.video->time_base, e.videoStream->time_base);
        rc = av_write_frame(e.mux, e.packet.get());
    }
    av_packet_unref(e.packet.get());
    // Pushes the bytes still in the I/O buffer on to Write; without it muxed could lack the end of
    // the frame.
    avio_flush(e.mux->pb);
    if (rc < 0 || e.muxed.empty()) {
        LOG4CXX_ERROR(FrameFormatsLog(), "Make(): the DV muxer gave no frame: " << Av::ErrorText(rc));
        return rc < 0 ? Av::FailureOf(rc) : E_FAIL;
    }
    // The old storage of out moves into muxed, where the next call clears and reuses it.
    out.swap(e.muxed);
    ++m_made;
    return S_OK;
}

bool ReadStamp(const std::uint8_t* data, std::size_t size, const StreamFormat& format, std::uint32_t* value)
{
    const Subtype s = SubtypeOf(format.subtype);
    const int w = format.width, h = format.height;
    if (!data || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
        return false;
    if (IsComputed(s)) {
        // With a whole frame present, the row offsets worked out below stay inside data.
        if (size < FrameBytes(format))
            return false;
        const Plane luma = PlanesOf(s, w, h).front();
        return ReadStampWith(w, h, [&](int x, int y) -> int {
            const std::uint8_t* row = data + luma.Row(y, format.bottomUp);
            switch (s) {
            // RGB has no luma byte, so the mean of the three channels serves: 0 for black, 255 for
            // white.
            case Subtype::Rgb32: return (row[x * 4] + row[x * 4 + 1] + row[x * 4 + 2]) / 3;
            case Subtype::Rgb24: return (row[x * 3] + row[x * 3 + 1] + row[x * 3 + 2]) / 3;
            case Subtype::Yuy2: return row[x * 2];
            case Subtype::Uyvy: return row[x * 2 + 1];
            default: return row[x];
            }
        }, value);
    }
    if (s != Subtype::Mjpg && s != Subtype::Dvsd)
        return false;
    // Compressed: decoded, then read from the luma plane.
    Av::Initialize();
    const AVCodec* codec = avcodec_find_decoder(s == Subtype::Mjpg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_DVVIDEO);
    Av::CodecContextPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    Av::PacketPtr packet = Av::MakePacket();
    Av::FramePtr frame = Av::MakeFrame();
    // The limit keeps the cast to int in range and leaves room for the padding av_new_packet adds.
    if (!context || !packet || !frame || size > static_cast<std::size_t>(INT32_MAX - 64))
        return false;
    // With frame threads the decoder could ask for more input before giving out its first frame,
    // and there is only one packet.
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0 || av_new_packet(packet.get(), static_cast<int>(size)) < 0)
        return false;
    // A decoder may read a little past its input, so the data moves into a packet with padding
    // behind it.
    std::memcpy(packet->data, data, size);
    if (avcodec_send_packet(context.get(), packet.get()) < 0 || avcodec_receive_frame(context.get(), frame.get()) < 0)
        return false;
    // Sizes come from the decoded frame, not from format, and bottomUp plays no part here: row 0
    // is the top one.
    const int fw = frame->width, fh = frame->height;
    // Black and white lie either side of 128 in either luma range.
    return ReadStampWith(fw, fh, [&](int x, int y) -> int {
        return frame->data[0][static_cast<std::ptrdiff_t>(y) * frame->linesize[0] + x];
    }, value);
}

} // namespace Devices
