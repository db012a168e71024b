// The DirectSound renderer: PCM samples played through the first wave-out
// device, written a little ahead of their time so that the device never
// waits, with silence where the stream leaves a gap. It is the graph's
// reference clock: from the first sample of a run to the end of the stream
// the clock is the position the device has played (a device that runs dry
// holds it); otherwise (paused, before the first sample, after the last) it
// goes on with the media clock from where it stood.

#include "platform/audio/mmsystem.h"
#include "platform/dshow/clock.h"
#include "platform/dshow/playback/playback.h"
#include "platform/dshow/playback/playback_internal.h"
#include "platform/dshow/renderer.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace DShow {
namespace {

log4cxx::LoggerPtr AudioRendererLog() { return log4cxx::Logger::getLogger("DShow.AudioRenderer"); }

// How far ahead of its time a sample is handed to the device.
constexpr REFERENCE_TIME kAhead = 500 * 10000;
// A gap between two samples longer than this is filled with silence.
constexpr REFERENCE_TIME kGap = 20 * 10000;

class AudioRenderer;

// The renderer's clock, aggregated in it.
class AudioClock : public CBaseReferenceClock {
public:
    AudioClock(AudioRenderer* renderer, LPUNKNOWN outer, HRESULT* hr)
        : CBaseReferenceClock(L"Audio clock", outer, hr), m_renderer(renderer)
    {
    }
    REFERENCE_TIME GetPrivateTime() override;

private:
    AudioRenderer* m_renderer;
};

class AudioRenderer : public CBaseRenderer {
public:
    AudioRenderer(LPUNKNOWN outer, HRESULT* hr) : CBaseRenderer(CLSID_DSoundRender, L"Audio Renderer", outer, hr)
    {
        m_lastNow = Win32::MediaClockNow();
        m_last = m_lastNow;
        m_clock = new (std::nothrow) AudioClock(this, GetOwner(), hr);
        if (m_clock)
            m_clock->NonDelegatingAddRef();
        else if (hr)
            *hr = E_OUTOFMEMORY;
    }
    ~AudioRenderer() override
    {
        CloseDevice();
        if (m_clock)
            m_clock->NonDelegatingRelease();
    }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IReferenceClock) && m_clock)
            return m_clock->NonDelegatingQueryInterface(iid, object);
        return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT CheckMediaType(const CMediaType* type) override
    {
        if (!type || !IsEqualGUID(type->majortype, MEDIATYPE_Audio) || !IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM) ||
            !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || !type->pbFormat ||
            type->cbFormat < sizeof(WAVEFORMATEX))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const auto* f = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
        WAVEFORMATEX pcm = *f;
        pcm.wFormatTag = WAVE_FORMAT_PCM;
        pcm.cbSize = 0;
        if (f->wFormatTag != WAVE_FORMAT_PCM ||
            waveOutOpen(nullptr, WAVE_MAPPER, &pcm, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT SetMediaType(const CMediaType* type) override
    {
        std::lock_guard lock(m_deviceLock);
        m_format = *reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
        m_format.cbSize = 0;
        return S_OK;
    }

    // Samples are due kAhead before their start.
    REFERENCE_TIME RenderAhead() const override { return kAhead; }

    HRESULT OnStartStreaming() override
    {
        std::lock_guard lock(m_deviceLock);
        if (m_out || !m_pInputPin->IsConnected())
            return S_OK;
        m_done = ::CreateEvent(nullptr, FALSE, FALSE, nullptr);
        const MMRESULT r = waveOutOpen(&m_out, WAVE_MAPPER, &m_format, reinterpret_cast<DWORD_PTR>(m_done), 0,
                                       CALLBACK_EVENT);
        if (r != MMSYSERR_NOERROR) {
            // The graph still plays, on the media clock, without sound.
            LOG4CXX_WARN(AudioRendererLog(), "OnStartStreaming(): no wave-out device plays the sound: " << r);
            m_out = nullptr;
            return S_OK;
        }
        waveOutPause(m_out);
        m_paused = true;
        return S_OK;
    }
    HRESULT OnStopStreaming() override
    {
        CloseDevice();
        return S_OK;
    }

    STDMETHODIMP Pause() override
    {
        const HRESULT hr = CBaseRenderer::Pause();
        if (SUCCEEDED(hr)) {
            std::lock_guard lock(m_deviceLock);
            if (m_out && !m_paused)
                waveOutPause(m_out);
            m_paused = true;
        }
        return hr;
    }
    STDMETHODIMP Run(REFERENCE_TIME start) override
    {
        {
            // The device plays on before the first sample of the run is written.
            std::lock_guard lock(m_deviceLock);
            m_tStartCopy = start;
            if (m_out && m_paused)
                waveOutRestart(m_out);
            m_paused = false;
        }
        const HRESULT hr = CBaseRenderer::Run(start);
        if (FAILED(hr)) {
            std::lock_guard lock(m_deviceLock);
            if (m_out)
                waveOutPause(m_out);
            m_paused = true;
        }
        return hr;
    }

    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || !data)
            return S_OK;
        const long length = std::max<long>(sample->GetActualDataLength(), 0);
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
        const REFERENCE_TIME now = StreamTimeNow();
        std::lock_guard lock(m_deviceLock);
        if (!m_out || !m_format.nBlockAlign || !m_format.nSamplesPerSec)
            return S_OK;
        Reclaim();
        const std::int64_t rate = m_format.nSamplesPerSec;
        // The first sample of a run is placed on the clock; the others follow
        // it (a device that ran dry holds the clock until they come).
        const bool first = !m_started;
        m_started = true;
        const REFERENCE_TIME end = first ? now : m_end;
        std::int64_t silence = 0;
        std::size_t skip = 0;
        if (timed && start > end + kGap)
            silence = (start - end) * rate / 10000000;
        else if (timed && first && start < now - kGap)
            // Late: what should have been heard by now is left out.
            skip = static_cast<std::size_t>((now - start) * rate / 10000000) * m_format.nBlockAlign;
        if (silence > 0)
            Write(nullptr, static_cast<std::size_t>(silence) * m_format.nBlockAlign);
        const std::size_t bytes = static_cast<std::size_t>(length) - std::min<std::size_t>(skip, length);
        Write(data + (length - bytes), bytes);
        m_end = (timed ? std::max(start, end) : end) +
                static_cast<REFERENCE_TIME>((static_cast<std::int64_t>(length) / m_format.nBlockAlign) * 10000000 / rate);
        return S_OK;
    }

    // After the last sample: EC_COMPLETE once what was written has played.
    HRESULT EndOfStream() override
    {
        for (;;) {
            {
                CAutoLock rendering(&m_RendererLock);
                if (m_bAbort || m_State == State_Stopped)
                    break;
            }
            {
                std::lock_guard lock(m_deviceLock);
                if (!m_out || m_lost)
                    break;
                MMTIME played{};
                played.wType = TIME_SAMPLES;
                if (waveOutGetPosition(m_out, &played, sizeof played) != MMSYSERR_NOERROR ||
                    played.u.sample >= m_written)
                    break;
            }
            ::WaitForSingleObject(m_done, 20);
        }
        {
            std::lock_guard lock(m_deviceLock);
            m_ended = true;   // the clock goes on with the media clock
        }
        return CBaseRenderer::EndOfStream();
    }

    HRESULT BeginFlush() override
    {
        const HRESULT hr = CBaseRenderer::BeginFlush();
        std::lock_guard lock(m_deviceLock);
        if (m_out) {
            waveOutReset(m_out);
            m_written = 0;
            Reclaim();
        }
        m_started = m_ended = false;
        return hr;
    }

    // The clock's reading: see the top of the file.
    REFERENCE_TIME ClockTime()
    {
        std::lock_guard lock(m_deviceLock);
        const REFERENCE_TIME now = Win32::MediaClockNow();
        std::int64_t played = -1;
        if (m_out && !m_paused && !m_lost && m_started && !m_ended) {
            MMTIME t{};
            t.wType = TIME_SAMPLES;
            if (waveOutGetPosition(m_out, &t, sizeof t) == MMSYSERR_NOERROR)
                played = t.u.sample;
        }
        REFERENCE_TIME time = m_last + (now - m_lastNow);
        if (played >= 0) {
            const REFERENCE_TIME at = static_cast<REFERENCE_TIME>(played * 10000000 / m_format.nSamplesPerSec);
            if (!m_following)
                m_anchor = m_last - at;   // goes on from where it stood
            m_following = true;
            time = m_anchor + at;
        } else {
            m_following = false;
        }
        m_last = std::max(m_last, time);
        m_lastNow = now;
        return m_last;
    }

