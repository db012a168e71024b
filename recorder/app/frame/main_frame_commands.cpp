// The frame's own commands: sign-in, audio, camera, hotkeys, help,
// connection refresh and portable upload; the toolbar's drop-down menus, its
// rebuild and its tool tips; the audio device names; the lost-audio prompt.
#include "recorder/app/frame/main_frame.h"

#include "recorder/app/dialogs/about_dlg.h"
#include "recorder/app/dialogs/camera_selector_dlg.h"
#include "recorder/app/dialogs/hotkey_dlg.h"
#include "recorder/app/dialogs/lost_audio_dlg.h"
#include "recorder/app/frame/frame_strings.h"
#include "recorder/app/frame/ovanta_tool_bar.h"
#include "recorder/app/shared/help_topic_url.h"
#include "recording/audio/audio_at_a_glance_dlg.h"
#include "recording/audio/audio_controller.h"
#include "media/devices/media_src_config.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/user_info.h"

#include "platform/mfc/menu.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/controls/toolbar.h"
#include "platform/ui/resources/menu_template.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Carries out the frame's toolbar and menu commands. Several return silently when the page or the
// portable mode rules them out, and the audio, camera and hotkey dialogs suspend gain control or
// the hotkeys while they are open. The audio drop-down builds its menu and audioDeviceNames in
// step, so entry i belongs to command ID_RECORDER_AUDIO_DEVICE_FIRST + i. Tool tips are answered
// in both the narrow and the wide form, with the text taken from the toolbar.
log4cxx::LoggerPtr MainFrameCommandsLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CMainFrame");
    return logger;
}

// The entries sit inside one popup, which is why OnToolBarDropDown shows submenu 0 and not the
// loaded menu itself.
const Ui::MenuResource g_helpMenu(IDR_HELP_MENU, MENU({POPUP(L"Help", {
                                                        MENUITEM(L"Help Topics", ID_RECORDER_HELP_TOPICS),
                                                        SEPARATOR(),
                                                        MENUITEM(L"Check for Updates", ID_RECORDER_CHECK_UPDATES),
                                                        MENUITEM(L"About", ID_RECORDER_ABOUT),
                                                    })}));

// Both ends of the range count, hence the + 1: ids 100 to 109 would make 10 entries.
constexpr int kAudioMenuEntries = ID_RECORDER_AUDIO_DEVICE_LAST - ID_RECORDER_AUDIO_DEVICE_FIRST + 1;

// The narrow form of the tool tip's question.
struct NarrowToolTipText {
    // Laid over the notification by a cast, so the order and sizes of the fields must match the
    // system's narrow structure.
    NMHDR hdr;
    char* lpszText;
    char szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};

// The lower-left corner of the drop-down's button on the screen.
POINT DropDownCorner(const NMTOOLBAR& info)
{
    // The rectangle is in the toolbar's client coordinates, while a popup menu is placed in screen
    // coordinates.
    POINT corner{info.rcButton.left, info.rcButton.bottom};
    if (info.hdr.hwndFrom)
        ::ClientToScreen(info.hdr.hwndFrom, &corner);
    return corner;
}

} // namespace

void CMainFrame::RebuildToolBar(int page)
{
    if (!m_hWnd)
        return;
    SendMessage(WM_SETREDRAW, FALSE, 0);
    // The toolbar is made on the first rebuild for a page other than the recording page; one that
    // exists is rebuilt for every page.
    if (!toolBar && page != kRecordingPage) {
        toolBar = new COvantaToolBar(IsPortableMode());
        if (!toolBar->Create(this, &monitorDpi)) {
            LOG4CXX_ERROR(MainFrameCommandsLog(), "RebuildToolBar(): the toolbar could not be created");
            delete toolBar;
            // Null again, so the next rebuild makes a new attempt.
            toolBar = nullptr;
        }
    }
    if (toolBar)
        toolBar->Rebuild(recordEngine->GetPresenterName(), IsSignedIn(), advancedAudioSelection, page, updateAvailable);
    SendMessage(WM_SETREDRAW, TRUE, 0);
    // Turning redraw back on paints nothing by itself; what changed meanwhile has to be
    // invalidated here.
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_ERASE);
}

// Lists every device of the controller and keeps the same list in audioDeviceNames; without a
// controller both end up empty.
void CMainFrame::GetAudioDeviceNames(CStringArray& names)
{
    names.RemoveAll();
    if (audioController)
        for (int i = 0; i < audioController->GetDeviceCount(); ++i)
            names.Add(audioController->GetDeviceName(i));
    audioDeviceNames.Copy(names);
}

void CMainFrame::OnRecorderLogin()
{
    if (IsPortableMode())
        return;
    if (currentPage == kStartPage || currentPage == kPostRecordingPage)
        ShowLoginDialog(this);
}

