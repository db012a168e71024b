#pragma once
// Scoped locks over a critical section: CTracedLock, which can write each
// enter and leave to the debugger, and a plain guard without a name.

#include "platform/win32/cstring.h"
#include "platform/win32/sync.h"

namespace Vorlane::MFUtils {

// Process-wide, off. While on, traced locks with a name write their lines.
void SetLockTracing(bool on);
bool IsLockTracing();

// Locked from construction; the destructor leaves as often as it entered.
// Belongs to one thread.
class CTracedLock {
public:
    CTracedLock(CRITICAL_SECTION* section, const wchar_t* name);
    ~CTracedLock();
    CTracedLock(const CTracedLock&) = delete;
    CTracedLock& operator=(const CTracedLock&) = delete;

    void Lock();
    // Nothing when not locked.
    void Unlock();

private:
    void Trace(const wchar_t* what) const;

    int lockCount = 0;
    CRITICAL_SECTION* section;
    CString name;
};

// The same without a name or tracing.
class CCriticalSectionGuard {
public:
    explicit CCriticalSectionGuard(CRITICAL_SECTION* section);
    ~CCriticalSectionGuard();
    CCriticalSectionGuard(const CCriticalSectionGuard&) = delete;
    CCriticalSectionGuard& operator=(const CCriticalSectionGuard&) = delete;

    void Lock();
    void Unlock();

private:
    int lockCount = 0;
    CRITICAL_SECTION* section;
};

} // namespace Vorlane::MFUtils
