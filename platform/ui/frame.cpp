// The layout of frames, captions and scroll bars.

#include "platform/ui/frame.h"

#include "platform/gdi/rect.h"
#include "platform/ui/geometry.h"
#include "platform/ui/messages.h"

#include <algorithm>

namespace Ui::Detail {
namespace {

// Works out where each part of a window's frame lies from its style bits, size and stored client
// rectangle. LayoutFrameLocked does the measuring, and hit testing and scroll bar layout both
// start from its result, so a click lands on the part that was computed for that spot. A part the
// window lacks stays an empty rectangle, which contains no point. Nothing here takes the lock: the
// caller holds it or passes a private copy of the record.
constexpr int kCaptionButtonWidth = 46;
constexpr int kScrollBar = 17;
constexpr int kMinimumThumb = 8;

// WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so both must be set; a window with just a
// thin border has no caption.
bool HasCaption(const Window& w) { return (w.style & WS_CAPTION) == WS_CAPTION; }

} // namespace

FrameLayout LayoutFrameLocked(const Window& w)
{
    FrameLayout f;
    const int width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
    f.window = RECT{0, 0, width, height};
    f.client = w.client;
    const RECT insets = FrameInsets(w.style & ~WS_CAPTION, w.exStyle);
    f.border = insets.left;
    f.sizing = (w.style & WS_THICKFRAME) != 0;
    if (HasCaption(w)) {
        const RECT full = FrameInsets(w.style, w.exStyle);
        // With a sizing frame the border is 8 and the full top inset 31, so the caption runs from
        // y 8 to 31.
        f.caption = RECT{f.border, f.border, width - f.border, full.top};
        if (f.caption.right < f.caption.left)
            f.caption.right = f.caption.left;
        // The buttons are placed from the right, each moving the edge for the next. In a 300 wide
        // sizing window the caption ends at 292, close starts at 246, maximize at 200 and minimize
        // at 154.
        int right = f.caption.right;
        if (w.style & WS_SYSMENU) {
            f.close = RECT{right - kCaptionButtonWidth, f.caption.top, right, f.caption.bottom};
            right = f.close.left;
            // Either box style lays out both buttons; the painter greys the one whose style bit is
            // missing.
            if (!(w.exStyle & WS_EX_TOOLWINDOW) && (w.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX))) {
                f.maximize = RECT{right - kCaptionButtonWidth, f.caption.top, right, f.caption.bottom};
                f.minimize = RECT{f.maximize.left - kCaptionButtonWidth, f.caption.top, f.maximize.left, f.caption.bottom};
            }
            if (!(w.exStyle & (WS_EX_TOOLWINDOW | WS_EX_DLGMODALFRAME)) && w.smallIcon) {
                const int size = 16;
                const int top = f.caption.top + (f.caption.bottom - f.caption.top - size) / 2;
                f.icon = RECT{f.caption.left + 8, top, f.caption.left + 8 + size, top + size};
            }
        }
    }
    // The bars lie just outside the client rectangle, in the strip that DefaultClientRect cut off,
    // so the bar width here must equal the one in geometry.cpp.
    if (w.style & WS_VSCROLL)
        f.vScroll = RECT{f.client.right, f.client.top, f.client.right + kScrollBar, f.client.bottom};
    if (w.style & WS_HSCROLL)
        f.hScroll = RECT{f.client.left, f.client.bottom, f.client.right, f.client.bottom + kScrollBar};
    if ((w.style & WS_VSCROLL) && (w.style & WS_HSCROLL))
        f.corner = RECT{f.client.right, f.client.bottom, f.client.right + kScrollBar, f.client.bottom + kScrollBar};
    return f;
}

