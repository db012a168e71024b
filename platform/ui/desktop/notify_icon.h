#pragma once
// The notification area ("tray") of this process's desktop: icons with a tip
// that tell their window of the mouse through a callback message, as the
// area's first version did (wParam the icon's id, lParam the mouse message).
//
// Each process keeps its own area. It sits in the simulated taskbar's
// notification rectangle when a test set one, else at the bottom right of the
// primary monitor's work area, 20 px per icon. On X11 it is a small
// undecorated topmost window of the layer's own, shown while it holds an
// icon, with the tip of the icon under the pointer beside it.

#include "platform/ui/test_api.h"
#include "platform/ui/ui_types.h"

#include <string>
#include <vector>

#define NIM_ADD 0x00000000u
#define NIM_MODIFY 0x00000001u
#define NIM_DELETE 0x00000002u

#define NIF_MESSAGE 0x00000001u
#define NIF_ICON 0x00000002u
#define NIF_TIP 0x00000004u

// The full record; only the fields up to szTip are read.
struct NOTIFYICONDATAW {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    HICON hBalloonIcon;
};
using PNOTIFYICONDATAW = NOTIFYICONDATAW*;
using NOTIFYICONDATA = NOTIFYICONDATAW;
using PNOTIFYICONDATA = PNOTIFYICONDATAW;

// An icon is keyed by the hWnd value and uID. NIM_ADD and NIM_MODIFY take a
// live window of this process and set what uFlags names: the callback
// message, the icon (copied at 16 x 16 at the call: the caller may destroy
// its handle; null: none) and the tip (copied, at most 128 characters, up to
// its terminator). NIM_DELETE removes an icon, also one whose window is gone.
// FALSE, with nothing changed, for a null record, a cbSize other than
// sizeof(NOTIFYICONDATAW), another message, unknown flags, a null, dead or
// foreign window, a handle that is no icon, NIM_ADD of an icon already there,
// NIM_MODIFY or NIM_DELETE of one that is not, and while the area refuses.
BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);
inline BOOL Shell_NotifyIcon(DWORD message, PNOTIFYICONDATAW data) { return Shell_NotifyIconW(message, data); }

namespace Ui::Test {

struct NotifyIcon {
    HWND owner = nullptr;
    UINT id = 0;
    bool hasCallback = false;        // NIF_MESSAGE was given
    UINT callbackMessage = 0;
    std::wstring tip;
    Image icon;                      // 16 x 16 over the area's background; empty without an icon
    bool shown = false;              // false once its window is gone
    RECT rect{};                     // its 20 x 20 place on the screen while shown
};
// The area's icons in the order they were added.
std::vector<NotifyIcon> NotifyIcons();

// The area as the display shows it: its place and pixels (empty while it
// shows no icon), and the tip shown beside it while the pointer is on an icon.
struct NotifyAreaPicture {
    RECT rect{};
    Image pixels;
    RECT tipRect{};
    Image tip;
    std::wstring tipText;
};
NotifyAreaPicture RenderNotifyArea();

enum class NotifyIconMouse { Hover, LeftClick, RightClick, DoubleClick };
// The user's mouse on the shown icon of (owner, id): the cursor is set to the
// icon's centre, then the icon's window gets its callbacks posted: hovering
// WM_MOUSEMOVE (and the tip shows); a left or right click the button's down
// and up; a double click WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK,
// WM_LBUTTONUP. A click lets this process take the foreground. false when the
// area shows no such icon.
bool ClickNotifyIcon(HWND owner, UINT id, NotifyIconMouse mouse = NotifyIconMouse::RightClick);

// The shell restarts: every icon goes, then the registered "TaskbarCreated"
// is posted to HWND_BROADCAST (the top-level windows of every process).
void RestartShell();

// While on, Shell_NotifyIconW fails for every message and changes nothing.
void SetNotificationAreaRefusing(bool refusing);

} // namespace Ui::Test
