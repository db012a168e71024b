// The frame's outward side: bringing it forward, the tray icon and its
// menu, the window title and the window's placement.
#include "recorder/app/frame/main_frame.h"

#include "recorder/app/frame/frame_strings.h"
#include "foundation/settings/app_locations.h"
#include "foundation/util/tray_animation.h"
#include "foundation/util/window_utils.h"

#include "platform/mfc/menu.h"
#include "platform/ui/pictures.h"
#include "platform/ui/resources/menu_template.h"
#include "platform/ui/sys_colors.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cwchar>

namespace {

// The logger carries the class's name, and the function-local static looks it up on the first call
// instead of during static initialisation.
log4cxx::LoggerPtr MainFrameTrayLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CMainFrame");
    return logger;
}

#define IDI_TRAY_RECORDING 202

// The texts are starting values: OnUpdateTrayShowRecorder and OnUpdateTrayPause replace them when
// the menu opens. The items sit in a popup because OnTrayIconNotify tracks the first submenu, not
// the menu itself.
const Ui::MenuResource g_trayMenu(IDR_TRAY_MENU, MENU({POPUP(L"Tray", {
                                                          MENUITEM(L"Show Recorder", ID_TRAY_SHOW_RECORDER),
                                                          MENUITEM(L"Pause", ID_TRAY_PAUSE),
                                                          MENUITEM(L"Stop", ID_TRAY_STOP),
                                                      })}));

// The tip is cut to 64 characters.
void CopyTip(NOTIFYICONDATAW& data, const CString& tip)
{
    constexpr std::size_t kTipLimit = 64;
    // One place is kept for the terminator, so a tip of 100 characters is copied as 63 with the
    // null at index 63, while a shorter one is copied whole.
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(tip.GetLength()), kTipLimit - 1);
    std::wmemcpy(data.szTip, tip.GetString(), length);
    data.szTip[length] = L'\0';
}

} // namespace

void CMainFrame::ShowUI()
{
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return;
    if (IsWindowVisible())
        ShowWindow(SW_SHOW);
    else
        RestoreWindowFromTray(m_hWnd);
    // A minimised window still counts as visible, so the branch above does not restore it and it
    // needs its own check.
    if (IsIconic())
        ShowWindow(SW_RESTORE);
    // Windows limits SetForegroundWindow when another program's window is in front, hence the
    // forced way for that case.
    const HWND foreground = ::GetForegroundWindow();
    if (foreground && foreground != m_hWnd) {
        LOG4CXX_DEBUG(MainFrameTrayLog(), "ShowUI(): CUtlWnd::ForegroundWindow called");
        QVXUtl::ForceForegroundWindow(m_hWnd);
    } else {
        LOG4CXX_DEBUG(MainFrameTrayLog(), "ShowUI(): SetForegroundWindow called");
        ::SetForegroundWindow(m_hWnd);
    }
}

// Changes trayIconData alone; the shell sees the new icon with the next Shell_NotifyIconW call. An
// id of 0 keeps the present icon.
void CMainFrame::SetTrayIcon(UINT iconId)
{
    if (iconId == 0)
        return;
    // The icon is loaded without LR_SHARED, so the frame owns the handle and has to destroy it
    // before overwriting it.
    if (trayIconData.hIcon) {
        ::DestroyIcon(trayIconData.hIcon);
        trayIconData.hIcon = nullptr;
    }
    trayIconData.hIcon =
        static_cast<HICON>(::LoadImage(AfxGetResourceHandle(), MAKEINTRESOURCEW(iconId), IMAGE_ICON, 16, 16, 0));
    if (trayIconData.hIcon)
        trayIconData.uFlags |= NIF_ICON;
    else
        LOG4CXX_WARN(MainFrameTrayLog(), "SetTrayIcon(): icon " << iconId << " could not be loaded");
}

void CMainFrame::AddTrayIcon()
{
    if (trayIconAdded)
        return;
    trayIconData.hWnd = m_hWnd;
    SetTrayIcon(IDI_TRAY_RECORDING);
    CopyTip(trayIconData, LoadFrameString(IDS_TIP_RECORDING));
    trayIconData.uFlags |= NIF_TIP;
    if (!trayMenu.GetSafeHmenu())
        trayMenu.LoadMenu(IDR_TRAY_MENU);
    // The flag follows the shell's answer, so a refused icon can be added again by a later call.
    trayIconAdded = ::Shell_NotifyIconW(NIM_ADD, &trayIconData) != FALSE;
    if (!trayIconAdded)
        LOG4CXX_WARN(MainFrameTrayLog(), "AddTrayIcon(): the notification area refused the icon");
}

// The tip is stored even without an icon, but AddTrayIcon then overwrites it with the recording
// tip, so a different tip has to be set after adding.
void CMainFrame::SetTrayTip(UINT stringId)
{
    CopyTip(trayIconData, LoadFrameString(stringId));
    trayIconData.uFlags |= NIF_TIP;
    if (trayIconAdded)
        ::Shell_NotifyIconW(NIM_MODIFY, &trayIconData);
}

void CMainFrame::RemoveTrayIcon()
{
    // The handle is destroyed after the shell has let go of the icon. On a refusal the flag and
    // the handle stay, and a later call can try again.
    if (trayIconAdded && ::Shell_NotifyIconW(NIM_DELETE, &trayIconData)) {
        trayIconAdded = false;
        if (trayIconData.hIcon) {
            ::DestroyIcon(trayIconData.hIcon);
            trayIconData.hIcon = nullptr;
        }
        trayIconData.uFlags &= ~NIF_ICON;
    }
}

