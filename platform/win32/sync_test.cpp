/*
 * Tests waits, events, semaphores, critical sections and the lock classes through their public
 * functions. Most cases put an object into a known state, wait with a zero or short timeout, and
 * then check both the result and what the wait consumed. Helper threads signal objects or probe
 * locks, because a recursive lock always admits its owner. Long timeouts such as 5000 ms only
 * bound a failing run; short sleeps make an interleaving likely, but the expected results do not
 * depend on it. Timeout checks use a steady clock and test lower bounds.
 */
#include "platform/win32/sync.h"

#include "platform/win32/errors.h"
#include "platform/win32/named_objects.h"
#include "platform/win32/thread.h"
#include "platform/win32/wait_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Owns a set of unnamed, initially unset events and closes them at the end of the test. They are
// auto-reset unless asked otherwise.
struct Events {
    explicit Events(int count, BOOL manualReset = FALSE)
    {
        for (int i = 0; i < count; ++i)
            handles.push_back(CreateEvent(nullptr, manualReset, FALSE, nullptr));
    }
    ~Events()
    {
        for (HANDLE h : handles)
            CloseHandle(h);
    }
    // Polls with a zero timeout. On an auto-reset event a TRUE result also consumes the signal, so
    // asking twice gives TRUE and then FALSE.
    bool IsSet(int i) const { return WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0; }
    DWORD Count() const { return static_cast<DWORD>(handles.size()); }
    std::vector<HANDLE> handles;
};

long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One row of the wait table: the indexes in signalled are set before the wait, and expected is its
// whole return value.
struct WaitCase {
    const char* name;
    std::vector<int> signalled;
    BOOL waitAll;
    DWORD timeout;
    DWORD expected;
};

TEST(WaitTest, WaitForMultipleObjectsReturnsTheLowestSignalledIndexOrTimesOut)
{
    // The row with 3 and 1 set expects index 1, so the order of setting does not matter. The last
    // row leaves index 2 unset, which must hold up a wait-all until its timeout.
    const WaitCase cases[] = {
        {"one of four", {2}, FALSE, 0, WAIT_OBJECT_0 + 2},
        {"lowest of two", {3, 1}, FALSE, 0, WAIT_OBJECT_0 + 1},
        {"first", {0, 3}, FALSE, INFINITE, WAIT_OBJECT_0},
        {"none at once", {}, FALSE, 0, WAIT_TIMEOUT},
        {"none after a while", {}, FALSE, 30, WAIT_TIMEOUT},
        {"all", {0, 1, 2, 3}, TRUE, 0, WAIT_OBJECT_0},
        {"all but one", {0, 1, 3}, TRUE, 30, WAIT_TIMEOUT},
    };
    for (const WaitCase& c : cases) {
        // Fresh events for each row keep signals from leaking into the next one.
        Events events(4, TRUE);
        for (int i : c.signalled)
            SetEvent(events.handles[i]);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(WaitForMultipleObjects(events.Count(), events.handles.data(), c.waitAll, c.timeout), c.expected)
            << c.name;
        // A timed wait may end late but not early, so just the lower bound is checked.
        if (c.expected == WAIT_TIMEOUT) {
            EXPECT_GE(MillisecondsSince(start), static_cast<long long>(c.timeout)) << c.name;
        }
    }
}

TEST(WaitTest, WaitAnyWakesWhenAnotherThreadSignals)
{
    Events events(4);
    // The pause makes it likely that the main thread is already blocked. If it is not, the event
    // stays set and the wait still returns index 2.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        SetEvent(events.handles[2]);
    });
    EXPECT_EQ(WaitForMultipleObjects(events.Count(), events.handles.data(), FALSE, 5000), WAIT_OBJECT_0 + 2);
    setter.join();
    EXPECT_FALSE(events.IsSet(2)) << "auto-reset event consumed by the wait";
}

