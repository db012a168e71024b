#pragma once
// The framework state of a shared library (module) that carries its own
// application object. A module's CWinApp belongs to that module: it is no
// host application, and AfxGetApp() gives it only while the module's state
// is current on the thread:
//
//   STDAPI Exported()
//   {
//       AFX_MANAGE_STATE(AfxGetStaticModuleState());
//       ... AfxGetApp() is the module's application here ...
//   }
//
// The module links platform_mfc_module (its own, hidden copy of
// AfxGetStaticModuleState) and names its application once, beside it:
//
//   CThingApp theApp;
//   AFX_MODULE_APPLICATION(theApp)   // InitInstance at load, ExitInstance at unload

#include "platform/ui/ui_types.h"

#include <atomic>

class CWinApp;

// Written once, when made, and read from any thread; the object count
// changes from any thread.
struct AFX_MODULE_STATE {
    // The module's instance, also its resource handle.
    HINSTANCE m_hCurrentInstanceHandle = nullptr;
    HINSTANCE m_hCurrentResourceHandle = nullptr;
    // TRUE for a module's state, FALSE for the host program's.
    BOOL m_bDLL = FALSE;
    // Application locks its automation objects hold (AfxOleLockApp); never below 0.
    std::atomic<LONG> m_nObjectCount{0};
};

// The state current on the calling thread: the innermost AFX_MANAGE_STATE,
// else the host program's.
AFX_MODULE_STATE* AfxGetModuleState();
// Makes state current on the calling thread (null: the host's) and returns
// the one it replaces.
AFX_MODULE_STATE* AfxSetModuleState(AFX_MODULE_STATE* state);
// The calling module's own state. Defined in platform_mfc_module, so that each
// module that links it has its own.
AFX_MODULE_STATE* AfxGetStaticModuleState();

// Makes a state current for a scope and puts the previous one back.
class AFX_MAINTAIN_STATE2 {
public:
    explicit AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* state) : m_pPrevState(AfxSetModuleState(state)) {}
    ~AFX_MAINTAIN_STATE2() { AfxSetModuleState(m_pPrevState); }
    AFX_MAINTAIN_STATE2(const AFX_MAINTAIN_STATE2&) = delete;
    AFX_MAINTAIN_STATE2& operator=(const AFX_MAINTAIN_STATE2&) = delete;

private:
    AFX_MODULE_STATE* m_pPrevState;
};

#define AFX_MANAGE_STATE(state) AFX_MAINTAIN_STATE2 _afxManageState(state)

namespace Afx {

// The application a module constructed (CWinApp's constructor registers it by
// the module holding the object); null when it has none.
CWinApp* ModuleApplication(HMODULE module);
void RegisterModuleApplication(HMODULE module, CWinApp* app);
void UnregisterModuleApplication(CWinApp* app);

// Runs the module application's InitInstance when constructed and its
// ExitInstance when destroyed, both under the module's state. Defined right
// after the application object, so it is constructed after it at load and
// destroyed before it at unload.
class CModuleApplicationEntry {
public:
    explicit CModuleApplicationEntry(CWinApp& app);
    ~CModuleApplicationEntry();
    CModuleApplicationEntry(const CModuleApplicationEntry&) = delete;
    CModuleApplicationEntry& operator=(const CModuleApplicationEntry&) = delete;
    // What InitInstance returned.
    BOOL Initialised() const { return m_initialised; }

private:
    CWinApp& m_app;
    BOOL m_initialised = FALSE;
};

} // namespace Afx

#define AFX_MODULE_APPLICATION(app) static ::Afx::CModuleApplicationEntry _afxModuleApplicationEntry(app);
