/*
 * Keeps track of the application object and drives the program through it. An object built in the
 * program registers itself as the global application and as the calling thread's framework object,
 * while one built in a shared library is registered for that module only. AfxGetApp picks between
 * the two by the current module state, and the other free functions go through it. AfxWinMain
 * binds the start parameters with AfxWinInit, runs the two initialisation steps and then enters
 * the message loop, or goes straight to ExitInstance when a step returns FALSE. The application
 * name is resolved again at several points, because its string may become available late.
 */
#include "platform/mfc/win_app.h"

#include "platform/mfc/afx_ole.h"
#include "platform/mfc/afx_state.h"
#include "platform/mfc/module_state.h"
#include "platform/mfc/wnd.h"
#include "platform/win32/app_name.h"
#include "platform/win32/module.h"
#include "platform/win32/resources.h"
#include "platform/win32/thread.h"

#include <atomic>
#include <filesystem>

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

namespace {

// Set by the constructor of a program's application and reset by its destructor; a module's
// application does not touch it.
std::atomic<CWinApp*> g_app{nullptr};

// The file name without directory and last extension: a path ending in "viewer.exe" gives
// "viewer". The zeroed buffer has one element more than the length passed, so the text stays
// terminated.
CString ProgramName()
{
    wchar_t path[MAX_PATH + 1] = {};
    GetModuleFileName(nullptr, path, MAX_PATH);
    return CString(std::filesystem::path(path).stem().wstring().c_str());
}

} // namespace

CWinApp* AfxGetApp()
{
    // Inside a module's state, the module's own application.
    const AFX_MODULE_STATE* state = AfxGetModuleState();
    if (state->m_bDLL)
        return Afx::ModuleApplication(state->m_hCurrentInstanceHandle);
    return g_app.load();
}

HINSTANCE AfxGetInstanceHandle()
{
    CWinApp* app = AfxGetApp();
    return app && app->m_hInstance ? app->m_hInstance : GetModuleHandle(nullptr);
}

LPCTSTR AfxGetAppName()
{
    CWinApp* app = AfxGetApp();
    return app ? app->m_pszAppName : nullptr;
}

CWinApp::CWinApp(LPCTSTR appName) : CWinAppProfile(appName), m_nameGiven(appName != nullptr)
{
    // An application object in a shared library's image is that module's.
    HMODULE owner = Win32::ModuleFromAddress(this);
    // A null owner, meaning the address belongs to no module's image, falls through to the
    // program's branch below.
    if (owner && owner != GetModuleHandle(nullptr)) {
        // From here on a module's application leaves the global pointer, the current thread and
        // the process-wide name alone, as those belong to the host.
        m_moduleApp = true;
        Afx::RegisterModuleApplication(owner, this);
        m_hInstance = owner;
        // The executable name is still the host program's, even though the application name below
        // comes from the module file.
        m_exeNameText = ProgramName();
        m_pszExeName = m_exeNameText.GetString();
        // Without a name of its own, a module's application is named after
        // the module file.
        wchar_t path[MAX_PATH + 1] = {};
        if (!m_nameGiven && GetModuleFileName(owner, path, MAX_PATH) > 0) {
            m_appNameText = std::filesystem::path(path).stem().wstring().c_str();
            m_pszAppName = m_appNameText.GetString();
        }
        return;
    }
    g_app.store(this);
    Afx::CurrentThread() = this;
    m_nThreadID = GetCurrentThreadId();
    m_hInstance = GetModuleHandle(nullptr);
    m_exeNameText = ProgramName();
    m_pszExeName = m_exeNameText.GetString();
    ResolveAppName();
}

CWinApp::~CWinApp()
{
    if (m_moduleApp) {
        Afx::UnregisterModuleApplication(this);
        return;
    }
    CWinApp* self = this;
    // Clears the pointer only if it still names this object, so an application constructed later
    // stays registered. A failed exchange writes the current value into its first argument, hence
    // the local copy of this.
    g_app.compare_exchange_strong(self, nullptr);
    if (Afx::CurrentThread() == this)
        Afx::CurrentThread() = nullptr;
    Win32::SetApplicationName(nullptr);
}

