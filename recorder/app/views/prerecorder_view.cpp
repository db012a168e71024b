/*
 * Runs the page where a user enters presentation details, chooses a display and a microphone, and
 * starts a real or a test recording. OnInitialUpdate builds the page in a fixed order, because
 * button sizes, the meter's rectangle and the selected input feed later steps. The lasting state
 * lies elsewhere: the frame holds the selected input and the presentation, CUserInfo the preferred
 * display and gainSetting the gain switch, while the handlers carry values between these and the
 * controls. Device notifications stop the meter, rebind slider and meter through ShowAudioDevice
 * and restart it. StartRecording tests the last reported free space before it hands control to the
 * frame.
 */
#include "recorder/app/views/prerecorder_view.h"

#include "recorder/app/pages/page_fields_helper.h"
#include "recorder/app/pages/presenter_name.h"
#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/app/shared/vorlane_recorder_app_interface.h"
#include "recorder/app/views/page_view_sizing.h"
#include "recorder/app/views/prerecorder_resources.h"
#include "recorder/upload/batch_upload_dlg.h"
#include "recording/audio/ovanta_audio_monitor.h"
#include "recording/message_balloon.h"

#include "foundation/presentation/presentation.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/display_information.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/window_utils.h"
#include "platform/mfc/data_exchange.h"
#include "platform/mfc/win_app.h"
#include "platform/mfc/win_thread.h"
#include "platform/ui/pictures.h"
#include "platform/ui/ui.h"

#include <log4cxx/logger.h>

#include <vector>

namespace {

log4cxx::LoggerPtr PrerecorderViewLog() { return log4cxx::Logger::getLogger("PrerecorderView"); }

// The page's size in dialog units, which FitParentFrameToPage needs at the end of the initial
// update. The start page test repeats both numbers, so they change together.
constexpr int kTemplateWidthDlu = 400;
constexpr int kTemplateHeightDlu = 214;
// Posted to the parent frame with the view as WPARAM; the receiver has to use the same number.
constexpr UINT kPageInitialised = WM_USER + 0x95;
constexpr UINT kDesktopRefreshMs = 2000;
constexpr COLORREF kGroupBody = 0xFFFFFF;

// The result is in the parent's client coordinates, as its uses in MoveWindow and FillSolidRect
// require. A control that does not exist gives an empty rectangle, which OnEraseBkgnd tests for.
CRect ChildRect(CWnd* parent, int id)
{
    CWnd* child = parent->GetDlgItem(id);
    return child ? CRect(GetChildWindowRect(parent->m_hWnd, child->m_hWnd)) : CRect();
}

// The cast gives null when there is no application object or it lacks the interface, and then
// nobody is told.
void FireStatusChanged()
{
    if (auto* app = dynamic_cast<IVorlaneRecorderApp*>(AfxGetApp()))
        app->FireRecorderStatusChanged();
}

} // namespace

IMPLEMENT_DYNAMIC(PrerecorderView, RecorderPageViewBase)

BEGIN_MESSAGE_MAP(PrerecorderView, RecorderPageViewBase)
    ON_BN_CLICKED(IDC_RECORD_BUTTON, &PrerecorderView::OnRecordClicked)
    ON_BN_CLICKED(IDC_TEST_BUTTON, &PrerecorderView::OnTestClicked)
    ON_BN_CLICKED(IDC_MONITOR_SELECTOR, &PrerecorderView::OnMonitorSelectorClicked)
    ON_BN_CLICKED(IDC_GAIN_BUTTON, &PrerecorderView::OnGainButton)
    ON_CBN_SELCHANGE(kIdProfileCombo, &PrerecorderView::OnProfileChanged)
    ON_CBN_SELCHANGE(kIdFolderCombo, &PrerecorderView::OnFolderChanged)
    ON_CBN_SELCHANGE(kIdCaptioningCombo, &PrerecorderView::OnCaptioningChanged)
    // The edits clean their own text on EN_UPDATE; the page follows the result.
    ON_EN_CHANGE(kIdTitleEdit, &PrerecorderView::OnTitleUpdated)
    ON_EN_CHANGE(kIdDescriptionEdit, &PrerecorderView::OnDescriptionUpdated)
    ON_COMMAND(ID_UPLOAD_MEDIA, &PrerecorderView::OnUploadMedia)
    ON_MESSAGE(WM_DISPLAYCHANGE, &PrerecorderView::OnDisplayChangeMessage)
    ON_MESSAGE(WM_INITMENUPOPUP, &PrerecorderView::OnInitMenuPopupMessage)
    ON_WM_SIZE()
    ON_WM_ERASEBKGND()
    ON_WM_CTLCOLOR()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

