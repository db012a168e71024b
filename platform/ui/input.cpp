// Input routing (the path every backend's input takes, and the test API's
// injection), key state, the cursor position and mouse tracking.

#include "platform/ui/input.h"

#include "platform/gdi/rect.h"
#include "platform/ui/focus_internal.h"
#include "platform/ui/hotkeys.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/queue_sources.h"
#include "platform/ui/send.h"
#include "platform/ui/test_api.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/window.h"
#include "platform/win32/time.h"

#include <cstdlib>

namespace Ui::Detail {

HWND HitTestScreen(POINT p, int* hit);                           // window_tree.cpp
bool DeliverHotKey(UINT modifiers, UINT virtualKey);             // hotkeys.cpp
void NotifyAreaPointerLeft();                                    // desktop/notify_icon.cpp

namespace {

// Guarded by the UI lock.
BYTE g_async[256] = {};
POINT g_cursor{960, 540};
// The one window waiting for WM_MOUSELEAVE, or null. It is cleared when the leave is posted, so a
// window must ask again for each leave.
HWND g_tracked = nullptr;           // TME_LEAVE
// The target of the last mouse move, null when there was none. TrackMouseEvent uses it to tell
// whether the pointer is already elsewhere.
HWND g_lastMouseWindow = nullptr;
// The last client-area press, kept to recognise a double click. It is emptied once a double click
// was made from it.
struct LastClick {
    HWND window = nullptr;
    UINT button = 0;
    ULONGLONG tick = 0;
    POINT at{0, 0};
} g_lastClick;

constexpr DWORD kDoubleClickTime = 500;

// Modifier presses are never looked up as hot keys themselves; they only add to the combination of
// a later key.
bool IsModifier(UINT vk)
{
    return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_LSHIFT || vk == VK_RSHIFT ||
           vk == VK_LCONTROL || vk == VK_RCONTROL || vk == VK_LMENU || vk == VK_RMENU || vk == VK_LWIN ||
           vk == VK_RWIN;
}

// Maps a left or right modifier to its common code and returns other keys unchanged. The Win keys
// have no common code, so both must be checked wherever Win matters.
UINT Generic(UINT vk)
{
    switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return vk;
    }
}

// Updates one key in a 256-byte state array, either the global g_async or a thread's queue.keys.
// Bit 0x80 is down and bit 0x01 flips on each press but not on auto-repeat: press, repeat, release
// and press again give 0x81, 0x81, 0x01 and 0x80.
void SetKey(BYTE* keys, UINT vk, bool down)
{
    vk &= 0xFF;
    if (down) {
        if (!(keys[vk] & 0x80))
            keys[vk] ^= 0x01;
        keys[vk] |= 0x80;
    } else {
        keys[vk] &= static_cast<BYTE>(~0x80);
    }
    const UINT generic = Generic(vk);
    // A sided key also drives its common code, which goes up only when the opposite side is up
    // too: releasing left Shift with right Shift still held leaves VK_SHIFT down.
    if (generic != vk) {
        if (down)
            keys[generic] |= 0x80;
        else if (!(keys[vk == VK_LSHIFT ? VK_RSHIFT : vk == VK_RSHIFT ? VK_LSHIFT : vk == VK_LCONTROL ? VK_RCONTROL
                       : vk == VK_RCONTROL ? VK_LCONTROL : vk == VK_LMENU ? VK_RMENU : VK_LMENU] & 0x80))
            keys[generic] &= static_cast<BYTE>(~0x80);
    }
}

// Builds the same MOD_ bits that registrations store, so DeliverHotKey can compare them for
// equality. The caller holds the UI lock.
UINT ModifiersLocked()
{
    UINT m = 0;
    if (g_async[VK_MENU] & 0x80)
        m |= MOD_ALT;
    if (g_async[VK_CONTROL] & 0x80)
        m |= MOD_CONTROL;
    if (g_async[VK_SHIFT] & 0x80)
        m |= MOD_SHIFT;
    if ((g_async[VK_LWIN] | g_async[VK_RWIN]) & 0x80)
        m |= MOD_WIN;
    return m;
}

// The MK_ bits for a mouse message's wParam, read from the state now. A button must therefore be
// recorded in g_async before its message is built.
WPARAM MouseKeysLocked()
{
    WPARAM k = 0;
    if (g_async[VK_LBUTTON] & 0x80)
        k |= MK_LBUTTON;
    if (g_async[VK_RBUTTON] & 0x80)
        k |= MK_RBUTTON;
    if (g_async[VK_MBUTTON] & 0x80)
        k |= MK_MBUTTON;
    if (g_async[VK_SHIFT] & 0x80)
        k |= MK_SHIFT;
    if (g_async[VK_CONTROL] & 0x80)
        k |= MK_CONTROL;
    return k;
}

// Each coordinate is cut to 16 bits, so -5 becomes 0xFFFB and the reader must take the words as
// signed.
LPARAM PointParam(POINT p) { return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)); }

