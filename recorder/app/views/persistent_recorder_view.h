#pragma once
// The recording page: the elapsed time, Pause (or Resume) and Stop, the
// microphone's level and volume with the automatic gain picture, and the
// free space of the recordings drive.

#include "recorder/app/pages/page_interfaces.h"
#include "recorder/app/pages/recorder_page_view_base.h"
#include "recorder/app/shared/ovanta_button.h"
#include "recorder/app/shared/reflected_text_ctrl.h"
#include "recorder/app/shared/skinned_slider_ctrl.h"
#include "recording/audio/audio_controller.h"

#include "foundation/controls/audio_monitor.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/mfc/tooltip_ctrl.h"

#include <vector>

class COvantaAudioMonitor;

class PersistentRecorderView : public RecorderPageViewBase,
                               public IAudioDeviceChangeNotificationDelegate,
                               public IRecordingPage {
    DECLARE_DYNAMIC(PersistentRecorderView)
public:
    PersistentRecorderView();
    ~PersistentRecorderView() override;

    void OnInitialUpdate() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnActivateView(BOOL activate, CView* activateView, CView* deactivateView) override;

    void LeavePage() override;
    void OnRecordingSpaceInfo(int usedMiB, int freeMiB) override;

    void OnDeviceIndexChanged(int oldIndex, int newIndex) override;
    void OnDeviceRemoved(int index) override;
    void OnDeviceAdded() override;

    void SetRecordingState(int state) override;
    void SetPauseButtonState(int state) override;
    void SetElapsedTime(const CString& text) override;
    bool EnterRecordingState() override;
    bool WasInRecordingState() override;
    void FitToWindow() override;
    RECT PlaceOffRecordedDisplay(const RECT& recordedDisplay, const RECT& windowRect) override;

    // Pause and Stop centred under the elapsed time, drawn at scale.
    void LayoutButtons(double scale);
    // The client area without the visible, non-transparent children.
    void RebuildBackgroundRegion();

    CReflectedTextCtrl elapsedTime;
    COvantaButton pauseButton;
    COvantaButton stopButton;
    CSkinnedSliderCtrl volumeSlider;

    CToolTipCtrl toolTip;
    CBrush buttonBrush;
    HBRUSH nullBrush = nullptr;
    CString elapsedText = L"00:00:00";
    CAudioMonitor freeSpaceGauge;
    std::vector<HWND> childWindows;
    HRGN backgroundRegion = nullptr;
    int recordingState = 0;
    bool layoutDone = false;
    bool isPortable = false;
    // The capture runs (the countdown is over).
    bool inRecordingState = false;
    COvantaAudioMonitor* levelMeter = nullptr;   // the controller's
    BYTE meterGainFlags[2] = {0, 1};

protected:
    void DoDataExchange(CDataExchange* dx) override;

    void OnPauseClicked();
    void OnStopClicked();
    LRESULT OnDisplayChangeMessage(WPARAM wParam, LPARAM lParam);
    void OnPaint();
    BOOL OnEraseBkgnd(CDC* dc);
    void OnSize(UINT type, int cx, int cy);
    HBRUSH OnCtlColor(CDC* dc, CWnd* window, UINT ctlColor);
    void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    bool GainOffered() const;
    void SetTip(CWnd& control, const CString& text);
    void SetFrameText(const CString& text);
    void ShowPicture(int id, bool shown);

    std::vector<HBITMAP> m_bitmaps;
};

RecorderPageViewBase* CreatePersistentRecorderView();

// Where the frame goes while it records: with more than one monitor and the
// frame over the recorded display, centred on the first other monitor (the
// first of all when every one equals the recorded display); else where it is.
RECT PlaceOffRecordedDisplay(const RECT& recordedDisplay, const RECT& frameWindow);
RECT PlaceOffRecordedDisplay(const RECT& recordedDisplay, const RECT& frameWindow, const std::vector<RECT>& monitors);