PrerecorderView::PrerecorderView() : RecorderPageViewBase(IDD_PRERECORDER_VIEW)
{
    // Done in the constructor, before any window of the page exists.
    RegisterPrerecorderResources();
    plainChildWindow = true;
    // The brush takes its colour once, here. Changing staticBackground later would alter the text
    // background in OnCtlColor but not the brush, so both have to be renewed together.
    staticBrush.CreateSolidBrush(staticBackground);
}

PrerecorderView::~PrerecorderView()
{
    // The static control only displays this bitmap. The view loaded it, so the view deletes it.
    if (m_microphoneBitmap)
        ::DeleteObject(m_microphoneBitmap);
}

RecorderPageViewBase* CreatePrerecorderView() { return new PrerecorderView; }

// Binds the control members to their windows. Until this has run their m_hWnd is null, which is
// why methods that the frame may call early test it first.
void PrerecorderView::DoDataExchange(CDataExchange* dx)
{
    RecorderPageViewBase::DoDataExchange(dx);
    DDX_Control(dx, IDC_DETAILS_GROUP, detailsGroup);
    DDX_Control(dx, IDC_PREVIEW_GROUP, previewGroup);
    DDX_Control(dx, IDC_AUDIO_GROUP, audioGroup);
    DDX_Control(dx, kIdPresenterEdit, presenterEdit);
    DDX_Control(dx, kIdTitleEdit, titleEdit);
    DDX_Control(dx, kIdDescriptionEdit, descriptionEdit);
    DDX_Control(dx, IDC_MONITOR_SELECTOR, desktopImage);
    DDX_Control(dx, IDC_GAIN_BUTTON, gainButton);
    DDX_Control(dx, IDC_TEST_BUTTON, testButton);
    DDX_Control(dx, IDC_RECORD_BUTTON, recordButton);
    DDX_Control(dx, IDC_VOLUME_SLIDER, volumeSlider);
}

// False without a gain setting as well as when the setting says unavailable, so callers need no
// null test of their own.
bool PrerecorderView::GainOffered() const { return gainSetting && gainSetting->available; }

// Both bytes come from gainSetting and gainOn is not read, so a caller must store a new state in
// the setting first. No setting gives {0, 1}; available and enabled gives {1, 0}; available but
// switched off gives {0, 0}.
void PrerecorderView::SyncMeterGainFlags()
{
    meterGainFlags[0] = gainSetting ? (gainSetting->enabled ? 1 : 0) : 0;
    meterGainFlags[1] = GainOffered() ? 0 : 1;
}

void PrerecorderView::SetSliderToMiddle()
{
    if (volumeSlider.m_hWnd)
        volumeSlider.SetPos((volumeSlider.GetRangeMax() - volumeSlider.GetRangeMin()) / 2);
}

// Adds the control as a tool the first time and replaces its text afterwards, so ShowGainState can
// call this at each switch without registering the button twice. Without a tooltip window or a
// control window it does nothing.
void PrerecorderView::SetTip(CWnd& control, const CString& text)
{
    if (!toolTip.m_hWnd || !control.m_hWnd)
        return;
    TTTOOLINFOW info{};
    if (toolTip.GetToolInfo(info, &control))
        toolTip.UpdateTipText(text, &control);
    else
        toolTip.AddTool(&control, text);
}