// Queues an input message for a thread; a key message without a window goes
// to the focus the thread has when it takes the message (AddressKeyLocked).
void QueueInputLocked(ThreadQueue& q, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A thread that has ended takes no more input, so the message is dropped.
    if (!q.alive)
        return;
    const MSG m{window, message, wParam, lParam, GetTickCount(), g_cursor};
    // Only the newest queued message is replaced, and only for the same window. A button or key
    // queued in between keeps both moves, so their order is preserved.
    if (message == WM_MOUSEMOVE && !q.input.empty() && q.input.back().message == WM_MOUSEMOVE &&
        q.input.back().hwnd == window) {
        q.input.back() = m;   // moves coalesce
    } else {
        q.input.push_back(m);
    }
    // Button and wheel messages keep this default; keys and moves get their own wake bits below.
    DWORD bits = QS_MOUSEBUTTON;
    if (message >= WM_KEYFIRST && message <= WM_KEYLAST)
        bits = QS_KEY;
    else if (message == WM_MOUSEMOVE || message == WM_NCMOUSEMOVE)
        bits = QS_MOUSEMOVE;
    q.ChangedLocked(bits);
}

void QueueInputLocked(Window& w, UINT message, WPARAM wParam, LPARAM lParam)
{
    QueueInputLocked(*w.queue, w.handle, message, wParam, lParam);
}

// Handles a key in three steps: record the state, offer a press to the hot keys, then queue a
// message for the foreground thread. The UI lock is dropped for the middle step, where
// DeliverHotKey takes its own mutex and posts.
void Key(UINT vk, bool down, WCHAR packet = 0)
{
    UINT modifiers;
    bool repeat;
    {
        UiLock lock;
        // Must be read before SetKey marks the key as down, or every press would look like a
        // repeat. VK_PACKET is left out because each one carries its own character.
        repeat = down && vk != VK_PACKET && (g_async[vk & 0xFF] & 0x80) != 0;   // auto-repeat
        SetKey(g_async, vk, down);
        modifiers = ModifiersLocked();
    }
    // A hot key swallows only the press. The release does not come through here and is queued like
    // any other.
    if (down && !IsModifier(vk) && vk != VK_PACKET && DeliverHotKey(modifiers, vk))
        return;
    UiLock lock;
    HWND foreground = ForegroundLocked();
    Window* fg = FindLocked(foreground);
    if (!fg)
        return;
    const bool alt = (g_async[VK_MENU] & 0x80) != 0;
    const bool ctrl = (g_async[VK_CONTROL] & 0x80) != 0;
    // Alt without Ctrl makes a system key, so Alt+F9 is WM_SYSKEYDOWN but Ctrl+Alt+F9 is
    // WM_KEYDOWN. VK_MENU is named separately because on its own release the Alt state is already
    // up.
    const bool system = (alt && !ctrl) || vk == VK_F10 || (vk == VK_MENU);
    const UINT message = system ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    // Repeat count 1 in the low word, scan code from bit 16, Alt in bit 29, previously down in bit
    // 30 and release in bit 31. For 'A' with scan code 0x1E, a press gives 0x001E0001, a repeat
    // 0x401E0001 and a release 0xC01E0001.
    ULONG_PTR lParam = 1 | (static_cast<ULONG_PTR>(MapVirtualKey(vk, MAPVK_VK_TO_VSC) & 0xFF) << 16);
    if (alt)
        lParam |= 1u << 29;
    if (!down)
        lParam |= (1u << 30) | (1u << 31);
    else if (repeat)
        lParam |= 1u << 30;
    // The character travels in the upper half of a 64-bit lParam, clear of the usual key bits.
    if (vk == VK_PACKET)
        lParam |= static_cast<ULONG_PTR>(packet) << 32;
    // The foreground thread's focus is looked up as the message is taken: a
    // click queued before the key moves it first.
    QueueInputLocked(*fg->queue, nullptr, message, vk, static_cast<LPARAM>(lParam));
}

