#pragma once
// Window classes and windows: creation and destruction, the default window
// procedure, styles and data, the parent/owner tree, z-order, geometry and
// visibility. A window belongs to the thread that created it; calls that change
// another thread's window run on that thread, as a send.

#include "platform/ui/messages.h"
#include "platform/ui/styles.h"
#include "platform/ui/ui_types.h"

// --- classes -------------------------------------------------------------
// The class atom; 0 with ERROR_CLASS_ALREADY_EXISTS when the name (any case)
// is taken, or ERROR_INVALID_PARAMETER for a missing name or procedure.
ATOM RegisterClassEx(const WNDCLASSEXW* windowClass);
inline ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) { return RegisterClassEx(windowClass); }
ATOM RegisterClass(const WNDCLASSW* windowClass);
inline ATOM RegisterClassW(const WNDCLASSW* windowClass) { return RegisterClass(windowClass); }
// FALSE with ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while windows use it.
BOOL UnregisterClass(LPCWSTR className, HINSTANCE instance);
inline BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) { return UnregisterClass(className, instance); }
BOOL GetClassInfoEx(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* windowClass);
inline BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* windowClass)
{
    return GetClassInfoEx(instance, className, windowClass);
}
BOOL GetClassInfo(HINSTANCE instance, LPCWSTR className, WNDCLASSW* windowClass);
int GetClassName(HWND window, LPWSTR className, int maxCount);
inline int GetClassNameW(HWND window, LPWSTR className, int maxCount) { return GetClassName(window, className, maxCount); }
ULONG_PTR GetClassLongPtr(HWND window, int index);
ULONG_PTR SetClassLongPtr(HWND window, int index, LONG_PTR value);
inline DWORD GetClassLong(HWND window, int index) { return static_cast<DWORD>(GetClassLongPtr(window, index)); }

// --- windows -------------------------------------------------------------
// parent: the parent of a WS_CHILD window, else the owner (its top-level
// ancestor is used), or HWND_MESSAGE for a message-only window. Sends
// WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE and WM_MOVE;
// WM_NCCREATE returning FALSE or WM_CREATE returning -1 destroys the window and
// gives null. Errors: ERROR_CANNOT_FIND_WND_CLASS, ERROR_TLW_WITH_WSCHILD,
// ERROR_INVALID_WINDOW_HANDLE (parent), ERROR_NO_SYSTEM_RESOURCES (table full).
HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID param);
inline HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID param)
{
    return CreateWindowEx(exStyle, className, windowName, style, x, y, width, height, parent, menuOrId, instance,
                          param);
}
inline HWND CreateWindow(LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width, int height,
                         HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID param)
{
    return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menuOrId, instance, param);
}
// Only the owning thread destroys a window (else ERROR_ACCESS_DENIED). Owned
// windows go first; the window gets WM_DESTROY before its children and
// WM_NCDESTROY after them. Then its posted messages are dropped, its timers
// killed and sends still waiting for it return 0. Later posts fail with
// ERROR_INVALID_WINDOW_HANDLE and sends return 0 at once.
BOOL DestroyWindow(HWND window);

BOOL IsWindow(HWND window);
BOOL IsWindowUnicode(HWND window);
BOOL IsWindowVisible(HWND window);   // the window and all its ancestors
BOOL IsWindowEnabled(HWND window);
// Returns whether the window was disabled before. Sends WM_ENABLE (and on
// disabling, takes focus away from it and its children).
BOOL EnableWindow(HWND window, BOOL enable);

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
inline LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(window, message, wParam, lParam);
}
LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
inline LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return CallWindowProc(procedure, window, message, wParam, lParam);
}

// Indexes: GWLP_WNDPROC, GWLP_HINSTANCE, GWLP_HWNDPARENT, GWLP_ID, GWL_STYLE,
// GWL_EXSTYLE, GWLP_USERDATA, or a byte offset into the class's cbWndExtra
// (ERROR_INVALID_INDEX past its end). Setting GWL_STYLE or GWL_EXSTYLE sends
// WM_STYLECHANGING and WM_STYLECHANGED; frame changes need SetWindowPos with
// SWP_FRAMECHANGED, as on Windows.
LONG_PTR GetWindowLongPtr(HWND window, int index);
LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value);
inline LONG_PTR GetWindowLongPtrW(HWND window, int index) { return GetWindowLongPtr(window, index); }
inline LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) { return SetWindowLongPtr(window, index, value); }
LONG GetWindowLong(HWND window, int index);
LONG SetWindowLong(HWND window, int index, LONG value);
inline LONG GetWindowLongW(HWND window, int index) { return GetWindowLong(window, index); }
inline LONG SetWindowLongW(HWND window, int index, LONG value) { return SetWindowLong(window, index, value); }

