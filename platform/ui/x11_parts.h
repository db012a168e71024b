#pragma once
// Pieces of the X11 backend shared by its files (internal). X types appear
// only as opaque forward declarations: Xlib's headers stay in the .cpp files.

#include "platform/gdi/gdi_objects.h"
#include "platform/ui/backend.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace Ui::X11 {

using XId = unsigned long;

// The error code of the last failed request made on this thread (the X
// thread's error handler records it; 0 when none).
int& LastRequestError();

// --- delivery ----------------------------------------------------------------
// Input and notifications for the layer, run in order on a thread of their
// own, so the X thread never waits for a window's thread.
class Delivery {
public:
    Delivery();
    ~Delivery();
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    // move: a pointer move, replacing one still waiting.
    void Push(std::function<void()> task, bool move = false);

private:
    struct Task {
        std::function<void()> run;
        bool move;
    };
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Task> m_tasks;
    bool m_stop = false;
    std::thread m_thread;
};

// --- hot keys ------------------------------------------------------------------
// Combinations grabbed on the root, with and without Caps Lock and Num Lock.
class HotKeyGrabs {
public:
    HotKeyGrabs(_XDisplay* display, XId root);
    // False when another client holds the combination (BadAccess).
    bool Grab(UINT modifiers, UINT vk);
    void Ungrab(UINT modifiers, UINT vk);
    // The registration a key press (keycode, X state) is for; false for none.
    bool Match(unsigned keycode, unsigned state, UINT* modifiers, UINT* vk) const;
    // The keyboard mapping changed: Num Lock's modifier may have moved.
    void KeyboardChanged();

private:
    struct Entry {
        UINT modifiers;
        UINT vk;
        unsigned keycode;
        unsigned xmods;
    };
    std::vector<unsigned> LockVariants() const;

    _XDisplay* m_display;
    XId m_root;
    unsigned m_numLock = 0;
    std::vector<Entry> m_grabs;
};

// --- keys ------------------------------------------------------------------
// The virtual key of a keysym (US layout); 0 for keysyms without one.
UINT VirtualKeyOfKeysym(unsigned long keysym);
// The keysym of a virtual key; 0 for none.
unsigned long KeysymOfVirtualKey(UINT vk);

// --- cursors ---------------------------------------------------------------
// The X font cursor shape for a cursor identity (IDC_*), XC_left_ptr otherwise.
unsigned FontCursorShape(ULONG_PTR identity);

// --- monitors --------------------------------------------------------------
// XRandR 1.5 monitors (primary flagged) when the server has them, else the
// root screen; work areas from _NET_WORKAREA where it lies on a monitor.
std::vector<BackendMonitor> ReadMonitors(_XDisplay* display, XId root);

// --- clipboard -------------------------------------------------------------
struct SelectionAtoms {
    XId clipboard, targets, utf8, string, multiple, timestamp;
};
// Answers a SelectionRequest for the text we own (TARGETS, UTF8_STRING,
// STRING); any other target is refused.
void AnswerSelectionRequest(_XDisplay* display, const void* selectionRequestEvent, const SelectionAtoms& atoms,
                            const std::string& utf8, unsigned long ownedSince);

// --- pixels ----------------------------------------------------------------
// Puts a surface's rectangles on a window: through a shared-memory image
// when the server is local and has MIT-SHM, else XPutImage.
class Painter {
public:
    Painter(_XDisplay* display, int screen, bool shm);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // Copies the rectangle of the 32-bit surface to (rect.left, rect.top) of the window.
    void Put(XId window, XId gc, const Gdi::Bitmap& surface, const RECT& rect);
    bool UsesShm() const { return m_shm; }

private:
    bool Reserve(int width, int height);
    void Release();

    _XDisplay* m_display;
    int m_screen;
    bool m_shm;
    struct Segment;
    Segment* m_segment = nullptr;
};

// --- notification area ---------------------------------------------------------
// The area's own undecorated topmost window and the tip beside it, made on
// first use (X thread only). Pointer events on the area go to the layer as the
// area's, never as a window's. The windows go with the connection.
class NotifyAreaWindows {
public:
    NotifyAreaWindows(_XDisplay* display, XId root);
    NotifyAreaWindows(const NotifyAreaWindows&) = delete;
    NotifyAreaWindows& operator=(const NotifyAreaWindows&) = delete;

    // Shows, moves, repaints or hides the two windows as the area looks now.
    void Update(const BackendNotifyArea& area, Painter& painter);
    // Handles an event for one of its windows; false for any other event.
    bool Handle(const void* xevent, Painter& painter, Delivery& delivery);
    // Another window was mapped: the area goes back on top of it.
    void KeepOnTop();

private:
    struct Surface {
        XId window = 0;
        RECT rect{};
        std::shared_ptr<const Gdi::Bitmap> pixels;
        bool mapped = false;
    };
    void Show(Surface& surface, const RECT& rect, std::shared_ptr<const Gdi::Bitmap> pixels,
              const std::string& name, bool input, Painter& painter);
    void Hide(Surface& surface);
    void Paint(const Surface& surface, Painter& painter);

    _XDisplay* m_display;
    XId m_root;
    bool m_shape = false;
    XId m_gc = 0;
    XId m_netName = 0, m_utf8 = 0, m_netState = 0, m_netStateAbove = 0;
    Surface m_area;
    Surface m_tip;
};

} // namespace Ui::X11