// Where a mouse event goes. An empty window means that none takes it; captured means that the hit
// code was set by capture and not by a hit test.
struct Target {
    WindowPtr window;
    int hit = HTNOWHERE;
    bool captured = false;
};

// Capture wins over position: the capturing window gets the event as a client-area one wherever p
// is. The UI lock is released before HitTestScreen runs.
Target MouseTarget(POINT p)
{
    Target t;
    HWND capture;
    {
        UiLock lock;
        capture = CaptureLocked();
    }
    if (capture) {
        t.window = Find(capture);
        t.hit = HTCLIENT;
        t.captured = true;
        return t;
    }
    HWND found = HitTestScreen(p, &t.hit);
    if (found)
        t.window = Find(found);
    return t;
}

void PostLeave(HWND tracked)
{
    if (tracked)
        PostMessage(tracked, WM_MOUSELEAVE, 0, 0);
}

} // namespace

POINT CursorPositionLocked() { return g_cursor; }

// The pointer is at p over none of our windows (the notification area):
// the window it was over is left.
void PointerOffWindows(POINT p)
{
    // The tracked window is taken and cleared under the lock and told afterwards, so one request
    // cannot yield two leaves.
    HWND leave = nullptr;
    {
        UiLock lock;
        g_cursor = p;
        leave = g_tracked;
        g_tracked = nullptr;
        g_lastMouseWindow = nullptr;
    }
    PostLeave(leave);
}

// Gives a key message its window at the moment it is taken from the queue. Other messages, and
// those that already have a window, pass unchanged. False means that the thread has neither a
// focus nor an active window to receive the key.
bool AddressKeyLocked(ThreadQueue& queue, MSG* msg)
{
    if (msg->hwnd || msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST)
        return true;
    if (FindLocked(queue.focus)) {
        msg->hwnd = queue.focus;
        return true;
    }
    // Without a focus keys go to the active window as system keys.
    if (!FindLocked(queue.active))
        return false;
    msg->hwnd = queue.active;
    if (msg->message == WM_KEYDOWN)
        msg->message = WM_SYSKEYDOWN;
    else if (msg->message == WM_KEYUP)
        msg->message = WM_SYSKEYUP;
    return true;
}

