// The X11 backend: one connection per process and one thread that makes every
// X call. Layer calls become commands for that thread; native input goes to
// the layer through a second thread, so the X thread never waits for a
// window's thread (which may itself wait for a hot-key grab).

#include "platform/ui/x11_backend.h"

#include "platform/ui/hotkeys.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/send.h"
#include "platform/ui/window.h"
#include "platform/ui/window_table.h"
#include "platform/ui/x11_parts.h"
#include "platform/win32/text.h"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <log4cxx/logger.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace Ui::Detail {
bool DeliverHotKey(UINT modifiers, UINT virtualKey);   // hotkeys.cpp
}

namespace Ui::X11 {
namespace {

log4cxx::LoggerPtr X11BackendLog() { return log4cxx::Logger::getLogger("Ui.X11"); }

// Replaces Xlib's default handler, which would end the process. The code is only recorded, for the
// code that made the request to look at.
int OnRequestError(Display*, XErrorEvent* error)
{
    LastRequestError() = error->error_code;
    return 0;   // never exits: the request that failed is answered where it was made
}

int OnIOError(Display*) { return 0; }   // the exit handler decides what happens

// What the X thread knows about one window on the display. The rect is in root coordinates, and
// managed is false for override-redirect windows, which a window manager leaves alone. With
// moveSerial still 0, no configure event counts as stale.
struct Shown {
    Window xwindow = 0;
    RECT rect{};
    unsigned long moveSerial = 0;   // our last move: older configure events are stale
    bool managed = false;
    bool topmost = false;
    HWND owner = nullptr;
};

// Public methods may be called on any layer thread and touch only the state under m_mutex; the
// work itself is packed into closures that Run executes in the order posted. Everything else
// belongs to the X thread, so the private helpers need no lock. Xlib may call Lost from within any
// X call, and Lost takes m_mutex, so no X call may be made while that mutex is held.
class X11Backend : public Backend {
public:
    // Makes its X calls on the caller's thread, which is sound only because the X thread starts in
    // the last statement. The members the thread uses are complete by then.
    X11Backend(Display* display, bool shm)
        : m_display(display), m_painter(display, DefaultScreen(display), shm),
          m_hotKeys(display, RootWindow(display, DefaultScreen(display))),
          m_notifyArea(display, RootWindow(display, DefaultScreen(display)))
    {
        m_screen = DefaultScreen(display);
        m_root = RootWindow(display, m_screen);
        // Must precede HasWindowManager, which needs one of these atoms.
        Intern();
        m_gc = XCreateGC(display, m_root, 0, nullptr);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = PropertyChangeMask;
        // A tiny input-only window that is not mapped. It exists to own the clipboard selection,
        // so ownership doesn't depend on an application window staying open.
        m_utility = XCreateWindow(display, m_root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                  CWOverrideRedirect | CWEventMask, &a);
        int eventBase = 0, errorBase = 0;
        m_shape = XShapeQueryExtension(display, &eventBase, &errorBase);
        if (XRRQueryExtension(display, &m_randrEvent, &errorBase)) {
            m_randr = true;
            XRRSelectInput(display, m_root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        }
        // Monitor changes (XRRSetMonitor) arrive as the root's ConfigureNotify.
        XSelectInput(display, m_root, PropertyChangeMask | StructureNotifyMask);
        Bool detectable = False;
        // A held key then sends repeated presses without a release between them, so the layer
        // doesn't see the key go up until it really does.
        XkbSetDetectableAutoRepeat(display, True, &detectable);
        m_windowManager = HasWindowManager();
        m_monitors = ReadMonitors(display, m_root);
        XSync(display, False);
        // Without an exit handler of our own, Xlib would end the process when the connection
        // breaks. Passing this lets the static OnLost reach the object.
        XSetIOErrorExitHandler(display, &X11Backend::OnLost, this);
        // If the pipe can't be made, both ends stay -1: Wake does nothing, poll ignores the
        // negative descriptor, and new commands wait for the next X event or the one-second
        // timeout.
        if (::pipe(m_wake) != 0)
            m_wake[0] = m_wake[1] = -1;
        m_thread = std::thread([this] { Run(); });
    }

    // Stops and joins the X thread before closing the display that it uses. Commands still queued
    // when m_stop is seen are dropped. A lost connection is not closed.
    ~X11Backend() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        Wake();
        m_thread.join();
        if (!m_lost)
            XCloseDisplay(m_display);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

    const char* Name() const override { return "x11"; }
    bool ShowsWindows() const override { return true; }

    void WindowShown(HWND window, const BackendWindow& look) override
    {
        Post([this, window, look] { Create(window, look); });
    }
    // Hiding destroys the X window, and showing creates a new one, so nothing kept on the X side
    // survives between the two.
    void WindowHidden(HWND window) override
    {
        Post([this, window] { Destroy(window); });
    }
    void WindowMoved(HWND window, const RECT& r) override
    {
        Post([this, window, r] {
            auto it = m_windows.find(window);
            if (it == m_windows.end())
                return;
            it->second.rect = r;
            // Read just before the move, so it is the serial of that very request. A configure
            // event with a lower serial was generated before the server had handled the move.
            it->second.moveSerial = NextRequest(m_display);
            XMoveResizeWindow(m_display, it->second.xwindow, r.left, r.top, Width(r), Height(r));
            AddDirty(window, RECT{0, 0, r.right - r.left, r.bottom - r.top});
        });
    }
    void WindowsRestacked(const std::vector<HWND>& topFirst) override
    {
        Post([this, topFirst] {
            // XRestackWindows expects the topmost window first, which is the order given. Windows
            // not on the display are left out, and fewer than two leave nothing to order.
            std::vector<Window> order;
            for (HWND h : topFirst) {
                auto it = m_windows.find(h);
                if (it != m_windows.end())
                    order.push_back(it->second.xwindow);
            }
            if (order.size() > 1)
                XRestackWindows(m_display, order.data(), static_cast<int>(order.size()));
        });
    }
    void WindowActivated(HWND window) override
    {
        Post([this, window] { Focus(window); });
    }
    void WindowRetitled(HWND window, const std::wstring& title) override
    {
        Post([this, window, title] {
            auto it = m_windows.find(window);
            if (it != m_windows.end())
                SetTitle(it->second.xwindow, title);
        });
    }
    void WindowTopmostChanged(HWND window, bool topmost) override
    {
        Post([this, window, topmost] {
            auto it = m_windows.find(window);
            if (it == m_windows.end())
                return;
            it->second.topmost = topmost;
            SetAbove(it->second, topmost);
        });
    }
    void WindowRegionChanged(HWND window, const std::vector<RECT>& rects, bool whole) override
    {
        Post([this, window, rects, whole] {
            auto it = m_windows.find(window);
            if (it == m_windows.end() || !m_shape)
                return;
            // With whole set, the mask None removes the shape, so the window is a full rectangle
            // again. That differs from an empty list of rectangles, which leaves no visible area
            // at all.
            if (whole) {
                XShapeCombineMask(m_display, it->second.xwindow, ShapeBounding, 0, 0, None, ShapeSet);
                return;
            }
            std::vector<XRectangle> xr;
            // Empty or inverted rectangles are dropped, because their difference would wrap to a
            // huge value in XRectangle's unsigned 16-bit sizes: a width of -1 would become 65535.
            for (const RECT& r : rects)
                if (r.right > r.left && r.bottom > r.top)
                    xr.push_back(XRectangle{static_cast<short>(r.left), static_cast<short>(r.top),
                                            static_cast<unsigned short>(r.right - r.left),
                                            static_cast<unsigned short>(r.bottom - r.top)});
            XShapeCombineRectangles(m_display, it->second.xwindow, ShapeBounding, 0, 0, xr.data(),
                                    static_cast<int>(xr.size()), ShapeSet, Unsorted);
        });
    }
    void WindowLayeringChanged(HWND window, BYTE alpha, bool clickThrough) override
    {
        Post([this, window, alpha, clickThrough] {
            auto it = m_windows.find(window);
            if (it == m_windows.end())
                return;
            const Window x = it->second.xwindow;
            // Full opacity is expressed by having no property.
            if (alpha == 255) {
                XDeleteProperty(m_display, x, m_atoms.opacity);
            } else {
                // Spreads the 8-bit alpha over 32 bits by repeating the byte: 128 (0x80) becomes
                // 0x80808080, and 0 stays 0. The variable is a long because Xlib reads format 32
                // data as longs.
                const unsigned long opacity = static_cast<unsigned long>(alpha) * 0x01010101ul;
                XChangeProperty(m_display, x, m_atoms.opacity, XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&opacity), 1);
            }
            if (m_shape) {
                // An empty input shape lets pointer events fall through to whatever lies below,
                // while the window stays visible. The mask None gives back the normal input area.
                if (clickThrough)
                    XShapeCombineRectangles(m_display, x, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
                else
                    XShapeCombineMask(m_display, x, ShapeInput, 0, 0, None, ShapeSet);
            }
        });
    }
    void PointerCaptured(HWND window) override
    {
        Post([this, window] { Grab(window); });
    }
    // Doesn't go through Post, so that frequent drawing can't fill the command queue. Rectangles
    // for the same window are merged into their bounding box until the X thread takes them: {0, 0,
    // 10, 10} and {20, 20, 30, 30} become {0, 0, 30, 30}.
    void SurfaceChanged(HWND window, const RECT& dirty) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop || m_lost)
                return;
            auto [it, fresh] = m_dirty.emplace(window, dirty);
            if (!fresh)
                UnionRect(&it->second, &it->second, &dirty);
        }
        Wake();
    }

