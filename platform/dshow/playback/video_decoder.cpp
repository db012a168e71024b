// The video decoder: compressed video (H.264, WMV1/2, MJPG, DV) through
// libavcodec's send/receive model into its native picture format first,
// then RGB32 and RGB24 by libswscale.

#include "platform/av/codec.h"
#include "platform/com/comptr.h"
#include "platform/av/convert.h"
#include "platform/av/formats.h"
#include "platform/av/timebase.h"
#include "platform/dshow/playback/playback_internal.h"
#include "platform/dshow/playback/packet_decoder.h"
#include "platform/dshow/playback/picture_allocator.h"

#include <log4cxx/logger.h>

#include <cstring>

namespace DShow {
namespace {

log4cxx::LoggerPtr VideoDecoderLog() { return log4cxx::Logger::getLogger("DShow.VideoDecoder"); }

// ParametersOfType tests the mapped codec id against this list as well, so a subtype that maps to
// some other codec is still refused.
constexpr AVCodecID kDecoders[] = {AV_CODEC_ID_H264, AV_CODEC_ID_WMV1, AV_CODEC_ID_WMV2, AV_CODEC_ID_MJPEG,
                                   AV_CODEC_ID_DVVIDEO};

// The decoder's codec parameters of a compressed video type; false when the
// type is none of the whitelisted codecs or its size passes the limits.
bool ParametersOfType(const CMediaType& type, AVCodecParameters& p, REFERENCE_TIME& frameTime)
{
    if (!IsEqualGUID(*type.Type(), MEDIATYPE_Video))
        return false;
    const BITMAPINFOHEADER* header = nullptr;
    const BYTE* extra = nullptr;
    std::size_t extraBytes = 0;
    // H.264 comes in an MPEG2VIDEOINFO, whose sequence header holds the codec's extra bytes with
    // their own count. The other codecs use a VIDEOINFOHEADER and append such bytes to the bitmap
    // header.
    if (IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_H264)) {
        const MPEG2VIDEOINFO* info = type.Mpeg2VideoInfo();
        if (!info)
            return false;
        header = &info->hdr.bmiHeader;
        frameTime = info->hdr.AvgTimePerFrame;
        extra = reinterpret_cast<const BYTE*>(info->dwSequenceHeader);
        extraBytes = info->cbSequenceHeader;
        p.codec_id = AV_CODEC_ID_H264;
    } else {
        const VIDEOINFOHEADER* info = type.VideoInfo();
        if (!info)
            return false;
        header = &info->bmiHeader;
        frameTime = info->AvgTimePerFrame;
        // A biSize above the 40 bytes of BITMAPINFOHEADER means that codec bytes follow it. The
        // count is cut to what the format block holds: with 88 bytes up to the end of the bitmap
        // header, a biSize of 60 in a 90-byte block asks for 20 bytes and gets 2.
        if (header->biSize > sizeof(BITMAPINFOHEADER)) {
            extra = reinterpret_cast<const BYTE*>(header) + sizeof(BITMAPINFOHEADER);
            extraBytes = std::min<std::size_t>(header->biSize - sizeof(BITMAPINFOHEADER),
                                               type.FormatLength() - offsetof(VIDEOINFOHEADER, bmiHeader) -
                                                   sizeof(BITMAPINFOHEADER));
        }
        p.codec_id = Av::VideoCodecOfSubtype(*type.Subtype());
    }
    if (std::find(std::begin(kDecoders), std::end(kDecoders), p.codec_id) == std::end(kDecoders))
        return false;
    // Widened to 64 bits before the sign change, since the lowest 32-bit value has no positive
    // counterpart. A negative height marks top-down rows, so -480 counts as 480; the 64-bit value
    // also keeps the width by height product from overflowing.
    const std::int64_t height = header->biHeight < 0 ? -std::int64_t{header->biHeight} : header->biHeight;
    if (header->biWidth <= 0 || height <= 0 || header->biWidth > Detail::kMaxSide || height > Detail::kMaxSide ||
        header->biWidth * height > Detail::kMaxPixels)
        return false;
    p.codec_type = AVMEDIA_TYPE_VIDEO;
    p.width = header->biWidth;
    p.height = static_cast<int>(height);
    if (extraBytes) {
        // libavcodec's readers may run past the end of the extra data, so it needs the zeroed
        // padding. The block belongs to p and goes with avcodec_parameters_free. A failed
        // allocation answers false, as an unsuitable type does.
        p.extradata = static_cast<std::uint8_t*>(av_mallocz(extraBytes + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!p.extradata)
            return false;
        std::memcpy(p.extradata, extra, extraBytes);
        p.extradata_size = static_cast<int>(extraBytes);
    }
    return true;
}

// avcodec_parameters_free wants the address of a pointer, so it gets that of the local copy. It
// frees the extradata along with the structure.
struct ParametersFree {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersFree>;

// Native layouts the decoders give, as subtypes.
AVPixelFormat NativeFormat(AVCodecID codec)
{
    // Chosen from the codec alone, before a frame has been decoded. A stream that decodes to
    // another layout still works, because DeliverFrame builds its scaler from the format of the
    // frame itself.
    return codec == AV_CODEC_ID_DVVIDEO ? AV_PIX_FMT_YUV411P : codec == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
}

class VideoDecoder;

// The output: in the decoder's native layout it offers its own allocator,
// read-only, whose samples can carry the decoded pictures themselves.
class VideoDecoderOutput : public CTransformOutputPin {
public:
    VideoDecoderOutput(VideoDecoder* filter, HRESULT* hr);

