/*
 * Tracks which module state is current on each thread and which application object belongs to each
 * module. A null thread pointer stands for the host, and resource lookup reads the same pointer,
 * so switching state also switches where resources come from. The application table is shared
 * between threads and is accessed under a lock.
 */
#include "platform/mfc/module_state.h"

#include "platform/mfc/win_app.h"
#include "platform/win32/resources.h"

#include <log4cxx/logger.h>

#include <map>
#include <mutex>

namespace {

log4cxx::LoggerPtr ModuleStateLog() { return log4cxx::Logger::getLogger("Mfc.ModuleState"); }

AFX_MODULE_STATE*& ThreadState()
{
    thread_local AFX_MODULE_STATE* state = nullptr;
    return state;
}

AFX_MODULE_STATE& HostState()
{
    // A function-local static is built on first use, so other files' static initialisers can
    // already ask for it.
    static AFX_MODULE_STATE host;
    return host;
}

// Under a module's state, the resource handle is the module's own.
HINSTANCE* ModuleResourceSlot()
{
    AFX_MODULE_STATE* state = ThreadState();
    return state && state->m_bDLL ? &state->m_hCurrentResourceHandle : nullptr;
}

// Runs during static initialisation; the comma expression only gives the bool a value.
const bool g_slotInstalled = (Win32::SetResourceHandleSlot(&ModuleResourceSlot), true);

std::mutex g_appsLock;
std::map<HMODULE, CWinApp*>& Applications()
{
    static std::map<HMODULE, CWinApp*> apps;
    return apps;
}

} // namespace

AFX_MODULE_STATE* AfxGetModuleState()
{
    AFX_MODULE_STATE* state = ThreadState();
    return state ? state : &HostState();
}

AFX_MODULE_STATE* AfxSetModuleState(AFX_MODULE_STATE* state)
{
    AFX_MODULE_STATE* previous = AfxGetModuleState();
    // The host is stored as null, the form ThreadState() starts with on each thread.
    ThreadState() = state == &HostState() ? nullptr : state;
    return previous;
}

namespace Afx {

CWinApp* ModuleApplication(HMODULE module)
{
    std::lock_guard lock(g_appsLock);
    auto found = Applications().find(module);
    return found == Applications().end() ? nullptr : found->second;
}

void RegisterModuleApplication(HMODULE module, CWinApp* app)
{
    std::lock_guard lock(g_appsLock);
    CWinApp*& slot = Applications()[module];
    if (slot && slot != app)
        LOG4CXX_WARN(ModuleStateLog(), "RegisterModuleApplication(): the module already has an application; the newer one is kept");
    slot = app;
}

void UnregisterModuleApplication(CWinApp* app)
{
    std::lock_guard lock(g_appsLock);
    // Matches by application, not module, so an application that was replaced in its slot does not
    // remove its successor.
    for (auto it = Applications().begin(); it != Applications().end();) {
        if (it->second == app)
            it = Applications().erase(it);
        else
            ++it;
    }
}
} // namespace Afx
