// The audio device filter: a microphone of the device model recorded
// through wave-in in 100 ms buffers, each stamped with its first sample.

#include "platform/dshow/capture/device_pins.h"

#include "platform/audio/mmsystem.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>

#include <thread>

namespace DShow::Capture {
namespace {

// Turns a microphone into a DirectShow source filter with one output pin. CreateAudioDeviceFilter
// binds the name to a device function, whose formats become the pin's media types and caps. Pause
// opens wave-in and prepares the buffers; the first Run after that queues them and starts the
// recording thread. That thread goes round the buffers in a ring, stamps each from a running count
// of sample frames, delivers it and queues it again. Close ends the thread before it releases the
// device, because both use the same wave handle, event and headers.
log4cxx::LoggerPtr AudioDeviceLog() { return log4cxx::Logger::getLogger("DShow.Capture.AudioDevice"); }

constexpr int kBuffers = 4;
// How often a buffer downstream is looked for while all are busy.
constexpr DWORD kBufferWaitMs = 5;

// A busy microphone and a missing one get codes of their own so that callers can tell them apart;
// a result not listed becomes E_FAIL.
HRESULT FromMmResult(MMRESULT result)
{
    switch (result) {
    case MMSYSERR_NOERROR: return S_OK;
    case MMSYSERR_ALLOCATED: return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    case MMSYSERR_BADDEVICEID:
    case MMSYSERR_NODRIVER: return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    case MMSYSERR_NOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
    }
}

std::vector<Devices::AudioFormat> FormatsOf(const Devices::Function& function)
{
    std::vector<Devices::AudioFormat> formats;
    for (const Devices::AudioFormat& f : function.audioFormats)
        if (f.rate > 0 && f.channels > 0 && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32))
            formats.push_back(f);
    // The pin needs at least one type, since Open falls back on type 0 when unconnected. With no
    // usable format left, 44.1 kHz 16-bit stereo stands in.
    if (formats.empty())
        formats.push_back({44100, 2, 16});
    return formats;
}

// Entry i here and entry i of AudioCaps come from the same format, so skipping or reordering
// entries has to be done in both.
std::vector<CMediaType> AudioTypes(const std::vector<Devices::AudioFormat>& formats)
{
    std::vector<CMediaType> types;
    for (const Devices::AudioFormat& f : formats) {
        const WAVEFORMATEX w = PcmFormat(f.channels, f.rate, f.bits);
        CMediaType type;
        CreateAudioMediaType(&w, &type, TRUE);
        types.push_back(type);
    }
    return types;
}

std::vector<std::vector<BYTE>> AudioCaps(const std::vector<Devices::AudioFormat>& formats)
{
    std::vector<std::vector<BYTE>> result;
    for (const Devices::AudioFormat& f : formats) {
        AUDIO_STREAM_CONFIG_CAPS c{};
        c.guid = MEDIATYPE_Audio;
        // Minimum equals maximum in each range, so one entry describes exactly one format and the
        // granularities of 1 leave no further choice.
        c.MinimumChannels = c.MaximumChannels = f.channels;
        c.MinimumBitsPerSample = c.MaximumBitsPerSample = f.bits;
        c.MinimumSampleFrequency = c.MaximumSampleFrequency = f.rate;
        c.ChannelsGranularity = c.BitsPerSampleGranularity = c.SampleFrequencyGranularity = 1;
        const BYTE* begin = reinterpret_cast<const BYTE*>(&c);
        result.emplace_back(begin, begin + sizeof c);
    }
    return result;
}

class AudioCapturePin final : public ConfigurablePin {
public:
    AudioCapturePin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, const std::vector<Devices::AudioFormat>& formats)
        : ConfigurablePin(filter, lock, hr, AudioTypes(formats), AudioCaps(formats))
    {
    }

protected:
    // Accepts a type only if its wave fields equal those of an offered format, and hands back the
    // offered type, not the asked one. Nothing is rounded to a near match: 44100 Hz asked of a
    // 22050 Hz microphone is refused.
    HRESULT Normalize(const CMediaType& asked, CMediaType& type) const override
    {
        const WAVEFORMATEX* w = asked.WaveFormat();
        if (!IsEqualGUID(asked.majortype, MEDIATYPE_Audio) || !w)
            return VFW_E_INVALIDMEDIATYPE;
        for (const CMediaType& offered : m_capsTypes) {
            const WAVEFORMATEX* o = offered.WaveFormat();
            if (w->wFormatTag == o->wFormatTag && w->nChannels == o->nChannels &&
                w->nSamplesPerSec == o->nSamplesPerSec && w->wBitsPerSample == o->wBitsPerSample &&
                w->nBlockAlign == o->nBlockAlign && w->nAvgBytesPerSec == o->nAvgBytesPerSec)
                return type.Set(offered);
        }
        return VFW_E_INVALIDMEDIATYPE;
    }
};

