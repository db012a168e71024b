/*
 * Signs a presenter in by trying a remembered login, then either the browser page or the password
 * dialog, and signs out through the browser. The result travels in the caller's CCachedLogin. The
 * remembered and browser ways also copy it into the communicator's session here, whereas the
 * password dialog is handed the communicator and only its result is copied out.
 */
#include "recorder/upload/sign_in.h"

#include "recorder/upload/browser_login/vorlane_login.h"
#include "recorder/upload/cached_login.h"
#include "recorder/upload/login_dlg.h"
#include "recorder/upload/sign_in_notices.h"
#include "recorder/upload/uploader_communicator_interface.h"

#include "foundation/settings/api_key.h"
#include "foundation/settings/connection_status.h"
#include "foundation/settings/profile_cache.h"
#include "platform/mfc/wait_cursor.h"
#include "platform/mfc/wnd.h"
#include "recorder/app/shared/main_frame_interface.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr SignInLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("SignIn");
    return logger;
}

void StoreSession(IUploaderCommunicator& communicator, const CCachedLogin& login)
{
    communicator.SetSession(login.userName, login.password, login.email, login.authCode);
}

} // namespace

// A remembered guest counts as success too, so SignInUser stops there and offers no other sign-in.
bool RememberedLogin(IUploaderCommunicator& communicator, CCachedLogin& login)
{
    if (!login.LoadFromProfileCache())
        return false;
    if (!login.isGuest)
        StoreSession(communicator, login);
    return true;
}

bool BrowserLogin(CWnd* parent, CCachedLogin& login, CString loginPage, CString landingPage)
{
    // The query is appended with a question mark, so loginPage must come without a query of its
    // own.
    CVorlaneLogin dialog(parent, loginPage + L"?apiKey=" + GetRecorderApiKey());
    return dialog.DoLogin(landingPage, login) == IDOK;
}

bool BrowserSignIn(IUploaderCommunicator& communicator, CWnd* parent, CCachedLogin& login, CString loginPage,
                   CString landingPage)
{
    const bool signedIn = BrowserLogin(parent, login, loginPage, landingPage);
    // Created after the browser dialog has closed, so the wait cursor covers just the communicator
    // calls below.
    CWaitCursor wait;
    // A failed sign-in leaves the session as it was: no empty session is stored.
    if (signedIn)
        StoreSession(communicator, login);
    // Runs after a failed or cancelled sign-in as well.
    communicator.GetUserProfilesRecordSettings();
    return signedIn;
}

bool BrowserLogout(IUploaderCommunicator& communicator, CWnd* parent, const CCachedLogin& login,
                   bool browserEnabled, CString loginPage)
{
    if (!browserEnabled)
        return false;
    CVorlaneLogin dialog(parent, loginPage + L"?apiKey=" + GetRecorderApiKey() + L"&logout=true");
    const int result = dialog.DoLogout();
    // Done before the result is looked at, so the parent comes back to the front after a cancelled
    // sign-out too. In that case the session is left as it was.
    if (parent && parent->GetSafeHwnd())
        parent->SetForegroundWindow();
    if (result != IDOK)
        return false;
    StoreSession(communicator, login);
    return true;
}

bool DialogLogin(IMainFrame& frame, CWnd* parent, bool sameTeam, CCachedLogin& login)
{
    IUploaderCommunicator* communicator = frame.GetUploaderCommunicator();
    if (!communicator) {
        LOG4CXX_ERROR(SignInLog(), "DialogLogin(): The main frame has no uploader communicator");
        return false;
    }
    CProfileCache cache;
    int state = kConnectionNoState;
    {
        // The lock is held just long enough to copy the state. Held any longer, it would block its
        // other users for as long as a modal dialog below stays open.
        CConnectionStatus& status = CConnectionStatus::Instance();
        CSingleLock lock(&status.GetLock(), TRUE);
        state = status.GetState();
    }
    // A connection whose state is not known yet is treated as offline. With presenters in the
    // cache the password dialog still opens.
    const bool offline = state == kConnectionOffline || state == kConnectionNoState;
    if (offline && !cache.HasPresenters()) {
        CLoginNotAvailableDlg notice(IDS_UNABLE_TO_CONNECT, parent);
        notice.DoModal();
        return false;
    }
    CLoginDlg dialog(parent, &frame, communicator, sameTeam);
    // Closing with OK is not enough, the login itself must have succeeded; otherwise login is left
    // untouched.
    if (dialog.DoModal() != IDOK || dialog.lastResult != kLoginSucceeded)
        return false;
    dialog.CopyResultTo(login);
    return true;
}

bool SignInUser(IMainFrame& frame, CWnd* parent, bool sameTeam, CCachedLogin& login, bool browserEnabled,
                CString loginPage, CString landingPage)
{
    IUploaderCommunicator* communicator = frame.GetUploaderCommunicator();
    if (!communicator) {
        LOG4CXX_ERROR(SignInLog(), "SignInUser(): The main frame has no uploader communicator");
        return false;
    }
    if (RememberedLogin(*communicator, login))
        return true;
    // The browser's answer is final: when that sign-in fails or is cancelled, the password dialog
    // is not tried.
    if (browserEnabled)
        return BrowserSignIn(*communicator, parent, login, loginPage, landingPage);
    return DialogLogin(frame, parent, sameTeam, login);
}
