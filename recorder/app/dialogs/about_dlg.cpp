/*
 * Shows the About box and opens the program's help and server pages in the browser. String and
 * dialog resources are built in code and registered once, before the dialog template or a text is
 * asked for. The dialog fills its texts when it starts and paints its own background, with a brush
 * for its controls in the same colour. The free functions below serve the dialog and other
 * callers; OpenHelp chooses between the online topic and a local document, whose link is kept
 * under a lock after it is first built.
 */
#include "recorder/app/dialogs/about_dlg.h"

#include "recorder/app/dialogs/ovanta_support.h"
#include "recorder/app/shared/help_topic_url.h"
#include "recorder/app/shared/server_pages.h"
#include "recorder/app/shared/web_url.h"

#include "foundation/controls/bitmap_dc.h"
#include "foundation/settings/app_locations.h"
#include "foundation/util/shell_open.h"
#include "foundation/util/usage_data.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/styles.h"
#include "platform/ui/sys_colors.h"
#include "platform/win32/module.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"
#include "platform/wininet/url_download.h"

#include <log4cxx/logger.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <fcntl.h>

namespace {

log4cxx::LoggerPtr AboutDlgLog() { return log4cxx::Logger::getLogger("recorder.app.dialogs.CAboutDlg"); }

// Runs at static initialization and again from the constructor and Loaded, since code in another
// source file may get there first. The constructor calls it inside the base initializer, so the
// template is registered before CDialog receives its id.
void RegisterAboutResources()
{
    // The flag makes repeated calls free and lets a second thread wait until the first has
    // finished registering.
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_ABOUT_VERSION, L"Version %s"},
            {IDS_LEGAL_NOTICE, L"Copyright \u00a9 Vorlane Corporation. All rights reserved. This program is "
                               L"protected by copyright law and international treaties."},
            {IDS_CLIENT_DOWNLOAD_PATH, L"/ClientDownload.aspx"},
        });
        // Static, so the template object lives on after the lambda returns.
        static const Ui::DialogResource about(
            IDD_ABOUT_BOX,
            DIALOGEX(0, 0, 250, 130)
                .STYLE(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU)
                .CAPTION(L"About Vorlane Ovanta Recorder")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    LTEXT(L"Vorlane Ovanta Recorder", IDC_ABOUT_PRODUCT, 50, 10, 190, 10),
                    LTEXT(L"", IDC_ABOUT_VERSION, 50, 22, 190, 10),
                    LTEXT(L"", IDC_ABOUT_BUILD_DATE, 50, 34, 190, 10),
                    LTEXT(L"", IDC_ABOUT_LEGAL, 50, 48, 190, 36),
                    LTEXT(L"Vorlane Ovanta help", IDC_ABOUT_HELP_LINK, 50, 88, 120, 10, SS_NOTIFY),
                    PUSHBUTTON(L"&Diagnose...", IDC_ABOUT_DIAGNOSE, 7, 109, 60, 14),
                    DEFPUSHBUTTON(L"OK", IDOK, 193, 109, 50, 14),
                }));
    });
}

[[maybe_unused]] const bool g_registered = (RegisterAboutResources(), true);

CString Loaded(UINT id)
{
    RegisterAboutResources();
    CString text;
    text.LoadString(id);
    return text;
}

// A function-local static is built on first use, so the lock is ready even for a call made during
// static initialization.
std::mutex& OfflineLinkLock()
{
    static std::mutex lock;
    return lock;
}

CString& OfflineLink()
{
    static CString link;
    return link;
}

} // namespace

// The help link is a static text: it reports clicks only because its template line carries
// SS_NOTIFY.
BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
    ON_STN_CLICKED(IDC_ABOUT_HELP_LINK, &CAboutDlg::OnHelpLink)
    ON_BN_CLICKED(IDC_ABOUT_DIAGNOSE, &CAboutDlg::OnDiagnose)
    ON_WM_ERASEBKGND()
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg(IMainFrame* mainFrame, CWnd* parent)
    : CDialog((RegisterAboutResources(), IDD_ABOUT_BOX), parent), m_mainFrame(mainFrame)
{
}

CString CAboutDlg::FormatBuildDate(const char* compilerDate)
{
    // The compiler's date already reads "Mmm dd yyyy" with a space-padded day.
    return Win32::FromUtf8(compilerDate ? compilerDate : "");
}