class AudioDeviceFilter final : public CBaseFilter {
public:
    AudioDeviceFilter(const std::string& name, const Devices::Function& function, HRESULT* hr)
        : CBaseFilter(L"Audio capture device", nullptr, &m_lock, CLSID_AudioRecord, hr), m_name(name)
    {
        // The pin reports into a local result so that its success can't overwrite a failure the
        // base class has already put in hr.
        HRESULT local = S_OK;
        m_pin = std::make_unique<AudioCapturePin>(this, &m_lock, &local, FormatsOf(function));
        if (hr && FAILED(local))
            *hr = local;
    }
    ~AudioDeviceFilter() override { Close(); }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? m_pin.get() : nullptr; }

    STDMETHODIMP Stop() override
    {
        // Close joins the recording thread, so it runs before this method takes the lock; the
        // thread may still be delivering downstream.
        Close();
        CAutoLock lock(&m_lock);
        return CBaseFilter::Stop();
    }
    STDMETHODIMP Pause() override
    {
        CAutoLock lock(&m_lock);
        // Only a stopped filter opens the device. Pausing a running one leaves wave-in and the
        // thread going, and Record discards what comes in meanwhile.
        if (m_State == State_Stopped) {
            const HRESULT hr = Open();
            if (FAILED(hr))
                return hr;
        }
        const HRESULT hr = CBaseFilter::Pause();
        if (FAILED(hr)) {
            Close();
            return hr;
        }
        // A live source has no sample to show while paused. This success code, repeated by
        // GetState, tells the graph not to wait for one.
        return VFW_S_CANT_CUE;
    }
    STDMETHODIMP Run(REFERENCE_TIME start) override
    {
        CAutoLock lock(&m_lock);
        if (m_State == State_Stopped) {
            const HRESULT hr = Pause();
            if (FAILED(hr))
                return hr;
        }
        // Both times are set before the base class switches to State_Running; otherwise the thread
        // could see the new state and stamp a buffer against the previous run.
        m_runStart = start;
        m_runningSince = Win32::MediaClockNow();
        m_pin->MarkDiscontinuity();
        const HRESULT hr = CBaseFilter::Run(start);
        // After a pause the thread still exists and the buffers are already in circulation, so
        // only the first Run after Open goes on to start recording.
        if (FAILED(hr) || m_thread.joinable() || !m_wave)
            return hr;
        m_stop = false;
        for (WAVEHDR& header : m_headers)
            waveInAddBuffer(m_wave, &header, sizeof header);
        // Read right before the start, as this is the time of sample 0 from which Record derives
        // every later stamp.
        m_clockAtStart = Win32::MediaClockNow();
        const MMRESULT result = waveInStart(m_wave);
        if (result != MMSYSERR_NOERROR)
            return FromMmResult(result);
        m_thread = std::thread([this] { Record(); });
        return S_OK;
    }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override
    {
        if (!state)
            return E_POINTER;
        *state = m_State;
        return *state == State_Paused ? VFW_S_CANT_CUE : S_OK;
    }

