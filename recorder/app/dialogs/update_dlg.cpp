/*
 * Offers an update in a modal dialog and reports the outcome of a check in plain message boxes.
 * The strings and the dialog template are built in code and registered once, before anything loads
 * them. DoModal returns the user's choice, and the "don't show again" setting is read when the
 * dialog opens and written back only when the update is put off.
 */
#include "recorder/app/dialogs/update_dlg.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/usb_config.h"
#include "platform/gdi/icons.h"
#include "platform/mfc/button.h"
#include "platform/ui/message_box.h"
#include "platform/ui/pictures.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/win32/resources.h"

#include <mutex>

namespace {

// The comma expression runs the registration during static initialization. LoadUpdateString and
// the constructor call it again, which covers a use from another source file whose statics are
// initialized earlier.
[[maybe_unused]] const bool g_registered = (RegisterUpdateResources(), true);

} // namespace

void RegisterUpdateResources()
{
    // Makes repeated calls cheap and lets concurrent callers wait until the first registration is
    // complete.
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_UPDATE_MESSAGE, L"This update requires administrator credentials."},
            {IDS_UPDATE_MESSAGE_PORTABLE, L"This update requires administrator credentials."},
            {IDS_UPDATE_TITLE, L"A new version of the Vorlane Ovanta Recorder is available!"},
            {IDS_UP_TO_DATE_CAPTION, L"Up To Date!"},
            {IDS_UP_TO_DATE_TEXT, L"Vorlane Ovanta Recorder is up to date! You are running the most recent "
                                  L"version (%s) of the Vorlane Ovanta Recorder."},
            {IDS_CURRENTLY_OFFLINE, L"Currently Offline"},
            {IDS_UPDATE_TITLE_PORTABLE, L"A new version of the Vorlane Ovanta Portable Recorder is available!"},
            {IDS_DOWNLOADING_UPDATE, L"Downloading Update"},
            {IDS_DOWNLOAD_PROGRESS, L"Download progress"},
            {IDS_UNABLE_TO_CHECK_FOR_UPDATE, L"Unable to check for update."},
            {IDS_UPDATE_FAILED, L"Ovanta update failed.\r\nPlease check your internet connection and try again."},
            {IDS_UPDATE_NOT_AVAILABLE,
             L"Ovanta update failed.\r\nThe update is currently not available.  Please try again later."},
            {IDS_ZIP_FILTER, L"Zip files|*.zip||"},
        });
        // Static, so the template outlives this lambda and is still there when a dialog is created
        // later.
        static const Ui::DialogResource update(
            IDD_UPDATE_DLG,
            DIALOGEX(0, 0, 282, 96)
                .STYLE(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU)
                .CAPTION(L"Vorlane Ovanta Update")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    ICON(0, IDC_UPDATE_ICON, 10, 10, 32, 32),
                    LTEXT(L"", IDC_UPDATE_TITLE, 52, 10, 222, 20),
                    LTEXT(L"", IDC_UPDATE_MESSAGE, 52, 34, 222, 20),
                    AUTOCHECKBOX(L"&Don't show this again.", IDC_UPDATE_DONT_SHOW, 52, 58, 150, 10),
                    DEFPUSHBUTTON(L"&Update Now", IDOK, 160, 76, 55, 14),
                    PUSHBUTTON(L"U&pdate Later", IDCANCEL, 220, 76, 55, 14),
                }));
    });
}

// The result of LoadString is not checked; an id with no string yields an empty text.
CString LoadUpdateString(UINT id)
{
    RegisterUpdateResources();
    CString text;
    text.LoadString(id);
    return text;
}

CUpdateDlg::CUpdateDlg(const CString& title, const CString& message, CWnd* parent)
    : CDialog(IDD_UPDATE_DLG, parent), m_title(title), m_message(message), m_parent(parent)
{
    // Early enough although the base already has the id, since the template is looked up in
    // DoModal and not in the constructor.
    RegisterUpdateResources();
}

// LoadImage was called without LR_SHARED, so the icon belongs to this object. The static control
// only displays it and does not free it.
CUpdateDlg::~CUpdateDlg()
{
    if (m_icon)
        ::DestroyIcon(m_icon);
}

BOOL CUpdateDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_icon = static_cast<HICON>(
        ::LoadImage(AfxGetResourceHandle(), MAKEINTRESOURCE(IDI_UPDATE_APP_ICON), IMAGE_ICON, 48, 48, LR_DEFAULTCOLOR));
    if (m_icon)
        SendDlgItemMessage(IDC_UPDATE_ICON, STM_SETICON, reinterpret_cast<WPARAM>(m_icon), 0);
    CheckDlgButton(IDC_UPDATE_DONT_SHOW, GetDontShowReminderUpdate() ? BST_CHECKED : BST_UNCHECKED);
    if (CWnd* title = GetDlgItem(IDC_UPDATE_TITLE)) {
        LOGFONT font{};
        // The bold font is a copy of the control's current one, so face and size stay the same. If
        // a step fails, the title keeps its normal weight and still gets its text.
        if (CFont* current = title->GetFont(); current && current->GetLogFont(&font)) {
            font.lfWeight = 700;
            // The control only refers to the font, so it lives in a member and not in a local that
            // would be deleted on return.
            if (m_boldFont.CreateFontIndirect(&font))
                title->SetFont(&m_boldFont);
        }
        title->SetWindowText(m_title);
    }
    SetDlgItemText(IDC_UPDATE_MESSAGE, m_message);
    return TRUE;
}

// Ends the dialog without storing the checkbox, so a tick made just before "Update Now" has no
// effect on the setting.
void CUpdateDlg::OnOK() { EndDialog(UPDATE_NOW); }

void CUpdateDlg::OnCancel()
{
    // Both states are stored: if the setting was on and the user clears the box, it is switched
    // off and the result is UPDATE_LATER.
    const bool dontShow = IsDlgButtonChecked(IDC_UPDATE_DONT_SHOW) == BST_CHECKED;
    SetDontShowReminderUpdate(dontShow);
    EndDialog(dontShow ? UPDATE_LATER_DONT_SHOW : UPDATE_LATER);
}

void ShowUpToDateMessage(HWND parent)
{
    CString text;
    // Format takes variable arguments, so the version is cast to the plain wide pointer that %s
    // expects; the temporary string lives until the call ends.
    text.Format(LoadUpdateString(IDS_UP_TO_DATE_TEXT), static_cast<LPCWSTR>(GetAppVersion()));
    ::MessageBox(parent, text, LoadUpdateString(IDS_UP_TO_DATE_CAPTION), MB_OK);
}

void ShowUpdateCheckOfflineMessage(HWND parent)
{
    ::MessageBox(parent, LoadUpdateString(IDS_UNABLE_TO_CHECK_FOR_UPDATE), LoadUpdateString(IDS_CURRENTLY_OFFLINE),
                 MB_OK | MB_ICONEXCLAMATION);
}
