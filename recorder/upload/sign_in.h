#pragma once
// How a presenter signs in and out: a sign-in remembered in the profile
// cache, or the server's sign-in page in the browser.

#include "platform/win32/cstring.h"

class CCachedLogin;
class CWnd;
class IMainFrame;
class IUploaderCommunicator;

// Signs a presenter in: remembered, else in the browser when the server
// wants it, else in the password dialog. True when somebody is signed in;
// login then holds who.
bool SignInUser(IMainFrame& frame, CWnd* parent, bool sameTeam, CCachedLogin& login, bool browserEnabled,
                CString loginPage, CString landingPage);

// The password dialog, or the notice that signing in needs a connection
// when the recorder is offline and remembers no presenter.
bool DialogLogin(IMainFrame& frame, CWnd* parent, bool sameTeam, CCachedLogin& login);

// The remembered sign-in; a presenter's goes into the communicator's
// session, a guest's leaves it alone. True when there was one.
bool RememberedLogin(IUploaderCommunicator& communicator, CCachedLogin& login);

// The browser sign-in on loginPage; true when a presenter came back, whose
// record then holds the redirect's four fields.
bool BrowserLogin(CWnd* parent, CCachedLogin& login, CString loginPage, CString landingPage);

// The browser sign-in with its session and profile refresh (the browser
// step of the sign-in flow).
bool BrowserSignIn(IUploaderCommunicator& communicator, CWnd* parent, CCachedLogin& login, CString loginPage,
                   CString landingPage);

// Opens the sign-out page and stores login (emptied by the caller) as the
// session; false, and nothing happens, when browser sign-in is off.
bool BrowserLogout(IUploaderCommunicator& communicator, CWnd* parent, const CCachedLogin& login,
                   bool browserEnabled, CString loginPage);