TEST(WaitTest, WaitAnyConsumesOnlyTheEventItReturns)
{
    Events events(3);
    SetEvent(events.handles[1]);
    SetEvent(events.handles[2]);
    // Events 1 and 2 are both set; the wait reports the lower index and must leave event 2 for a
    // later wait.
    EXPECT_EQ(WaitForMultipleObjects(events.Count(), events.handles.data(), FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(events.IsSet(1));
    EXPECT_TRUE(events.IsSet(2));
}

TEST(WaitTest, WaitAllTakesEverythingAtOnceOrNothing)
{
    Events events(2);
    SetEvent(events.handles[0]);
    EXPECT_EQ(WaitForMultipleObjects(2, events.handles.data(), TRUE, 20), WAIT_TIMEOUT);
    // This check itself consumes the auto-reset signal, which is why event 0 is set again below.
    EXPECT_TRUE(events.IsSet(0)) << "a failed wait-all leaves the signalled event alone";

    SetEvent(events.handles[0]);
    SetEvent(events.handles[1]);
    EXPECT_EQ(WaitForMultipleObjects(2, events.handles.data(), TRUE, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(events.IsSet(0));
    EXPECT_FALSE(events.IsSet(1));
}

TEST(WaitTest, WaitAllCompletesWhenTheLastObjectIsSignalled)
{
    // Manual reset keeps the earlier signals in place while the later ones arrive.
    Events events(3, TRUE);
    std::thread setter([&] {
        // The gaps give the waiter a chance to see one or two of the three set; it must go on
        // waiting until the last.
        for (HANDLE h : events.handles) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            SetEvent(h);
        }
    });
    EXPECT_EQ(WaitForMultipleObjects(events.Count(), events.handles.data(), TRUE, 5000), WAIT_OBJECT_0);
    setter.join();
}

TEST(WaitTest, BadArgumentsFail)
{
    HANDLE closed = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    // A valid handle to an object that cannot be waited on, unlike the other entries, which name
    // no open object.
    HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr);
    const HANDLE badHandles[] = {nullptr, INVALID_HANDLE_VALUE, closed, reinterpret_cast<HANDLE>(0x4444), mapping};
    Events good(1, TRUE);
    SetEvent(good.handles[0]);
    for (HANDLE bad : badHandles) {
        // Cleared before each call, so an error left by the previous one cannot satisfy the check.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << bad;
        // The good event is set and comes first, yet the bad handle must still fail the whole
        // call: handles are checked before any signal is reported.
        const HANDLE mixed[] = {good.handles[0], bad};
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << bad;
    }
    CloseHandle(mapping);

    // One more entry than the limit. All entries are the same handle, which a wait-any accepts and
    // a wait-all refuses.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, good.handles[0]);
    const HANDLE twice[] = {good.handles[0], good.handles[0]};
    struct Case {
        DWORD count;
        const HANDLE* handles;
        BOOL waitAll;
    };
    // In order: a count of zero, a count of 65, a null array, and the same object twice in a
    // wait-all.
    const Case invalid[] = {{0, many.data(), FALSE}, {MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE},
                            {1, nullptr, FALSE}, {2, twice, TRUE}};
    for (const Case& c : invalid) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED) << c.count;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.count;
    }
    // Exactly 64 entries is still allowed, repeated handles included, and the lowest index wins.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
}

// Reads one socket while its thread waits: each byte that comes sets the
// event the wait is for once `wanted` bytes have come.
class SocketWatch final : public Win32::WaitWatch {
public:
    // The socket and the event are borrowed; the test closes both, so they must outlive the
    // watch's use.
    SocketWatch(int fd, HANDLE done, int wanted) : m_fd(fd), m_done(done), m_wanted(wanted) {}
    // Adds one descriptor for the wait that is starting. Each new wait adds it afresh, so an entry
    // disabled by Ready comes back at the next Enter.
    void Enter(std::vector<pollfd>& fds) override
    {
        ++entered;
        fds.push_back({m_fd, POLLIN, 0});
    }
    void Ready(pollfd* fds, std::size_t count) override
    {
        ASSERT_EQ(count, 1u);
        char byte;
        // Reads a single byte per call. Bytes still in the socket keep it readable, so poll
        // reports it again, and three bytes take three calls.
        const ssize_t n = ::read(fds[0].fd, &byte, 1);
        if (n <= 0) {
            fds[0].fd = -1; // the end: polled no more
            return;
        }
        readOn = GetCurrentThreadId();
        // Compared for equality, so the event is set once, at the wanted byte, and not again for
        // later ones.
        if (++read == m_wanted)
            SetEvent(m_done);
    }
    void Leave() override { ++left; }

