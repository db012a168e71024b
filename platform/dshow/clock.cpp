/*
 * Keeps clock advises ordered by due time and runs a thread that signals them as the clock passes.
 * AdviseTime and AdvisePeriodic start the thread on first use and then add a packet; the thread
 * reads the time, lets the schedule fire what is due, and sleeps until the next due time or until
 * an earlier packet sets the schedule's event. The schedule's lock guards the packets and a
 * separate lock guards the last time given out. The thread has to be joined before the schedule
 * and its event go away.
 */
#include "platform/dshow/clock.h"

#include "platform/win32/time.h"

#include <algorithm>

// --- CAMSchedule -----------------------------------------------------------

CAMSchedule::CAMSchedule(HANDLE event) : m_event(event) {}

CAMSchedule::~CAMSchedule() = default; // pending advises are dropped, not signalled

DWORD_PTR CAMSchedule::AddAdvisePacket(REFERENCE_TIME time, REFERENCE_TIME period, HANDLE notify, BOOL periodic)
{
    // Advise divides by the period, so a periodic packet with a zero or negative one is refused
    // before it can be stored.
    if (!notify || (periodic && period <= 0))
        return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    // Read before the insert, to compare with afterwards. An empty list counts as MAX_TIME, so a
    // first packet at any lesser time wakes the waiter.
    const REFERENCE_TIME before = m_packets.empty() ? MAX_TIME : m_packets.begin()->first;
    // Zero means failure to callers, so the counter steps over it when it wraps.
    if (++m_nextCookie == 0)
        ++m_nextCookie;
    const DWORD_PTR cookie = m_nextCookie;
    m_packets.emplace(time, Packet{period, notify, periodic, cookie});
    SignalIfEarliestChanged(before);
    return cookie;
}

void CAMSchedule::SignalIfEarliestChanged(REFERENCE_TIME before)
{
    // Only a strictly earlier packet needs a wake-up: with 500 at the front, adding 400 sets the
    // event, while another 500 does not, since the waiter already wakes then.
    if (!m_packets.empty() && m_packets.begin()->first < before && m_event)
        ::SetEvent(m_event);
}

HRESULT CAMSchedule::Unadvise(DWORD_PTR cookie)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The map is keyed by time, so a cookie takes a linear search. The event is not set on
    // removal: a thread waiting for the removed packet wakes at the old time, finds nothing due
    // and waits again.
    for (auto it = m_packets.begin(); it != m_packets.end(); ++it) {
        if (it->second.cookie == cookie) {
            m_packets.erase(it);
            return S_OK;
        }
    }
    return S_FALSE;
}

REFERENCE_TIME CAMSchedule::Advise(REFERENCE_TIME now)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Ends because each pass either drops a one-shot packet or moves a periodic one past now.
    while (!m_packets.empty() && m_packets.begin()->first <= now) {
        // Taking the node out lets its key be changed without a new allocation, and the cookie
        // stays valid for Unadvise.
        auto node = m_packets.extract(m_packets.begin());
        Packet& packet = node.mapped();
        if (!packet.periodic) {
            ::SetEvent(packet.notify);
            continue;
        }
        ::ReleaseSemaphore(packet.notify, 1, nullptr);
        // Whole periods, to the first time after now.
        const REFERENCE_TIME missed = (now - node.key()) / packet.period + 1;
        // Due at 100 with period 30 and now at 170: 70 / 30 + 1 = 3 periods, so the next time is
        // 190. The semaphore was released once, not three times.
        node.key() += missed * packet.period;
        m_packets.insert(std::move(node));
    }
    return m_packets.empty() ? MAX_TIME : m_packets.begin()->first;
}

REFERENCE_TIME CAMSchedule::GetNextAdviseTime()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_packets.empty() ? MAX_TIME : m_packets.begin()->first;
}

DWORD CAMSchedule::GetAdviseCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<DWORD>(m_packets.size());
}

// --- CBaseReferenceClock ---------------------------------------------------

CBaseReferenceClock::CBaseReferenceClock(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr, CAMSchedule* schedule)
    : CUnknown(name, outer, hr), m_event(::CreateEvent(nullptr, FALSE, FALSE, nullptr)),
      m_pSchedule(schedule ? schedule : new CAMSchedule(m_event)), m_ownsSchedule(schedule == nullptr)
{
    // The floor for GetTime, which returns no earlier time than this.
    m_rtLastGotTime = Win32::MediaClockNow();
}

