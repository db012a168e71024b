// The post-recording page's playback, trimming and timeline notices.

#include "recorder/app/views/post_recorder_view.h"

#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/app/views/post_recorder_resources.h"
#include "foundation/presentation/presentation.h"
#include "foundation/presentation/production_xml.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/util/usage_data.h"
#include "foundation/xml/xml_parser.h"
#include "recording/engine/disaster_recovery_checker.h"

#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cwchar>

namespace {

// The submit code asks for the same logger name, so the messages of both land in one log category.
log4cxx::LoggerPtr PostRecorderPlaybackLog() { return log4cxx::Logger::getLogger("PostRecorderView"); }

// COLORREF keeps blue in its high byte and red in its low one. These four are greys with equal
// channels, so the order does not show; a tinted colour would have to be written as 0xBBGGRR.
constexpr COLORREF kPreviewColours[4] = {0x6F6F6F, 0x343434, 0x4E4E4E, 0x9A9A9A};
constexpr double kPreviewSplit = 0.6;

} // namespace

// Gives null until the view has a preview whose window really exists, so callers test the result
// before use. Playback, seeking and trimming reach the preview through here.
IMoviePreview* PostRecorderView::GetPreview() const
{
    CTimelineView* view = timelineCtrl.GetView();
    CTimelinePreview* preview = view ? view->GetPreview() : nullptr;
    return preview && preview->GetSafeHwnd() ? preview : nullptr;
}

// The flag is cleared even when the window is gone, so a second call does no harm and OnSeek reads
// the true state.
void PostRecorderView::StopPlayTimer()
{
    if (m_hWnd)
        KillTimer(kPlaybackTimer);
    playTimerRunning = false;
}

// SetTimer with an id already in use replaces that timer, so a repeated call does not stack ticks.
// The flag is set only once Windows has granted the timer.
void PostRecorderView::StartPlayTimer()
{
    if (m_hWnd && SetTimer(kPlaybackTimer, kPlaybackTimerMs, nullptr))
        playTimerRunning = true;
}

// Puts an empty timeline in place of the loaded one. Submitting, saving to the drive and
// discarding call it before the files are queued, moved or deleted; after a failed try,
// BuildTimeline loads the timeline again.
void PostRecorderView::ReleaseTimeline()
{
    if (CTimelineView* view = timelineCtrl.GetView())
        view->SetTimelineXml(CString(), FALSE);
}

void PostRecorderView::ReloadPreview() { BuildTimeline(); }

// Turns the reviewed presentation into production XML and hands it to the preview. What needs a
// loaded timeline, such as enabling the trimming button, waits for OnTimelineLoaded.
void PostRecorderView::BuildTimeline()
{
    CPresentation* presentation = ReviewedPresentation();
    if (isTestRecording) {
        if (auto usage = OvantaUsageData::GetInstance().GetImpl())
            usage->EventTrack(L"Recording", L"Test recording");
    } else {
        ReportRecordingUsage();
    }
    // A missing presentation gives the same empty text as files without a timeline, so both end in
    // the error branch below.
    const CString xml = presentation ? Win32::FromUtf8(BuildProductionXml(*presentation)) : CString();
    SetUpPreview(xml);
    UpdatePosition();
    if (xml.IsEmpty()) {
        // The files give no timeline: the presenter is told before the
        // start page; the presentation and its files stay as they are.
        LOG4CXX_ERROR(PostRecorderPlaybackLog(), "BuildTimeline(): the recording's files give no timeline");
        ::SetEvent(timelineReadyEvent);
        // MessageBox returns only when the presenter closes it. The event is therefore set first,
        // or a thread waiting for it would be held up by the open box.
        MessageBox(LoadPostRecorderString(IDS_POST_NO_TIMELINE_TEXT),
                   LoadPostRecorderString(IDS_POST_NO_TIMELINE_CAPTION), MB_ICONERROR);
        if (mainFrame)
            mainFrame->ShowPage(kStartPage, false, false);
    }
}

