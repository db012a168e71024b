/*
 * Lets the user choose an upload profile, enter a title and description, and then submit or log
 * out. Opening the dialog queues calls for the account name and the profiles; their results come
 * back as window messages to OnCallDone, which shows the name or fills the list. Choosing an entry
 * stores its id in the controller, and that id together with the title decides whether Submit is
 * available. Submitting leaves the texts in the controller's metadata and the 720p choice in the
 * application profile. The controller's queue and profile map are shared with the call thread, so
 * its queue lock guards changes to them.
 */
#include "plugin/profile_select_dlg.h"

#include "plugin/call_thread.h"
#include "plugin/controller.h"
#include "plugin/plugin_strings.h"
#include "plugin/resources/plugin_resources.h"
#include "plugin/window_text.h"

#include "foundation/util/window_utils.h"
#include "foundation/xml/qvx_xml_string.h"
#include "platform/mfc/data_exchange.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/message_map.h"
#include "platform/mfc/message_map_wm.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/message_queue.h"
#include "recorder/upload/browser_login/vorlane_login.h"
#include "recorder/upload/cached_login.h"

#include <log4cxx/logger.h>

#include <memory>
#include <mutex>

namespace YarbekPlugin {

namespace {

log4cxx::LoggerPtr ProfileSelectDlgLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CProfileSelectDlg");
    return logger;
}

constexpr int kTextLimit = 250;
// GetProfileInt returns its default as an unsigned number, so -1 comes back as this value and
// stays distinct from a stored 0.
constexpr UINT kNoStoredValue = static_cast<UINT>(-1);
constexpr wchar_t kLogoutSuffix[] = L"&logout=true";

// Vertical dialog units in pixels of this dialog.
int DialogUnitsY(const CDialog& dialog, int units)
{
    // MapDialogRect scales top and bottom by the vertical unit, so the count goes into bottom to
    // be converted as a height.
    RECT rect{0, 0, 0, units};
    dialog.MapDialogRect(&rect);
    return rect.bottom;
}

bool HasLabelBackground(int id)
{
    switch (id) {
    case IDC_PROFILE_LABEL:
    case IDC_PROFILE_TITLE_LABEL:
    case IDC_PROFILE_DESCRIPTION_LABEL:
    case IDC_PROFILE_ACCOUNT_LABEL:
    case IDC_PROFILE_ACCOUNT:
    case IDC_PROFILE_SEND_AS_720P:
        return true;
    default:
        return false;
    }
}

} // namespace

// The two WM_PLUGIN_ messages carry a heap pointer in wParam, and the handler that receives one
// becomes its owner.
BEGIN_MESSAGE_MAP(CProfileSelectDlg, CBaseDlgWithHeaderImg)
    ON_WM_CTLCOLOR()
    ON_WM_DESTROY()
    ON_MESSAGE(WM_PLUGIN_CALL_DONE, &CProfileSelectDlg::OnCallDone)
    ON_MESSAGE(WM_PLUGIN_SHOW_ACCOUNT, &CProfileSelectDlg::OnShowAccount)
    ON_CBN_SELCHANGE(IDC_PROFILE_LIST, &CProfileSelectDlg::OnProfileChange)
    ON_EN_CHANGE(IDC_PROFILE_TITLE, &CProfileSelectDlg::OnTitleChange)
    ON_BN_CLICKED(IDC_PROFILE_SUBMIT, &CProfileSelectDlg::OnSubmit)
    ON_BN_CLICKED(IDC_PROFILE_LOG_OUT, &CProfileSelectDlg::OnLogOut)
END_MESSAGE_MAP()

CProfileSelectDlg::CProfileSelectDlg(Controller* controller, CWnd* parent)
    : CBaseDlgWithHeaderImg(IDD_PLUGIN_PROFILE_SELECT, controller, parent)
{
}

void CProfileSelectDlg::DoDataExchange(CDataExchange* dx)
{
    CBaseDlgWithHeaderImg::DoDataExchange(dx);
    DDX_Control(dx, IDC_PROFILE_SUBMIT, submitButton);
    DDX_Control(dx, IDCANCEL, cancelButton);
    DDX_Control(dx, IDC_PROFILE_LOG_OUT, logOutButton);
}