private:
    // Opens the microphone's wave-in device as it is numbered now.
    HRESULT Open()
    {
        const auto present = Devices::PresentFunctions(Devices::Medium::Audio);
        UINT index = 0;
        // The position in this list serves as the wave-in number. It is looked up at each opening
        // because it can shift as devices come and go, while the name stays.
        for (; index < present.size(); ++index)
            if (present[index].device->id + ":" + present[index].function->mi == m_name)
                break;
        if (index == present.size())
            return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
        CMediaType type;
        m_pin->GetMediaType(0, &type);
        const WAVEFORMATEX* format = m_pin->IsConnected() ? m_pin->CurrentMediaType().WaveFormat() : type.WaveFormat();
        if (!format)
            return VFW_E_NOT_CONNECTED;
        m_format = *format;
        // Only the fixed part of the format was copied, so it must not claim extra bytes behind
        // it.
        m_format.cbSize = 0;
        m_event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        const MMRESULT result =
            waveInOpen(&m_wave, index, &m_format, reinterpret_cast<DWORD_PTR>(m_event), 0, CALLBACK_EVENT);
        if (result != MMSYSERR_NOERROR) {
            LOG4CXX_WARN(AudioDeviceLog(), "Open(): wave-in " << index << " (" << m_name << ") refused, " << result);
            m_wave = nullptr;
            CloseHandle(m_event);
            m_event = nullptr;
            return FromMmResult(result);
        }
        // A tenth of a second, rounded down to whole sample frames and never less than one. At
        // 22050 Hz mono 16-bit that is 44100 / 10 = 4410 bytes; at 11025 Hz, 2205 is cut to 2204.
        const DWORD bytes = std::max<DWORD>(m_format.nBlockAlign, m_format.nAvgBytesPerSec / 10 /
                                                                      m_format.nBlockAlign * m_format.nBlockAlign);
        for (int i = 0; i < kBuffers; ++i) {
            m_data[i].assign(bytes, 0);
            m_headers[i] = WAVEHDR{};
            m_headers[i].lpData = reinterpret_cast<LPSTR>(m_data[i].data());
            m_headers[i].dwBufferLength = bytes;
            waveInPrepareHeader(m_wave, &m_headers[i], sizeof(WAVEHDR));
        }
        m_recorded = 0;
        return S_OK;
    }

    void Close()
    {
        // The flag goes up before the event is set, so the woken thread sees it and leaves instead
        // of waiting out its timeout.
        m_stop = true;
        if (m_event)
            SetEvent(m_event);
        if (m_thread.joinable())
            m_thread.join();
        CAutoLock lock(&m_lock);
        if (!m_wave)
            return;
        // Reset makes the device return the buffers it still holds; a queued header can't be
        // unprepared. The event is closed last because the device signals it.
        waveInReset(m_wave);
        for (WAVEHDR& header : m_headers)
            waveInUnprepareHeader(m_wave, &header, sizeof header);
        waveInClose(m_wave);
        m_wave = nullptr;
        CloseHandle(m_event);
        m_event = nullptr;
    }

    // The streaming thread: delivers each buffer as it is done, in order.
    void Record()
    {
        int next = 0;
        while (!m_stop) {
            WAVEHDR& header = m_headers[next];
            // The flag decides, not the event: the event resets itself, and two finished buffers
            // may cause one wake-up. The acquire load keeps the reads of length and data behind
            // this check.
            if (!(__atomic_load_n(&header.dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE)) {
                WaitForSingleObject(m_event, 1000);
                continue;
            }
            if (m_stop)
                break;
            // Counting frames, including those of dropped buffers, keeps stamps from drifting. At
            // 22050 Hz, first = 4410 gives 4410 * 10,000,000 / 22050 = 2,000,000 units, or 200 ms
            // after the start.
            const std::uint64_t first = m_recorded;
            m_recorded += header.dwBytesRecorded / m_format.nBlockAlign;
            const REFERENCE_TIME at =
                m_clockAtStart + static_cast<REFERENCE_TIME>(first * UNITS / m_format.nSamplesPerSec);
            const REFERENCE_TIME start = at - m_runStart;
            const REFERENCE_TIME stop =
                start + static_cast<REFERENCE_TIME>((m_recorded - first) * UNITS / m_format.nSamplesPerSec);
            // Sound recorded while paused stays out, also when this thread
            // reaches its buffer only after the next run began.
            // With every buffer downstream busy, the sound waits for one while
            // the device still has a buffer of its own to record into.
            const auto keepWaiting = [this, &header] {
                if (m_stop)
                    return false;
                // Looks for another buffer the device can still fill. Once the other three are
                // done too, waiting longer would lose new sound, so this buffer is given up
                // instead.
                bool recording = false;
                for (const WAVEHDR& other : m_headers)
                    recording = recording ||
                                (&other != &header && !(__atomic_load_n(&other.dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE));
                if (!recording)
                    return false;
                WaitForSingleObject(m_event, kBufferWaitMs);
                return !m_stop;
            };
            // A buffer is judged by its first sample and dropped whole: if the run began 50 ms
            // into it, its second half goes too. Only a failed delivery reaches the journal, not
            // sound skipped here.
            if (m_State == State_Running && start >= 0 && at >= m_runningSince && header.dwBytesRecorded > 0 &&
                !m_pin->DeliverBytes(header.lpData, header.dwBytesRecorded, start, stop, keepWaiting))
                Journal("drop " + m_name + " " + std::to_string(first));
            header.dwBytesRecorded = 0;
            if (waveInAddBuffer(m_wave, &header, sizeof header) != MMSYSERR_NOERROR) {
                // Unplugged: the device returns its buffers and takes no more.
                LOG4CXX_WARN(AudioDeviceLog(), "Record(): " << m_name << " stopped recording");
                // The exchange lets the event go out at most once for this filter. The ended
                // thread stays joinable until Close collects it.
                if (!m_lostSent.exchange(true))
                    NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(GetOwner()), 0);
                break;
            }
            next = (next + 1) % kBuffers;
        }
    }

    CCritSec m_lock;
    std::string m_name;
    std::unique_ptr<AudioCapturePin> m_pin;
    HWAVEIN m_wave = nullptr;
    HANDLE m_event = nullptr;
    WAVEFORMATEX m_format{};
    WAVEHDR m_headers[kBuffers]{};
    // The headers point into these vectors, so they must not be resized while the device is open.
    std::vector<BYTE> m_data[kBuffers];
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_lostSent{false};
    std::atomic<REFERENCE_TIME> m_runStart{0};
    // The media clock when the filter last began to run.
    std::atomic<REFERENCE_TIME> m_runningSince{0};
    // This and m_recorded need no atomics: they are set before the thread starts, and afterwards
    // only the thread uses them.
    REFERENCE_TIME m_clockAtStart = 0;
    std::uint64_t m_recorded = 0;
};

} // namespace

HRESULT CreateAudioDeviceFilter(const std::string& name, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    Devices::DeviceHandlePtr handle;
    const Devices::Device* device = nullptr;
    const Devices::Function* function = nullptr;
    const HRESULT hr = BindDevice(name, Devices::Medium::Audio, handle, device, function);
    if (FAILED(hr))
        return hr;
    return CreateFilter<AudioDeviceFilter>(iid, object, name, *function);
}

} // namespace DShow::Capture
