/*
 * Runs the page shown during a recording. OnInitialUpdate builds it in a fixed order: frame size,
 * buttons, tooltips, audio controller and meter, free-space gauge, and last the background region.
 * After that, state, elapsed time and disk space are pushed in through the setters, while clicks
 * on Pause and Stop go out to the main frame, which does the work. recordingState picks the Pause
 * or Resume pictures and decides how a lost microphone is handled. LeavePage and OnDestroy detach
 * the engine and the audio controls again.
 */
#include "recorder/app/views/persistent_recorder_view.h"

#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/app/views/page_view_sizing.h"
#include "recorder/app/views/persistent_recorder_resources.h"
#include "recorder/app/views/recording_pause_counter.h"
#include "recording/audio/audio_messages.h"
#include "recording/audio/ovanta_audio_monitor.h"
#include "recording/engine/record_engine_types.h"
#include "recording/message_balloon.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/display_information.h"
#include "foundation/util/window_utils.h"
#include "platform/mfc/data_exchange.h"
#include "platform/mfc/win_app.h"
#include "platform/mfc/win_thread.h"
#include "platform/ui/pictures.h"
#include "platform/ui/ui.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr PersistentRecorderViewLog() { return log4cxx::Logger::getLogger("PersistentRecorderView"); }

constexpr int kTemplateWidthDlu = 220;
constexpr int kTemplateHeightDlu = 126;
constexpr UINT kPageInitialised = WM_USER + 0x95;
// These greys have three equal bytes, so the blue-first order of a COLORREF makes no difference to
// them.
constexpr COLORREF kPageFace = 0xE8E8E8;
constexpr COLORREF kButtonFace = 0xF7F7F7;
constexpr COLORREF kButtonFill = 0xF0F0F0;
constexpr COLORREF kFreeSpaceText = 0x555555;

