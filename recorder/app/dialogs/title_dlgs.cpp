/*
 * Runs two modal dialogs that ask for a title together with either a presenter or a profile, and
 * keeps them open while a field is blank. Each constructor registers the dialog resources inside
 * the base-class argument, through the comma operator, so the template is registered before
 * CDialog receives its id. CDialog::OnInitDialog then calls DoDataExchange to fill the controls
 * from the public members, and CDialog::OnOK calls it again to copy the controls back, so a caller
 * reads the members after DoModal returns IDOK.
 */
#include "recorder/app/dialogs/title_dlgs.h"

#include "recorder/app/dialogs/finalize_dialogs_resources.h"
#include "recorder/app/pages/page_fields_helper.h"
#include "recorder/app/shared/main_frame_interface.h"
#include "recording/message_balloon.h"

#include "foundation/settings/app_locations.h"

namespace {

// Works on a copy used for the blank test: a title of three spaces counts as empty, while the text
// in the control stays as typed.
CString Trimmed(CWnd& dialog, int id)
{
    CString text;
    dialog.GetDlgItemText(id, text);
    return text.Trim();
}

// Refuses with a box over the dialog and puts the focus on the control.
void Refuse(CDialog& dialog, UINT textId, UINT captionId, int focusId)
{
    dialog.MessageBox(LoadFinalizeDialogsString(textId), LoadFinalizeDialogsString(captionId), MB_ICONEXCLAMATION);
    if (CWnd* control = dialog.GetDlgItem(focusId))
        dialog.GotoDlgCtrl(control);
}

// LoadIcon hands out a shared icon, so nothing here destroys it.
void SetSmallIcon(CWnd& dialog)
{
    if (CWinApp* app = AfxGetApp())
        if (HICON icon = app->LoadIcon(IDI_RECORDER_SMALL))
            dialog.SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void CloseBalloon()
{
    if (IsOvantaMessageBalloonShown())
        CloseOvantaMessageBalloon();
}

} // namespace

BEGIN_MESSAGE_MAP(CSetPresenterAndTitleDlg, CDialog)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CSetPresenterAndTitleDlg::CSetPresenterAndTitleDlg(IMainFrame* mainFrame, const CString& title,
                                                   const CString& presenter, CWnd* parent)
    : CDialog((RegisterFinalizeDialogsResources(), IDD_SET_PRESENTER_AND_TITLE), parent),
      title(title),
      presenter(presenter),
      m_mainFrame(mainFrame)
{
}

// Serves both directions. The first pass also attaches the edit members to their windows, so they
// can't be used before CDialog::OnInitDialog has run.
void CSetPresenterAndTitleDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kIdTitleEdit, m_titleEdit);
    DDX_Control(dx, kIdPresenterEdit, m_presenterEdit);
    DDX_Text(dx, kIdTitleEdit, title);
    DDX_Text(dx, kIdPresenterEdit, presenter);
}

BOOL CSetPresenterAndTitleDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetSmallIcon(*this);
    // The limit holds for what the user enters; a longer text already put in by the data exchange
    // is not cut.
    m_presenterEdit.LimitText(kPresenterLimit);
    m_titleEdit.LimitText(kTitleLimit);
    return FALSE;
}

// Checks the title first and stops at the first blank field, so one box appears at a time. A
// refusal returns before CDialog::OnOK, which leaves the dialog open and the public members
// untouched.
void CSetPresenterAndTitleDlg::OnOK()
{
    if (Trimmed(*this, kIdTitleEdit).IsEmpty())
        return Refuse(*this, IDS_ENTER_A_TITLE, IDS_TITLE_REQUIRED, kIdTitleEdit);
    if (Trimmed(*this, kIdPresenterEdit).IsEmpty())
        return Refuse(*this, IDS_ENTER_A_PRESENTER, IDS_PRESENTER_REQUIRED, kIdPresenterEdit);
    CDialog::OnOK();
}

void CSetPresenterAndTitleDlg::OnDestroy()
{
    CloseBalloon();
    CDialog::OnDestroy();
}

