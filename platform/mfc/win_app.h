#pragma once
// CWinApp: the application object, the framework thread of the thread that
// constructs it, with the application's profile (CWinAppProfile). There is
// one at a time. The application name is the given one, else string 57344
// (AFX_IDS_APP_TITLE) of the program, else the program's file name.

#include "platform/mfc/win_thread.h"
#include "platform/ui/message_box.h"
#include "platform/win32/cstring.h"
#include "platform/win32/profile.h"

#define AFX_IDS_APP_TITLE 0xE000u
#define AFX_IDP_PARSE_INT 0xF110u
#define AFX_IDP_PARSE_STRING_SIZE 0xF113u
#define AFX_IDP_PARSE_INT_RANGE 0xF116u

class CCommandLineInfo;

// Which help system the application's help commands use.
enum AFX_HELP_TYPE { afxWinHelp = 0, afxHTMLHelp = 1 };

class CWinApp : public CWinThread, public CWinAppProfile {
    DECLARE_DYNAMIC(CWinApp)
public:
    explicit CWinApp(LPCTSTR appName = nullptr);
    ~CWinApp() override;

    HINSTANCE m_hInstance = nullptr;
    LPTSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = 1;
    LPCTSTR m_pszExeName = nullptr;
    AFX_HELP_TYPE m_eHelpType = afxWinHelp;

    void EnableHtmlHelp() { m_eHelpType = afxHTMLHelp; }

    virtual BOOL InitApplication();
    BOOL InitInstance() override;
    int ExitInstance() override;
    int Run() override;
    // The box of AfxMessageBox: owned by the active window (else the main
    // window), captioned with the application name.
    virtual int DoMessageBox(LPCTSTR prompt, UINT type, UINT helpId);

    // Hands each of the program's arguments (Win32::ProgramArguments, the
    // program itself left out) to rCmdInfo.ParseParam, a leading "/" or "-"
    // taken off as the switch sign (an absolute path is no switch).
    void ParseCommandLine(CCommandLineInfo& rCmdInfo);

    HCURSOR LoadCursor(LPCTSTR name) const;
    HCURSOR LoadCursor(UINT id) const;
    HCURSOR LoadStandardCursor(LPCTSTR name) const;
    HICON LoadIcon(LPCTSTR name) const;
    HICON LoadIcon(UINT id) const;
    HICON LoadStandardIcon(LPCTSTR name) const;

    // Takes string 57344 as the name unless one was given (the string table
    // may be filled after the object is made).
    void ResolveAppName();

private:
    bool m_nameGiven;
    bool m_moduleApp = false; // constructed in a shared library's image
    CString m_appNameText;
    CString m_exeNameText;
};

CWinApp* AfxGetApp();
LPCTSTR AfxGetAppName();
// Binds the application to the program; FALSE without an application object.
BOOL AfxWinInit(HINSTANCE instance, HINSTANCE previous, LPTSTR commandLine, int showCommand);
// InitApplication, InitInstance and Run of the application object.
int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPTSTR commandLine, int showCommand);

int AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT promptId, UINT type = MB_OK, UINT helpId = static_cast<UINT>(-1));
