#pragma once
// The question asked before a slide show is recorded: record or not, which
// microphone with its live level and volume, the recorder's automatic gain,
// the computer's own sound, and whether the next shows are recorded too.

#include "addin/resources/addin_resource_ids.h"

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

class CRecordConfirmationDlg : public CDialog {
public:
    enum { IDD = IDD_RECORD_CONFIRMATION };

    // recorder: one reference is held while the dialog lives. autoRecord:
    // the Record toggle at first. The result is IDOK (record) or IDCANCEL.
    CRecordConfirmationDlg(IOvantaRecorder* recorder, int autoRecord, CWnd* parent = nullptr);
    ~CRecordConfirmationDlg() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    // Enter: as "Record".
    void OnOK() override;
    // IDCANCEL and Esc: the choices are applied as by "Do not record".
    void OnCancel() override;

    // After the dialog: check box 367.
    int autoRecord;
    // The input the presenter chose, or the one the recorder had selected.
    CString chosenDevice;

    AudioController* GetAudioController() const { return audioController; }
    QVXAudioMixerSlider& GetVolumeSlider() { return volumeSlider; }
    COvantaButton& GetAutoAdjustButton() { return autoAdjustButton; }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    int OnCreate(LPCREATESTRUCT create);
    void OnRecord();
    void OnDoNotRecord();
    void OnAutoAdjust();
    void OnSelChangeAudioDevice();
    LRESULT OnRecorderStateChanged(WPARAM wParam, LPARAM lParam);
    LRESULT OnSoundDevError(WPARAM wParam, LPARAM lParam);
    void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    // Stops the meter and applies the device, the toggle and the system sound.
    void WrapUp();
    // Button 107's look and tip and the slider's state from the recorder's gain.
    void RefreshAutoAdjustButton();
    void ShowAutoAdjustLook(bool gainOn);
    // A gain call failed: the button goes and the slider is the presenter's.
    void AutoAdjustUnavailable();

    CComPtr<IOvantaRecorder> recorder;
    AudioController* audioController = nullptr;
    CComboBox deviceList;
    QVXAudioMixerSlider volumeSlider;
    COvantaButton autoAdjustButton;
    CToolTipCtrl tooltip;
    bool gainAvailable = false;
    // The recorder answered whether it records the computer's sound.
    bool systemAudioKnown = false;
};

} // namespace Addin