    HRESULT DecideAllocator(IMemInputPin* input, IMemAllocator** allocator) override;
    HRESULT BreakConnect() override
    {
        // The reference held for Pictures() ends with the connection it was made for.
        m_pictures.Release();
        return CTransformOutputPin::BreakConnect();
    }

    // The allocator of the samples, when it is the one that carries pictures.
    Detail::PictureAllocator* Pictures()
    {
        // Cast to IMemAllocator first, so that both sides compare the same interface pointer. Null
        // tells CarryPicture that the samples in use have buffers of their own and need a copy.
        return m_pictures && m_pAllocator == static_cast<IMemAllocator*>(m_pictures.p) ? m_pictures.p : nullptr;
    }

private:
    VideoDecoder* m_decoder;
    CComPtr<Detail::PictureAllocator> m_pictures;
};

// Types are parsed afresh from the input's media type at each negotiation step, so no cached copy
// can go stale. StartStreaming then fixes the size, output format and frame time that DeliverFrame
// works with until the next start.
class VideoDecoder : public Detail::PacketDecoder {
public:
    VideoDecoder(LPUNKNOWN outer, HRESULT*) : PacketDecoder(L"Video Decoder", outer, CLSID_VorlaneVideoDecoder, VideoDecoderLog()) {}

    // Whether type is the native layout of the input's codec (offered first, when there is one).
    bool IsNative(const CMediaType& type) const
    {
        // RGB32 and RGB24 are in the list regardless, so a third entry means that a native subtype
        // was put in front.
        const std::vector<GUID> subtypes = OutputSubtypes();
        return subtypes.size() > 2 && IsEqualGUID(subtypes.front(), *type.Subtype());
    }

    // The parameters are parsed just for the verdict and freed on return; StartStreaming parses
    // the type again for the codec.
    HRESULT CheckInputType(const CMediaType* type) override
    {
        AVCodecParameters* raw = avcodec_parameters_alloc();
        if (!raw)
            return E_OUTOFMEMORY;
        ParametersPtr p(raw);
        REFERENCE_TIME frameTime = 0;
        return ParametersOfType(*type, *p, frameTime) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    // Offered: the native layout when it has a subtype, then RGB32, RGB24.
    std::vector<GUID> OutputSubtypes() const
    {
        std::vector<GUID> subtypes;
        // Without a connected input there is no codec to name a native layout, and the list holds
        // the two RGB subtypes. A failed allocation has the same effect here.
        if (m_pInput->IsConnected()) {
            AVCodecParameters* raw = avcodec_parameters_alloc();
            ParametersPtr p(raw);
            REFERENCE_TIME frameTime = 0;
            if (p && ParametersOfType(m_pInput->CurrentMediaType(), *p, frameTime))
                if (auto native = Av::SubtypeOfPixelFormat(NativeFormat(p->codec_id), true))
                    subtypes.push_back(*native);
        }
        subtypes.push_back(MEDIASUBTYPE_RGB32);
        subtypes.push_back(MEDIASUBTYPE_RGB24);
        return subtypes;
    }

    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (!m_pInput->IsConnected())
            return E_UNEXPECTED;
        if (position < 0)
            return E_INVALIDARG;
        const std::vector<GUID> subtypes = OutputSubtypes();
        // With a native subtype, positions 0, 1 and 2 give native, RGB32 and RGB24, and 3 ends the
        // enumeration. The end is a success code, so callers must compare the value and not just
        // test for failure.
        if (position >= static_cast<int>(subtypes.size()))
            return VFW_S_NO_MORE_ITEMS;
        AVCodecParameters* raw = avcodec_parameters_alloc();
        ParametersPtr p(raw);
        REFERENCE_TIME frameTime = 0;
        if (!p || !ParametersOfType(m_pInput->CurrentMediaType(), *p, frameTime))
            return E_UNEXPECTED;
        return Detail::MakePictureType(subtypes[static_cast<std::size_t>(position)], p->width, p->height, frameTime,
                                       *type);
    }

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        AVCodecParameters* raw = avcodec_parameters_alloc();
        ParametersPtr p(raw);
        REFERENCE_TIME frameTime = 0;
        if (!p || !ParametersOfType(*in, *p, frameTime))
            return VFW_E_TYPE_NOT_ACCEPTED;
        int width = 0, height = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        // The filter converts the layout but not the size, so both sides must have the same width
        // and height.
        if (!Detail::PictureOfType(*out, width, height, format) || width != p->width || height != p->height)
            return VFW_E_TYPE_NOT_ACCEPTED;
        const std::vector<GUID> subtypes = OutputSubtypes();
        for (const GUID& subtype : subtypes)
            if (IsEqualGUID(subtype, *out->Subtype()))
                return S_OK;
        return VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        // VideoDecoderOutput::DecideAllocator calls this too, so the picture allocator gets the
        // same sizes as an ordinary one.
        return Detail::SetBufferProperties(allocator, request, 2,
                                           static_cast<long>(m_pOutput->CurrentMediaType().GetSampleSize()));
    }

