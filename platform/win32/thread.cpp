/*
 * Implements Windows-style threads on top of pthreads. Start creates a detached thread and hands
 * it a heap block; RunThread takes the block over, publishes its id, waits while suspended, runs
 * the body and marks the shared ThreadObject finished. The handle and the running thread each hold
 * a reference to that object, so neither depends on the other's lifetime. Suspend count, exit code
 * and finished flag are shared between threads under WaitLock, whereas the cached thread id and
 * the priority are thread-local.
 */
#include "platform/win32/thread.h"

#include "platform/win32/errors.h"
#include "platform/win32/named_objects.h"

#include <future>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

namespace {

class ThreadObject : public Win32::KernelObject {
public:
    explicit ThreadObject(DWORD suspendCount) : m_suspendCount(suspendCount) {}

    // Takes no lock itself, so the caller must hold WaitLock. The flag is never cleared: a
    // finished thread stays signaled.
    bool IsSignaled(DWORD) const override { return m_finished; }

    void Finish(DWORD exitCode)
    {
        Win32::WaitLock lock;
        // The exit code is stored under the same lock as the flag, so whoever sees the thread
        // finished also reads its final code.
        m_exitCode = exitCode;
        m_finished = true;
        NotifyWaiters();
    }

    // The suspend count before the call.
    DWORD Resume()
    {
        Win32::WaitLock lock;
        const DWORD previous = m_suspendCount;
        // The test for zero keeps the unsigned count from wrapping. For a thread created
        // suspended, the first call returns 1 and wakes it; a second returns 0 and changes
        // nothing.
        if (previous > 0 && --m_suspendCount == 0)
            NotifyWaiters();
        return previous;
    }

    // All guarded by WaitLock.
    DWORD m_suspendCount;
    bool m_finished = false;
    DWORD m_exitCode = STILL_ACTIVE;
};

struct StartBlock {
    std::shared_ptr<ThreadObject> object;
    std::function<DWORD()> body;
    std::promise<DWORD> threadId;
};

void* RunThread(void* argument)
{
    std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(argument));
    std::shared_ptr<ThreadObject> object = std::move(start->object);
    std::function<DWORD()> body = std::move(start->body);
    // Published before the suspend wait, because the creator blocks on this id and would otherwise
    // hang on a suspended thread. Everything needed later has been moved out of the block, which
    // can then be freed.
    start->threadId.set_value(GetCurrentThreadId());
    start.reset();

    {
        Win32::WaitLock lock;
        if (object->m_suspendCount > 0) {
            Win32::Detail::Waiter waiter;
            Win32::Detail::AddWaiter(&waiter);
            // The count is checked again at each wake, so an unrelated notification does not start
            // the body. The waiter lives on this stack and must be removed before the scope ends.
            waiter.wake.wait(lock, [&] { return object->m_suspendCount == 0; });
            Win32::Detail::RemoveWaiter(&waiter);
        }
    }

    const DWORD exitCode = body();
    // Destroys what the body captured while the thread still counts as running. This and the mutex
    // step come before Finish, so a waiter released by it finds both done.
    body = nullptr;
    Win32::AbandonOwnedMutexes();
    object->Finish(exitCode);
    return nullptr;
}

HANDLE Start(std::function<DWORD()> body, SIZE_T stackSize, bool suspended, DWORD* threadId)
{
    auto object = std::make_shared<ThreadObject>(suspended ? 1 : 0);
    auto start = std::make_unique<StartBlock>();
    start->object = object;
    start->body = std::move(body);
    // The future has to be taken before the thread exists, since the new thread frees the block
    // that holds the promise.
    std::future<DWORD> id = start->threadId.get_future();

    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) {
        const auto page = static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE));
        const auto minimum = static_cast<SIZE_T>(PTHREAD_STACK_MIN);
        SIZE_T size = stackSize < minimum ? minimum : stackSize;
        // Rounds up to whole pages: with 4096-byte pages, 20000 becomes 20480. A size of 0 skips
        // this and keeps the default stack.
        size = (size + page - 1) / page * page;
        ::pthread_attr_setstacksize(&attributes, size);
    }
    pthread_t thread;
    const int rc = ::pthread_create(&thread, &attributes, RunThread, start.get());
    ::pthread_attr_destroy(&attributes);
    // pthread_create returns its error instead of setting errno. On failure the block still
    // belongs to this function and is freed on return.
    if (rc != 0) {
        SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : Win32::ErrorFromErrno(rc));
        return nullptr;
    }
    start.release();   // the thread owns it now

    const DWORD tid = id.get();
    if (threadId)
        *threadId = tid;
    return Win32::InsertHandle(std::move(object));
}

} // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId)
{
    if (!start || (flags & ~(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Start([start, parameter] { return start(parameter); }, stackSize, (flags & CREATE_SUSPENDED) != 0,
                 threadId);
}

DWORD ResumeThread(HANDLE thread)
{
    auto object = Win32::LookupHandleAs<ThreadObject>(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        // Zero is a valid previous count, so failure needs a different value.
        return static_cast<DWORD>(-1);
    }
    return object->Resume();
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    auto object = Win32::LookupHandleAs<ThreadObject>(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Win32::WaitLock lock;
    *exitCode = object->m_exitCode;
    return TRUE;
}

namespace {

thread_local DWORD t_threadId = 0; // asked often by the waits: kept, and forgotten in a forked child

// A forked child inherits the thread-local copy of its parent's id. Resetting it to 0 makes the
// next GetCurrentThreadId ask the kernel again.
[[maybe_unused]] const int g_threadIdForkHandler = ::pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });

} // namespace

DWORD GetCurrentThreadId()
{
    if (t_threadId == 0)
        t_threadId = static_cast<DWORD>(::gettid());
    return t_threadId;
}
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

namespace {
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
// Kept per thread and only handed back by GetThreadPriority; no scheduling call is made from it.
// Both priority functions accept just the constant above, so even a real handle to the calling
// thread is refused.
thread_local int t_priority = THREAD_PRIORITY_NORMAL;

bool KnownPriority(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        return true;
    default:
        return false;
    }
}
} // namespace

HANDLE GetCurrentThread() { return kCurrentThread; }

int GetThreadPriority(HANDLE thread)
{
    if (thread != kCurrentThread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return t_priority;
}

BOOL SetThreadPriority(HANDLE thread, int priority)
{
    if (thread != kCurrentThread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!KnownPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_priority = priority;
    return TRUE;
}

namespace Win32 {

HANDLE StartThread(std::function<DWORD()> body, DWORD* threadId)
{
    // An empty std::function would throw when called on the new thread, so it is refused here,
    // where the caller can still get an error.
    if (!body) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Start(std::move(body), 0, false, threadId);
}

} // namespace Win32
