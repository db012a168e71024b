// The video device filter: a camera, analog card, DV or HDV camcorder of the
// device model, streaming the model's pictures in stream time.

#include "platform/dshow/capture/device_pins.h"

#include "platform/devices/producer.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace DShow::Capture {
namespace {

log4cxx::LoggerPtr VideoDeviceLog() { return log4cxx::Logger::getLogger("DShow.Capture.VideoDevice"); }

// 10,000,000 units of 100 ns times 1001 / 30000 is 333666.67, rounded up here, while the whole
// rates in CapsOf() are cut down.
constexpr REFERENCE_TIME kNtscFrame = 333667; // 30000/1001 fps

std::string Hex(HRESULT hr)
{
    // "0x", eight digits and the terminator take 11 bytes, so no HRESULT is truncated.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// One format of the model with its rates as intervals: the first rate is the default.
struct FormatCaps {
    Devices::StreamFormat format; // at the default interval
    // Intervals run against rates: the fastest rate gives minInterval and the slowest gives
    // maxInterval.
    REFERENCE_TIME minInterval = 0;
    REFERENCE_TIME maxInterval = 0;
    CMediaType type;
    VIDEO_STREAM_CONFIG_CAPS caps{};
};

// Turns the model's formats into entries in the model's order. A format that MakeVideoType()
// refuses is logged and left out, so the entries after it move down one index.
std::vector<FormatCaps> CapsOf(const Devices::Function& function, const Devices::Device& device)
{
    // A copy, so that the fallback below can be added without touching the model. A function that
    // lists no formats still gets a pin with one entry.
    std::vector<Devices::VideoFormat> formats = function.videoFormats;
    if (formats.empty())
        formats.push_back(device.kind == Devices::Kind::Analog ? Devices::VideoFormat{"YUY2", 720, 480, {30}}
                                                               : Devices::VideoFormat{"YUY2", 640, 480, {30, 15}});
    std::vector<FormatCaps> result;
    for (const Devices::VideoFormat& f : formats) {
        FormatCaps entry;
        // A rate of zero would divide by zero below and a negative one would give a negative
        // interval, so both are dropped. If nothing is left, the format runs at 30 fps.
        std::vector<int> rates;
        for (int fps : f.fps)
            if (fps > 0)
                rates.push_back(fps);
        if (rates.empty())
            rates.push_back(30);
        // The rates are searched and not sorted, because their order carries the default. For {30,
        // 15} the default and the minimum are 333333 and the maximum is 666666.
        const int fastest = *std::max_element(rates.begin(), rates.end());
        const int slowest = *std::min_element(rates.begin(), rates.end());
        entry.format = {f.subtype, f.width, f.height, UNITS / rates.front(), false};
        entry.minInterval = UNITS / fastest;
        entry.maxInterval = UNITS / slowest;
        if (FAILED(MakeVideoType(entry.format, MEDIATYPE_Video, entry.type))) {
            LOG4CXX_WARN(VideoDeviceLog(), "CapsOf(): format " << f.subtype << " " << f.width << "x" << f.height
                                                       << " is not offered");
            continue;
        }
        // The finished type is read back to learn its row order. Only that flag is taken over, so
        // the interval of the entry stays the one computed above.
        Devices::StreamFormat typed;
        StreamFormatOf(entry.type, typed);
        entry.format.bottomUp = typed.bottomUp;
        const SIZE size{f.width, f.height};
        VIDEO_STREAM_CONFIG_CAPS& c = entry.caps;
        c.guid = FORMAT_VideoInfo;
        // One size for input, cropping and output says that the pin neither crops nor scales:
        // another size needs another entry.
        c.InputSize = c.MinCroppingSize = c.MaxCroppingSize = c.MinOutputSize = c.MaxOutputSize = size;
        c.CropGranularityX = c.CropGranularityY = c.CropAlignX = c.CropAlignY = 1;
        c.OutputGranularityX = c.OutputGranularityY = 1;
        c.MinFrameInterval = entry.minInterval;
        c.MaxFrameInterval = entry.maxInterval;
        // Bits per frame in 64 bits, since the product with the rate can pass what a LONG holds.
        // 640x480 YUY2 has 614400 bytes or 4915200 bits, which gives 73728000 a second at 15 fps
        // and 147456000 at 30. 3840x2160 YUY2 at 30 fps would need about 3.98 billion and is
        // capped at 0x7FFFFFFF.
        const LONGLONG bits = static_cast<LONGLONG>(entry.type.VideoInfo()->bmiHeader.biSizeImage) * 8;
        c.MinBitsPerSecond = static_cast<LONG>(std::min<LONGLONG>(0x7FFFFFFF, bits * slowest));
        c.MaxBitsPerSecond = static_cast<LONG>(std::min<LONGLONG>(0x7FFFFFFF, bits * fastest));
        result.push_back(std::move(entry));
    }
    return result;
}

class VideoDeviceFilter;

// Keeps the order of caps, as CapsBytesOf() does, so that index i names the same format in both
// lists handed to ConfigurablePin.
std::vector<CMediaType> TypesOf(const std::vector<FormatCaps>& caps)
{
    std::vector<CMediaType> types;
    for (const FormatCaps& entry : caps)
        types.push_back(entry.type);
    return types;
}

// Copies each caps structure as raw bytes, the form in which ConfigurablePin takes them, so it
// need not know the structure's type.
std::vector<std::vector<BYTE>> CapsBytesOf(const std::vector<FormatCaps>& caps)
{
    std::vector<std::vector<BYTE>> bytes;
    for (const FormatCaps& entry : caps) {
        const BYTE* begin = reinterpret_cast<const BYTE*>(&entry.caps);
        bytes.emplace_back(begin, begin + sizeof entry.caps);
    }
    return bytes;
}

// "Capture": the model's formats as VideoInfo types.
class VideoCapturePin final : public ConfigurablePin {
public:
    // The base class is initialised before m_formats, so both lists are built from caps before it
    // is moved away. The move must stay in the member initialiser for that reason.
    VideoCapturePin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, std::vector<FormatCaps> caps)
        : ConfigurablePin(filter, lock, hr, TypesOf(caps), CapsBytesOf(caps)), m_formats(std::move(caps))
    {
    }

    // The format the connection streams.
    Devices::StreamFormat StreamingFormat()
    {
        // The connected type goes through Normalize() again, so that a missing frame interval is
        // filled in with the entry's default before the producer sees it. If the type is refused,
        // the result is a default StreamFormat.
        CMediaType normalized;
        Devices::StreamFormat format;
        if (SUCCEEDED(Normalize(m_mt, normalized)))
            StreamFormatOf(normalized, format);
        return format;
    }

protected:
    // Finds the entry with the asked subtype, size and rate and builds a new type from it. Fields
    // of the asked type beyond these are checked or ignored, not carried over.
    HRESULT Normalize(const CMediaType& asked, CMediaType& type) const override
    {
        Devices::StreamFormat format;
        if (!IsEqualGUID(asked.majortype, MEDIATYPE_Video) || !StreamFormatOf(asked, format))
            return VFW_E_INVALIDMEDIATYPE;
        // A mismatch moves on to the next entry and does not refuse at once, so the same size may
        // be listed more than once with different rates.
        for (const FormatCaps& entry : m_formats) {
            if (entry.format.subtype != format.subtype || entry.format.width != format.width ||
                entry.format.height != format.height)
                continue;
            // Zero means that the caller leaves the rate open. The default lies within the entry's
            // own limits, so such a request passes the check below.
            if (format.avgTimePerFrame == 0)
                format.avgTimePerFrame = entry.format.avgTimePerFrame;
            // The limits are whole rates cut to 100 ns (15 fps: 666666), so
            // the rounded interval of a rate (666667) is taken too.
            if (format.avgTimePerFrame < entry.minInterval - 1 || format.avgTimePerFrame > entry.maxInterval + 1)
                continue;
            // The row order comes from the entry and replaces the one in the asked type, so a
            // caller cannot switch it.
            format.bottomUp = entry.format.bottomUp;
            HRESULT hr = MakeVideoType(format, MEDIATYPE_Video, type);
            if (FAILED(hr))
                return hr;
            // Zero leaves the image size open, and a larger one is accepted but replaced by the
            // computed size. A smaller one is refused because a frame would not fit: 320x240 YUY2
            // needs 153600 bytes, so 153599 fails.
            const DWORD asks = asked.VideoInfo()->bmiHeader.biSizeImage;
            if (asks != 0 && asks < type.VideoInfo()->bmiHeader.biSizeImage)
                return VFW_E_INVALIDMEDIATYPE;
            return S_OK;
        }
        return VFW_E_INVALIDMEDIATYPE;
    }

private:
    std::vector<FormatCaps> m_formats;
};

// Control calls work under m_lock, while frames arrive on the producer's thread through m_sink.
// Pause() takes hold of the device, Run() starts the producer, and Stop() ends the producer before
// it gives the device up. Where both locks are needed, m_lock is taken before m_producerLock.
class VideoDeviceFilter final : public CBaseFilter, public IAMVideoProcAmp {
public:
    // handle: the moniker's open, which the first Pause replaces.
    VideoDeviceFilter(const std::string& name, const Devices::Device& device, const Devices::Function& function,
                      Devices::DeviceHandlePtr handle, HRESULT* hr);
    ~VideoDeviceFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        // A device without white balance must not show the interface at all, since callers find
        // out what it can do by querying for it.
        if (IsEqualIID(iid, IID_IAMVideoProcAmp) && m_whiteBalance.present)
            return GetInterface(static_cast<IAMVideoProcAmp*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }

    int GetPinCount() override { return static_cast<int>(m_pins.size()); }
    CBasePin* GetPin(int index) override
    {
        return index >= 0 && static_cast<size_t>(index) < m_pins.size() ? m_pins[static_cast<size_t>(index)].get()
                                                                         : nullptr;
    }

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE* state) override;

    STDMETHODIMP GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                          LONG* capsFlags) override;
    STDMETHODIMP Set(LONG property, LONG value, LONG flags) override;
    STDMETHODIMP Get(LONG property, LONG* value, LONG* flags) override;

    // The callback shares ownership of m_link and not of the filter, so it may be called after the
    // filter is gone and then does nothing.
    std::function<void()> LostCallback();

private:
    // What the producer's thread calls; it never takes the filter lock.
    class Sink final : public Devices::VideoSink {
    public:
        explicit Sink(VideoDeviceFilter* filter) : m_filter(filter) {}
        void OnFrame(const Devices::VideoFrame& frame) override { m_filter->OnFrame(frame); }
        void OnFailure(HRESULT status, bool fatal) override
        {
            // A failure that is not fatal is only logged and streaming goes on. A fatal one is
            // passed to the graph as EC_ERRORABORT with its status.
            LOG4CXX_WARN(VideoDeviceLog(), "OnFailure(): " << m_filter->m_name << " read failed, " << Hex(status)
                                                   << (fatal ? ", stream ended" : ""));
            if (fatal)
                m_filter->NotifyEvent(EC_ERRORABORT, status, 0);
        }
        void OnLost() override { m_filter->OnLost(); }

    private:
        VideoDeviceFilter* m_filter;
    };

    // Lets the device's lost callback reach the filter while it lives.
    struct LostLink {
        // Held for the whole of the callback, not just while the pointer is read. The destructor
        // takes it to clear filter, so it waits for a running callback, and a later one finds
        // null.
        std::mutex lock;
        VideoDeviceFilter* filter = nullptr;
    };

    void OnFrame(const Devices::VideoFrame& frame);
    void OnLost();
    HRESULT Acquire();
    void StopStreaming();
    Devices::StreamFormat ProducerFormat();

    CCritSec m_lock;
    std::string m_name; // "id:mi"
    // The id without the function suffix: stalling applies to the whole device, not to one of its
    // functions.
    std::string m_deviceId;
    Devices::Kind m_kind;
    // A copy of the model's values, so Set() changes this filter alone.
    Devices::WhiteBalance m_whiteBalance;
    LONG m_whiteBalanceFlags;
    // Owns the pins; the position in the list is the index that GetPin() takes.
    std::vector<std::unique_ptr<CBasePin>> m_pins;
    // The output pins among m_pins, not owned. The analog inputs are left out, as nothing is
    // delivered through them.
    std::vector<StreamPin*> m_outputs;
    // Null for DV and HDV, whose pins have one fixed type; ProducerFormat() relies on that.
    VideoCapturePin* m_capture = nullptr;

    Devices::DeviceHandlePtr m_handle;
    std::shared_ptr<LostLink> m_link = std::make_shared<LostLink>();
    // Limits EC_DEVICE_LOST to one per streaming session; Pause() clears it when it leaves the
    // stopped state.
    std::atomic<bool> m_lostSent{false};
    // Guards the m_producer pointer only. It is not held while the producer is destroyed.
    std::mutex m_producerLock;
    std::unique_ptr<Devices::VideoProducer> m_producer;
    // Declared after m_producer, so it is destroyed first. The destructor must therefore end the
    // producer itself, or its thread could call a sink that no longer exists.
    Sink m_sink{this};
    // Atomic because the producer's thread reads it in OnFrame() without taking m_lock.
    std::atomic<REFERENCE_TIME> m_runStart{0};
};

