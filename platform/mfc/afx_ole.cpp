/*
 * Starts and ends OLE for the calling thread and counts application locks in the current module
 * state. A thread-local flag pairs the two OLE calls, so repeated calls on a thread do nothing
 * more.
 */
#include "platform/mfc/afx_ole.h"

#include "platform/com/apartment.h"
#include "platform/mfc/module_state.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr AfxOleLog() { return log4cxx::Logger::getLogger("Mfc.Ole"); }

// Whether AfxOleInit initialised OLE on this thread.
thread_local bool t_oleInitialised = false;

} // namespace

BOOL AfxOleInit()
{
    if (t_oleInitialised)
        return TRUE;
    const HRESULT hr = OleInitialize(nullptr);
    // S_FALSE, for a thread already initialised, counts as success and also needs its
    // OleUninitialize.
    if (FAILED(hr)) {
        LOG4CXX_ERROR(AfxOleLog(), "AfxOleInit(): OLE could not be initialised on this thread, 0x" << std::hex
                                                                                                << static_cast<DWORD>(hr));
        return FALSE;
    }
    t_oleInitialised = true;
    return TRUE;
}

void AfxOleTerm()
{
    if (!t_oleInitialised)
        return;
    t_oleInitialised = false;
    OleUninitialize();
}

void AfxEnableControlContainer() {}

void AfxOleLockApp() { AfxGetModuleState()->m_nObjectCount.fetch_add(1); }

void AfxOleUnlockApp()
{
    std::atomic<LONG>& count = AfxGetModuleState()->m_nObjectCount;
    LONG current = count.load();
    // A failed exchange reloads current, so the check for 0 is repeated before each try. Two
    // unlocks racing at count 1 cannot reach -1.
    do {
        if (current <= 0) {
            LOG4CXX_WARN(AfxOleLog(), "AfxOleUnlockApp(): no application lock is held; the unlock is ignored");
            return;
        }
    } while (!count.compare_exchange_weak(current, current - 1));
}

BOOL AfxOleCanExitApp() { return AfxGetModuleState()->m_nObjectCount.load() == 0 ? TRUE : FALSE; }