BEGIN_MESSAGE_MAP(CSetProfileAndTitleDlg, CDialog)
    ON_CBN_SELCHANGE(kIdProfileCombo, &CSetProfileAndTitleDlg::OnProfileChanged)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CSetProfileAndTitleDlg::CSetProfileAndTitleDlg(IMainFrame* mainFrame, const CString& title, CWnd* parent)
    : CDialog((RegisterFinalizeDialogsResources(), IDD_SET_PROFILE_AND_TITLE), parent),
      title(title),
      m_mainFrame(mainFrame)
{
}

void CSetProfileAndTitleDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kIdTitleEdit, m_titleEdit);
    DDX_Text(dx, kIdTitleEdit, title);
    DDX_Control(dx, kIdProfileCombo, m_profileCombo);
    DDX_CBString(dx, kIdProfileCombo, profileName);
}

BOOL CSetProfileAndTitleDlg::OnInitDialog()
{
    // Has to come first: it attaches m_titleEdit and m_profileCombo, which the steps below use.
    CDialog::OnInitDialog();
    m_titleEdit.LimitText(kTitleLimit);
    // The list must be filled before its entries are counted, because the count decides the
    // layout.
    PageFieldsHelper(this, m_mainFrame).FillProfiles();

    CComboBox* list = m_profileCombo.m_hWnd ? &m_profileCombo : nullptr;
    CWnd* label = GetDlgItem(kIdProfileLabel);
    const bool twoEntries = list && list->GetCount() == 2;
    // Portable mode hides the profile row whatever the count, but only a list of exactly two
    // entries also changes the texts and closes the gap below.
    const bool hidden = twoEntries || IsPortableMode();
    for (CWnd* control : {static_cast<CWnd*>(list), label})
        if (control)
            control->ShowWindow(hidden ? SW_HIDE : SW_SHOW);

    // The flag lets the shift happen once; a second pass would move the controls up another 35
    // pixels.
    if (twoEntries && m_profileRowShown) {
        SetDlgItemText(IDC_TITLE_DIALOG_PROMPT, LoadFinalizeDialogsString(IDS_ENTER_TITLE_PROMPT));
        SetWindowText(LoadFinalizeDialogsString(IDS_ENTER_TITLE_CAPTION));
        constexpr int kRowHeight = 35;
        for (const int id : {kIdTitleLabel, kIdTitleEdit, IDOK, IDCANCEL}) {
            if (CWnd* control = GetDlgItem(id)) {
                CRect rect;
                control->GetWindowRect(&rect);
                // GetWindowRect answers in screen coordinates, but a child window is placed in its
                // parent's client coordinates. A control at client top 60 ends up at 25.
                ScreenToClient(&rect);
                control->SetWindowPos(nullptr, rect.left, rect.top - kRowHeight, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            }
        }
        CRect window;
        GetWindowRect(&window);
        // The window shrinks by the same amount the controls moved, so a height of 200 becomes 165
        // and the bottom margin is kept.
        SetWindowPos(nullptr, 0, 0, window.Width(), window.Height() - kRowHeight, SWP_NOMOVE | SWP_NOZORDER);
        m_profileRowShown = false;
    }

    // A hidden combo must not get the focus, so the title edit takes it instead.
    if (list && !hidden && m_profileRowShown)
        GotoDlgCtrl(list);
    else
        GotoDlgCtrl(&m_titleEdit);
    SetSmallIcon(*this);
    // FALSE keeps the dialog manager from replacing the focus set above.
    return FALSE;
}

void CSetProfileAndTitleDlg::OnProfileChanged() { PageFieldsHelper(this, m_mainFrame).OnProfileSelected(); }

void CSetProfileAndTitleDlg::OnOK()
{
    if (Trimmed(*this, kIdTitleEdit).IsEmpty())
        return Refuse(*this, IDS_ENTER_A_TITLE, IDS_TITLE_REQUIRED, kIdTitleEdit);
    // A hidden combo still has its window, so this check also runs when the profile row is not
    // visible.
    if (m_profileCombo.m_hWnd && !PageFieldsHelper(this, m_mainFrame).IsProfileChosen())
        return Refuse(*this, IDS_CHOOSE_A_PROFILE, IDS_PROFILE_REQUIRED, kIdProfileCombo);
    CDialog::OnOK();
}

void CSetProfileAndTitleDlg::OnDestroy()
{
    CloseBalloon();
    CDialog::OnDestroy();
}