VideoDeviceFilter::VideoDeviceFilter(const std::string& name, const Devices::Device& device,
                                     const Devices::Function& function, Devices::DeviceHandlePtr handle,
                                     HRESULT* hr)
    : CBaseFilter(L"Video capture device", nullptr, &m_lock, CLSID_Proxy, hr),
      m_name(name),
      m_deviceId(device.id),
      m_kind(device.kind),
      m_whiteBalance(function.whiteBalance),
      m_whiteBalanceFlags(function.whiteBalance.automatic ? VideoProcAmp_Flags_Auto : VideoProcAmp_Flags_Manual),
      m_handle(std::move(handle))
{
    m_link->filter = this;
    HRESULT local = S_OK;
    // The plain pointer is taken before the move empties pin. Pins get their index in the order of
    // these calls.
    auto addOutput = [&](std::unique_ptr<StreamPin> pin) {
        m_outputs.push_back(pin.get());
        m_pins.push_back(std::move(pin));
    };
    switch (device.kind) {
    case Devices::Kind::Dv: {
        // The 480-line system is assumed unless the model lists a 720x576 dvsd format. That one
        // runs at 25 fps, an interval of 400000.
        Devices::StreamFormat dv{"dvsd", 720, 480, kNtscFrame, false};
        for (const Devices::VideoFormat& f : function.videoFormats)
            if (Devices::SubtypeOf(f.subtype) == Devices::Subtype::Dvsd && f.width == 720 && f.height == 576)
                dv = {"dvsd", 720, 576, UNITS / 25, false};
        CMediaType video;
        MakeVideoType(dv, MEDIATYPE_Video, video);
        addOutput(std::make_unique<StreamPin>(this, &m_lock, &local, L"DV Vid Out", PIN_CATEGORY_CAPTURE,
                                              std::vector<CMediaType>{video}));
        // DV frames carry their sound, so the interleaved output is always there.
        CMediaType interleaved;
        interleaved.InitMediaType();
        interleaved.SetType(&MEDIATYPE_Interleaved);
        interleaved.SetSubtype(&MEDIASUBTYPE_dvsd);
        interleaved.SetFormatType(&FORMAT_DvInfo);
        // A DV frame is made of 12000-byte sequences: 12 of them for 576 lines and 10 for 480.
        interleaved.SetSampleSize(dv.height == 576 ? 144000 : 120000);
        DVINFO info{};
        interleaved.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info);
        addOutput(std::make_unique<StreamPin>(this, &m_lock, &local, L"DV A/V Out", PIN_CATEGORY_CAPTURE,
                                              std::vector<CMediaType>{interleaved}));
        break;
    }
    case Devices::Kind::Hdv: {
        CMediaType ts;
        ts.InitMediaType();
        ts.SetType(&MEDIATYPE_Stream);
        ts.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
        ts.SetFormatType(&FORMAT_None);
        // A transport stream comes in chunks of no fixed length, so the type promises no sample
        // size.
        ts.SetVariableSize();
        addOutput(std::make_unique<StreamPin>(this, &m_lock, &local, L"MPEG2 TS", PIN_CATEGORY_CAPTURE,
                                              std::vector<CMediaType>{ts}));
        break;
    }
    default: {
        bool sound = false;
        if (device.kind == Devices::Kind::Analog) {
            // One input paired with sound is enough. The result decides on the analog audio input
            // and the audio output together, so a card has both or neither.
            for (const Devices::CrossbarInput& in : device.inputs)
                sound = sound || !in.audio.empty();
            m_pins.push_back(std::make_unique<AnalogInputPin>(this, &m_lock, &local, L"Analog Video In",
                                                              MEDIATYPE_AnalogVideo, PIN_CATEGORY_ANALOGVIDEOIN));
            if (sound)
                m_pins.push_back(std::make_unique<AnalogInputPin>(this, &m_lock, &local, L"Analog Audio In",
                                                                  MEDIATYPE_AnalogAudio, PIN_CATEGORY_CAPTURE));
        }
        auto capture = std::make_unique<VideoCapturePin>(this, &m_lock, &local, CapsOf(function, device));
        // Kept before ownership moves to m_pins; the pointer stays valid because m_pins is not
        // changed after construction.
        m_capture = capture.get();
        addOutput(std::move(capture));
        if (sound) {
            // The card's sound reaches the machine through its wave-in line; this output runs silent.
            WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
            // The numbers in pcm depend on each other: two channels of 16 bits make a block of 4
            // bytes, and 48000 blocks make 192000 bytes a second.
            CMediaType audio;
            CreateAudioMediaType(&pcm, &audio, TRUE);
            addOutput(std::make_unique<StreamPin>(this, &m_lock, &local, L"Audio", PIN_CATEGORY_CAPTURE,
                                                  std::vector<CMediaType>{audio}));
        }
        break;
    }
    }
    // The pins report into local, so a success there does not overwrite an error that the base
    // class has already left in hr.
    if (hr && FAILED(local))
        *hr = local;
}