// The shell broadcasts this message when it creates its taskbar anew, which loses the icons it
// held before.
LRESULT CMainFrame::OnTaskbarCreated(WPARAM, LPARAM)
{
    if (trayIconAdded) {
        // AddTrayIcon returns at once while the flag is set, so it is cleared first.
        trayIconAdded = false;
        AddTrayIcon();
        // AddTrayIcon has just set the recording tip; a paused capture needs its own tip back.
        if (recordEngine->IsCapturingOrPaused())
            SetTrayTip(recordEngine->IsPaused() ? IDS_TIP_PAUSED : IDS_TIP_RECORDING);
    }
    return 0;
}

LRESULT CMainFrame::OnTrayIconNotify(WPARAM id, LPARAM mouseMessage)
{
    // The same number serves as the icon's id here and as its callback message.
    if (id != WM_TRAY_ICON_NOTIFY)
        return 0;
    switch (static_cast<UINT>(mouseMessage)) {
    case WM_CONTEXTMENU:
    case WM_RBUTTONUP: {
        POINT cursor{};
        ::GetCursorPos(&cursor);
        // The frame must be in the foreground before the menu is tracked, or the menu would stay
        // open when the user clicks elsewhere.
        if (!m_hWnd || !::IsWindow(m_hWnd))
            return 0;
        ::SetForegroundWindow(m_hWnd);
        if (CMenu* menu = trayMenu.GetSubMenu(0))
            menu->TrackPopupMenu(TPM_RIGHTALIGN, cursor.x, cursor.y, this);
        return 0;
    }
    case WM_LBUTTONDBLCLK:
        ShowUI();
        return 0;
    default:
        return 0;
    }
}

void CMainFrame::OnTrayShowRecorder()
{
    if (IsWindowVisible())
        MinimizeWindowToTray(m_hWnd);
    else
        ShowUI();
}

void CMainFrame::OnUpdateTrayShowRecorder(CCmdUI* cmdUI)
{
    cmdUI->SetText(LoadFrameString(IsWindowVisible() ? IDS_TRAY_HIDE_RECORDER : IDS_TRAY_SHOW_RECORDER));
}

void CMainFrame::OnTrayStop() { StopRecording(); }

void CMainFrame::OnUpdateTrayStop(CCmdUI* cmdUI) { cmdUI->Enable(recordEngine->IsCapturingOrPaused()); }

void CMainFrame::OnTrayPause() { TogglePauseResume(); }

void CMainFrame::OnUpdateTrayPause(CCmdUI* cmdUI)
{
    // A test recording cannot be paused from the tray.
    cmdUI->Enable(!isTestRecording);
    if (recordEngine->IsCapturingOrPaused())
        cmdUI->SetText(LoadFrameString(recordEngine->IsPaused() ? IDS_TRAY_RESUME : IDS_TRAY_PAUSE));
}

CString CMainFrame::BuildWindowTitle()
{
    const bool portable = IsPortableMode();
    UINT base;
    if (currentPage == kPostRecordingPage)
        base = portable ? IDS_TITLE_PORTABLE_REVIEW : IDS_TITLE_REVIEW;
    else
        base = portable ? IDS_TITLE_PORTABLE : IDS_TITLE_RECORDER;
    CString title = LoadFrameString(base);
    if (!browserLoginEnabled)
        title += L" " + LoadFrameString(IDS_SELF_HOSTED);
    // The portable title ends before the dash and names nobody, signed in or not.
    if (portable)
        return title;
    title += L" \u2014 ";
    // A guest presenter is signed in too, so this case has to be tested before the plain one.
    if (IsSignedIn() && isGuestPresenter) {
        const RecordingPresentationInfo info = recordEngine->GetPresentationInfo();
        title += (info.fullName.IsEmpty() ? info.userName : info.fullName) + LoadFrameString(IDS_GUEST_SUFFIX);
    } else if (IsSignedIn()) {
        title += uploaderCommunicator->GetSessionUserName();
    } else {
        title += LoadFrameString(IDS_NOT_LOGGED_IN);
    }
    return title;
}

void CMainFrame::SetFrameTitle()
{
    if (m_hWnd)
        SetWindowText(BuildWindowTitle());
}

void CMainFrame::KeepWindowOnScreen()
{
    if (!m_hWnd)
        return;
    CRect bounds;
    if (::GetSystemMetrics(SM_CMONITORS) > 0) {
        // The virtual screen spans all monitors, and its left and top can be negative.
        bounds.left = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
        bounds.top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
        bounds.right = bounds.left + ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
        bounds.bottom = bounds.top + ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    } else {
        bounds = CRect(0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
    }
    CRect rect;
    GetWindowRect(&rect);
    const auto move = [&](int dx, int dy) {
        rect.OffsetRect(dx, dy);
        MoveWindow(rect.left, rect.top, rect.Width(), rect.Height(), TRUE);
    };
    // Each move updates rect for the tests after it. Top and left come last, so a window larger
    // than the screen ends with its top-left corner in view.
    if (rect.bottom > bounds.bottom)
        move(0, bounds.bottom - rect.bottom);
    if (rect.right > bounds.right)
        move(bounds.right - rect.right, 0);
    if (rect.top < bounds.top)
        move(0, bounds.top - rect.top);
    if (rect.left < bounds.left)
        move(bounds.left - rect.left, 0);
}

void CMainFrame::RestoreSavedWindowPosition()
{
    if (!m_hWnd)
        return;
    CRect rect;
    GetWindowRect(&rect);
    // The corner alone decides whether to move; the saved size is then applied along with it.
    if (savedWindowRect.TopLeft() != rect.TopLeft())
        MoveWindow(savedWindowRect.left, savedWindowRect.top, savedWindowRect.Width(), savedWindowRect.Height(), TRUE);
}