    // Plain counters without a lock: the watch runs on the waiting thread, and the test reads them
    // there after the wait.
    int entered = 0, left = 0, read = 0;
    DWORD readOn = 0;

private:
    int m_fd;
    HANDLE m_done;
    int m_wanted;
};

TEST(WaitWatchTest, TheWaitingThreadReadsWhatComesAndStillWakesForItsObjects)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Both events are auto-reset, so each successful wait below leaves its event clear for the
    // next.
    Events events(2);
    SocketWatch watch(pair[0], events.handles[0], 3);
    {
        const Win32::WaitWatchScope scope(&watch);
        const Win32::WaitWatchScope nested(&watch); // one watch is entered once per wait
        // Bytes that come while the thread waits are read on it, and what they set ends the wait.
        std::thread writer([&] {
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(::write(pair[1], "x", 1), 1);
        });
        // No other thread sets event 0. The wait can end well only if its own thread reads the
        // three bytes and Ready sets the event.
        EXPECT_EQ(WaitForMultipleObjects(2, events.handles.data(), FALSE, 10000), WAIT_OBJECT_0);
        writer.join();
        EXPECT_EQ(watch.read, 3);
        EXPECT_EQ(watch.readOn, GetCurrentThreadId());
        EXPECT_EQ(watch.entered, 1);
        EXPECT_EQ(watch.left, 1);

        // An object set by another thread ends the wait as without a watch.
        std::thread setter([&] { SetEvent(events.handles[1]); });
        // Event 0 was consumed by the wait above; had it stayed set, index 0 would have been
        // returned here.
        EXPECT_EQ(WaitForMultipleObjects(2, events.handles.data(), FALSE, 10000), WAIT_OBJECT_0 + 1);
        setter.join();

        // The peer's end is read once and no more; the wait times out.
        ::close(pair[1]);
        const auto start = Clock::now();
        // The closed peer makes the socket readable at its end. Ready then disables the entry, so
        // poll does not report that end over and over while the 50 ms run out.
        EXPECT_EQ(WaitForSingleObject(events.handles[0], 50), static_cast<DWORD>(WAIT_TIMEOUT));
        // Five milliseconds of slack below the timeout of 50.
        EXPECT_GE(MillisecondsSince(start), 45);
        // Every Enter must have its Leave, on a timeout as well as on success.
        EXPECT_EQ(watch.entered, watch.left);
    }
    // Outside the scope the socket is not watched.
    const int entered = watch.entered;
    // With both scopes gone, the same kind of wait must leave the entry count as it was.
    EXPECT_EQ(WaitForSingleObject(events.handles[0], 5), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(watch.entered, entered);
    ::close(pair[0]);
}

TEST(EventTest, AutoResetEventReleasesOnlyOneOfTwoWaiters)
{
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> released{0};
    auto waiter = [&] {
        if (WaitForSingleObject(event, 5000) == WAIT_OBJECT_0)
            ++released;
    };
    std::thread first(waiter), second(waiter);
    SetEvent(event);
    const Clock::time_point start = Clock::now();
    // Bounded at 5 s, so a lost wakeup fails the check below instead of looping without end.
    while (released == 0 && MillisecondsSince(start) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives a second waiter, if it were wrongly released by the same signal, time to show itself
    // in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(released, 1);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the one signal was consumed";

    // Frees the waiter still blocked; without it, join would last until that thread's own timeout
    // and the count would stay at 1.
    SetEvent(event);
    first.join();
    second.join();
    EXPECT_EQ(released, 2);
    CloseHandle(event);
}

TEST(EventTest, ManualResetEventReleasesEveryWaiterAndStaysSet)
{
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, 5000) == WAIT_OBJECT_0)
                ++released;
        });
    // Threads that reach their wait after this still pass, because a manual-reset event stays set.
    SetEvent(event);
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released, 3);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(EventTest, InitialStateIsHonoured)
{
    // The arguments are manualReset, then initialState: both events are auto-reset and only the
    // first starts set. Its single signal serves one wait, and the second wait times out.
    HANDLE set = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    HANDLE clear = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(clear, 0), WAIT_TIMEOUT);
    CloseHandle(set);
    CloseHandle(clear);
}

