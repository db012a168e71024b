// The default look of frames, captions and scroll bars (WM_NCPAINT).

#include "platform/gdi/gdi.h"
#include "platform/gdi/rect.h"
#include "platform/ui/frame.h"
#include "platform/ui/paint.h"
#include "platform/ui/sys_colors.h"
#include "platform/ui/window.h"

#include <cwchar>

namespace Ui::Detail {
namespace {

// Paints the non-client part of a window. DrawDefaultFrame copies the needed fields under the
// lock, and PaintFrame then draws from that copy, back to front: frame background, outline, edges,
// caption with its buttons, then scroll bars and their corner. The rectangles come from the layout
// functions that hit testing uses too, so the two agree. The caption font is created on first use
// and kept for later paints.
HFONT CaptionFont()
{
    static HFONT font = [] {
        LOGFONTW lf{};
        lf.lfHeight = -12;
        lf.lfWeight = FW_NORMAL;
        std::wcscpy(lf.lfFaceName, L"Segoe UI");
        return Gdi::CreatePermanentFont(lf);
    }();
    return font;
}

void Fill(HDC dc, const RECT& r, COLORREF color)
{
    // Lets callers pass parts the window may not have, such as the scroll bar corner.
    if (IsRectEmpty(&r))
        return;
    // The stock DC brush takes its colour from the DC, so no brush has to be created and deleted
    // for each fill.
    SetDCBrushColor(dc, color);
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void Cross(HDC dc, const RECT& r, COLORREF color)
{
    const int size = 10;
    // Centres a 10 by 10 cross: in a 46 by 23 button it starts 18 pixels in and 6 down.
    const int x0 = r.left + (r.right - r.left - size) / 2, y0 = r.top + (r.bottom - r.top - size) / 2;
    for (int i = 0; i < size; ++i) {
        SetPixel(dc, x0 + i, y0 + i, color);
        SetPixel(dc, x0 + size - 1 - i, y0 + i, color);
    }
}

void DrawScrollBar(HDC dc, const Window& w, int bar)
{
    const ScrollBarLayout s = LayoutScrollBarLocked(w, bar);
    if (IsRectEmpty(&s.bar))
        return;
    Fill(dc, s.bar, GetSysColor(COLOR_SCROLLBAR));
    const ScrollBarState& state = bar == SB_VERT ? w.vScroll : w.hScroll;
    const bool vertical = bar == SB_VERT;
    RECT up = s.lineUp, down = s.lineDown;
    // An arrow is inactive when its own disable bit is set or when there is no thumb.
    // ESB_DISABLE_UP and ESB_DISABLE_DOWN have the same values as the left and right flags, so
    // this serves both directions.
    const UINT upInactive = (state.disabledArrows & ESB_DISABLE_UP) || IsRectEmpty(&s.thumb) ? DFCS_INACTIVE : 0;
    const UINT downInactive = (state.disabledArrows & ESB_DISABLE_DOWN) || IsRectEmpty(&s.thumb) ? DFCS_INACTIVE : 0;
    DrawFrameControl(dc, &up, DFC_SCROLL, (vertical ? DFCS_SCROLLUP : DFCS_SCROLLLEFT) | upInactive);
    DrawFrameControl(dc, &down, DFC_SCROLL, (vertical ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT) | downInactive);
    if (!IsRectEmpty(&s.thumb)) {
        RECT thumb = s.thumb;
        DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT | BF_MIDDLE);
    }
}

} // namespace

void PaintFrame(HDC dc, const Window& w)
{
    const FrameLayout f = LayoutFrameLocked(w);
    // Taking the client area out of the region keeps the background fill off the window's
    // contents.
    Gdi::Region frame(f.window);
    frame.Subtract(f.client);
    // The border ring.
    if (f.border > 0) {
        // This fill also covers the caption and the scroll bars, so they have to be drawn after
        // it.
        for (const RECT& r : frame.Rects())
            Fill(dc, r, GetSysColor(COLOR_BTNFACE));
        RECT outer = f.window;
        const COLORREF edge = w.captionActive ? GetSysColor(COLOR_WINDOWFRAME) : GetSysColor(COLOR_BTNSHADOW);
        SetDCBrushColor(dc, edge);
        FrameRect(dc, &outer, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    }
    // Client edge inside the frame.
    RECT edges{f.client.left, f.client.top, f.client.right, f.client.bottom};
    // The sunken edge surrounds the client area together with its scroll bars, so the rectangle is
    // first widened to include them.
    if (w.style & WS_VSCROLL)
        edges.right = f.vScroll.right;
    if (w.style & WS_HSCROLL)
        edges.bottom = f.hScroll.bottom;
    if (w.exStyle & WS_EX_CLIENTEDGE) {
        RECT r = edges;
        InflateRect(&r, 2, 2);
        DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
        // Moves the base rectangle out by the two pixels just drawn, so that a static edge lands
        // outside the client edge instead of over it.
        InflateRect(&edges, 2, 2);
    }
    if (w.exStyle & WS_EX_STATICEDGE) {
        RECT r = edges;
        InflateRect(&r, 1, 1);
        DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
    }
    if (!IsRectEmpty(&f.caption)) {
        const COLORREF back = GetSysColor(COLOR_WINDOW);
        const COLORREF text = w.captionActive ? GetSysColor(COLOR_CAPTIONTEXT) : GetSysColor(COLOR_GRAYTEXT);
        Fill(dc, f.caption, back);
        RECT title = f.caption;
        // The title starts 5 pixels after the icon, or 8 into the caption without one. With the
        // caption at 8 and the icon ending at 32, 29 is added and the text starts at 37.
        title.left += IsRectEmpty(&f.icon) ? 8 : (f.icon.right + 5 - f.caption.left);
        // Minimize is the leftmost button when present, so the text must stop there; a longer
        // title ends in an ellipsis.
        if (!IsRectEmpty(&f.minimize))
            title.right = f.minimize.left;
        else if (!IsRectEmpty(&f.close))
            title.right = f.close.left;
        HGDIOBJ old = SelectObject(dc, CaptionFont());
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, text);
        DrawText(dc, w.text.c_str(), static_cast<int>(w.text.size()), &title,
                 DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX | DT_END_ELLIPSIS);
        // The DC belongs to the caller, so its font is put back.
        SelectObject(dc, old);
        if (!IsRectEmpty(&f.icon) && w.smallIcon)
            DrawIconEx(dc, f.icon.left, f.icon.top, w.smallIcon, f.icon.right - f.icon.left, f.icon.bottom - f.icon.top,
                       0, nullptr, DI_NORMAL);
        if (!IsRectEmpty(&f.close))
            Cross(dc, f.close, text);
        if (!IsRectEmpty(&f.maximize)) {
            // The layout gives both buttons if either style is set, so a missing style shows here
            // as a grey box.
            const COLORREF c = (w.style & WS_MAXIMIZEBOX) ? text : GetSysColor(COLOR_GRAYTEXT);
            RECT box{0, 0, 10, 10};
            OffsetRect(&box, f.maximize.left + (f.maximize.right - f.maximize.left - 10) / 2,
                       f.maximize.top + (f.maximize.bottom - f.maximize.top - 10) / 2);
            SetDCBrushColor(dc, c);
            FrameRect(dc, &box, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
        }
        if (!IsRectEmpty(&f.minimize)) {
            const COLORREF c = (w.style & WS_MINIMIZEBOX) ? text : GetSysColor(COLOR_GRAYTEXT);
            const int y = f.minimize.top + (f.minimize.bottom - f.minimize.top) / 2;
            Fill(dc, RECT{f.minimize.left + 18, y, f.minimize.left + 28, y + 1}, c);
        }
    }
    DrawScrollBar(dc, w, SB_VERT);
    DrawScrollBar(dc, w, SB_HORZ);
    Fill(dc, f.corner, GetSysColor(COLOR_BTNFACE));
}

} // namespace Ui::Detail

namespace Ui {

void DrawDefaultFrame(HWND handle, HDC windowDC)
{
    Detail::WindowPtr w = Detail::Find(handle);
    if (!w || !windowDC)
        return;
    // A copy of the record's drawing state, so no lock is held while drawing.
    Detail::Window copy;
    {
        Detail::UiLock lock;
        // These are the fields that PaintFrame and the layout functions read. If either starts to
        // use another one, it must be copied here too, or the drawing will see its default value.
        copy.style = w->style;
        copy.exStyle = w->exStyle;
        copy.rect = w->rect;
        copy.client = w->client;
        copy.text = w->text;
        copy.smallIcon = w->smallIcon;
        copy.captionActive = w->captionActive;
        copy.hScroll = w->hScroll;
        copy.vScroll = w->vScroll;
    }
    Detail::PaintFrame(windowDC, copy);
}

} // namespace Ui