void CMainFrame::OnRecorderAudioDevice()
{
    if (!advancedAudioSelection)
        return;
    CAudioAtAGlanceDlg dialog(selectedAudioDeviceIndex, recordEngine->IsSystemAudioAvailable(), this);
    const bool gainBefore = automaticGainControlEnabled;
    automaticGainControlEnabled = false;
    const INT_PTR answer = dialog.DoModal();
    // Restored before the answer is looked at, so a cancelled dialog also gets the former gain
    // setting back.
    automaticGainControlEnabled = gainBefore;
    if (answer != IDOK)
        return;
    selectedAudioDeviceIndex = dialog.GetSelectedDevice();
    SelectAudioDeviceByIndex(selectedAudioDeviceIndex);
    ApplySystemAudio(dialog.GetSystemAudio(), nullptr);
}

void CMainFrame::OnRecorderCamera()
{
    DunveyDsUtils::DeviceArray cameras;
    GetVideoCaptureDevices(cameras, true, false, true, false);
    // Tested first, so that without a camera neither the preview nor the hotkeys are touched.
    if (cameras.GetSize() == 0) {
        MessageBox(LoadFrameString(IDS_NO_CAMERAS_TEXT), LoadFrameString(IDS_NO_CAMERAS_CAPTION), MB_ICONINFORMATION);
        return;
    }
    if (IStartPage* start = dynamic_cast<IStartPage*>(startPage))
        start->StopCameraPreview();
    EnableHotkeys(FALSE, TRUE);
    // Starts as the present camera: after a cancelled dialog SelectCamera is still called, with
    // the unchanged path.
    CString candidate = selectedCameraPath;
    {
        // The inner block destroys the selector before SelectCamera runs; the chosen path has been
        // copied out by then.
        CCameraSelectorDlg selector(selectedCameraPath, this);
        if (selector.DoModal() == IDOK) {
            DunveyDsUtils::CSystemDevice chosen;
            selector.GetSelectedDevice(chosen);
            candidate = chosen.m_strDevicePath;
        }
    }
    SelectCamera(candidate);
    EnableHotkeys(TRUE, TRUE);
}

void CMainFrame::OnRecorderPortableUpload()
{
    if (IsPortableMode() && currentPage == kStartPage)
        ShowPortableUploadDialog();
}

void CMainFrame::OnRecorderHotkeys()
{
    if (currentPage != kStartPage)
        return;
    CUserInfo user(recordEngine->GetPresenterName());
    HotkeySetting recPause;
    HotkeySetting stop;
    user.GetHotkey(kHotkeyRecPause, recPause);
    user.GetHotkey(kHotkeyStop, stop);
    // Off while the dialog is open, so that a combination pressed in it does not set off the
    // recorder's own hotkeys.
    EnableHotkeys(FALSE, TRUE);
    {
        CHotkeyDlg dialog(recPause, stop, this);
        if (dialog.DoModal() == IDOK) {
            user.SetHotkey(kHotkeyRecPause, recPause);
            user.SetHotkey(kHotkeyStop, stop);
        }
    }
    // Comes after the new settings are stored, and runs after a cancel too, since the hotkeys were
    // switched off in both cases.
    EnableHotkeys(TRUE, TRUE);
    RebuildToolBar(currentPage);
}

void CMainFrame::OnRecorderHelp()
{
    if (currentPage != kStartPage && currentPage != kPostRecordingPage)
        return;
    // Portable mode is decided first: a portable copy gets its own topic whatever
    // browserLoginEnabled says.
    const wchar_t* topic = IsPortableMode()      ? L"portable_recorder_help"
                           : browserLoginEnabled ? L"making_first_recording"
                                                 : L"making_first_recording_self_hosted";
    OpenHelp(GetHelpTopicUrl(topic));
}

void CMainFrame::OnRecorderRefreshServer()
{
    // Ends the monitor thread's wait, and a round begun by this event has the uploader refresh its
    // endpoints.
    if (monitorRefreshEvent)
        ::SetEvent(monitorRefreshEvent);
    // A negative value means the key is down: with Shift held, the endpoint dialog opens as well.
    if (::GetKeyState(VK_SHIFT) < 0)
        ShowEndpointUrlDialog();
}

