/*
 * Declares the handles, callbacks and message structures that window code written against the
 * Win32 API expects, along with the helpers that pack values into message parameters. Window
 * procedures receive two integers per message, and these carry either packed words or a pointer to
 * one of the structures. Field names and their order matter, because callers fill several of the
 * structures by position.
 */
#pragma once
// Types of the window layer: window, menu, icon, cursor and monitor handles,
// messages, window procedures and the structures messages carry.

#include "platform/gdi/gdi_types.h"
#include "platform/win32/types.h"

// An HWND is 32 bits: a 16-bit slot index and a 16-bit generation. It is never
// 0, 1, 0xFFFF or negative, so it never equals HWND_TOP, HWND_BOTTOM,
// HWND_BROADCAST, HWND_TOPMOST, HWND_NOTOPMOST or HWND_MESSAGE.
using LPINT = int*;

// Gives the handle a pointer type of its own, so the compiler rejects a menu passed as a window.
// The value is a number to look up and doesn't point to such an object.
struct HWND__ {
    int unused;
};
using HWND = HWND__*;
struct HMENU__ {
    int unused;
};
using HMENU = HMENU__*;
// HICON and HCURSOR come from the drawing layer (gdi_types.h).
struct HMONITOR__ {
    int unused;
};
using HMONITOR = HMONITOR__*;
struct HHOOK__ {
    int unused;
};
using HHOOK = HHOOK__*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
using MONITORENUMPROC = BOOL (*)(HMONITOR, HDC, LPRECT, LPARAM);

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;
using PMSG = MSG*;

// Callers set cbSize to the size of the structure. CreateWindowEx gives each window cbWndExtra
// zeroed bytes of its own.
struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;   // a brush, or (HBRUSH)(COLOR_xxx + 1)
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;  // a name, or MAKEINTATOM(atom)
    HICON hIconSm;
};
using WNDCLASSEX = WNDCLASSEXW;

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};
using WNDCLASS = WNDCLASSW;

// Height comes before width and y before x. CreateWindowEx fills this by position, so reordering
// fields would swap sizes and coordinates without a compile error.
struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};
using CREATESTRUCT = CREATESTRUCTW;
using LPCREATESTRUCT = CREATESTRUCTW*;

struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
};
using LPWINDOWPOS = WINDOWPOS*;

struct NCCALCSIZE_PARAMS {
    RECT rgrc[3];
    WINDOWPOS* lppos;
};

// CreateWindowEx fills in the track sizes before sending WM_GETMINMAXINFO and clamps the new
// window to what comes back. A procedure must keep each minimum at or below its maximum, since
// std::clamp requires that.
struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};
using LPMINMAXINFO = MINMAXINFO*;

struct STYLESTRUCT {
    DWORD styleOld;
    DWORD styleNew;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

// Sits at the start of larger notification structures, so a receiver can read the code first and
// then cast to the full type.
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
using LPNMHDR = NMHDR*;

struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;

struct MEASUREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemWidth;
    UINT itemHeight;
    ULONG_PTR itemData;
};
using LPMEASUREITEMSTRUCT = MEASUREITEMSTRUCT*;

struct TRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
};
using LPTRACKMOUSEEVENT = TRACKMOUSEEVENT*;

struct SCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
};
using LPSCROLLINFO = SCROLLINFO*;
using LPCSCROLLINFO = const SCROLLINFO*;

#define CCHDEVICENAME 32
struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
using LPMONITORINFO = MONITORINFO*;
// Deriving from MONITORINFO lets a pointer to this go wherever a MONITORINFO is taken; cbSize
// tells which of the two it is.
struct MONITORINFOEXW : MONITORINFO {
    WCHAR szDevice[CCHDEVICENAME];
};
using MONITORINFOEX = MONITORINFOEXW;

struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};

#ifndef MAKEINTRESOURCE
// Carries a 16-bit number in a pointer that must not be dereferenced. The WORD cast drops higher
// bits: 0x10005 becomes 5.
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE(i) MAKEINTRESOURCEW(i)
#endif
#ifndef IS_INTRESOURCE
// True for pointer values below 65536, which includes null.
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)
#endif
#define MAKEINTATOM(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))

constexpr WPARAM MAKEWPARAM(WORD low, WORD high) { return static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(low, high))); }
// The step through DWORD prevents sign extension on 64 bits: low 0 and high 0x8000 give
// 0x80000000, not 0xFFFFFFFF80000000.
constexpr LPARAM MAKELPARAM(WORD low, WORD high) { return static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(low, high))); }
constexpr LRESULT MAKELRESULT(WORD low, WORD high) { return static_cast<LRESULT>(static_cast<DWORD>(MAKELONG(low, high))); }
// The SHORT cast restores negative coordinates, as found left of the primary monitor: the word
// 0xFFF6 reads as -10, where plain LOWORD would give 65526.
constexpr int GET_X_LPARAM(LPARAM lp) { return static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lp))); }
// For 0xFFF60014 x is 20 and y is -10.
constexpr int GET_Y_LPARAM(LPARAM lp) { return static_cast<SHORT>(HIWORD(static_cast<DWORD_PTR>(lp))); }
