#pragma once
// CCommandLineInfo: what a program's command line asks of the application,
// filled by CWinApp::ParseCommandLine one argument at a time.
//
//   CCommandLineInfo info;
//   ParseCommandLine(info);                  // in InitInstance
//   if (info.m_nShellCommand == CCommandLineInfo::AppRegister) ...
//
// A switch is an argument that starts with "/" or "-", except an absolute
// path (a "/" with a further "/" in it, which is a file name); its name
// (without that sign) matches in any case of its ASCII letters:
//   "Register", "Regserver"                  AppRegister
//   "RegisterPerUser", "RegserverPerUser"    AppRegister, per user
//   "Unregister", "Unregserver"              AppUnregister
//   "UnregisterPerUser", "UnregserverPerUser" AppUnregister, per user
//   "Embedding"                              m_bRunEmbedded, no splash
//   "Automation"                             m_bRunAutomated, no splash
//   "p"                                      FilePrint of the file named
//   "pt"                                     FilePrintTo: file, printer, driver, port
//   "dde"                                    FileDDE
//   "Restart"                                RestartByRestartManager, with its identifier
// Other switches, empty ones included, change nothing. Any other argument is
// the file name (the first one; with "pt" the next three fill the printer,
// driver and port), which makes FileNew a FileOpen. A later shell command
// replaces an earlier one.

#include "platform/mfc/object.h"
#include "platform/win32/cstring.h"

class CCommandLineInfo : public CObject {
public:
    CCommandLineInfo() = default;
    ~CCommandLineInfo() override = default;

    // One argument: param is its text without the switch sign when flag is
    // TRUE; last is TRUE for the command line's last argument.
    virtual void ParseParam(const wchar_t* pszParam, BOOL bFlag, BOOL bLast);

    enum {
        FileNew,
        FileOpen,
        FilePrint,
        FilePrintTo,
        FileDDE,
        AppRegister,
        AppUnregister,
        RestartByRestartManager,
        FileNothing = -1
    } m_nShellCommand = FileNew;

    BOOL m_bShowSplash = TRUE;
    BOOL m_bRunEmbedded = FALSE;
    BOOL m_bRunAutomated = FALSE;
    BOOL m_bRegisterPerUser = FALSE;

    CString m_strFileName;
    CString m_strPrinterName;
    CString m_strDriverName;
    CString m_strPortName;
    CString m_strRestartIdentifier;

protected:
    void ParseParamFlag(const wchar_t* pszParam);
    void ParseParamNotFlag(const wchar_t* pszParam);
    void ParseLast(BOOL bLast);
};
