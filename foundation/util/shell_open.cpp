/*
 * Opens files and URLs with the shell's default verb, and starts certain default browsers
 * directly. OpenUrlInBrowser reads the registered browser command to choose the way; a failed
 * direct start falls through to ShellOpen, which logs a failure and can show it in a message box.
 */
#include "foundation/util/shell_open.h"

#include "foundation/util/default_browser.h"
#include "foundation/util/ui_strings.h"
#include "platform/mfc/win_app.h"
#include "platform/mfc/wnd.h"
#include "platform/shell/launch.h"

#include <log4cxx/logger.h>

namespace QVXUtl {

namespace {

log4cxx::LoggerPtr ShellOpenLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ShellOpen");
    return logger;
}

HWND MainWindowOfThread()
{
    // A thread the framework does not know, or one without a main window, gives null, so the shell
    // gets no owner window.
    CWinThread* thread = AfxGetThread();
    return thread && thread->m_pMainWnd ? thread->m_pMainWnd->GetSafeHwnd() : nullptr;
}

} // namespace

bool ShellOpen(const CString& file, bool show, bool reportErrors)
{
    RegisterUiStrings();
    const INT_PTR result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(MainWindowOfThread(), nullptr, file, nullptr, nullptr, show ? SW_SHOW : SW_HIDE));
    // ShellExecuteW returns a number and not a real handle: above 32 means success, anything else
    // is an error code.
    if (result > 32)
        return true;
    LOG4CXX_INFO(ShellOpenLog(), "ShellOpen(): the shell answered " << result);
    if (reportErrors) {
        CString text;
        text.Format(IDS_UNABLE_TO_LAUNCH_BROWSER, static_cast<int>(result));
        AfxMessageBox(text);
    }
    // Also when nothing is shown: the caller learns that the launch failed.
    return false;
}

bool OpenUrlInBrowser(const CString& url)
{
    const CString command = GetDefaultBrowserCommand();
    CString program = command;
    program.MakeLower();
    // The command was lowered first, so the case of the path does not matter. Find must be above
    // 0, so something, such as a folder or a quote, has to precede the program name.
    const bool direct = program.Find(L"iexplore.exe") > 0 ||
                        (url.Find(L"file:") >= 0 && program.Find(L"firefox.exe") > 0);
    if (direct) {
        // The URL stays one argument whatever blanks or quotes it holds.
        std::vector<std::wstring> line = CommandWithTarget(command, url);
        if (!line.empty()) {
            const std::wstring browser = line.front();
            // The program is passed separately, so it must not appear among its arguments as well.
            line.erase(line.begin());
            if (Win32::StartProgram(browser, line, SW_SHOWNORMAL) > 32)
                return true;
        }
    }
    return ShellOpen(url, false, true);
}

} // namespace QVXUtl
