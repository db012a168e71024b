// Waits on kernel objects: any or all, with time-outs.

#include "platform/win32/errors.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <optional>

namespace Win32 {
namespace {

using Clock = std::chrono::steady_clock;

// One attempt, with WaitLock held: the wait's result, or nothing yet.
std::optional<DWORD> TryComplete(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll,
                                 DWORD threadId)
{
    const DWORD count = static_cast<DWORD>(objects.size());
    if (!waitAll) {
        for (DWORD i = 0; i < count; ++i) {
            KernelObject& object = *objects[i];
            if (object.IsSignaled(threadId) && object.TryClaim(threadId))
                return (object.Satisfy(threadId) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
        return std::nullopt;
    }

    for (const auto& object : objects)
        if (!object->IsSignaled(threadId))
            return std::nullopt;
    for (DWORD i = 0; i < count; ++i) {
        if (!objects[i]->TryClaim(threadId)) {
            while (i-- > 0)
                objects[i]->Unclaim(threadId);
            return std::nullopt;
        }
    }
    std::optional<DWORD> abandoned;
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

} // namespace

DWORD WaitForObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll,
                     DWORD milliseconds)
{
    if (objects.empty() || objects.size() > MAXIMUM_WAIT_OBJECTS)
        return Fail(ERROR_INVALID_PARAMETER);
    for (const auto& object : objects)
        if (!object || !object->IsWaitable())
            return Fail(ERROR_INVALID_HANDLE);
    if (waitAll) {
        std::vector<KernelObject*> distinct;
        for (const auto& object : objects)
            distinct.push_back(object.get());
        std::sort(distinct.begin(), distinct.end());
        if (std::adjacent_find(distinct.begin(), distinct.end()) != distinct.end())
            return Fail(ERROR_INVALID_PARAMETER);
    }

    const DWORD threadId = GetCurrentThreadId();
    const std::optional<Clock::time_point> deadline =
        milliseconds == INFINITE ? std::nullopt
                                 : std::optional(Clock::now() + std::chrono::milliseconds(milliseconds));

    WaitLock lock;
    if (auto result = TryComplete(objects, waitAll, threadId))
        return *result;
    if (milliseconds == 0)
        return WAIT_TIMEOUT;

    Detail::Waiter waiter;
    Detail::AddWaiter(&waiter);
    std::optional<DWORD> result;
    // Objects that must be polled are re-checked after 1 ms, then less often,
    // up to their own interval.
    std::chrono::milliseconds backoff(1);
    for (;;) {
        std::chrono::milliseconds poll(0);
        for (const auto& object : objects) {
            const std::chrono::milliseconds interval = object->PollInterval();
            if (interval.count() > 0 && (poll.count() == 0 || interval < poll))
                poll = interval;
        }
        std::optional<Clock::time_point> wake = deadline;
        if (poll.count() > 0) {
            const Clock::time_point next = Clock::now() + std::min(poll, backoff);
            backoff = std::min(backoff * 2, poll);
            if (!wake || next < *wake)
                wake = next;
        }
        if (wake)
            waiter.wake.wait_until(lock, *wake);
        else
            waiter.wake.wait(lock);

        result = TryComplete(objects, waitAll, threadId);
        if (result)
            break;
        if (deadline && Clock::now() >= *deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
    }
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