int HitTestFrameLocked(const Window& w, POINT p)
{
    const FrameLayout f = LayoutFrameLocked(w);
    if (!PtInRect(&f.window, p))
        return HTNOWHERE;
    if (PtInRect(&f.client, p))
        return HTCLIENT;
    // The buttons and the icon lie inside the caption rectangle, so they must be tested before it
    // or they would report HTCAPTION.
    if (PtInRect(&f.close, p))
        return HTCLOSE;
    if (PtInRect(&f.maximize, p))
        return HTMAXBUTTON;
    if (PtInRect(&f.minimize, p))
        return HTMINBUTTON;
    if (PtInRect(&f.icon, p))
        return HTSYSMENU;
    if (PtInRect(&f.vScroll, p))
        return HTVSCROLL;
    if (PtInRect(&f.hScroll, p))
        return HTHSCROLL;
    if (PtInRect(&f.corner, p))
        return f.sizing ? HTBOTTOMRIGHT : HTNOWHERE;
    if (PtInRect(&f.caption, p))
        return HTCAPTION;
    if (f.sizing) {
        // A corner reaches 8 pixels past the border along each edge, which makes it easier to
        // grab. With a border of 8, the point (3, 12) gives HTTOPLEFT, while (3, 100) in a tall
        // window gives HTLEFT.
        const int grip = f.border + 8;
        const bool left = p.x < f.border, right = p.x >= f.window.right - f.border;
        const bool top = p.y < f.border, bottom = p.y >= f.window.bottom - f.border;
        const bool nearLeft = p.x < grip, nearRight = p.x >= f.window.right - grip;
        const bool nearTop = p.y < grip, nearBottom = p.y >= f.window.bottom - grip;
        if ((top && nearLeft) || (left && nearTop))
            return HTTOPLEFT;
        if ((top && nearRight) || (right && nearTop))
            return HTTOPRIGHT;
        if ((bottom && nearLeft) || (left && nearBottom))
            return HTBOTTOMLEFT;
        if ((bottom && nearRight) || (right && nearBottom))
            return HTBOTTOMRIGHT;
        if (left)
            return HTLEFT;
        if (right)
            return HTRIGHT;
        if (top)
            return HTTOP;
        if (bottom)
            return HTBOTTOM;
    }
    return HTBORDER;
}

ScrollBarLayout LayoutScrollBarLocked(const Window& w, int bar)
{
    const FrameLayout f = LayoutFrameLocked(w);
    ScrollBarLayout s;
    const bool vertical = bar == SB_VERT;
    s.bar = vertical ? f.vScroll : f.hScroll;
    if (IsRectEmpty(&s.bar))
        return s;
    const ScrollBarState& state = vertical ? w.vScroll : w.hScroll;
    const int length = vertical ? s.bar.bottom - s.bar.top : s.bar.right - s.bar.left;
    // A bar shorter than two full arrows splits its length between them: 20 pixels give two arrows
    // of 10 and no track.
    const int arrow = std::min(kScrollBar, length / 2);
    if (vertical) {
        s.lineUp = RECT{s.bar.left, s.bar.top, s.bar.right, s.bar.top + arrow};
        s.lineDown = RECT{s.bar.left, s.bar.bottom - arrow, s.bar.right, s.bar.bottom};
    } else {
        s.lineUp = RECT{s.bar.left, s.bar.top, s.bar.left + arrow, s.bar.bottom};
        s.lineDown = RECT{s.bar.right - arrow, s.bar.top, s.bar.right, s.bar.bottom};
    }
    const int track = length - 2 * arrow;
    const long range = static_cast<long>(state.maximum) - state.minimum + 1;
    // The thumb and page areas stay empty when the track is too short or one page shows the whole
    // range; the painter then draws both arrows inactive.
    if (track <= kMinimumThumb || range <= 0 || (state.page > 0 && static_cast<long>(state.page) >= range))
        return s;
    // The thumb takes the page's share of the track: a track of 200, a range of 100 and a page of
    // 20 give 40.
    int thumb = state.page > 0 ? static_cast<int>(static_cast<long>(track) * static_cast<long>(state.page) / range)
                               : kScrollBar;
    thumb = std::clamp(thumb, kMinimumThumb, track);
    // The last reachable position leaves a full page in view, so the travel is the range less the
    // page. Continuing the example, position 40 of 80 puts the thumb 80 pixels into the track.
    const long span = range - std::max<long>(static_cast<long>(state.page), 1);
    const long offset = span > 0 ? static_cast<long>(track - thumb) * (state.position - state.minimum) / span : 0;
    // The clamp keeps the thumb between the arrows even if the stored position is out of range.
    const int start = arrow + static_cast<int>(std::clamp<long>(offset, 0, track - thumb));
    if (vertical) {
        s.thumb = RECT{s.bar.left, s.bar.top + start, s.bar.right, s.bar.top + start + thumb};
        s.pageUp = RECT{s.bar.left, s.lineUp.bottom, s.bar.right, s.thumb.top};
        s.pageDown = RECT{s.bar.left, s.thumb.bottom, s.bar.right, s.lineDown.top};
    } else {
        s.thumb = RECT{s.bar.left + start, s.bar.top, s.bar.left + start + thumb, s.bar.bottom};
        s.pageUp = RECT{s.lineUp.right, s.bar.top, s.thumb.left, s.bar.bottom};
        s.pageDown = RECT{s.thumb.right, s.bar.top, s.lineDown.left, s.bar.bottom};
    }
    return s;
}

} // namespace Ui::Detail