// Can be called repeatedly: the constructor, AfxWinInit and DoMessageBox all do so. If the string
// is absent or empty, the name in use stays as it is.
void CWinApp::ResolveAppName()
{
    if (m_moduleApp)
        return; // the program's name is the host's
    if (m_nameGiven) {
        Win32::SetApplicationName(m_pszAppName);
        return;
    }
    CString title;
    if (const wchar_t* text = Win32::FindResourceString(AFX_IDS_APP_TITLE))
        title = text;
    if (title.IsEmpty())
        return;
    m_appNameText = title;
    // m_pszAppName points into m_appNameText, so it has to be taken again after each assignment to
    // that string.
    m_pszAppName = m_appNameText.GetString();
    Win32::SetApplicationName(m_pszAppName);
}

BOOL CWinApp::InitApplication() { return TRUE; }
BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance()
{
    CWinThread::ExitInstance();
    // The framework's OLE ends with the program's application (a module's
    // ends on its host's thread, whose OLE is the host's).
    if (!m_moduleApp)
        AfxOleTerm();
    // After the loop m_msgCur holds WM_QUIT, whose wParam is the code given to PostQuitMessage:
    // AfxPostQuitMessage(3) makes this return 3.
    return static_cast<int>(m_msgCur.wParam);
}

int CWinApp::Run()
{
    // Without a main window there is nothing to run for.
    if (!m_pMainWnd)
        AfxPostQuitMessage(0);
    // The loop is entered even without a main window; the quit message posted above ends it, so
    // ExitInstance still runs.
    return CWinThread::Run();
}

int CWinApp::DoMessageBox(LPCTSTR prompt, UINT type, UINT /*helpId*/)
{
    ResolveAppName();
    HWND owner = CWnd::GetSafeOwner_(nullptr);
    return ::MessageBox(owner, prompt, m_pszAppName, type);
}

HCURSOR CWinApp::LoadCursor(LPCTSTR name) const { return ::LoadCursor(AfxGetResourceHandle(), name); }
HCURSOR CWinApp::LoadCursor(UINT id) const { return LoadCursor(MAKEINTRESOURCE(id)); }
// A null module selects the system's predefined cursors, whereas LoadCursor looks in the current
// resource module.
HCURSOR CWinApp::LoadStandardCursor(LPCTSTR name) const { return ::LoadCursor(nullptr, name); }
HICON CWinApp::LoadIcon(LPCTSTR name) const { return ::LoadIcon(AfxGetResourceHandle(), name); }
HICON CWinApp::LoadIcon(UINT id) const { return LoadIcon(MAKEINTRESOURCE(id)); }
HICON CWinApp::LoadStandardIcon(LPCTSTR name) const { return ::LoadIcon(nullptr, name); }

BOOL AfxWinInit(HINSTANCE instance, HINSTANCE /*previous*/, LPTSTR commandLine, int showCommand)
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return FALSE;
    app->m_hInstance = instance ? instance : GetModuleHandle(nullptr);
    app->m_lpCmdLine = commandLine;
    app->m_nCmdShow = showCommand;
    app->ResolveAppName();
    return TRUE;
}

int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPTSTR commandLine, int showCommand)
{
    CWinApp* app = AfxGetApp();
    if (!app || !AfxWinInit(instance, previous, commandLine, showCommand))
        return -1;
    // Returning FALSE from InitInstance is also the normal way out for a program that has done all
    // its work there, for example in a modal dialog. Run is skipped, a remaining main window is
    // destroyed, and ExitInstance supplies the exit code.
    if (!app->InitApplication() || !app->InitInstance()) {
        if (app->m_pMainWnd)
            app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}

int AfxMessageBox(LPCTSTR text, UINT type, UINT helpId)
{
    if (CWinApp* app = AfxGetApp())
        return app->DoMessageBox(text, type, helpId);
    return ::MessageBox(CWnd::GetSafeOwner_(nullptr), text, nullptr, type);
}

int AfxMessageBox(UINT promptId, UINT type, UINT helpId)
{
    CString prompt;
    prompt.LoadString(promptId);
    // The default help id of -1 is replaced by the prompt's id: a call with prompt 500 and no help
    // id passes 500 on, while an explicit help id of 0 stays 0.
    return AfxMessageBox(prompt.GetString(), type, helpId == static_cast<UINT>(-1) ? promptId : helpId);
}