// Through WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH.
BOOL SetWindowText(HWND window, LPCWSTR text);
inline BOOL SetWindowTextW(HWND window, LPCWSTR text) { return SetWindowText(window, text); }
int GetWindowText(HWND window, LPWSTR text, int maxCount);
inline int GetWindowTextW(HWND window, LPWSTR text, int maxCount) { return GetWindowText(window, text, maxCount); }
int GetWindowTextLength(HWND window);
inline int GetWindowTextLengthW(HWND window) { return GetWindowTextLength(window); }

// Window properties.
BOOL SetProp(HWND window, LPCWSTR name, HANDLE data);
HANDLE GetProp(HWND window, LPCWSTR name);
HANDLE RemoveProp(HWND window, LPCWSTR name);

// --- the window tree -----------------------------------------------------
HWND GetParent(HWND window);          // parent of a child, else owner
HWND SetParent(HWND window, HWND newParent);
HWND GetAncestor(HWND window, UINT flags);
HWND GetWindow(HWND window, UINT command);
HWND GetTopWindow(HWND window);       // null: the topmost top-level window
HWND GetNextWindow(HWND window, UINT command);
BOOL IsChild(HWND parent, HWND window);
HWND GetDesktopWindow();
int GetDlgCtrlID(HWND window);
// The first child (at any depth) with that id; null and ERROR_CONTROL_ID_NOT_FOUND.
HWND GetDlgItem(HWND dialog, int id);
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
// EnumWindows: the top-level windows of every process of the account from
// the top of the desktop's z-order; EnumChildWindows: children depth first.
// Stops when the callback returns FALSE.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam);
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC callback, LPARAM lParam);
// Top-level windows of every process of the account by class and/or title
// (null matches any; the class case-insensitive, the title exact), in the
// desktop's z-order. A class atom matches only this process's windows.
HWND FindWindow(LPCWSTR className, LPCWSTR windowName);
inline HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) { return FindWindow(className, windowName); }
HWND FindWindowEx(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName);
inline HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName)
{
    return FindWindowEx(parent, childAfter, className, windowName);
}
// The owned pop-up of window that was active last, if it is still shown and
// enabled; else window itself.
HWND GetLastActivePopup(HWND window);

// --- geometry ------------------------------------------------------------
// Screen coordinates.
BOOL GetWindowRect(HWND window, LPRECT rect);
// {0, 0, width, height} of the client area.
BOOL GetClientRect(HWND window, LPRECT rect);
BOOL ClientToScreen(HWND window, LPPOINT point);
BOOL ScreenToClient(HWND window, LPPOINT point);
// Returns the offset added (x in the low word, y in the high word).
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
// The window rectangle for a client rectangle, with Windows 10's frame sizes
// at 96 DPI (sizing frame 4 + padded border 4, dialog frame 3, border 1,
// caption 23, client edge 2, static edge 1).
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
inline BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }
BOOL AdjustWindowRectExForDpi(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle, UINT dpi);

// insertAfter: a sibling, HWND_TOP, HWND_BOTTOM, HWND_TOPMOST or HWND_NOTOPMOST.
// Sends WM_WINDOWPOSCHANGING / WM_NCCALCSIZE / WM_WINDOWPOSCHANGED (the default
// procedure turns the last into WM_MOVE and WM_SIZE) and invalidates what changed.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL BringWindowToTop(HWND window);
// Returns whether the window was visible before.
BOOL ShowWindow(HWND window, int command);
BOOL IsIconic(HWND window);
BOOL IsZoomed(HWND window);
BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);

// The deepest visible, enabled window under a screen point, asking each window
// with WM_NCHITTEST (HTTRANSPARENT passes the point on to what lies beneath,
// within the same thread).
HWND WindowFromPoint(POINT point);
// A direct child under a client point, or parent itself; null outside it.
HWND ChildWindowFromPoint(HWND parent, POINT point);
HWND ChildWindowFromPointEx(HWND parent, POINT point, UINT flags);
HWND RealChildWindowFromPoint(HWND parent, POINT point);

namespace Ui {

// Registers a class that every module finds and nobody unregisters (the
// standard controls and dialogs register themselves through this).
ATOM RegisterSystemClass(const WNDCLASSEXW& windowClass);

// The window's top-level ancestor (itself for a top-level).
HWND TopLevelOf(HWND window);

} // namespace Ui
