#pragma once
// The browser sign-in dialog: opens the server's sign-in page in the system
// browser and waits, with a wait animation, for the page's redirect to the
// loopback listener; or opens the sign-out page and ends at once.

#include "recorder/upload/browser_login/http_authentication_response_handler.h"
#include "recorder/upload/browser_login/tcp_socket_server.h"
#include "recorder/upload/wait_spinner.h"

#include "platform/mfc/dialog.h"

#include <memory>
#include <thread>

class CCachedLogin;

#define IDD_VORLANE_LOGIN 21001
#define IDC_WAIT_SPINNER 21003
#define IDS_CONTINUE_IN_BROWSER 21004
#define WM_LOGIN_FINISHED 0x0BE4
#define IDT_OPEN_BROWSER 0x0BE5

class CVorlaneLogin : public CDialog {
public:
    CVorlaneLogin(CWnd* parent, CString url);
    ~CVorlaneLogin() override;

    // Signs in; the record gets what the redirect delivered (isGuest false).
    // IDOK only when an authCode and a user name came back, else IDCANCEL.
    int DoLogin(CString landingPage, CCachedLogin& login);
    // Opens the sign-out page; IDOK.
    int DoLogout();

    // The address opened (or to be opened) in the browser.
    const CString& GetUrl() const { return _url; }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnClose();
    void OnTimer(UINT_PTR id);
    LRESULT OnLoginFinished(WPARAM, LPARAM);

    DECLARE_MESSAGE_MAP()

private:
    void ListenThreadProc(std::string landingPage);
    void StopListening();

    int _action = 2; // 0 sign-in, 1 sign-out, 2 not chosen
    CWnd* _parent;
    CString _url;
    CString _landingPage;
    bool _browserPending = false;
    bool _ended = false;
    CWaitSpinner _spinner;
    HttpAuthenticationResponseHandler _handler;
    std::unique_ptr<TcpSocketServer> _listener;
    std::thread _worker;
};

// Registers template 21001 and string 21004; runs once by itself at start-up.
void RegisterBrowserLoginResources();
