#pragma once
// The start page: the presentation's details, the picture of the display to
// record, the microphone's level and volume with the automatic gain switch,
// and Test and Record with their disk-space rules.

#include "recorder/app/dialogs/desktop_image.h"
#include "recorder/app/pages/page_interfaces.h"
#include "recorder/app/pages/recorder_page_view_base.h"
#include "recorder/app/shared/ovanta_button.h"
#include "recorder/app/shared/ovanta_static_group_box.h"
#include "recorder/app/shared/safe_characters_edit.h"
#include "recorder/app/shared/skinned_slider_ctrl.h"
#include "recording/audio/audio_controller.h"

#include "foundation/util/html_help.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/mfc/tooltip_ctrl.h"

class COvantaAudioMonitor;

// At or below this many MiB free a recording does not start; below
// kLowSpaceMiB it starts after a warning.
inline constexpr int kTooLittleSpaceMiB = 600;
inline constexpr int kLowSpaceMiB = 2048;

class PrerecorderView : public RecorderPageViewBase,
                        public IAudioDeviceChangeNotificationDelegate,
                        public IStartPage {
    DECLARE_DYNAMIC(PrerecorderView)
public:
    PrerecorderView();
    ~PrerecorderView() override;

    void OnInitialUpdate() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnActivateView(BOOL activate, CView* activateView, CView* deactivateView) override;

    void LeavePage() override;
    void OnRecordingSpaceInfo(int usedMiB, int freeMiB) override;

    void OnDeviceIndexChanged(int oldIndex, int newIndex) override;
    void OnDeviceRemoved(int index) override;
    void OnDeviceAdded() override;

    void ShowAudioDevice(int index) override;
    void ShowSelectedDisplay() override;
    void UpdateGainButton() override;
    void SetCameraPath(const CString& path) override;
    void StopCameraPreview() override;
    void StopFirstMeter() override;

    // The monitors, the picture's selection and the preferred display.
    void SetUpDisplayChoice();
    // The disk-space rules, then the frame starts the recording.
    void StartRecording(bool test);
    void OnGainButton();

    OvantaStaticGroupBox detailsGroup;
    OvantaStaticGroupBox previewGroup;
    OvantaStaticGroupBox audioGroup;
    CSafeCharactersEdit presenterEdit;
    CSafeCharactersEdit titleEdit;
    CSafeCharactersEdit descriptionEdit;
    CDesktopImage desktopImage;
    COvantaButton gainButton;
    COvantaButton testButton;
    COvantaButton recordButton;
    CSkinnedSliderCtrl volumeSlider;

    CToolTipCtrl toolTip;
    COvantaAudioMonitor* levelMeter = nullptr;   // the controller's
    bool gainOn = true;
    int freeSpaceMiB = 0;
    CBrush staticBrush;
    COLORREF staticBackground = 0xE8E8E8;
    UINT_PTR desktopTimer = 0;
    QVXHtmlHelp helpHolder;
    // The level meter's two bytes: automatic gain on; automatic gain not offered.
    BYTE meterGainFlags[2] = {0, 1};

protected:
    void DoDataExchange(CDataExchange* dx) override;

    void OnRecordClicked();
    void OnTestClicked();
    void OnMonitorSelectorClicked();
    void OnProfileChanged();
    void OnFolderChanged();
    void OnCaptioningChanged();
    void OnTitleUpdated();
    void OnDescriptionUpdated();
    void OnUploadMedia();
    LRESULT OnDisplayChangeMessage(WPARAM wParam, LPARAM lParam);
    LRESULT OnInitMenuPopupMessage(WPARAM wParam, LPARAM lParam);
    void OnSize(UINT type, int cx, int cy);
    BOOL OnEraseBkgnd(CDC* dc);
    HBRUSH OnCtlColor(CDC* dc, CWnd* window, UINT ctlColor);
    void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    bool GainOffered() const;
    // The meter's bytes from the frame's pair and gainOn.
    void SyncMeterGainFlags();
    void SetSliderToMiddle();
    // The switch's pictures and tip for gainOn.
    void ShowGainState();
    void LayoutRecordButtons();
    void SetTip(CWnd& control, const CString& text);
    void StopMeter();
    void RestartMeter();

    HBITMAP m_microphoneBitmap = nullptr;
};

RecorderPageViewBase* CreatePrerecorderView();
