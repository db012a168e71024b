/*
 * Builds addresses of server pages and opens the forgot-password page. The page's path comes from
 * the string table and is appended to the endpoint's base address; only a result that IsWebUrl
 * accepts goes on to ShellOpen.
 */
#include "recorder/app/shared/server_pages.h"

#include "foundation/util/shell_open.h"
#include "foundation/util/text_utils.h"
#include "recorder/app/shared/web_url.h"
#include "platform/win32/resources.h"

#include <log4cxx/logger.h>

#include <mutex>

namespace {

log4cxx::LoggerPtr ServerPagesLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ServerPages");
    return logger;
}

void RegisterStrings()
{
    static std::once_flag once;
    std::call_once(once, [] { Win32::RegisterStringTable(nullptr, {{IDS_FORGOT_PASSWORD_PATH, L"/ForgotPassword.aspx"}}); });
}

[[maybe_unused]] const bool g_registered = (RegisterStrings(), true);

} // namespace

CString BuildServerPageUrl(const CString& endpoint, const CString& path)
{
    return GetServerBaseUrl(endpoint) + path;
}

bool OpenForgotPasswordPage(const CString& endpoint)
{
    // Makes the path loadable even if this runs before g_registered is initialised; call_once
    // turns the repeat into a no-op.
    RegisterStrings();
    CString path;
    path.LoadString(IDS_FORGOT_PASSWORD_PATH);
    const CString url = BuildServerPageUrl(endpoint, path);
    if (!IsWebUrl(url)) {
        LOG4CXX_ERROR(ServerPagesLog(), "OpenForgotPasswordPage(): The endpoint is no http(s) address; nothing is opened");
        return false;
    }
    return QVXUtl::ShellOpen(url, true);
}
