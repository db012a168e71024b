/*
 * Hands out the media clock as a DirectShow reference clock and signals callers' events and
 * semaphores when their times come. Advise calls check their arguments and put a packet in the
 * schedule; one thread sleeps until the nearest packet is due, lets the schedule fire what is ripe
 * and works out its next sleep. The schedule holds the same event the thread sleeps on, and the
 * destructor sets that event too. Where construction fails, the schedule stays null, which is what
 * the advise methods test for.
 */
#include "timeline/clock/my_ref_clock.h"

#include "platform/win32/sync.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>

#include <limits>
#include <new>
#include <system_error>

namespace {

log4cxx::LoggerPtr MyRefClockLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("MyRefClock");
    return logger;
}

constexpr REFERENCE_TIME kEarly = 10000; // advises due within 1 ms fire now

} // namespace

CMyRefClock::CMyRefClock(LPCWSTR, LPUNKNOWN, HRESULT* hr, CAMSchedule*) : CUnknown(L"hello", nullptr)
{
    // Callers may pass a null hr, so every result goes through this check.
    auto report = [hr](HRESULT result) {
        if (hr)
            *hr = result;
    };
    m_event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_schedule = m_event ? new (std::nothrow) CAMSchedule(m_event) : nullptr;
    if (!m_schedule) {
        if (m_event)
            CloseHandle(m_event);
        m_event = nullptr;
        report(E_OUTOFMEMORY);
        return;
    }
    TIMECAPS caps{};
    m_timerResolution = timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR ? caps.wPeriodMin : 1;
    // Zero records that no timer period was begun, so the destructor has none to end.
    if (timeBeginPeriod(m_timerResolution) != TIMERR_NOERROR)
        m_timerResolution = 0;
    m_lastGotTime = 0;
    try {
        // Started last, because the thread uses m_event and m_schedule without a lock or a null
        // check.
        m_thread = std::thread([this] { AdviseThread(); });
    } catch (const std::system_error& error) {
        LOG4CXX_ERROR(MyRefClockLog(), "CMyRefClock(): the advise thread did not start: " << error.what());
        delete m_schedule;
        m_schedule = nullptr;
        CloseHandle(m_event);
        m_event = nullptr;
        report(E_FAIL);
    }
}

CMyRefClock::~CMyRefClock()
{
    if (m_timerResolution)
        timeEndPeriod(m_timerResolution);
    // The flag must be set before the event, or the thread could wake, see no abort and sleep
    // again. The join has to come before the schedule and the event go, since the thread uses both
    // until it returns.
    if (m_thread.joinable()) {
        m_abort = true;
        SetEvent(m_event);
        m_thread.join();
    }
    // Pending advises are dropped, never signalled.
    delete m_schedule;
    if (m_event)
        CloseHandle(m_event);
}

STDMETHODIMP CMyRefClock::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IReferenceClock))
        return GetInterface(static_cast<IReferenceClock*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// The media clock itself: never ahead of real time, the same time as the
// tick count and timeGetTime.
REFERENCE_TIME CMyRefClock::PrivateTime() { return Win32::MediaClockNow(); }

STDMETHODIMP CMyRefClock::GetTime(REFERENCE_TIME* time)
{
    if (!time)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    const REFERENCE_TIME now = PrivateTime();
    HRESULT hr = S_FALSE;
    // Callers never see time run backwards: if the media clock reads lower than the last answer,
    // that answer is repeated with S_FALSE.
    if (now > m_lastGotTime) {
        m_lastGotTime = now;
        hr = S_OK;
    }
    *time = m_lastGotTime;
    return hr;
}

STDMETHODIMP CMyRefClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                     DWORD_PTR* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    REFERENCE_TIME due = 0;
    // The sum is checked because signed overflow is undefined. A due time of exactly MAX_TIME is
    // refused below, since the thread reads that value as nothing pending.
    if (__builtin_add_overflow(baseTime, streamTime, &due))
        return E_INVALIDARG;
    if (due <= 0 || due == MAX_TIME || !event)
        return E_INVALIDARG;
    if (!m_schedule)
        return E_FAIL;
    *cookie = m_schedule->AddAdvisePacket(due, 0, reinterpret_cast<HANDLE>(event), FALSE);
    return *cookie ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMyRefClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                         DWORD_PTR* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (startTime <= 0 || period <= 0 || startTime == MAX_TIME || !semaphore)
        return E_INVALIDARG;
    if (!m_schedule)
        return E_FAIL;
    *cookie = m_schedule->AddAdvisePacket(startTime, period, reinterpret_cast<HANDLE>(semaphore), TRUE);
    return *cookie ? S_OK : E_OUTOFMEMORY;
}

// The schedule's own answer is passed on: S_OK for a pending advise, S_FALSE for one already fired
// or removed.
STDMETHODIMP CMyRefClock::Unadvise(DWORD_PTR cookie)
{
    if (!m_schedule)
        return E_FAIL;
    return m_schedule->Unadvise(cookie);
}

void CMyRefClock::AdviseThread()
{
    DWORD wait = INFINITE;
    for (;;) {
        WaitForSingleObject(m_event, wait);
        // Tested before the schedule is looked at, so the destructor's wake fires nothing.
        if (m_abort)
            break;
        REFERENCE_TIME now;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            now = PrivateTime();
        }
        // With an advise due at 500000, a pass at 485000 looks up to 495000 and leaves it; a pass
        // at 490000 reaches 500000 and fires it.
        const REFERENCE_TIME next = m_schedule->Advise(now + kEarly);
        m_nextAdviseTime = next;
        const REFERENCE_TIME ms = next == MAX_TIME ? -1 : (next - now) / 10000;
        // Division rounds down, so an advise 15000 units away gives a 1 ms sleep, not 2. The -1
        // for an empty schedule becomes an endless sleep, ended by the event.
        wait = ms < 0 || ms >= static_cast<REFERENCE_TIME>(INFINITE) ? INFINITE : static_cast<DWORD>(ms);
        // The media clock stands still under manual ticks except when a test
        // moves it, which wakes waits bounded by ticks: look each millisecond.
        if (next != MAX_TIME && Win32::IsManualTicks())
            wait = 1;
    }
}
