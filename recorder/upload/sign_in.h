#pragma once
// How a presenter signs in and out: a sign-in remembered in the profile
// cache, or the server's sign-in page in the browser.

#include "platform/win32/cstring.h"

class CCachedLogin;
class CWnd;
class IUploaderCommunicator;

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
