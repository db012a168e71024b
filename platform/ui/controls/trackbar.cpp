// The trackbar "msctls_trackbar32": range, position, line and page steps,
// tics, selection range; keys and mouse send WM_HSCROLL / WM_VSCROLL with the
// TB_* codes, TBM_SETPOS sends nothing.
//
// Geometry (pixels): the thumb is 11 along the channel and, unless
// TBM_SETTHUMBLENGTH with TBS_FIXEDLENGTH says otherwise, 19 across it (at
// most the control's width across less 4). The channel is 4 thick, centred
// on the thumb, and runs from 8 to (length - 8) along the control, so the
// thumb's centre stays on it. Rectangles are given in the control's own
// orientation.
#include "platform/ui/controls/control_common.h"

#include <algorithm>
#include <set>

namespace Ui::Controls {
namespace {

constexpr int kThumbWidth = 11;
constexpr int kDefaultThumbLength = 19;
// 11 / 2 + 3 is 8: half the thumb plus 3 pixels, so that a thumb centred on either end of the
// channel still stays 3 pixels inside the control.
constexpr int kChannelMargin = kThumbWidth / 2 + 3;
constexpr int kChannelThickness = 4;

// Per-window state, changed by messages and read afresh by each measurement. Changing a field
// repaints nothing: the message handlers invalidate the window themselves.
struct TrackbarState {
    int minimum = 0;
    int maximum = 100;
    int position = 0;
    int lineSize = 1;
    int pageSize = 20;
    int ticFrequency = 1;
    // Zero means the default length. Measure() reads this only with TBS_FIXEDLENGTH.
    int thumbLength = 0;
    int selStart = 0;
    int selEnd = 0;
    // Holds just the tics set by TBM_SETTIC, sorted and without duplicates. The two end tics and
    // the TBS_AUTOTICKS ones are added while painting.
    std::set<int> tics;
    bool focused = false;
    bool dragging = false;
    // The pointer's distance from the thumb's centre at the press, subtracted from later mouse
    // positions so the thumb does not jump to the pointer.
    int dragOffset = 0;
    // Set by a key that Key() handled; the next key release then sends TB_ENDTRACK.
    bool keyTracking = false;
};

bool Vertical(HWND window) { return (StyleOf(window) & TBS_VERT) != 0; }

struct Geometry {
    int along = 0;    // the control's length along the channel
    int across = 0;
    int thumbLength = 0;
    int thumbTop = 0; // offset across
    int channelStart = 0;
    int channelEnd = 0;
};

// The one source of layout for painting, hit testing and the TBM_GET*RECT answers, so they agree.
// Nothing is cached: a new size or style counts from the next call.
Geometry Measure(HWND window, const TrackbarState& state)
{
    RECT client{};
    GetClientRect(window, &client);
    const bool vertical = Vertical(window);
    Geometry g;
    g.along = vertical ? client.bottom : client.right;
    g.across = vertical ? client.right : client.bottom;
    const DWORD style = StyleOf(window);
    g.thumbLength = (style & TBS_FIXEDLENGTH) && state.thumbLength > 0 ? state.thumbLength : kDefaultThumbLength;
    // Leaves 4 pixels free across the control but keeps at least 4 for the thumb: 30 across gives
    // 19, 20 gives 16, and 6 gives 4.
    g.thumbLength = std::max(4, std::min(g.thumbLength, g.across - 4));
    // The thumb moves away from the side with the tics: centred with tics on both sides or none,
    // against the far edge with TBS_TOP, otherwise 2 pixels from the near edge.
    if ((style & TBS_BOTH) || (style & TBS_NOTICKS))
        g.thumbTop = (g.across - g.thumbLength) / 2;
    else if (style & TBS_TOP)
        g.thumbTop = g.across - g.thumbLength - 2;
    else
        g.thumbTop = 2;
    g.channelStart = kChannelMargin;
    // Keeps the channel at least one pixel long in a tiny control; PositionAt() then sees a length
    // of 0 and does not divide by it.
    g.channelEnd = std::max(g.channelStart + 1, g.along - kChannelMargin);
    return g;
}

// Lets callers calculate in along/across terms; only here do these become x and y, swapped for a
// vertical control.
RECT Oriented(HWND window, int alongStart, int acrossStart, int alongEnd, int acrossEnd)
{
    if (Vertical(window))
        return RECT{acrossStart, alongStart, acrossEnd, alongEnd};
    return RECT{alongStart, acrossStart, alongEnd, acrossEnd};
}

// Scales a position to a pixel. With a channel from 8 to 209 there are 200 steps, so position 25
// of 0..100 lies at 8 + 50 = 58. The product is 64-bit because a wide range times the length can
// exceed an int.
int CenterOf(const Geometry& g, const TrackbarState& state, int position)
{
    const int span = state.maximum - state.minimum;
    // An empty range has no scale to divide by; the thumb rests at the channel's start.
    if (span <= 0)
        return g.channelStart;
    return g.channelStart + static_cast<int>(static_cast<long long>(position - state.minimum) *
                                             (g.channelEnd - g.channelStart - 1) / span);
}

RECT ChannelRect(HWND window, const TrackbarState& state)
{
    const Geometry g = Measure(window, state);
    const int top = g.thumbTop + (g.thumbLength - kChannelThickness) / 2;
    return Oriented(window, g.channelStart, top, g.channelEnd, top + kChannelThickness);
}

RECT ThumbRect(HWND window, const TrackbarState& state)
{
    const Geometry g = Measure(window, state);
    const int left = CenterOf(g, state, state.position) - kThumbWidth / 2;
    return Oriented(window, left, g.thumbTop, left + kThumbWidth, g.thumbTop + g.thumbLength);
}

// The inverse of CenterOf(), used while dragging. A pointer beyond the channel counts as its end.
// Adding length / 2 rounds to the nearest position: with 200 steps and a range of 0..10, offset 49
// gives 2 and offset 50 gives 3.
int PositionAt(HWND window, const TrackbarState& state, int along)
{
    const Geometry g = Measure(window, state);
    const int length = g.channelEnd - g.channelStart - 1;
    if (length <= 0)
        return state.minimum;
    const long long span = state.maximum - state.minimum;
    const long long offset = std::clamp(along - g.channelStart, 0, length);
    return state.minimum + static_cast<int>((offset * span + length / 2) / length);
}

void Notify(HWND window, const TrackbarState& state, WORD code)
{
    HWND parent = GetParent(window);
    if (!parent)
        return;
    // Only the two thumb codes carry the position, cut to 16 bits. For other codes, or a larger
    // range, the parent has to ask with TBM_GETPOS.
    const WORD position = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? static_cast<WORD>(state.position) : 0;
    SendMessage(parent, Vertical(window) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, position),
                reinterpret_cast<LPARAM>(window));
}

void SetPosition(HWND window, TrackbarState& state, int position, bool redraw)
{
    // std::clamp needs its upper bound not below its lower one, hence the inner max.
    position = std::clamp(position, state.minimum, std::max(state.minimum, state.maximum));
    if (position == state.position)
        return;
    state.position = position;
    if (redraw)
        InvalidateRect(window, nullptr, TRUE);
}

// For moves by the user. The position is stored before the parent is told, so a TBM_GETPOS from
// its handler gets the new value. The notice goes out even if nothing moved, as with an arrow key
// at the end of the range.
void Move(HWND window, TrackbarState& state, int position, WORD code)
{
    SetPosition(window, state, position, true);
    Notify(window, state, code);
}

// Draws from back to front: background, channel, selection, tics, thumb, focus rectangle. It fills
// the whole client area because WM_ERASEBKGND erases nothing.
void Paint(HWND window, const TrackbarState& state, HDC dc)
{
    RECT client{};
    GetClientRect(window, &client);
    FillRect(dc, &client, ControlColor(window, dc, WM_CTLCOLORSTATIC));
    const DWORD style = StyleOf(window);
    RECT channel = ChannelRect(window, state);
    // BF_ADJUST shrinks the rectangle to the inside of the edge, so the fill after it leaves the
    // edge visible.
    DrawEdge(dc, &channel, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillRect(dc, &channel, GetSysColorBrush(COLOR_WINDOW));
    const Geometry g = Measure(window, state);
    if ((style & TBS_ENABLESELRANGE) && state.selEnd > state.selStart) {
        // One pixel in from the channel on each side: a channel from 9 to 13 gets a bar from 10 to
        // 12. The + 1 on the far end includes the pixel of selEnd itself.
        const int top = g.thumbTop + (g.thumbLength - kChannelThickness) / 2 + 1;
        RECT selection = Oriented(window, CenterOf(g, state, state.selStart), top, CenterOf(g, state, state.selEnd) + 1,
                                  top + kChannelThickness - 2);
        FillRect(dc, &selection, GetSysColorBrush(COLOR_HIGHLIGHT));
    }
    if (!(style & TBS_NOTICKS)) {
        // Works on a copy, so the painted extras never reach TBM_GETNUMTICS or TBM_GETTIC. The set
        // merges tics that coincide.
        std::set<int> tics = state.tics;
        tics.insert(state.minimum);
        tics.insert(state.maximum);
        // A frequency of 0 would loop forever, hence the test. A range of 0..100 with frequency 30
        // gives 0, 30, 60 and 90; 100 is there as the end tic.
        if ((style & TBS_AUTOTICKS) && state.ticFrequency > 0)
            for (int p = state.minimum; p <= state.maximum; p += state.ticFrequency)
                tics.insert(p);
        HBRUSH ink = GetSysColorBrush(COLOR_BTNTEXT);
        for (int p : tics) {
            const int at = CenterOf(g, state, p);
            // Tics are 3 pixels long with a one-pixel gap to the thumb. This side is the default
            // one; TBS_TOP alone turns it off, TBS_BOTH brings it back.
            if (!(style & TBS_TOP) || (style & TBS_BOTH)) {
                RECT tic = Oriented(window, at, g.thumbTop + g.thumbLength + 1, at + 1, g.thumbTop + g.thumbLength + 4);
                FillRect(dc, &tic, ink);
            }
            if ((style & TBS_TOP) || (style & TBS_BOTH)) {
                RECT tic = Oriented(window, at, g.thumbTop - 4, at + 1, g.thumbTop - 1);
                FillRect(dc, &tic, ink);
            }
        }
    }
    if (!(style & TBS_NOTHUMB)) {
        RECT thumb = ThumbRect(window, state);
        DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_SOFT);
    }
    if (state.focused && !FocusCuesHidden(window))
        DrawFocusRect(dc, &client);
}

// Returns whether the key was used; the caller relies on this to start key tracking. Steps past
// either end need no check here, since SetPosition() clamps them.
bool Key(HWND window, TrackbarState& state, UINT key)
{
    switch (key) {
    case VK_LEFT:
    case VK_UP:
        Move(window, state, state.position - state.lineSize, TB_LINEUP);
        return true;
    case VK_RIGHT:
    case VK_DOWN:
        Move(window, state, state.position + state.lineSize, TB_LINEDOWN);
        return true;
    case VK_PRIOR:
        Move(window, state, state.position - state.pageSize, TB_PAGEUP);
        return true;
    case VK_NEXT:
        Move(window, state, state.position + state.pageSize, TB_PAGEDOWN);
        return true;
    case VK_HOME:
        Move(window, state, state.minimum, TB_TOP);
        return true;
    case VK_END:
        Move(window, state, state.maximum, TB_BOTTOM);
        return true;
    default:
        return false;
    }
}

// Most cases return by themselves. Only the three range messages break out of the switch, to share
// the correction and repaint at the end.
LRESULT TrackbarMessage(HWND window, TrackbarState& state, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Meaningful only where wParam is a redraw flag; for messages such as TBM_SETTICFREQ or
    // TBM_GETTIC it holds a value and this is ignored.
    const bool redraw = wParam != 0;
    switch (message) {
    case TBM_GETPOS:
        return state.position;
    case TBM_SETPOS:
        SetPosition(window, state, static_cast<int>(lParam), redraw);
        return 0;
    case TBM_SETPOSNOTIFY:
        // Unlike TBM_SETPOS this tells the parent, even when the position is unchanged.
        SetPosition(window, state, static_cast<int>(lParam), true);
        Notify(window, state, TB_THUMBPOSITION);
        return 0;
    case TBM_GETRANGEMIN:
        return state.minimum;
    case TBM_GETRANGEMAX:
        return state.maximum;
    case TBM_SETRANGE:
        // The SHORT casts keep the sign: a low word of 0xFF9C means -100, not 65436.
        state.minimum = static_cast<SHORT>(LOWORD(lParam));
        state.maximum = static_cast<SHORT>(HIWORD(lParam));
        break;
    case TBM_SETRANGEMIN:
        state.minimum = static_cast<int>(lParam);
        break;
    case TBM_SETRANGEMAX:
        state.maximum = static_cast<int>(lParam);
        break;
    case TBM_SETTICFREQ:
        state.ticFrequency = static_cast<int>(wParam);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case TBM_SETTIC:
        if (static_cast<int>(lParam) < state.minimum || static_cast<int>(lParam) > state.maximum)
            return FALSE;
        state.tics.insert(static_cast<int>(lParam));
        return TRUE;
    case TBM_CLEARTICS:
        state.tics.clear();
        if (redraw)
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case TBM_GETNUMTICS:
        if (StyleOf(window) & TBS_NOTICKS)
            return 0;
        // The stored tics plus the two ends, which TBM_GETTIC does not reach: after TBM_SETTIC
        // with 25 and 50 the count is 4, while index 0 is 25 and index 2 yields -1.
        return static_cast<LRESULT>(state.tics.size()) + 2;
    case TBM_GETTIC: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= static_cast<int>(state.tics.size()))
            return -1;
        return *std::next(state.tics.begin(), index);
    }
    case TBM_SETPAGESIZE: {
        const int previous = state.pageSize;
        state.pageSize = static_cast<int>(lParam);
        return previous;
    }
    case TBM_GETPAGESIZE:
        return state.pageSize;
    case TBM_SETLINESIZE: {
        const int previous = state.lineSize;
        state.lineSize = static_cast<int>(lParam);
        return previous;
    }
    case TBM_GETLINESIZE:
        return state.lineSize;
    case TBM_GETTHUMBRECT:
        if (auto* rect = reinterpret_cast<RECT*>(lParam))
            *rect = ThumbRect(window, state);
        return 0;
    case TBM_GETCHANNELRECT:
        if (auto* rect = reinterpret_cast<RECT*>(lParam))
            *rect = ChannelRect(window, state);
        return 0;
    case TBM_SETTHUMBLENGTH:
        state.thumbLength = static_cast<int>(wParam);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case TBM_GETTHUMBLENGTH:
        // Gives the length in use, not the one stored: a fixed length of 30 in a control 20 across
        // is reported as 16.
        return Measure(window, state).thumbLength;
    case TBM_SETSEL:
        state.selStart = static_cast<SHORT>(LOWORD(lParam));
        state.selEnd = static_cast<SHORT>(HIWORD(lParam));
        if (redraw)
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case TBM_SETSELSTART:
        state.selStart = static_cast<int>(lParam);
        if (redraw)
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case TBM_SETSELEND:
        state.selEnd = static_cast<int>(lParam);
        if (redraw)
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case TBM_GETSELSTART:
        return state.selStart;
    case TBM_GETSELEND:
        return state.selEnd;
    case TBM_CLEARSEL:
        state.selStart = state.selEnd = 0;
        if (redraw)
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
    // A range change: the position stays inside.
    if (state.maximum < state.minimum)
        state.maximum = state.minimum;
    // The maximum is no longer below the minimum here, as std::clamp requires. TBM_SETRANGEMIN
    // with 150 on 0..100 gives the range 150..150 and position 150. The parent is not told.
    state.position = std::clamp(state.position, state.minimum, state.maximum);
    if (redraw)
        InvalidateRect(window, nullptr, TRUE);
    return 0;
}