BOOL CProfileSelectDlg::OnInitDialog()
{
    // Has to run first: the data exchange within it attaches the buttons, and submitButton is used
    // further down.
    CBaseDlgWithHeaderImg::OnInitDialog();

    SetDlgItemText(IDC_PROFILE_ACCOUNT, L"");
    if (m_controller)
        m_controller->QueueCall(std::make_unique<CallGetUserNameRecord>());

    profileLabel.SubclassDlgItem(IDC_PROFILE_LABEL, this);
    profileCombo.SubclassDlgItem(IDC_PROFILE_LIST, this);
    titleLabel.SubclassDlgItem(IDC_PROFILE_TITLE_LABEL, this);
    titleEdit.SubclassDlgItem(IDC_PROFILE_TITLE, this);
    // Only a placeholder: hasUserText stays false, so HasRealTitle does not accept it.
    titleEdit.SetWindowText(PluginString(IDS_REQUIRED));
    descriptionLabel.SubclassDlgItem(IDC_PROFILE_DESCRIPTION_LABEL, this);
    descriptionEdit.SubclassDlgItem(IDC_PROFILE_DESCRIPTION, this);
    sendAs720pCheck.SubclassDlgItem(IDC_PROFILE_SEND_AS_720P, this);

    if (m_controller) {
        const RecordMetaData& metadata = m_controller->MetaData();
        if (!metadata.title.IsEmpty()) {
            titleEdit.SetWindowText(metadata.title);
            // A title from the metadata counts as the user's own, so the flag is set by hand;
            // without it Submit would stay off.
            titleEdit.hasUserText = true;
        }
        descriptionEdit.SetWindowText(metadata.description);
    }

    // Submit stays off and the profile row hidden until FillProfiles knows how many entries there
    // are.
    submitButton.EnableWindow(FALSE);
    profileLabel.ShowWindow(SW_HIDE);
    profileCombo.EnableWindow(FALSE);
    profileCombo.ShowWindow(SW_HIDE);

    CWinApp* app = AfxGetApp();
    const UINT stored = app ? app->GetProfileInt(kSendAs720pSection, kSendAs720pValue, -1) : kNoStoredValue;
    // A stored choice wins, even a 0 under browser sign-in. With nothing stored, the box is ticked
    // for browser sign-in and clear otherwise.
    const bool checked = stored == kNoStoredValue ? (m_controller && m_controller->IsBrowserSignIn()) : stored != 0;
    sendAs720pCheck.SetCheck(checked ? BST_CHECKED : BST_UNCHECKED);

    // The limit applies to typing; a longer text already set from the metadata is not cut.
    titleEdit.SendMessage(EM_LIMITTEXT, kTextLimit, 0);
    descriptionEdit.SendMessage(EM_LIMITTEXT, kTextLimit, 0);

    if (m_controller) {
        // Clearing the map and queueing its refill happen under one lock, so the call thread
        // cannot get in between. The record keeps a pointer to the map, which must therefore
        // outlive the call.
        std::lock_guard lock(m_controller->QueueLock());
        m_controller->Profiles().clear();
        m_controller->QueueCall(std::make_unique<CallGetUserProfilesRecord>(&m_controller->Profiles()));
    }

    if (toolTip.Create(this)) {
        toolTip.AddTool(&submitButton, IDS_SUBMIT_TIP);
        toolTip.Activate(TRUE);
    }
    return TRUE;
}

BOOL CProfileSelectDlg::PreTranslateMessage(MSG* msg)
{
    // The tool tip sees mouse messages only through this relay. It has no window before
    // OnInitDialog or when its creation failed.
    if (toolTip.GetSafeHwnd())
        toolTip.RelayEvent(msg);
    return CBaseDlgWithHeaderImg::PreTranslateMessage(msg);
}

LRESULT CProfileSelectDlg::OnCallDone(WPARAM wParam, LPARAM)
{
    // Takes over the record, so it is freed on every way out of this handler.
    std::unique_ptr<IBaseCalls> record(reinterpret_cast<IBaseCalls*>(wParam));
    if (!record)
        return 0;
    switch (record->kind) {
    case CallGetUserProfiles:
        // The record itself is not read: the profiles are in the controller's map, whose address
        // it was given.
        FillProfiles();
        break;
    case CallGetUserName: {
        auto& answer = static_cast<CallGetUserNameRecord&>(*record);
        // The name is given up only after a successful post; if that fails, it is freed together
        // with the record.
        if (answer.userName &&
            PostMessage(WM_PLUGIN_SHOW_ACCOUNT, reinterpret_cast<WPARAM>(answer.userName.get()), 0))
            answer.userName.release(); // OnShowAccount owns it now
        break;
    }
    case CallIsManagerAlive:
    case CallGetLastEndpoint:
        // These results change nothing in the dialog, but passing them on keeps the controller's
        // polling going while it is open.
        if (m_controller)
            m_controller->QueueNextPoll(*record);
        break;
    default:
        break;
    }
    return 1;
}