TEST(EventTest, SameNameGivesTheSameEventUntilAllHandlesClose)
{
    // A different error is planted first, to show that creating a new event resets it to
    // ERROR_SUCCESS.
    SetLastError(ERROR_INVALID_FUNCTION);
    HANDLE first = CreateEvent(nullptr, TRUE, FALSE, L"Local\\Ready");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

    // Asks for the opposite flags, auto-reset and set. The existing event must keep its own, so
    // the wait below times out.
    HANDLE second = CreateEvent(nullptr, FALSE, TRUE, L"Local\\Ready");
    ASSERT_NE(second, nullptr);
    // Two handles of different value refer to one event; each needs its own close.
    EXPECT_NE(second, first);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT) << "flags of the second call are ignored";

    HANDLE opened = OpenEvent(EVENT_ALL_ACCESS, FALSE, L"Local\\Ready");
    ASSERT_NE(opened, nullptr);
    SetEvent(opened);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    // Had the second call made the event auto-reset, the wait on first just above would have used
    // up the signal.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "still manual reset";

    CloseHandle(first);
    CloseHandle(second);
    CloseHandle(opened);
    SetLastError(ERROR_SUCCESS);
    // The name lives as long as some handle does. After the third close it is gone, and creating
    // it again reports a new event, not an existing one.
    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, L"Local\\Ready"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE again = CreateEvent(nullptr, TRUE, FALSE, L"Local\\Ready");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(again);
}

TEST(EventTest, ANameHeldByAnotherKindOfObjectIsRefused)
{
    // Mutexes and events share one set of names, so the clash is tested in both directions.
    HANDLE mutex = CreateMutex(nullptr, FALSE, L"Shared");
    ASSERT_NE(mutex, nullptr);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, L"Shared"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, L"Shared"), nullptr);

    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, L"Other");
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateMutex(nullptr, FALSE, L"Other"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
    CloseHandle(mutex);
}