void CMainFrame::OnToolBarDropDown(NMHDR* header, LRESULT* result)
{
    *result = TBDDRET_DEFAULT;
    if (!header)
        return;
    const auto& info = *reinterpret_cast<const NMTOOLBAR*>(header);
    const POINT corner = DropDownCorner(info);
    if (info.iItem == ID_RECORDER_AUDIO_DEVICE && !advancedAudioSelection) {
        audioDeviceNames.RemoveAll();
        CStringArray names;
        if (audioController)
            for (int i = 0; i < audioController->GetDeviceCount(); ++i)
                names.Add(audioController->GetDeviceName(i));
        CMenu menu;
        menu.CreatePopupMenu();
        // One command per entry: a device beyond the commands has none.
        const int count = std::min<int>(static_cast<int>(names.GetSize()), kAudioMenuEntries);
        // With room for 10 entries and 12 devices, count is 10 and the last two appear only in the
        // logged total.
        if (names.GetSize() > kAudioMenuEntries)
            LOG4CXX_WARN(MainFrameCommandsLog(), "OnToolBarDropDown(): " << names.GetSize() << " audio devices, the menu lists "
                                                           << kAudioMenuEntries);
        int checked = -1;
        for (int i = 0; i < count; ++i) {
            menu.AppendMenu(MF_STRING, ID_RECORDER_AUDIO_DEVICE_FIRST + i, names[i]);
            audioDeviceNames.Add(names[i]);
            // The first match wins, so of two devices with the same name only the upper one is
            // marked.
            if (checked < 0 && names[i] == selectedAudioDeviceName)
                checked = i;
        }
        if (count == 0) {
            const CString none = LoadFrameString(IDS_NO_AUDIO_DEVICE);
            // The placeholder takes the first device command, and its text goes into
            // audioDeviceNames to keep ids and names in step.
            menu.AppendMenu(MF_STRING, ID_RECORDER_AUDIO_DEVICE_FIRST, none);
            audioDeviceNames.Add(none);
        } else if (checked >= 0) {
            // Both ends are inclusive: with 3 devices and checked at 1, the group runs from FIRST
            // to FIRST + 2 and FIRST + 1 gets the mark.
            menu.CheckMenuRadioItem(ID_RECORDER_AUDIO_DEVICE_FIRST, ID_RECORDER_AUDIO_DEVICE_FIRST + count - 1,
                                    ID_RECORDER_AUDIO_DEVICE_FIRST + checked, MF_BYCOMMAND);
        }
        // The choice reaches the frame as a command of its own, when names is gone; the member
        // audioDeviceNames still holds the entries.
        menu.TrackPopupMenu(TPM_RIGHTBUTTON, corner.x, corner.y, this);
    } else if (info.iItem == ID_RECORDER_HELP) {
        CMenu menu;
        if (menu.LoadMenu(IDR_HELP_MENU))
            if (CMenu* help = menu.GetSubMenu(0))
                help->TrackPopupMenu(TPM_RIGHTBUTTON, corner.x, corner.y, this);
    }
    *result = 0;
}

BOOL CMainFrame::OnToolTipText(UINT, NMHDR* header, LRESULT* result)
{
    // The toolbar's tip of the command; no tip without a toolbar.
    *result = 0;
    if (!toolBar || !header)
        return FALSE;
    UINT_PTR id = header->idFrom;
    // The text buffer before uFlags is 80 bytes in one form and 80 wide characters in the other,
    // so the flags lie at different offsets and the code must pick the structure.
    const UINT flags = header->code == TTN_NEEDTEXTA ? reinterpret_cast<NarrowToolTipText*>(header)->uFlags
                                                      : reinterpret_cast<NMTTDISPINFOW*>(header)->uFlags;
    // With this flag idFrom holds a window handle, which has to be turned into the control's id
    // before the lookup.
    if (flags & TTF_IDISHWND)
        id = static_cast<UINT_PTR>(::GetDlgCtrlID(reinterpret_cast<HWND>(id)));
    const CString tip = toolBar->GetTipText(static_cast<int>(id));
    if (tip.IsEmpty())
        return FALSE;
    if (header->code == TTN_NEEDTEXTA) {
        auto* info = reinterpret_cast<NarrowToolTipText*>(header);
        const std::string text = Win32::ToUtf8(tip);
        // One byte is kept for the terminator: a tip of 100 bytes is cut to 79, and index 79 gets
        // the zero.
        const std::size_t length = std::min(text.size(), sizeof info->szText - 1);
        std::memcpy(info->szText, text.data(), length);
        info->szText[length] = '\0';
        return TRUE;
    }
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
    const std::size_t room = sizeof info->szText / sizeof info->szText[0];
    std::wcsncpy(info->szText, tip.GetString(), room - 1);
    // wcsncpy writes no terminator when the tip fills the space it was given, so the last element
    // is set in any case.
    info->szText[room - 1] = L'\0';
    return TRUE;
}

// The result tells only whether OK was chosen; the reminder choice is reported separately, after a
// cancel too, and doNotRemind may be null.
bool CMainFrame::RunLostAudioDialog(bool deviceLost, bool* doNotRemind)
{
    CLostAudioUIDlg dialog(this);
    dialog.dontShowAgain = FALSE;
    dialog.deviceLost = deviceLost ? TRUE : FALSE;
    const bool ok = dialog.DoModal() == IDOK;
    if (doNotRemind)
        *doNotRemind = dialog.dontShowAgain != FALSE;
    return ok;
}