// Several steps depend on earlier ones: images come before the sizes taken from them, the gain
// layout before the meter's rectangle is read, and the controller before the device count. Keep
// that order when adding a step.
void PrerecorderView::OnInitialUpdate()
{
    RecorderPageViewBase::OnInitialUpdate();

    // 1. Limits, then the current presentation's details.
    PageFieldsHelper::SetTextLimits(this);
    if (CPresentation* presentation = mainFrame ? mainFrame->GetCurrentPresentation() : nullptr) {
        // The limits hold for saved texts too, not only for typing.
        titleEdit.SetWindowText(presentation->title.Left(kTitleLimit));
        descriptionEdit.SetWindowText(presentation->description.Left(kDescriptionLimit));
    }

    // 2, 3. The picture refreshes itself on its own timer.
    if (!desktopTimer && desktopImage.m_hWnd) {
        // The timer is set on the picture's window, so its WM_TIMER messages go there and not to
        // the page. The desktopTimer test keeps a repeated initial update from setting it again.
        desktopTimer = desktopImage.SetTimer(kDesktopImageRefreshTimer, kDesktopRefreshMs, nullptr);
        desktopImage.refreshTimer = desktopTimer;
    }
    SetUpDisplayChoice();

    // 4, 5. Buttons, group titles, colours.
    testButton.SetImages(IDB_TEST_NORMAL, IDB_TEST_HOVER, IDB_TEST_PRESSED, IDB_TEST_NORMAL);
    // LayoutRecordButtons later reads the sizes of both button windows, so they must have their
    // final size by then.
    testButton.SizeToImage();
    recordButton.SetImages(IDB_RECORD_NORMAL, IDB_RECORD_HOVER, IDB_RECORD_PRESSED, IDB_RECORD_NORMAL);
    recordButton.SizeToImage();
    detailsGroup.SetWindowText(LoadPrerecorderString(IDS_PRESENTATION_DETAILS));
    previewGroup.SetWindowText(LoadPrerecorderString(IDS_RECORDING_PREVIEW));
    audioGroup.SetWindowText(LoadPrerecorderString(IDS_AUDIO_INPUT_LEVEL));
    recordButton.background.SetColor(OpaqueColor(backgroundColour));
    testButton.background.SetColor(OpaqueColor(backgroundColour));
    volumeSlider.backgroundColor = staticBackground;

    // 6. Tooltips.
    if (toolTip.m_hWnd)
        toolTip.DestroyWindow();
    // Has to come before the SetTip calls, which return at once while there is no tooltip window.
    // An earlier tooltip is destroyed first because a CWnd that already has a window cannot be
    // created again.
    toolTip.Create(this);
    SetTip(recordButton, LoadPrerecorderString(IDS_TIP_RECORD));
    SetTip(testButton, LoadPrerecorderString(IDS_TIP_TEST));
    SetTip(desktopImage, LoadPrerecorderString(IDS_TIP_SELECT_DISPLAY));
    SetTip(gainButton, LoadPrerecorderString(IDS_TIP_DISABLE_AUTO_ADJUST));
    toolTip.Activate(TRUE);

    // 7. A controller of the page's own.
    delete audioController;
    // The level meter belongs to the controller, so after the delete above an old levelMeter must
    // not be used until CreateAudioMonitor assigns it again further down.
    audioController = new AudioController;
    audioController->Create(this, this);

    // The microphone picture, shown unless automatic gain is offered.
    if (!m_microphoneBitmap)
        m_microphoneBitmap = ::LoadBitmap(nullptr, IDB_MICROPHONEPRE_PICT);
    if (CWnd* picture = GetDlgItem(IDC_MICROPHONE_PICTURE); picture && m_microphoneBitmap)
        picture->SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(m_microphoneBitmap));

    // 8. The automatic gain switch takes the picture's place.
    if (GainOffered()) {
        // The placeholder is adjusted before the meter is created, because its rectangle is read
        // only once, at that moment.
        if (CWnd* place = GetDlgItem(IDC_LEVEL_METER_PLACE))
            AdjustChildWindowRect(m_hWnd, place->m_hWnd, 10, 0, 22, 0);
        AdjustChildWindowRect(m_hWnd, volumeSlider.m_hWnd, 12, 0, 19, 0);
        if (CWnd* picture = GetDlgItem(IDC_MICROPHONE_PICTURE))
            picture->ShowWindow(SW_HIDE);
        gainOn = gainSetting->enabled;
        // Sets the images for the current state, which SizeToImage on the next line needs.
        ShowGainState();
        gainButton.SizeToImage();
        gainButton.ShowWindow(SW_SHOW);
    }
    SyncMeterGainFlags();

    // 9. The selected input, or the first (none without inputs).
    int index = mainFrame ? mainFrame->GetSelectedAudioDeviceIndex() : -1;
    const int count = audioController->GetDeviceCount();
    // Catches an index left over from a longer device list. With three inputs 7 and 3 both become
    // 0, while 2 is kept; with no inputs 0 becomes -1. The frame is told of the corrected index so
    // that it and the meter agree. A stored -1 does not enter this branch and stays.
    if (index >= count) {
        index = count > 0 ? 0 : -1;
        if (mainFrame)
            mainFrame->SelectAudioDeviceByIndex(index);
    }

    // 10. The level meter over its placeholder, bound to the slider.
    levelMeter = audioController->CreateAudioMonitor(index, IDC_START_LEVEL_METER,
                                                     ChildRect(this, IDC_LEVEL_METER_PLACE), &volumeSlider,
                                                     staticBackground);
    // The flags were brought up to date by SyncMeterGainFlags above, before the meter receives
    // them.
    if (levelMeter)
        levelMeter->SetGainFlags(meterGainFlags);
    if (GainOffered())
        SetSliderToMiddle();
    volumeSlider.EnableWindow(!(gainSetting && gainSetting->enabled));

    // 11. Test and Record side by side below the audio level.
    LayoutRecordButtons();
    recordButton.focusInsetLeft = 4;
    recordButton.focusInsetTop = 8;
    recordButton.focusInsetRight = 15;
    recordButton.focusInsetBottom = 8;

    // 12, 13. Space, then the fields and the presenter.
    if (mainFrame)
        OnRecordingSpaceInfo(mainFrame->GetRecordingSpaceUsed(), mainFrame->GetRecordingSpaceFree());
    if (mainFrame)
        PageFieldsHelper(this, mainFrame).RefreshFields();
    presenterEdit.SetWindowText(GetPresenterName());

    // 14. The frame fits the page and hears of it.
    FitParentFrameToPage(this, kTemplateWidthDlu, kTemplateHeightDlu);
    // Posted rather than sent, so the frame handles it from its message loop after this method has
    // returned and the page is complete.
    if (CFrameWnd* frame = GetParentFrame())
        frame->PostMessage(kPageInitialised, reinterpret_cast<WPARAM>(this), 1);
    if (mainFrame)
        mainFrame->EnableHotkeys(TRUE, TRUE);
}

