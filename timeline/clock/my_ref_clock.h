#pragma once
// The reference clock a preview graph gets when it has no clock of its own
// (no sound device: the null renderer plays the sound). It reads the media
// clock and fires advises from a thread of its own.

#include "platform/dshow/clock.h"

#include <atomic>
#include <mutex>
#include <thread>

class CMyRefClock : public CUnknown, public IReferenceClock {
public:
    // name, outer and schedule are ignored: the object is never aggregated
    // and makes its own schedule. *hr is E_OUTOFMEMORY or E_FAIL when the
    // clock could not be made whole; such a clock answers E_FAIL to advises.
    CMyRefClock(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr, CAMSchedule* schedule);
    ~CMyRefClock() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // S_OK when the time moved since the last call, S_FALSE when not.
    STDMETHODIMP GetTime(REFERENCE_TIME* time) override;
    STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                            DWORD_PTR* cookie) override;
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                DWORD_PTR* cookie) override;
    STDMETHODIMP Unadvise(DWORD_PTR cookie) override;

private:
    REFERENCE_TIME PrivateTime();
    void AdviseThread();

    std::mutex m_lock;
    REFERENCE_TIME m_lastGotTime = 0;
    REFERENCE_TIME m_nextAdviseTime = 0;
    UINT m_timerResolution = 0;
    std::atomic<bool> m_abort{false};
    std::thread m_thread;
    HANDLE m_event = nullptr;
    CAMSchedule* m_schedule = nullptr;
};
