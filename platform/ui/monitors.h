#pragma once
// Monitors: a simulated set (by default one 1920 x 1080 primary at 96 DPI,
// work area without a task bar of 40 px at the bottom) that tests change with
// Ui::Test::SetMonitors. Changing it sends WM_DISPLAYCHANGE to every top-level
// window. GetDpiForMonitor is also found through LoadLibrary("Shcore.dll").

#include "platform/ui/ui_types.h"
#include "platform/win32/errors.h"

#define MONITOR_DEFAULTTONULL 0x00000000u
#define MONITOR_DEFAULTTOPRIMARY 0x00000001u
#define MONITOR_DEFAULTTONEAREST 0x00000002u
#define MONITORINFOF_PRIMARY 0x00000001u

enum MONITOR_DPI_TYPE {
    MDT_EFFECTIVE_DPI = 0,
    MDT_ANGULAR_DPI = 1,
    MDT_RAW_DPI = 2,
    MDT_DEFAULT = MDT_EFFECTIVE_DPI
};

HMONITOR MonitorFromPoint(POINT point, DWORD flags);
HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags);
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
// cbSize must be sizeof(MONITORINFO) or sizeof(MONITORINFOEX) (the device
// name is "\\.\DISPLAY1", ...).
BOOL GetMonitorInfo(HMONITOR monitor, LPMONITORINFO info);
inline BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) { return GetMonitorInfo(monitor, info); }
// In the set's order. dc and clip may be null; the callback gets each monitor's
// rectangle (intersected with clip).
BOOL EnumDisplayMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data);
// S_OK, or E_INVALIDARG for an unknown monitor or type.
HRESULT GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpiX, UINT* dpiY);
UINT GetDpiForWindow(HWND window);
UINT GetDpiForSystem();
