/*
 * Implements events, semaphores, critical sections and the framework's lock classes. Events and
 * semaphores are kernel objects reached through handles; their state changes under the shared
 * WaitLock, and a change that could end a wait notifies the waiters. Critical sections use no
 * handle and sit directly on a recursive pthread mutex. The lock classes join both: CSyncObject
 * waits on its handle, CCriticalSection overrides that with the mutex, and the scope guards call
 * whichever Lock and Unlock their object supplies.
 */
#include "platform/win32/sync.h"

#include "platform/win32/errors.h"
#include "platform/win32/named_objects.h"

#include <cerrno>
#include <ctime>

namespace {

class EventObject : public Win32::KernelObject {
public:
    EventObject(bool manualReset, bool signaled) : m_manualReset(manualReset), m_signaled(signaled) {}

    bool IsSignaled(DWORD) const override { return m_signaled; }
    // Takes the signal for a completed wait. An auto-reset event is cleared here, so the next
    // waiter finds it unset; a manual-reset event stays set. No lock is taken, so the caller must
    // already hold WaitLock.
    bool Satisfy(DWORD) override
    {
        if (!m_manualReset)
            m_signaled = false;
        return false;
    }

    void Set(bool signaled)
    {
        Win32::WaitLock lock;
        m_signaled = signaled;
        // Clearing an event cannot end a wait, so only setting it wakes the waiters.
        if (signaled)
            NotifyWaiters();
    }

private:
    const bool m_manualReset;
    bool m_signaled;   // guarded by WaitLock
};

// A valid handle of another kind, such as a mutex, ends in the same error as a null handle.
BOOL SetEventState(HANDLE event, bool signaled)
{
    auto object = Win32::LookupHandleAs<EventObject>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Set(signaled);
    return TRUE;
}

class SemaphoreObject : public Win32::KernelObject {
public:
    SemaphoreObject(LONG count, LONG maximum) : m_count(count), m_maximum(maximum) {}

    bool IsSignaled(DWORD) const override { return m_count > 0; }
    // Decrements without a check, so it relies on IsSignaled having been true under the same
    // WaitLock.
    bool Satisfy(DWORD) override
    {
        --m_count;
        return false;
    }

