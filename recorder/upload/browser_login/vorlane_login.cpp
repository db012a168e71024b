/*
 * Signs a user in or out through the system browser, behind a modal dialog. DoLogin and DoLogout
 * pick the action and call DoModal. OnInitDialog then either opens the sign-out page at once, or
 * starts a loopback listener, adds its port to the address and lets a timer open the browser. A
 * worker thread serves the listener and posts WM_LOGIN_FINISHED when it returns, while
 * _browserPending and _ended are touched on the dialog's thread alone. The worker must be joined
 * before _handler is read for the result.
 */
#include "recorder/upload/browser_login/vorlane_login.h"

#include "recorder/upload/cached_login.h"

#include "platform/mfc/data_exchange.h"
#include "platform/mfc/message_map.h"
#include "platform/mfc/message_map_wm.h"
#include "platform/shell/launch.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"
#include "recorder/app/shared/web_url.h"

#include <log4cxx/logger.h>

#include <mutex>
#include <stdexcept>

namespace {

log4cxx::LoggerPtr VorlaneLoginLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CVorlaneLogin");
    return logger;
}

constexpr UINT kOpenBrowserDelayMs = 750;
constexpr COLORREF kSpinnerBackground = 0xEDEDED;

// ShellExecuteW hands the text to whatever program is registered for it, so a file: address would
// open a local file. Such an address is logged and dropped, and the caller is not told.
void OpenInBrowser(const CString& url)
{
    if (!IsWebUrl(url)) {
        LOG4CXX_ERROR(VorlaneLoginLog(), "OpenInBrowser(): Not opening an address that is not http(s)");
        return;
    }
    ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, SW_SHOW);
}

[[maybe_unused]] const bool g_registered = (RegisterBrowserLoginResources(), true);

} // namespace

void RegisterBrowserLoginResources()
{
    // Both the initializer of g_registered and an outside caller may get here. The flag lets the
    // first call register and turns later ones into no-ops.
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_CONTINUE_IN_BROWSER, L"Continue logging in through your default browser."},
        });
        static const Ui::DialogResource dialog(
            IDD_VORLANE_LOGIN,
            DIALOGEX(0, 0, 265, 214)
                .STYLE(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU)
                .CAPTION(L"Vorlane Ovanta Login")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    PUSHBUTTON(L"&Cancel", IDCANCEL, 200, 186, 50, 14),
                    LTEXT(L"Wait Spinner", IDC_WAIT_SPINNER, 3, 2, 259, 131, NOT(WS_VISIBLE)),
                }));
    });
}

BEGIN_MESSAGE_MAP(CVorlaneLogin, CDialog)
    ON_WM_CLOSE()
    ON_WM_TIMER()
    ON_MESSAGE(WM_LOGIN_FINISHED, &CVorlaneLogin::OnLoginFinished)
END_MESSAGE_MAP()

CVorlaneLogin::CVorlaneLogin(CWnd* parent, CString url)
    : CDialog(IDD_VORLANE_LOGIN, parent), _parent(parent), _url(std::move(url))
{
}

// Destroying a std::thread that is still joinable terminates the process, so the worker is joined
// before the members go.
CVorlaneLogin::~CVorlaneLogin()
{
    StopListening();
}

int CVorlaneLogin::DoLogin(CString landingPage, CCachedLogin& login)
{
    _action = 0;
    _landingPage = std::move(landingPage);
    INT_PTR result = DoModal();
    StopListening();
    // The worker has been joined by now, so nothing writes to _handler during the copy. The fields
    // are copied whatever the result: a redirect with a user name but no authCode fills userName
    // and still ends as IDCANCEL.
    const CCachedLogin& received = _handler.GetLogin();
    login.authCode = received.authCode;
    login.userName = received.userName;
    login.fullName = received.fullName;
    login.email = received.email;
    login.password = received.password;
    login.isGuest = false;
    if (_parent && _parent->GetSafeHwnd())
        _parent->SetForegroundWindow();
    // Without an authCode and a user name nobody signed in.
    if (result == IDOK && !_handler.HasSignIn())
        result = IDCANCEL;
    return static_cast<int>(result);
}