    HRESULT StartStreaming() override
    {
        AVCodecParameters* raw = avcodec_parameters_alloc();
        ParametersPtr p(raw);
        REFERENCE_TIME frameTime = 0;
        if (!p || !ParametersOfType(m_pInput->CurrentMediaType(), *p, frameTime))
            return E_UNEXPECTED;
        // Fills the size and format that DeliverFrame holds every frame against.
        if (!Detail::PictureOfType(m_pOutput->CurrentMediaType(), m_width, m_height, m_outputFormat))
            return E_UNEXPECTED;
        m_frameTime = frameTime;
        // The types may have changed since the last run. The first frame makes a new scaler, once
        // its real format is known.
        m_scaler.reset();
        m_scalerInput = AV_PIX_FMT_NONE;
        return OpenCodec(p.get(), DecoderThreads());
    }
    HRESULT StopStreaming() override
    {
        CloseCodec();
        m_scaler.reset();
        return S_OK;
    }

protected:
    // CarryPicture casts the output pin to VideoDecoderOutput without a check, so this must go on
    // making that type.
    CTransformOutputPin* CreateOutputPin(HRESULT* hr) override { return new VideoDecoderOutput(this, hr); }

private:
    static int DecoderThreads()
    {
        // A positive count set through Testing wins, even in a thread sanitizer build. Otherwise 0
        // is passed on, which libavcodec takes as leave to choose the count itself.
        if (const int chosen = Testing::g_decoderThreads; chosen > 0)
            return chosen;
#if defined(__SANITIZE_THREAD__)
        return 1;
#else
        return 0;
#endif
    }

    HRESULT DeliverFrame(const AVFrame& frame) override
    {
        // The buffers and the scaler fit the connected size alone. S_OK lets the stream go on
        // after the dropped frame.
        if (frame.width != m_width || frame.height != m_height) {
            Warn("DeliverFrame(): a frame of another size is dropped", VFW_E_INVALIDMEDIATYPE);
            return S_OK;
        }
        const AVPixelFormat input = static_cast<AVPixelFormat>(frame.format);
        // Made at the first frame, and again when the decoder changes its pixel format in
        // mid-stream.
        if (!m_scaler || m_scalerInput != input) {
            m_scaler.reset();
            if (FAILED(Av::Scaler::Create({m_width, m_height, input}, {m_width, m_height, m_outputFormat}, m_scaler)))
                return E_FAIL;
            m_scalerInput = input;
        }
        IMediaSample* out = nullptr;
        // The best-effort time comes first and pts stands in for it. With neither, the frame goes
        // out untimed and the stop computed below is not used.
        REFERENCE_TIME start = frame.best_effort_timestamp != Av::kNoTime ? frame.best_effort_timestamp : frame.pts;
        // At least one unit long, so a type without a frame time still gives a stop after its
        // start.
        REFERENCE_TIME stop = start + std::max<REFERENCE_TIME>(m_frameTime, 1);
        const bool timed = start != Av::kNoTime;
        // Times are relative to the segment start. With 333667 units a frame, a start of -400000
        // stops at -66333 and is dropped, while -200000 stops at 133667 and is delivered.
        if (timed && stop <= 0)
            return S_OK; // before the segment: decoded only to reach the frames after

        // A sample obtained here carries a reference, which each path below has to release.
        HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, timed ? &start : nullptr, timed ? &stop : nullptr, 0);
        if (FAILED(hr))
            return hr;
        const long bytes = static_cast<long>(m_pOutput->CurrentMediaType().GetSampleSize());
        // Carrying the decoded picture saves the copy; when it is refused, the scaler writes into
        // the sample's own buffer.
        if (!CarryPicture(frame, out, bytes)) {
            BYTE* buffer = nullptr;
            out->GetPointer(&buffer);
            std::uint8_t* planes[4] = {};
            int strides[4] = {};
            if (!Detail::PicturePlanes(m_outputFormat, m_width, m_height, buffer, out->GetSize(), planes, strides)) {
                out->Release();
                return E_FAIL;
            }
            m_scaler->Convert(frame.data, frame.linesize, planes, strides);
        }
        out->SetActualDataLength(bytes);
        out->SetTime(timed ? &start : nullptr, timed ? &stop : nullptr);
        // A decoded picture depends on no earlier sample, so a receiver can start at it.
        out->SetSyncPoint(TRUE);
        hr = m_pOutput->Deliver(out);
        out->Release();
        return hr;
    }