// Centres the pair in the band between the bottom of the audio group and the bottom of the details
// group plus three vertical dialog units, converted to pixels. With audio.left 10, a width of 300
// and two buttons 100 wide, left is 10 + (300 - 200) / 2 + 11 = 71, and Record starts at 171,
// touching Test. Each button is centred vertically by its own height.
void PrerecorderView::LayoutRecordButtons()
{
    if (!testButton.m_hWnd || !recordButton.m_hWnd)
        return;
    const CRect audio = ChildRect(this, IDC_AUDIO_GROUP);
    const CRect details = ChildRect(this, IDC_DETAILS_GROUP);
    RECT units{0, 0, 0, 3};
    ::MapDialogRect(m_hWnd, &units);
    const int bandTop = audio.bottom;
    const int bandHeight = details.bottom - audio.bottom + units.bottom;
    CRect test, record;
    testButton.GetWindowRect(&test);
    recordButton.GetWindowRect(&record);
    const int pairWidth = test.Width() + record.Width();
    const int left = audio.left + (audio.Width() - pairWidth) / 2 + 11;
    testButton.MoveWindow(left, bandTop + (bandHeight - test.Height()) / 2, test.Width(), test.Height());
    recordButton.MoveWindow(left + test.Width(), bandTop + (bandHeight - record.Height()) / 2, record.Width(),
                            record.Height());
}

BOOL PrerecorderView::PreTranslateMessage(MSG* msg)
{
    // The tooltip sees mouse messages only if they are relayed here, since they are addressed to
    // the controls under the pointer.
    if (toolTip.m_hWnd)
        toolTip.RelayEvent(msg);
    if (msg->message == WM_KEYDOWN)
        HandleSelectAllKey(msg);
    return RecorderPageViewBase::PreTranslateMessage(msg);
}

void PrerecorderView::OnActivateView(BOOL activate, CView* activateView, CView* deactivateView)
{
    if (activate && m_hWnd) {
        CRect window;
        GetWindowRect(&window);
        // The size passed is the one just read, so the window keeps its dimensions, place and
        // order.
        SetWindowPos(nullptr, 0, 0, window.Width(), window.Height(),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_NOERASE);
    }
    RecorderPageViewBase::OnActivateView(activate, activateView, deactivateView);
}

void PrerecorderView::LeavePage() {}

// Stores the figure as it comes, negative ones included; StartRecording decides what they mean.
void PrerecorderView::OnRecordingSpaceInfo(int, int freeMiB) { freeSpaceMiB = freeMiB; }

void PrerecorderView::OnDeviceIndexChanged(int, int newIndex)
{
    if (mainFrame)
        mainFrame->SelectAudioDeviceByIndex(newIndex);
}

