/*
 * Carries the plug-in through the phases the editor calls: Initialize creates the controller and
 * looks up the host interface, PreProductionWork signs in and selects a profile, and Run later
 * shows the results dialog and winds up the call thread. The controller is the state passed
 * between these phases; a cancelled preparation drops it, and Run then has nothing to submit.
 * Without a host interface both phases log an error and submit nothing. The editor's window is
 * attached to a CWnd and has to be detached before that object goes away.
 */
#include "plugin/ovanta_plugin_app.h"

#include "plugin/plugin_strings.h"
#include "plugin/production_info.h"
#include "plugin/record_metadata.h"
#include "plugin/results_dlg.h"

#include "platform/ui/messages.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <functional>

namespace {

log4cxx::LoggerPtr OvantaPluginAppLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CYarbekPluginApp");
    return logger;
}

} // namespace

CYarbekPluginApp::CYarbekPluginApp() = default;

CYarbekPluginApp::~CYarbekPluginApp()
{
    // The controller goes first, while the main window is still set. The detach matters because
    // the window belongs to the editor, and a CWnd destroyed while attached would destroy it too.
    m_controller.reset();
    if (m_hostWindow) {
        m_hostWindow->Detach();
        m_pMainWnd = nullptr;
    }
}

BOOL CYarbekPluginApp::InitInstance()
{
    if (!CWinApp::InitInstance())
        return FALSE;
    RegisterPluginStrings(m_hInstance);
    return TRUE;
}

CString CYarbekPluginApp::ApplicationRegistryKey(const wchar_t* registryKey)
{
    // Nine characters are "Software" and its backslash, compared without regard to case:
    // "Software\Brisolt\Editor" becomes "Brisolt\Editor". SetRegistryKey works below Software
    // itself, so the prefix would otherwise appear twice. Null gives an empty key.
    CString key = registryKey ? registryKey : L"";
    if (key.GetLength() >= 9 && key.Left(9).CompareNoCase(L"Software\\") == 0)
        key = key.Mid(9);
    return key;
}

void CYarbekPluginApp::Initialize(IUnknown* host, const wchar_t* registryKey)
{
    // Reset separately, so that the old controller is gone before the new one is constructed.
    m_controller.reset();
    m_controller = std::make_unique<Controller>();
    m_registryKey = ApplicationRegistryKey(registryKey);
    SetRegistryKey(m_registryKey.GetString());
    // Cleared before the lookup, so a failed second Initialize does not leave the previous host in
    // use.
    m_host = nullptr;
    void* pluginHost = nullptr;
    if (!host || FAILED(host->QueryInterface(IID_IPluginHost, &pluginHost)) || !pluginHost) {
        LOG4CXX_ERROR(OvantaPluginAppLog(), "Initialize(): the editor offers no IPluginHost; nothing will be submitted.");
        return;
    }
    m_host = static_cast<IPluginHost*>(pluginHost);
}

void CYarbekPluginApp::SetMainWndHandle(HWND hostWindow)
{
    if (m_hostWindow)
        m_hostWindow->Detach();
    m_hostWindow = std::make_unique<CWnd>();
    if (!m_hostWindow->Attach(hostWindow))
        LOG4CXX_WARN(OvantaPluginAppLog(), "SetMainWndHandle(): the editor's window could not be attached.");
    // Points into m_hostWindow, so the two have to be changed together.
    m_pMainWnd = m_hostWindow.get();
}

BOOL CYarbekPluginApp::PreProductionWork()
{
    if (!m_controller) {
        LOG4CXX_ERROR(OvantaPluginAppLog(), "PreProductionWork(): called before Initialize.");
        return FALSE;
    }
    // Starts as cancelled, so a missing host or a failed sign-in ends in FALSE without further
    // handling.
    int outcome = IDCANCEL;
    if (!m_host) {
        LOG4CXX_ERROR(OvantaPluginAppLog(), "PreProductionWork(): the editor offers no IPluginHost; the production is not submitted.");
    } else {
        CWnd* parent = m_pMainWnd && m_pMainWnd->GetSafeHwnd() ? m_pMainWnd : CWnd::GetActiveWindow();
        if (m_controller->LoginAndPrepare(parent))
            outcome = m_controller->SelectProfile();
    }
    m_controller->SetCurrentDialog(nullptr);
    // The host hears of the end of the phase after a cancel as well as after success.
    if (m_host)
        m_host->PluginPhaseFinished();
    if (outcome != IDOK)
        m_controller.reset();
    return outcome == IDOK;
}

int CYarbekPluginApp::Run()
{
    if (!m_host) {
        LOG4CXX_ERROR(OvantaPluginAppLog(), "Run(): the editor offers no IPluginHost; nothing to submit.");
        return TRUE;
    }
    if (!m_controller) {
        LOG4CXX_ERROR(OvantaPluginAppLog(), "Run(): no production was prepared.");
        return TRUE;
    }
    // Emptied first, so that a repeated Run does not list the files of the previous production
    // again.
    m_producedFiles.RemoveAll();
    for (const CString& file : ReadProducedFiles(ReadProductionInfo()))
        m_producedFiles.Add(file);
    LOG4CXX_DEBUG(OvantaPluginAppLog(), "Run(): the production has " << m_producedFiles.GetSize() << " files.");
    YarbekPlugin::CResultsDlg dialog(m_controller.get(), &m_producedFiles, m_host, m_pMainWnd);
    if (dialog.DoModal() == -1)
        LOG4CXX_ERROR(OvantaPluginAppLog(), "Run(): the results dialog could not be shown.");
    // Results that come in while the thread ends have no dialog to go to.
    m_controller->SetCurrentDialog(nullptr);
    // The call thread runs the hand-off and the calls to the uploader still
    // queued before it ends.
    m_controller->StopCallThread();
    // Closed before the uploader had answered: the editor still learns that
    // the job was handed over.
    if (!dialog.ReportedDone() && m_controller->LastUploadResult() == 0)
        m_host->SetProgress(100.0f);
    m_host->PluginPhaseFinished();
    return TRUE;
}

void CYarbekPluginApp::PluginCleanup()
{
    if (m_hostWindow) {
        m_hostWindow->Detach();
        m_hostWindow.reset();
        m_pMainWnd = nullptr;
    }
    m_controller.reset();
}

CString CYarbekPluginApp::GetUserEmail() const
{
    return m_controller ? m_controller->GetEmail() : CString();
}

void CYarbekPluginApp::CopyText(const CString& text, wchar_t* buffer, int bufferChars)
{
    if (!buffer || bufferChars <= 0)
        return;
    // One place is kept for the terminating null, and longer text is cut: "abcdef" into a buffer
    // of 4 gives "abc".
    const int count = std::min(text.GetLength(), bufferChars - 1);
    std::copy_n(text.GetString(), count, buffer);
    buffer[count] = L'\0';
}

CString CYarbekPluginApp::ReadProductionInfo()
{
    if (!m_host)
        return CString();
    return ReadHostText("the production info",
                        [this](wchar_t* buffer, int* length) { return m_host->GetProductionInfo(buffer, length); });
}