// Applies a message to the thread's own key state, which therefore follows the messages and may
// lag behind g_async while input is still queued.
void NoteInputLocked(ThreadQueue& queue, const MSG& msg)
{
    switch (msg.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: SetKey(queue.keys, static_cast<UINT>(msg.wParam), true); break;
    case WM_KEYUP:
    case WM_SYSKEYUP: SetKey(queue.keys, static_cast<UINT>(msg.wParam), false); break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN: SetKey(queue.keys, VK_LBUTTON, true); break;
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP: SetKey(queue.keys, VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN: SetKey(queue.keys, VK_RBUTTON, true); break;
    case WM_RBUTTONUP:
    case WM_NCRBUTTONUP: SetKey(queue.keys, VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN: SetKey(queue.keys, VK_MBUTTON, true); break;
    case WM_MBUTTONUP: SetKey(queue.keys, VK_MBUTTON, false); break;
    default: break;
    }
}

// The cursor is stored first because queued messages carry g_cursor. Then the old tracked window
// is sent its leave, the target is asked for a cursor, and the move is queued.
void InjectMouseMove(POINT p)
{
    NotifyAreaPointerLeft();
    HWND leave = nullptr;
    {
        UiLock lock;
        g_cursor = p;
    }
    Target t = MouseTarget(p);
    {
        UiLock lock;
        const HWND now = t.window ? t.window->handle : nullptr;
        // During capture the target is the capturing window, so if that one is tracked it gets no
        // leave while it holds the capture, even with the pointer outside it.
        if (g_tracked && g_tracked != now) {
            leave = g_tracked;
            g_tracked = nullptr;
        }
        g_lastMouseWindow = now;
    }
    PostLeave(leave);
    if (!t.window)
        return;
    // Sent and not queued, so the window's code runs before the move is queued. It may destroy the
    // window, which is why dead is tested afterwards.
    if (!t.captured)
        SendMessage(t.window->handle, WM_SETCURSOR, reinterpret_cast<WPARAM>(t.window->handle),
                    MAKELPARAM(static_cast<WORD>(t.hit), WM_MOUSEMOVE));
    UiLock lock;
    if (t.window->dead)
        return;
    if (t.hit == HTCLIENT || t.captured) {
        // Client messages carry client coordinates: with the client origin at (100, 50), the
        // screen point (130, 90) is sent as (30, 40). Non-client messages keep screen coordinates
        // and put the hit code in wParam.
        const POINT o = ClientOriginLocked(*t.window);
        QueueInputLocked(*t.window, WM_MOUSEMOVE, MouseKeysLocked(), PointParam(POINT{p.x - o.x, p.y - o.y}));
    } else {
        QueueInputLocked(*t.window, WM_NCMOUSEMOVE, static_cast<WPARAM>(t.hit), PointParam(p));
    }
}

// Takes a button through move, state, target, disabled check, activation and finally the queue.
// Several steps send messages, so the UI lock is taken only in short stretches and the window is
// tested again before queueing.
void InjectMouseButton(UINT button, bool down, POINT p)
{
    bool moved;
    {
        UiLock lock;
        moved = p.x != g_cursor.x || p.y != g_cursor.y;
    }
    // A button at a new place is preceded by a move there, so leave and cursor handling happen
    // before the press.
    if (moved)
        InjectMouseMove(p);
    {
        UiLock lock;
        // Recorded before any return below, so the state is right even if no window gets the
        // message. It also makes a press carry its own MK_ bit and a release lack it.
        SetKey(g_async, button, down);
    }
    Target t = MouseTarget(p);
    if (!t.window)
        return;
    UINT clientMessage, ncMessage;
    switch (button) {
    case VK_RBUTTON:
        clientMessage = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        ncMessage = down ? WM_NCRBUTTONDOWN : WM_NCRBUTTONUP;
        break;
    case VK_MBUTTON:
        clientMessage = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        ncMessage = down ? WM_NCMBUTTONDOWN : WM_NCMBUTTONUP;
        break;
    default:
        clientMessage = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        ncMessage = down ? WM_NCLBUTTONDOWN : WM_NCLBUTTONUP;
        break;
    }
    WindowPtr top;
    bool disabled;
    {
        UiLock lock;
        if (t.window->dead)
            return;
        disabled = false;
        // A disabled parent disables everything inside it, so the whole chain is searched.
        for (Window* a = t.window.get(); a; a = a->parent)
            disabled = disabled || a->IsDisabled();
        // A shared pointer, because top is used after the lock is released and in the call on its
        // own thread.
        top = FindSharedLocked(TopLevelLocked(t.window.get())->handle);
    }
    if (disabled) {
        if (down)
            MessageBeep(0);
        return;
    }
    // Only a press outside capture can activate a window.
    if (down && top && !t.captured) {
        bool active;
        {
            UiLock lock;
            active = ForegroundLocked() == top->handle && top->queue->active == top->handle;
        }
        // Asked even when the window is already active, because the answer can also discard the
        // click.
        const LRESULT how = SendMessage(t.window->handle, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top->handle),
                                        MAKELPARAM(static_cast<WORD>(t.hit), static_cast<WORD>(clientMessage)));
        // Activation runs on the thread that owns the top-level window, not on the one delivering
        // the input.
        if (!active && (how == MA_ACTIVATE || how == MA_ACTIVATEANDEAT) && !(top->exStyle & WS_EX_NOACTIVATE))
            RunOnWindowThread(top, [top] {
                Activate(top, WA_CLICKACTIVE);
                return LRESULT(0);
            });
        // The two EAT answers end the press here, with no button message queued.
        if (how == MA_ACTIVATEANDEAT || how == MA_NOACTIVATEANDEAT)
            return;
        SendMessage(t.window->handle, WM_SETCURSOR, reinterpret_cast<WPARAM>(t.window->handle),
                    MAKELPARAM(static_cast<WORD>(t.hit), static_cast<WORD>(clientMessage)));
    }
    UiLock lock;
    if (t.window->dead)
        return;
    if (t.hit == HTCLIENT || t.captured) {
        const POINT o = ClientOriginLocked(*t.window);
        UINT message = clientMessage;
        if (down) {
            const ULONGLONG now = GetTickCount64();
            // A second press counts if it has the same window and button, comes within 500 ms and
            // is at most 2 pixels away on each axis. Presses at tick 1000 on (40, 40) and tick
            // 1400 on (42, 39) match; at tick 1501 they would not.
            const bool twice = g_lastClick.window == t.window->handle && g_lastClick.button == button &&
                               now - g_lastClick.tick <= kDoubleClickTime && std::abs(p.x - g_lastClick.at.x) <= 2 &&
                               std::abs(p.y - g_lastClick.at.y) <= 2;
            if (twice && (t.window->windowClass->style & CS_DBLCLKS)) {
                // The double-click code lies two above the press code for each button:
                // WM_LBUTTONDOWN is 0x0201 and WM_LBUTTONDBLCLK is 0x0203.
                message = clientMessage + 2;   // WM_xBUTTONDBLCLK
                // Emptied so that a quick third press is a plain one again.
                g_lastClick = LastClick{};
            } else {
                g_lastClick = LastClick{t.window->handle, button, now, p};
            }
        }
        QueueInputLocked(*t.window, message, MouseKeysLocked(), PointParam(POINT{p.x - o.x, p.y - o.y}));
    } else {
        QueueInputLocked(*t.window, ncMessage, static_cast<WPARAM>(t.hit), PointParam(p));
    }
}

// The wheel goes to the focus window of the foreground thread, or to the foreground window if
// there is no focus; p is only reported, in screen coordinates. The high word of wParam is signed,
// so a delta of -120 is 0xFF88.
void InjectWheel(int delta, POINT p)
{
    UiLock lock;
    HWND foreground = ForegroundLocked();
    Window* fg = FindLocked(foreground);
    if (!fg)
        return;
    Window* target = FindLocked(fg->queue->focus);
    if (!target)
        target = fg;
    QueueInputLocked(*target, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<WORD>(MouseKeysLocked()), static_cast<WORD>(delta)),
                     PointParam(p));
}

