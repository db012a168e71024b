/*
 * Shows the add-in's options and hands them over when the dialog is confirmed. OnInitDialog fills
 * the controls from the recorder and from the caller's two integers. While the dialog is open, an
 * AudioController runs a level meter and the volume slider for the microphone picked in the list,
 * but the recorder hears of that choice in OnOK. Automatic gain works differently: its button
 * changes the recorder at once, and Cancel does not undo it. A failed recorder call does not keep
 * the dialog from opening or closing.
 */
#include "addin/settings_dlg.h"

#include "addin/audio_device_choice.h"
#include "addin/format_message_text.h"

#include "foundation/util/window_utils.h"
#include "platform/mfc/data_exchange.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/messages.h"
#include "platform/ui/pictures.h"
#include "platform/ui/sys_colors.h"
#include "platform/win32/resources.h"
#include "recording/audio/audio_controller.h"
#include "recording/audio/audio_messages.h"
#include "recording/audio/ovanta_audio_monitor.h"

namespace Addin {

namespace {

// Registered when a dialog is made: the number belongs to the desktop it runs on.
UINT waveSoundErrorMessage = 0;
constexpr int kKeyCount = kHotkeyNoKey + 1;

} // namespace

// The registered-message entry refers to the variable, not to its value, so the constructor can
// still fill in the number after this table is built.
BEGIN_MESSAGE_MAP(CSettingsDlg, CDialog)
    ON_WM_CREATE()
    ON_BN_CLICKED(IDC_AUTO_ADJUST, &CSettingsDlg::OnAutoAdjust)
    ON_CBN_SELCHANGE(IDC_RECORD_KEY, &CSettingsDlg::OnSelChangeRecordKey)
    ON_CBN_SELCHANGE(IDC_STOP_KEY, &CSettingsDlg::OnSelChangeStopKey)
    ON_CBN_SELCHANGE(IDC_AUDIO_DEVICE, &CSettingsDlg::OnSelChangeAudioDevice)
    ON_MESSAGE(WM_RECORDER_STATE_CHANGED, &CSettingsDlg::OnRecorderStateChanged)
    ON_REGISTERED_MESSAGE(waveSoundErrorMessage, &CSettingsDlg::OnSoundDevError)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CSettingsDlg::CSettingsDlg(IOvantaRecorder* recorder, int* autoRecordEachTimePptStarts, int* stopRecordingAtEndOfShow,
                           CWnd* parent)
    : CDialog(IDD, parent), autoRecordEachTimePptStarts(autoRecordEachTimePptStarts),
      stopRecordingAtEndOfShow(stopRecordingAtEndOfShow), recorder(recorder)
{
    // Must be set before the window exists, or the map would have no number to match the sound
    // error message against.
    waveSoundErrorMessage = WaveSoundErrorMessage();
}

CSettingsDlg::~CSettingsDlg()
{
    // Normally null by now, because OnDestroy deletes the controller and clears the pointer. This
    // covers a controller that OnDestroy did not get to.
    delete audioController;
}

int CSettingsDlg::OnCreate(LPCREATESTRUCT create)
{
    return CDialog::OnCreate(create);
}

void CSettingsDlg::DoDataExchange(CDataExchange* dx)
{
    // Runs inside CDialog::OnInitDialog. Until then the control members have no window, which is
    // why several methods test m_hWnd first.
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_RECORD_KEY, recordKeyList);
    DDX_Control(dx, IDC_STOP_KEY, stopKeyList);
    DDX_Control(dx, IDC_AUDIO_DEVICE, deviceList);
    DDX_Control(dx, IDC_VOLUME_SLIDER, volumeSlider);
    DDX_Control(dx, IDC_AUTO_ADJUST, autoAdjustButton);
}