// The order matters: the preview window is made inside the placeholder and the notify window is
// set before the XML goes in, so both are there when loading begins.
void PostRecorderView::SetUpPreview(const CString& xml)
{
    CTimelineView* view = timelineCtrl.GetView();
    if (!view)
        return;
    if (CWnd* placeholder = GetDlgItem(IDC_POST_PREVIEW))
        view->CreatePreviewWindow(placeholder->m_hWnd);
    view->SetNotifyWindow(m_hWnd);
    view->SetTimelineXml(xml, FALSE);
    if (CTimelinePreview* preview = view->GetPreview()) {
        preview->SetBackground(kPreviewColours[0], kPreviewColours[1], kPreviewColours[2], kPreviewColours[3],
                               kPreviewSplit);
    }
    IMoviePreview* preview = GetPreview();
    // A duration of 0 marks a timeline that is not loaded; StorePageIntoPresentation then leaves
    // the stored trim alone. OnTimelineLoaded reads the duration again.
    if (trimControl)
        trimControl->duration = preview ? preview->GetDuration() : 0;
    if (preview)
        preview->SetFitToWindow(TRUE);
    // The placeholder's client area gives the size for the timeline control, so a resized
    // placeholder carries over to the preview.
    if (CWnd* placeholder = GetDlgItem(IDC_POST_PREVIEW)) {
        CRect rect;
        placeholder->GetClientRect(&rect);
        timelineCtrl.OnSize(SIZE_RESTORED, rect.Width(), rect.Height());
    }
}

// Both outcomes set timelineReadyEvent, so a waiter is released whether or not the timeline could
// be built.
LRESULT PostRecorderView::OnTimelineLoaded(WPARAM wParam, LPARAM)
{
    IMoviePreview* preview = GetPreview();
    if (wParam == kTimelineLoadFailed) {
        // The files are unharmed and can still be submitted; only the
        // preview and the trimming tools are not offered.
        LOG4CXX_ERROR(PostRecorderPlaybackLog(), "OnTimelineLoaded(): the timeline could not be built; trimming stays off");
        ::SetEvent(timelineReadyEvent);
        return 0;
    }
    if (trimControl)
        trimControl->duration = preview ? preview->GetDuration() : 0;
    UpdatePosition();
    // The template creates this button disabled, so a test recording or a failed load leaves
    // trimming out of reach.
    if (!isTestRecording)
        trimmingButton.EnableWindow(TRUE);
    if (preview)
        preview->Pause();
    ::SetEvent(timelineReadyEvent);
    // The flag is set before the box opens because a message box keeps dispatching messages: a
    // second load notice arriving meanwhile must not open another warning.
    if (mainFrame && mainFrame->IsPausedForDiskSpace() && !partialWarningShown) {
        partialWarningShown = true;
        MessageBox(LoadPostRecorderString(IDS_POST_PARTIAL_TEXT), LoadPostRecorderString(IDS_POST_PARTIAL_CAPTION),
                   MB_ICONEXCLAMATION);
    }
    // Reached only after a successful load. A failed load has returned above, and the recovery
    // sets stay for a later try.
    RemoveOwnRecoverySets();
    return 0;
}

void PostRecorderView::RemoveOwnRecoverySets()
{
    // Only this recording's sets go: other recordings' sets wait in the list
    // for the next start to offer them.
    CPresentation* presentation = ReviewedPresentation();
    if (!presentation)
        return;
    std::vector<CString> screenFiles;
    for (const PresentationFile& file : presentation->files)
        if (file.type == kFileTypeScreen && !file.path.empty())
            screenFiles.push_back(Win32::FromUtf8(file.path));
    // With no screen file there is nothing to recognise this recording's sets by, so none are
    // touched.
    if (screenFiles.empty())
        return;
    CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
    checker.DeleteRecordingSets(screenFiles, true);
}

// The texts lie one after another in a single buffer, each closed by a null character, while codes
// and severities are plain arrays. Each of the three pointers may be null. Severity 1 is logged as
// a warning, everything else as an error.
void PostRecorderView::TimelineViewErrorCallback(void*, int count, const int* codes, const wchar_t* texts,
                                                 const int* severities)
{
    const wchar_t* text = texts;
    for (int i = 0; i < count; ++i) {
        const int code = codes ? codes[i] : 0;
        const CString message = text ? CString(text) : CString();
        CString line;
        line.Format(L"TimelineViewErrorCallback(): Encountered error %i in the encoder: %s", code,
                    message.GetString());
        const std::string utf8 = Win32::ToUtf8(line);
        if (severities && severities[i] == 1)
            LOG4CXX_WARN(PostRecorderPlaybackLog(), utf8);
        else
            LOG4CXX_ERROR(PostRecorderPlaybackLog(), utf8);
        // Steps over the text and its terminator. With "ab", null, "cd", null the length is 2, so
        // the pointer moves 3 characters and stands on "cd".
        if (text)
            text += std::wcslen(text) + 1;
    }
}

