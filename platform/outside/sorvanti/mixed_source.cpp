// The mixed source: binds the record's capture card and its crossbars into
// the graph, routes the crossbars as the record says, takes the card's
// format nearest the wanted one and hands on its video at the wanted rate
// and its sound as PCM.

#include "platform/dshow/interfaces.h"
#include "platform/mmtypes/device_guids.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/outside/sorvanti/filters.h"
#include "platform/outside/sorvanti/front_end.h"

#include <log4cxx/logger.h>

#include <cmath>
#include <limits>

namespace Sorvanti {
namespace {

// Brings a capture card into the filter graph and passes on its video and sound. ConnectFrontEnd
// does the building: it binds the card, walks the crossbars outwards from it, then joins the video
// and sound pins and adds an output for each kind that worked. The wanted size and rate are read
// during that call, so changing them after a successful one has no effect. From then on samples
// arrive in ReceiveOn, which thins the video to the rate grid and sends the sound through the PCM
// converter.
log4cxx::LoggerPtr MixedSourceLog() { return log4cxx::Logger::getLogger("Sorvanti.MixedSource"); }

enum { kVideoIn, kAudioIn };

// Gives null both for a null object and for one without the interface, so callers need a single
// test.
template <class I>
CComPtr<I> As(IUnknown* object)
{
    CComPtr<I> result;
    if (object)
        object->QueryInterface(Com::IidOf<I>(), reinterpret_cast<void**>(&result));
    return result;
}

CComPtr<IPin> OutputOf(IBaseFilter* filter, REFGUID major)
{
    for (CComPtr<IPin>& pin : PinsOf(filter, PINDIR_OUTPUT))
        if (OffersMajorType(pin, major))
            return pin;
    return {};
}

// Sets the capture pin's format nearest width x height (closest area) that
// reaches the rate, at that rate where the format allows it.
HRESULT ChooseFormat(IPin* capture, double rate, int width, int height)
{
    CComPtr<IAMStreamConfig> config = As<IAMStreamConfig>(capture);
    if (!config)
        return S_OK; // the pin's own type stands
    int count = 0, size = 0;
    HRESULT hr = config->GetNumberOfCapabilities(&count, &size);
    if (FAILED(hr) || size < static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)))
        return FAILED(hr) ? hr : E_FAIL;
    AM_MEDIA_TYPE* best = nullptr;
    VIDEO_STREAM_CONFIG_CAPS bestCaps{};
    // Starting at the largest double lets the first readable format win, so best stays null only
    // if none could be read.
    double bestScore[2] = {std::numeric_limits<double>::max(), 0};
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* type = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps{};
        if (FAILED(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps))) || !type)
            continue;
        // The candidate is a copy, so type itself still has to be freed on every way out: when
        // skipped, when beaten, or later as the replaced best.
        const CMediaType candidate(*type);
        const std::optional<VideoLayout> layout = LayoutOf(candidate);
        if (!layout) {
            DeleteMediaType(type);
            continue;
        }
        // For a wanted 720 x 576 (414720), 640 x 480 is off by 107520 and 704 x 576 by 9216, so
        // the latter is nearer.
        const double area = std::fabs(double(layout->width) * layout->height - double(width) * height);
        // Intervals count 100 ns units, so 333333 is about 30 frames a second. An interval of 0
        // counts as no speed, and the format then falls short by the full rate.
        const double fastest = caps.MinFrameInterval > 0 ? 1e7 / static_cast<double>(caps.MinFrameInterval) : 0;
        const double shortfall = rate > fastest ? rate - fastest : 0;
        // The shortfall only breaks ties: a nearer size that is too slow beats a fast one further
        // off. With no size wanted every area scores 0 and speed alone decides; equal scores keep
        // the earlier format.
        const double score[2] = {width || height ? area : 0, shortfall};
        if (score[0] < bestScore[0] || (score[0] == bestScore[0] && score[1] < bestScore[1])) {
            if (best)
                DeleteMediaType(best);
            best = type;
            bestCaps = caps;
            bestScore[0] = score[0];
            bestScore[1] = score[1];
        } else {
            DeleteMediaType(type);
        }
    }
    if (!best)
        return VFW_E_NO_ACCEPTABLE_TYPES;
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(best->pbFormat);
    if (rate > 0) {
        // A wanted rate of 30 gives 333333; a format whose minimum is 400000 raises that to
        // 400000, so the card is asked for 25 rather than for a rate it cannot reach.
        LONGLONG interval = std::llround(1e7 / rate);
        if (bestCaps.MinFrameInterval > 0)
            interval = std::max(interval, bestCaps.MinFrameInterval);
        if (bestCaps.MaxFrameInterval > 0)
            interval = std::min(interval, bestCaps.MaxFrameInterval);
        info->AvgTimePerFrame = interval;
    }
    hr = config->SetFormat(best);
    DeleteMediaType(best);
    return hr;
}