BOOL CSettingsDlg::OnInitDialog()
{
    ADDIN_TRACE(L"");
    // Comes first because it attaches the list, slider and button members that the rest of this
    // method uses.
    const BOOL result = CDialog::OnInitDialog();
    if (HICON icon = ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(IDI_ADDIN)))
        SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));

    // The key lists: the 47 keys, then "no key".
    noKeyText.LoadString(AfxGetResourceHandle(), IDS_NO_HOTKEY);
    // ApplyNoKeyRule compares the shown text with noKeyText, so the text must not stay empty when
    // the resource is missing.
    if (noKeyText.IsEmpty())
        noKeyText = HotkeySetting::GetKeyName(kHotkeyNoKey);
    // The position in the list is the key index: ShowHotkey selects by it and ReadHotkey returns
    // it. F5 is entry 40 and "no key" entry 47, so an entry added in between would shift the
    // stored hotkeys.
    for (CComboBox* list : {&recordKeyList, &stopKeyList}) {
        for (int key = 0; key < kHotkeyNoKey; ++key)
            list->AddString(HotkeySetting::GetKeyName(key));
        list->AddString(noKeyText);
    }

    // Both start as "no key" without modifiers, and that is what is shown when GetHotkey fails.
    HotkeySetting hotkeys[2] = {HotkeySetting(false, false, false, kHotkeyNoKey, hkRecordPause),
                                HotkeySetting(false, false, false, kHotkeyNoKey, hkStop)};
    for (HotkeySetting& setting : hotkeys) {
        LONG ctrl = 0, shift = 0, alt = 0, key = kHotkeyNoKey;
        if (ADDIN_RECORDER_CALL(recorder, GetHotkey(static_cast<OvantaRecorderHotkey>(setting.identifier), &ctrl,
                                                    &shift, &alt, &key)))
            setting = HotkeySetting(ctrl != 0, shift != 0, alt != 0, static_cast<int>(key), setting.identifier);
    }
    ShowHotkey(hotkeys[0], IDC_RECORD_KEY, IDC_RECORD_CTRL, IDC_RECORD_SHIFT, IDC_RECORD_ALT);
    ShowHotkey(hotkeys[1], IDC_STOP_KEY, IDC_STOP_CTRL, IDC_STOP_SHIFT, IDC_STOP_ALT);

    // Any value but 0 shows as checked, and OnOK writes back 0 or 1: a 5 that is left alone
    // returns as 1.
    CheckDlgButton(IDC_SETTINGS_AUTO_RECORD,
                   autoRecordEachTimePptStarts && *autoRecordEachTimePptStarts ? BST_CHECKED : BST_UNCHECKED);

    // The computer's sound; an answer that cannot be had counts as unsupported.
    LONG supported = 0;
    LONG enabled = 0;
    // Also true when the recorder answers "not supported", since that is an answer. The enabled
    // state is asked for only when sound is supported, and a failure there makes the whole setting
    // unknown, so OnOK will not write it.
    systemAudioKnown = ADDIN_RECORDER_CALL(recorder, IsSystemAudioSupported(&supported)) &&
                       (!supported || ADDIN_RECORDER_CALL(recorder, GetSystemAudioEnabled(&enabled)));
    const bool offered = systemAudioKnown && supported;
    CheckDlgButton(IDC_SETTINGS_SYSTEM_AUDIO, offered && enabled == 1 ? BST_CHECKED : BST_UNCHECKED);
    if (!offered)
        GetDlgItem(IDC_SETTINGS_SYSTEM_AUDIO)->EnableWindow(FALSE);

    CheckDlgButton(IDC_END_ASK, BST_UNCHECKED);
    CheckDlgButton(IDC_END_KEEP, BST_UNCHECKED);
    CheckDlgButton(IDC_END_STOP, BST_UNCHECKED);
    // A null pointer takes the same path as an unknown number such as 7: no button is checked, and
    // OnOK then leaves the caller's value alone.
    switch (stopRecordingAtEndOfShow ? *stopRecordingAtEndOfShow : -1) {
    case 0:
        CheckDlgButton(IDC_END_KEEP, BST_CHECKED);
        break;
    case 1:
        CheckDlgButton(IDC_END_ASK, BST_CHECKED);
        break;
    case 2:
        CheckDlgButton(IDC_END_STOP, BST_CHECKED);
        break;
    default:
        break;
    }

    audioController = new AudioController;
    audioController->Create(this, nullptr);
    ADDIN_TRACE(L"calling iface->GetSelectedAudioDevice");
    const CString selected = ReadSelectedAudioDevice(recorder);
    const int index = FillAudioDeviceList(recorder, deviceList, selected);
    // Records the starting device, so that OnSelChangeAudioDevice can tell a real change from
    // picking the same entry again.
    SetAudioDevice(index, selected);
    ADDIN_TRACE(FormatMessageText(L"opening %1", selected));

    CWnd* placeholder = GetDlgItem(IDC_LEVEL_PLACEHOLDER);
    // The placeholder control marks where the meter goes. Without it the meter gets an empty
    // rectangle.
    const RECT meterRect = placeholder ? GetChildWindowRect(m_hWnd, placeholder->m_hWnd) : RECT{};
    COvantaAudioMonitor* meter = audioController->CreateAudioMonitor(index, IDC_LEVEL_METER, meterRect, &volumeSlider,
                                                                     ::GetSysColor(COLOR_BTNFACE));
    // Must precede SetGainFlags, as the array still holds its initial {1, 1} until the recorder
    // has been asked.
    RefreshGainFlags();
    if (meter)
        meter->SetGainFlags(gainFlags);
    // Must precede RefreshAutoAdjustButton, which adds the button's tip only if the tooltip window
    // exists.
    tooltip.Create(this);

    if (gainAvailable) {
        // Makes room on the left for the button. The slider's left edge moves 50 pixels and its
        // right edge 2, so it gets 48 narrower; the meter moves by 51 and -1 and gets 52 narrower.
        AdjustChildWindowRect(m_hWnd, volumeSlider.m_hWnd, 50, 0, 2, 0);
        if (meter)
            AdjustChildWindowRect(m_hWnd, meter->m_hWnd, 51, 0, -1, 0);
        if (placeholder)
            placeholder->ShowWindow(SW_HIDE);
        // Sets the images first, because SizeToImage takes the button's size from them.
        RefreshAutoAdjustButton();
        autoAdjustButton.SizeToImage();
        // Asked again because RefreshAutoAdjustButton clears the flag when its gain call fails,
        // and the button must then stay hidden.
        if (gainAvailable)
            autoAdjustButton.ShowWindow(SW_SHOW);
    }

    tooltip.Activate(TRUE);
    return result;
}