// The order matters. The producer's thread uses the pins and the sink, so it ends first; then the
// lost callback is cut off, and only then is the device let go.
VideoDeviceFilter::~VideoDeviceFilter()
{
    StopStreaming();
    {
        std::lock_guard lock(m_link->lock);
        m_link->filter = nullptr;
    }
    // Null after an Acquire() whose open failed.
    if (m_handle)
        m_handle->Release();
}

std::function<void()> VideoDeviceFilter::LostCallback()
{
    std::shared_ptr<LostLink> link = m_link;
    return [link] {
        std::lock_guard lock(link->lock);
        if (link->filter)
            link->filter->OnLost();
    };
}

void VideoDeviceFilter::OnLost()
{
    // The producer's sink and the device's callback both end up here, possibly on two threads; the
    // exchange lets only one of them send the event. While stopped, the flag is left alone, so a
    // later session can still report.
    if (m_State == State_Stopped || m_lostSent.exchange(true))
        return;
    LOG4CXX_WARN(VideoDeviceLog(), "OnLost(): " << m_name << " was unplugged while streaming");
    NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(GetOwner()), 0);
}

// Called by Pause() with m_lock held. If Hold() fails, the open handle stays in m_handle, where
// the next Acquire() or the destructor releases it.
HRESULT VideoDeviceFilter::Acquire()
{
    // A fresh open sees the device's present state (busy, unplugged, failing).
    if (m_handle)
        m_handle->Release();
    m_handle.reset();
    HRESULT hr = Devices::Open(m_name, m_handle, LostCallback());
    if (FAILED(hr)) {
        LOG4CXX_WARN(VideoDeviceLog(), "Acquire(): " << m_name << " cannot be opened, " << Hex(hr));
        return hr;
    }
    // HDV is opened to check that it is there but is not held, so two filters may pause on it.
    if (m_kind == Devices::Kind::Hdv)
        return S_OK;
    hr = m_handle->Hold();
    if (FAILED(hr))
        LOG4CXX_WARN(VideoDeviceLog(), "Acquire(): " << m_name << " is held elsewhere, " << Hex(hr));
    return hr;
}

