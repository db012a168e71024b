#pragma once
// Reads the sign-in result out of the redirect the sign-in page sends to the
// loopback listener.

#include "recorder/upload/browser_login/tcp_socket_server.h"
#include "recorder/upload/cached_login.h"

class HttpAuthenticationResponseHandler : public IHttpAuthenticationResponseHandler {
public:
    // Fills the record when the query carries success=true; always true.
    bool handleResponse(CString url) override;

    const CCachedLogin& GetLogin() const { return m_login; }
    // A presenter came back: authCode and user name are both there.
    bool HasSignIn() const { return !m_login.authCode.IsEmpty() && !m_login.userName.IsEmpty(); }

private:
    CCachedLogin m_login;
};
