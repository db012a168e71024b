/*
 * Tests both lock types on a real critical section, checking the lines written to the debugger and
 * whether the section is free afterwards. The fixture owns the section and FreeForOthers probes it
 * from a second thread. Locks live in inner scopes so that their destructors run before the checks
 * that follow.
 */
#include "media/mfutils/traced_lock.h"

#include "platform/win32/debug_output.h"
#include "platform/win32/thread.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

using namespace Vorlane::MFUtils;

namespace {

class TracedLockTest : public ::testing::Test {
protected:
    TracedLockTest() { InitializeCriticalSectionAndSpinCount(&section, 4000); }
    ~TracedLockTest() override
    {
        // The flag is process-wide and would otherwise stay on for later tests.
        SetLockTracing(false);
        DeleteCriticalSection(&section);
    }

    // Whether another thread can take the section now.
    bool FreeForOthers()
    {
        // The probe needs its own thread: a critical section is recursive, so trying from the
        // owner would succeed even while it is locked.
        return std::async(std::launch::async, [this] {
                   if (!TryEnterCriticalSection(&section))
                       return false;
                   LeaveCriticalSection(&section);
                   return true;
               }).get();
    }

    CRITICAL_SECTION section;
};

// Builds the expected text with the caller's thread ID, so it matches only locks used on that same
// thread.
std::wstring Line(const wchar_t* what, const wchar_t* name)
{
    return L"Thread (ID = " + std::to_wstring(GetCurrentThreadId()) + what + L"\"" + name + L"\"\r\n";
}

TEST_F(TracedLockTest, TracesEachEnterAndLeaveInOrder)
{
    Win32::DebugOutputCapture capture;
    SetLockTracing(true);
    {
        CTracedLock lock(&section, L"m_csMediaSink");
        lock.Lock(); // entered twice
        EXPECT_FALSE(FreeForOthers());
    }
    EXPECT_TRUE(FreeForOthers());
    const std::wstring entering = Line(L") Preparing to enter CRITICAL_SECTION ", L"m_csMediaSink");
    const std::wstring entered = Line(L") Successfully entered CRITICAL_SECTION ", L"m_csMediaSink");
    const std::wstring left = Line(L") Left CRITICAL_SECTION ", L"m_csMediaSink");
    // Two enters give two pairs of lines, and the destructor then writes one line per leave.
    EXPECT_EQ(capture.Messages(), (std::vector<std::wstring>{entering, entered, entering, entered, left, left}));
}

TEST_F(TracedLockTest, WritesNothingWithoutANameOrTheFlag)
{
    Win32::DebugOutputCapture capture;
    SetLockTracing(true);
    {
        CTracedLock unnamed(&section, L"");
        CTracedLock nullName(&section, nullptr);
    }
    SetLockTracing(false);
    {
        CTracedLock named(&section, L"m_csStreamSink");
    }
    EXPECT_TRUE(capture.Messages().empty());
    EXPECT_TRUE(FreeForOthers());
}

TEST_F(TracedLockTest, LocksLeaveAsOftenAsTheyEntered)
{
    // Each lock type: three enters, one early leave, a leave too many, then
    // the destructor.
    {
        CTracedLock lock(&section, L"m_csTest");
        lock.Lock();
        lock.Lock();
        lock.Unlock();
        // Three enters less one leave is two, so the section is still held; the destructor does
        // the remaining two.
        EXPECT_FALSE(FreeForOthers());
    }
    EXPECT_TRUE(FreeForOthers());
    {
        CCriticalSectionGuard guard(&section);
        guard.Lock();
        guard.Lock();
        guard.Unlock();
        EXPECT_FALSE(FreeForOthers());
    }
    EXPECT_TRUE(FreeForOthers());
    {
        CTracedLock lock(&section, L"m_csTest");
        // This undoes the constructor's enter, leaving the destructor nothing to do.
        lock.Unlock();
        lock.Unlock(); // nothing: not locked
        EXPECT_TRUE(FreeForOthers());
        CCriticalSectionGuard guard(&section);
        guard.Unlock();
        guard.Unlock();
        EXPECT_TRUE(FreeForOthers());
    }
    EXPECT_TRUE(FreeForOthers());
}

} // namespace