// A deviceIndex of -1 means that the meter exists without an input, so there is nothing to stop.
// RestartMeter applies the same test after the device has been changed.
void PrerecorderView::StopMeter()
{
    if (levelMeter && levelMeter->deviceIndex >= 0)
        levelMeter->StopMonitoring();
}

void PrerecorderView::RestartMeter()
{
    if (audioController && levelMeter && levelMeter->deviceIndex >= 0)
        audioController->RestartMonitor(0);
}

void PrerecorderView::OnDeviceRemoved(int index)
{
    if (!mainFrame || !audioController || index != mainFrame->GetSelectedAudioDeviceIndex())
        return;
    // The meter stops before the list is refreshed and starts only when slider, meter and frame
    // have the new index. If the selected input 1 of three goes, next is 0; if the only input
    // goes, next is -1 and RestartMeter does nothing.
    StopMeter();
    audioController->RefreshDevices();
    const int next = audioController->GetDeviceCount() > 0 ? 0 : -1;
    LOG4CXX_INFO(PrerecorderViewLog(), "OnDeviceRemoved(): input " << index << " went; now " << next);
    ShowAudioDevice(next);
    mainFrame->SelectAudioDeviceByIndex(next);
    RestartMeter();
}

void PrerecorderView::OnDeviceAdded()
{
    if (!mainFrame || !audioController)
        return;
    StopMeter();
    // The new input may stand before the selected one: the selection
    // follows its input to its new place in the list.
    int index = mainFrame->GetSelectedAudioDeviceIndex();
    // The name must be read before ShowAudioDevice rebinds the meter. If the meter shows the only
    // input, at 0, and another is listed ahead of it, the search returns 1 and the selection moves
    // there. If the name is not found the index stays.
    if (levelMeter && levelMeter->deviceIndex >= 0)
        if (const int moved = audioController->FindDeviceByDisplayName(levelMeter->displayName); moved >= 0)
            index = moved;
    // The first input to arrive after a time with none is selected by itself.
    if (index == -1 && audioController->GetDeviceCount() > 0)
        index = 0;
    ShowAudioDevice(index);
    mainFrame->SelectAudioDeviceByIndex(index);
    RestartMeter();
}

// Rebinds slider and meter to the input at this index, where -1 stands for none. The frame's
// selection is not changed here; the device handlers do that themselves.
void PrerecorderView::ShowAudioDevice(int index)
{
    if (!audioController || !audioController->m_hWnd)
        return;
    // The index refers to the refreshed list, so the refresh precedes both uses of it.
    audioController->RefreshDevices();
    if (volumeSlider.m_hWnd)
        audioController->AttachVolumeSlider(&volumeSlider, index);
    if (audioController->GetMeterCount() > 0)
        audioController->ChangeMonitorDevice(0, index);
    if (volumeSlider.m_hWnd)
        volumeSlider.EnableWindow(!(gainSetting && gainSetting->enabled));
    Invalidate();
}

// Shows a preference that was stored elsewhere, without changing it or the enabled state of the
// picture. SetUpDisplayChoice is the one that reconsiders the monitors.
void PrerecorderView::ShowSelectedDisplay()
{
    if (!desktopImage.m_hWnd)
        return;
    const int preferred = CUserInfo::GetPreferredDesktop();
    if (preferred == -1) {
        desktopImage.hasDisplay = false;
        desktopImage.displayRect = RECT{};
    } else {
        COvantaDisplayInformation displays;
        desktopImage.displayRect = GetMonitorRectAt(&displays, preferred);
        desktopImage.hasDisplay = true;
    }
    // The flag is set before the repaint is requested, so that the next paint finds it.
    desktopImage.needsCompose = true;
    desktopImage.Invalidate();
}

