// Waits on kernel objects: any or all, with time-outs.

#include "platform/win32/errors.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/wait_watch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Win32 {
namespace {

using Clock = std::chrono::steady_clock;

// One attempt, with WaitLock held: the wait's result, or nothing yet.
std::optional<DWORD> TryComplete(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll,
                                 DWORD threadId)
{
    const DWORD count = static_cast<DWORD>(objects.size());
    if (!waitAll) {
        // The lowest index that can be claimed wins. If objects 1 and 2 are both signaled and 1
        // can be claimed, the result is WAIT_OBJECT_0 + 1, or WAIT_ABANDONED_0 + 1 when Satisfy
        // returns true.
        for (DWORD i = 0; i < count; ++i) {
            KernelObject& object = *objects[i];
            if (object.IsSignaled(threadId) && object.TryClaim(threadId))
                return (object.Satisfy(threadId) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
        return std::nullopt;
    }

    // A wait for all takes three passes, so that Satisfy runs on no object until each one is
    // signaled and claimed.
    for (const auto& object : objects)
        if (!object->IsSignaled(threadId))
            return std::nullopt;
    for (DWORD i = 0; i < count; ++i) {
        if (!objects[i]->TryClaim(threadId)) {
            // Give back the claims already made, newest first: when object 2 refuses, this visits
            // 1 and then 0.
            while (i-- > 0)
                objects[i]->Unclaim(threadId);
            return std::nullopt;
        }
    }
    std::optional<DWORD> abandoned;
    // Satisfy stands first in the condition so that it runs for each object even after an
    // abandoned one was found; the lowest abandoned index is reported.
    for (DWORD i = 0; i < count; ++i)
        if (objects[i]->Satisfy(threadId) && !abandoned)
            abandoned = i;
    return abandoned ? WAIT_ABANDONED_0 + *abandoned : WAIT_OBJECT_0;
}

DWORD Fail(DWORD error)
{
    SetLastError(error);
    return WAIT_FAILED;
}

// TryComplete, or WAIT_TIMEOUT once deadline has passed (WaitLock held).
std::optional<DWORD> Look(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, DWORD threadId,
                          const std::optional<Clock::time_point>& deadline)
{
    // Objects are tried before the clock, so one signaled right at the deadline still completes
    // the wait.
    if (auto result = TryComplete(objects, waitAll, threadId))
        return result;
    if (deadline && Clock::now() >= *deadline)
        return WAIT_TIMEOUT;
    return std::nullopt;
}

// The calling thread's watches and wake descriptor.
struct ThreadWatches {
    std::vector<WaitWatch*> watches;
    int wakeFd = -1;
    ~ThreadWatches()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
};

ThreadWatches& Watches()
{
    thread_local ThreadWatches watches;
    return watches;
}

// The forking thread's wake descriptor is the parent's too: the child makes its own.
void WatchesAfterFork()
{
    ThreadWatches& watches = Watches();
    // Closes the child's copy alone. Had the child kept it, both processes would share one eventfd
    // counter, and a read in one could swallow a wake meant for the other.
    if (watches.wakeFd >= 0)
        ::close(watches.wakeFd);
    watches.wakeFd = -1;
}

[[maybe_unused]] const int g_watchForkHandler = ::pthread_atfork(nullptr, nullptr, WatchesAfterFork);

// Milliseconds for poll until wake; -1 for none.
int PollTimeout(const std::optional<Clock::time_point>& wake)
{
    if (!wake)
        return -1;
    // Rounded up, because 0.3 ms cut to 0 would make poll return at once and spin until the
    // deadline. The cap keeps the value within int; a longer wait loops and computes the rest
    // anew.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

// The earliest time the objects must be looked at again without a notification.
std::optional<Clock::time_point> NextLook(const std::vector<std::shared_ptr<KernelObject>>& objects,
                                          const std::optional<Clock::time_point>& deadline,
                                          std::chrono::milliseconds& backoff)
{
    std::chrono::milliseconds poll(0);
    for (const auto& object : objects) {
        const std::chrono::milliseconds interval = object->PollInterval();
        if (interval.count() > 0 && (poll.count() == 0 || interval < poll))
            poll = interval;
    }
    std::optional<Clock::time_point> wake = deadline;
    if (poll.count() > 0) {
        // With an interval of 10 ms and a backoff starting at 1 ms, successive calls look ahead 1,
        // 2, 4, 8, 10 and 10 ms.
        const Clock::time_point next = Clock::now() + std::min(poll, backoff);
        backoff = std::min(backoff * 2, poll);
        if (!wake || next < *wake)
            wake = next;
    }
    return wake;
}

// The sleeping part of a wait of a thread with watches (lock held on entry
// and on return): polls the wake descriptor and the watched ones.
DWORD WatchedWait(WaitLock& lock, ThreadWatches& thread, const std::vector<std::shared_ptr<KernelObject>>& objects,
                  bool waitAll, DWORD threadId, const std::optional<Clock::time_point>& deadline)
{
    // Registered before the lock is released, so a notification that arrives while Enter runs
    // stays in the eventfd counter for the first poll.
    Detail::AddDescriptorWaiter(thread.wakeFd);
    lock.unlock();
    std::vector<pollfd> fds{{thread.wakeFd, POLLIN, 0}};
    // Watch i owns the entries of fds from starts[i] up to starts[i + 1]. Entry 0 is the wake
    // descriptor, so watches adding two and one descriptors give starts 1, 3, 4.
    std::vector<std::size_t> starts;
    const std::vector<WaitWatch*> watches = thread.watches; // a watch may end a scope of its own meanwhile
    for (WaitWatch* watch : watches) {
        starts.push_back(fds.size());
        watch->Enter(fds);
    }
    starts.push_back(fds.size());
    lock.lock();
    std::chrono::milliseconds backoff(1);
    std::optional<DWORD> result;
    for (;;) {
        result = Look(objects, waitAll, threadId, deadline);
        if (result)
            break;
        const int timeout = PollTimeout(NextLook(objects, deadline, backoff));
        lock.unlock();
        for (pollfd& p : fds)
            p.revents = 0;
        std::vector<bool> pending(watches.size());
        for (std::size_t i = 0; i < watches.size(); ++i)
            pending[i] = watches[i]->Pending();
        const bool any = std::find(pending.begin(), pending.end(), true) != pending.end();
        int ready = ::poll(fds.data(), fds.size(), any ? 0 : timeout);
        const int error = ready < 0 ? errno : 0;
        // Marks the open descriptors of a pending watch readable and raises ready to at least 1,
        // so that the block below runs even when poll itself found nothing.
        for (std::size_t i = 0; ready >= 0 && i < watches.size(); ++i)
            if (pending[i])
                for (std::size_t j = starts[i]; j < starts[i + 1]; ++j)
                    if (fds[j].fd >= 0) {
                        fds[j].revents |= POLLIN;
                        ready = std::max(ready, 1);
                    }
        if (ready > 0) {
            if (fds[0].revents) {
                std::uint64_t count;
                // Reading resets the counter; left set, it would make each later poll return at
                // once.
                [[maybe_unused]] const ssize_t n = ::read(thread.wakeFd, &count, sizeof count);
            }
            for (std::size_t i = 0; i < watches.size(); ++i) {
                const std::size_t start = starts[i], end = starts[i + 1];
                if (std::any_of(fds.begin() + start, fds.begin() + end, [](const pollfd& p) { return p.revents; }))
                    watches[i]->Ready(fds.data() + start, end - start);
            }
        }
        lock.lock();
        // An interrupted poll goes round again against the same deadline; another failure ends the
        // wait but still passes through the cleanup below.
        if (ready < 0 && error != EINTR) {
            result = Fail(ERROR_INVALID_HANDLE);
            break;
        }
    }
    Detail::RemoveDescriptorWaiter(thread.wakeFd);
    // Leave runs without the lock, as Enter and Ready do.
    lock.unlock();
    for (WaitWatch* watch : watches)
        watch->Leave();
    lock.lock();
    return *result;
}

} // namespace

WaitWatchScope::WaitWatchScope(WaitWatch* watch)
{
    ThreadWatches& thread = Watches();
    // A watch already in the list is not added twice, so an inner scope for it leaves the outer
    // one's entry in place.
    m_added = watch && std::find(thread.watches.begin(), thread.watches.end(), watch) == thread.watches.end();
    if (m_added)
        thread.watches.push_back(watch);
}

WaitWatchScope::~WaitWatchScope()
{
    // Removes the last entry, so scopes must end on their own thread and in reverse order of
    // creation.
    if (m_added)
        Watches().watches.pop_back();
}

DWORD WaitForObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll,
                     DWORD milliseconds)
{
    if (objects.empty() || objects.size() > MAXIMUM_WAIT_OBJECTS)
        return Fail(ERROR_INVALID_PARAMETER);
    for (const auto& object : objects)
        if (!object || !object->IsWaitable())
            return Fail(ERROR_INVALID_HANDLE);
    if (waitAll) {
        // Sorting the addresses puts equal ones side by side. An object listed twice is refused
        // here, while a wait for any accepts it.
        std::vector<KernelObject*> distinct;
        for (const auto& object : objects)
            distinct.push_back(object.get());
        std::sort(distinct.begin(), distinct.end());
        if (std::adjacent_find(distinct.begin(), distinct.end()) != distinct.end())
            return Fail(ERROR_INVALID_PARAMETER);
    }

    const DWORD threadId = GetCurrentThreadId();
    // A fixed end time, so that wakes which do not complete the wait cannot lengthen it.
    const std::optional<Clock::time_point> deadline =
        milliseconds == INFINITE ? std::nullopt
                                 : std::optional(Clock::now() + std::chrono::milliseconds(milliseconds));

    WaitLock lock;
    // Tried before the time-out test, so a wait of 0 ms can still take a signaled object.
    if (auto result = TryComplete(objects, waitAll, threadId))
        return *result;
    if (milliseconds == 0)
        return WAIT_TIMEOUT;

    if (ThreadWatches& thread = Watches(); !thread.watches.empty()) {
        if (thread.wakeFd < 0)
            thread.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Without an eventfd the wait falls through to the condition below, and the watches are
        // not run.
        if (thread.wakeFd >= 0)
            return WatchedWait(lock, thread, objects, waitAll, threadId, deadline);
    }

    Detail::Waiter waiter;
    // The lock stays held from the failed try until the condition wait releases it, so no change
    // made under it is missed in between.
    Detail::AddWaiter(&waiter);
    std::optional<DWORD> result;
    // Objects that must be polled are re-checked after 1 ms, then less often,
    // up to their own interval.
    std::chrono::milliseconds backoff(1);
    for (;;) {
        const std::optional<Clock::time_point> wake = NextLook(objects, deadline, backoff);
        if (wake)
            waiter.wake.wait_until(lock, *wake);
        else
            waiter.wake.wait(lock);

        result = Look(objects, waitAll, threadId, deadline);
        if (result)
            break;
    }
    // The waiter lives in this stack frame, so it must be off the list before returning.
    Detail::RemoveWaiter(&waiter);
    return *result;
}

} // namespace Win32

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // The shared pointers keep the objects alive for the whole wait, even if a handle is closed
    // meanwhile.
    std::vector<std::shared_ptr<Win32::KernelObject>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<Win32::KernelObject> object = Win32::LookupHandle(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    return Win32::WaitForObjects(objects, waitAll != FALSE, milliseconds);
}
