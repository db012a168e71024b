// Linked into each module (hidden), so that every module has its own state.

#include "platform/mfc/module_state.h"

#include "platform/mfc/win_app.h"
#include "platform/win32/module.h"

#include <log4cxx/logger.h>

namespace {

// Each module's copy of this type fills in its own handles, so the state is complete as soon as it
// is constructed.
struct StaticModuleState : AFX_MODULE_STATE {
    StaticModuleState()
    {
        // Looking up a function linked into this module gives this module's handle, even when the
        // host program makes the call.
        m_hCurrentInstanceHandle = Win32::ModuleFromAddress(reinterpret_cast<const void*>(&AfxGetStaticModuleState));
        m_hCurrentResourceHandle = m_hCurrentInstanceHandle;
        m_bDLL = TRUE;
    }
};

} // namespace

AFX_MODULE_STATE* AfxGetStaticModuleState()
{
    // Built on the first call; later calls return the same object.
    static StaticModuleState state;
    return &state;
}

namespace Afx {

CModuleApplicationEntry::CModuleApplicationEntry(CWinApp& app) : m_app(app)
{
    // InitInstance has to run with this module's state current, so the switch comes first and
    // lasts until the constructor returns.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_initialised = m_app.InitInstance();
    if (!m_initialised)
        LOG4CXX_ERROR(log4cxx::Logger::getLogger("Mfc.ModuleState"), "CModuleApplicationEntry(): the module's InitInstance failed");
}

CModuleApplicationEntry::~CModuleApplicationEntry()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Called whatever InitInstance returned, again under the module's own state.
    m_app.ExitInstance();
}

} // namespace Afx