    void NotifyAreaChanged(const BackendNotifyArea& area) override
    {
        Post([this, area] { m_notifyArea.Update(area, m_painter); });
    }

    // Returns a copy under the mutex, since MonitorsMayHaveChanged replaces the list on the X
    // thread.
    std::vector<BackendMonitor> Monitors() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_monitors;
    }
    void ShowCursorShape(ULONG_PTR identity) override
    {
        Post([this, identity] { SetCursorShape(FontCursorShape(identity)); });
    }
    void ClipboardChanged(const std::wstring& text) override
    {
        Post([this, text] { OfferClipboard(Win32::ToUtf8(text)); });
    }
    // The only call here that waits for the X thread, so it must not be made on that thread. It
    // answers true if the command can't be queued or no reply comes within ten seconds.
    bool GrabHotKey(UINT modifiers, UINT virtualKey) override
    {
        // The promise is shared because std::function needs a copyable closure and a promise can
        // only be moved. It also stays valid for a reply that arrives after the caller has given
        // up.
        auto result = std::make_shared<std::promise<bool>>();
        std::future<bool> answer = result->get_future();
        if (!Post([this, modifiers, virtualKey, result] { result->set_value(m_hotKeys.Grab(modifiers, virtualKey)); }))
            return true;   // the display is gone: as headless
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            LOG4CXX_WARN(X11BackendLog(), "GrabHotKey(): the X thread did not answer");
            return true;
        }
        return answer.get();
    }
    void UngrabHotKey(UINT modifiers, UINT virtualKey) override
    {
        Post([this, modifiers, virtualKey] { m_hotKeys.Ungrab(modifiers, virtualKey); });
    }