// Camera and analog filters stream what was negotiated. A DV filter has one fixed format, so the
// first output type that can be read serves, whichever output is connected. Run() leaves before
// this point for HDV.
Devices::StreamFormat VideoDeviceFilter::ProducerFormat()
{
    if (m_capture)
        return m_capture->StreamingFormat();
    for (StreamPin* pin : m_outputs) {
        Devices::StreamFormat format;
        CMediaType type;
        if (pin->GetMediaType(0, &type) == S_OK && StreamFormatOf(type, format))
            return format;
    }
    return {};
}

// May be called repeatedly, as Stop() and the destructor do: the second call finds no producer.
// The pointer is moved out under the lock and destroyed after it, so the wait for the thread does
// not block others on m_producerLock.
void VideoDeviceFilter::StopStreaming()
{
    std::unique_ptr<Devices::VideoProducer> producer;
    {
        std::lock_guard lock(m_producerLock);
        producer = std::move(m_producer);
    }
    producer.reset(); // joins after the delivery in progress
}

STDMETHODIMP VideoDeviceFilter::Stop()
{
    // Done before m_lock is taken, so the wait for a delivery in progress does not keep other
    // callers from the filter.
    StopStreaming();
    CAutoLock lock(&m_lock);
    const HRESULT hr = CBaseFilter::Stop();
    // Ends the hold, so another filter or process can pause on the device while this one stays in
    // its graph. The next Pause() opens it anew.
    if (m_handle)
        m_handle->Release();
    return hr;
}