// State 1 means playing and shows the pause picture; any other value shows the play picture. The
// state is kept even while the button has no window.
void PostRecorderView::SetPlayState(int state)
{
    playState = state;
    if (!playPauseButton.GetSafeHwnd())
        return;
    if (state == 1) {
        playPauseButton.SetImages(185, 187, 188, 186);
        if (toolTip.GetSafeHwnd())
            toolTip.UpdateTipText(LoadPostRecorderString(IDS_POST_TIP_PAUSE), &playPauseButton);
    } else {
        playPauseButton.SetImages(229, 231, 184, 230);
        if (toolTip.GetSafeHwnd())
            toolTip.UpdateTipText(LoadPostRecorderString(IDS_POST_TIP_PLAY), &playPauseButton);
    }
    playPauseButton.Invalidate();
}

// With onlyIfPlaying set and nothing running, this returns before the timer is stopped. Submit and
// Discard therefore stop the timer themselves afterwards.
void PostRecorderView::PausePlayback(bool onlyIfPlaying)
{
    IMoviePreview* preview = GetPreview();
    if (onlyIfPlaying && (!preview || !preview->IsRunning()))
        return;
    SetPlayState(0);
    if (preview)
        preview->Pause();
    StopPlayTimer();
}

// Pauses a running preview, otherwise starts it inside the trim selection. The timer is started
// last, so its ticks follow a preview that is already playing.
void PostRecorderView::TogglePlayback()
{
    IMoviePreview* preview = GetPreview();
    if (preview && preview->IsRunning()) {
        PausePlayback(false);
        return;
    }
    if (!preview)
        return;
    SetPlayState(1);
    LONGLONG start = 0;
    LONGLONG end = 0;
    if (trimControl)
        trimControl->GetSelection(start, end);
    LONGLONG position = preview->GetPosition();
    // The end is exclusive. With a selection from 20 to 80, position 50 plays on from 50, while 10
    // or 80 starts again at 20. Without a trim control both limits are 0 and playback starts at 0.
    if (position < start || position >= end)
        position = start;
    StopPlayTimer();
    timelineCtrl.SetPosition(position);
    if (trimControl) {
        trimControl->SetPosition(position);
        trimControl->Invalidate();
    }
    preview->Play();
    StartPlayTimer();
}

void PostRecorderView::SkipBack()
{
    IMoviePreview* preview = GetPreview();
    if (!preview)
        return;
    // The target is held at 0 or above. One that falls before the trim start is still sought, but
    // OnSeek then pauses playback.
    OnSeek(std::max<LONGLONG>(0, preview->GetPosition() - kSkipStep), FALSE);
}

void PostRecorderView::SkipForward()
{
    IMoviePreview* preview = GetPreview();
    if (!preview)
        return;
    // Held at the duration. Landing at or past the trim end pauses playback in OnSeek.
    OnSeek(std::min(preview->GetDuration(), preview->GetPosition() + kSkipStep), FALSE);
}

// The preview plays past the trim end by itself, so this check is what stops it there.
void PostRecorderView::OnTimer(UINT_PTR id)
{
    IMoviePreview* preview = GetPreview();
    if (preview && preview->IsRunning() && trimControl) {
        LONGLONG start = 0;
        LONGLONG end = 0;
        trimControl->GetSelection(start, end);
        if (preview->GetPosition() >= end) {
            // The preview is running here, so the toggle pauses it and stops the timer. OnSeek
            // then finds no running timer to restart and puts the position back from the overshoot
            // to the exact end.
            TogglePlayback();
            OnSeek(end, TRUE);
        }
    }
    if (id == kPlaybackTimer)
        UpdatePosition();
    RecorderPageViewBase::OnTimer(id);
}