LRESULT CALLBACK TrackbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TrackbarState* state = Enter<TrackbarState>(window, message);
    if (!state)
        return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    // The last message a window receives, so its state is freed here and the window's pointer to
    // it cleared.
    case WM_NCDESTROY:
        delete state;
        SetStateOf(window, nullptr);
        return DefWindowProc(window, message, wParam, lParam);
    case WM_GETDLGCODE:
        // Without this a dialog would take the arrow keys to move between its controls.
        return DLGC_WANTARROWS;
    case WM_ERASEBKGND:
        // Claims the erasing as done; Paint() covers the whole area, which avoids a flicker
        // between the two.
        return 1;
    case WM_PAINT:
        return PaintControl(window, [&](HDC dc) { Paint(window, *state, dc); });
    case WM_SIZE:
    case WM_ENABLE:
    case WM_STYLECHANGED:
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        state->focused = message == WM_SETFOCUS;
        InvalidateRect(window, nullptr, TRUE);
        if (state->focused)
            NotifyDialogFocus(window);
        return 0;
    case WM_KEYDOWN:
        if (Key(window, *state, static_cast<UINT>(wParam))) {
            // A held key repeats WM_KEYDOWN and sends its code each time, but its release sends a
            // single TB_ENDTRACK.
            state->keyTracking = true;
            return 0;
        }
        return DefWindowProc(window, message, wParam, lParam);
    case WM_KEYUP:
        if (state->keyTracking) {
            state->keyTracking = false;
            Notify(window, *state, TB_ENDTRACK);
            return 0;
        }
        return DefWindowProc(window, message, wParam, lParam);
    case WM_LBUTTONDOWN: {
        SetFocus(window);
        const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const RECT thumb = ThumbRect(window, *state);
        const bool vertical = Vertical(window);
        const int along = vertical ? point.y : point.x;
        const int center = vertical ? (thumb.top + thumb.bottom) / 2 : (thumb.left + thumb.right) / 2;
        // Taken for paging as well as dragging: the release must arrive here, even outside the
        // window, for TB_ENDTRACK to be sent.
        SetCapture(window);
        if (PtInRect(&thumb, point)) {
            state->dragging = true;
            // With the centre at 58, a press at 61 stores 3; a later move to 71 then counts as 68.
            state->dragOffset = along - center;
        } else if (along < center) {
            Move(window, *state, state->position - state->pageSize, TB_PAGEUP);
        } else {
            Move(window, *state, state->position + state->pageSize, TB_PAGEDOWN);
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        if (state->dragging) {
            // The signed macros matter: under capture the pointer may lie left of or above the
            // window, with negative coordinates.
            const int along = (Vertical(window) ? GET_Y_LPARAM(lParam) : GET_X_LPARAM(lParam)) - state->dragOffset;
            const int position = PositionAt(window, *state, along);
            // Several pixels can map to one position; the parent hears only of real changes.
            if (position != state->position)
                Move(window, *state, position, TB_THUMBTRACK);
        }
        return 0;
    case WM_LBUTTONUP:
        if (GetCapture() == window) {
            // Read before ReleaseCapture(), which sends WM_CAPTURECHANGED at once, and that clears
            // the flag. A drag ends with TB_THUMBPOSITION and then TB_ENDTRACK, a page click with
            // TB_ENDTRACK alone.
            const bool dragged = state->dragging;
            state->dragging = false;
            ReleaseCapture();
            if (dragged)
                Notify(window, *state, TB_THUMBPOSITION);
            Notify(window, *state, TB_ENDTRACK);
        }
        return 0;
    case WM_CAPTURECHANGED:
        // Losing the capture ends the drag where it stands: the position is kept and no code is
        // sent.
        state->dragging = false;
        return 0;
    default:
        // The TBM_* codes form one block from TBM_GETPOS to TBM_SETPOSNOTIFY; those in it without
        // a case end in DefWindowProc.
        if (message >= TBM_GETPOS && message <= TBM_SETPOSNOTIFY)
            return TrackbarMessage(window, *state, message, wParam, lParam);
        return DefWindowProc(window, message, wParam, lParam);
    }
}

} // namespace

ATOM RegisterTrackbarClass()
{
    // The redraw styles repaint everything on a size change, since the channel and all positions
    // on it scale with the length.
    return RegisterControlClass(TRACKBAR_CLASS, &TrackbarProc, CS_HREDRAW | CS_VREDRAW, IDC_ARROW);
}

} // namespace Ui::Controls
