/*
 * Exercises threads through their handles: exit codes, thread ids, suspension, refused starts and
 * priorities. Where a test must see a thread still running, an event holds the body back until the
 * checks are done. Waits that are expected to succeed on the test's side are bounded at 5000 ms,
 * so a thread that does not end shows up as a failed check.
 */
#include "platform/win32/thread.h"

#include "platform/win32/errors.h"
#include "platform/win32/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

// The result goes both through the parameter and out as the exit code, so one run checks both
// paths: 21 in leaves 42 in the variable and 42 as the code.
DWORD Twice(LPVOID parameter)
{
    auto* value = static_cast<DWORD*>(parameter);
    *value *= 2;
    return *value;
}

TEST(ThreadTest, HandleIsSignalledWhenTheThreadEndsAndKeepsItsExitCode)
{
    // Manual reset and initially unsignalled: the thread stays blocked until the running state has
    // been looked at.
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = Win32::StartThread([go] {
        WaitForSingleObject(go, INFINITE);
        return 42u;
    });
    ASSERT_NE(thread, nullptr);

    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // The body cannot get past go yet, so this short wait has to time out.
    EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);

    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";
    EXPECT_TRUE(CloseHandle(thread));
    // Closed last, since the body waits on go until the thread has been released.
    CloseHandle(go);

    // Clearing the error first makes sure the code checked below was set by the call on the closed
    // handle.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ThreadTest, CreateThreadPassesItsParameterAndReportsTheThreadId)
{
    DWORD value = 21;
    DWORD tid = 0;
    HANDLE thread = CreateThread(nullptr, 0, Twice, &value, 0, &tid);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);

    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 42u);
    // The thread writes to this local, so it is read after the wait has seen the thread end.
    EXPECT_EQ(value, 42u);
    EXPECT_NE(tid, 0u);
    EXPECT_NE(tid, GetCurrentThreadId());
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    CloseHandle(thread);
}

TEST(ThreadTest, ThreadIdSeenInsideMatchesTheOneReported)
{
    // Written by the new thread and read here, hence atomic; reported is filled in through the
    // pointer given to StartThread.
    std::atomic<DWORD> inside{0};
    DWORD reported = 0;
    HANDLE thread = Win32::StartThread([&] {
        inside = GetCurrentThreadId();
        return 0u;
    }, &reported);
    WaitForSingleObject(thread, 5000);
    EXPECT_EQ(inside.load(), reported);
    CloseHandle(thread);
}

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterResume)
{
    DWORD value = 5;
    HANDLE thread = CreateThread(nullptr, 64 * 1024, Twice, &value, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    // A timeout together with the unchanged 5 shows that the function has not run.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    EXPECT_EQ(value, 5u);
    // The count before the call is returned: 1 for a thread created suspended, 0 once it has been
    // resumed, and -1 after the handle is closed.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(value, 10u);
    EXPECT_EQ(ResumeThread(thread), 0u);
    CloseHandle(thread);
    EXPECT_EQ(ResumeThread(thread), static_cast<DWORD>(-1));
}

TEST(ThreadTest, ThreadOutlivesItsClosedHandle)
{
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = Win32::StartThread([go, done] {
        WaitForSingleObject(go, INFINITE);
        SetEvent(done);
        return 0u;
    });
    // The body is still blocked on go here, so its SetEvent(done) can happen only after the handle
    // is gone.
    EXPECT_TRUE(CloseHandle(thread));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
    CloseHandle(go);
    CloseHandle(done);
}

TEST(ThreadTest, BadStartsAreRefused)
{
    DWORD value = 1;
    struct Case {
        LPTHREAD_START_ROUTINE start;
        DWORD flags;
    };
    // A null function, an unknown flag alone, and an unknown flag beside a valid one: the known
    // bit must not excuse the other.
    for (const Case& c : {Case{nullptr, 0}, Case{Twice, 0x8}, Case{Twice, CREATE_SUSPENDED | 0x100}}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CreateThread(nullptr, 0, c.start, &value, c.flags, nullptr), nullptr) << c.flags;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.flags;
    }
    EXPECT_EQ(Win32::StartThread(nullptr), nullptr);
    DWORD code = 0;
    // A valid handle of another kind of object, to show that the type is checked too.
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(GetExitCodeThread(event, &code)) << "not a thread";
    CloseHandle(event);
}

TEST(ThreadTest, PriorityIsKeptPerThreadAndOnlyKnownValuesAreTaken)
{
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
    // Not a priority value, so it would show if the lambda had stored nothing.
    int seenElsewhere = -100;
    std::thread other([&] { seenElsewhere = GetThreadPriority(GetCurrentThread()); });
    other.join();
    EXPECT_EQ(seenElsewhere, THREAD_PRIORITY_NORMAL) << "another thread keeps its own";

    struct Case {
        int priority;
        bool taken;
    };
    // 3 lies between HIGHEST (2) and TIME_CRITICAL (15), so a plain range check would wrongly take
    // it; 16 and -16 are one step outside the two extremes.
    for (const Case c : {Case{3, false}, Case{16, false}, Case{-16, false}, Case{THREAD_PRIORITY_IDLE, true},
                         Case{THREAD_PRIORITY_HIGHEST, true}}) {
        SCOPED_TRACE(c.priority);
        SetLastError(0);
        EXPECT_EQ(SetThreadPriority(GetCurrentThread(), c.priority) != FALSE, c.taken);
        if (!c.taken) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        }
    }
    // The last accepted case was HIGHEST.
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);

    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(GetThreadPriority(event), THREAD_PRIORITY_ERROR_RETURN) << "only the calling thread's pseudo handle";
    EXPECT_FALSE(SetThreadPriority(event, THREAD_PRIORITY_NORMAL));
    CloseHandle(event);
    // The value stays with the test thread, and this test itself expects NORMAL at its start.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

} // namespace
