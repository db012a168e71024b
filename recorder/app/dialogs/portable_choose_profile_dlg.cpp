/*
 * Shows a modal list of profiles, filled by PageFieldsHelper from the frame. Each change of
 * selection goes back through the same helper, while OK copies the text of the list into
 * chosenProfileName. The caller has to set mainFrame before DoModal(), since the list is filled
 * during initialization.
 */
#include "recorder/app/dialogs/portable_choose_profile_dlg.h"

#include "recorder/app/dialogs/frame_dialogs_resources.h"
#include "recorder/app/pages/page_fields_helper.h"

#include "platform/ui/pictures.h"

namespace {

constexpr UINT kSmallIconId = 128;

} // namespace

BEGIN_MESSAGE_MAP(CPortableUploadChooseProfileDlg, CDialog)
    ON_CBN_SELCHANGE(kIdProfileCombo, &CPortableUploadChooseProfileDlg::OnProfileSelChange)
END_MESSAGE_MAP()

CPortableUploadChooseProfileDlg::CPortableUploadChooseProfileDlg(CWnd* parent)
    : CDialog(IDD_PORTABLE_CHOOSE_PROFILE, parent)
{
    RegisterFrameDialogsResources();
}

void CPortableUploadChooseProfileDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kIdProfileCombo, profileCombo);
    DDX_CBString(dx, kIdProfileCombo, chosenProfileName);
}

BOOL CPortableUploadChooseProfileDlg::OnInitDialog()
{
    // Attaches profileCombo through the data exchange, so it has to precede the filling and the
    // focus change.
    CDialog::OnInitDialog();
    PageFieldsHelper(this, mainFrame, false).FillProfiles();
    SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(profileCombo.m_hWnd), TRUE);
    // LR_SHARED leaves the icon to the system, so the dialog must not destroy it.
    if (const HICON icon = static_cast<HICON>(
            ::LoadImage(AfxGetResourceHandle(), MAKEINTRESOURCEW(kSmallIconId), IMAGE_ICON, 16, 16, LR_SHARED)))
        SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    // FALSE because the focus was set above; TRUE would move it to the first control.
    return FALSE;
}

void CPortableUploadChooseProfileDlg::OnProfileSelChange() { PageFieldsHelper(this, mainFrame, false).OnProfileSelected(); }

void CPortableUploadChooseProfileDlg::OnOK()
{
    CString selected;
    const int index = profileCombo.GetCurSel();
    if (index >= 0)
        profileCombo.GetLBText(index, selected);
    // The list can hold a prompt entry that is not a profile; choosing it keeps the dialog open.
    if (selected == LoadFrameDialogsString(IDS_SELECT_A_PROFILE)) {
        MessageBox(LoadFrameDialogsString(IDS_PROFILE_REQUIRED_TEXT), LoadFrameDialogsString(IDS_PROFILE_REQUIRED_CAPTION),
                   MB_ICONEXCLAMATION);
        profileCombo.SetFocus();
        return;
    }
    CDialog::OnOK();
}