void CBaseReferenceClock::StartThread()
{
    // Started with the first advise, once the object is whole.
    std::call_once(m_started, [this] { m_thread = std::thread([this] { AdviseThread(); }); });
}

void CBaseReferenceClock::StopThread()
{
    // Set before the event, so that a thread woken by it sees the flag and leaves its loop. A
    // second call finds no thread left to join.
    m_bAbort = true;
    // Waits out a start under way; none starts after this.
    std::call_once(m_started, [] {});
    ::SetEvent(m_pSchedule->GetEvent());
    if (m_thread.joinable())
        m_thread.join();
}

STDMETHODIMP_(ULONG) CBaseReferenceClock::NonDelegatingRelease()
{
    const LONG left = --m_cRef;
    if (left != 0)
        return static_cast<ULONG>(left);
    StopThread();
    m_cRef = 1; // a Release from the destructor must not delete twice
    delete this;
    return 0;
}

CBaseReferenceClock::~CBaseReferenceClock()
{
    // A clock deleted without its last release: the thread sees only this class by now.
    StopThread();
    // Deleted only after the join, because the thread uses the schedule until it ends. A schedule
    // passed in stays with its owner.
    if (m_ownsSchedule)
        delete m_pSchedule;
    ::CloseHandle(m_event);
}

STDMETHODIMP CBaseReferenceClock::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IReferenceClock))
        return GetInterface(static_cast<IReferenceClock*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

REFERENCE_TIME CBaseReferenceClock::GetPrivateTime() { return Win32::MediaClockNow(); }

STDMETHODIMP CBaseReferenceClock::GetTime(REFERENCE_TIME* time)
{
    if (!time)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_timeLock);
    // If 500 was given out and the clock now reads 480, the answer is 500 again. Reading and
    // storing under one lock keeps concurrent callers in order.
    m_rtLastGotTime = std::max(m_rtLastGotTime, GetPrivateTime());
    *time = m_rtLastGotTime;
    return S_OK;
}

STDMETHODIMP CBaseReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                             DWORD_PTR* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    const REFERENCE_TIME due = baseTime + streamTime;
    if (!event || baseTime < 0 || streamTime < 0 || due < 0)
        return E_INVALIDARG;
    // The thread may see an empty schedule first and wait without limit; adding the packet then
    // sets the event and wakes it.
    StartThread();
    *cookie = m_pSchedule->AddAdvisePacket(due, 0, reinterpret_cast<HANDLE>(event), FALSE);
    return *cookie ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseReferenceClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period,
                                                 HSEMAPHORE semaphore, DWORD_PTR* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!semaphore || startTime < 0 || period <= 0)
        return E_INVALIDARG;
    StartThread();
    *cookie = m_pSchedule->AddAdvisePacket(startTime, period, reinterpret_cast<HANDLE>(semaphore), TRUE);
    return *cookie ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseReferenceClock::Unadvise(DWORD_PTR cookie) { return m_pSchedule->Unadvise(cookie); }

void CBaseReferenceClock::AdviseThread()
{
    while (!m_bAbort) {
        REFERENCE_TIME now = 0;
        GetTime(&now);
        const REFERENCE_TIME next = m_pSchedule->Advise(now);
        // With manual ticks the media clock moves only when a test says so;
        // look again every millisecond then.
        DWORD wait = INFINITE;
        if (next != MAX_TIME) {
            // Rounded up so the thread does not wake just short of the due time: one unit over two
            // milliseconds waits three.
            const REFERENCE_TIME ms = (next - now + MILLISECONDS - 1) / MILLISECONDS;
            // The cap of a minute keeps the value within a DWORD; a longer wait is made in several
            // turns of the loop.
            wait = static_cast<DWORD>(std::clamp<REFERENCE_TIME>(ms, 1, 1000 * 60));
            if (Win32::IsManualTicks())
                wait = 1;
        }
        ::WaitForSingleObject(m_pSchedule->GetEvent(), wait);
    }
}