    // The frame itself as the sample's buffer, where its planes lie as the
    // sample's would; false to copy it.
    bool CarryPicture(const AVFrame& frame, IMediaSample* out, long bytes)
    {
        Detail::PictureAllocator* pictures = static_cast<VideoDecoderOutput*>(m_pOutput)->Pictures();
        // The picture must lie in one buffer with bytes of room from its first plane. A 640x480
        // frame in 4:2:0 needs 307200 + 2 * 76800 = 460800. A second buffer means that the planes
        // are separate allocations.
        if (!pictures || frame.format != m_outputFormat || !frame.buf[0] || frame.buf[1] ||
            frame.data[0] < frame.buf[0]->data || frame.data[0] + bytes > frame.buf[0]->data + frame.buf[0]->size)
            return false;
        std::uint8_t* planes[4] = {};
        int strides[4] = {};
        if (!Detail::PicturePlanes(m_outputFormat, m_width, m_height, frame.data[0], bytes, planes, strides))
            return false;
        // The receiver works out planes and strides from the media type alone, so the frame must
        // match that layout exactly. A 640 wide frame with rows padded to 704 bytes fails here and
        // is copied.
        for (int i = 0; i < 4; ++i)
            if (planes[i] && (planes[i] != frame.data[i] || strides[i] != frame.linesize[i]))
                return false;
        return pictures->Carry(out, frame, bytes);
    }

    std::unique_ptr<Av::Scaler> m_scaler;
    // The format m_scaler was built for; DeliverFrame compares it with that of the next frame.
    AVPixelFormat m_scalerInput = AV_PIX_FMT_NONE;
    AVPixelFormat m_outputFormat = AV_PIX_FMT_NONE;
    int m_width = 0, m_height = 0;
    REFERENCE_TIME m_frameTime = 0;
};

VideoDecoderOutput::VideoDecoderOutput(VideoDecoder* filter, HRESULT* hr)
    : CTransformOutputPin(L"Transform output pin", filter, hr, L"XForm Out"), m_decoder(filter)
{
}

// Tries the picture allocator first when the connected type is native, and falls back to the base
// class if it cannot be made, sized or agreed on with the receiver.
HRESULT VideoDecoderOutput::DecideAllocator(IMemInputPin* input, IMemAllocator** allocator)
{
    m_pictures.Release();
    if (!input || !allocator)
        return E_POINTER;
    if (m_decoder->IsNative(m_mt) && SUCCEEDED(Detail::PictureAllocator::Create(&m_pictures))) {
        // Zeroed because the result of GetAllocatorRequirements is not checked; a receiver without
        // requirements leaves the zeros.
        ALLOCATOR_PROPERTIES requested{};
        input->GetAllocatorRequirements(&requested);
        // TRUE announces read-only samples. The decoder may still predict later frames from a
        // picture it has given out, so a receiver must not write into it.
        if (SUCCEEDED(DecideBufferSize(m_pictures, &requested)) && SUCCEEDED(input->NotifyAllocator(m_pictures, TRUE))) {
            // The caller's pointer owns a reference: the old allocator's is given up and one is
            // added for the new, while m_pictures keeps its own.
            if (*allocator)
                (*allocator)->Release();
            *allocator = m_pictures;
            (*allocator)->AddRef();
            return S_OK;
        }
        m_pictures.Release();
    }
    return CTransformOutputPin::DecideAllocator(input, allocator);
}

} // namespace

namespace Testing {
// Takes effect at the next StartStreaming; zero or less restores the default choice.
void SetVideoDecoderThreads(int threads) { g_decoderThreads = threads; }
} // namespace Testing

namespace Detail {
CUnknown* CreateVideoDecoder(LPUNKNOWN outer, HRESULT* hr) { return new (std::nothrow) VideoDecoder(outer, hr); }
} // namespace Detail

} // namespace DShow
