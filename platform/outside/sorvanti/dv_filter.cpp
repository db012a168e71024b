// The DV front end: binds the record's camcorder into the graph, takes its
// interleaved DV frames and hands on decoded video (YUY2 at the set
// resolution and rate) and the frames' sound as PCM.

#include "platform/av/codec.h"
#include "platform/av/demuxer.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/device_guids.h"
#include "platform/outside/sorvanti/filters.h"
#include "platform/outside/sorvanti/front_end.h"

#include <log4cxx/logger.h>

#include <cstring>

namespace Sorvanti {
namespace {

log4cxx::LoggerPtr DvFilterLog() { return log4cxx::Logger::getLogger("Sorvanti.DvFilter"); }

// The two sample lengths ReceiveOn accepts; the second also tells Lines() that the picture has 576
// lines.
constexpr size_t kNtscFrameBytes = 120000;
constexpr size_t kPalFrameBytes = 144000;
// Used when no sound format was asked for: 48000 samples of 4 bytes make 192000 bytes a second.
const WAVEFORMATEX kDefaultSound{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};

// The decoded picture's size for a resolution code and the frame's lines.
SIZE SizeOf(int resolution, int lines)
{
    // With 480 lines the codes give 720x480, 360x240, 180x120 and 88x60. SetResolution lets
    // through 1000 to 1003, so the default case stands for 1003.
    switch (resolution) {
    case 1000:
        return {720, lines};
    case 1001:
        return {360, lines / 2};
    case 1002:
        return {180, lines / 4};
    default:
        return {88, lines / 8};
    }
}

// Describes uncompressed YUY2 at two bytes per pixel. If the format block cannot be allocated, the
// type comes back without one.
CMediaType Yuy2Type(SIZE size, double rate)
{
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_YUY2);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    const DWORD bytes = static_cast<DWORD>(size.cx * size.cy * 2);
    if (info) {
        // Adding 0.5 rounds to nearest: 30000/1001 frames a second give 333667 units.
        info->AvgTimePerFrame = static_cast<REFERENCE_TIME>(1e7 / rate + 0.5);
        info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info->bmiHeader.biWidth = size.cx;
        info->bmiHeader.biHeight = size.cy;
        info->bmiHeader.biPlanes = 1;
        info->bmiHeader.biBitCount = 16;
        info->bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
        info->bmiHeader.biSizeImage = bytes;
    }
    type.SetSampleSize(bytes);
    return type;
}

// The setters store wishes under m_config, and ConnectFrontEnd turns them into pins. Samples then
// arrive in ReceiveOn, which works under m_stream and feeds the video and sound outputs.
class DvFilter : public ControlledFrontEnd<IDvFilterControl> {
public:
    explicit DvFilter(LPUNKNOWN outer) : ControlledFrontEnd(L"DV Filter", outer, CLSID_DvFilter) {}

    HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
    // Takes effect at the next ConnectFrontEnd. Turning video off makes that call provide a sound
    // output even if no sound format was set.
    HRESULT STDMETHODCALLTYPE SetWantVideo(int want) override
    {
        std::lock_guard<std::mutex> config(m_config);
        m_wantVideo = want != 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetResolution(int resolution) override
    {
        if (resolution < 1000 || resolution > 1003)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> config(m_config);
        m_resolution = resolution;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFrameRate(float rate) override
    {
        // Written as a negation so that NaN is refused along with zero and negative rates.
        if (!(rate > 0) || rate > 1000)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> config(m_config);
        m_rate = rate;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAudioFlags(int flags) override
    {
        std::lock_guard<std::mutex> config(m_config);
        m_audioFlags = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved15() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectFrontEnd() override;
    // Nothing to do here, as ConnectFrontEnd adds the sound output itself.
    HRESULT STDMETHODCALLTYPE PrepareAudio() override
    {
        LOG4CXX_DEBUG(DvFilterLog(), "PrepareAudio(): sound is to be added to the front end");
        return S_OK;
    }

    // DV frames are taken under either major type, interleaved with sound or as video alone, but
    // the subtype must be dvsd.
    HRESULT CheckInput(int, const CMediaType* type) override
    {
        const bool major = IsEqualGUID(*type->Type(), MEDIATYPE_Interleaved) ||
                           IsEqualGUID(*type->Type(), MEDIATYPE_Video);
        return major && IsEqualGUID(*type->Subtype(), MEDIASUBTYPE_dvsd) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT ReceiveOn(int id, IMediaSample* sample) override;

private:
    void StartStreaming() override
    {
        // Restarting the count makes samples without a time begin at 0 again in a new run.
        FrontEndFilter::StartStreaming();
        m_frames = 0;
    }
    int Lines() const;
    HRESULT DeliverVideo(const AVPacket& packet, const Av::StreamInfo& stream, const AVCodecParameters* parameters,
                         REFERENCE_TIME start);

    bool m_wantVideo = true;
    int m_resolution = 1000;
    double m_rate = 30000.0 / 1001;
    int m_audioFlags = 0;
    // These three point to pins that the base class's lists hold, so they must be cleared or
    // replaced when a pin is removed. m_input is set only once the camcorder is connected.
    FrontEndInput* m_input = nullptr;
    FrontEndOutput* m_video = nullptr;
    FrontEndOutput* m_audio = nullptr;

    // Streaming, under m_stream.
    bool m_pcmOpen = false;
    // Opened by the first video packet and then kept for later frames.
    std::unique_ptr<Av::Codec> m_decoder;
    std::unique_ptr<Av::Scaler> m_scaler;
    Av::FramePtr m_decoded = Av::MakeFrame();
    std::vector<BYTE> m_picture;
    LONGLONG m_frames = 0;
};

// Reads the connected input's type, so m_input must be set. A height other than 576 counts as 480,
// and without a usable video format block the sample size decides.
int DvFilter::Lines() const
{
    const CMediaType& type = m_input->CurrentMediaType();
    if (IsEqualGUID(*type.FormatType(), FORMAT_VideoInfo) && type.FormatLength() >= sizeof(VIDEOINFOHEADER))
        return std::abs(reinterpret_cast<const VIDEOINFOHEADER*>(type.Format())->bmiHeader.biHeight) == 576 ? 576
                                                                                                            : 480;
    return type.GetSampleSize() == kPalFrameBytes ? 576 : 480;
}

// Can be called again: the camcorder is bound and connected once, while later calls bring the
// outputs in line with the current settings.
HRESULT DvFilter::ConnectFrontEnd()
{
    std::lock_guard<std::mutex> config(m_config);
    HRESULT hr = CanConnect();
    if (FAILED(hr))
        return hr;
    if (!m_input) {
        CComPtr<IBaseFilter> device;
        hr = BindDeviceByPath(CLSID_VideoInputDeviceCategory, m_device.Path(), device);
        if (FAILED(hr)) {
            LOG4CXX_ERROR(DvFilterLog(), "ConnectFrontEnd(): the camcorder is not there (0x" << std::hex << hr << ")");
            return hr;
        }
        hr = AddToGraph(device, m_device.Name());
        if (FAILED(hr))
            return hr;
        // The interleaved output carries the sound too; the video-only one does not.
        CComPtr<IPin> source;
        // The first pin that fits is kept, and interleaved is tried on the pins before plain video
        // is tried at all.
        for (REFGUID major : {MEDIATYPE_Interleaved, MEDIATYPE_Video})
            for (CComPtr<IPin>& pin : PinsOf(device, PINDIR_OUTPUT))
                if (!source && OffersMajorType(pin, major))
                    source = pin;
        if (!source)
            return VFW_E_NOT_FOUND;
        FrontEndInput* input = nullptr;
        {
            // The lock covers the change to the pin list and is released before the pins are
            // connected.
            CAutoLock lock(&m_lock);
            input = AddInput(L"DV In", 0);
        }
        hr = ConnectPins(source, input);
        if (FAILED(hr)) {
            LOG4CXX_ERROR(DvFilterLog(), "ConnectFrontEnd(): the camcorder's frames are refused (0x" << std::hex << hr
                                                                                                 << ")");
            CAutoLock lock(&m_lock);
            // The plain pointer goes first, since erasing the entry in m_pins destroys the pin.
            // The new pin version tells enumerators that their list is out of date.
            std::erase(m_inputs, input);
            std::erase_if(m_pins, [&](const std::unique_ptr<CBasePin>& p) { return p.get() == input; });
            IncrementPinVersion();
            return hr;
        }
        // Set after success only, so a failed attempt is repeated from the binding on.
        m_input = input;
    }
    // The locks are taken in the order m_config, m_lock, m_stream. Holding m_stream keeps
    // ReceiveOn away while outputs and scaler change.
    CAutoLock lock(&m_lock);
    std::lock_guard<std::mutex> stream(m_stream);
    // An unconnected output is made anew so that its type shows the present resolution and rate. A
    // connected one stays, because its type is already agreed with the filter behind it.
    if (m_wantVideo && m_video && !m_video->IsConnected()) {
        RemoveOutput(m_video);
        m_video = nullptr;
    }
    if (m_wantVideo && !m_video)
        m_video = AddOutput(L"Video", Yuy2Type(SizeOf(m_resolution, Lines()), m_rate));
    m_grid.SetRate(m_rate);
    // The next frame builds a scaler for the size the video output has by then.
    m_scaler.reset();
    // Sound is provided when a format was asked for, and also when video is off, so that the
    // filter has some output.
    const bool wantSound = m_wantAudio || !m_wantVideo;
    if (wantSound && m_audio && !m_audio->IsConnected()) {
        RemoveOutput(m_audio);
        m_audio = nullptr;
    }
    if (wantSound && !m_audio) {
        CMediaType type;
        hr = CreateAudioMediaType(m_wantAudio ? &*m_wantAudio : &kDefaultSound, &type, TRUE);
        if (FAILED(hr))
            return hr;
        m_audio = AddOutput(L"Audio", type);
        // Makes the converter open again for the new output's format.
        m_pcmOpen = false;
    }
    return S_OK;
}

// Takes one DV frame per sample and splits it into picture and sound. Bad samples are dropped and
// S_OK is returned, so one damaged frame does not stop the stream.
HRESULT DvFilter::ReceiveOn(int, IMediaSample* sample)
{
    std::lock_guard<std::mutex> stream(m_stream);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const size_t length = static_cast<size_t>(std::max<LONG>(sample->GetActualDataLength(), 0));
    if (!data || (length != kNtscFrameBytes && length != kPalFrameBytes)) {
        DropSample("ReceiveOn", "a sample that is not one DV frame");
        return S_OK;
    }
    // A sample without a time is placed by its number: with a period of 333667 the fourth frame
    // starts at 1001001.
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop)))
        start = static_cast<REFERENCE_TIME>(m_frames * m_grid.Period());
    // Counts frames that are not delivered too, so the substitute times keep pace with the input.
    ++m_frames;
    // The grid is asked last, and so only about frames a connected video output could take. Sound
    // does not depend on it and goes out for frames whose picture is left out.
    const bool video = m_video && m_video->IsConnected() && m_grid.Due(start);
    const bool sound = m_audio && m_audio->IsConnected();
    if (!video && !sound)
        return S_OK;

    std::unique_ptr<Av::Io> io;
    std::unique_ptr<Av::Demuxer> demuxer;
    Av::DemuxLimits limits;
    // The frame is opened like a small DV file in memory, and probing is limited to its own bytes.
    limits.probeBytes = static_cast<std::int64_t>(length);
    if (FAILED(Av::Io::OpenMemory(data, length, io)) || FAILED(Av::Demuxer::Open(std::move(io), demuxer, nullptr,
                                                                                  limits))) {
        DropSample("ReceiveOn", "a damaged DV frame");
        return S_OK;
    }
    Av::PacketPtr packet = Av::MakePacket();
    HRESULT hr = S_OK;
    while (SUCCEEDED(hr) && demuxer->ReadPacket(packet.get()) == S_OK) {
        // The stream index is checked before use, as it comes out of the parsed data.
        const size_t index = static_cast<size_t>(packet->stream_index);
        if (index >= demuxer->Streams().size()) {
            av_packet_unref(packet.get());
            continue;
        }
        const Av::StreamInfo& info = demuxer->Streams()[index];
        if (video && info.type == AVMEDIA_TYPE_VIDEO) {
            hr = DeliverVideo(*packet, info, demuxer->Parameters(info.index), start);
        } else if (sound && info.type == AVMEDIA_TYPE_AUDIO && info.codec == AV_CODEC_ID_PCM_S16LE &&
                   info.channels >= 1 && info.channels <= 2) {
            // The converter is opened from the first sound packet and stays open for later ones.
            // If that fails, the flag stays false and the next packet tries again.
            if (!m_pcmOpen) {
                const WORD align = static_cast<WORD>(info.channels * 2);
                const WAVEFORMATEX in{WAVE_FORMAT_PCM, static_cast<WORD>(info.channels),
                                      static_cast<DWORD>(info.sampleRate),
                                      static_cast<DWORD>(info.sampleRate) * align, align, 16, 0};
                const WAVEFORMATEX out = *reinterpret_cast<const WAVEFORMATEX*>(m_audio->Type().Format());
                if (FAILED(m_pcm.Open(in, out))) {
                    DropSample("ReceiveOn", "sound of an unusable format");
                    av_packet_unref(packet.get());
                    continue;
                }
                m_pcmOpen = true;
            }
            // Deliver gets a count per channel: 6408 bytes of 16-bit stereo are 1602 samples.
            hr = m_pcm.Deliver(m_audio, packet->data, packet->size / (info.channels * 2), start);
        }
        av_packet_unref(packet.get());
    }
    // A downstream filter that stops taking samples ends only its own stream.
    return S_OK;
}

// Drops a frame that cannot be decoded or scaled and returns S_OK; only the result of Send can end
// the loop in ReceiveOn.
HRESULT DvFilter::DeliverVideo(const AVPacket& packet, const Av::StreamInfo& stream,
                               const AVCodecParameters* parameters, REFERENCE_TIME start)
{
    if (!m_decoder && FAILED(Av::Codec::OpenDecoder(parameters, stream.timeBase, 1, m_decoder))) {
        DropSample("DeliverVideo", "no DV decoder");
        return S_OK;
    }
    // DV frames do not depend on one another, so one packet in should give one picture out at
    // once.
    if (FAILED(m_decoder->SendPacket(&packet)) || m_decoder->ReceiveFrame(m_decoded.get()) != S_OK) {
        DropSample("DeliverVideo", "a DV frame that does not decode");
        return S_OK;
    }
    // The size comes from the output's type and not from m_resolution, which may have changed
    // since the pin was made.
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(m_video->Type().Format());
    const int width = info->bmiHeader.biWidth, height = info->bmiHeader.biHeight;
    if (!m_scaler && FAILED(Av::Scaler::Create({m_decoded->width, m_decoded->height,
                                                static_cast<AVPixelFormat>(m_decoded->format)},
                                               {width, height, AV_PIX_FMT_YUYV422}, m_scaler))) {
        DropSample("DeliverVideo", "a picture that cannot be scaled");
        return S_OK;
    }
    // YUY2 takes two bytes per pixel, 691200 for 720x480. The buffer is kept between frames to
    // spare allocations.
    m_picture.resize(static_cast<size_t>(width) * height * 2);
    std::uint8_t* planes[4] = {m_picture.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {width * 2, 0, 0, 0};
    HRESULT hr = m_scaler->Convert(m_decoded->data, m_decoded->linesize, planes, strides);
    // Released before the result is looked at, so a failed conversion does not keep the picture.
    av_frame_unref(m_decoded.get());
    if (FAILED(hr))
        return S_OK;
    return m_video->Send(m_picture.data(), m_picture.size(), start, start + info->AvgTimePerFrame, false);
}

} // namespace

CUnknown* NewDvFilter(LPUNKNOWN outer, HRESULT* hr) { return NewFilter<DvFilter>(hr, outer); }

} // namespace Sorvanti
