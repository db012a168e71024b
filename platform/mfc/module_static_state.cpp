// Linked into each module (hidden), so that every module has its own state.

#include "platform/mfc/module_state.h"

#include "platform/mfc/win_app.h"
#include "platform/win32/module.h"

#include <log4cxx/logger.h>

AFX_MODULE_STATE* AfxGetStaticModuleState()
{
    static AFX_MODULE_STATE state = [] {
        AFX_MODULE_STATE s;
        s.m_hCurrentInstanceHandle = Win32::ModuleFromAddress(reinterpret_cast<const void*>(&AfxGetStaticModuleState));
        s.m_hCurrentResourceHandle = s.m_hCurrentInstanceHandle;
        s.m_bDLL = TRUE;
        return s;
    }();
    return &state;
}

namespace Afx {

CModuleApplicationEntry::CModuleApplicationEntry(CWinApp& app) : m_app(app)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_initialised = m_app.InitInstance();
    if (!m_initialised)
        LOG4CXX_ERROR(log4cxx::Logger::getLogger("Mfc.ModuleState"), "CModuleApplicationEntry(): the module's InitInstance failed");
}

CModuleApplicationEntry::~CModuleApplicationEntry()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_app.ExitInstance();
}

} // namespace Afx