void PrerecorderView::SetUpDisplayChoice()
{
    if (!desktopImage.m_hWnd)
        return;
    COvantaDisplayInformation displays;
    std::vector<RECT> monitors;
    displays.GetMonitorRects(monitors);
    // With fewer than two monitors there is nothing to choose, so the picture is disabled and the
    // preference overwritten with 0, whatever it was.
    if (monitors.size() < 2) {
        desktopImage.EnableWindow(FALSE);
        desktopImage.showPlaceholder = false;
        desktopImage.displayRect = monitors.empty() ? RECT{} : monitors.front();
        desktopImage.hasDisplay = !monitors.empty();
        CUserInfo::SetPreferredDesktop(0);
    } else {
        desktopImage.EnableWindow(TRUE);
        desktopImage.showPlaceholder = true;
        const int preferred = CUserInfo::GetPreferredDesktop();
        // With several monitors a negative preference means that no display is selected yet, and
        // the picture stays clickable for the user to choose one.
        desktopImage.hasDisplay = preferred >= 0;
        desktopImage.displayRect = preferred >= 0 ? GetMonitorRectAt(&displays, preferred) : RECT{};
    }
    desktopImage.needsCompose = true;
    desktopImage.Invalidate();
}

// Takes over a flag that was changed from outside. It does not call FireStatusChanged, unlike
// OnGainButton, so whoever changed the flag has to announce it.
void PrerecorderView::UpdateGainButton()
{
    // The frame's flag may have changed without the page (automation).
    if (gainSetting && gainSetting->available && levelMeter) {
        gainOn = gainSetting->enabled;
        SyncMeterGainFlags();
        if (volumeSlider.m_hWnd)
            volumeSlider.EnableWindow(!gainOn);
    }
    ShowGainState();
}

// The tip names what a click will do, so it offers to disable while gain is on. The slider is
// centred only when gain is on; switching off leaves it where it stands for the user to move.
void PrerecorderView::ShowGainState()
{
    if (gainOn) {
        gainButton.SetImages(IDB_GAIN_ON_NORMAL, IDB_GAIN_ON_HOVER, IDB_GAIN_ON_PRESSED, IDB_GAIN_DISABLED);
        SetTip(gainButton, LoadPrerecorderString(IDS_TIP_DISABLE_AUTO_ADJUST));
        SetSliderToMiddle();
    } else {
        gainButton.SetImages(IDB_GAIN_OFF_NORMAL, IDB_GAIN_OFF_HOVER, IDB_GAIN_OFF_PRESSED, IDB_GAIN_DISABLED);
        SetTip(gainButton, LoadPrerecorderString(IDS_TIP_ENABLE_AUTO_ADJUST));
    }
    if (gainButton.m_hWnd)
        gainButton.Invalidate();
}

void PrerecorderView::OnGainButton()
{
    gainOn = !gainOn;
    ShowGainState();
    // The setting is written before SyncMeterGainFlags, which reads the setting and not gainOn.
    if (levelMeter && gainSetting)
        gainSetting->enabled = gainOn;
    SyncMeterGainFlags();
    if (volumeSlider.m_hWnd)
        volumeSlider.EnableWindow(!gainOn);
    FireStatusChanged();
}

void PrerecorderView::SetCameraPath(const CString& path)
{
    if (desktopImage.m_hWnd)
        desktopImage.SetCamera(path);
}

void PrerecorderView::StopCameraPreview()
{
    if (desktopImage.m_hWnd)
        desktopImage.SetCamera(CString());
}

void PrerecorderView::StopFirstMeter()
{
    if (audioController)
        audioController->StopMonitor(0);
}

void PrerecorderView::StartRecording(bool test)
{
    if (!mainFrame)
        return;
    // A negative figure is no figure at all: refused like too little space.
    if (freeSpaceMiB <= kTooLittleSpaceMiB) {
        LOG4CXX_WARN(PrerecorderViewLog(), "StartRecording(): " << freeSpaceMiB << " MiB free; not starting");
        MessageBox(LoadPrerecorderString(IDS_TOO_LITTLE_SPACE), LoadPrerecorderString(IDS_LOW_DISK_SPACE),
                   MB_ICONERROR);
        return;
    }
    if (freeSpaceMiB < kLowSpaceMiB)
        MessageBox(LoadPrerecorderString(IDS_LOW_SPACE_WARNING), LoadPrerecorderString(IDS_LOW_DISK_SPACE),
                   MB_ICONEXCLAMATION);
    // A test recording leaves the saved presentation as it is. The presenter's name below is
    // stored in both cases.
    if (!test)
        if (CPresentation* presentation = mainFrame->GetCurrentPresentation())
            presentation->Save();
    CString presenter;
    if (presenterEdit.m_hWnd)
        presenterEdit.GetWindowText(presenter);
    SetPresenterName(presenter);
    // Frame and profile are kept in locals and no member is touched after the call, because this
    // view may be gone when it returns.
    IMainFrame* frame = mainFrame;
    const CString profile = frame->GetSelectedProfileName();
    // The frame replaces this page while it starts.
    frame->StartRecording(test, profile, false);
}