int CVorlaneLogin::DoLogout()
{
    _action = 1;
    return static_cast<int>(DoModal());
}

void CVorlaneLogin::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_WAIT_SPINNER, _spinner);
}

BOOL CVorlaneLogin::OnInitDialog()
{
    // The base call runs DoDataExchange, which attaches _spinner to its control; the handle test
    // further down depends on it.
    CDialog::OnInitDialog();
    if (_action == 1) {
        OpenInBrowser(_url);
        // Posted, not called, so that the dialog ends once its modal loop is running.
        PostMessage(WM_LOGIN_FINISHED, 0, 0);
        return TRUE;
    }
    if (_action != 0)
        throw std::logic_error("_action must be set prior to calling DoModal. Use DoLogin or DoLogout instead.");

    if (_spinner.GetSafeHwnd()) {
        _spinner.caption.LoadString(IDS_CONTINUE_IN_BROWSER);
        _spinner.fontStyle = 1;
        _spinner.fontSize = 16;
        _spinner.background = kSpinnerBackground;
        _spinner.ShowWindow(SW_SHOW);
        _spinner.SetTimer(IDT_WAIT_SPINNER, WAIT_SPINNER_INTERVAL_MS, nullptr);
    }
    _listener = std::make_unique<TcpSocketServer>(&_handler);
    if (_listener->InitializeSocket() != 0) {
        LOG4CXX_ERROR(VorlaneLoginLog(), "OnInitDialog(): The sign-in listener could not start; no browser is opened");
        _listener.reset();
        // OnLoginFinished ends the dialog with IDOK here too; DoLogin turns that into IDCANCEL
        // because no sign-in arrived.
        PostMessage(WM_LOGIN_FINISHED, 0, 0);
        return TRUE;
    }
    // The port is known only after the socket is set up. It is appended with "&", so the address
    // must already carry a query: "login?apiKey=k" becomes "login?apiKey=k&port=50123".
    CString port;
    port.Format(L"&port=%d", _listener->GetPort());
    _url += port;
    SetTimer(IDT_OPEN_BROWSER, kOpenBrowserDelayMs, nullptr);
    _browserPending = true;
    _worker = std::thread(&CVorlaneLogin::ListenThreadProc, this, Win32::ToUtf8(_landingPage));
    return TRUE;
}

void CVorlaneLogin::ListenThreadProc(std::string landingPage)
{
    _listener->DoReceiveRequests(std::move(landingPage));
    ::PostMessage(m_hWnd, WM_LOGIN_FINISHED, 0, 0);
}

void CVorlaneLogin::OnTimer(UINT_PTR id)
{
    if (id != IDT_OPEN_BROWSER)
        return;
    // A window timer repeats until it is killed, so without this the page would open again every
    // 750 ms.
    KillTimer(IDT_OPEN_BROWSER);
    _browserPending = false;
    OpenInBrowser(_url);
}

// The order matters: shutdown comes before the join, which waits for DoReceiveRequests to return,
// and Close comes after it, when the worker no longer uses the listener. A cancelled sign-in runs
// this again from DoLogin and the destructor; joinable() then skips the second join.
void CVorlaneLogin::StopListening()
{
    if (_listener)
        _listener->ShutdownSocketServer();
    if (_worker.joinable())
        _worker.join();
    if (_listener)
        _listener->Close();
}

void CVorlaneLogin::OnCancel()
{
    if (_browserPending) {
        KillTimer(IDT_OPEN_BROWSER);
        _browserPending = false;
    }
    StopListening();
    // The joined worker has already posted WM_LOGIN_FINISHED. With _ended set, OnLoginFinished
    // ignores that message and IDCANCEL stands.
    _ended = true;
    EndDialog(IDCANCEL);
}

void CVorlaneLogin::OnClose()
{
    OnCancel();
}

LRESULT CVorlaneLogin::OnLoginFinished(WPARAM, LPARAM)
{
    if (!_ended && m_hWnd) {
        // The listener can finish before the delay is over; the browser must not open for a dialog
        // that is closing.
        if (_browserPending) {
            KillTimer(IDT_OPEN_BROWSER);
            _browserPending = false;
        }
        _ended = true;
        EndDialog(IDOK);
    }
    return 0;
}
