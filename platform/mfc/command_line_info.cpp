/*
 * Turns the program's arguments into the fields of a CCommandLineInfo. CWinApp::ParseCommandLine
 * strips the switch sign and calls the virtual ParseParam once per argument, in order; ParseParam
 * sends switches to one helper and bare arguments to another. Where a bare argument goes depends
 * on the shell command set so far, so order matters. ParseLast settles the final command and the
 * splash flag at the last argument.
 */
#include "platform/mfc/command_line_info.h"

#include "platform/mfc/win_app.h"
#include "platform/win32/process_info.h"

#include <cwchar>
#include <string>
#include <vector>

namespace {

// Switch names are ASCII: only A-Z fold, so no other letter can pass for one.
bool SameSwitch(const wchar_t* text, const wchar_t* name)
{
    auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    for (; *text && *name; ++text, ++name)
        if (fold(*text) != fold(*name))
            return false;
    // Both texts must end together: "p" against "pt" leaves the loop with the "t" unread and does
    // not match.
    return *text == *name;
}

bool IsAnyOf(const wchar_t* text, std::initializer_list<const wchar_t*> names)
{
    for (const wchar_t* name : names)
        if (SameSwitch(text, name))
            return true;
    return false;
}

} // namespace

void CCommandLineInfo::ParseParam(const wchar_t* pszParam, BOOL bFlag, BOOL bLast)
{
    if (!pszParam)
        pszParam = L"";
    if (bFlag)
        ParseParamFlag(pszParam);
    else
        ParseParamNotFlag(pszParam);
    ParseLast(bLast);
}

void CCommandLineInfo::ParseParamFlag(const wchar_t* pszParam)
{
    // Names are compared whole, so "pt" and "p" cannot be taken for each other, whichever is
    // tested first.
    if (SameSwitch(pszParam, L"pt")) {
        m_nShellCommand = FilePrintTo;
    } else if (SameSwitch(pszParam, L"p")) {
        m_nShellCommand = FilePrint;
    } else if (IsAnyOf(pszParam, {L"Register", L"Regserver"})) {
        m_nShellCommand = AppRegister;
    } else if (IsAnyOf(pszParam, {L"RegisterPerUser", L"RegserverPerUser"})) {
        m_nShellCommand = AppRegister;
        // No switch clears this again, so it outlasts a later plain "Register".
        m_bRegisterPerUser = TRUE;
    } else if (IsAnyOf(pszParam, {L"Unregister", L"Unregserver"})) {
        m_nShellCommand = AppUnregister;
    } else if (IsAnyOf(pszParam, {L"UnregisterPerUser", L"UnregserverPerUser"})) {
        m_nShellCommand = AppUnregister;
        m_bRegisterPerUser = TRUE;
    } else if (SameSwitch(pszParam, L"Restart")) {
        m_nShellCommand = RestartByRestartManager;
    } else if (SameSwitch(pszParam, L"dde")) {
        m_nShellCommand = FileDDE;
    } else if (SameSwitch(pszParam, L"Embedding")) {
        m_bRunEmbedded = TRUE;
        m_bShowSplash = FALSE;
    } else if (SameSwitch(pszParam, L"Automation")) {
        m_bRunAutomated = TRUE;
        m_bShowSplash = FALSE;
    }
}

void CCommandLineInfo::ParseParamNotFlag(const wchar_t* pszParam)
{
    // An empty field counts as not yet filled, and the first open one takes the argument. After
    // "pt", the arguments "talk.vrec Printer Driver Port extra" fill the file and the three
    // printer fields, and "extra" is dropped.
    if (m_nShellCommand == RestartByRestartManager && m_strRestartIdentifier.IsEmpty())
        m_strRestartIdentifier = pszParam;
    else if (m_strFileName.IsEmpty())
        m_strFileName = pszParam;
    else if (m_nShellCommand == FilePrintTo && m_strPrinterName.IsEmpty())
        m_strPrinterName = pszParam;
    else if (m_nShellCommand == FilePrintTo && m_strDriverName.IsEmpty())
        m_strDriverName = pszParam;
    else if (m_nShellCommand == FilePrintTo && m_strPortName.IsEmpty())
        m_strPortName = pszParam;
}

void CCommandLineInfo::ParseLast(BOOL bLast)
{
    if (!bLast)
        return;
    // Waits for the last argument because a switch may still follow the file name. Only FileNew is
    // replaced, so "/p talk.vrec" stays FilePrint.
    if (m_nShellCommand == FileNew && !m_strFileName.IsEmpty())
        m_nShellCommand = FileOpen;
    // Computed from the two run flags, so it overrides a value that a derived ParseParam set
    // earlier.
    m_bShowSplash = !m_bRunEmbedded && !m_bRunAutomated;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo)
{
    const std::vector<std::wstring> arguments = Win32::ProgramArguments();
    // Index 0 is the program itself. Without further arguments ParseParam is never called and the
    // record keeps its defaults.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const wchar_t* param = arguments[i].c_str();
        BOOL flag = FALSE;
        // An absolute path ("/" and a further "/") is no switch.
        const bool path = *param == L'/' && std::wcschr(param + 1, L'/');
        // "/Embedding" is passed on as "Embedding" with the flag set, "/Embedding/Regserver" whole
        // and without it. The path test applies to "/" only: "-a/b" is still a switch.
        if ((*param == L'/' && !path) || *param == L'-') {
            flag = TRUE;
            ++param;
        }
        rCmdInfo.ParseParam(param, flag, i + 1 == arguments.size());
    }
}
