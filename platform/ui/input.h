#pragma once
// Keyboard focus, activation and the foreground window, mouse capture and
// leave/hover tracking, key state, the cursor position and cursors.
//
// Input comes from the display backend (headless: the test API's injection)
// and is routed as on Windows: the mouse to the capture window or the window
// under it, keys to the focus window. There is one foreground window; a
// window of another program can hold it (Ui::Test::SetForeignForeground).

#include "platform/ui/pictures.h"
#include "platform/ui/ui_types.h"

HWND SetFocus(HWND window);
HWND GetFocus();                  // the calling thread's focus window
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();       // null when another program's window is in front
BOOL AllowSetForegroundWindow(DWORD processId);
BOOL LockSetForegroundWindow(UINT lockCode);
// Shares the focus and active window state of two threads while attached.
BOOL AttachThreadInput(DWORD attachThread, DWORD attachTo, BOOL attach);

HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();

#define TME_HOVER 0x00000001u
#define TME_LEAVE 0x00000002u
#define TME_NONCLIENT 0x00000010u
#define TME_QUERY 0x40000000u
#define TME_CANCEL 0x80000000u
#define HOVER_DEFAULT 0xFFFFFFFFu
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track);

// Bit 15: down; bit 0: toggled. GetKeyState is the state as of the last input
// message the thread retrieved, GetAsyncKeyState the state now.
SHORT GetKeyState(int virtualKey);
SHORT GetAsyncKeyState(int virtualKey);
BOOL GetKeyboardState(BYTE* state);
// The virtual key and shift state (high byte: 1 Shift, 2 Ctrl, 4 Alt) typing ch.
SHORT VkKeyScan(WCHAR ch);
inline SHORT VkKeyScanW(WCHAR ch) { return VkKeyScan(ch); }
UINT MapVirtualKey(UINT code, UINT mapType);
#define MAPVK_VK_TO_VSC 0
#define MAPVK_VSC_TO_VK 1
#define MAPVK_VK_TO_CHAR 2

BOOL GetCursorPos(LPPOINT point);
BOOL SetCursorPos(int x, int y);
DWORD GetDoubleClickTime();

// --- cursors and icons, as identities ------------------------------------
#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_IBEAM MAKEINTRESOURCE(32513)
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDC_CROSS MAKEINTRESOURCE(32515)
#define IDC_UPARROW MAKEINTRESOURCE(32516)
#define IDC_SIZENWSE MAKEINTRESOURCE(32642)
#define IDC_SIZENESW MAKEINTRESOURCE(32643)
#define IDC_SIZEWE MAKEINTRESOURCE(32644)
#define IDC_SIZENS MAKEINTRESOURCE(32645)
#define IDC_SIZEALL MAKEINTRESOURCE(32646)
#define IDC_NO MAKEINTRESOURCE(32648)
#define IDC_HAND MAKEINTRESOURCE(32649)
#define IDC_APPSTARTING MAKEINTRESOURCE(32650)
#define IDC_HELP MAKEINTRESOURCE(32651)
#define IDI_APPLICATION MAKEINTRESOURCE(32512)
#define IDI_HAND MAKEINTRESOURCE(32513)
#define IDI_QUESTION MAKEINTRESOURCE(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCE(32515)
#define IDI_ASTERISK MAKEINTRESOURCE(32516)
#define IDI_WINLOGO MAKEINTRESOURCE(32517)
#define IDI_SHIELD MAKEINTRESOURCE(32518)
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_ERROR IDI_HAND
#define IDI_INFORMATION IDI_ASTERISK

// The system cursors (instance null) are fixed identities: the same
// name gives the same handle. A cursor of a module is an identity for
// (instance, name). Null and ERROR_INVALID_PARAMETER for a null name.
HCURSOR LoadCursor(HINSTANCE instance, LPCWSTR name);
inline HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) { return LoadCursor(instance, name); }
// LoadIcon and the other pictures: pictures.h.
// Returns the previous cursor. The cursor shown is the last one set; the
// default procedure sets the class cursor on WM_SETCURSOR over the client area.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
int ShowCursor(BOOL show);

namespace Ui {
// The name a cursor or icon was loaded with (the numeric id for MAKEINTRESOURCE
// names), 0 for an unknown handle.
ULONG_PTR CursorIdentity(HCURSOR cursor);
} // namespace Ui
