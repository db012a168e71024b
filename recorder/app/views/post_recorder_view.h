#pragma once
// PostRecorderView: the review page after a recording. It plays the
// recording in the timeline preview with the trim control beneath it, holds
// the presentation's details and ends with Submit or Discard; after a test
// recording it is a reduced preview with a Close button.

#include "recorder/app/pages/page_interfaces.h"
#include "recorder/app/pages/recorder_page_view_base.h"
#include "recorder/app/shared/ovanta_button.h"
#include "recorder/app/shared/ovanta_static_group_box.h"
#include "recorder/app/shared/resize_manager.h"
#include "recorder/app/shared/round_button_with_icon.h"
#include "recorder/app/shared/safe_characters_edit.h"
#include "recorder/app/shared/skinned_slider_ctrl.h"
#include "recorder/app/shared/volume_up_down_png.h"
#include "timeline/preview/timeline_view_ctrl.h"
#include "timeline/trim/timeline_ctrl.h"
#include "timeline/trim/timeline_listener.h"

#include "platform/mfc/combo_box.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/mfc/tooltip_ctrl.h"

#include <memory>

class CPresentation;
class CFinalizeRecordingProgressThread;
class CUsbUploadList;

// The 33 ms position timer of playback.
inline constexpr UINT_PTR kPlaybackTimer = 32869;
inline constexpr UINT kPlaybackTimerMs = 33;
// Three seconds in 100 ns units.
inline constexpr LONGLONG kSkipStep = 30000000;

class PostRecorderView : public RecorderPageViewBase, public ITimelineListener, public IPostRecordingPage {
    DECLARE_DYNAMIC(PostRecorderView)
public:
    PostRecorderView();
    ~PostRecorderView() override;

    // The page's creation function for the page factory.
    static RecorderPageViewBase* Create();

    void OnInitialUpdate() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;

    void LeavePage() override {}

    // Own operations, after the base's.
    // Asks first (except after a test recording), then deletes the
    // recording's files and leaves the page.
    virtual void Discard() override;
    // Checks the trim and the details, stores them and hands the
    // presentation to the uploader, or saves it to the portable drive. A
    // refused check or a failed hand-off keeps the page and the presentation.
    virtual void Submit();

    // IPostRecordingPage: the frame's calls.
    void BuildTimeline() override;
    // The recording has stopped: its timeline is built again.
    void ReloadPreview() override;
    void SetReopened(bool reopened) override { isReopened = reopened; }

    // ITimelineListener
    void OnSeek(LONGLONG time, BOOL force) override;
    bool IsPlaying() override;
    void Play() override;
    void Pause() override;

    // Playback.
    void SetPlayState(int state);
    void PausePlayback(bool onlyIfPlaying);
    void TogglePlayback();
    void SkipBack();
    void SkipForward();
    void UpdatePosition();

    // Trimming.
    void OnTrimming();
    void OnTrimStart();
    void OnTrimEnd();
    void OnTrimReset();

    // Leaves the page for the start page, or hides or closes the recorder.
    void FinishPage();

    // The timeline view's error report: one log line per error.
    static void TimelineViewErrorCallback(void* context, int count, const int* codes, const wchar_t* texts,
                                          const int* severities);

    // The preview when it exists with its window, else null.
    IMoviePreview* GetPreview() const;
    HANDLE GetTimelineReadyEvent() const { return timelineReadyEvent; }
    bool IsPlayTimerRunning() const { return playTimerRunning; }
    int GetPlayState() const { return playState; }
    CTimelineCtrl* GetTrimControl() const { return trimControl.get(); }
    CTimelineViewCOMCtrl& GetTimelineControl() { return timelineCtrl; }
    CToolTipCtrl& GetToolTip() { return toolTip; }
    CResizeManager& GetResizeManager() { return resizeManager; }

    // Set by the frame for a presentation that needs no finalizing.
    bool isReopened = false;

protected:
    // Initial update steps.
    void SetSubmitMode();
    void SetUpResizing();
    void SetUpPlaybackVolume();
    void StartFinalizing();
    // Lets a running finalizing progress end, and waits for it.
    void EndFinalizing();
    void SetUpPreview(const CString& xml);
    void ReportRecordingUsage();
    // The current presentation, or the test presentation after a test recording.
    CPresentation* ReviewedPresentation() const;
    // The recovery list loses the sets of this recording, keeping its files.
    void RemoveOwnRecoverySets();
    void StopPlayTimer();
    void StartPlayTimer();
    // The timeline is released (the view gets an empty text).
    void ReleaseTimeline();

    // Submitting and discarding.
    // The details fields as the presenter may edit them.
    void EnableFields();
    // False when the presenter does not keep the trim as set.
    bool CheckTrim();
    // The sign-in runs when neither a session nor a presenter's name is known.
    bool EnsurePresenterKnown();
    // Asks for a missing title and presenter, or title and profile.
    bool CheckTitleAndProfile();
    void StorePageIntoPresentation();
    // True when the job was queued; the presentation is reset only then.
    bool SubmitToUploader();
    bool SaveToPortable();
    // Moves the listed files onto the drive, saving the manifest after each.
    bool MoveFilesToPortable(CPresentation& presentation);
    // The drive's recordings folder, made when the drive is there; empty
    // while it is not.
    CString PortableRecordingsFolder() const;
    CUsbUploadList& PortableUploadList();
    // The folder of the portable edition's configuration beside the program.
    static CString ProgramPortableRoot();

    LRESULT OnTimelineLoaded(WPARAM wParam, LPARAM lParam);
    void OnTimer(UINT_PTR id);
    void OnSize(UINT type, int cx, int cy);
    BOOL OnEraseBkgnd(CDC* dc);
    LRESULT OnNcHitTest(CPoint point);
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind);
    void OnTitleChanged();
    void OnDescriptionChanged();
    void OnProfileSelected();
    void OnFolderSelected();
    void OnCaptioningSelected();
    void OnOk();
    void OnCancel();
    DECLARE_MESSAGE_MAP()

    // Controls of the template.
    COvantaButton playPauseButton;
    COvantaButton skipBackButton;
    COvantaButton skipForwardButton;
    COvantaButton trimStartButton;
    COvantaButton trimResetButton;
    COvantaButton trimEndButton;
    CRoundButtonWithIconSideBySide trimmingButton;
    CVolumeUpDownPng volumePicture;
    CSkinnedSliderCtrl volumeSlider;
    OvantaStaticGroupBox detailsGroup;
    CComboBox profileCombo;
    CSafeCharactersEdit presenterEdit;
    CSafeCharactersEdit titleEdit;
    CSafeCharactersEdit descriptionEdit;
    CComboBox folderCombo;
    CComboBox captioningCombo;
    CRoundButtonWithIcon submitButton;
    CRoundButtonWithIconSideBySide discardButton;

    CTimelineViewCOMCtrl timelineCtrl;
    std::unique_ptr<CTimelineCtrl> trimControl;
    CResizeManager resizeManager;
    CToolTipCtrl toolTip;
    CBrush staticBrush;
    bool playTimerRunning = false;
    bool partialWarningShown = false;
    HANDLE timelineReadyEvent = nullptr;
    // Kept until it ended: its dialog knows this page.
    CFinalizeRecordingProgressThread* finalizeThread = nullptr;
    HACCEL accelerators = nullptr;
    int playState = 0;
    bool portable = false;
    // The portable drive: the folder of the portable edition's
    // configuration, known when the page is made (the drive may go later).
    CString portableRoot = ProgramPortableRoot();
    // The list saved recordings are added to; null: the process's list.
    CUsbUploadList* portableList = nullptr;
};
