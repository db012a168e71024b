#pragma once
// Events, waits and critical sections, with the framework's lock classes.

#include "platform/win32/handle.h"
#include "platform/win32/types.h"

#include <memory>
#include <pthread.h>
#include <vector>

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS 0x1F0003

// --- waits ---------------------------------------------------------------

// WAIT_OBJECT_0, WAIT_ABANDONED (a mutex whose owner ended without releasing
// it; the caller now owns it), WAIT_TIMEOUT, or WAIT_FAILED with
// ERROR_INVALID_HANDLE for an unknown or unwaitable handle.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Wait-any: WAIT_OBJECT_0 + the lowest signalled index (WAIT_ABANDONED_0 + n
// for an abandoned mutex). Wait-all: every object at once, atomically, or none.
// WAIT_FAILED with ERROR_INVALID_PARAMETER for a count outside 1..64 or, in a
// wait-all, the same object twice.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

namespace Win32 {
// The wait behind both functions, on objects rather than handles, for layers
// that wait on an extra object of their own (a thread's message queue).
DWORD WaitForObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll,
                     DWORD milliseconds);
} // namespace Win32

// --- events --------------------------------------------------------------

// An unnamed event, or the process's event called name: an existing one is
// returned with ERROR_ALREADY_EXISTS (the flags are then ignored); a name held
// by another kind of object gives nullptr and ERROR_INVALID_HANDLE.
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
// nullptr and ERROR_FILE_NOT_FOUND when no such event exists.
HANDLE OpenEvent(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// --- semaphores ----------------------------------------------------------

// An unnamed counting semaphore: a wait takes one count. nullptr and
// ERROR_INVALID_PARAMETER unless 0 <= initialCount <= maximumCount, 0 < maximumCount.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
// Adds release (> 0) to the count; FALSE and ERROR_TOO_MANY_POSTS when that
// would pass the maximum (the count is unchanged).
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release, LONG* previousCount);

// --- critical sections ---------------------------------------------------

// Recursive: the owning thread may enter again and leaves as often.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);

// --- framework classes ---------------------------------------------------

class CSyncObject {
public:
    CSyncObject() = default;
    CSyncObject(const CSyncObject&) = delete;
    CSyncObject& operator=(const CSyncObject&) = delete;
    virtual ~CSyncObject();   // closes m_hObject

    // TRUE when the wait succeeded (also for an abandoned mutex).
    virtual BOOL Lock(DWORD timeout = INFINITE);
    virtual BOOL Unlock() = 0;

    operator HANDLE() const { return m_hObject; }

    HANDLE m_hObject = nullptr;
};

class CCriticalSection : public CSyncObject {
public:
    CCriticalSection();
    ~CCriticalSection() override;

    BOOL Lock() { return Lock(INFINITE); }
    BOOL Lock(DWORD timeout) override;   // 0 tries once
    BOOL Unlock() override;
    void Enter() { Lock(INFINITE); }
    void Leave() { Unlock(); }

    operator CRITICAL_SECTION*() { return &m_sect; }

    CRITICAL_SECTION m_sect;
};

class CEvent : public CSyncObject {
public:
    // initiallyOwn: created signalled.
    explicit CEvent(BOOL initiallyOwn = FALSE, BOOL manualReset = FALSE, LPCWSTR name = nullptr,
                    LPSECURITY_ATTRIBUTES attributes = nullptr);

    BOOL SetEvent() { return ::SetEvent(m_hObject); }
    BOOL ResetEvent() { return ::ResetEvent(m_hObject); }
    BOOL Unlock() override { return TRUE; }
};

// A mutex, named across processes when name is given (see named_objects.h).
class CMutex : public CSyncObject {
public:
    explicit CMutex(BOOL initiallyOwn = FALSE, LPCWSTR name = nullptr, LPSECURITY_ATTRIBUTES attributes = nullptr);

    BOOL Unlock() override;
};

// Locks one object, and unlocks it at the end of its scope if still locked.
class CSingleLock {
public:
    explicit CSingleLock(CSyncObject* object, BOOL initialLock = FALSE);
    ~CSingleLock();
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;

    BOOL Lock(DWORD timeout = INFINITE);
    BOOL Unlock();
    BOOL IsLocked() const { return m_acquired; }

private:
    CSyncObject* m_object;
    BOOL m_acquired = FALSE;
};

// Holds a critical section for its scope.
class CAutoLock {
public:
    explicit CAutoLock(CCriticalSection* section);
    explicit CAutoLock(CCriticalSection& section) : CAutoLock(&section) {}
    ~CAutoLock();
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCriticalSection* m_section;
};
