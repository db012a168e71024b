/*
 * Checks the reference clock under manual ticks, where media time moves only when a test advances
 * it, so due times can be tested to the unit. The clock's advise thread still runs in real time;
 * tests therefore wait without a limit for signals that must come, and poll with a zero timeout
 * for those that must not. A second advise, the probe, often shows that the thread has already
 * looked at the schedule before such a poll. The last test lets the clock drive a whole filter
 * graph.
 */
#include "timeline/clock/my_ref_clock.h"

#include "platform/dshow/testing/dshow_testing.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

namespace {

using namespace DShow::Testing;

// One millisecond in REFERENCE_TIME units of 100 ns.
constexpr REFERENCE_TIME kMs = 10000;

// Keeps manual ticks on for its lifetime and resets the clock at the end, so that a test that
// stops early at a failed assertion does not leave them on for the next.
struct ManualClock {
    ManualClock() { Win32::SetManualTicks(true); }
    ~ManualClock() { Win32::ResetClock(); }
};

// Member order matters. Manual ticks are on before the clock and its thread exist, and are reset
// only after m_clock is gone. m_made comes before m_clock too, or its initializer would overwrite
// the result the constructor reported.
class RefClock : public ::testing::Test {
protected:
    ManualClock m_manual;
    HRESULT m_made = S_OK;
    Held<CMyRefClock> m_clock{L"ignored", nullptr, &m_made, nullptr};

    // Ignores the HRESULT, because S_FALSE only means that the time has not moved since the last
    // call.
    REFERENCE_TIME Now()
    {
        REFERENCE_TIME now = 0;
        m_clock->GetTime(&now);
        return now;
    }
};

TEST_F(RefClock, ReadsTheMediaClockOnceForEveryStep)
{
    ASSERT_EQ(m_made, S_OK);
    REFERENCE_TIME first = 0;
    EXPECT_EQ(m_clock->GetTime(&first), S_OK);
    EXPECT_EQ(first, Win32::MediaClockNow());
    // However often it is read, a standing clock must answer S_FALSE and still fill in the same
    // time.
    for (int i = 0; i < 10000; ++i) {
        REFERENCE_TIME again = 0;
        ASSERT_EQ(m_clock->GetTime(&again), S_FALSE);
        ASSERT_EQ(again, first);
    }
    Win32::AdvanceMediaClock(40 * kMs);
    REFERENCE_TIME later = 0;
    EXPECT_EQ(m_clock->GetTime(&later), S_OK);
    EXPECT_EQ(later - first, 400000);
    EXPECT_EQ(m_clock->GetTime(nullptr), E_POINTER);

    IReferenceClock* asked = nullptr;
    ASSERT_EQ(m_clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&asked)), S_OK);
    EXPECT_EQ(asked, static_cast<IReferenceClock*>(m_clock.get()));
    // Gives back the reference that the successful query added.
    asked->Release();
}