void InjectKey(UINT vk, bool down, WCHAR packet) { Key(vk, down, packet); }

} // namespace Ui::Detail

using namespace Ui::Detail;

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track)
{
    if (!track || track->cbSize < sizeof(TRACKMOUSEEVENT))
        return FALSE;
    // A query answers in the caller's own structure and does not look at the window it names.
    if (track->dwFlags & TME_QUERY) {
        UiLock lock;
        track->dwFlags = g_tracked ? TME_LEAVE : 0;
        track->hwndTrack = g_tracked;
        return TRUE;
    }
    if (!IsWindow(track->hwndTrack))
        return FALSE;
    bool leaveNow = false;
    {
        UiLock lock;
        // A cancel takes effect only for the window that is being tracked, and succeeds either
        // way.
        if (track->dwFlags & TME_CANCEL) {
            if (g_tracked == track->hwndTrack && (track->dwFlags & TME_LEAVE))
                g_tracked = nullptr;
            return TRUE;
        }
        if (track->dwFlags & TME_LEAVE) {
            // Tracking starts only if the last move went to this window, and replaces any other
            // window's request. Otherwise the pointer has already left, and the leave is posted at
            // once.
            if (g_lastMouseWindow == track->hwndTrack)
                g_tracked = track->hwndTrack;
            else
                leaveNow = true;
        }
    }
    if (leaveNow)
        PostMessage(track->hwndTrack, WM_MOUSELEAVE, 0, 0);
    return TRUE;
}

