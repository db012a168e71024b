/*
 * Hides a window into the taskbar's notification area and brings it back, with an optional
 * animation between the two rectangles. Both directions first ask whether the system's animation
 * setting is on, then locate the tray and take the window's own rectangle. The hiding or showing
 * happens after the drawing, whether or not anything was animated.
 */
#include "foundation/util/tray_animation.h"

#include "foundation/util/version_utils.h"
#include "foundation/util/window_utils.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/desktop/animation.h"
#include "platform/ui/desktop/taskbar.h"
#include "platform/ui/ui.h"
#include "platform/win32/thread.h"
#include "platform/win32/time.h"

#include <algorithm>

namespace {

bool AnimationOn()
{
    // The structure's first member must hold its size before the call. A failed query counts as
    // animation off.
    ANIMATIONINFO info{sizeof info, 0};
    return SystemParametersInfoW(SPI_GETANIMATION, sizeof info, &info, 0) && info.iMinAnimate != 0;
}

} // namespace

RECT GetTrayRect()
{
    RECT rect{};
    HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (tray) {
        HWND notify = FindWindowEx(tray, nullptr, L"TrayNotifyWnd", nullptr);
        if (notify && GetWindowRect(notify, &rect))
            return rect;
    }
    // Without a usable notification window the place is estimated from the taskbar's edge.
    APPBARDATA data{};
    data.cbSize = sizeof data;
    if (SHAppBarMessage(ABM_GETTASKBARPOS, &data)) {
        const RECT& bar = data.rc;
        // On a vertical bar the tray is taken to be near the bottom: a bar of {0, 0, 60, 1080}
        // gives {0, 980, 60, 1064}. A horizontal bar uses the same distances from its right end.
        if (data.uEdge == ABE_LEFT || data.uEdge == ABE_RIGHT)
            return RECT{bar.left, bar.bottom - 100, bar.right, bar.bottom - 16};
        return RECT{bar.right - 100, bar.top, bar.right - 16, bar.bottom};
    }
    if (tray && GetWindowRect(tray, &rect)) {
        // Takes at most the last 150 by 30 pixels, without reaching outside a smaller taskbar
        // window.
        rect.left = std::max(rect.left, rect.right - 150);
        rect.top = std::max(rect.top, rect.bottom - 30);
        return rect;
    }
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &rect, 0);
    rect.left = rect.right - 150;
    rect.top = rect.bottom - 30;
    return rect;
}

void AnimateRectXor(const RECT& from, const RECT& to)
{
    GdiFlush();
    HDC screen = GetDC(nullptr);
    HPEN pen = CreatePen(PS_SOLID, 2, RGB(0, 0, 0));
    HGDIOBJ oldPen = SelectObject(screen, pen);
    // R2_NOT inverts the pixels whatever the pen's colour, so drawing the same outline twice
    // restores them.
    const int oldMode = SetROP2(screen, R2_NOT);
    for (int i = 0; i < 5; ++i) {
        // t runs from 0 to 0.8, so the target itself is not drawn: a left edge going from 100 to
        // 600 is drawn at 100, 200, 300, 400 and 500.
        const double t = i / 5.0;
        auto step = [t](LONG a, LONG b) { return static_cast<LONG>(a + (b - a) * t); };
        const RECT r{step(from.left, to.left), step(from.top, to.top), step(from.right, to.right),
                     step(from.bottom, to.bottom)};
        // Polyline does not close a shape, so the first corner is repeated.
        const POINT outline[5] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom},
                                  {r.left, r.top}};
        Polyline(screen, outline, 5);
        GdiFlush();
        Sleep(0);
        Polyline(screen, outline, 5);
        GdiFlush();
    }
    SetROP2(screen, oldMode);
    // The pen must be out of the DC before it is deleted.
    SelectObject(screen, oldPen);
    DeleteObject(pen);
    ReleaseDC(nullptr, screen);
}

HWND FindNextVisibleTitledWindow(HWND window)
{
    for (HWND next = GetWindow(window, GW_HWNDNEXT); next; next = GetWindow(next, GW_HWNDNEXT)) {
        if (next != window && !GetWindowTextString(next).IsEmpty() && IsWindowVisible(next))
            return next;
    }
    return nullptr;
}

void MinimizeWindowToTray(HWND window)
{
    if (AnimationOn()) {
        RECT from{};
        GetWindowRect(window, &from);
        const RECT to = GetTrayRect();
        if (QVXUtl::GetOSVersion() > 9)
            AnimateRectXor(from, to);
        else
            DrawAnimatedRects(window, IDANI_CAPTION, &from, &to);
        // The next window is activated while this one is still in the z-order as a visible window;
        // with animation off this step is skipped.
        if (HWND next = FindNextVisibleTitledWindow(window))
            SetForegroundWindow(next);
    }
    ShowWindow(window, SW_HIDE);
}

void RestoreWindowFromTray(HWND window)
{
    if (AnimationOn()) {
        // The rectangles swap roles here: the tray is the start and the still hidden window's
        // position is the end.
        const RECT from = GetTrayRect();
        RECT to{};
        GetWindowRect(window, &to);
        DrawAnimatedRects(window, IDANI_CAPTION, &from, &to);
    }
    // Shown first, so that the activation calls act on a visible window.
    ShowWindow(window, SW_SHOW);
    SetActiveWindow(window);
    SetForegroundWindow(window);
}