STDMETHODIMP VideoDeviceFilter::Pause()
{
    CAutoLock lock(&m_lock);
    // Only the way up from stopped takes the device. Coming from running, the hold and the
    // producer are kept, and OnFrame() throws the frames away until the next Run().
    if (m_State == State_Stopped) {
        const HRESULT hr = Acquire();
        if (FAILED(hr))
            return hr;
        m_lostSent = false;
    }
    const HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) {
        // Otherwise a filter that failed to pause would still keep others off the device.
        if (m_handle)
            m_handle->Release();
        return hr;
    }
    // A live source delivers nothing while paused; this code tells the graph not to wait for a
    // first sample.
    return VFW_S_CANT_CUE;
}

STDMETHODIMP VideoDeviceFilter::Run(REFERENCE_TIME start)
{
    CAutoLock lock(&m_lock);
    // Goes through this class's Pause() so that the device is held before the state changes. The
    // critical section lets the same thread enter it twice.
    if (m_State == State_Stopped) {
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    // Set before the base class turns the state to running. A producer that survived a pause would
    // otherwise have its frames timed against the previous start.
    m_runStart = start;
    // Frames may have been skipped since the last Run(), so the next sample of each output is
    // marked as not following the one before.
    for (StreamPin* pin : m_outputs)
        pin->MarkDiscontinuity();
    HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr))
        return hr;
    if (m_kind == Devices::Kind::Hdv)
        return S_OK; // runs, delivers nothing
    bool connected = false;
    for (StreamPin* pin : m_outputs)
        connected = connected || pin->IsConnected();
    std::lock_guard producerLock(m_producerLock);
    // The producer lives on through a pause and is used again here, so its frame numbers keep
    // counting. With no output connected, none is started.
    if (m_producer || !connected)
        return S_OK;
    hr = Devices::VideoProducer::Start(m_handle, ProducerFormat(), &m_sink, m_producer);
    if (FAILED(hr))
        LOG4CXX_WARN(VideoDeviceLog(), "Run(): " << m_name << " cannot stream, " << Hex(hr));
    return hr;
}

