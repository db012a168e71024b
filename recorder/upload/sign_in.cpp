#include "recorder/upload/sign_in.h"

#include "recorder/upload/browser_login/vorlane_login.h"
#include "recorder/upload/cached_login.h"
#include "recorder/upload/uploader_communicator_interface.h"

#include "foundation/settings/api_key.h"
#include "platform/mfc/wait_cursor.h"
#include "platform/mfc/wnd.h"

namespace {

void StoreSession(IUploaderCommunicator& communicator, const CCachedLogin& login)
{
    communicator.SetSession(login.userName, login.password, login.email, login.authCode);
}

} // namespace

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
    CVorlaneLogin dialog(parent, loginPage + L"?apiKey=" + GetRecorderApiKey());
    return dialog.DoLogin(landingPage, login) == IDOK;
}

bool BrowserSignIn(IUploaderCommunicator& communicator, CWnd* parent, CCachedLogin& login, CString loginPage,
                   CString landingPage)
{
    const bool signedIn = BrowserLogin(parent, login, loginPage, landingPage);
    CWaitCursor wait;
    // A failed sign-in leaves the session as it was: no empty session is stored.
    if (signedIn)
        StoreSession(communicator, login);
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
    if (parent && parent->GetSafeHwnd())
        parent->SetForegroundWindow();
    if (result != IDOK)
        return false;
    StoreSession(communicator, login);
    return true;
}
