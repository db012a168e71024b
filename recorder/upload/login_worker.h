#pragma once
// The work behind the password sign-in dialog, off the user-interface thread:
// against the server through the uploader when it and its endpoint are
// reachable, else against the presenters remembered in the profile cache.

#include "platform/win32/cstring.h"

class IUploaderCommunicator;

// Result codes besides the server's own error codes.
constexpr int kLoginSucceeded = 0;
constexpr int kLoginNoAnswer = -1;
constexpr int kLoginNotCachedPortable = -2;
constexpr int kLoginNotCachedInstalled = -3;
constexpr int kLoginCachedPasswordMismatch = 6;

class CLoginWorker {
public:
    CLoginWorker(IUploaderCommunicator& communicator, bool sameTeam);

    // What the dialog read from its fields before the worker starts.
    bool isGuest = false;
    bool rememberMe = false;
    CString userName;
    CString password;
    CString guestName;
    CString guestOf;

    // What the sign-in found.
    CString fullName;
    CString email;
    CString authCode;

    // Runs one attempt; its result code.
    int _TryLogin();

private:
    int _LoginAgainstServer();
    int _LoginAgainstCache();
    int LoginGuest(const char* function);
    void RememberActiveUser(const CString& name, bool guest, const CString& activeEmail);

    IUploaderCommunicator& m_communicator;
    bool m_sameTeam;
};

// True unless the trimmed text is an e-mail address, a placeholder item or
// one of the forms the account-holder field accepts.
bool IsInvalidEmailAddress(const CString& text);
