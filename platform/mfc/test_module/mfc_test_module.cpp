// A shared library with its own application object, for the tests of the
// framework state of modules.

#include "platform/mfc/module_state.h"
#include "platform/mfc/win_app.h"

#include <atomic>

namespace {

std::atomic<int> g_initialised{0};

class CTestModuleApp : public CWinApp {
public:
    BOOL InitInstance() override
    {
        // Runs inside the module's state: the application is this one.
        g_initialised += AfxGetApp() == this ? 1 : 100;
        return CWinApp::InitInstance();
    }
};

CTestModuleApp theApp;
AFX_MODULE_APPLICATION(theApp)

} // namespace

// The application AfxGetApp gives inside the module's state.
extern "C" __attribute__((visibility("default"))) CWinApp* ModuleApp()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxGetApp();
}

// The application AfxGetApp gives without the module's state.
extern "C" __attribute__((visibility("default"))) CWinApp* UnmanagedApp() { return AfxGetApp(); }

// The application object itself, and how often InitInstance ran (1 when once,
// inside the module's state).
extern "C" __attribute__((visibility("default"))) CWinApp* OwnApp() { return &theApp; }
extern "C" __attribute__((visibility("default"))) int InitCount() { return g_initialised; }

// The module's instance as its state tells it; nested states restore.
extern "C" __attribute__((visibility("default"))) HINSTANCE ModuleInstance()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    HINSTANCE outer = AfxGetModuleState()->m_hCurrentInstanceHandle;
    {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
    }
    return AfxGetModuleState()->m_hCurrentInstanceHandle == outer ? outer : nullptr;
}
