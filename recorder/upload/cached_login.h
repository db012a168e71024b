#pragma once
// The presenter record of a sign-in: who a presentation is uploaded for.

#include "platform/win32/cstring.h"

class CCachedLogin {
public:
    CString authCode;
    CString userName;
    CString fullName;
    CString email;
    // As typed in the dialog; the stored hash for a remembered presenter.
    CString password;
    bool isGuest = false;
    // password is the one typed in the password dialog (not a stored hash).
    bool passwordTyped = false;

    // Fills the record from the sign-in remembered in the profile cache;
    // true when there is one.
    bool LoadFromProfileCache();
};
