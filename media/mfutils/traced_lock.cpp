// The traced lock and the plain critical-section guard.

#include "media/mfutils/traced_lock.h"

#include "platform/win32/debug_output.h"
#include "platform/win32/thread.h"

#include <atomic>

namespace Vorlane::MFUtils {
namespace {

// Atomic because threads taking locks read it while another may be switching it.
std::atomic<bool> g_lockTracing{false};

} // namespace

void SetLockTracing(bool on) { g_lockTracing.store(on); }
bool IsLockTracing() { return g_lockTracing.load(); }

CTracedLock::CTracedLock(CRITICAL_SECTION* section, const wchar_t* name) : section(section), name(name ? name : L"")
{
    Lock();
}

CTracedLock::~CTracedLock()
{
    while (lockCount > 0)
        Unlock();
}

void CTracedLock::Lock()
{
    // Written before the call that can block, so a thread stuck waiting leaves this as its last
    // line for the section.
    Trace(L") Preparing to enter CRITICAL_SECTION ");
    EnterCriticalSection(section);
    ++lockCount;
    Trace(L") Successfully entered CRITICAL_SECTION ");
}

void CTracedLock::Unlock()
{
    if (lockCount < 1)
        return;
    // The count guards this call: leaving a section the thread does not own corrupts its state.
    // The trace follows the leave, so another thread's "entered" line may appear before it.
    LeaveCriticalSection(section);
    --lockCount;
    Trace(L") Left CRITICAL_SECTION ");
}

void CTracedLock::Trace(const wchar_t* what) const
{
    if (!IsLockTracing() || name.IsEmpty())
        return;
    CString line;
    // what begins with the bracket that closes "(ID = ", so callers must pass it in that form.
    line.Format(L"Thread (ID = %u%s\"%s\"\r\n", GetCurrentThreadId(), what, name.GetString());
    OutputDebugStringW(line);
}

CCriticalSectionGuard::CCriticalSectionGuard(CRITICAL_SECTION* section) : section(section) { Lock(); }

CCriticalSectionGuard::~CCriticalSectionGuard()
{
    while (lockCount > 0)
        Unlock();
}

void CCriticalSectionGuard::Lock()
{
    EnterCriticalSection(section);
    ++lockCount;
}

void CCriticalSectionGuard::Unlock()
{
    if (lockCount < 1)
        return;
    LeaveCriticalSection(section);
    --lockCount;
}

} // namespace Vorlane::MFUtils
