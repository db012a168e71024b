#pragma once
// The presenter record of a sign-in: who a presentation is uploaded for.

#include "platform/win32/cstring.h"

class CCachedLogin {
public:
    CString authCode;
    CString userName;
    CString fullName;
    CString email;
    CString passwordHash;
    bool isGuest = false;
};