TEST(EventTest, SettingSomethingThatIsNotAnEventFails)
{
    HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
    // One null handle and one valid handle of the wrong kind; both must give the same error.
    for (HANDLE h : {static_cast<HANDLE>(nullptr), mutex}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(SetEvent(h));
        EXPECT_FALSE(ResetEvent(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    CloseHandle(mutex);
}

// --- critical sections ---------------------------------------------------

// Whether another thread can take the lock right now.
template <class TryLock>
bool FreeForOtherThreads(TryLock tryLock)
{
    // Probes from a new thread because the sections are recursive: the owner's own attempt would
    // succeed. The join makes reading taken safe from a race.
    bool taken = false;
    std::thread other([&] { taken = tryLock(); });
    other.join();
    return taken;
}

TEST(CriticalSectionTest, RawSectionIsRecursiveAndExcludesOtherThreads)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // Releases at once whatever it took, so a probe leaves the section as it found it.
    auto tryTake = [&] {
        if (!TryEnterCriticalSection(&section))
            return false;
        LeaveCriticalSection(&section);
        return true;
    };
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    EXPECT_FALSE(FreeForOtherThreads(tryTake));
    LeaveCriticalSection(&section);
    // Entered twice and left once, the section must still be held.
    EXPECT_FALSE(FreeForOtherThreads(tryTake));
    LeaveCriticalSection(&section);
    EXPECT_TRUE(FreeForOtherThreads(tryTake));

    // A plain long, protected by the section alone. Lost increments would leave it below 4 * 10000
    // = 40000.
    long counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&section);
                ++counter;
                LeaveCriticalSection(&section);
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(counter, 40000);
    DeleteCriticalSection(&section);
}

TEST(CriticalSectionTest, ClassLocksRecursivelyAndTimesOut)
{
    CCriticalSection section;
    auto tryTake = [&] {
        if (!section.Lock(0))
            return false;
        section.Unlock();
        return true;
    };
    EXPECT_TRUE(section.Lock());
    section.Enter();
    EXPECT_FALSE(FreeForOtherThreads(tryTake));
    bool timedOut = false;
    std::thread other([&] {
        const Clock::time_point start = Clock::now();
        // Asks for 30 ms and accepts 25, as slack for timer rounding. The main thread holds the
        // section throughout, so the lock must fail.
        timedOut = !section.Lock(30) && MillisecondsSince(start) >= 25;
    });
    other.join();
    EXPECT_TRUE(timedOut);
    // Leave and Unlock each undo one of the two levels taken by Lock and Enter.
    section.Leave();
    EXPECT_TRUE(section.Unlock());
    EXPECT_TRUE(FreeForOtherThreads(tryTake));
}

TEST(CriticalSectionTest, ScopedLocksReleaseAtTheEndOfTheirScope)
{
    CCriticalSection section;
    auto tryTake = [&] {
        if (!section.Lock(0))
            return false;
        section.Unlock();
        return true;
    };
    {
        CAutoLock lock(&section);
        EXPECT_FALSE(FreeForOtherThreads(tryTake));
    }
    EXPECT_TRUE(FreeForOtherThreads(tryTake));

    {
        CSingleLock lock(&section, TRUE);
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_FALSE(FreeForOtherThreads(tryTake));
        EXPECT_TRUE(lock.Unlock());
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_TRUE(FreeForOtherThreads(tryTake));
        // Locked again after the explicit unlock, so the destructor has something to release; the
        // probe after the scope checks that it did.
        EXPECT_TRUE(lock.Lock());
    }
    EXPECT_TRUE(FreeForOtherThreads(tryTake));

    // With a null object the initial lock takes nothing, and the destructor has nothing to undo.
    CSingleLock nothing(nullptr, TRUE);
    EXPECT_FALSE(nothing.IsLocked());
}

TEST(CriticalSectionTest, SingleLockOnAnEventWaitsForIt)
{
    CEvent event;   // auto reset, not signalled
    ASSERT_NE(static_cast<HANDLE>(event), nullptr);
    CSingleLock lock(&event);
    EXPECT_FALSE(lock.Lock(0));
    EXPECT_TRUE(event.SetEvent());
    EXPECT_TRUE(lock.Lock(0));
    EXPECT_TRUE(lock.IsLocked());
    // Unlocking an event succeeds but does not set it again, so the wait below still finds it
    // clear.
    EXPECT_TRUE(lock.Unlock());
    EXPECT_EQ(WaitForSingleObject(event.m_hObject, 0), WAIT_TIMEOUT) << "the lock consumed the signal";
}

TEST(CriticalSectionTest, EventObjectClosesItsHandle)
{
    HANDLE handle = nullptr;
    {
        // Created set and manual-reset, so the first wait does not clear it and ResetEvent has an
        // effect to show.
        CEvent event(TRUE, TRUE);
        handle = event;
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(event.ResetEvent());
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
    }
    // The copied handle value outlives the object; the wait fails because the destructor closed
    // the handle.
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
}

TEST(CMutexTest, NamedObjectsShareOneMutex)
{
    CMutex first(FALSE, L"launch-test-mutex");
    CMutex second(FALSE, L"launch-test-mutex");
    // Must directly follow the second construction, before another call changes the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(first.Lock(0));
    bool otherGot = true;
    // Tried from another thread because a mutex belongs to a thread: the main thread, as owner,
    // would be let in again.
    std::thread([&] { otherGot = second.Lock(0); }).join();
    EXPECT_FALSE(otherGot);
    EXPECT_TRUE(first.Unlock());
    // Locks and unlocks on the same thread, since only the owner can release a mutex.
    std::thread([&] {
        otherGot = second.Lock(0);
        second.Unlock();
    }).join();
    EXPECT_TRUE(otherGot);
}

} // namespace

TEST(SemaphoreTest, CountsReleasesUpToTheMaximumAndEachWaitTakesOne)
{
    // Starts with count 1 of at most 2, so the first wait succeeds and the second finds 0.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 2, nullptr);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 0);
    // The count is now 2 of 2, so even one more is refused. The two successful waits that follow
    // show the count was not changed.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // Works in either order: a release before the wait leaves a count to take, and one after it
    // wakes the waiter.
    std::thread releaser([semaphore] { ReleaseSemaphore(semaphore, 1, nullptr); });
    EXPECT_EQ(WaitForSingleObject(semaphore, 5000), WAIT_OBJECT_0);
    releaser.join();
    EXPECT_TRUE(CloseHandle(semaphore));

    // The pairs break one rule each: initial above maximum, a negative initial count, and a
    // maximum of zero.
    for (auto [initial, maximum] : {std::pair{2L, 1L}, std::pair{-1L, 1L}, std::pair{0L, 0L}})
        EXPECT_EQ(CreateSemaphoreW(nullptr, initial, maximum, nullptr), nullptr) << initial << "/" << maximum;
    EXPECT_FALSE(ReleaseSemaphore(nullptr, 1, nullptr));
}
