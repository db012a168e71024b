#pragma once
// The About box, and the help and server pages it and the frame open.

#include "foundation/controls/bitmap_resource.h"
#include "platform/mfc/mfc.h"

class IMainFrame;

inline constexpr UINT IDD_ABOUT_BOX = 100;
inline constexpr int IDC_ABOUT_VERSION = 26271;
inline constexpr int IDC_ABOUT_PRODUCT = 26272;
inline constexpr int IDC_ABOUT_BUILD_DATE = 1133;
inline constexpr int IDC_ABOUT_LEGAL = 26273;
inline constexpr int IDC_ABOUT_HELP_LINK = 1121;
inline constexpr int IDC_ABOUT_DIAGNOSE = 1120;
inline constexpr UINT IDS_ABOUT_VERSION = 26274;
inline constexpr UINT IDS_LEGAL_NOTICE = 183;
inline constexpr UINT IDS_CLIENT_DOWNLOAD_PATH = 227;
inline constexpr UINT IDB_ABOUT_PNG = 325;

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(IMainFrame* mainFrame, CWnd* parent = nullptr);

    // "Mar  6 2020": month, day padded with a space to two places, year.
    static CString FormatBuildDate(const char* compilerDate);

protected:
    BOOL OnInitDialog() override;
    void OnHelpLink();
    void OnDiagnose();
    BOOL OnEraseBkgnd(CDC* dc);
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT type);
    DECLARE_MESSAGE_MAP()

private:
    IMainFrame* m_mainFrame;
    QVXCtrl::QVXGDIPlus::BitmapResource m_picture;
    CBrush m_windowBrush;
};

// The help topic "vorlanehome".
void OpenHelpHome();
// The server's client download page of the endpoint; false, and nothing is
// opened, for an address that is not http(s).
bool OpenClientDownloadPage(const CString& endpoint);

// "file://" and the offline help document in the program's folder.
CString GetOfflineHelpLink();
// Sends "Accessed help"; opens the topic when the help host answers a
// connection within 5 seconds, else the offline help document.
void OpenHelp(const CString& topicUrl);