LRESULT CProfileSelectDlg::OnShowAccount(WPARAM wParam, LPARAM)
{
    const std::unique_ptr<CString> userName(reinterpret_cast<CString*>(wParam));
    if (userName)
        SetDlgItemText(IDC_PROFILE_ACCOUNT, *userName);
    return 0;
}

void CProfileSelectDlg::OnDestroy()
{
    // A user name posted and not yet shown is freed with the dialog.
    MSG pending;
    // Destroying a window drops its waiting messages without freeing what they point to. This runs
    // before the base call, while m_hWnd is still valid.
    while (::PeekMessageW(&pending, m_hWnd, WM_PLUGIN_SHOW_ACCOUNT, WM_PLUGIN_SHOW_ACCOUNT, PM_REMOVE))
        delete reinterpret_cast<CString*>(pending.wParam);
    CBaseDlgWithHeaderImg::OnDestroy();
}

void CProfileSelectDlg::FillProfiles()
{
    profileCombo.ResetContent();
    if (m_controller) {
        for (const auto& [title, id] : m_controller->Profiles())
            if (profileCombo.AddItem(title) == CB_ERR)
                LOG4CXX_WARN(ProfileSelectDlgLog(), "FillProfiles(): a profile could not be added to the list.");
    }
    profileCombo.SetCurSel(0);
    // Called directly because SetCurSel sends no CBN_SELCHANGE. With an empty list nothing is
    // selected, the id stays empty and Submit stays off.
    OnProfileChange();
    // One entry is already selected and leaves no choice, so the row appears from two entries on.
    if (profileCombo.GetCount() >= 2) {
        profileLabel.ShowWindow(SW_SHOW);
        profileCombo.ShowWindow(SW_SHOW);
        profileCombo.EnableWindow(TRUE);
        return;
    }
    MoveRowsUp();
}

void CProfileSelectDlg::MoveRowsUp()
{
    // Every new place is worked out before the first window moves. They hang on the profile label,
    // which itself stays put, so a second call would give the same layout.
    const auto placeOf = [this](const CWnd& control) {
        return CRect(GetChildWindowRect(m_hWnd, control.GetSafeHwnd()));
    };
    const CRect profileRow = placeOf(profileLabel);

    CRect label = placeOf(titleLabel);
    label.OffsetRect(0, profileRow.top - label.top);
    CRect title = placeOf(titleEdit);
    title.OffsetRect(0, label.bottom + DialogUnitsY(*this, 2) - title.top);
    CRect descriptionRow = placeOf(descriptionLabel);
    descriptionRow.OffsetRect(0, title.bottom + DialogUnitsY(*this, 8) - descriptionRow.top);
    CRect description = placeOf(descriptionEdit);
    // Only the upper edge moves, so the box grows into the freed space and the check box stays
    // below its unchanged lower edge.
    description.top = descriptionRow.bottom + DialogUnitsY(*this, 2);
    CRect check = placeOf(sendAs720pCheck);
    check.OffsetRect(0, description.bottom + DialogUnitsY(*this, 3) - check.top);

    titleLabel.MoveWindow(&label);
    titleEdit.MoveWindow(&title);
    descriptionLabel.MoveWindow(&descriptionRow);
    descriptionEdit.MoveWindow(&description);
    sendAs720pCheck.MoveWindow(&check);
}

void CProfileSelectDlg::OnProfileChange()
{
    if (!m_controller)
        return;
    CString& selected = m_controller->ProfileId();
    // Emptied first, so that the prompt, a missing selection or an unknown title leaves no earlier
    // id behind.
    selected.Empty();
    CString text;
    const int index = profileCombo.GetCurSel();
    if (index != CB_ERR)
        profileCombo.GetLBText(index, text);
    // The list holds nothing but entries of the profile map, the prompt included, so the prompt
    // must be told apart by its text.
    if (index != CB_ERR && text != PluginString(IDS_SELECT_A_PROFILE)) {
        const auto& profiles = m_controller->Profiles();
        if (const auto found = profiles.find(text); found != profiles.end())
            selected = found->second;
    }
    titleEdit.EnableWindow(TRUE);
    descriptionEdit.EnableWindow(TRUE);
    sendAs720pCheck.EnableWindow(TRUE);
    UpdateSubmit();
}