// A missing control gives an empty rectangle, so callers need no null check of their own.
CRect ChildRect(const CWnd* parent, int id)
{
    CWnd* child = parent->GetDlgItem(id);
    return child ? CRect(GetChildWindowRect(parent->m_hWnd, child->m_hWnd)) : CRect();
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Strict comparisons: rectangles that only touch do not intersect, such as a window ending at x =
// 1280 and a display starting there.
bool Intersect(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

} // namespace

IMPLEMENT_DYNAMIC(PersistentRecorderView, RecorderPageViewBase)

BEGIN_MESSAGE_MAP(PersistentRecorderView, RecorderPageViewBase)
    ON_BN_CLICKED(IDC_PAUSE_BUTTON, &PersistentRecorderView::OnPauseClicked)
    ON_BN_CLICKED(IDC_STOP_BUTTON, &PersistentRecorderView::OnStopClicked)
    ON_MESSAGE(WM_DISPLAYCHANGE, &PersistentRecorderView::OnDisplayChangeMessage)
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
    ON_WM_SIZE()
    ON_WM_CTLCOLOR()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

PersistentRecorderView::PersistentRecorderView() : RecorderPageViewBase(IDD_PERSISTENT_RECORDER_VIEW)
{
    // The template and the strings have to be registered before the page's window is created from
    // them.
    RegisterPersistentRecorderResources();
    plainChildWindow = true;
    isPortable = IsPortableMode();
    buttonBrush.CreateSolidBrush(kButtonFace);
    // A stock object belongs to the system, so unlike buttonBrush it is never deleted.
    nullBrush = static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
}

PersistentRecorderView::~PersistentRecorderView()
{
    // The region and the bitmaps are raw handles that the page owns, so nothing else frees them.
    if (backgroundRegion)
        ::DeleteObject(backgroundRegion);
    for (HBITMAP bitmap : m_bitmaps)
        ::DeleteObject(bitmap);
}

RecorderPageViewBase* CreatePersistentRecorderView() { return new PersistentRecorderView; }

void PersistentRecorderView::DoDataExchange(CDataExchange* dx)
{
    RecorderPageViewBase::DoDataExchange(dx);
    DDX_Control(dx, IDC_ELAPSED_TIME, elapsedTime);
    DDX_Control(dx, IDC_PAUSE_BUTTON, pauseButton);
    DDX_Control(dx, IDC_STOP_BUTTON, stopButton);
    DDX_Control(dx, IDC_RECORDING_SLIDER, volumeSlider);
}

// Without a gain setting, automatic gain counts as not offered; callers rely on this to read
// gainSetting only after a true result.
bool PersistentRecorderView::GainOffered() const { return gainSetting && gainSetting->available; }

void PersistentRecorderView::SetTip(CWnd& control, const CString& text)
{
    if (!toolTip.m_hWnd || !control.m_hWnd)
        return;
    // Asks first whether the control already has a tip, so a later call changes the text instead
    // of adding a second tool. Calls made before the tooltip window exists are dropped, and
    // OnInitialUpdate sets the first texts.
    TTTOOLINFOW info{};
    if (toolTip.GetToolInfo(info, &control))
        toolTip.UpdateTipText(text, &control);
    else
        toolTip.AddTool(&control, text);
}

void PersistentRecorderView::SetFrameText(const CString& text)
{
    if (CFrameWnd* frame = GetParentFrame())
        frame->SetWindowText(text);
}

void PersistentRecorderView::ShowPicture(int id, bool shown)
{
    if (CWnd* picture = GetDlgItem(id))
        picture->ShowWindow(shown ? SW_SHOW : SW_HIDE);
}

void PersistentRecorderView::OnInitialUpdate()
{
    RecorderPageViewBase::OnInitialUpdate();
    // Comes before LayoutButtons, which centres the buttons on the client width that this leaves.
    FitParentFrameToPage(this, kTemplateWidthDlu, kTemplateHeightDlu);

    // The pictures of the template.
    const struct {
        int id;
        LPCWSTR bitmap;
    } pictures[] = {
        {IDC_RECORDING_MICROPHONE, IDB_MICROPHONE_PICT},
        {IDC_MICROPHONE_GAIN_ON, IDB_MICROPHONE_AGC_ON},
        {IDC_MICROPHONE_GAIN_OFF, IDB_MICROPHONE_AGC_OFF},
        {IDC_DRIVE_PICTURE, MAKEINTRESOURCE(IDB_DRIVE)},
        {IDC_REMOVABLE_DRIVE_PICTURE, MAKEINTRESOURCE(IDB_REMOVABLE_DRIVE)},
    };
    for (const auto& picture : pictures) {
        CWnd* control = GetDlgItem(picture.id);
        HBITMAP bitmap = control ? ::LoadBitmap(nullptr, picture.bitmap) : nullptr;
        if (!bitmap)
            continue;
        // Kept for the destructor, because a static control does not free a bitmap set with
        // STM_SETIMAGE.
        m_bitmaps.push_back(bitmap);
        control->SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    }

    // 1, 2.
    LayoutButtons(1.0);
    // The template disables both buttons. Stop works from here on, while Pause waits for
    // SetRecordingState(1).
    stopButton.EnableWindow(TRUE);
    volumeSlider.backgroundColor = kPageFace;

    // 3. Tooltips.
    if (toolTip.m_hWnd)
        toolTip.DestroyWindow();
    // Must exist before the SetTip calls below, which do nothing without a tooltip window.
    toolTip.Create(this);
    // The main frame's answer takes precedence; the page's own flag counts only when there is no
    // frame.
    const bool test = mainFrame ? mainFrame->IsTestRecording() : isTestRecording;
    SetTip(pauseButton, LoadPersistentRecorderString(test ? IDS_CANNOT_PAUSE_DURING_TEST : IDS_PAUSE));
    SetTip(stopButton, LoadPersistentRecorderString(IDS_STOP));
    SetTip(volumeSlider, LoadPersistentRecorderString(IDS_VOLUME));
    toolTip.Activate(TRUE);

    // 4, 5. A controller of the page's own; the engine posts the levels to it.
    delete audioController;
    audioController = new AudioController;
    audioController->Create(this, this);
    // The first flag says that gain is on, the second that it is not offered. Offered and on gives
    // {1, 0}, offered and off {0, 0}, and no setting at all {0, 1}.
    meterGainFlags[0] = gainSetting && gainSetting->enabled ? 1 : 0;
    meterGainFlags[1] = GainOffered() ? 0 : 1;
    if (GetDlgItem(IDC_RECORDING_METER_PLACE)) {
        // Without a main frame there is no selection to ask for, and -1 stands for no device.
        const int device = mainFrame ? mainFrame->GetSelectedAudioDeviceIndex() : -1;
        levelMeter = audioController->CreateAudioMonitor(device, IDC_RECORDING_LEVEL_METER,
                                                         ChildRect(this, IDC_RECORDING_METER_PLACE), &volumeSlider,
                                                         kPageFace);
        if (levelMeter)
            levelMeter->SetGainFlags(meterGainFlags);
    }
    // The controller's window has to exist by now, as its handle is what the engine gets.
    // LeavePage takes it back with a null handle.
    if (recordEngine)
        recordEngine->SetLevelWindow(audioController->m_hWnd);

    // 6, 7. The page fills its place; the gauge over its placeholder.
    FitToWindow();
    // Made once only, so a second initial update keeps the gauge. It is created hidden and shown
    // after its ramp and range are set, and before the space figures arrive, since
    // OnRecordingSpaceInfo gives a percentage only to a visible gauge.
    if (!freeSpaceGauge.m_hWnd) {
        const CRect place = ChildRect(this, IDC_FREE_SPACE_PLACE);
        if (freeSpaceGauge.CreateEx(0, L"monitor", L"FreeSpace Button", WS_CHILD, place.left, place.top,
                                    place.Width(), place.Height(), m_hWnd,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_FREE_SPACE_GAUGE)))) {
            freeSpaceGauge.BuildRamp();
            freeSpaceGauge.SetRange(0, 100);
            freeSpaceGauge.ShowWindow(SW_SHOW);
        } else {
            LOG4CXX_WARN(PersistentRecorderViewLog(), "OnInitialUpdate(): the free-space gauge could not be made");
        }
    }

    // 8.
    if (mainFrame)
        OnRecordingSpaceInfo(mainFrame->GetRecordingSpaceUsed(), mainFrame->GetRecordingSpaceFree());

    // 9. The microphone shows whether automatic gain is on.
    const bool offered = GainOffered();
    // The test of offered comes first, because gainSetting may be null. The three pictures share
    // one place in the template, and the calls below show exactly one of them.
    const bool on = offered && gainSetting->enabled;
    ShowPicture(IDC_RECORDING_MICROPHONE, !offered);
    ShowPicture(IDC_MICROPHONE_GAIN_ON, offered && on);
    ShowPicture(IDC_MICROPHONE_GAIN_OFF, offered && !on);

    // 10. The removable drive in the portable edition, the gauge beside it.
    if (isPortable) {
        ShowPicture(IDC_DRIVE_PICTURE, false);
        ShowPicture(IDC_REMOVABLE_DRIVE_PICTURE, true);
        const CRect removable = ChildRect(this, IDC_REMOVABLE_DRIVE_PICTURE);
        const CRect gauge = freeSpaceGauge.m_hWnd ? CRect(GetChildWindowRect(m_hWnd, freeSpaceGauge.m_hWnd))
                                                  : ChildRect(this, IDC_FREE_SPACE_PLACE);
        // Puts the gauge 3 pixels right of the drive picture: with the picture ending at 40 and
        // the gauge at 60, the shift is 40 + 3 - 60 = -17. The text gets the same shift, so its
        // distance from the gauge stays.
        const int shift = removable.right + 3 - gauge.left;
        if (freeSpaceGauge.m_hWnd)
            AdjustChildWindowRect(m_hWnd, freeSpaceGauge.m_hWnd, shift, 0, shift, 0);
        if (CWnd* text = GetDlgItem(IDC_FREE_SPACE_TEXT))
            AdjustChildWindowRect(m_hWnd, text->m_hWnd, shift, 0, shift, 0);
    }

    // 11.
    pauseButton.focusInsetLeft = 5;
    pauseButton.focusInsetTop = 5;
    pauseButton.focusInsetRight = 0;
    pauseButton.focusInsetBottom = 4;
    stopButton.focusInsetLeft = 0;
    stopButton.focusInsetTop = 5;
    stopButton.focusInsetRight = 5;
    stopButton.focusInsetBottom = 4;

    // 12.
    elapsedTime.SetText(0, elapsedText);
    // Until now OnSize left the region alone, since the children were still being moved. From here
    // on each resize rebuilds it, and the call below makes the first one for the final layout.
    layoutDone = true;
    RebuildBackgroundRegion();
    // Posted rather than sent, so the frame gets it from its message queue and not in the middle
    // of this update.
    if (CFrameWnd* frame = GetParentFrame())
        frame->PostMessage(kPageInitialised, reinterpret_cast<WPARAM>(this), 1);
}

