// The system time source and the presentation clock.

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/mf/mfapi.h"
#include "platform/win32/time.h"

#include <algorithm>
#include <mutex>
#include <vector>

// The one clock reading behind the system time source, so its clock time and its system time
// cannot drift apart.
MFTIME MFGetSystemTime() { return Win32::MediaClockNow(); }

namespace MediaFoundation {

namespace {

// Holds no state of its own, so its methods take no lock and may be called from several threads at
// once. It cannot be stopped: its state is reported as running whatever the presentation clock
// above it does.
class SystemTimeSource : public Com::UnknownImpl, public IMFPresentationTimeSource {
public:
    explicit SystemTimeSource(IUnknown* outer) : UnknownImpl(outer) {}

    HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD* characteristics) override
    {
        if (!characteristics)
            return E_POINTER;
        *characteristics = MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ | MFCLOCK_CHARACTERISTICS_FLAG_ALWAYS_RUNNING |
                           MFCLOCK_CHARACTERISTICS_FLAG_IS_SYSTEM_CLOCK;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD, LONGLONG* clockTime, MFTIME* systemTime) override
    {
        // Both pointers are checked before either is written, so a refused call leaves the
        // caller's variables as they were.
        if (!clockTime || !systemTime)
            return E_POINTER;
        *clockTime = *systemTime = MFGetSystemTime();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD* key) override
    {
        if (!key)
            return E_POINTER;
        *key = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, MFCLOCK_STATE* state) override
    {
        if (!state)
            return E_POINTER;
        *state = MFCLOCK_STATE_RUNNING;
        return S_OK;
    }
    // There is no clock beneath this one. The out pointer is still cleared before the error is
    // returned, so the caller is not left with a stale value to release.
    HRESULT STDMETHODCALLTYPE GetUnderlyingClock(IMFClock** clock) override
    {
        if (!clock)
            return E_POINTER;
        *clock = nullptr;
        return MF_E_NO_CLOCK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {
            COM_INTERFACE_ENTRY(SystemTimeSource, IMFPresentationTimeSource),
            COM_INTERFACE_ENTRY(SystemTimeSource, IMFClock), {}};
        return Com::FindInTable(this, table, iid);
    }
};

// The clock does not tick: a time is worked out when asked for, from the state, an offset and the
// source reading at the last start. Started at offset 500 when the source reads 1000, it gives 500
// + (1300 - 1000) = 800 when the source reads 1300. The sinks are told of changes, but have no say
// in them.
class PresentationClock : public Com::UnknownImpl, public IMFPresentationClock {
public:
    explicit PresentationClock(IUnknown* outer) : UnknownImpl(outer) {}

    HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD* characteristics) override
    {
        // Takes a reference under the lock and calls the source after the lock is let go, so a
        // SetTimeSource meanwhile cannot destroy the source in mid-call.
        CComPtr<IMFPresentationTimeSource> source = Source();
        if (!characteristics)
            return E_POINTER;
        if (!source)
            return MF_E_CLOCK_NO_TIME_SOURCE;
        return source->GetClockCharacteristics(characteristics);
    }
    HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD, LONGLONG* clockTime, MFTIME* systemTime) override
    {
        if (!clockTime || !systemTime)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_source)
            return MF_E_CLOCK_NO_TIME_SOURCE;
        // A single reading serves both results, so the presentation time belongs exactly to the
        // source time returned beside it.
        const MFTIME now = SourceTime();
        *systemTime = now;
        *clockTime = TimeAt(now);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD* key) override
    {
        if (!key)
            return E_POINTER;
        *key = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, MFCLOCK_STATE* state) override
    {
        if (!state)
            return E_POINTER;
        // MFCLOCK_STATE_INVALID is reported until the first successful Start; after that only
        // running, paused or stopped.
        std::lock_guard<std::mutex> guard(m_lock);
        *state = m_state;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetTimeSource(IMFPresentationTimeSource* source) override
    {
        if (!source)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        m_source = source;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTimeSource(IMFPresentationTimeSource** source) override
    {
        if (!source)
            return E_POINTER;
        *source = nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_source)
            return MF_E_CLOCK_NO_TIME_SOURCE;
        return m_source.CopyTo(source);
    }
    HRESULT STDMETHODCALLTYPE GetTime(MFTIME* time) override
    {
        if (!time)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_source)
            return MF_E_CLOCK_NO_TIME_SOURCE;
        *time = TimeAt(SourceTime());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddClockStateSink(IMFClockStateSink* sink) override
    {
        if (!sink)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        // Sinks are told apart by pointer. One added twice is kept once and still gets S_OK, so it
        // hears each change once and a single removal drops it.
        if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
            m_sinks.emplace_back(sink);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveClockStateSink(IMFClockStateSink* sink) override
    {
        if (!sink)
            return E_INVALIDARG;
        // Declared before the guard because locals are destroyed in reverse order: the mutex opens
        // first, then the reference goes. A sink whose destructor calls this clock would otherwise
        // block on a mutex its own thread holds.
        CComPtr<IMFClockStateSink> removed;
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = std::find(m_sinks.begin(), m_sinks.end(), sink);
        if (it != m_sinks.end()) {
            removed = *it; // released once the lock is let go
            m_sinks.erase(it);
        }
        return S_OK;
    }

    // Starts, seeks or resumes. An explicit offset counts as a fresh start in any state;
    // PRESENTATION_CURRENT_POSITION goes on from the present time, or from 0 when the clock is
    // stopped or was not yet started.
    HRESULT STDMETHODCALLTYPE Start(LONGLONG startOffset) override
    {
        std::vector<CComPtr<IMFClockStateSink>> sinks;
        MFTIME now = 0;
        bool restart = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_source)
                return MF_E_CLOCK_NO_TIME_SOURCE;
            now = SourceTime();
            if (startOffset == PRESENTATION_CURRENT_POSITION) {
                // Read before m_state is overwritten below. Only a resume from pause at the
                // current position reaches the sinks as OnClockRestart; a paused clock given an
                // explicit offset sends OnClockStart.
                restart = m_state == MFCLOCK_STATE_PAUSED;
                // TimeAt needs the old state, offset and start reading, so it must come before the
                // three assignments below. On a running clock this only moves the base: offset 0
                // from 1000, started again at 1600, becomes offset 600 from 1600, without a jump.
                startOffset = m_state == MFCLOCK_STATE_STOPPED || m_state == MFCLOCK_STATE_INVALID ? 0 : TimeAt(now);
            }
            m_offset = startOffset;
            m_startSystem = now;
            m_state = MFCLOCK_STATE_RUNNING;
            sinks = m_sinks;
        }
        // A sink may call back into the clock, which would deadlock under the non-recursive mutex.
        // The copied references keep the sinks alive, though one removed meanwhile can still get
        // this call. What the sinks return is ignored.
        for (const auto& sink : sinks) // from the snapshot, no lock held
            restart ? sink->OnClockRestart(now) : sink->OnClockStart(now, startOffset);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Stop() override
    {
        std::vector<CComPtr<IMFClockStateSink>> sinks;
        MFTIME now = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_source)
                return MF_E_CLOCK_NO_TIME_SOURCE;
            // A clock that was never started counts as stopped here, so Stop before the first
            // Start is refused and no sink is called.
            if (m_state == MFCLOCK_STATE_STOPPED || m_state == MFCLOCK_STATE_INVALID)
                return MF_E_CLOCK_STATE_ALREADY_SET;
            now = SourceTime();
            m_state = MFCLOCK_STATE_STOPPED;
            m_offset = 0;
            sinks = m_sinks;
        }
        for (const auto& sink : sinks)
            sink->OnClockStop(now);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Pause() override
    {
        std::vector<CComPtr<IMFClockStateSink>> sinks;
        MFTIME now = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_source)
                return MF_E_CLOCK_NO_TIME_SOURCE;
            if (m_state == MFCLOCK_STATE_PAUSED)
                return MF_E_CLOCK_STATE_ALREADY_SET;
            // Only a running clock can be paused. A second Pause has its own code above, while
            // stopped and never started both end here.
            if (m_state != MFCLOCK_STATE_RUNNING)
                return MF_E_INVALIDREQUEST;
            now = SourceTime();
            // Must run while m_state is still running, since TimeAt would otherwise return the old
            // offset. With offset 500, start reading 1000 and now 1300, it freezes 800, which a
            // later resume takes up again.
            m_offset = TimeAt(now);
            m_state = MFCLOCK_STATE_PAUSED;
            sinks = m_sinks;
        }
        for (const auto& sink : sinks)
            sink->OnClockPause(now);
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(PresentationClock, IMFPresentationClock),
                                                        COM_INTERFACE_ENTRY(PresentationClock, IMFClock), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    CComPtr<IMFPresentationTimeSource> Source()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_source;
    }
    // Under the lock, with a source.
    MFTIME SourceTime() const
    {
        LONGLONG clock = 0;
        MFTIME system = 0;
        // Called with m_lock held, so a source must not call back into this clock from here. The
        // clock runs on the source's clock time; the system time is fetched only because the call
        // asks for both pointers.
        m_source->GetCorrelatedTime(0, &clock, &system);
        return clock;
    }
    // Needs m_lock, as it reads three fields that change together. The argument must be a reading
    // of the same source as m_startSystem, or the difference means nothing.
    MFTIME TimeAt(MFTIME now) const
    {
        switch (m_state) {
        case MFCLOCK_STATE_RUNNING:
            return m_offset + (now - m_startSystem);
        case MFCLOCK_STATE_PAUSED:
            return m_offset;
        default:
            return 0;
        }
    }

    std::mutex m_lock;
    CComPtr<IMFPresentationTimeSource> m_source;
    // In the order they were added, which is also the order they are called in; without null or
    // repeated entries.
    std::vector<CComPtr<IMFClockStateSink>> m_sinks;
    MFCLOCK_STATE m_state = MFCLOCK_STATE_INVALID;
    LONGLONG m_offset = 0;
    // The source's clock time at the last Start, whatever the system time was. It is used only
    // while the clock runs.
    MFTIME m_startSystem = 0;
};

} // namespace
} // namespace MediaFoundation

using namespace MediaFoundation;

HRESULT MFCreateSystemTimeSource(IMFPresentationTimeSource** source)
{
    if (!source)
        return E_POINTER;
    return Com::CreateInstance<SystemTimeSource>(source);
}

HRESULT MFCreatePresentationClock(IMFPresentationClock** clock)
{
    if (!clock)
        return E_POINTER;
    return Com::CreateInstance<PresentationClock>(clock);
}
