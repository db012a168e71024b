/*
 * Lets the user edit two hot keys and the remember-me choice. Opening fills each group of controls
 * from the caller's settings and keeps copies of the opening values; OK reads the controls back,
 * checks the pair for clashes and validity, and tries out new combinations with the system. The
 * key list's index is itself the stored key index, so filling, reading and the "None" check all
 * depend on the order of the entries.
 */
#include "recorder/app/dialogs/hotkey_dlg.h"

#include "recorder/app/dialogs/small_dialogs_resources.h"

#include "foundation/settings/profile_cache.h"
#include "foundation/util/usage_data.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr HotkeyDlgLog() { return log4cxx::Logger::getLogger("recorder.app.dialogs.CHotkeyDlg"); }

void Track(const wchar_t* event)
{
    // The hot-key events carry no category.
    OvantaUsageData::GetInstance().GetImpl()->EventTrack(L"", event);
}

} // namespace

const CHotkeyDlg::Group CHotkeyDlg::kRecPause{IDC_RECPAUSE_CTRL, IDC_RECPAUSE_SHIFT, IDC_RECPAUSE_ALT, IDC_RECPAUSE_KEY};
const CHotkeyDlg::Group CHotkeyDlg::kStop{IDC_STOP_CTRL, IDC_STOP_SHIFT, IDC_STOP_ALT, IDC_STOP_KEY};

BEGIN_MESSAGE_MAP(CHotkeyDlg, CDialog)
    ON_CBN_SELCHANGE(IDC_RECPAUSE_KEY, &CHotkeyDlg::OnRecPauseKeyChanged)
    ON_CBN_SELCHANGE(IDC_STOP_KEY, &CHotkeyDlg::OnStopKeyChanged)
END_MESSAGE_MAP()

CHotkeyDlg::CHotkeyDlg(HotkeySetting& recPause, HotkeySetting& stop, CWnd* parent)
    : CDialog((RegisterSmallDialogsResources(), IDD_HOTKEY_DLG), parent),
      m_recPauseOnOpening(recPause),
      m_stopOnOpening(stop),
      m_recPause(recPause),
      m_stop(stop)
{
}

// The base call comes first because its data exchange attaches the combo boxes; until then Keys
// returns null and FillGroup does nothing. UpdateModifiers comes last because it reads the
// selection that FillGroup makes.
BOOL CHotkeyDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CheckDlgButton(IDC_REMEMBER_ME, CProfileCache().GetRememberMe() ? BST_CHECKED : BST_UNCHECKED);
    Track(L"Accessed hotkeys");
    FillGroup(kRecPause, m_recPause);
    FillGroup(kStop, m_stop);
    UpdateModifiers(kRecPause);
    UpdateModifiers(kStop);
    return TRUE;
}

void CHotkeyDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kRecPause.key, m_recPauseKeys);
    DDX_Control(dx, kStop.key, m_stopKeys);
}

CComboBox* CHotkeyDlg::Keys(const Group& group)
{
    CComboBox& keys = group.key == kStop.key ? m_stopKeys : m_recPauseKeys;
    return keys.m_hWnd ? &keys : nullptr;
}

void CHotkeyDlg::FillGroup(const Group& group, const HotkeySetting& setting)
{
    CComboBox* keys = Keys(group);
    if (!keys)
        return;
    keys->ResetContent();
    // Adds keys 0 to kHotkeyNoKey - 1 and then "None", which so lands at index kHotkeyNoKey. A
    // sorted list would break this match.
    for (int i = 0; i < kHotkeyNoKey; ++i)
        keys->AddString(HotkeySetting::GetKeyName(i));
    keys->AddString(LoadSmallDialogsString(IDS_HOTKEY_NONE));
    keys->SetCurSel(setting.keyIndex);
    CheckDlgButton(group.ctrl, setting.ctrl ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(group.shift, setting.shift ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(group.alt, setting.alt ? BST_CHECKED : BST_UNCHECKED);
}

void CHotkeyDlg::ReadGroup(const Group& group, HotkeySetting& setting)
{
    CComboBox* keys = Keys(group);
    // -1 stands for no list as well as for no selection.
    setting.keyIndex = keys ? keys->GetCurSel() : -1;
    setting.ctrl = IsDlgButtonChecked(group.ctrl) == BST_CHECKED;
    setting.shift = IsDlgButtonChecked(group.shift) == BST_CHECKED;
    setting.alt = IsDlgButtonChecked(group.alt) == BST_CHECKED;
}

void CHotkeyDlg::UpdateModifiers(const Group& group)
{
    CComboBox* keys = Keys(group);
    const bool none = !keys || keys->GetCurSel() == kHotkeyNoKey;
    for (const int id : {group.ctrl, group.shift, group.alt}) {
        if (none)
            CheckDlgButton(id, BST_UNCHECKED);
        if (CWnd* box = GetDlgItem(id))
            box->EnableWindow(!none);
    }
}

void CHotkeyDlg::OnRecPauseKeyChanged() { UpdateModifiers(kRecPause); }

void CHotkeyDlg::OnStopKeyChanged() { UpdateModifiers(kStop); }

// Tests by really registering, so a success is undone at once and the combination is left free.
bool CHotkeyDlg::TestRegistration(const HotkeySetting& setting, UINT messageId)
{
    if (setting.Register()) {
        setting.Unregister();
        return true;
    }
    LOG4CXX_INFO(HotkeyDlgLog(), "TestRegistration(): the system refused hotkey " << setting.identifier);
    MessageBox(LoadSmallDialogsString(messageId), L"Unable to Register Hotkey", MB_ICONEXCLAMATION);
    setting.Unregister();
    return false;
}

void CHotkeyDlg::OnOK()
{
    // Starts from copies so that members without a control, such as identifier, keep their values.
    HotkeySetting recPause = m_recPause;
    HotkeySetting stop = m_stop;
    ReadGroup(kRecPause, recPause);
    ReadGroup(kStop, stop);
    m_recPause = recPause;
    m_stop = stop;

    // Both actions may be set to "None"; only a shared real key is refused.
    if (recPause == stop && recPause.keyIndex != kHotkeyNoKey) {
        MessageBox(LoadSmallDialogsString(IDS_HOTKEYS_EQUAL), nullptr, MB_ICONINFORMATION);
        return;
    }
    if (!recPause.IsValid() || !stop.IsValid()) {
        MessageBox(LoadSmallDialogsString(IDS_INVALID_HOTKEY), nullptr, MB_ICONINFORMATION);
        return;
    }
    if (recPause != m_recPauseOnOpening || stop != m_stopOnOpening)
        Track(L"Hotkeys changed");

    bool accepted = true;
    // Combinations that either action had on opening are not tried, so swapping the two keys
    // registers nothing. After a refusal the second test is skipped, which limits the user to one
    // message.
    if (recPause != m_recPauseOnOpening && recPause != m_stopOnOpening)
        accepted = TestRegistration(recPause, IDS_CANNOT_REGISTER_RECPAUSE);
    if (accepted && stop != m_recPauseOnOpening && stop != m_stopOnOpening)
        accepted = TestRegistration(stop, IDS_CANNOT_REGISTER_STOP);

    CProfileCache().SetRememberMe(IsDlgButtonChecked(IDC_REMEMBER_ME) == BST_CHECKED);
    // The dialog stays open after a refusal, so another key can be chosen.
    if (accepted)
        EndDialog(IDOK);
}