void PrerecorderView::OnRecordClicked() { StartRecording(false); }

void PrerecorderView::OnTestClicked() { StartRecording(true); }

void PrerecorderView::OnMonitorSelectorClicked()
{
    if (mainFrame)
        mainFrame->ShowMonitorSelector(true);
}

void PrerecorderView::OnProfileChanged()
{
    if (!mainFrame)
        return;
    PageFieldsHelper fields(this, mainFrame);
    fields.OnProfileSelected();
    fields.LayoutDetailRows();
}

void PrerecorderView::OnFolderChanged()
{
    if (mainFrame)
        PageFieldsHelper(this, mainFrame).OnFolderSelected();
}

void PrerecorderView::OnCaptioningChanged()
{
    if (mainFrame)
        PageFieldsHelper(this, mainFrame).OnCaptioningSelected();
}

// Also runs when OnInitialUpdate fills the edit, so the frame then receives a saved title already
// cut to kTitleLimit.
void PrerecorderView::OnTitleUpdated()
{
    if (!mainFrame)
        return;
    CString text;
    titleEdit.GetWindowText(text);
    mainFrame->SetPresentationTitle(text);
}

void PrerecorderView::OnDescriptionUpdated()
{
    if (!mainFrame)
        return;
    CString text;
    descriptionEdit.GetWindowText(text);
    mainFrame->SetPresentationDescription(text);
}

void PrerecorderView::OnUploadMedia()
{
    if (IsPortableMode() || !mainFrame)
        return;
    // The dialog is modal, so this handler returns only when it has been closed.
    CBatchUploadDlg dialog(mainFrame, teamMatches, this);
    dialog.DoModal();
}

LRESULT PrerecorderView::OnDisplayChangeMessage(WPARAM, LPARAM)
{
    // The stored number may mean a different monitor after the change, so it is dropped.
    // SetUpDisplayChoice then shows no selection if there are several monitors, or stores 0 if
    // fewer than two remain.
    CUserInfo::SetPreferredDesktop(-1);
    SetUpDisplayChoice();
    return 1;
}

LRESULT PrerecorderView::OnInitMenuPopupMessage(WPARAM wParam, LPARAM lParam)
{
    // Goes directly to the system's default handling, so no base class handler sees the message.
    return ::DefWindowProc(m_hWnd, WM_INITMENUPOPUP, wParam, lParam);
}

void PrerecorderView::OnSize(UINT type, int cx, int cy)
{
    // The base class handles the new size first; hiding the scroll bars afterwards undoes any
    // showing of them on the way.
    RecorderPageViewBase::OnSize(type, cx, cy);
    ::ShowScrollBar(m_hWnd, SB_BOTH, FALSE);
}

// Paints the page colour first and the white group bodies over it, each 5 pixels short at top and
// bottom: a group from 20 to 120 is filled from 25 to 115. Returning TRUE tells Windows that the
// background is done.
BOOL PrerecorderView::OnEraseBkgnd(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, backgroundColour);
    for (int id : {IDC_DETAILS_GROUP, IDC_PREVIEW_GROUP, IDC_AUDIO_GROUP}) {
        CRect group = ChildRect(this, id);
        if (group.IsRectEmpty())
            continue;
        group.DeflateRect(0, 5, 0, 5);
        dc->FillSolidRect(&group, kGroupBody);
    }
    return TRUE;
}

HBRUSH PrerecorderView::OnCtlColor(CDC* dc, CWnd* window, UINT ctlColor)
{
    // Covers static controls and also disabled or read-only edits, which Windows reports the same
    // way. The brush stays the view's property; the control only paints with it.
    if (ctlColor == CTLCOLOR_STATIC) {
        dc->SetBkColor(staticBackground);
        return static_cast<HBRUSH>(staticBrush.GetSafeHandle());
    }
    return RecorderPageViewBase::OnCtlColor(dc, window, ctlColor);
}

void PrerecorderView::OnDestroy()
{
    // Child windows still exist during WM_DESTROY, so the meter is stopped here and before the
    // base class continues.
    if (levelMeter && levelMeter->deviceIndex >= 0)
        levelMeter->StopMonitoring();
    if (IsOvantaMessageBalloonShown())
        CloseOvantaMessageBalloon();
    RecorderPageViewBase::OnDestroy();
}