void CProfileSelectDlg::OnTitleChange()
{
    UpdateSubmit();
}

bool CProfileSelectDlg::HasRealTitle()
{
    return !IsWindowTextEmpty(&titleEdit) && titleEdit.hasUserText;
}

void CProfileSelectDlg::UpdateSubmit()
{
    if (!submitButton.GetSafeHwnd())
        return;
    const bool ready = HasRealTitle() && m_controller && !m_controller->ProfileId().IsEmpty();
    submitButton.EnableWindow(ready ? TRUE : FALSE);
}

// Enter arrives here. It submits when the button is available and otherwise does nothing, where
// the base class would close the dialog.
void CProfileSelectDlg::OnOK()
{
    if (submitButton.GetSafeHwnd() && submitButton.IsWindowEnabled())
        OnSubmit();
}

void CProfileSelectDlg::OnSubmit()
{
    // The grey placeholder counts as no title.
    if (!HasRealTitle()) {
        titleEdit.SetFocus();
        return;
    }
    if (!m_controller || m_controller->ProfileId().IsEmpty()) {
        profileCombo.SetFocus();
        return;
    }
    // Invalid characters are removed before escaping, so that the removal sees what was typed and
    // not the escape sequences. The metadata then holds escaped text.
    CString title = GetWindowTextString(&titleEdit);
    RemoveInvalidNameCharacters(title);
    QVXXmlString::Escape(title);
    CString description = GetWindowTextString(&descriptionEdit);
    RemoveInvalidNameCharacters(description);
    QVXXmlString::Escape(description);
    RecordMetaData& metadata = m_controller->MetaData();
    metadata.title = title;
    metadata.description = description;
    if (CWinApp* app = AfxGetApp())
        app->WriteProfileInt(kSendAs720pSection, kSendAs720pValue, sendAs720pCheck.GetCheck() == BST_CHECKED ? 1 : 0);
    else
        LOG4CXX_WARN(ProfileSelectDlgLog(), "OnSubmit(): no application profile; the 720p choice is not kept.");
    EndDialog(IDOK);
}

void CProfileSelectDlg::OnLogOut()
{
    if (m_controller) {
        // Held throughout: the call thread waits, and result handlers that
        // queue meanwhile take the lock again on this thread.
        std::lock_guard lock(m_controller->QueueLock());
        CString& address = m_controller->LoginUrl();
        address += kLogoutSuffix;
        // An empty login replaces the saved one before the browser is started, so the sign-in is
        // gone even if the page fails to open.
        m_controller->SaveLogin(CCachedLogin());
        CVorlaneLogin browser(this, address);
        const int result = browser.DoLogout();
        SetForegroundWindow();
        if (result == IDOK)
            m_controller->QueueCall(std::make_unique<CallSignOutRecord>()); // the controller is busy until it ran
        else
            LOG4CXX_WARN(ProfileSelectDlgLog(), "OnLogOut(): the sign-out page was not opened.");
    }
    // Closes with a result of its own, whether or not the page opened, so the caller can tell it
    // from a submission.
    EndDialog(kLoggedOut);
}

HBRUSH CProfileSelectDlg::OnCtlColor(CDC* dc, CWnd* control, UINT type)
{
    const int id = control ? control->GetDlgCtrlID() : 0;
    // A disabled edit control also asks for its colours as CTLCOLOR_STATIC, so the two text boxes
    // are excluded by id and left to the base class.
    if (type != CTLCOLOR_STATIC || id == IDC_PROFILE_TITLE || id == IDC_PROFILE_DESCRIPTION)
        return CBaseDlgWithHeaderImg::OnCtlColor(dc, control, type);
    if (HasLabelBackground(id))
        dc->SetBkColor(kDialogBackground);
    // The brush still belongs to the dialog; Windows just paints with it.
    return static_cast<HBRUSH>(m_backgroundBrush.GetSafeHandle());
}

} // namespace YarbekPlugin