BOOL CSettingsDlg::PreTranslateMessage(MSG* msg)
{
    // Messages can arrive before OnInitDialog has created the tooltip, hence the handle test.
    if (tooltip.m_hWnd)
        tooltip.RelayEvent(msg);
    return CDialog::PreTranslateMessage(msg);
}

void CSettingsDlg::ShowHotkey(const HotkeySetting& setting, int listId, int ctrlId, int shiftId, int altId)
{
    CheckDlgButton(ctrlId, setting.ctrl ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(shiftId, setting.shift ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(altId, setting.alt ? BST_CHECKED : BST_UNCHECKED);
    CComboBox& list = listId == IDC_STOP_KEY ? stopKeyList : recordKeyList;
    if (list.m_hWnd)
        list.SetCurSel(setting.keyIndex);
    // Selecting by code sends no CBN_SELCHANGE, so the boxes have to be brought into line here.
    ApplyNoKeyRule(listId, ctrlId, shiftId, altId);
}

void CSettingsDlg::ApplyNoKeyRule(int listId, int ctrlId, int shiftId, int altId)
{
    CString text;
    GetDlgItemText(listId, text);
    // Goes by the text on screen, not the index. The check marks stay as they are: Ctrl with "no
    // key" remains checked but disabled, and ReadHotkey still reports it.
    const BOOL enable = text != noKeyText;
    for (int id : {ctrlId, shiftId, altId})
        if (CWnd* box = GetDlgItem(id))
            box->EnableWindow(enable);
}

HotkeySetting CSettingsDlg::ReadHotkey(int listId, int ctrlId, int shiftId, int altId, int identifier) const
{
    const CComboBox& list = listId == IDC_STOP_KEY ? stopKeyList : recordKeyList;
    // CB_ERR is -1 too, so an empty selection and a missing list both end up as "no key" in
    // HotkeySetting.
    const int key = list.m_hWnd ? list.GetCurSel() : -1;
    return HotkeySetting(IsDlgButtonChecked(ctrlId) == BST_CHECKED, IsDlgButtonChecked(shiftId) == BST_CHECKED,
                         IsDlgButtonChecked(altId) == BST_CHECKED, key, identifier);
}

void CSettingsDlg::OnSelChangeRecordKey()
{
    ApplyNoKeyRule(IDC_RECORD_KEY, IDC_RECORD_CTRL, IDC_RECORD_SHIFT, IDC_RECORD_ALT);
}

void CSettingsDlg::OnSelChangeStopKey()
{
    ApplyNoKeyRule(IDC_STOP_KEY, IDC_STOP_CTRL, IDC_STOP_SHIFT, IDC_STOP_ALT);
}

void CSettingsDlg::SetAudioDevice(int index, const CString& name)
{
    ADDIN_TRACE(L"");
    if (index == -1 || name == kNoAudioDevice)
        ADDIN_TRACE_ERROR(L"no audio devices");
    else
        chosenDevice = name;
}

void CSettingsDlg::OnSelChangeAudioDevice()
{
    CString text;
    const int index = deviceList.GetCurSel();
    if (index != CB_ERR)
        deviceList.GetLBText(index, text);
    // Picking the current device again must not restart the meter. With no selection the text is
    // empty.
    if (text == chosenDevice || text == kNoAudioDevice)
        return;
    SetAudioDevice(index, text);
    if (!audioController)
        return;
    audioController->AttachVolumeSlider(&volumeSlider, index);
    // The list position serves as the controller's device index, so the list must keep the
    // controller's device order.
    audioController->ChangeMonitorDevice(0, index);
    LONG gainOn = 0;
    if (gainAvailable && !ADDIN_RECORDER_CALL(recorder, GetAutomaticGainControlEnabled(&gainOn)))
        AutoAdjustUnavailable();
    // Under automatic gain the slider is locked. If the call above failed, gainAvailable is false
    // by now and the slider is enabled.
    volumeSlider.EnableWindow(!(gainAvailable && gainOn));
}

void CSettingsDlg::RefreshGainFlags()
{
    LONG gainOn = 0;
    const bool onKnown = ADDIN_RECORDER_CALL(recorder, GetAutomaticGainControlEnabled(&gainOn));
    LONG available = 0;
    const bool availableKnown = ADDIN_RECORDER_CALL(recorder, GetAutomaticGainControlFeatureAvailable(&available));
    // Both questions must be answered before the button is offered. The bytes are set separately:
    // gain on but not available gives {1, 1}, available and off gives {0, 0}.
    gainAvailable = onKnown && availableKnown && available;
    gainFlags[0] = onKnown && gainOn ? 1 : 0;
    gainFlags[1] = gainAvailable ? 0 : 1;
}

void CSettingsDlg::RefreshAutoAdjustButton()
{
    if (!gainAvailable)
        return;
    LONG gainOn = 0;
    if (!ADDIN_RECORDER_CALL(recorder, GetAutomaticGainControlEnabled(&gainOn))) {
        AutoAdjustUnavailable();
        return;
    }
    const AutoAdjustLook look = AutoAdjustLookFor(gainOn != 0);
    autoAdjustButton.SetImages(look.normal, look.hover, look.pressed, look.disabled);
    if (tooltip.m_hWnd) {
        TTTOOLINFOW info{};
        // This runs on every recorder notice, so an existing tip is updated rather than added a
        // second time.
        if (tooltip.GetToolInfo(info, &autoAdjustButton))
            tooltip.UpdateTipText(look.tip, &autoAdjustButton);
        else
            tooltip.AddTool(&autoAdjustButton, look.tip);
    }
    autoAdjustButton.Invalidate();
    volumeSlider.EnableWindow(!gainOn);
}

void CSettingsDlg::AutoAdjustUnavailable()
{
    // Stays false while the dialog is open, as OnRecorderStateChanged refreshes the flags only
    // while it is true.
    gainAvailable = false;
    gainFlags[0] = 0;
    gainFlags[1] = 1;
    autoAdjustButton.ShowWindow(SW_HIDE);
    volumeSlider.EnableWindow(TRUE);
}

void CSettingsDlg::OnAutoAdjust()
{
    LONG gainOn = 0;
    // Asks for the present state and sets the opposite. If the question fails, nothing is set. The
    // new look comes with the recorder's notice, through OnRecorderStateChanged.
    if (!ADDIN_RECORDER_CALL(recorder, GetAutomaticGainControlEnabled(&gainOn)) ||
        !ADDIN_RECORDER_CALL(recorder, SetAutomaticGainControlEnabled(gainOn ? 0 : 1)))
        AutoAdjustUnavailable();
}

LRESULT CSettingsDlg::OnRecorderStateChanged(WPARAM, LPARAM)
{
    // The button stays as it is once a gain call failed.
    if (gainAvailable) {
        RefreshGainFlags();
        if (!gainAvailable)
            AutoAdjustUnavailable();
    }
    RefreshAutoAdjustButton();
    return 0;
}

LRESULT CSettingsDlg::OnSoundDevError(WPARAM, LPARAM)
{
    if (audioController) {
        // The device list is refreshed before the slider is attached again and the meter
        // restarted, so that both work from the current devices.
        audioController->RefreshDevices();
        audioController->AttachVolumeSlider(&volumeSlider, -1);
        audioController->StopMonitor(0);
        audioController->RestartMonitor(0);
    }
    return 0;
}

void CSettingsDlg::OnOK()
{
    if (audioController)
        audioController->StopMonitor(0);
    const HotkeySetting recordPause =
        ReadHotkey(IDC_RECORD_KEY, IDC_RECORD_CTRL, IDC_RECORD_SHIFT, IDC_RECORD_ALT, hkRecordPause);
    const HotkeySetting stop = ReadHotkey(IDC_STOP_KEY, IDC_STOP_CTRL, IDC_STOP_SHIFT, IDC_STOP_ALT, hkStop);
    // The two identifiers differ, so the comparison goes by keys and modifiers. Two hotkeys
    // without a key are let through.
    if (recordPause == stop && stop.keyIndex != kHotkeyNoKey) {
        AddinMessageBox(m_hWnd, IDS_SAME_HOTKEYS, MB_ICONINFORMATION);
        // The dialog stays open: its meter goes on.
        if (audioController)
            audioController->RestartMonitor(0);
        return;
    }

    // The stop hotkey is tried only after the record hotkey was accepted, so at most one message
    // appears. Either way the remaining settings are still applied.
    if (!ADDIN_RECORDER_CALL(recorder, RegisterHotkey(hkRecordPause, recordPause.ctrl, recordPause.shift,
                                                      recordPause.alt, recordPause.keyIndex)))
        AddinMessageBox(m_hWnd, IDS_RECORD_HOTKEY_FAILED, MB_OK);
    else if (!ADDIN_RECORDER_CALL(recorder, RegisterHotkey(hkStop, stop.ctrl, stop.shift, stop.alt, stop.keyIndex)))
        AddinMessageBox(m_hWnd, IDS_STOP_HOTKEY_FAILED, MB_OK);

    if (autoRecordEachTimePptStarts)
        *autoRecordEachTimePptStarts = IsDlgButtonChecked(IDC_SETTINGS_AUTO_RECORD) == BST_CHECKED ? 1 : 0;
    // A setting that could not be read is not written back.
    if (systemAudioKnown)
        ADDIN_RECORDER_CALL(recorder,
                            SetSystemAudioEnabled(IsDlgButtonChecked(IDC_SETTINGS_SYSTEM_AUDIO) == BST_CHECKED ? 1 : 0));
    if (stopRecordingAtEndOfShow) {
        if (IsDlgButtonChecked(IDC_END_ASK) == BST_CHECKED)
            *stopRecordingAtEndOfShow = 1;
        else if (IsDlgButtonChecked(IDC_END_STOP) == BST_CHECKED)
            *stopRecordingAtEndOfShow = 2;
        else if (IsDlgButtonChecked(IDC_END_KEEP) == BST_CHECKED)
            *stopRecordingAtEndOfShow = 0;
    }

    const CString current = ReadSelectedAudioDevice(recorder);
    // Compared with what the recorder has now, not with what it had when the dialog opened, so an
    // unchanged device causes no call.
    if (chosenDevice != current) {
        CComBSTR name(chosenDevice);
        if (!ADDIN_RECORDER_CALL(recorder, SelectAudioDevice(name))) {
            CString text;
            text.Format(L"Unable to select audio device: %s", static_cast<const wchar_t*>(chosenDevice));
            AddinMessageBoxText(m_hWnd, text, MB_ICONWARNING);
        }
    }
    EndDialog(IDOK);
}

void CSettingsDlg::OnCancel()
{
    if (audioController)
        audioController->StopMonitor(0);
    EndDialog(IDCANCEL);
}

void CSettingsDlg::OnDestroy()
{
    if (audioController) {
        audioController->StopMonitor(0);
        // Done while the child windows still exist, since the controller works with the meter and
        // slider. Clearing the pointer keeps the destructor from deleting it twice.
        delete audioController;
        audioController = nullptr;
    }
    CDialog::OnDestroy();
}

} // namespace Addin