void PersistentRecorderView::LayoutButtons(double scale)
{
    if (!pauseButton.m_hWnd || !stopButton.m_hWnd)
        return;
    // The pictures are chosen before SizeToImage, which takes the button's size from them. State 2
    // is paused, where the button offers Resume.
    if (recordingState == 2)
        pauseButton.SetImages(IDB_RESUME_NORMAL, IDB_RESUME_HOVER, IDB_RESUME_PRESSED, IDB_RESUME_DISABLED);
    else
        pauseButton.SetImages(IDB_PAUSE_NORMAL, IDB_PAUSE_HOVER, IDB_PAUSE_PRESSED, IDB_PAUSE_DISABLED);
    stopButton.SetImages(IDB_STOP_NORMAL, IDB_STOP_HOVER, IDB_STOP_PRESSED, IDB_STOP_DISABLED);
    for (COvantaButton* button : {&pauseButton, &stopButton}) {
        button->background.SetColor(OpaqueColor(kButtonFill));
        button->dpiScale = scale;
        button->SizeToImage();
    }
    CRect client;
    GetClientRect(&client);
    // Pause ends and Stop begins at the middle. In a client area 440 wide with a Pause button 64
    // wide, Pause starts at 220 - 64 = 156 and Stop at 220. Both keep the top they had.
    const int middle = client.Width() / 2;
    CRect pause = GetChildWindowRect(m_hWnd, pauseButton.m_hWnd);
    CRect stop = GetChildWindowRect(m_hWnd, stopButton.m_hWnd);
    pauseButton.MoveWindow(middle - pause.Width(), pause.top, pause.Width(), pause.Height());
    stopButton.MoveWindow(middle, stop.top, stop.Width(), stop.Height());
    // Read again after the moves, because the excluded rectangle below needs the final places.
    pause = GetChildWindowRect(m_hWnd, pauseButton.m_hWnd);
    stop = GetChildWindowRect(m_hWnd, stopButton.m_hWnd);

    if (elapsedTime.m_hWnd) {
        CRect window;
        GetWindowRect(&window);
        const CRect elapsed = GetChildWindowRect(m_hWnd, elapsedTime.m_hWnd);
        // The control's origin at (10, 10) is why 10 is subtracted below: a Pause button starting
        // at x = 156 gives an excluded left edge of 156 + 2 - 10 = 148.
        elapsedTime.MoveWindow(10, 10, window.Width() - 20, elapsed.Height());
        // In the elapsed time's client coordinates: it never paints over the buttons.
        elapsedTime.excludedRect = RECT{pause.left + 2 - 10, pause.top + 2 - 10, stop.right - 10, stop.bottom - 10};
    }
}

