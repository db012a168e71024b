#pragma once
// The add-in's options: the recorder's two hotkeys, microphone, automatic
// gain and computer sound, kept by the recorder; and the add-in's own
// Record-toggle memory and end-of-show choice, through the caller's integers.

#include "addin/resources/addin_resource_ids.h"

#include "foundation/settings/hotkey_setting.h"
#include "platform/com/comptr.h"
#include "platform/mfc/combo_box.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/tooltip_ctrl.h"
#include "platform/win32/cstring.h"
#include "recorder/app/automation/ovanta_recorder_automation.h"
#include "recorder/app/shared/ovanta_button.h"
#include "recording/audio/audio_mixer_slider.h"

class AudioController;

namespace Addin {

class CSettingsDlg : public CDialog {
public:
    enum { IDD = IDD_ADDIN_SETTINGS };

    // The two integers are read at initialisation and written on IDOK only:
    // autoRecordEachTimePptStarts 0 or 1, stopRecordingAtEndOfShow 0 keep
    // recording, 1 ask, 2 stop (left as it was when no choice is checked).
    CSettingsDlg(IOvantaRecorder* recorder, int* autoRecordEachTimePptStarts, int* stopRecordingAtEndOfShow,
                 CWnd* parent = nullptr);
    ~CSettingsDlg() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnOK() override;
    void OnCancel() override;

    // The device the recorder is told of on IDOK; "(none)" or index -1
    // leaves it as it was.
    void SetAudioDevice(int index, const CString& name);

    int* autoRecordEachTimePptStarts;
    int* stopRecordingAtEndOfShow;
    CString chosenDevice;
    // Byte 0: the recorder's automatic gain is on; byte 1: it is not
    // available. The level meter reads them.
    BYTE gainFlags[2] = {1, 1};

    AudioController* GetAudioController() const { return audioController; }
    QVXAudioMixerSlider& GetVolumeSlider() { return volumeSlider; }
    COvantaButton& GetAutoAdjustButton() { return autoAdjustButton; }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    int OnCreate(LPCREATESTRUCT create);
    void OnAutoAdjust();
    void OnSelChangeRecordKey();
    void OnSelChangeStopKey();
    void OnSelChangeAudioDevice();
    LRESULT OnRecorderStateChanged(WPARAM wParam, LPARAM lParam);
    LRESULT OnSoundDevError(WPARAM wParam, LPARAM lParam);
    void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    // The three modifier boxes of a key list are enabled unless it shows string 170.
    void ApplyNoKeyRule(int listId, int ctrlId, int shiftId, int altId);
    // A hotkey from its three boxes and list (an index outside 0..47 becomes 47).
    HotkeySetting ReadHotkey(int listId, int ctrlId, int shiftId, int altId, int identifier) const;
    void ShowHotkey(const HotkeySetting& setting, int listId, int ctrlId, int shiftId, int altId);
    void RefreshGainFlags();
    void RefreshAutoAdjustButton();
    // A gain call failed: the button goes and the slider is the presenter's.
    void AutoAdjustUnavailable();

    CComPtr<IOvantaRecorder> recorder;
    AudioController* audioController = nullptr;
    CComboBox recordKeyList;
    CComboBox stopKeyList;
    CComboBox deviceList;
    QVXAudioMixerSlider volumeSlider;
    COvantaButton autoAdjustButton;
    CToolTipCtrl tooltip;
    CString noKeyText;
    bool gainAvailable = false;
    // The recorder answered whether it records the computer's sound.
    bool systemAudioKnown = false;
};

} // namespace Addin
