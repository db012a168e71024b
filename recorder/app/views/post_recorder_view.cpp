// The post-recording page: construction, initial update, layout, the
// background, the details fields and the usage report of a recording.

#include "recorder/app/views/post_recorder_view.h"

#include "recorder/app/dialogs/finalize_progress_dlg.h"
#include "recorder/app/pages/page_fields_helper.h"
#include "recorder/app/pages/presenter_name.h"
#include "recorder/app/shared/gripper.h"
#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/app/views/post_recorder_resources.h"
#include "recorder/app/views/recording_pause_counter.h"
#include "foundation/controls/mem_dc.h"
#include "foundation/presentation/presentation.h"
#include "foundation/settings/app_locations.h"
#include "foundation/util/usage_data.h"
#include "foundation/util/window_utils.h"
#include "recording/audio/audio_mixer.h"
#include "recording/audio/audio_mixer_base.h"

#include "platform/mfc/dc.h"
#include "platform/win32/sync.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <chrono>

namespace {

log4cxx::LoggerPtr PostRecorderViewLog() { return log4cxx::Logger::getLogger("PostRecorderView"); }

constexpr UINT kAcceleratorTable = 128;
constexpr COLORREF kStaticColour = 0xE8E8E8;
constexpr COLORREF kVolumeBackground = 0xBEBEBE;
// How much shorter the page of a test recording is at 96 dots per inch.
constexpr int kTestRecordingShortening = 160;
constexpr int kRoundButtonRadius = 5;

void SetColour(Gdiplus::SolidBrush& brush, COLORREF colour)
{
    Gdiplus::Color argb;
    argb.SetFromCOLORREF(colour);
    brush.SetColor(argb);
}

// Moves a window's bottom edge up by delta pixels.
void MakeShorter(CWnd* window, int delta)
{
    if (!window || !window->GetSafeHwnd())
        return;
    CRect rect;
    window->GetWindowRect(&rect);
    window->SetWindowPos(nullptr, 0, 0, rect.Width(), std::max(0, rect.Height() - delta),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

IMPLEMENT_DYNAMIC(PostRecorderView, RecorderPageViewBase)

BEGIN_MESSAGE_MAP(PostRecorderView, RecorderPageViewBase)
    ON_BN_CLICKED(IDC_POST_PLAY_PAUSE, &PostRecorderView::TogglePlayback)
    ON_BN_DOUBLECLICKED(IDC_POST_PLAY_PAUSE, &PostRecorderView::TogglePlayback)
    ON_BN_CLICKED(IDC_POST_SKIP_BACK, &PostRecorderView::SkipBack)
    ON_BN_CLICKED(IDC_POST_SKIP_FORWARD, &PostRecorderView::SkipForward)
    ON_BN_CLICKED(IDC_POST_TRIM_START, &PostRecorderView::OnTrimStart)
    ON_BN_CLICKED(IDC_POST_TRIM_END, &PostRecorderView::OnTrimEnd)
    ON_BN_CLICKED(IDC_POST_TRIM_RESET, &PostRecorderView::OnTrimReset)
    ON_BN_CLICKED(IDC_POST_TRIMMING, &PostRecorderView::OnTrimming)
    ON_EN_CHANGE(kIdTitleEdit, &PostRecorderView::OnTitleChanged)
    ON_EN_CHANGE(kIdDescriptionEdit, &PostRecorderView::OnDescriptionChanged)
    ON_CBN_SELCHANGE(kIdProfileCombo, &PostRecorderView::OnProfileSelected)
    ON_CBN_SELCHANGE(kIdFolderCombo, &PostRecorderView::OnFolderSelected)
    ON_CBN_SELCHANGE(kIdCaptioningCombo, &PostRecorderView::OnCaptioningSelected)
    ON_COMMAND(IDOK, &PostRecorderView::OnOk)
    ON_COMMAND(IDCANCEL, &PostRecorderView::OnCancel)
    ON_MESSAGE(WM_TIMELINE_LOADED, &PostRecorderView::OnTimelineLoaded)
    ON_WM_TIMER()
    ON_WM_SIZE()
    ON_WM_ERASEBKGND()
    ON_WM_NCHITTEST()
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

PostRecorderView::PostRecorderView()
    : RecorderPageViewBase((RegisterPostRecorderResources(), IDD_POST_RECORDER)),
      trimmingButton(IDB_POST_TRIMMING_ICON, IDB_POST_TRIMMING_ICON_DISABLED),
      submitButton(IDB_POST_SUBMIT_ICON, IDB_POST_SUBMIT_ICON),
      discardButton(IDB_POST_DISCARD_ICON, IDB_POST_DISCARD_ICON),
      resizeManager(this),
      portable(IsPortableMode())
{
    accelerators = ::LoadAccelerators(AfxGetResourceHandle(), MAKEINTRESOURCE(kAcceleratorTable));
    timelineReadyEvent = ::CreateEvent(nullptr, FALSE, FALSE, nullptr);
    staticBrush.CreateSolidBrush(kStaticColour);
    if (CTimelineView* view = timelineCtrl.GetView()) {
        view->m_errorCallback = &PostRecorderView::TimelineViewErrorCallback;
        view->m_errorContext = nullptr;
    }
}

PostRecorderView::~PostRecorderView()
{
    EndFinalizing();
    if (timelineReadyEvent)
        ::CloseHandle(timelineReadyEvent);
    if (accelerators)
        ::DestroyAcceleratorTable(accelerators);
    if (toolTip.GetSafeHwnd())
        toolTip.DestroyWindow();
    trimControl.reset();
}

RecorderPageViewBase* PostRecorderView::Create() { return new PostRecorderView(); }

void PostRecorderView::OnInitialUpdate()
{
    RecorderPageViewBase::OnInitialUpdate();
    // The frame takes the page's size.
    if (CFrameWnd* frame = GetParentFrame(); frame && frame->GetSafeHwnd()) {
        CRect page(0, 0, kPostRecorderWidthDlu, kPostRecorderHeightDlu);
        ::MapDialogRect(m_hWnd, &page);
        // A frame style the frame changed just before takes effect first.
        frame->SetWindowPos(nullptr, 0, 0, 0, 0,
                            SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        frame->RecalcLayout();
        CRect frameRect;
        CRect viewRect;
        frame->GetWindowRect(&frameRect);
        GetWindowRect(&viewRect);
        frame->SetWindowPos(nullptr, 0, 0, page.Width() + frameRect.Width() - viewRect.Width(),
                            page.Height() + frameRect.Height() - viewRect.Height(),
                            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        frame->RecalcLayout();
    }

    PageFieldsHelper::SetTextLimits(this);

    if (isTestRecording) {
        CClientDC dc(this);
        const int dpi = ::GetDeviceCaps(dc.GetSafeHdc(), LOGPIXELSY);
        const int delta = static_cast<int>(static_cast<double>(dpi) / 96.0 * kTestRecordingShortening);
        MakeShorter(this, delta);
        MakeShorter(GetParentFrame(), delta);

    }

    playPauseButton.SubclassDlgItem(IDC_POST_PLAY_PAUSE, this);
    skipBackButton.SubclassDlgItem(IDC_POST_SKIP_BACK, this);
    skipForwardButton.SubclassDlgItem(IDC_POST_SKIP_FORWARD, this);
    trimStartButton.SubclassDlgItem(IDC_POST_TRIM_START, this);
    trimResetButton.SubclassDlgItem(IDC_POST_TRIM_RESET, this);
    trimEndButton.SubclassDlgItem(IDC_POST_TRIM_END, this);
    trimmingButton.SubclassDlgItem(IDC_POST_TRIMMING, this);
    volumePicture.SubclassDlgItem(IDC_POST_VOLUME_PICTURE, this);
    volumeSlider.SubclassDlgItem(IDC_POST_VOLUME_SLIDER, this);
    detailsGroup.SubclassDlgItem(IDC_POST_DETAILS_GROUP, this);
    profileCombo.SubclassDlgItem(kIdProfileCombo, this);
    presenterEdit.SubclassDlgItem(kIdPresenterEdit, this);
    titleEdit.SubclassDlgItem(kIdTitleEdit, this);
    descriptionEdit.SubclassDlgItem(kIdDescriptionEdit, this);
    folderCombo.SubclassDlgItem(kIdFolderCombo, this);
    captioningCombo.SubclassDlgItem(kIdCaptioningCombo, this);
    submitButton.SubclassDlgItem(IDOK, this);
    discardButton.SubclassDlgItem(IDCANCEL, this);

    for (CRoundButtonWithIcon* button : {static_cast<CRoundButtonWithIcon*>(&submitButton),
                                         static_cast<CRoundButtonWithIcon*>(&discardButton),
                                         static_cast<CRoundButtonWithIcon*>(&trimmingButton)}) {
        button->SetColors(0xBEBEBE, 0x8E8E8E, 0xFFFFFF, 0x646464);
        CRect client;
        button->GetClientRect(&client);
        button->BuildShapePath(client.left, client.top, client.right, client.bottom, kRoundButtonRadius);
    }

    if (toolTip.GetSafeHwnd())
        toolTip.DestroyWindow();
    toolTip.Create(this);
    toolTip.AddTool(&playPauseButton, IDS_POST_TIP_PLAY);
    toolTip.AddTool(&skipBackButton, IDS_POST_TIP_BACK);
    toolTip.AddTool(&skipForwardButton, IDS_POST_TIP_FORWARD);
    toolTip.AddTool(&trimStartButton, IDS_POST_TIP_START);
    toolTip.AddTool(&trimResetButton, IDS_POST_TIP_RESET);
    toolTip.AddTool(&trimEndButton, IDS_POST_TIP_END);
    toolTip.AddTool(&trimmingButton, IDS_POST_TIP_TRIMMING);
    SetSubmitMode();
    toolTip.AddTool(&discardButton, isTestRecording ? IDS_POST_CLOSE : IDS_POST_TIP_DISCARD);
    toolTip.Activate(TRUE);

    // The Close button only lends its place.
    CRect closeRect;
    if (CWnd* close = GetDlgItem(IDC_POST_CLOSE)) {
        close->GetWindowRect(&closeRect);
        ScreenToClient(&closeRect);
        close->DestroyWindow();
    }
    if (isTestRecording) {
        toolTip.DelTool(&submitButton);
        submitButton.DestroyWindow();
        discardButton.MoveWindow(&closeRect);
        discardButton.SetWindowText(LoadPostRecorderString(IDS_POST_CLOSE));
    }

    detailsGroup.SetWindowText(LoadPostRecorderString(IDS_POST_DETAILS_TITLE));
    SetPlayState(0);

    skipBackButton.SetImages(284, 285, 286, 287);
    skipForwardButton.SetImages(288, 289, 290, 291);
    trimStartButton.SetImages(292, 293, 294, 292);
    trimResetButton.SetImages(295, 296, 297, 295);
    trimEndButton.SetImages(298, 299, 300, 298);
    for (COvantaButton* button : {&skipBackButton, &playPauseButton, &skipForwardButton}) {
        button->SizeToImage();
        button->fullFocusRect = true;
    }
    for (COvantaButton* button :
         {&skipBackButton, &playPauseButton, &skipForwardButton, &trimStartButton, &trimResetButton, &trimEndButton})
        SetColour(button->background, backgroundColour);
    volumePicture.backgroundColor = kVolumeBackground;
    volumeSlider.backgroundColor = kVolumeBackground;

    if (CWnd* placeholder = GetDlgItem(IDC_POST_TRIM_PLACEHOLDER)) {
        CRect trimRect;
        placeholder->GetWindowRect(&trimRect);
        ScreenToClient(&trimRect);
        placeholder->ShowWindow(SW_HIDE);
        trimControl = std::make_unique<CTimelineCtrl>(this);
        if (!trimControl->Create(nullptr, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, trimRect, this,
                                 IDC_POST_TRIM_PLACEHOLDER + 1000)) {
            LOG4CXX_ERROR(PostRecorderViewLog(), "OnInitialUpdate(): the trim control could not be made");
            trimControl.reset();
        } else {
            // In the tab order where its placeholder stands.
            trimControl->SetWindowPos(placeholder, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
    }
    if (CTimelineView* view = timelineCtrl.GetView())
        view->SetNotifyWindow(m_hWnd);

    if (isTestRecording) {
        for (int id : {kIdTitleLabel, kIdTitleEdit, kIdDescriptionLabel, kIdDescriptionEdit, kIdPresenterLabel,
                       kIdPresenterEdit, kIdProfileLabel, kIdProfileCombo, kIdFolderLabel, kIdFolderCombo,
                       kIdCaptioningLabel, kIdCaptioningCombo, IDC_POST_DETAILS_GROUP, IDC_POST_TRIM_START,
                       IDC_POST_TRIM_RESET, IDC_POST_TRIM_END, IDC_POST_SKIP_BACK, IDC_POST_SKIP_FORWARD,
                       IDC_POST_TRIMMING})
            if (CWnd* control = GetDlgItem(id))
                control->ShowWindow(SW_HIDE);
        playPauseButton.SetFocus();
        // Trim control, Close, Play/Pause, volume picture, volume slider.
        if (trimControl && trimControl->m_hWnd) {
            ::SetWindowPos(trimControl->m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            CWnd* previous = trimControl.get();
            for (CWnd* next : {static_cast<CWnd*>(&discardButton), static_cast<CWnd*>(&playPauseButton),
                               static_cast<CWnd*>(&volumePicture), static_cast<CWnd*>(&volumeSlider)}) {
                next->SetWindowPos(previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
                previous = next;
            }
        }
    } else {
        if (mainFrame) {
            if (CPresentation* presentation = mainFrame->GetCurrentPresentation()) {
                // A saved text longer than the edit takes is cut at its limit,
                // as typing would be.
                titleEdit.SetWindowText(presentation->title.Left(kTitleLimit));
                descriptionEdit.SetWindowText(presentation->description.Left(kDescriptionLimit));
            }
        }
        titleEdit.SetFocus();
        if (mainFrame)
            PageFieldsHelper(this, mainFrame, portable).RefreshFields();
    }

    // Measured once the detail rows stand where they will stay.
    SetUpResizing();
    presenterEdit.SetWindowText(GetPresenterName());
    SetUpPlaybackVolume();

    if (isReopened)
        BuildTimeline();
    else
        StartFinalizing();

    detailsGroup.ShowWindow(SW_HIDE);
    if (CFrameWnd* frame = GetParentFrame(); frame && frame->GetSafeHwnd())
        frame->PostMessage(WM_USER + 0x95, reinterpret_cast<WPARAM>(this), 0);
}

void PostRecorderView::SetSubmitMode()
{
    if (!submitButton.GetSafeHwnd())
        return;
    toolTip.DelTool(&submitButton);
    if (portable) {
        submitButton.SetIcon(IDB_POST_SAVE_ICON);
        submitButton.SetWindowText(LoadPostRecorderString(IDS_POST_SAVE));
        toolTip.AddTool(&submitButton, IDS_POST_TIP_SAVE);
    } else {
        submitButton.SetIcon(IDB_POST_SUBMIT_ICON);
        submitButton.SetWindowText(LoadPostRecorderString(IDS_POST_SUBMIT));
        toolTip.AddTool(&submitButton, IDS_POST_TIP_SUBMIT);
    }
}

void PostRecorderView::SetUpResizing()
{
    using R = CResizeManager;
    constexpr UINT leftBottom = R::kAnchorLeft | R::kAnchorBottom;
    constexpr UINT rightBottom = R::kAnchorRight | R::kAnchorBottom;
    constexpr UINT widthBottom = R::kAnchorLeft | R::kAnchorRight | R::kAnchorBottom;
    constexpr UINT allEdges = R::kAnchorLeft | R::kAnchorTop | R::kAnchorRight | R::kAnchorBottom;
    constexpr UINT centreBottom = R::kCentreHorizontally | R::kAnchorBottom;
    resizeManager.RemoveAll();
    if (!isTestRecording) {
        resizeManager.AddControl(IDOK, rightBottom);
        resizeManager.AddControl(IDCANCEL, rightBottom);
        for (int id : {IDC_POST_TRIMMING, IDC_POST_TRIM_START, IDC_POST_TRIM_RESET, IDC_POST_TRIM_END})
            resizeManager.AddControl(id, leftBottom);
        for (int id : {IDC_POST_DETAILS_GROUP, kIdProfileCombo, kIdPresenterEdit})
            resizeManager.AddControl(id, widthBottom);
        for (int id : {kIdProfileLabel, kIdPresenterLabel})
            resizeManager.AddControl(id, leftBottom);
        for (int id : {IDC_POST_SKIP_BACK, IDC_POST_SKIP_FORWARD})
            resizeManager.AddControl(id, centreBottom);
    } else {
        resizeManager.AddControl(IDCANCEL, leftBottom);
    }
    if (trimControl && trimControl->m_hWnd)
        resizeManager.AddWindow(trimControl.get(), widthBottom);
    resizeManager.AddControl(IDC_POST_PREVIEW, allEdges);
    resizeManager.AddControl(IDC_POST_VOLUME_SLIDER, rightBottom);
    resizeManager.AddControl(IDC_POST_VOLUME_PICTURE, rightBottom);
    resizeManager.AddControl(IDC_POST_PLAY_PAUSE, centreBottom);
    for (int id : {kIdTitleLabel, kIdDescriptionLabel, kIdFolderLabel, kIdCaptioningLabel})
        resizeManager.AddControl(id, leftBottom);
    for (int id : {kIdTitleEdit, kIdDescriptionEdit, kIdFolderCombo, kIdCaptioningCombo})
        resizeManager.AddControl(id, widthBottom);
}

void PostRecorderView::SetUpPlaybackVolume()
{
    AudioMixer mixer;
    if (mixer.OpenMixer(0)) {
        // The playback line's own volume: AudioMixer::BindVolumeSlider would
        // take the selected recording source's fader, which no playback
        // destination has.
        UINT mixerId = 0;
        if (!mixer.GetMixerHandle() ||
            mixerGetID(reinterpret_cast<HMIXEROBJ>(mixer.GetMixerHandle()), &mixerId, MIXER_OBJECTF_HMIXER) !=
                MMSYSERR_NOERROR)
            mixerId = 0;
        bool bound = false;
        for (DWORD type : {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_COMPONENTTYPE_DST_DIGITAL,
                           MIXERLINE_COMPONENTTYPE_DST_HEADPHONES}) {
            if (volumeSlider.BindControl(type, kNoSourceComponentType, MIXERCONTROL_CONTROLTYPE_VOLUME,
                                         QVXAudioMixerSlider::kBothChannels, mixerId, static_cast<DWORD>(-1))) {
                bound = true;
                break;
            }
        }
        if (!bound)
            LOG4CXX_WARN(PostRecorderViewLog(), "SetUpPlaybackVolume(): no playback line of mixer 0 has a volume");
        mixer.CloseMixer();
    } else {
        LOG4CXX_WARN(PostRecorderViewLog(), "SetUpPlaybackVolume(): mixer 0 could not be opened");
    }
    volumeSlider.Invalidate();
}

void PostRecorderView::StartFinalizing()
{
    EndFinalizing();
    ::ResetEvent(timelineReadyEvent);
    auto* thread = dynamic_cast<CFinalizeRecordingProgressThread*>(
        AfxBeginThread(RUNTIME_CLASS(CFinalizeRecordingProgressThread), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED));
    if (!thread) {
        LOG4CXX_ERROR(PostRecorderViewLog(), "StartFinalizing(): the finalizing progress could not be started");
        return;
    }
    thread->m_bAutoDelete = FALSE;
    thread->parentWindow = this;
    thread->recordEngine = recordEngine;
    thread->mainFrame = mainFrame;
    thread->timelineReadyEvent = timelineReadyEvent;
    finalizeThread = thread;
    thread->ResumeThread();
}

void PostRecorderView::EndFinalizing()
{
    if (!finalizeThread)
        return;
    // The dialog ends on the event; meanwhile this thread answers what its
    // dialog sends to the frame.
    ::SetEvent(timelineReadyEvent);
    HANDLE thread = finalizeThread->m_hThread;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (thread) {
        const DWORD woken = ::MsgWaitForMultipleObjects(1, &thread, FALSE, 100, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED)
            break;
        MSG msg;
        while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessage(&msg);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Never freed under a running dialog: it is left to the process.
            LOG4CXX_ERROR(PostRecorderViewLog(), "EndFinalizing(): the finalizing progress does not end; it is left running");
            finalizeThread = nullptr;
            return;
        }
    }
    delete finalizeThread;
    finalizeThread = nullptr;
}

CPresentation* PostRecorderView::ReviewedPresentation() const
{
    if (!mainFrame)
        return nullptr;
    return isTestRecording ? mainFrame->GetTestPresentation() : mainFrame->GetCurrentPresentation();
}

void PostRecorderView::ReportRecordingUsage()
{
    CPresentation* presentation = mainFrame ? mainFrame->GetCurrentPresentation() : nullptr;
    if (!presentation)
        return;
    auto usage = OvantaUsageData::GetInstance().GetImpl();
    if (!usage)
        return;
    usage->EventTrackNum(L"Recording", L"Length(seconds)", presentation->duration / 1000);
    CString resolution;
    resolution.Format(L"%dx%d", presentation->maxresolution.first, presentation->maxresolution.second);
    usage->EventTrackTxt(L"Recording", L"Resolution", resolution);
    const CString microphone = mainFrame->GetSelectedAudioDevice();
    if (!microphone.IsEmpty()) {
        usage->EventTrack(L"Recording", L"Microphone recorded");
        usage->EventTrackTxt(L"Hardware", L"Microphone name", microphone);
    }
    const CString camera = mainFrame->GetSelectedCameraName();
    if (camera != LoadPostRecorderString(IDS_POST_NO_CAMERA_SELECTED)) {
        usage->EventTrack(L"Recording", L"Webcam recorded");
        usage->EventTrackTxt(L"Hardware", L"Webcam name", camera);
    }
    bool systemAudio = false;
    mainFrame->GetUserSystemAudio(&systemAudio);
    if (systemAudio)
        usage->EventTrack(L"Recording", L"System audio recorded");
    usage->EventTrackNum(L"Recording", L"Pause count", TakeRecordingPauseCount());
}

BOOL PostRecorderView::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    if (id == 32775 || id == 32888) {
        CWinApp* app = AfxGetApp();
        CWnd* main = app ? app->m_pMainWnd : nullptr;
        if (!main || !main->GetSafeHwnd())
            main = GetParentFrame();
        if (main && main->GetSafeHwnd())
            main->PostMessage(WM_COMMAND, wParam, lParam);
        return TRUE;
    }
    return RecorderPageViewBase::OnCommand(wParam, lParam);
}

BOOL PostRecorderView::PreTranslateMessage(MSG* msg)
{
    if (toolTip.GetSafeHwnd())
        toolTip.RelayEvent(msg);
    if (accelerators && m_hWnd && ::TranslateAccelerator(m_hWnd, accelerators, msg))
        return TRUE;
    if (msg->message == WM_KEYDOWN) {
        const UINT key = static_cast<UINT>(msg->wParam);
        const bool trimKey = key == VK_LEFT || key == VK_RIGHT || key == 'E' || key == 'S';
        if (trimKey && trimControl && trimControl->m_hWnd && ::GetFocus() == trimControl->m_hWnd) {
            trimControl->OnKeyDown(key, LOWORD(msg->lParam), HIWORD(msg->lParam));
            return TRUE;
        }
        HandleSelectAllKey(msg);
    }
    return RecorderPageViewBase::PreTranslateMessage(msg);
}

void PostRecorderView::OnSize(UINT type, int cx, int cy)
{
    RecorderPageViewBase::OnSize(type, cx, cy);
    if (!m_hWnd || !trimControl || !trimControl->m_hWnd)
        return;
    resizeManager.Resize(0, 0, cx, cy);
    CRect preview;
    if (CWnd* placeholder = GetDlgItem(IDC_POST_PREVIEW))
        placeholder->GetClientRect(&preview);
    timelineCtrl.OnSize(type, cx, preview.Height());
}

BOOL PostRecorderView::OnEraseBkgnd(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    QVXCtrl::CMemDC memory(dc, &client);
    CBrush background(backgroundColour);
    memory.FillRect(&client, &background);
    if (!isTestRecording && detailsGroup.GetSafeHwnd()) {
        CRect box;
        detailsGroup.GetWindowRect(&box);
        ScreenToClient(&box);
        box.top += 5;
        box.bottom -= 5;
        CBrush white(RGB(255, 255, 255));
        memory.FillRect(&box, &white);
        detailsGroup.area.Paint(memory.GetSafeHdc(), box);
    }
    CFrameWnd* frame = GetParentFrame();
    if (!frame || !frame->IsZoomed())
        DrawGripper(this, &memory);
    return TRUE;
}

LRESULT PostRecorderView::OnNcHitTest(CPoint point)
{
    CFrameWnd* frame = GetParentFrame();
    if (!frame || !frame->IsZoomed()) {
        CRect client;
        GetClientRect(&client);
        CPoint local = point;
        ScreenToClient(&local);
        const int side = ::GetSystemMetrics(SM_CXVSCROLL);
        if (local.x >= client.right - side && local.y >= client.bottom - side && local.x < client.right &&
            local.y < client.bottom)
            return HTBOTTOMRIGHT;
    }
    return static_cast<LRESULT>(Default());
}

HBRUSH PostRecorderView::OnCtlColor(CDC* dc, CWnd* control, UINT kind)
{
    if (kind == CTLCOLOR_STATIC) {
        dc->SetBkColor(kStaticColour);
        return static_cast<HBRUSH>(staticBrush.GetSafeHandle());
    }
    return RecorderPageViewBase::OnCtlColor(dc, control, kind);
}

void PostRecorderView::OnTitleChanged()
{
    if (!mainFrame)
        return;
    CString text;
    titleEdit.GetWindowText(text);
    mainFrame->SetPresentationTitle(text);
}

void PostRecorderView::OnDescriptionChanged()
{
    if (!mainFrame)
        return;
    CString text;
    descriptionEdit.GetWindowText(text);
    mainFrame->SetPresentationDescription(text);
}

void PostRecorderView::OnProfileSelected()
{
    if (mainFrame)
        PageFieldsHelper(this, mainFrame, portable).OnProfileSelected();
}

void PostRecorderView::OnFolderSelected()
{
    if (mainFrame)
        PageFieldsHelper(this, mainFrame, portable).OnFolderSelected();
}

void PostRecorderView::OnCaptioningSelected()
{
    if (mainFrame)
        PageFieldsHelper(this, mainFrame, portable).OnCaptioningSelected();
}

void PostRecorderView::OnOk() { Submit(); }

void PostRecorderView::OnCancel() { Discard(); }