TEST_F(RefClock, RefusesBadAdvisesWithCookieZero)
{
    const HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    const HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 100, nullptr);
    const auto ev = reinterpret_cast<HEVENT>(event);
    const auto sem = reinterpret_cast<HSEMAPHORE>(semaphore);
    struct Case {
        const char* what;
        bool periodic;
        // For a one-shot advise a and b are base and stream time, whose sum is the due time; for a
        // periodic one they are start and period.
        REFERENCE_TIME a, b;
        HRESULT expected;
    };
    const Case cases[] = {
        {"due at zero", false, 0, 0, E_INVALIDARG},
        {"due before zero", false, 10, -20, E_INVALIDARG},
        {"due at the largest time", false, MAX_TIME - 5, 5, E_INVALIDARG},
        {"sum past the largest time", false, MAX_TIME, MAX_TIME, E_INVALIDARG},
        {"sum past the smallest time", false, -MAX_TIME, -MAX_TIME, E_INVALIDARG},
        {"periodic start at zero", true, 0, kMs, E_INVALIDARG},
        {"periodic period zero", true, kMs, 0, E_INVALIDARG},
        {"periodic negative period", true, kMs, -1, E_INVALIDARG},
        {"periodic start at the largest time", true, MAX_TIME, kMs, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // Starts nonzero, so the check for 0 proves that the refused call wrote the cookie.
        DWORD_PTR cookie = 77;
        const HRESULT hr = c.periodic ? m_clock->AdvisePeriodic(c.a, c.b, sem, &cookie)
                                      : m_clock->AdviseTime(c.a, c.b, ev, &cookie);
        EXPECT_EQ(hr, c.expected) << c.what;
        EXPECT_EQ(cookie, 0u) << c.what;
    }
    DWORD_PTR cookie = 77;
    EXPECT_EQ(m_clock->AdviseTime(Now(), kMs, 0, &cookie), E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(m_clock->AdviseTime(Now(), kMs, ev, nullptr), E_POINTER);
    EXPECT_EQ(m_clock->AdvisePeriodic(Now(), kMs, sem, nullptr), E_POINTER);
    CloseHandle(event);
    CloseHandle(semaphore);
}

// Counted from base, the probe is due at 485000 and the other advise at 500000. At 485000 the
// clock fires up to 495000, which takes the probe alone; 5000 units later the limit is exactly
// 500000 and the second one fires.
TEST_F(RefClock, FiresAOneShotAdviseAtMostOneMillisecondEarly)
{
    const HANDLE probe = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    const HANDLE due = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    const REFERENCE_TIME base = Now();
    DWORD_PTR probeCookie = 0, dueCookie = 0;
    // The probe shows that the clock looked at the schedule at a time.
    ASSERT_EQ(m_clock->AdviseTime(base, 50 * kMs - 15000, reinterpret_cast<HEVENT>(probe), &probeCookie), S_OK);
    ASSERT_EQ(m_clock->AdviseTime(base, 50 * kMs, reinterpret_cast<HEVENT>(due), &dueCookie), S_OK);
    EXPECT_NE(probeCookie, dueCookie);

    Win32::AdvanceMediaClock(50 * kMs - 15000);
    ASSERT_EQ(WaitForSingleObject(probe, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(due, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "fired 1.5 ms early";
    Win32::AdvanceMediaClock(5000); // now 1 ms before its time
    EXPECT_EQ(WaitForSingleObject(due, INFINITE), WAIT_OBJECT_0);
    // Fired advises are gone.
    EXPECT_EQ(m_clock->Unadvise(dueCookie), S_FALSE);
    CloseHandle(probe);
    CloseHandle(due);
}

TEST_F(RefClock, APeriodicAdviseReArmsAndUnadviseEndsIt)
{
    const HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 100, nullptr);
    const HANDLE probe = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    const REFERENCE_TIME start = Now() + 10 * kMs;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(m_clock->AdvisePeriodic(start, 20 * kMs, reinterpret_cast<HSEMAPHORE>(semaphore), &cookie), S_OK);
    for (int period = 0; period < 3; ++period) {
        // Steps of 10, 20 and 20 ms land on the due times 10, 30 and 50 ms after the beginning, so
        // each step should release the semaphore once.
        Win32::AdvanceMediaClock(period == 0 ? 10 * kMs : 20 * kMs);
        ASSERT_EQ(WaitForSingleObject(semaphore, INFINITE), WAIT_OBJECT_0) << period;
    }
    EXPECT_EQ(m_clock->Unadvise(cookie), S_OK);
    EXPECT_EQ(m_clock->Unadvise(cookie), S_FALSE);
    // The probe is due at 70 ms, just when the removed advise would have had its fourth period.
    // Once it has fired, the thread has handled that time, and an empty semaphore shows that
    // Unadvise worked.
    DWORD_PTR probeCookie = 0;
    ASSERT_EQ(m_clock->AdviseTime(Now(), 20 * kMs, reinterpret_cast<HEVENT>(probe), &probeCookie), S_OK);
    Win32::AdvanceMediaClock(20 * kMs);
    ASSERT_EQ(WaitForSingleObject(probe, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(semaphore);
    CloseHandle(probe);
}

TEST(RefClockLife, DestroyedWithPendingAdvisesSignalsNone)
{
    ManualClock manual;
    // Manual-reset, so a signal would stay visible until the poll at the end.
    const HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    const HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 10, nullptr);
    {
        HRESULT hr = S_OK;
        Held<CMyRefClock> clock(L"", nullptr, &hr, nullptr);
        ASSERT_EQ(hr, S_OK);
        REFERENCE_TIME now = 0;
        clock->GetTime(&now);
        DWORD_PTR cookie = 0;
        // Both well beyond the millisecond an advise may fire early.
        ASSERT_EQ(clock->AdviseTime(now, 50 * kMs, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
        ASSERT_EQ(clock->AdvisePeriodic(now + 10 * kMs, kMs, reinterpret_cast<HSEMAPHORE>(semaphore), &cookie), S_OK);
    }
    // The clock was released at the end of the block above. This step passes both due times, 50
    // and 10 ms, so an advise that outlived the clock would show.
    Win32::AdvanceMediaClock(100 * kMs);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(event);
    CloseHandle(semaphore);
}

TEST_F(RefClock, ClocksAGraphThatRendersEachFrameAtItsTime)
{
    Held<PushSource> source;
    Held<CountingRenderer> renderer;
    Held<TestGraph> graph;
    source->limit = 30;
    ASSERT_EQ(graph->AddFilter(source.Filter(), L"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Filter(), L"renderer"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source.Pin(0), renderer.Pin(0), nullptr), S_OK);
    ASSERT_EQ(graph->SetSyncSource(m_clock.get()), S_OK);
    // The base lies one unit ahead, and the first step of 1 reaches it. Each later step adds a
    // frame time, so at step i the stream time is i * kFrameTime, the start of frame i.
    const REFERENCE_TIME base = Now() + 1;
    ASSERT_EQ(graph->Run(base), S_OK);
    for (int i = 0; i < 30; ++i) {
        Win32::AdvanceMediaClock(i == 0 ? 1 : kFrameTime);
        // Waits for the frame before moving on; a clock already advanced would give it a later
        // stream time than its start.
        ASSERT_TRUE(WaitFor([&] { return renderer->Count() == static_cast<size_t>(i + 1); })) << i;
    }
    ASSERT_TRUE(WaitFor([&] { return !graph->Codes().empty(); }));
    graph->Stop();
    // Done after Stop, as a graph's clock may be changed only while it is stopped.
    graph->SetSyncSource(nullptr);
    const std::vector<Rendered> frames = renderer->Samples();
    ASSERT_EQ(frames.size(), 30u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Frame 2, for example, must start at 2 * kFrameTime and be rendered at just that stream
        // time, neither early nor late.
        EXPECT_EQ(frames[i].start, static_cast<REFERENCE_TIME>(i) * kFrameTime);
        EXPECT_EQ(frames[i].streamTime, frames[i].start) << i;
    }
}

} // namespace
