/*
 * Builds addresses of the redirect service and opens them through the shell. The OpenRedirect
 * functions build the address first and hand it to OpenUrl, which does the launch, the logging and
 * the optional error box. An empty address is the sign that there is nothing to open.
 */
#include "plugin/redirect.h"

#include "plugin/plugin_strings.h"

#include "platform/mfc/win_app.h"
#include "platform/mfc/win_thread.h"
#include "platform/mfc/wnd.h"
#include "platform/shell/launch.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr RedirectLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Redirect");
    return logger;
}

} // namespace

CString RedirectBase(int environment)
{
    switch (environment) {
    case 0:
        return L"https://redirect-dev.vorlane.example/redirect.asp";
    case 1:
        return L"https://redirect-staging.vorlane.example/redirect.asp";
    // The environment in use, 2, lands here, as does any unknown number.
    default:
        return L"https://redirect.vorlane.example/redirect.asp";
    }
}

CString RedirectBase()
{
    return RedirectBase(kRedirectEnvironment);
}

CString BuildRedirectUrl(const CString& target, const CString& targetParam, const QVXUrlInfo2* info)
{
    // OpenRedirectWithParam relies on this empty result to return FALSE without a launch, a log
    // line or a box.
    if (target.IsEmpty())
        return CString();
    CString url = RedirectBase() + L"?" + L"target=" + target;
    if (!targetParam.IsEmpty())
        url += CString(L"&") + L"targetparam=" + targetParam;
    if (info) {
        url += CString(L"&") + L"product=" + info->GetProduct();
        url += CString(L"&") + L"lang=" + info->GetLanguageCode();
        url += CString(L"&") + L"ver=" + info->GetVersionText();
    } else {
        // Without info the language comes from the string table, so the plug-in's strings must be
        // registered before this is called.
        url += CString(L"&") + L"lang=" + PluginString(IDS_DEFAULT_LANGUAGE_CODE);
    }
    url += CString(L"&") + L"os=win";
    return url;
}

BOOL OpenUrl(const CString& url, BOOL show, BOOL reportErrors)
{
    CWnd* main = AfxGetMainWnd();
    const HWND owner = main ? main->GetSafeHwnd() : nullptr;
    // ShellExecuteW returns a number dressed as an instance handle: above 32 means success, 32 or
    // less is an error code, such as 31 for no associated program.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(owner, nullptr, url.GetString(), nullptr, nullptr, show ? SW_SHOW : SW_HIDE));
    if (result > 32)
        return TRUE;
    // Logged even when the caller wants no box, so a silent failure still leaves a trace.
    LOG4CXX_WARN(RedirectLog(), "OpenUrl(): the shell could not open the address, result " << result);
    if (reportErrors) {
        CString message;
        message.Format(PluginString(IDS_UNABLE_TO_LAUNCH_BROWSER).GetString(), static_cast<int>(result));
        AfxMessageBox(message.GetString(), MB_OK);
    }
    return FALSE;
}

BOOL OpenRedirect(const CString& target, const QVXUrlInfo2* info, BOOL reportErrors)
{
    return OpenRedirectWithParam(target, CString(), info, reportErrors);
}

BOOL OpenRedirectWithParam(const CString& target, const CString& targetParam, const QVXUrlInfo2* info,
                           BOOL reportErrors)
{
    const CString url = BuildRedirectUrl(target, targetParam, info);
    if (url.IsEmpty())
        return FALSE;
    return OpenUrl(url, TRUE, reportErrors);
}