private:
    struct Atoms {
        Atom protocols, deleteWindow, netState, netStateAbove, opacity, netName, utf8, netActive, netPid,
            motifHints, netWmCheck, workArea;
        SelectionAtoms selection;
    };

    // X refuses windows of zero width or height, so both are raised to at least 1: {10, 10, 10,
    // 30} becomes 1 by 20.
    static unsigned Width(const RECT& r) { return static_cast<unsigned>(std::max<LONG>(1, r.right - r.left)); }
    static unsigned Height(const RECT& r) { return static_cast<unsigned>(std::max<LONG>(1, r.bottom - r.top)); }

    // Looked up once, because each name costs a round trip to the server. The False argument makes
    // the server create a missing atom, so properties can be written even if no other client knows
    // them.
    void Intern()
    {
        auto atom = [this](const char* name) { return XInternAtom(m_display, name, False); };
        m_atoms.protocols = atom("WM_PROTOCOLS");
        m_atoms.deleteWindow = atom("WM_DELETE_WINDOW");
        m_atoms.netState = atom("_NET_WM_STATE");
        m_atoms.netStateAbove = atom("_NET_WM_STATE_ABOVE");
        m_atoms.opacity = atom("_NET_WM_WINDOW_OPACITY");
        m_atoms.netName = atom("_NET_WM_NAME");
        m_atoms.utf8 = atom("UTF8_STRING");
        m_atoms.netActive = atom("_NET_ACTIVE_WINDOW");
        m_atoms.netPid = atom("_NET_WM_PID");
        m_atoms.motifHints = atom("_MOTIF_WM_HINTS");
        m_atoms.netWmCheck = atom("_NET_SUPPORTING_WM_CHECK");
        m_atoms.workArea = atom("_NET_WORKAREA");
        m_atoms.selection = SelectionAtoms{atom("CLIPBOARD"), atom("TARGETS"), m_atoms.utf8, XA_STRING,
                                           atom("MULTIPLE"), atom("TIMESTAMP")};
    }

    // A window manager that follows EWMH keeps one window id in this root property. It is read
    // only while the backend is constructed, and SetAbove and Focus choose their method by the
    // result.
    bool HasWindowManager()
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(m_display, m_root, m_atoms.netWmCheck, 0, 1, False, XA_WINDOW, &type,
                                              &format, &count, &after, &data) == Success &&
                           data && count == 1;
        // Xlib may return a buffer even when the property holds no items, so it is freed whatever
        // the outcome.
        if (data)
            XFree(data);
        return found;
    }

    // --- the thread ----------------------------------------------------------
    // False when the X thread no longer runs commands (stopped or lost).
    bool Post(std::function<void()> command)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop || m_lost)
                return false;
            m_commands.push_back(std::move(command));
        }
        Wake();
        return true;
    }

    // Called after m_mutex is released, so the woken thread doesn't immediately block on it. The
    // value of the byte doesn't matter.
    void Wake()
    {
        const char byte = 1;
        if (m_wake[1] >= 0 && ::write(m_wake[1], &byte, 1) < 0) {
            // A full pipe already wakes the thread.
        }
    }

    static void OnLost(Display*, void* self) { static_cast<X11Backend*>(self)->Lost(); }

    // Marks the connection as gone, which makes Post and SurfaceChanged turn away new work.
    // Clearing the queue here can't destroy the command being run, because Run moved its batch
    // into a local list first. The early return keeps the message from appearing twice.
    void Lost()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_lost)
                return;
            m_lost = true;
            m_commands.clear();
            m_dirty.clear();
        }
        std::fprintf(stderr, "The X display was lost; windows go on without it\n");
        LOG4CXX_ERROR(X11BackendLog(), "Run(): the connection to the X display was lost; windows go on without it");
    }

    // Each round runs the queued commands, adds the dirty areas, handles the waiting events,
    // paints once and then sleeps. Painting last means that many small changes in a round cost one
    // transfer per window. m_lost is tested between the X calls, because each of them may discover
    // that the connection is gone.
    void Run()
    {
        const int fd = ConnectionNumber(m_display);
        for (;;) {
            std::deque<std::function<void()>> commands;
            std::map<HWND, RECT> dirty;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop || m_lost)
                    break;
                // Swapping leaves empty containers behind and lets the commands run without the
                // mutex, so layer threads can go on posting meanwhile.
                commands.swap(m_commands);
                dirty.swap(m_dirty);
            }
            for (auto& command : commands) {
                command();
                if (m_lost)
                    break;
            }
            // Comes after the commands because AddDirty ignores unknown windows: a window created
            // and drawn in the same round must exist before its area is recorded.
            for (const auto& [window, rect] : dirty)
                if (!m_lost)
                    AddDirty(window, rect);
            while (!m_lost && XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                Handle(event);
            }
            if (m_lost)
                break;
            Paint();
            // Nothing has to be sent until Xlib flushes its buffer, so without this the requests
            // could sit there while the thread sleeps.
            XFlush(m_display);
            if (m_lost)
                break;
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            {
                // Work may have arrived since the swap above, so the queues are checked again
                // before sleeping.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_commands.empty() || !m_dirty.empty() || m_stop)
                    continue;
            }
            // A request that waits for a reply may have read events from the socket into Xlib's
            // own queue. poll can't see those, so sleeping now would delay them.
            if (XPending(m_display))
                continue;
            ::poll(fds, 2, 1000);
            if (fds[1].revents & POLLIN) {
                char buffer[256];
                while (::read(m_wake[0], buffer, sizeof buffer) == static_cast<ssize_t>(sizeof buffer)) {
                }
            }
            if (fds[0].revents & (POLLHUP | POLLERR))
                XNoOp(m_display), XFlush(m_display);   // lets Xlib notice the end
        }
        // Drop what is left of the windows; the layer goes on headless.
        m_windows.clear();
        m_byX.clear();
    }

    // --- windows -------------------------------------------------------------
    void Create(HWND window, const BackendWindow& look)
    {
        // Showing a window again replaces its X window, so a handle has at most one entry in each
        // map.
        if (m_windows.count(window))
            Destroy(window);
        XSetWindowAttributes a{};
        // An unmanaged window bypasses the window manager, which would otherwise place and
        // decorate it.
        a.override_redirect = look.managed ? False : True;
        a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                       KeyReleaseMask | FocusChangeMask | StructureNotifyMask;
        a.background_pixmap = None;          // no flash: the surface paints it
        // On a resize the server keeps the old pixels at the top left instead of discarding them,
        // so less is lost until the next paint.
        a.bit_gravity = NorthWestGravity;
        a.cursor = m_cursor;
        const RECT& r = look.rect;
        // Depth 24 fits the default visual because MakeBackend refuses displays where that is not
        // so. The cursor is set only once one has been chosen.
        const Window x = XCreateWindow(m_display, m_root, r.left, r.top, Width(r), Height(r), 0, 24, InputOutput,
                                       DefaultVisual(m_display, m_screen),
                                       CWOverrideRedirect | CWEventMask | CWBackPixmap | CWBitGravity |
                                           (m_cursor ? CWCursor : 0),
                                       &a);
        Shown shown;
        shown.xwindow = x;
        shown.rect = r;
        shown.managed = look.managed;
        shown.topmost = look.topmost;
        shown.owner = look.owner;
        // Announces that a close request should arrive as a message, which Handle turns into
        // WM_SYSCOMMAND. Without it a window manager would have to cut the client off.
        Atom protocols[] = {m_atoms.deleteWindow};
        XSetWMProtocols(m_display, x, protocols, 1);
        SetTitle(x, look.title);
        std::string className = Win32::ToUtf8(look.className);
        XClassHint hint{const_cast<char*>("vorlane"), className.data()};
        XSetClassHint(m_display, x, &hint);
        XSizeHints size{};
        // The user flags tell a window manager that position and size were chosen deliberately, so
        // it should keep them instead of placing the window itself.
        size.flags = USPosition | USSize | PPosition | PSize;
        size.x = r.left;
        size.y = r.top;
        size.width = static_cast<int>(Width(r));
        size.height = static_cast<int>(Height(r));
        XSetWMNormalHints(m_display, x, &size);
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(m_display, x, &hints);
        // Widened to long because Xlib takes format 32 data as an array of longs, even where a
        // long has 64 bits.
        const long pid = static_cast<long>(::getpid());
        XChangeProperty(m_display, x, m_atoms.netPid, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        // The layer draws its own frame: no decorations.
        const long motif[5] = {2, 0, 0, 0, 0};
        XChangeProperty(m_display, x, m_atoms.motifHints, m_atoms.motifHints, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(motif), 5);
        // Works only if the owner is on the display already; an owner shown later is not linked
        // afterwards.
        if (look.owner) {
            auto owner = m_windows.find(look.owner);
            if (owner != m_windows.end())
                XSetTransientForHint(m_display, x, owner->second.xwindow);
        }
        // Before the window is mapped its state is set by writing the property directly. Once it
        // is mapped, a managed window has to ask, as SetAbove does.
        if (look.topmost)
            XChangeProperty(m_display, x, m_atoms.netState, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&m_atoms.netStateAbove), 1);
        // Both maps are filled together here and emptied together in Destroy. Handle relies on
        // this when it goes from an X window to a handle and then indexes m_windows.
        m_windows[window] = shown;
        m_byX[x] = window;
        XMapWindow(m_display, x);
        m_notifyArea.KeepOnTop();
        AddDirty(window, RECT{0, 0, r.right - r.left, r.bottom - r.top});
    }

    // Does nothing for a window not on the display, so hiding twice is harmless. With the entry in
    // m_byX gone, events still on their way find no owner, and any pending paint is dropped as
    // well.
    void Destroy(HWND window)
    {
        auto it = m_windows.find(window);
        if (it == m_windows.end())
            return;
        if (m_grabbed == it->second.xwindow) {
            XUngrabPointer(m_display, CurrentTime);
            m_grabbed = 0;
        }
        m_byX.erase(it->second.xwindow);
        XDestroyWindow(m_display, it->second.xwindow);
        m_painted.erase(window);
        m_windows.erase(it);
    }

    void SetTitle(Window x, const std::wstring& title)
    {
        const std::string utf8 = Win32::ToUtf8(title);
        // The title goes into both the EWMH property and the older WM_NAME, for window managers
        // that read only one of them. The length is in bytes, not characters.
        XChangeProperty(m_display, x, m_atoms.netName, m_atoms.utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
        XChangeProperty(m_display, x, XA_WM_NAME, m_atoms.utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
    }

    // A request to the window manager about one of our windows (EWMH client message).
    void AskWindowManager(Window x, Atom type, long a, long b, long d)
    {
        // Zeroed first, so data.l[2], for which there is no parameter, is sent as 0. The event
        // goes to the root window with the substructure masks, which is where a window manager
        // listens for such requests.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = x;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = a;
        e.xclient.data.l[1] = b;
        e.xclient.data.l[3] = d;
        XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }

    // A managed window asks the window manager, with 1 to add the state and 0 to remove it; the
    // last 1 marks the sender as an ordinary application. Otherwise nobody would act on the
    // message, and the property is written or deleted directly.
    void SetAbove(const Shown& shown, bool above)
    {
        if (shown.managed && m_windowManager) {
            AskWindowManager(shown.xwindow, m_atoms.netState, above ? 1 : 0, static_cast<long>(m_atoms.netStateAbove), 1);
        } else if (above) {
            XChangeProperty(m_display, shown.xwindow, m_atoms.netState, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&m_atoms.netStateAbove), 1);
        } else {
            XDeleteProperty(m_display, shown.xwindow, m_atoms.netState);
        }
    }

    // Gives the keyboard focus to a shown window and remembers the request, so that Handle can
    // tell its effects from a change made by the user.
    void Focus(HWND window)
    {
        auto it = m_windows.find(window);
        if (!window || it == m_windows.end())
            return;
        // Focus events from before this request are stale: they must not undo it;
        // the FocusIn it causes is our own echo.
        m_focusSerial = NextRequest(m_display);
        // One serial alone would not do: events caused by an earlier request may arrive after a
        // newer one was sent. The list stops at 32 entries, the oldest going first.
        m_focusAsked.emplace_back(m_focusSerial, it->second.xwindow);
        if (m_focusAsked.size() > 32)
            m_focusAsked.pop_front();
        if (it->second.managed && m_windowManager) {
            AskWindowManager(it->second.xwindow, m_atoms.netActive, 1 /* from an application */,
                             static_cast<long>(m_lastTime), 0);
            return;
        }
        XSetInputFocus(m_display, it->second.xwindow, RevertToParent, CurrentTime);
    }

    // Directs pointer events to the captured window even while the pointer is outside it. Any
    // earlier grab is released first, and a null window only releases.
    void Grab(HWND window)
    {
        if (m_grabbed) {
            XUngrabPointer(m_display, CurrentTime);
            m_grabbed = 0;
        }
        if (!window)
            return;
        // The capture may belong to a child, but only top-level windows are in m_windows.
        auto it = m_windows.find(TopLevelOf(window));
        if (it == m_windows.end())
            return;
        // The server may refuse, for example if the window is not viewable yet or another client
        // holds the pointer. m_grabbed then stays 0 and there is nothing to release later.
        if (XGrabPointer(m_display, it->second.xwindow, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                         GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess)
            m_grabbed = it->second.xwindow;
    }

    // Sets one cursor for all windows; Create gives the same one to windows shown later. Cursors
    // are created once per shape and reused.
    void SetCursorShape(unsigned shape)
    {
        // Shape 0 is also the initial value of m_cursorShape, so m_cursor is tested too; otherwise
        // a first request for shape 0 would be skipped.
        if (shape == m_cursorShape && m_cursor)
            return;
        auto& cursor = m_cursors[shape];
        if (!cursor)
            cursor = XCreateFontCursor(m_display, shape);
        m_cursor = cursor;
        m_cursorShape = shape;
        for (const auto& [handle, shown] : m_windows)
            XDefineCursor(m_display, shown.xwindow, m_cursor);
    }

    // --- painting ------------------------------------------------------------
    void AddDirty(HWND window, const RECT& rect)
    {
        if (!m_windows.count(window))
            return;
        auto [it, fresh] = m_painted.emplace(window, rect);
        if (!fresh)
            UnionRect(&it->second, &it->second, &rect);
    }

    // Copies the dirty part of each window's surface to the display. Areas of windows that have
    // gone, or that have no surface, are dropped.
    void Paint()
    {
        std::map<HWND, RECT> due;
        due.swap(m_painted);
        for (const auto& [window, rect] : due) {
            auto it = m_windows.find(window);
            if (it == m_windows.end())
                continue;
            std::shared_ptr<Gdi::Bitmap> surface;
            {
                // The lock is held only to fetch the shared pointer. The bitmap then stays alive
                // during the transfer even if its window is destroyed or gets another surface, and
                // window threads don't wait for X.
                Detail::UiLock lock;
                if (Detail::Window* w = Detail::FindLocked(window))
                    surface = w->surface;
            }
            if (surface)
                m_painter.Put(it->second.xwindow, reinterpret_cast<XId>(m_gc), *surface, rect);
        }
    }

    // --- clipboard -----------------------------------------------------------
    void OfferClipboard(std::string utf8)
    {
        m_clipboard = std::move(utf8);
        if (m_clipboard.empty()) {
            if (m_ownClipboard)
                XSetSelectionOwner(m_display, m_atoms.selection.clipboard, None, CurrentTime);
            m_ownClipboard = false;
            return;
        }
        m_clipboardTime = m_lastTime;
        // Uses the time of the last event seen, since the server ignores a claim older than the
        // current owner's. CurrentTime serves until there has been such an event.
        XSetSelectionOwner(m_display, m_atoms.selection.clipboard, m_utility, m_lastTime ? m_lastTime : CurrentTime);
        // XSetSelectionOwner reports no failure of its own, so asking for the owner is the way to
        // learn whether the claim worked.
        m_ownClipboard = XGetSelectionOwner(m_display, m_atoms.selection.clipboard) == m_utility;
        if (!m_ownClipboard)
            LOG4CXX_WARN(X11BackendLog(), "OfferClipboard(): the display did not give us the clipboard");
    }

    // A press of a grabbed combination; false for other keys.
    bool HotKeyPress(const XKeyEvent& key)
    {
        UINT modifiers = 0, vk = 0;
        // Match fills in the layer's modifiers and virtual key. Delivery goes through m_delivery,
        // so the X thread doesn't run the layer's handler itself.
        if (!m_hotKeys.Match(key.keycode, key.state, &modifiers, &vk))
            return false;
        m_delivery.Push([modifiers, vk] { Detail::DeliverHotKey(modifiers, vk); });
        return true;
    }

    // --- events --------------------------------------------------------------
    // Whether focus arriving at x (with the serial of the event) is what our
    // own last focus request before it asked for.
    bool EchoesOurFocus(Window x, unsigned long serial) const
    {
        for (auto it = m_focusAsked.rbegin(); it != m_focusAsked.rend(); ++it)
            if (it->first <= serial)
                return it->second == x;
        return false;
    }

    HWND Owner(Window x) const
    {
        auto it = m_byX.find(x);
        return it == m_byX.end() ? nullptr : it->second;
    }

    // Sorts one event and passes input on through m_delivery. Screen changes and the notification
    // area come first, because their events don't belong to windows in m_byX.
    void Handle(XEvent& event)
    {
        if (m_randr && event.type >= m_randrEvent && event.type <= m_randrEvent + RRNotify) {
            // Xlib caches the screen's size and updates it only when given this event, so this
            // comes before the monitors are read.
            XRRUpdateConfiguration(&event);
            MonitorsMayHaveChanged();
            return;
        }
        if (m_notifyArea.Handle(&event, m_painter, m_delivery))
            return;
        switch (event.type) {
        // The windows have no background, so the server leaves an exposed area unpainted until it
        // is copied from the surface again.
        case Expose: {
            const XExposeEvent& e = event.xexpose;
            if (HWND h = Owner(e.window))
                AddDirty(h, RECT{e.x, e.y, e.x + e.width, e.y + e.height});
            break;
        }
        // What was painted before the window was mapped is not kept by the server, so the whole
        // window is painted once it is there.
        case MapNotify:
            if (HWND h = Owner(event.xmap.window)) {
                const RECT& r = m_windows[h].rect;
                AddDirty(h, RECT{0, 0, r.right - r.left, r.bottom - r.top});
            }
            break;
        case ButtonPress:
        case ButtonRelease: Button(event.xbutton); break;
        case MotionNotify: {
            m_lastTime = event.xmotion.time;
            const POINT p{event.xmotion.x_root, event.xmotion.y_root};
            m_delivery.Push([p] { Detail::InjectMouseMove(p); }, true);
            break;
        }
        case KeyPress:
        case KeyRelease: Key(event.xkey); break;
        // Grabs, moves within our own window and focus that merely follows the pointer are no
        // activation by the user, and neither is the echo of our own request. Only what remains
        // activates the window in the layer.
        case FocusIn: {
            const XFocusChangeEvent& e = event.xfocus;
            if (e.mode == NotifyGrab || e.mode == NotifyUngrab || e.detail == NotifyInferior ||
                e.detail == NotifyPointer || EchoesOurFocus(e.window, e.serial))
                break;
            if (HWND h = Owner(e.window))
                m_delivery.Push([h] { Detail::ActivateFromDisplay(h); });
            break;
        }
        case FocusOut: {
            const XFocusChangeEvent& e = event.xfocus;
            if (e.mode != NotifyNormal || e.detail == NotifyInferior || !Owner(e.window) || e.serial < m_focusSerial)
                break;
            Window focus = 0;
            int revert = 0;
            // The event says only that focus has left. Asking for the present focus shows where it
            // went, so a switch between two of our own windows isn't reported as a foreign one.
            XGetInputFocus(m_display, &focus, &revert);
            // Another client's window in front; not the root or nothing (our own hide or restack).
            if (focus != None && focus != PointerRoot && focus != m_root && !Owner(focus))
                m_delivery.Push([] { Detail::ForeignWindowInFront(); });
            break;
        }
        case ConfigureNotify: {
            const XConfigureEvent& e = event.xconfigure;
            if (e.window == m_root) {
                MonitorsMayHaveChanged();
                break;
            }
            HWND h = Owner(e.window);
            if (!h || !e.send_event)
                break;   // only a window manager's moves are news
            Shown& s = m_windows[h];
            if (e.serial < s.moveSerial)
                break;
            const RECT r{e.x, e.y, e.x + e.width, e.y + e.height};
            // A window manager may repeat the current geometry; only a real difference is passed
            // on.
            if (r.left == s.rect.left && r.top == s.rect.top && r.right == s.rect.right && r.bottom == s.rect.bottom)
                break;
            // Stored before the layer is told, so a second identical event that arrives before the
            // move is carried out is recognised as no change.
            s.rect = r;
            m_delivery.Push([h, r] {
                SetWindowPos(h, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
            });
            break;
        }
        case ClientMessage: {
            const XClientMessageEvent& e = event.xclient;
            HWND h = Owner(e.window);
            // A close request is posted as SC_CLOSE, as if chosen from the system menu, so the
            // window's own procedure decides what happens.
            if (h && e.message_type == m_atoms.protocols && e.format == 32 &&
                static_cast<Atom>(e.data.l[0]) == m_atoms.deleteWindow)
                m_delivery.Push([h] { PostMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0); });
            break;
        }
        case SelectionRequest:
            if (m_ownClipboard)
                AnswerSelectionRequest(m_display, &event.xselectionrequest, m_atoms.selection, m_clipboard,
                                       m_clipboardTime);
            break;
        // Another client has taken the clipboard. Clearing the flag stops us from answering
        // requests, and from giving up a selection that is no longer ours.
        case SelectionClear:
            if (event.xselectionclear.selection == m_atoms.selection.clipboard)
                m_ownClipboard = false;
            break;
        case PropertyNotify:
            m_lastTime = event.xproperty.time;
            if (event.xproperty.window == m_root && event.xproperty.atom == m_atoms.workArea)
                MonitorsMayHaveChanged();
            break;
        case MappingNotify:
            // Xlib's keyboard table must be current before the hot keys are told, since they are
            // bound to keycodes.
            XRefreshKeyboardMapping(&event.xmapping);
            m_hotKeys.KeyboardChanged();
            break;
        default: break;   // events for windows already gone, or of no interest
        }
    }

    // Buttons 4 and 5 are the wheel. One notch arrives as a press and a release, so only the press
    // counts, as 120 up or -120 down. Buttons other than the three main ones and the wheel are
    // ignored.
    void Button(const XButtonEvent& b)
    {
        m_lastTime = b.time;
        const POINT p{b.x_root, b.y_root};
        const bool down = b.type == ButtonPress;
        if (b.button == Button4 || b.button == Button5) {
            if (down) {
                const int delta = b.button == Button4 ? 120 : -120;
                m_delivery.Push([delta, p] { Detail::InjectWheel(delta, p); });
            }
            return;
        }
        UINT vk = 0;
        switch (b.button) {
        case Button1: vk = VK_LBUTTON; break;
        case Button2: vk = VK_MBUTTON; break;
        case Button3: vk = VK_RBUTTON; break;
        default: return;
        }
        m_delivery.Push([vk, down, p] { Detail::InjectMouseButton(vk, down, p); });
    }

    // Hot keys are grabbed on the root window, so their events name the root and not one of our
    // windows. A press there that matches no grab goes on as an ordinary key.
    void Key(XKeyEvent& key)
    {
        m_lastTime = key.time;
        const bool down = key.type == KeyPress;
        if (down && key.window == m_root && HotKeyPress(key))
            return;
        if (!down && key.window == m_root)
            return;   // the release of a hot key
        KeySym keysym = 0;
        char text[16];
        // Only the keysym is used, with Shift and similar state already applied. The text buffer
        // is there for the call alone.
        XLookupString(&key, text, sizeof text, &keysym, nullptr);
        if (const UINT vk = VirtualKeyOfKeysym(keysym)) {
            m_delivery.Push([vk, down] { Detail::InjectKey(vk, down, 0); });
            return;
        }
        // A character beyond the keyboard's keys: Latin-1 and Unicode keysyms.
        WCHAR ch = 0;
        // Latin-1 keysyms equal their character codes: 0xE9 is é. Other Unicode characters are
        // sent as 0x01000000 plus the code, so 0x010020AC gives 0x20AC, the euro sign.
        if (keysym >= 0xA0 && keysym <= 0xFF)
            ch = static_cast<WCHAR>(keysym);
        else if ((keysym & 0xFF000000ul) == 0x01000000ul)
            ch = static_cast<WCHAR>(keysym & 0x00FFFFFFul);
        // With no virtual key for it, the character itself is sent along with VK_PACKET. A keysym
        // of neither kind leaves ch at 0 and is dropped.
        if (ch)
            m_delivery.Push([ch, down] { Detail::InjectKey(VK_PACKET, down, ch); });
    }

    // One change may be announced by RandR, by the root's ConfigureNotify and by a new work area.
    // Comparing with the stored list lets only the first that shows a difference reach the layer.
    void MonitorsMayHaveChanged()
    {
        // Read before the mutex is taken, because this talks to the server.
        std::vector<BackendMonitor> now = ReadMonitors(m_display, m_root);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto same = [](const BackendMonitor& a, const BackendMonitor& b) {
                return EqualRect(&a.rect, &b.rect) && EqualRect(&a.work, &b.work) && a.primary == b.primary &&
                       a.dpi == b.dpi;
            };
            // The form with both end iterators also compares the lengths, so an added or removed
            // monitor counts as a difference.
            if (std::equal(now.begin(), now.end(), m_monitors.begin(), m_monitors.end(), same))
                return;
            m_monitors = now;
        }
        m_delivery.Push([now] { Detail::DisplayMonitorsChanged(now); });
    }

    Display* m_display;
    int m_screen = 0;
    Window m_root = 0;
    Atoms m_atoms{};
    GC m_gc = nullptr;
    Window m_utility = 0;
    bool m_shape = false;
    bool m_randr = false;
    int m_randrEvent = 0;
    bool m_windowManager = false;

    // Shared with the layer's threads, guarded by m_mutex.
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_commands;
    // Areas reported by the layer's threads; Run moves them into m_painted, which the X thread
    // alone uses.
    std::map<HWND, RECT> m_dirty;
    std::vector<BackendMonitor> m_monitors;
    bool m_stop = false;
    // Atomic because the X thread reads it between X calls without the mutex, though it is written
    // with the mutex held.
    std::atomic<bool> m_lost{false};
    int m_wake[2] = {-1, -1};

    // The X thread's own.
    std::map<HWND, Shown> m_windows;
    std::map<Window, HWND> m_byX;
    std::map<HWND, RECT> m_painted;
    Painter m_painter;
    std::map<unsigned, Cursor> m_cursors;
    Cursor m_cursor = 0;
    unsigned m_cursorShape = 0;
    // The X window holding the pointer grab, or 0 for none.
    Window m_grabbed = 0;
    std::string m_clipboard;
    bool m_ownClipboard = false;
    Time m_clipboardTime = 0;
    // Server time of the latest key, button, motion or property event. Clipboard claims and
    // activation requests carry it, so that the server and the window manager can put them in
    // order.
    Time m_lastTime = 0;
    unsigned long m_focusSerial = 0;
    std::deque<std::pair<unsigned long, Window>> m_focusAsked;   // (request serial, window), oldest first
    HotKeyGrabs m_hotKeys;
    NotifyAreaWindows m_notifyArea;

    Delivery m_delivery;
    std::thread m_thread;
};