class MixedSourceFilter : public ControlledFrontEnd<IMixedSourceControl> {
public:
    explicit MixedSourceFilter(LPUNKNOWN outer) : ControlledFrontEnd(L"Mixed Source", outer, CLSID_MixedSourceFilter) {}

    HRESULT STDMETHODCALLTYPE GetDevice(DunveyDsUtils::CSystemDevice* device) override
    {
        std::lock_guard<std::mutex> config(m_config);
        return m_device.CopyTo(device);
    }
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetWantVideo(float rate, int width, int height, int flags) override
    {
        // Written as !(rate >= 0) so that NaN is refused too. Zero means no wish, and with rate,
        // width and height all zero ConnectFrontEnd leaves the video out.
        if (!(rate >= 0) || rate > 1000 || width < 0 || height < 0 || width > 8192 || height > 8192)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> config(m_config);
        m_rate = rate;
        m_width = width;
        m_height = height;
        m_flags = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectFrontEnd() override;

    HRESULT CheckInput(int id, const CMediaType* type) override
    {
        if (id == kVideoIn)
            return LayoutOf(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        // The length test has to come before the cast, since a shorter block could not hold the
        // whole structure. The tag must be plain PCM, so an extensible format is refused even when
        // it carries PCM.
        const bool pcm = IsEqualGUID(*type->Type(), MEDIATYPE_Audio) &&
                         IsEqualGUID(*type->FormatType(), FORMAT_WaveFormatEx) &&
                         type->FormatLength() >= sizeof(WAVEFORMATEX) &&
                         reinterpret_cast<const WAVEFORMATEX*>(type->Format())->wFormatTag == WAVE_FORMAT_PCM;
        return pcm ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT ReceiveOn(int id, IMediaSample* sample) override;

private:
    HRESULT RouteCrossbars(IBaseFilter* card);
    HRESULT ConnectVideo(IBaseFilter* card);
    HRESULT ConnectSound(IBaseFilter* card);
    // Holds m_lock for the adding alone, not for the connecting that follows.
    FrontEndInput* NewInput(LPCWSTR name, int id)
    {
        CAutoLock lock(&m_lock);
        return AddInput(name, id);
    }

    double m_rate = 0;
    int m_width = 0, m_height = 0, m_flags = 0;
    bool m_connected = false;
    FrontEndOutput* m_video = nullptr;
    FrontEndOutput* m_audio = nullptr;

    // Streaming, under m_stream.
    WORD m_inBlock = 0;
};

// Works from the card outwards: the first route's crossbar feeds the card, the next one feeds that
// crossbar. A crossbar that cannot be bound or added ends the walk with its error.
HRESULT MixedSourceFilter::RouteCrossbars(IBaseFilter* card)
{
    CComPtr<IBaseFilter> downstream = card;
    for (const DeviceRecord::Route& route : m_device.Routes()) {
        CComPtr<IBaseFilter> bar;
        HRESULT hr = BindDeviceByPath(AM_KSCATEGORY_CROSSBAR, route.path, bar);
        if (SUCCEEDED(hr))
            hr = AddToGraph(bar, L"Crossbar");
        if (FAILED(hr)) {
            LOG4CXX_ERROR(MixedSourceLog(), "RouteCrossbars(): the card's crossbar is not there (0x" << std::hex << hr << ")");
            return hr;
        }
        // Each crossbar output feeds the input of its kind downstream.
        for (CComPtr<IPin>& out : PinsOf(bar, PINDIR_OUTPUT)) {
            for (REFGUID major : {MEDIATYPE_AnalogVideo, MEDIATYPE_AnalogAudio}) {
                if (!OffersMajorType(out, major))
                    continue;
                // Inputs already joined are passed over, so a second output of the same kind looks
                // for a free one. A refused connection is not returned as an error; the next input
                // is tried.
                for (CComPtr<IPin>& in : PinsOf(downstream, PINDIR_INPUT)) {
                    CComPtr<IPin> peer;
                    if (in->ConnectedTo(&peer) == S_OK || !OffersMajorType(in, major))
                        continue;
                    if (SUCCEEDED(hr = ConnectPins(out, in)))
                        break;
                }
            }
        }
        CComPtr<IAMCrossbar> control = As<IAMCrossbar>(bar);
        if (!control)
            return E_NOINTERFACE;
        // Route takes the output index first. A negative index on either side means that no route
        // of this kind is to be set.
        if (route.videoIn >= 0 && route.videoOut >= 0 && FAILED(hr = control->Route(route.videoOut, route.videoIn)))
            return hr;
        if (route.audioIn >= 0 && route.audioOut >= 0 && FAILED(hr = control->Route(route.audioOut, route.audioIn)))
            return hr;
        downstream = bar;
    }
    return S_OK;
}

HRESULT MixedSourceFilter::ConnectVideo(IBaseFilter* card)
{
    CComPtr<IPin> capture = OutputOf(card, MEDIATYPE_Video);
    if (!capture)
        return VFW_E_NOT_FOUND;
    // Set before the pins are joined, so that the connection can be made with the chosen format.
    HRESULT hr = ChooseFormat(capture, m_rate, m_width, m_height);
    if (FAILED(hr))
        return hr;
    FrontEndInput* input = NewInput(L"Video In", kVideoIn);
    if (FAILED(hr = ConnectPins(capture, input)))
        return hr;
    CMediaType type = input->CurrentMediaType();
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.Format());
    // The wanted rate wins, then the card's own, then 30 where the card states none. Type and grid
    // get the same rate: 15 gives an AvgTimePerFrame of 666667, which ReceiveOn uses as the length
    // of a frame.
    const double rate = m_rate > 0 ? m_rate : info->AvgTimePerFrame > 0 ? 1e7 / info->AvgTimePerFrame : 30;
    info->AvgTimePerFrame = std::llround(1e7 / rate);
    CAutoLock lock(&m_lock);
    m_grid.SetRate(rate);
    m_video = AddOutput(L"Video", type);
    return S_OK;
}

HRESULT MixedSourceFilter::ConnectSound(IBaseFilter* card)
{
    CComPtr<IPin> sound = OutputOf(card, MEDIATYPE_Audio);
    if (!sound)
        return VFW_E_NOT_FOUND;
    FrontEndInput* input = NewInput(L"Audio In", kAudioIn);
    HRESULT hr = ConnectPins(sound, input);
    if (FAILED(hr))
        return hr;
    const WAVEFORMATEX in = *reinterpret_cast<const WAVEFORMATEX*>(input->CurrentMediaType().Format());
    const WAVEFORMATEX out = m_wantAudio ? *m_wantAudio : WAVEFORMATEX{in.wFormatTag, in.nChannels, in.nSamplesPerSec,
                                                                         in.nAvgBytesPerSec, in.nBlockAlign,
                                                                         in.wBitsPerSample, 0};
    if (FAILED(hr = m_pcm.Open(in, out)))
        return hr;
    m_inBlock = in.nBlockAlign;
    CMediaType type;
    if (FAILED(hr = CreateAudioMediaType(&out, &type, TRUE)))
        return hr;
    CAutoLock lock(&m_lock);
    // Added last: if a step above fails, m_audio stays null and ReceiveOn discards whatever a
    // connected sound input brings.
    m_audio = AddOutput(L"Audio", type);
    return S_OK;
}

HRESULT MixedSourceFilter::ConnectFrontEnd()
{
    std::lock_guard<std::mutex> config(m_config);
    HRESULT hr = CanConnect();
    // A call after a successful one returns CanConnect's result and builds nothing a second time.
    if (FAILED(hr) || m_connected)
        return hr;
    CComPtr<IBaseFilter> card;
    hr = BindDeviceByPath(CLSID_VideoInputDeviceCategory, m_device.Path(), card);
    if (SUCCEEDED(hr))
        hr = AddToGraph(card, m_device.Name());
    if (FAILED(hr)) {
        LOG4CXX_ERROR(MixedSourceLog(), "ConnectFrontEnd(): the capture card is not there (0x" << std::hex << hr << ")");
        return hr;
    }
    if (FAILED(hr = RouteCrossbars(card)))
        return hr;
    const bool video = m_rate > 0 || m_width > 0 || m_height > 0;
    if (video && FAILED(hr = ConnectVideo(card))) {
        LOG4CXX_ERROR(MixedSourceLog(), "ConnectFrontEnd(): the card's video is refused (0x" << std::hex << hr << ")");
        return hr;
    }
    // Sound is optional beside video; alone it is the point.
    hr = ConnectSound(card);
    if (FAILED(hr) && !video) {
        LOG4CXX_ERROR(MixedSourceLog(), "ConnectFrontEnd(): the card has no usable sound (0x" << std::hex << hr << ")");
        return hr;
    }
    m_connected = true;
    return S_OK;
}

HRESULT MixedSourceFilter::ReceiveOn(int id, IMediaSample* sample)
{
    std::lock_guard<std::mutex> stream(m_stream);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    if (id == kVideoIn) {
        if (!m_video || !data)
            return S_OK;
        const CMediaType& type = m_video->Type();
        // Without a start time the frame has no place on the grid. Dropping still returns S_OK, so
        // the card goes on sending.
        if (length < static_cast<LONG>(type.GetSampleSize()) || !timed) {
            DropSample("ReceiveOn", "a short or untimed frame");
            return S_OK;
        }
        if (!m_grid.Due(start))
            return S_OK;
        const REFERENCE_TIME period = reinterpret_cast<const VIDEOINFOHEADER*>(type.Format())->AvgTimePerFrame;
        // The stop time comes from the output period, not from the card: at 15 frames a second a
        // frame lasts 666667 units even if the card delivers 30.
        m_video->Send(data, type.GetSampleSize(), start, start + period, sample->IsDiscontinuity() == S_OK);
        return S_OK;
    }
    if (!m_audio || !data || m_inBlock == 0)
        return S_OK;
    // The test for 0 above keeps this from dividing by zero. With 4-byte blocks, 19200 bytes pass
    // as 4800 frames and 19202 are dropped.
    if (length % m_inBlock != 0) {
        DropSample("ReceiveOn", "sound of partial blocks");
        return S_OK;
    }
    m_pcm.Deliver(m_audio, data, length / m_inBlock, timed ? start : 0);
    return S_OK;
}

} // namespace

// Stands outside the unnamed namespace so that the module's class table can reach it, while the
// class stays private.
CUnknown* NewMixedSourceFilter(LPUNKNOWN outer, HRESULT* hr) { return NewFilter<MixedSourceFilter>(hr, outer); }

} // namespace Sorvanti
