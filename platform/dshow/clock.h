#pragma once
// CAMSchedule, the list of pending clock advises, and CBaseReferenceClock,
// a reference clock on the media clock with a thread that fires advises.

#include "platform/dshow/dshow_base.h"

#include <map>

#define MAX_TIME 0x7FFFFFFFFFFFFFFFLL

class CAMSchedule {
public:
    // event is set whenever a new packet becomes the earliest.
    explicit CAMSchedule(HANDLE event);
    ~CAMSchedule();
    CAMSchedule(const CAMSchedule&) = delete;
    CAMSchedule& operator=(const CAMSchedule&) = delete;

    // A one-shot advise sets notify (an event) at time; a periodic one
    // releases notify (a semaphore) at time and every period after. Returns
    // the packet's cookie, never 0 (0 for a bad period).
    DWORD_PTR AddAdvisePacket(REFERENCE_TIME time, REFERENCE_TIME period, HANDLE notify, BOOL periodic);
    // S_FALSE for an unknown or already fired cookie.
    HRESULT Unadvise(DWORD_PTR cookie);
    // Signals every packet due by now, re-arms periodic ones by whole periods,
    // and returns the earliest time left (MAX_TIME when none).
    REFERENCE_TIME Advise(REFERENCE_TIME now);
    REFERENCE_TIME GetNextAdviseTime();
    DWORD GetAdviseCount();
    HANDLE GetEvent() const { return m_event; }

private:
    struct Packet {
        REFERENCE_TIME period;
        HANDLE notify;
        BOOL periodic;
        DWORD_PTR cookie;
    };
    void SignalIfEarliestChanged(REFERENCE_TIME before);

    std::mutex m_lock;
    std::multimap<REFERENCE_TIME, Packet> m_packets;
    DWORD_PTR m_nextCookie = 0;
    HANDLE m_event;
};

class CBaseReferenceClock : public CUnknown, public IReferenceClock {
public:
    CBaseReferenceClock(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr, CAMSchedule* schedule = nullptr);
    ~CBaseReferenceClock() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
    // The last release ends the advise thread before the clock is torn down:
    // the thread calls the clock's virtual time, a derived clock's included.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // Never goes back.
    STDMETHODIMP GetTime(REFERENCE_TIME* time) override;
    // E_INVALIDARG (cookie 0) for a null handle or a time before zero.
    STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                            DWORD_PTR* cookie) override;
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                DWORD_PTR* cookie) override;
    STDMETHODIMP Unadvise(DWORD_PTR cookie) override;

    // The clock's own reading (the media clock); a derived clock may read another.
    virtual REFERENCE_TIME GetPrivateTime();
    CAMSchedule* GetSchedule() { return m_pSchedule; }
    // Wakes the advise thread to look at the schedule again.
    void TriggerThread() { ::SetEvent(m_pSchedule->GetEvent()); }

private:
    void AdviseThread();
    void StartThread();
    // Ends the advise thread (and keeps a later advise from starting one).
    void StopThread();

    std::mutex m_timeLock;
    REFERENCE_TIME m_rtLastGotTime = 0;
    HANDLE m_event;
    CAMSchedule* m_pSchedule;
    bool m_ownsSchedule;
    std::atomic<bool> m_bAbort{false};
    std::once_flag m_started;
    std::thread m_thread;
};
