/*
 * Lets the presenter choose how a show is recorded and applies the choices to the recorder on the
 * way out. OnInitDialog reads the recorder's state into the controls and creates the level meter;
 * the handlers then keep the chosen device, the slider and the auto-adjust button in step. Both
 * buttons, Enter and Esc pass through WrapUp before EndDialog, since it reads check boxes that
 * need a living window. Device and system audio wait until then, but automatic gain is switched at
 * once.
 */
#include "addin/record_confirmation_dlg.h"

#include "addin/audio_device_choice.h"
#include "addin/format_message_text.h"

#include "foundation/util/window_utils.h"
#include "platform/mfc/data_exchange.h"
#include "platform/mfc/win_app.h"
#include "platform/win32/resources.h"
#include "platform/ui/input.h"
#include "platform/ui/messages.h"
#include "platform/ui/pictures.h"
#include "platform/ui/styles.h"
#include "platform/ui/sys_colors.h"
#include "recording/audio/audio_controller.h"
#include "recording/audio/audio_messages.h"
#include "recording/audio/ovanta_audio_monitor.h"

namespace Addin {

namespace {

// The message map stores the address of this variable, not its value, so it must be a named object
// that outlives the map.
const UINT kWaveSoundError = WaveSoundErrorMessage();

} // namespace

BEGIN_MESSAGE_MAP(CRecordConfirmationDlg, CDialog)
    ON_WM_CREATE()
    ON_BN_CLICKED(IDC_CONFIRM_RECORD, &CRecordConfirmationDlg::OnRecord)
    ON_BN_CLICKED(IDC_CONFIRM_DO_NOT_RECORD, &CRecordConfirmationDlg::OnDoNotRecord)
    ON_BN_CLICKED(IDC_AUTO_ADJUST, &CRecordConfirmationDlg::OnAutoAdjust)
    ON_CBN_SELCHANGE(IDC_AUDIO_DEVICE, &CRecordConfirmationDlg::OnSelChangeAudioDevice)
    ON_MESSAGE(WM_RECORDER_STATE_CHANGED, &CRecordConfirmationDlg::OnRecorderStateChanged)
    ON_REGISTERED_MESSAGE(kWaveSoundError, &CRecordConfirmationDlg::OnSoundDevError)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CRecordConfirmationDlg::CRecordConfirmationDlg(IOvantaRecorder* recorder, int autoRecord, CWnd* parent)
    : CDialog(IDD, parent), autoRecord(autoRecord), recorder(recorder)
{
}

CRecordConfirmationDlg::~CRecordConfirmationDlg()
{
    // Normally null by now, because OnDestroy deletes the controller with the window; this covers
    // a controller still held when no such message came.
    delete audioController;
}

int CRecordConfirmationDlg::OnCreate(LPCREATESTRUCT create)
{
    return CDialog::OnCreate(create);
}

void CRecordConfirmationDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    // The first exchange attaches these members to their windows. Until then they have no handle
    // and cannot be used.
    DDX_Control(dx, IDC_AUDIO_DEVICE, deviceList);
    DDX_Control(dx, IDC_VOLUME_SLIDER, volumeSlider);
    DDX_Control(dx, IDC_AUTO_ADJUST, autoAdjustButton);
}