    BOOL Release(LONG release, LONG* previous)
    {
        Win32::WaitLock lock;
        // Compares with the room left instead of adding first, so a huge release cannot overflow
        // LONG. With count 1 and maximum 2 the room is 1, and a release of 2 is refused.
        if (release <= 0 || release > m_maximum - m_count) {
            SetLastError(release <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        // Written on success only, and before the addition, so the caller gets the old count.
        if (previous)
            *previous = m_count;
        m_count += release;
        NotifyWaiters();
        return TRUE;
    }

private:
    LONG m_count; // guarded by WaitLock
    const LONG m_maximum;
};

} // namespace

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name)
{
    // A non-empty name is refused too: these semaphores are unnamed only.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount || (name && *name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return Win32::InsertHandle(std::make_shared<SemaphoreObject>(initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release, LONG* previousCount)
{
    auto object = Win32::LookupHandleAs<SemaphoreObject>(semaphore);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->Release(release, previousCount);
}

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    // Both flags are compared with FALSE, so any nonzero BOOL counts as true.
    auto make = [&](bool*) -> std::shared_ptr<Win32::KernelObject> {
        return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
    };
    if (!name || !*name) {
        SetLastError(ERROR_SUCCESS);
        return Win32::InsertHandle(make(nullptr));
    }
    bool existed = false;
    auto object = Win32::OpenNamedObject(name, make, &existed);
    // The cast also yields null for a null object, so one test covers that and a name held by
    // another kind.
    if (!std::dynamic_pointer_cast<EventObject>(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HANDLE handle = Win32::InsertHandle(std::move(object));
    // Set after InsertHandle, so nothing done there can overwrite what the caller learns about the
    // name.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE OpenEvent(DWORD, BOOL, LPCWSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    // The factory returns null, so looking up a missing name does not create an event.
    auto object = Win32::OpenNamedObject(
        name, [](bool*) { return std::shared_ptr<Win32::KernelObject>(); }, &existed);
    if (!object) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!std::dynamic_pointer_cast<EventObject>(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return Win32::InsertHandle(std::move(object));
}

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }
BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

// --- critical sections ---------------------------------------------------

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    if (!section)
        return;
    // The recursive type must be asked for; with a default mutex, a second entry by the owner
    // could deadlock. The attributes are needed only until the mutex is initialised.
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    ::pthread_mutex_init(&section->mutex, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD)
{
    InitializeCriticalSection(section);
    return section ? TRUE : FALSE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    if (section)
        ::pthread_mutex_destroy(&section->mutex);
}

void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    if (section)
        ::pthread_mutex_lock(&section->mutex);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    return section && ::pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    if (section)
        ::pthread_mutex_unlock(&section->mutex);
}

// --- framework classes ---------------------------------------------------

CSyncObject::~CSyncObject()
{
    if (m_hObject)
        ::CloseHandle(m_hObject);
}

BOOL CSyncObject::Lock(DWORD timeout)
{
    const DWORD result = ::WaitForSingleObject(m_hObject, timeout);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED ? TRUE : FALSE;
}

CCriticalSection::CCriticalSection() { ::InitializeCriticalSection(&m_sect); }
CCriticalSection::~CCriticalSection() { ::DeleteCriticalSection(&m_sect); }

BOOL CCriticalSection::Lock(DWORD timeout)
{
    if (timeout == INFINITE)
        return ::pthread_mutex_lock(&m_sect.mutex) == 0 ? TRUE : FALSE;
    if (timeout == 0)
        return ::TryEnterCriticalSection(&m_sect);
    // The timed lock takes an absolute deadline, on the monotonic clock so that wall clock changes
    // do not move it. A timeout of 1500 adds 1 s and 500000000 ns; from 0.7 s that makes
    // 1200000000 ns, which is carried to one more second and 200000000 ns.
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeout / 1000;
    until.tv_nsec += static_cast<long>(timeout % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    int rc;
    // The deadline is absolute, so retrying after an interruption does not lengthen the wait.
    while ((rc = ::pthread_mutex_clocklock(&m_sect.mutex, CLOCK_MONOTONIC, &until)) == EINTR) {
    }
    return rc == 0 ? TRUE : FALSE;
}

BOOL CCriticalSection::Unlock()
{
    return ::pthread_mutex_unlock(&m_sect.mutex) == 0 ? TRUE : FALSE;
}

CEvent::CEvent(BOOL initiallyOwn, BOOL manualReset, LPCWSTR name, LPSECURITY_ATTRIBUTES attributes)
{
    m_hObject = ::CreateEvent(attributes, manualReset, initiallyOwn, name);
}

CMutex::CMutex(BOOL initiallyOwn, LPCWSTR name, LPSECURITY_ATTRIBUTES attributes)
{
    m_hObject = ::CreateMutex(attributes, initiallyOwn, name);
}

BOOL CMutex::Unlock() { return ::ReleaseMutex(m_hObject); }

CSingleLock::CSingleLock(CSyncObject* object, BOOL initialLock) : m_object(object)
{
    if (initialLock)
        Lock();
}

CSingleLock::~CSingleLock() { Unlock(); }

BOOL CSingleLock::Lock(DWORD timeout)
{
    if (!m_object)
        return FALSE;
    // A second Lock while held reports TRUE without locking again, so a single Unlock is enough.
    if (!m_acquired)
        m_acquired = m_object->Lock(timeout);
    return m_acquired;
}

BOOL CSingleLock::Unlock()
{
    // A failed unlock leaves m_acquired set and returns FALSE. With nothing held the result is
    // TRUE, which lets the destructor call this unconditionally.
    if (m_object && m_acquired)
        m_acquired = !m_object->Unlock();
    return !m_acquired;
}

CAutoLock::CAutoLock(CCriticalSection* section) : m_section(section)
{
    if (m_section)
        m_section->Lock();
}

CAutoLock::~CAutoLock()
{
    if (m_section)
        m_section->Unlock();
}
