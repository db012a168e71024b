#pragma once
// The process's window table and the window records (internal).
//
// Every field of a Window, the table and the tree are guarded by the UI lock,
// which is platform/win32's WaitLock: queues are kernel objects waited on
// under the same lock, so a wait can check windows, queues and timers at once.
// Window procedures always run without the lock.

#include "platform/gdi/region.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/ui/styles.h"
#include "platform/ui/ui_types.h"
#include "platform/ui/window_class.h"
#include "platform/win32/handle.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ui::Detail {

struct ThreadQueue;

using UiLock = Win32::WaitLock;

struct ScrollBarState {
    int minimum = 0;
    int maximum = 100;
    UINT page = 0;
    int position = 0;
    int trackPosition = 0;
    UINT disabledArrows = 0;
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    WNDPROC proc = nullptr;
    DWORD threadId = 0;
    std::shared_ptr<ThreadQueue> queue;
    HINSTANCE instance = nullptr;

    DWORD style = 0;
    DWORD exStyle = 0;
    std::wstring text;
    LONG_PTR id = 0;                  // control id (or menu)
    LONG_PTR userData = 0;
    std::vector<unsigned char> extra;
    std::map<std::wstring, HANDLE> props;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    WORD uiState = 0;                 // UISF_HIDEFOCUS | UISF_HIDEACCEL while cues are hidden

    // Tree and z-order. children[0] is the top of the z-order.
    Window* parent = nullptr;         // the parent of a child; null for top-levels
    HWND owner = nullptr;             // the owner of a top-level
    std::vector<std::shared_ptr<Window>> children;
    bool messageOnly = false;
    ULONGLONG zStamp = 0;             // when last put on top of its band (monotonic ns)
    HWND lastActivePopup = nullptr;   // of a top-level: its owned window activated last

    // Geometry: rect in the parent's client coordinates (screen for
    // top-levels); client relative to rect's top-left corner.
    RECT rect{};
    RECT client{};
    RECT normalRect{};                // before minimizing or maximizing

    // Painting, in client coordinates.
    Gdi::Region update;
    bool erase = false;
    bool frameDirty = false;
    bool internalPaint = false;
    bool countedForPaint = false;     // counted in the queue's paintCount
    std::shared_ptr<Gdi::Bitmap> surface;   // top-levels only

    // The window region (window coordinates), owned by the window, and the
    // layered look (SetLayeredWindowAttributes).
    bool hasRegion = false;
    Gdi::Region windowRegion;
    bool layeredAlphaSet = false;
    BYTE alpha = 255;

    bool captionActive = false;       // WM_NCACTIVATE state
    bool redrawOff = false;           // WM_SETREDRAW FALSE

    ScrollBarState hScroll;
    ScrollBarState vScroll;

    bool creating = true;
    bool destroying = false;          // WM_DESTROY is under way
    bool dead = false;                // freed: the handle no longer resolves

    bool IsChild() const { return (style & WS_CHILD) != 0; }
    bool IsVisible() const { return (style & WS_VISIBLE) != 0; }
    bool IsDisabled() const { return (style & WS_DISABLED) != 0; }
};

using WindowPtr = std::shared_ptr<Window>;

// --- with the UI lock held -------------------------------------------------
// The live window behind a handle (not yet freed); null otherwise.
Window* FindLocked(HWND handle);
WindowPtr FindSharedLocked(HWND handle);
// A new slot; null when the table is full.
HWND InsertLocked(const WindowPtr& window);
// Frees the handle: later lookups fail.
void RemoveLocked(Window& window);
// Top-level windows, top of the z-order first (the topmost band leads).
std::vector<WindowPtr>& TopLevelsLocked();
std::vector<WindowPtr>& MessageOnlyLocked();
// Every live window of a thread.
std::vector<WindowPtr> WindowsOfThreadLocked(DWORD threadId);
// The siblings list that holds the window (its parent's children or the top-levels).
std::vector<WindowPtr>& SiblingsLocked(Window& window);
void UnlinkLocked(Window& window);
Window* TopLevelLocked(Window* window);
// Client origin of a window in screen coordinates.
POINT ClientOriginLocked(const Window& window);
// Window rectangle in screen coordinates.
RECT ScreenRectLocked(const Window& window);
// Visible and all ancestors visible.
bool ReallyVisibleLocked(const Window& window);

// --- taking the lock ---------------------------------------------------------
// The window with a reference that keeps its record alive; null when invalid
// (sets ERROR_INVALID_WINDOW_HANDLE).
WindowPtr Find(HWND handle);
bool IsOwnThread(const Window& window);

} // namespace Ui::Detail
