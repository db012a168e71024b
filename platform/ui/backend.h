#pragma once
// The display backend seam. Everything above it (windows, messages, painting)
// is the same for every backend; a backend shows window surfaces, feeds native
// input into the injection path (the functions below), reports monitors and
// takes the cursor, the clipboard and hot-key grabs to the real display.
//
// VORLANE_DISPLAY picks it: unset, empty or "headless" gives the headless
// backend; "x11" shows top-level windows on the X display named by DISPLAY.
// A backend that cannot start (no display, one that does not answer, a wrong
// visual) fails clearly: windows cannot be created (ERROR_NOT_SUPPORTED), with
// one line on stderr and in the log.
//
// The layer tells the backend of every change to a visible top-level window
// as it happens; calls come from any thread, with or without the UI lock, and
// never wait (GrabHotKey excepted).

#include "platform/ui/ui_types.h"

#include <memory>
#include <string>
#include <vector>

namespace Gdi {
struct Bitmap;
}

namespace Ui {

struct BackendMonitor {
    RECT rect;
    RECT work;
    UINT dpi;
    bool primary;
};

// What a top-level window is to the display when it is shown.
struct BackendWindow {
    RECT rect{};                 // screen coordinates
    std::wstring title;
    std::wstring className;
    HWND owner = nullptr;
    bool managed = false;        // captioned: a window manager's window; else override-redirect
    bool topmost = false;
};

// The notification area: no window of the table but pixels of the layer's
// own, shown undecorated on top of every window, and the tip of the icon
// under the pointer beside it. The pixels never change once handed over.
struct BackendNotifyArea {
    RECT rect{};                                  // screen coordinates; empty: not shown
    std::shared_ptr<const Gdi::Bitmap> pixels;    // rect's size
    RECT tipRect{};                               // empty: no tip shown
    std::shared_ptr<const Gdi::Bitmap> tipPixels;
    std::wstring tip;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* Name() const = 0;
    // Whether windows are shown anywhere (false: the layer need not tell it of them).
    virtual bool ShowsWindows() const { return false; }

    // Top-level windows: shown, hidden (or destroyed), moved or resized.
    virtual void WindowShown(HWND window, const BackendWindow& look) = 0;
    virtual void WindowHidden(HWND window) = 0;
    virtual void WindowMoved(HWND /*window*/, const RECT& /*screenRect*/) {}
    // The visible top-level windows, top of the z-order first.
    virtual void WindowsRestacked(const std::vector<HWND>& /*topFirst*/) {}
    // Our foreground window changed (null: none of ours).
    virtual void WindowActivated(HWND /*window*/) {}
    virtual void WindowRetitled(HWND /*window*/, const std::wstring& /*title*/) {}
    virtual void WindowTopmostChanged(HWND /*window*/, bool /*topmost*/) {}
    // The window's shape, in window coordinates; empty with whole true: no region.
    virtual void WindowRegionChanged(HWND /*window*/, const std::vector<RECT>& /*rects*/, bool /*whole*/) {}
    // Layered look: constant alpha (255 opaque) and whether clicks pass through.
    virtual void WindowLayeringChanged(HWND /*window*/, BYTE /*alpha*/, bool /*clickThrough*/) {}
    // The mouse is captured by a window of ours (null: released).
    virtual void PointerCaptured(HWND /*window*/) {}
    // Pixels of the window's surface (window coordinates) were painted.
    virtual void SurfaceChanged(HWND window, const RECT& dirty) = 0;
    // The notification area was shown, changed or hidden (the latest look wins).
    virtual void NotifyAreaChanged(const BackendNotifyArea& /*area*/) {}

    // The display's monitors; empty: the layer's simulated set.
    virtual std::vector<BackendMonitor> Monitors() = 0;
    // The cursor shown (its identity, see Ui::CursorIdentity).
    virtual void ShowCursorShape(ULONG_PTR identity) = 0;
    // Text placed on the process's clipboard.
    virtual void ClipboardChanged(const std::wstring& text) = 0;
    // Whether the display lets us have a hot key (false: taken by another program).
    virtual bool GrabHotKey(UINT modifiers, UINT virtualKey) = 0;
    virtual void UngrabHotKey(UINT modifiers, UINT virtualKey) = 0;
};

// The backend in use, chosen on first use from VORLANE_DISPLAY; null when
// none could be set up.
Backend* CurrentBackend();
// The backend a VORLANE_DISPLAY value names; null with *error set for one
// that does not exist or cannot start.
std::unique_ptr<Backend> MakeBackend(const char* display, std::string* error);

namespace Detail {
// Whether a backend is available (the error has been reported once if not).
bool BackendReady();

// Tells the backend what changed among the top-level windows since it was
// last told (shown, hidden, moved, stacking, foreground, title, region,
// layering, capture). Without the UI lock; the Locked form with it.
void MirrorToBackend();
void MirrorToBackendLocked();
// Pixels of a top-level's surface changed (window coordinates). UI lock held.
void ReportPaintedLocked(HWND topLevel, const RECT& dirty);

// The input path a backend feeds (screen coordinates). Never with the UI lock.
void InjectMouseMove(POINT p);
void InjectMouseButton(UINT button, bool down, POINT p);
void InjectWheel(int delta, POINT p);
// packet: the character of a VK_PACKET key.
void InjectKey(UINT vk, bool down, WCHAR packet);
// Another program's window took the foreground from ours.
void ForeignWindowInFront();
// The display gave one of our top-level windows the focus: it activates as
// a click would (WS_EX_NOACTIVATE and disabled windows excepted).
void ActivateFromDisplay(HWND topLevel);
// The display's monitors changed: they become the layer's set and every
// top-level window gets WM_DISPLAYCHANGE.
void DisplayMonitorsChanged(const std::vector<BackendMonitor>& monitors);
// The pointer on the notification area (screen coordinates): moved over it,
// a button (VK_LBUTTON, VK_RBUTTON, VK_MBUTTON) pressed or released there,
// or gone from it. Never with the UI lock.
void NotifyAreaPointerMoved(POINT p);
void NotifyAreaButton(UINT button, bool down, POINT p);
void NotifyAreaPointerLeft();
} // namespace Detail

} // namespace Ui