BOOL CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Must exist before the controls are painted, because OnCtlColor hands out its handle.
    m_windowBrush.CreateSolidBrush(::GetSysColor(COLOR_WINDOW));
    m_picture.LoadPng(IDB_ABOUT_PNG);
    CString version;
    version.Format(Loaded(IDS_ABOUT_VERSION), static_cast<LPCWSTR>(GetAppVersion()));
    SetDlgItemText(IDC_ABOUT_VERSION, version);
    // __DATE__ is the day this source file was compiled, so a build that reuses its object file
    // keeps the older date.
    SetDlgItemText(IDC_ABOUT_BUILD_DATE, FormatBuildDate(__DATE__));
    SetDlgItemText(IDC_ABOUT_LEGAL, Loaded(IDS_LEGAL_NOTICE));
    return TRUE;
}

// Goes straight to the online topic, without the reachability check and usage event of OpenHelp.
void CAboutDlg::OnHelpLink() { OpenHelpHome(); }

void CAboutDlg::OnDiagnose()
{
    COvantaSupport support(m_mainFrame, this);
    support.DoModal();
}

// Composes colour and picture in memory and copies the result in one step, so the bare background
// never flashes on screen. Returning TRUE tells Windows that nothing is left to erase.
BOOL CAboutDlg::OnEraseBkgnd(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    QVXCtrl::QVXGDI::BitmapDC memory(dc, client.Width(), client.Height());
    memory.FillSolidRect(0, 0, client.Width(), client.Height(), ::GetSysColor(COLOR_WINDOW));
    // Without a loaded picture the box still gets its plain background.
    if (m_picture.bitmap) {
        Gdiplus::Graphics g(memory.GetSafeHdc());
        g.DrawImage(m_picture.bitmap, 15, 15, static_cast<int>(m_picture.bitmap->GetWidth()),
                    static_cast<int>(m_picture.bitmap->GetHeight()));
    }
    dc->BitBlt(0, 0, client.Width(), client.Height(), &memory, 0, 0, SRCCOPY);
    return TRUE;
}

// Gives the controls the colour that OnEraseBkgnd paints, so the texts show no grey boxes. The
// brush stays owned by the dialog, and the caller must not delete it.
HBRUSH CAboutDlg::OnCtlColor(CDC* dc, CWnd*, UINT)
{
    dc->SetBkColor(::GetSysColor(COLOR_WINDOW));
    dc->SetBkMode(OPAQUE);
    return static_cast<HBRUSH>(m_windowBrush.GetSafeHandle());
}

void OpenHelpHome() { QVXUtl::ShellOpen(GetHelpTopicUrl(L"vorlanehome"), true); }

bool OpenClientDownloadPage(const CString& endpoint)
{
    const CString url = BuildServerPageUrl(endpoint, Loaded(IDS_CLIENT_DOWNLOAD_PATH));
    // Checked on the finished address, so an empty endpoint, which leaves no scheme in front of
    // the path, is refused too.
    if (!IsWebUrl(url)) {
        LOG4CXX_ERROR(AboutDlgLog(), "OpenClientDownloadPage(): the endpoint is no http(s) address; nothing is opened");
        return false;
    }
    return QVXUtl::ShellOpen(url, true);
}

CString GetOfflineHelpLink()
{
    wchar_t program[MAX_PATH] = {};
    ::GetModuleFileName(nullptr, program, MAX_PATH);
    CString folder = program;
    folder.Replace(L'\\', L'/');
    folder = folder.Left(folder.ReverseFind(L'/') + 1);
    std::lock_guard lock(OfflineLinkLock());
    OfflineLink() = L"file://" + folder + L"OvantaHelpOffline.pdf";
    return OfflineLink();
}

void OpenHelp(const CString& topicUrl)
{
    // Sent before the check, so the event counts requests for help whichever page opens.
    OvantaUsageData::GetInstance().GetImpl()->EventTrack(L"Recording", L"Accessed help");
    // Tests the host alone, not the topic's page, and holds up the calling thread until it has an
    // answer.
    if (InternetCheckConnectionW(L"http://" + GetHelpHost() + L"/", FLAG_ICC_FORCE_CONNECTION, 0)) {
        QVXUtl::ShellOpen(topicUrl, true);
        return;
    }
    LOG4CXX_INFO(AboutDlgLog(), "OpenHelp(): the help host cannot be reached; opening the offline help");
    CString link;
    {
        // The lock must be released before GetOfflineHelpLink is called below: that function takes
        // the same mutex, which is not recursive.
        std::lock_guard lock(OfflineLinkLock());
        link = OfflineLink();
    }
    QVXUtl::OpenUrlInBrowser(link.IsEmpty() ? GetOfflineHelpLink() : link);
}