// Whether the display is on this machine (MIT-SHM needs shared memory with it).
bool IsLocal(const char* name)
{
    return name && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0);
}

} // namespace

// Each thread has its own value, and Xlib calls the error handler on the thread that is reading
// from the connection. The value stays until it is overwritten, so whoever wants to judge a
// request must set it to 0 beforehand through this reference.
int& LastRequestError()
{
    thread_local int error = 0;
    return error;
}

// Opens the display and checks that its pixel format can be used. On failure it returns null and
// explains why in error, if given.
std::unique_ptr<Backend> MakeBackend(std::string* error)
{
    auto fail = [error](const std::string& text) {
        if (error)
            *error = "VORLANE_DISPLAY=x11: " + text;
        return nullptr;
    };
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return fail("DISPLAY is not set");
    // Installed before the display is opened, so the default handlers, which end the process, are
    // not in force for the connection.
    XSetErrorHandler(&OnRequestError);
    XSetIOErrorHandler(&OnIOError);
    Display* display = XOpenDisplay(name);
    if (!display)
        return fail(std::string("cannot open display ") + name);
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    bool bits32 = false;
    int count = 0;
    // Depth 24 says only how many bits carry colour. Pixels may still be packed into 3 bytes, so
    // the format list must also show 32 bits per pixel for that depth.
    if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
        for (int i = 0; i < count; ++i)
            if (formats[i].depth == 24 && formats[i].bits_per_pixel == 32)
                bits32 = true;
        XFree(formats);
    }
    // Requires 8 bits per channel with red highest, so that a pixel is 0xRRGGBB. Other layouts are
    // refused here and the connection is closed again.
    if (DefaultDepth(display, screen) != 24 || visual->c_class != TrueColor || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF || !bits32) {
        XCloseDisplay(display);
        return fail(std::string("display ") + name + " has no 24-bit TrueColor default visual");
    }
    int major = 0, minor = 0;
    Bool pixmaps = False;
    // Shared memory needs both a server on this machine and the extension; the remote case is
    // ruled out first, without asking the server.
    const bool shm = IsLocal(name) && XShmQueryVersion(display, &major, &minor, &pixmaps);
    LOG4CXX_INFO(X11BackendLog(), "MakeBackend(): showing windows on " << name << (shm ? " (shared memory)" : ""));
    return std::make_unique<X11Backend>(display, shm);
}

} // namespace Ui::X11