// Copies the preview's position to the trim control and ends the playing state once the whole
// timeline has been played. It does nothing until the preview is ready.
void PostRecorderView::UpdatePosition()
{
    IMoviePreview* preview = GetPreview();
    if (!preview || !preview->IsReady())
        return;
    const LONGLONG position = preview->GetPosition();
    LONGLONG duration = 0;
    if (FAILED(timelineCtrl.GetDuration(&duration)))
        return;
    if (trimControl) {
        trimControl->SetPosition(position);
        trimControl->Invalidate();
    }
    if (position == duration) {
        SetPlayState(0);
        StopPlayTimer();
    }
}

// Moves the preview and keeps it playing only if it was playing and the target lies inside the
// selection; otherwise the seek ends in a pause.
void PostRecorderView::OnSeek(LONGLONG time, BOOL force)
{
    const bool timerRan = playTimerRunning;
    StopPlayTimer();
    IMoviePreview* preview = GetPreview();
    if (!preview)
        return;
    const bool wasPlaying = preview->IsRunning();
    LONGLONG start = 0;
    LONGLONG end = 0;
    if (trimControl)
        trimControl->GetSelection(start, end);
    // The same half-open range as in TogglePlayback: for 20 to 80, a seek to 79 may keep playing,
    // a seek to 80 pauses.
    if (time < start || time >= end)
        force = TRUE;
    if (force) {
        SetPlayState(0);
        timelineCtrl.Pause();
    }
    preview->SetPosition(time, TRUE);
    UpdatePosition();
    if (wasPlaying && !force)
        preview->Play();
    if (timerRan && !playTimerRunning)
        StartPlayTimer();
}

bool PostRecorderView::IsPlaying()
{
    IMoviePreview* preview = GetPreview();
    return preview && preview->IsRunning();
}

// At or past the trim end, TogglePlayback starts over from the trim start. Before the trim start
// the call only resets the button and plays nothing.
void PostRecorderView::Play()
{
    if (IsPlaying())
        return;
    IMoviePreview* preview = GetPreview();
    if (!preview)
        return;
    LONGLONG start = 0;
    LONGLONG end = 0;
    if (trimControl)
        trimControl->GetSelection(start, end);
    const LONGLONG position = preview->GetPosition();
    const LONGLONG duration = preview->GetDuration();
    if (duration != 0 && position >= end)
        SetPlayState(0);
    if (duration != 0 && position < start) {
        SetPlayState(0);
        return;
    }
    TogglePlayback();
}

void PostRecorderView::Pause()
{
    // The guard is needed because TogglePlayback would start a preview that stands still.
    if (IsPlaying())
        TogglePlayback();
}

// Swaps the trimming button for the start, reset and end buttons, which lie in the same place in
// the template. OnTrimReset swaps them back.
void PostRecorderView::OnTrimming()
{
    if (!trimControl)
        return;
    trimControl->EnableTrimming(TRUE);
    for (int id : {IDC_POST_TRIM_START, IDC_POST_TRIM_RESET, IDC_POST_TRIM_END})
        if (CWnd* control = GetDlgItem(id))
            control->ShowWindow(SW_SHOW);
    trimmingButton.ShowWindow(SW_HIDE);
}

void PostRecorderView::OnTrimStart()
{
    IMoviePreview* preview = GetPreview();
    if (trimControl && preview)
        trimControl->SetStartPoint(preview->GetPosition());
}

void PostRecorderView::OnTrimEnd()
{
    IMoviePreview* preview = GetPreview();
    if (trimControl && preview)
        trimControl->SetEndPoint(preview->GetPosition());
}

void PostRecorderView::OnTrimReset()
{
    if (!trimControl)
        return;
    // The whole recording again, without handles or a stored selection.
    trimControl->EnableTrimming(FALSE);
    // CheckTrim looks for the first handle, so with the handles gone Submit asks no trim
    // questions.
    trimControl->RemoveAllDraggables();
    trimControl->Invalidate();
    for (int id : {IDC_POST_TRIM_START, IDC_POST_TRIM_RESET, IDC_POST_TRIM_END})
        if (CWnd* control = GetDlgItem(id))
            control->ShowWindow(SW_HIDE);
    trimmingButton.ShowWindow(SW_SHOW);
}