SHORT GetKeyState(int virtualKey)
{
    const QueuePtr queue = CurrentQueue();
    UiLock lock;
    const BYTE k = queue->keys[virtualKey & 0xFF];
    // Down is the sign bit of the SHORT, so a held key reads as negative; a state of 0x81 gives
    // 0x8001.
    return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

SHORT GetAsyncKeyState(int virtualKey)
{
    UiLock lock;
    return static_cast<SHORT>((g_async[virtualKey & 0xFF] & 0x80) ? 0x8000 : 0);
}

BOOL GetKeyboardState(BYTE* state)
{
    if (!state)
        return FALSE;
    const QueuePtr queue = CurrentQueue();
    UiLock lock;
    // Writes 256 bytes, so the caller's buffer must have that size.
    for (int i = 0; i < 256; ++i)
        state[i] = queue->keys[i];
    return TRUE;
}

// The low byte is the key and the high byte the shift state: 'a' gives 0x0041, 'A' gives 0x0141
// and '!' gives 0x0131. A character without a key gives -1, which TypeText sends as VK_PACKET.
SHORT VkKeyScan(WCHAR ch)
{
    auto with = [](int vk, int shift) { return static_cast<SHORT>(vk | (shift << 8)); };
    if (ch >= L'a' && ch <= L'z')
        return with(ch - 32, 0);
    if (ch >= L'A' && ch <= L'Z')
        return with(ch, 1);
    if (ch >= L'0' && ch <= L'9')
        return with(ch, 0);
    // The position of each character is the digit it shares a key with, so ')' stands at 0.
    const wchar_t* shiftedDigits = L")!@#$%^&*(";
    for (int i = 0; i < 10; ++i)
        if (ch == shiftedDigits[i])
            return with('0' + i, 1);
    struct Oem {
        wchar_t plain, shifted;
        int vk;
    };
    static const Oem oem[] = {{L';', L':', VK_OEM_1},  {L'=', L'+', VK_OEM_PLUS},   {L',', L'<', VK_OEM_COMMA},
                              {L'-', L'_', VK_OEM_MINUS}, {L'.', L'>', VK_OEM_PERIOD}, {L'/', L'?', VK_OEM_2},
                              {L'`', L'~', VK_OEM_3},  {L'[', L'{', VK_OEM_4},     {L'\\', L'|', VK_OEM_5},
                              {L']', L'}', VK_OEM_6},  {L'\'', L'"', VK_OEM_7}};
    for (const Oem& o : oem) {
        if (ch == o.plain)
            return with(o.vk, 0);
        if (ch == o.shifted)
            return with(o.vk, 1);
    }
    switch (ch) {
    case L' ': return with(VK_SPACE, 0);
    case L'\r':
    case L'\n': return with(VK_RETURN, 0);
    case L'\t': return with(VK_TAB, 0);
    case L'\b': return with(VK_BACK, 0);
    case 0x1B: return with(VK_ESCAPE, 0);
    default: return -1;
    }
}

UINT MapVirtualKey(UINT code, UINT mapType)
{
    // Scan codes of the US keyboard for the keys tests type.
    static const struct {
        UINT vk, scan;
    } table[] = {{VK_ESCAPE, 0x01}, {'1', 0x02}, {'2', 0x03}, {'3', 0x04}, {'4', 0x05}, {'5', 0x06}, {'6', 0x07},
                 {'7', 0x08}, {'8', 0x09}, {'9', 0x0A}, {'0', 0x0B}, {VK_OEM_MINUS, 0x0C}, {VK_OEM_PLUS, 0x0D},
                 {VK_BACK, 0x0E}, {VK_TAB, 0x0F}, {'Q', 0x10}, {'W', 0x11}, {'E', 0x12}, {'R', 0x13}, {'T', 0x14},
                 {'Y', 0x15}, {'U', 0x16}, {'I', 0x17}, {'O', 0x18}, {'P', 0x19}, {VK_OEM_4, 0x1A}, {VK_OEM_6, 0x1B},
                 {VK_RETURN, 0x1C}, {VK_CONTROL, 0x1D}, {'A', 0x1E}, {'S', 0x1F}, {'D', 0x20}, {'F', 0x21},
                 {'G', 0x22}, {'H', 0x23}, {'J', 0x24}, {'K', 0x25}, {'L', 0x26}, {VK_OEM_1, 0x27}, {VK_OEM_7, 0x28},
                 {VK_OEM_3, 0x29}, {VK_SHIFT, 0x2A}, {VK_OEM_5, 0x2B}, {'Z', 0x2C}, {'X', 0x2D}, {'C', 0x2E},
                 {'V', 0x2F}, {'B', 0x30}, {'N', 0x31}, {'M', 0x32}, {VK_OEM_COMMA, 0x33}, {VK_OEM_PERIOD, 0x34},
                 {VK_OEM_2, 0x35}, {VK_MENU, 0x38}, {VK_SPACE, 0x39}, {VK_CAPITAL, 0x3A}, {VK_F1, 0x3B},
                 {VK_F2, 0x3C}, {VK_F3, 0x3D}, {VK_F4, 0x3E}, {VK_F5, 0x3F}, {VK_F6, 0x40}, {VK_F7, 0x41},
                 {VK_F8, 0x42}, {VK_F9, 0x43}, {VK_F10, 0x44}, {VK_HOME, 0x47}, {VK_UP, 0x48}, {VK_PRIOR, 0x49},
                 {VK_LEFT, 0x4B}, {VK_RIGHT, 0x4D}, {VK_END, 0x4F}, {VK_DOWN, 0x50}, {VK_NEXT, 0x51},
                 {VK_INSERT, 0x52}, {VK_DELETE, 0x53}, {VK_F11, 0x57}, {VK_F12, 0x58}};
    for (const auto& e : table) {
        // The table lists only the common modifier codes, so a sided key is reduced first:
        // VK_RCONTROL finds VK_CONTROL and gives 0x1D.
        if (mapType == MAPVK_VK_TO_VSC && e.vk == Generic(code))
            return e.scan;
        if (mapType == MAPVK_VSC_TO_VK && e.scan == code)
            return e.vk;
    }
    // Letters and digits have virtual keys equal to their characters; codes not handled here give
    // 0.
    if (mapType == MAPVK_VK_TO_CHAR) {
        if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9'))
            return code;
        if (code == VK_SPACE)
            return L' ';
    }
    return 0;
}

BOOL GetCursorPos(LPPOINT point)
{
    if (!point)
        return FALSE;
    UiLock lock;
    *point = g_cursor;
    return TRUE;
}

// Takes the full path of a real move, so windows get their leave, cursor and move messages.
BOOL SetCursorPos(int x, int y)
{
    InjectMouseMove(POINT{x, y});
    return TRUE;
}

DWORD GetDoubleClickTime() { return kDoubleClickTime; }

namespace Ui::Test {

void MoveMouse(int x, int y) { InjectMouseMove(POINT{x, y}); }

void MouseButton(UINT button, bool down, int x, int y) { InjectMouseButton(button, down, POINT{x, y}); }

void Click(int x, int y, UINT button)
{
    InjectMouseButton(button, true, POINT{x, y});
    InjectMouseButton(button, false, POINT{x, y});
}

void ClickClient(HWND window, int x, int y, UINT button)
{
    POINT p{x, y};
    ClientToScreen(window, &p);
    Click(p.x, p.y, button);
}

// Both clicks hit the same point, so the second becomes a double click if the window class has
// CS_DBLCLKS and it comes within the time limit.
void DoubleClickClient(HWND window, int x, int y)
{
    ClickClient(window, x, y, VK_LBUTTON);
    ClickClient(window, x, y, VK_LBUTTON);
}

void MouseWheel(int delta, int x, int y) { InjectWheel(delta, POINT{x, y}); }

void KeyDown(UINT virtualKey) { InjectKey(virtualKey, true, 0); }
void KeyUp(UINT virtualKey) { InjectKey(virtualKey, false, 0); }

// Modifiers go down before the key, so a hot key lookup sees them held, and come up in reverse
// order after it.
void PressKey(UINT virtualKey, UINT modifiers)
{
    if (modifiers & MOD_CONTROL)
        KeyDown(VK_CONTROL);
    if (modifiers & MOD_ALT)
        KeyDown(VK_MENU);
    if (modifiers & MOD_SHIFT)
        KeyDown(VK_SHIFT);
    if (modifiers & MOD_WIN)
        KeyDown(VK_LWIN);
    KeyDown(virtualKey);
    KeyUp(virtualKey);
    if (modifiers & MOD_WIN)
        KeyUp(VK_LWIN);
    if (modifiers & MOD_SHIFT)
        KeyUp(VK_SHIFT);
    if (modifiers & MOD_ALT)
        KeyUp(VK_MENU);
    if (modifiers & MOD_CONTROL)
        KeyUp(VK_CONTROL);
}

void TypeText(const std::wstring& text)
{
    for (wchar_t ch : text) {
        const SHORT scan = VkKeyScan(ch);
        if (scan == -1) {
            InjectKey(VK_PACKET, true, ch);
            InjectKey(VK_PACKET, false, ch);
            continue;
        }
        // Shift is the only modifier VkKeyScan reports here, so testing bit 0x100 is enough.
        PressKey(static_cast<UINT>(scan & 0xFF), (scan & 0x100) ? MOD_SHIFT : 0);
    }
}

} // namespace Ui::Test