BOOL PersistentRecorderView::PreTranslateMessage(MSG* msg)
{
    // The tooltip sees mouse messages only if they are relayed here, before they are dispatched to
    // the buttons or the slider.
    if (toolTip.m_hWnd)
        toolTip.RelayEvent(msg);
    return RecorderPageViewBase::PreTranslateMessage(msg);
}

void PersistentRecorderView::OnActivateView(BOOL activate, CView* activateView, CView* deactivateView)
{
    if (activate && m_hWnd) {
        FitToWindow();
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_NOERASE);
    }
    RecorderPageViewBase::OnActivateView(activate, activateView, deactivateView);
}

void PersistentRecorderView::FitToWindow()
{
    if (!m_hWnd)
        return;
    CRect window;
    GetWindowRect(&window);
    SetWindowPos(nullptr, 0, 0, window.Width(), window.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PersistentRecorderView::LeavePage()
{
    // The engine lets go of the controller's window first, so it has no level window while the
    // page is being left. A meter without a device, index below 0, has nothing to stop.
    if (recordEngine)
        recordEngine->SetLevelWindow(nullptr);
    if (levelMeter && levelMeter->deviceIndex >= 0)
        levelMeter->StopMonitoring();
}

void PersistentRecorderView::OnRecordingSpaceInfo(int usedMiB, int freeMiB)
{
    const bool gauge = freeSpaceGauge.m_hWnd && freeSpaceGauge.IsWindowVisible();
    // Added as doubles, so two large figures cannot overflow an int. 3072 used and 1024 free make
    // 4096, a level of 75 and a text of 1.00 GB.
    const double total = static_cast<double>(usedMiB) + static_cast<double>(freeMiB);
    if (gauge && total != 0)
        freeSpaceGauge.SetLevel(static_cast<int>(static_cast<double>(usedMiB) / total * 100.0));
    CString text;
    // Both figures at zero mean that the drive gave no information: the text says so and the gauge
    // is shown full.
    if (usedMiB != 0 || freeMiB != 0) {
        text.Format(LoadPersistentRecorderString(IDS_GB_FREE).GetString(), static_cast<double>(freeMiB) / 1024.0);
    } else {
        text = LoadPersistentRecorderString(IDS_DEVICE_UNAVAILABLE);
        if (freeSpaceGauge.m_hWnd)
            freeSpaceGauge.SetLevel(100);
    }
    if (CWnd* control = GetDlgItem(IDC_FREE_SPACE_TEXT)) {
        const CRect rect = ChildRect(this, IDC_FREE_SPACE_TEXT);
        // The text control is transparent and does not clear its own background, so the page
        // behind it must be erased or the old digits would show through the new ones.
        InvalidateRect(&rect, TRUE);
        control->SetWindowText(text);
    }
}

void PersistentRecorderView::OnDeviceIndexChanged(int, int newIndex)
{
    if (mainFrame)
        mainFrame->SelectAudioDeviceByIndex(newIndex);
}

void PersistentRecorderView::OnDeviceRemoved(int index)
{
    // Only the loss of the selected input matters. During a recording the main window is told and
    // the page changes nothing itself; otherwise the page moves on to the first input left.
    if (!mainFrame || index != mainFrame->GetSelectedAudioDeviceIndex())
        return;
    if (recordingState != 0) {
        // The frame asks the presenter about the lost input.
        LOG4CXX_WARN(PersistentRecorderViewLog(), "OnDeviceRemoved(): the recorded input " << index << " went away");
        // The parent frame stands in when the application has no main window set.
        CWnd* main = AfxGetMainWnd();
        if (!main)
            main = GetParentFrame();
        if (main)
            main->PostMessage(WM_RECORDER_LOST_AUDIO, 0, 1);
        return;
    }
    if (!audioController)
        return;
    // The list is refreshed before it is counted, so the removed input is not picked again. Index
    // 0 is the first one left and -1 means none; the frame, the slider and the meter all get the
    // same value.
    audioController->RefreshDevices();
    const int next = audioController->GetDeviceCount() > 0 ? 0 : -1;
    mainFrame->SelectAudioDeviceByIndex(next);
    if (volumeSlider.m_hWnd)
        audioController->AttachVolumeSlider(&volumeSlider, next);
    if (audioController->GetMeterCount() > 0)
        audioController->ChangeMonitorDevice(0, next);
}

void PersistentRecorderView::OnDeviceAdded() {}

void PersistentRecorderView::SetPauseButtonState(int state)
{
    // Here 1 shows Pause and 0 shows Resume, which differs from the numbers of SetRecordingState.
    // Other values leave pictures and tip as they are.
    if (state == 1) {
        pauseButton.SetImages(IDB_PAUSE_NORMAL, IDB_PAUSE_HOVER, IDB_PAUSE_PRESSED, IDB_PAUSE_DISABLED);
        SetTip(pauseButton, LoadPersistentRecorderString(IDS_PAUSE));
    } else if (state == 0) {
        pauseButton.SetImages(IDB_RESUME_NORMAL, IDB_RESUME_HOVER, IDB_RESUME_PRESSED, IDB_RESUME_DISABLED);
        SetTip(pauseButton, LoadPersistentRecorderString(IDS_RESUME));
    }
    // Comes last so that it replaces the tip set above, whichever picture is shown.
    if (isTestRecording)
        SetTip(pauseButton, LoadPersistentRecorderString(IDS_CANNOT_PAUSE_DURING_TEST));
    if (pauseButton.m_hWnd)
        pauseButton.Invalidate();
}

void PersistentRecorderView::SetRecordingState(int state)
{
    // Stored for every value, even those the switch ignores, because LayoutButtons and
    // OnDeviceRemoved read it later. 1 is recording, 2 paused and 4 stopped.
    recordingState = state;
    switch (state) {
    case 1:
        SetPauseButtonState(1);
        // A test recording cannot pause, as its tooltip says.
        pauseButton.EnableWindow(!isTestRecording);
        stopButton.EnableWindow(TRUE);
        break;
    case 2: {
        CString title;
        title.Format(LoadPersistentRecorderString(IDS_TITLE_PAUSED).GetString(), elapsedText.GetString());
        SetFrameText(title);
        SetPauseButtonState(0);
        break;
    }
    case 4:
        SetFrameText(LoadPersistentRecorderString(IDS_STOPPED));
        pauseButton.EnableWindow(FALSE);
        stopButton.EnableWindow(FALSE);
        break;
    default:
        break;
    }
}

bool PersistentRecorderView::EnterRecordingState()
{
    // Returns the flag as it was before the call, so a caller can tell a first entry from a
    // repeated one.
    const bool was = inRecordingState;
    inRecordingState = true;
    SetRecordingState(1);
    return was;
}

bool PersistentRecorderView::WasInRecordingState() { return inRecordingState; }

void PersistentRecorderView::SetElapsedTime(const CString& text)
{
    // An unchanged time returns early, which spares a repaint and also leaves a paused title
    // standing, since the code below writes the recording title.
    if (text == elapsedText)
        return;
    elapsedText = text;
    CString title;
    title.Format(LoadPersistentRecorderString(IDS_TITLE_RECORDING).GetString(), text.GetString());
    SetFrameText(title);
    if (elapsedTime.m_hWnd)
        elapsedTime.SetText(0, text);
}

void PersistentRecorderView::OnPauseClicked()
{
    if (!mainFrame)
        return;
    // The engine is asked after the toggle, so only a click that ended in a pause is counted, not
    // one that resumed.
    mainFrame->TogglePauseResume();
    if (recordEngine && recordEngine->IsPaused())
        IncrementRecordingPauseCount();
}

void PersistentRecorderView::OnStopClicked()
{
    if (mainFrame)
        mainFrame->StopRecording();
}

LRESULT PersistentRecorderView::OnDisplayChangeMessage(WPARAM, LPARAM)
{
    if (recordEngine)
        recordEngine->RolloverIfRecording();
    return 1;
}

void PersistentRecorderView::OnPaint()
{
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    CBitmap buffer;
    buffer.CreateCompatibleBitmap(&dc, client.Width(), client.Height());
    CBitmap* old = memory.SelectObject(&buffer);
    memory.FillSolidRect(&client, kPageFace);
    dc.BitBlt(0, 0, client.Width(), client.Height(), &memory, 0, 0, SRCCOPY);
    // The bitmap is destroyed before the memory DC, and GDI cannot delete a bitmap that is still
    // selected, so the old one goes back in first.
    memory.SelectObject(old);
}

BOOL PersistentRecorderView::OnEraseBkgnd(CDC* dc)
{
    // An erase can arrive before the layout is done, so the region is made on demand. Filling only
    // the region keeps the erase off the opaque children, which would flicker otherwise, and TRUE
    // tells Windows that the background is done.
    if (!backgroundRegion)
        RebuildBackgroundRegion();
    if (backgroundRegion) {
        CBrush brush;
        brush.CreateSolidBrush(backgroundColour);
        ::FillRgn(dc->GetSafeHdc(), backgroundRegion, static_cast<HBRUSH>(brush.GetSafeHandle()));
    }
    return TRUE;
}

void PersistentRecorderView::OnSize(UINT type, int cx, int cy)
{
    RecorderPageViewBase::OnSize(type, cx, cy);
    if (layoutDone)
        RebuildBackgroundRegion();
}

void PersistentRecorderView::RebuildBackgroundRegion()
{
    if (!m_hWnd)
        return;
    if (backgroundRegion)
        ::DeleteObject(backgroundRegion);
    CRect client;
    GetClientRect(&client);
    // Starts with the whole client area and cuts out one rectangle for each visible, opaque child.
    // In a client area 400 wide, a child from 30 to 90 leaves 0 to 30 and 90 to 400 to be filled
    // beside it.
    backgroundRegion = ::CreateRectRgn(client.left, client.top, client.right, client.bottom);
    childWindows.clear();
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        // Transparent children stay part of the region, because the page has to paint what shows
        // through them.
        if (!::IsWindowVisible(child) || (::GetWindowLongPtr(child, GWL_EXSTYLE) & WS_EX_TRANSPARENT))
            continue;
        childWindows.push_back(child);
        const RECT rect = GetChildWindowRect(m_hWnd, child);
        HRGN piece = ::CreateRectRgn(rect.left, rect.top, rect.right, rect.bottom);
        ::CombineRgn(backgroundRegion, backgroundRegion, piece, RGN_DIFF);
        ::DeleteObject(piece);
    }
}

HBRUSH PersistentRecorderView::OnCtlColor(CDC* dc, CWnd* window, UINT ctlColor)
{
    const int id = window ? window->GetDlgCtrlID() : 0;
    // The brushes returned here are only lent to Windows for painting, so they are not made anew
    // for each call and have to live as long as the page.
    if (id == IDC_PAUSE_BUTTON || id == IDC_STOP_BUTTON) {
        dc->SetBkColor(kButtonFace);
        return static_cast<HBRUSH>(buttonBrush.GetSafeHandle());
    }
    // The null brush paints nothing and the text mode is transparent, so the text stands directly
    // on the page's background.
    if (id == IDC_FREE_SPACE_TEXT) {
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(kFreeSpaceText);
        return nullBrush;
    }
    (void)ctlColor;
    return static_cast<HBRUSH>(buttonBrush.GetSafeHandle());
}

void PersistentRecorderView::OnDestroy()
{
    if (IsOvantaMessageBalloonShown())
        CloseOvantaMessageBalloon();
    // A parent receives WM_DESTROY while its children still exist, so the controller can let go of
    // its controls in order. Clearing levelMeter afterwards makes a later LeavePage skip it.
    if (audioController)
        audioController->RemoveAllControls();
    levelMeter = nullptr;
    RecorderPageViewBase::OnDestroy();
}

RECT PlaceOffRecordedDisplay(const RECT& recordedDisplay, const RECT& frameWindow, const std::vector<RECT>& monitors)
{
    // With a single display there is nowhere to go, and a window already clear of the recorded one
    // stays where it is.
    if (monitors.size() <= 1 || !Intersect(frameWindow, recordedDisplay))
        return frameWindow;
    std::vector<RECT> others;
    for (const RECT& monitor : monitors)
        if (!SameRect(monitor, recordedDisplay))
            others.push_back(monitor);
    // The list is empty when every display has the recorded rectangle, as with identical entries;
    // the first display then serves as the target.
    const RECT& target = others.empty() ? monitors.front() : others.front();
    const int width = frameWindow.right - frameWindow.left;
    const int height = frameWindow.bottom - frameWindow.top;
    // Centres the window without changing its size. A window of 400 x 300 on a display from (1280,
    // 0) to (2560, 720) gets left = 1280 + 640 - 200 = 1720 and top = 360 - 150 = 210.
    const int left = target.left + (target.right - target.left) / 2 - width / 2;
    const int top = target.top + (target.bottom - target.top) / 2 - height / 2;
    return RECT{left, top, left + width, top + height};
}

RECT PlaceOffRecordedDisplay(const RECT& recordedDisplay, const RECT& frameWindow)
{
    // Reads the displays on each call, so a changed arrangement is taken into account.
    COvantaDisplayInformation displays;
    std::vector<RECT> monitors;
    displays.GetMonitorRects(monitors);
    return PlaceOffRecordedDisplay(recordedDisplay, frameWindow, monitors);
}

RECT PersistentRecorderView::PlaceOffRecordedDisplay(const RECT& recordedDisplay, const RECT& windowRect)
{
    // The leading :: selects the free function; without it the name would find this member and
    // call itself without end.
    return ::PlaceOffRecordedDisplay(recordedDisplay, windowRect);
}