STDMETHODIMP VideoDeviceFilter::GetState(DWORD, FILTER_STATE* state)
{
    // Answers at once: the wait time is ignored and m_lock is not taken.
    if (!state)
        return E_POINTER;
    *state = m_State;
    // A stall holds back pausing and running only. A stopped filter reports its state as settled,
    // so the graph can always finish a stop.
    if (*state != State_Stopped && IsStalled(m_deviceId))
        return VFW_S_STATE_INTERMEDIATE;
    return *state == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

void VideoDeviceFilter::OnFrame(const Devices::VideoFrame& frame)
{
    // The producer keeps running through a pause, so its frames have to be discarded here.
    if (m_State != State_Running)
        return;
    // Clock time less the start of the run is stream time. With a start of 5000000, a frame at
    // 5666666 lasting 666666 runs from 666666 to 1333332. A negative result is a frame from before
    // the run.
    const REFERENCE_TIME start = frame.time - m_runStart;
    if (start < 0)
        return;
    const REFERENCE_TIME stop = start + frame.duration;
    for (StreamPin* pin : m_outputs) {
        // Each connected picture output gets the same bytes, so DV can feed both of its outputs
        // from one frame. A frame that cannot be delivered is recorded and not tried again.
        if (pin->IsConnected() && !IsEqualGUID(pin->CurrentMediaType().majortype, MEDIATYPE_Audio) &&
            !pin->DeliverBytes(frame.data, frame.size, start, stop)) {
            LOG4CXX_DEBUG(VideoDeviceLog(), "OnFrame(): " << m_name << " frame " << frame.number << " dropped");
            Journal("drop " + m_name + " " + std::to_string(frame.number));
        }
    }
}

STDMETHODIMP VideoDeviceFilter::GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                                         LONG* capsFlags)
{
    // The pointers are checked before the property, so a null one gives E_POINTER even for an
    // unsupported property.
    if (!min || !max || !step || !defaultValue || !capsFlags)
        return E_POINTER;
    if (property != VideoProcAmp_WhiteBalance)
        return E_PROP_ID_UNSUPPORTED;
    *min = m_whiteBalance.min;
    *max = m_whiteBalance.max;
    *step = 1;
    *defaultValue = m_whiteBalance.value;
    *capsFlags = VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual;
    return S_OK;
}

STDMETHODIMP VideoDeviceFilter::Set(LONG property, LONG value, LONG flags)
{
    if (property != VideoProcAmp_WhiteBalance)
        return E_PROP_ID_UNSUPPORTED;
    // Written before the checks, so the journal also shows the values that are refused.
    Journal("white balance " + m_name + " " + std::to_string(value) + " " + std::to_string(flags));
    // The range holds for automatic mode too, and flags must be exactly one of the two modes: both
    // together or neither is refused.
    if (value < m_whiteBalance.min || value > m_whiteBalance.max ||
        (flags != VideoProcAmp_Flags_Auto && flags != VideoProcAmp_Flags_Manual))
        return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    m_whiteBalance.value = value;
    m_whiteBalanceFlags = flags;
    return S_OK;
}

STDMETHODIMP VideoDeviceFilter::Get(LONG property, LONG* value, LONG* flags)
{
    if (!value || !flags)
        return E_POINTER;
    if (property != VideoProcAmp_WhiteBalance)
        return E_PROP_ID_UNSUPPORTED;
    // Value and mode are read under one lock, so they come from the same Set().
    CAutoLock lock(&m_lock);
    *value = m_whiteBalance.value;
    *flags = m_whiteBalanceFlags;
    return S_OK;
}

} // namespace

// The handle opened by the binding goes to the filter, which releases it. The name joins the
// device's id and the function's mi, as in "generic:00", and is what Acquire() later opens.
HRESULT CreateVideoDeviceFilter(const std::string& name, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    Devices::DeviceHandlePtr handle;
    const Devices::Device* device = nullptr;
    const Devices::Function* function = nullptr;
    const HRESULT hr = BindDevice(name, Devices::Medium::Video, handle, device, function);
    if (FAILED(hr))
        return hr;
    return CreateFilter<VideoDeviceFilter>(iid, object, device->id + ":" + function->mi, *device, *function,
                                           std::move(handle));
}

} // namespace DShow::Capture
