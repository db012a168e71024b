/*
 * Turns the redirect's query into a login record in two passes over the decoded parameters: one
 * looks for success=true, the other copies the known values into m_login, which stays untouched
 * without that flag.
 */
#include "recorder/upload/browser_login/http_authentication_response_handler.h"

#include "recorder/upload/browser_login/http_request.h"

#include "platform/win32/text.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr HttpAuthenticationResponseHandlerLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("HttpAuthenticationResponseHandler");
    return logger;
}

CString Trimmed(const std::string& utf8)
{
    CString text = Win32::FromUtf8(utf8);
    text.Trim();
    return text;
}

} // namespace

bool HttpAuthenticationResponseHandler::handleResponse(CString url)
{
    const auto parameters = SplitUrlQuery(Win32::ToUtf8(url));
    bool success = false;
    // The flag is matched exactly, with no trimming or lower-casing, and in its own pass because
    // it may come after the values, as in ?authcode=A2&success=true.
    for (const auto& [key, value] : parameters) {
        if (key == "success" && value == "true")
            success = true;
    }
    if (!success)
        return true;
    // Names are trimmed and lower-cased here, so AuthCode matches too; of a repeated name the last
    // value stays.
    for (const auto& [rawKey, value] : parameters) {
        CString key = Trimmed(rawKey);
        key.MakeLower();
        if (key == L"authcode") {
            m_login.authCode = Trimmed(value);
        } else if (key == L"username") {
            m_login.userName = Trimmed(value);
            LOG4CXX_DEBUG(HttpAuthenticationResponseHandlerLog(), "ParseUrl(): Successfully logged in as presenter " << Win32::ToUtf8(m_login.userName));
        } else if (key == L"email") {
            m_login.email = Trimmed(value);
        } else if (key == L"displayname") {
            m_login.fullName = Trimmed(value);
        }
    }
    m_login.isGuest = false;
    return true;
}
