/*
 * Lets the user edit a presentation's title and description, and its presenter when the chosen
 * template has that control. The two templates share one layout helper and are registered at
 * start-up. Data exchange copies the public strings into the controls when the dialog opens and
 * back when it is saved. OnOK checks the controls first, so the strings change only after a save
 * that passed.
 */
#include "recorder/upload/edit_presentation_dlg.h"

#include "platform/mfc/data_exchange.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/win32/resources.h"
#include "recorder/app/shared/resource_text.h"

#include <mutex>

namespace {

enum : UINT {
    IDS_ENTER_TITLE = 20135,
    IDS_ENTER_PRESENTER = 26291,
};

constexpr DWORD kDialogStyle = DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU;

// The title, description and buttons from top down.
Ui::DialogBuilder& AddTitleAndDescription(Ui::DialogBuilder& dialog, int top)
{
    return dialog.Controls({
        LTEXT(L"Presentation &title:", IDC_STATIC, 7, top, 150, 8),
        EDITTEXT(IDC_EDIT_TITLE, 7, top + 10, 150, 14, ES_AUTOHSCROLL),
        LTEXT(L"Presentation &description:", IDC_STATIC, 7, top + 30, 150, 8),
        EDITTEXT(IDC_EDIT_DESCRIPTION, 7, top + 40, 150, 70, ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL),
        DEFPUSHBUTTON(L"&Save", IDOK, 53, top + 117, 50, 14),
        PUSHBUTTON(L"&Cancel", IDCANCEL, 107, top + 117, 50, 14),
    });
}

Ui::DialogBuilder Dialog(int height)
{
    return DIALOGEX(0, 0, 164, height).STYLE(kDialogStyle).CAPTION(L"Edit Presentation Details").FONT(8, L"MS Shell Dlg");
}

[[maybe_unused]] const bool g_registered = (RegisterEditPresentationResources(), true);

} // namespace

void RegisterEditPresentationResources()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_ENTER_TITLE, L"Please enter a title."},
            {IDS_ENTER_PRESENTER, L"Please enter a presenter name."},
        });
        // The recording template is the media one moved down by 30 units to fit the presenter's
        // label and field: top 7 becomes 37 and height 148 becomes 178. In both, the buttons end
        // 10 units above the bottom edge: 7 + 117 + 14 = 138 of 148, and 37 + 117 + 14 = 168 of
        // 178.
        Ui::DialogBuilder media = Dialog(148);
        static const Ui::DialogResource mediaDialog(IDD_EDIT_MEDIA_DETAILS, AddTitleAndDescription(media, 7));
        Ui::DialogBuilder recording = Dialog(178);
        recording.Controls({
            LTEXT(L"&Presenter:", IDC_STATIC, 7, 7, 150, 8),
            EDITTEXT(IDC_EDIT_PRESENTER, 7, 17, 150, 14, ES_AUTOHSCROLL),
        });
        static const Ui::DialogResource recordingDialog(IDD_EDIT_RECORDING_DETAILS,
                                                        AddTitleAndDescription(recording, 37));
    });
}

CEditPresentationDlg::CEditPresentationDlg(int templateId) : CDialog(static_cast<UINT>(templateId), nullptr) {}

void CEditPresentationDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    // The media template has no presenter control; skipping the exchange leaves presenter as the
    // caller set it.
    if (::GetDlgItem(m_hWnd, IDC_EDIT_PRESENTER)) {
        DDX_Control(dx, IDC_EDIT_PRESENTER, presenterEdit);
        DDX_Text(dx, IDC_EDIT_PRESENTER, presenter);
        DDV_MaxChars(dx, presenter, kPresenterLimit);
    }
    DDX_Control(dx, IDC_EDIT_TITLE, titleEdit);
    DDX_Text(dx, IDC_EDIT_TITLE, title);
    // DDV_MaxChars acts on the control exchanged last, so it must directly follow its DDX_Text.
    // When the dialog opens it also sets the edit's typing limit.
    DDV_MaxChars(dx, title, kTitleLimit);
    DDX_Control(dx, IDC_EDIT_DESCRIPTION, descriptionEdit);
    DDX_Text(dx, IDC_EDIT_DESCRIPTION, description);
    DDV_MaxChars(dx, description, kDescriptionLimit);
}

bool CEditPresentationDlg::HasText(int id, UINT missingText)
{
    // Reads the control, since the members still hold the old values at this point. Only this copy
    // is trimmed; spaces around a real title are saved as typed.
    CString text;
    GetDlgItemText(id, text);
    text.Trim();
    if (!text.IsEmpty())
        return true;
    MessageBox(LoadResourceText(missingText), nullptr, MB_ICONEXCLAMATION);
    return false;
}

void CEditPresentationDlg::OnOK()
{
    // Returning without the base call keeps the dialog open. The presenter is checked first, so
    // with both fields blank only the presenter's message appears.
    if (::GetDlgItem(m_hWnd, IDC_EDIT_PRESENTER) && !HasText(IDC_EDIT_PRESENTER, IDS_ENTER_PRESENTER))
        return;
    if (!HasText(IDC_EDIT_TITLE, IDS_ENTER_TITLE))
        return;
    CDialog::OnOK();
}