private:
    struct Buffer {
        WAVEHDR header{};
        std::vector<char> data;
    };

    // Stream time now by the renderer's own clock.
    REFERENCE_TIME StreamTimeNow()
    {
        REFERENCE_TIME now = 0;
        if (m_clock)
            m_clock->GetTime(&now);
        std::lock_guard lock(m_deviceLock);
        return now - m_tStartCopy;
    }
    // bytes of data (silence for none) to the device. Under m_deviceLock.
    void Write(const BYTE* data, std::size_t bytes)
    {
        bytes -= bytes % m_format.nBlockAlign;
        if (!bytes || m_lost)
            return;
        auto buffer = std::make_unique<Buffer>();
        buffer->data.assign(bytes, m_format.wBitsPerSample == 8 ? char(0x80) : char(0));
        if (data)
            std::memcpy(buffer->data.data(), data, bytes);
        buffer->header.lpData = buffer->data.data();
        buffer->header.dwBufferLength = static_cast<DWORD>(bytes);
        if (waveOutPrepareHeader(m_out, &buffer->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
            return;
        const MMRESULT r = waveOutWrite(m_out, &buffer->header, sizeof(WAVEHDR));
        if (r != MMSYSERR_NOERROR) {
            waveOutUnprepareHeader(m_out, &buffer->header, sizeof(WAVEHDR));
            if (r == MMSYSERR_NODRIVER) {
                LOG4CXX_WARN(AudioRendererLog(), "Write(): the wave-out device went; the sound is not played any more");
                m_lost = true;
            }
            return;
        }
        m_written += static_cast<DWORD>(bytes / m_format.nBlockAlign);
        m_buffers.push_back(std::move(buffer));
    }
    // Frees the buffers the device is done with. Under m_deviceLock.
    void Reclaim()
    {
        while (!m_buffers.empty() && (m_buffers.front()->header.dwFlags & WHDR_DONE)) {
            waveOutUnprepareHeader(m_out, &m_buffers.front()->header, sizeof(WAVEHDR));
            m_buffers.pop_front();
        }
    }
    void CloseDevice()
    {
        std::lock_guard lock(m_deviceLock);
        if (m_out) {
            waveOutReset(m_out);
            Reclaim();
            waveOutClose(m_out);
            m_out = nullptr;
        }
        m_buffers.clear();
        m_written = 0;
        m_lost = false;
        m_started = m_ended = false;
        if (m_done) {
            ::CloseHandle(m_done);
            m_done = nullptr;
        }
    }

    AudioClock* m_clock = nullptr;
    std::recursive_mutex m_deviceLock;
    WAVEFORMATEX m_format{};
    HWAVEOUT m_out = nullptr;
    HANDLE m_done = nullptr;
    bool m_paused = true;
    bool m_lost = false;
    bool m_started = false;          // a sample of this run was written
    bool m_ended = false;            // the end of the stream has played
    DWORD m_written = 0;             // frames since the device's last reset
    REFERENCE_TIME m_end = 0;        // stream time where the written sound ends
    REFERENCE_TIME m_tStartCopy = 0; // the stream's start on the clock
    std::deque<std::unique_ptr<Buffer>> m_buffers;
    // The clock.
    REFERENCE_TIME m_last = 0;       // last reading
    REFERENCE_TIME m_lastNow = 0;    // the media clock then
    REFERENCE_TIME m_anchor = 0;     // reading = anchor + played position, while following
    bool m_following = false;
};

REFERENCE_TIME AudioClock::GetPrivateTime() { return m_renderer->ClockTime(); }

} // namespace

namespace Detail {
CUnknown* CreateAudioRenderer(LPUNKNOWN outer, HRESULT* hr)
{
    // No sound card, no DirectSound renderer.
    if (waveOutGetNumDevs() == 0) {
        if (hr)
            *hr = VFW_E_NO_AUDIO_HARDWARE;
        return nullptr;
    }
    return new (std::nothrow) AudioRenderer(outer, hr);
}
} // namespace Detail

} // namespace DShow