BOOL CRecordConfirmationDlg::OnInitDialog()
{
    ADDIN_TRACE(L"");
    // The base call runs DoDataExchange, so the list, slider and button are usable only after it.
    const BOOL result = CDialog::OnInitDialog();

    // Above the slide show, with the add-in's icon.
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (HICON icon = ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(IDI_ADDIN)))
        SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));

    CheckDlgButton(IDC_CONFIRM_AUTO_RECORD, autoRecord ? BST_CHECKED : BST_UNCHECKED);

    // The computer's sound; an answer that cannot be had counts as unsupported.
    LONG supported = 0;
    LONG enabled = 0;
    // True only if both calls succeed and support is nonzero. Supported 1 with enabled 0 gives a
    // clear but usable box; supported 0 skips the second call, disables the box and keeps WrapUp
    // from writing the setting.
    systemAudioKnown = ADDIN_RECORDER_CALL(recorder, IsSystemAudioSupported(&supported)) && supported &&
                       ADDIN_RECORDER_CALL(recorder, GetSystemAudioEnabled(&enabled));
    CheckDlgButton(IDC_CONFIRM_SYSTEM_AUDIO, systemAudioKnown && enabled == 1 ? BST_CHECKED : BST_UNCHECKED);
    if (!systemAudioKnown)
        GetDlgItem(IDC_CONFIRM_SYSTEM_AUDIO)->EnableWindow(FALSE);

    audioController = new AudioController;
    audioController->Create(this, nullptr);

    ADDIN_TRACE(L"calling iface->GetSelectedAudioDevice");
    const CString selected = ReadSelectedAudioDevice(recorder);
    const int index = FillAudioDeviceList(recorder, deviceList, selected);
    if (index != -1 && selected != kNoAudioDevice)
        chosenDevice = selected;
    ADDIN_TRACE(FormatMessageText(L"opening %1", selected));

    CWnd* placeholder = GetDlgItem(IDC_LEVEL_PLACEHOLDER);
    const RECT meterRect = placeholder ? GetChildWindowRect(m_hWnd, placeholder->m_hWnd) : RECT{};
    // The meter is created at run time in the placeholder's rectangle, or in an all-zero one if
    // the placeholder is absent. The result may be null, hence the check before it is moved.
    COvantaAudioMonitor* meter = audioController->CreateAudioMonitor(index, IDC_LEVEL_METER, meterRect, &volumeSlider,
                                                                     ::GetSysColor(COLOR_BTNFACE));
    // Must come before ShowAutoAdjustLook, which registers no tip while the tooltip has no window.
    tooltip.Create(this);

    // The auto-adjust button takes the place left of the meter and the slider.
    LONG available = 0;
    LONG gainOn = 0;
    gainAvailable = ADDIN_RECORDER_CALL(recorder, GetAutomaticGainControlFeatureAvailable(&available)) && available &&
                    ADDIN_RECORDER_CALL(recorder, GetAutomaticGainControlEnabled(&gainOn));
    if (gainAvailable) {
        AdjustChildWindowRect(m_hWnd, volumeSlider.m_hWnd, 51, 0, 0, 0);
        if (meter)
            AdjustChildWindowRect(m_hWnd, meter->m_hWnd, 50, 0, 0, 0);
        if (placeholder)
            placeholder->ShowWindow(SW_HIDE);
        ShowAutoAdjustLook(gainOn != 0);
        autoAdjustButton.SizeToImage();
        autoAdjustButton.ShowWindow(SW_SHOW);
    }

    tooltip.Activate(TRUE);
    // A slide show may have hidden the pointer.
    ::ShowCursor(TRUE);
    return result;
}

BOOL CRecordConfirmationDlg::PreTranslateMessage(MSG* msg)
{
    // The tooltip sees the button's mouse messages only through this relay. Messages can arrive
    // before the tooltip is created, so its handle is tested.
    if (tooltip.m_hWnd)
        tooltip.RelayEvent(msg);
    return CDialog::PreTranslateMessage(msg);
}

void CRecordConfirmationDlg::OnOK()
{
    OnRecord();
}

void CRecordConfirmationDlg::OnRecord()
{
    WrapUp();
    EndDialog(IDOK);
}

void CRecordConfirmationDlg::OnDoNotRecord()
{
    WrapUp();
    EndDialog(IDCANCEL);
}

void CRecordConfirmationDlg::OnCancel()
{
    OnDoNotRecord();
}

void CRecordConfirmationDlg::WrapUp()
{
    if (audioController)
        audioController->StopMonitor(0);
    const CString current = ReadSelectedAudioDevice(recorder);
    // The recorder is asked again here, so an unchanged device causes no call. A failed selection
    // only shows a warning: the remaining settings are still applied and the dialog closes with
    // the same result.
    if (chosenDevice != current) {
        ADDIN_TRACE(FormatMessageText(L"calling iface->SelectAudioDevice(%1)", chosenDevice));
        CComBSTR name(chosenDevice);
        if (!ADDIN_RECORDER_CALL(recorder, SelectAudioDevice(name))) {
            CString text;
            text.Format(L"Unable to select audio device: %s", static_cast<const wchar_t*>(chosenDevice));
            AddinMessageBoxText(m_hWnd, text, MB_ICONWARNING);
        }
    }
    // Stored on both ways out, so declining this show can still change the setting for later ones.
    autoRecord = IsDlgButtonChecked(IDC_CONFIRM_AUTO_RECORD) == BST_CHECKED ? 1 : 0;
    // A setting that could not be read is not written back.
    if (systemAudioKnown)
        ADDIN_RECORDER_CALL(recorder,
                            SetSystemAudioEnabled(IsDlgButtonChecked(IDC_CONFIRM_SYSTEM_AUDIO) == BST_CHECKED ? 1 : 0));
}

