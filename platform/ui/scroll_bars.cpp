// Standard scroll bars in the frame.

#include "platform/ui/scroll_bars.h"

#include "platform/gdi/rect.h"
#include "platform/ui/frame.h"
#include "platform/ui/geometry.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint_internal.h"
#include "platform/ui/styles.h"
#include "platform/ui/window.h"
#include "platform/win32/errors.h"

#include <algorithm>

namespace Ui::Detail {
namespace {

// The pointer leads into the window's own state, so the caller must hold UiLock for as long as it
// uses it. SB_BOTH gives null: callers work on one bar at a time.
ScrollBarState* StateLocked(Window& w, int bar)
{
    if (bar == SB_HORZ)
        return &w.hScroll;
    if (bar == SB_VERT)
        return &w.vScroll;
    return nullptr;
}

// The highest position is the one where the last page starts: with 0..99 and a page of 10 it is 99
// - 9 = 90. Pages of 0 and 1 both allow 99. A page longer than the range would put that limit
// below the minimum, so it is raised to the minimum, which std::clamp needs for ordered bounds.
int Clamp(ScrollBarState& s, int position)
{
    const int top = s.maximum - std::max(static_cast<int>(s.page) - 1, 0);
    return std::clamp(position, s.minimum, std::max(s.minimum, top));
}

} // namespace

// A click on a frame scroll bar: the scroll message for the part hit.
void ScrollBarClick(HWND handle, int hit, POINT screen)
{
    WindowPtr w = Find(handle);
    if (!w)
        return;
    const int bar = hit == HTVSCROLL ? SB_VERT : SB_HORZ;
    // -1 stands for no part hit, since SB_LINEUP is 0.
    int code = -1;
    {
        // The lock covers the hit test and ends before the messages are sent, as a handler will
        // often call SetScrollInfo, which takes the lock itself.
        UiLock lock;
        const RECT r = ScreenRectLocked(*w);
        // The parts are tested relative to the window's top left corner, not the client area's.
        const POINT p{screen.x - r.left, screen.y - r.top};
        const ScrollBarLayout s = LayoutScrollBarLocked(*w, bar);
        if (PtInRect(&s.lineUp, p))
            code = SB_LINEUP;
        else if (PtInRect(&s.lineDown, p))
            code = SB_LINEDOWN;
        else if (PtInRect(&s.pageUp, p))
            code = SB_PAGEUP;
        else if (PtInRect(&s.pageDown, p))
            code = SB_PAGEDOWN;
    }
    if (code < 0)
        return;
    // The up and down codes have the same values as the left and right ones, so they serve both
    // bars.
    const UINT message = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
    SendMessage(handle, message, MAKEWPARAM(static_cast<WORD>(code), 0), 0);
    SendMessage(handle, message, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
}

} // namespace Ui::Detail

using namespace Ui::Detail;

int SetScrollInfo(HWND handle, int bar, LPCSCROLLINFO info, BOOL redraw)
{
    WindowPtr w = Find(handle);
    if (!w || !info)
        return 0;
    UiLock lock;
    ScrollBarState* s = StateLocked(*w, bar);
    if (!s) {
        lock.unlock();
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The range is stored first because the page limit below depends on it. A maximum below the
    // minimum is raised to the minimum, which leaves one position.
    if (info->fMask & SIF_RANGE) {
        s->minimum = info->nMin;
        s->maximum = std::max(info->nMin, info->nMax);
    }
    // The page can be at most the number of positions: 100 for 0..99.
    if (info->fMask & SIF_PAGE)
        s->page = std::min<UINT>(info->nPage, static_cast<UINT>(s->maximum - s->minimum + 1));
    if (info->fMask & SIF_POS)
        s->position = info->nPos;
    // Runs even when no position was given, because a new range or page can leave the old one
    // outside. With a page of 10 and position 90, changing the range from 0..99 to 0..49 moves the
    // position to 40.
    s->position = Clamp(*s, s->position);
    if (redraw)
        InvalidateFrameLocked(*w);
    return s->position;
}

BOOL GetScrollInfo(HWND handle, int bar, LPSCROLLINFO info)
{
    WindowPtr w = Find(handle);
    if (!w || !info)
        return FALSE;
    UiLock lock;
    ScrollBarState* s = StateLocked(*w, bar);
    if (!s)
        return FALSE;
    // Only the fields named in the mask are written; the caller's other fields keep their values.
    if (info->fMask & SIF_RANGE) {
        info->nMin = s->minimum;
        info->nMax = s->maximum;
    }
    if (info->fMask & SIF_PAGE)
        info->nPage = s->page;
    if (info->fMask & SIF_POS)
        info->nPos = s->position;
    // The track position reported is the stored position, the same value as for SIF_POS.
    if (info->fMask & SIF_TRACKPOS)
        info->nTrackPos = s->position;
    return TRUE;
}

int SetScrollPos(HWND window, int bar, int position, BOOL redraw)
{
    // Read before the change, because SetScrollInfo returns the new position and this function the
    // old one.
    const int previous = GetScrollPos(window, bar);
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, position, 0};
    SetScrollInfo(window, bar, &info, redraw);
    return previous;
}

int GetScrollPos(HWND window, int bar)
{
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 0, 0};
    // 0 also stands for an unknown window or bar, so it does not prove that the bar is at 0.
    return GetScrollInfo(window, bar, &info) ? info.nPos : 0;
}

BOOL SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL redraw)
{
    if (maximum - minimum < 0) {
        SetLastError(ERROR_INVALID_SCROLLBAR_RANGE);
        return FALSE;
    }
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, minimum, maximum, 0, 0, 0};
    return SetScrollInfo(window, bar, &info, redraw) >= 0 && IsWindow(window);
}

BOOL GetScrollRange(HWND window, int bar, LPINT minimum, LPINT maximum)
{
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(window, bar, &info))
        return FALSE;
    // Either pointer may be null when the caller wants one end of the range.
    if (minimum)
        *minimum = info.nMin;
    if (maximum)
        *maximum = info.nMax;
    return TRUE;
}

BOOL ShowScrollBar(HWND handle, int bar, BOOL show)
{
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    DWORD bits = bar == SB_HORZ ? WS_HSCROLL : bar == SB_VERT ? WS_VSCROLL : bar == SB_BOTH ? (WS_HSCROLL | WS_VSCROLL) : 0;
    if (!bits) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        UiLock lock;
        const DWORD style = show ? (w->style | bits) : (w->style & ~bits);
        // Nothing changes when the bar is already in the wanted state, so the frame is not
        // recalculated.
        if (style == w->style)
            return TRUE;
        w->style = style;
    }
    // Position, size and order stay as they are; SWP_FRAMECHANGED makes the client area be
    // computed again for the new style. The call comes after the lock's scope has ended.
    return SetWindowPos(handle, nullptr, 0, 0, 0, 0,
                        SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

BOOL EnableScrollBar(HWND handle, UINT bar, UINT arrows)
{
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    UiLock lock;
    // SB_BOTH passes both tests, so the two bars get the same arrow flags.
    if (bar == SB_HORZ || bar == SB_BOTH)
        w->hScroll.disabledArrows = arrows;
    if (bar == SB_VERT || bar == SB_BOTH)
        w->vScroll.disabledArrows = arrows;
    InvalidateFrameLocked(*w);
    return TRUE;
}