void CRecordConfirmationDlg::OnSelChangeAudioDevice()
{
    CString text;
    const int index = deviceList.GetCurSel();
    if (index != CB_ERR)
        deviceList.GetLBText(index, text);
    // Picking the device already chosen, or the entry that stands for no device, changes neither
    // the choice nor the meter. With "Mic A" chosen, picking "Mic A" returns here and "Mic B" goes
    // on.
    if (text == chosenDevice || text == kNoAudioDevice)
        return;
    if (index != -1)
        chosenDevice = text;
    if (!audioController)
        return;
    audioController->AttachVolumeSlider(&volumeSlider, index);
    audioController->ChangeMonitorDevice(0, index);
    LONG gainOn = 0;
    if (gainAvailable && !ADDIN_RECORDER_CALL(recorder, GetAutomaticGainControlEnabled(&gainOn)))
        AutoAdjustUnavailable();
    // Gain 1 locks the slider and gain 0 frees it. After a failed call gainAvailable has just
    // become false, so the slider is freed whatever gainOn holds.
    volumeSlider.EnableWindow(!(gainAvailable && gainOn));
}

void CRecordConfirmationDlg::OnAutoAdjust()
{
    LONG gainOn = 0;
    // The new value is the opposite of what the recorder reports now, not of what the button
    // shows. The look is not changed here; that happens when the state message arrives.
    if (!ADDIN_RECORDER_CALL(recorder, GetAutomaticGainControlEnabled(&gainOn)) ||
        !ADDIN_RECORDER_CALL(recorder, SetAutomaticGainControlEnabled(gainOn ? 0 : 1)))
        AutoAdjustUnavailable();
}

LRESULT CRecordConfirmationDlg::OnRecorderStateChanged(WPARAM, LPARAM)
{
    // The message's parameters are ignored and the gain is read afresh, so repeated messages do no
    // harm.
    RefreshAutoAdjustButton();
    return 0;
}

void CRecordConfirmationDlg::RefreshAutoAdjustButton()
{
    if (!gainAvailable)
        return;
    LONG gainOn = 0;
    if (!ADDIN_RECORDER_CALL(recorder, GetAutomaticGainControlEnabled(&gainOn))) {
        AutoAdjustUnavailable();
        // Leaving here keeps the slider enabled and the button hidden, as AutoAdjustUnavailable
        // has just set them.
        return;
    }
    volumeSlider.EnableWindow(!gainOn);
    ShowAutoAdjustLook(gainOn != 0);
    autoAdjustButton.Invalidate();
}

void CRecordConfirmationDlg::ShowAutoAdjustLook(bool gainOn)
{
    const AutoAdjustLook look = AutoAdjustLookFor(gainOn);
    autoAdjustButton.SetImages(look.normal, look.hover, look.pressed, look.disabled);
    if (!tooltip.m_hWnd)
        return;
    TTTOOLINFOW info{};
    // The lookup only tells whether the button already has a tip: the first call adds one, later
    // calls replace its text rather than adding a second.
    if (tooltip.GetToolInfo(info, &autoAdjustButton))
        tooltip.UpdateTipText(look.tip, &autoAdjustButton);
    else
        tooltip.AddTool(&autoAdjustButton, look.tip);
}

void CRecordConfirmationDlg::AutoAdjustUnavailable()
{
    // Stays false for the rest of the dialog's life, so later state messages no longer touch the
    // button or the slider.
    gainAvailable = false;
    autoAdjustButton.ShowWindow(SW_HIDE);
    volumeSlider.EnableWindow(TRUE);
}

LRESULT CRecordConfirmationDlg::OnSoundDevError(WPARAM, LPARAM)
{
    ADDIN_TRACE(L"");
    if (audioController) {
        // The device list is renewed before the monitor is stopped and restarted. The combo box
        // and chosenDevice stay as they were.
        audioController->RefreshDevices();
        audioController->AttachVolumeSlider(&volumeSlider, -1);
        audioController->StopMonitor(0);
        audioController->RestartMonitor(0);
    }
    return 0;
}

void CRecordConfirmationDlg::OnDestroy()
{
    // Also covers a window destroyed without WrapUp. The controller goes while the dialog's handle
    // still exists, and the null keeps the destructor from deleting it twice.
    if (audioController) {
        audioController->StopMonitor(0);
        delete audioController;
        audioController = nullptr;
    }
    CDialog::OnDestroy();
}

} // namespace Addin
