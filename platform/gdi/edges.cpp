// Three-dimensional edges, frame controls and focus rectangles in the
// classic look, coloured by the system colours.

#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/system_colors.h"

#include <algorithm>
#include <cmath>

namespace {

// System colour indexes (the window layer's COLOR_xxx).
constexpr int kWindow = 5, kWindowFrame = 6, kWindowText = 8, kBtnFace = 15, kBtnShadow = 16, kGrayText = 17,
              kBtnText = 18, kBtnHighlight = 20, kDkShadow = 21, kLight = 22;

COLORREF Sys(int index) { return Gdi::SystemColor(index); }

// Converts the logical rectangle through the DC's mapping before filling, so the one-unit strips
// drawn below are one device pixel wide only where the mapping doesn't scale.
void Fill(const Gdi::DeviceContext& dc, const RECT& logical, COLORREF color)
{
    Gdi::FillDeviceRect(dc, dc.ToDevice(logical), color);
}

// One ring of an edge: top-left colour and bottom-right colour, one pixel wide.
void Ring(const Gdi::DeviceContext& dc, RECT& r, UINT flags, COLORREF topLeft, COLORREF bottomRight)
{
    // The strips overlap at the corners and the later one wins, so top-right and bottom-left take
    // the bottom-right colour. With {0, 0, 10, 10} and all sides, pixel (9, 0) is first painted by
    // the top strip, then by the right one.
    if (flags & BF_TOP)
        Fill(dc, RECT{r.left, r.top, r.right, r.top + 1}, topLeft);
    if (flags & BF_LEFT)
        Fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, topLeft);
    if (flags & BF_BOTTOM)
        Fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
    if (flags & BF_RIGHT)
        Fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, bottomRight);
    // The rectangle shrinks only once all four strips are drawn, and only on the sides asked for.
    // The next ring or the middle fill then starts just inside this one.
    if (flags & BF_TOP)
        ++r.top;
    if (flags & BF_LEFT)
        ++r.left;
    if (flags & BF_BOTTOM)
        --r.bottom;
    if (flags & BF_RIGHT)
        --r.right;
}

// Builds a solid arrow from one-unit strips around the centre of r. A kind without a case draws
// nothing.
void Glyph(const Gdi::DeviceContext& dc, const RECT& r, UINT kind, COLORREF color)
{
    const int w = r.right - r.left, h = r.bottom - r.top;
    // About a quarter of the shorter side, and at least 1: a 12 by 12 face gives 4 strips.
    const int size = std::max(1, std::min(w, h) / 4 + 1);
    const int cx = r.left + w / 2, cy = r.top + h / 2;
    auto row = [&](int y, int x0, int x1) { Fill(dc, RECT{x0, y, x1, y + 1}, color); };
    auto column = [&](int x, int y0, int y1) { Fill(dc, RECT{x, y0, x + 1, y1}, color); };
    switch (kind) {
    case DFCS_SCROLLUP:
        // Strip i is 2 * i + 1 wide, so size 4 gives 1, 3, 5, 7 from the tip down. The down and
        // right arrows count the other way, ending at their tip.
        for (int i = 0; i < size; ++i)
            row(cy - size / 2 + i, cx - i, cx + i + 1);
        break;
    case DFCS_SCROLLDOWN:
    case DFCS_SCROLLCOMBOBOX:
        for (int i = 0; i < size; ++i)
            row(cy - size / 2 + i, cx - (size - 1 - i), cx + (size - 1 - i) + 1);
        break;
    case DFCS_SCROLLLEFT:
        for (int i = 0; i < size; ++i)
            column(cx - size / 2 + i, cy - i, cy + i + 1);
        break;
    case DFCS_SCROLLRIGHT:
        for (int i = 0; i < size; ++i)
            column(cx - size / 2 + i, cy - (size - 1 - i), cy + (size - 1 - i) + 1);
        break;
    }
}

void CheckMark(const Gdi::DeviceContext& dc, const RECT& box, COLORREF color)
{
    // A tick 7 pixels wide, each column 3 pixels tall, centred in the box.
    const int x0 = box.left + (box.right - box.left - 7) / 2;
    const int y0 = box.top + (box.bottom - box.top - 7) / 2;
    // The tops run 2, 3, 4, 3, 2, 1, 0 below y0: down for three columns, then up for four. With 3
    // pixels per column the tick fills exactly 7 rows, which is why y0 centres it with the same 7.
    for (int i = 0; i < 7; ++i) {
        const int top = y0 + (i <= 2 ? 2 + i : 6 - i);
        Fill(dc, RECT{x0 + i, top, x0 + i + 1, top + 3}, color);
    }
}

// Fills a circle directly with Cairo, since strips can't take the half-pixel centres that odd
// sizes give.
void Disc(const Gdi::DeviceContext& dc, double cx, double cy, double radius, COLORREF color)
{
    cairo_t* cr = Gdi::BeginDraw(dc);
    if (!cr)
        return;
    // The context works in device coordinates, so the centre is offset by the device position of
    // logical (0, 0).
    const POINT p = dc.ToDevice(0, 0);
    Gdi::SetSource(cr, color);
    cairo_arc(cr, p.x + cx, p.y + cy, radius, 0, 2 * M_PI);
    cairo_fill(cr);
    Gdi::EndDraw(cr);
}

} // namespace

// Draws the outer ring, then the inner one in what Ring left of r. BF_MONO takes precedence over
// BF_FLAT, and both of these ignore whether the edge is raised or sunken.
BOOL DrawEdge(HDC handle, LPRECT rect, UINT edge, UINT flags)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc || !rect)
        return FALSE;
    RECT r = *rect;
    const UINT outer = edge & BDR_OUTER;
    const UINT inner = edge & BDR_INNER;
    if (flags & BF_MONO) {
        if (outer)
            Ring(*dc, r, flags, Sys(kWindowFrame), Sys(kWindowFrame));
        if (inner)
            Ring(*dc, r, flags, Sys(kWindow), Sys(kWindow));
    } else if (flags & BF_FLAT) {
        if (outer)
            Ring(*dc, r, flags, Sys(kBtnShadow), Sys(kBtnShadow));
        if (inner)
            Ring(*dc, r, flags, Sys(kBtnFace), Sys(kBtnFace));
    } else {
        // The comparison needs exactly one of the two bits: with both raised and sunken set, no
        // ring is drawn and r doesn't shrink.
        if (outer == BDR_RAISEDOUTER)
            Ring(*dc, r, flags, Sys(kLight), Sys(kDkShadow));
        else if (outer == BDR_SUNKENOUTER)
            Ring(*dc, r, flags, Sys(kBtnShadow), Sys(kBtnHighlight));
        if (inner == BDR_RAISEDINNER)
            Ring(*dc, r, flags, Sys(kBtnHighlight), Sys(kBtnShadow));
        else if (inner == BDR_SUNKENINNER)
            Ring(*dc, r, flags, Sys(kDkShadow), Sys(kLight));
    }
    // Fills only what the rings left over, so it has to follow them.
    if (flags & BF_MIDDLE)
        Fill(*dc, r, (flags & BF_MONO) ? Sys(kWindow) : Sys(kBtnFace));
    // The caller's rectangle changes only here. Two full rings turn {0, 0, 13, 13} into {2, 2, 11,
    // 11}.
    if (flags & BF_ADJUST)
        *rect = r;
    return TRUE;
}

// Draws on a copy of the rectangle; the caller's own changes only for a push button with
// DFCS_ADJUSTRECT. Unhandled control types return FALSE with nothing drawn.
BOOL DrawFrameControl(HDC handle, LPRECT rect, UINT type, UINT state)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc || !rect)
        return FALSE;
    const bool inactive = state & DFCS_INACTIVE;
    const bool pushed = state & DFCS_PUSHED;
    const bool checked = state & DFCS_CHECKED;
    RECT r = *rect;
    switch (type) {
    case DFC_BUTTON: {
        const UINT kind = state & 0xFF;
        if (kind == DFCS_BUTTONPUSH) {
            if (state & DFCS_FLAT)
                DrawEdge(handle, &r, BDR_SUNKENOUTER, BF_RECT | BF_MIDDLE | BF_FLAT);
            else
                DrawEdge(handle, &r, (pushed || checked) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE);
            if (state & DFCS_ADJUSTRECT)
                InflateRect(rect, -2, -2);
            return TRUE;
        }
        // The box is at most 13 units, at the left edge and centred vertically: in a 100 by 20
        // rectangle it is 13 wide and starts 3 below the top.
        const int size = std::min({r.right - r.left, r.bottom - r.top, 13});
        RECT box{r.left, r.top + (r.bottom - r.top - size) / 2, 0, 0};
        box.right = box.left + size;
        box.bottom = box.top + size;
        const COLORREF mark = inactive ? Sys(kGrayText) : Sys(kWindowText);
        if (kind & (DFCS_BUTTONRADIO | DFCS_BUTTONRADIOIMAGE | DFCS_BUTTONRADIOMASK)) {
            const double c = size / 2.0;
            // Each disc covers the middle of the one before, so the order matters. A 13-unit box
            // gives radii 6.5, 5.5 and 4.5, leaving two thin rings around the face, and a checked
            // dot of radius 2.6.
            Disc(*dc, box.left + c, box.top + c, c, Sys(kBtnShadow));
            Disc(*dc, box.left + c, box.top + c, c - 1, Sys(kDkShadow));
            Disc(*dc, box.left + c, box.top + c, c - 2, (inactive || pushed) ? Sys(kBtnFace) : Sys(kWindow));
            if (checked)
                Disc(*dc, box.left + c, box.top + c, std::max(1.5, c / 2.5), mark);
            return TRUE;
        }
        RECT inside = box;
        // BF_ADJUST moves the rectangle inside both rings, so the fill below doesn't cover them; a
        // 13-unit box leaves 9 for the face and the tick.
        DrawEdge(handle, &inside, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        Fill(*dc, inside, (inactive || pushed) ? Sys(kBtnFace) : Sys(kWindow));
        if (checked)
            CheckMark(*dc, inside, (kind & DFCS_BUTTON3STATE) ? Sys(kBtnShadow) : mark);
        return TRUE;
    }
    case DFC_CAPTION:
    case DFC_SCROLL: {
        if (state & DFCS_FLAT)
            DrawEdge(handle, &r, BDR_SUNKENOUTER, BF_RECT | BF_MIDDLE | BF_FLAT | BF_ADJUST);
        else
            DrawEdge(handle, &r, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
        // The edge is already drawn and r lies inside it, so this shifts only the symbol, which
        // seems to sink with the button.
        if (pushed)
            OffsetRect(&r, 1, 1);
        const COLORREF color = inactive ? Sys(kGrayText) : Sys(kBtnText);
        const UINT kind = state & 0xFF;
        if (type == DFC_SCROLL) {
            Glyph(*dc, r, kind, color);
            return TRUE;
        }
        const int w = r.right - r.left, h = r.bottom - r.top;
        // Half the shorter side, but at least 3: a 16 by 16 interior gives an 8-unit symbol that
        // starts 4 in.
        const int s = std::max(3, std::min(w, h) / 2);
        const int x0 = r.left + (w - s) / 2, y0 = r.top + (h - s) / 2;
        if (kind == DFCS_CAPTIONCLOSE) {
            // Each step puts one square on the falling diagonal and one on the rising one.
            for (int i = 0; i < s; ++i) {
                Fill(*dc, RECT{x0 + i, y0 + i, x0 + i + 1, y0 + i + 1}, color);
                Fill(*dc, RECT{x0 + s - 1 - i, y0 + i, x0 + s - i, y0 + i + 1}, color);
            }
        } else if (kind == DFCS_CAPTIONMIN) {
            Fill(*dc, RECT{x0, y0 + s - 2, x0 + s, y0 + s}, color);
        } else {
            Fill(*dc, RECT{x0, y0, x0 + s, y0 + 2}, color);
            Fill(*dc, RECT{x0, y0, x0 + 1, y0 + s}, color);
            Fill(*dc, RECT{x0 + s - 1, y0, x0 + s, y0 + s}, color);
            Fill(*dc, RECT{x0, y0 + s - 1, x0 + s, y0 + s}, color);
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// Inverts pixels instead of painting them, so a second call with the same rectangle, mapping and
// clip removes the first one's dots.
BOOL DrawFocusRect(HDC handle, const RECT* rect)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc || !rect)
        return FALSE;
    const RECT r = dc->ToDevice(*rect);
    if (r.right <= r.left || r.bottom <= r.top)
        return TRUE;
    // The pattern follows the device coordinates, not the rectangle's corner, so repeated calls
    // hit the same pixels.
    auto dots = [](int x, int y, std::uint32_t& value) {
        if (((x + y) & 1) == 0)
            value ^= 0xFFFFFF;
    };
    // No pixel may be visited twice, or its second inversion would cancel the first. The rows
    // therefore own the corners, the sides run between them, and the size checks skip a second row
    // or column that would equal the first.
    Gdi::ForEachPixel(*dc, RECT{r.left, r.top, r.right, r.top + 1}, dots);
    if (r.bottom - r.top > 1)
        Gdi::ForEachPixel(*dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, dots);
    if (r.bottom - r.top > 2) {
        Gdi::ForEachPixel(*dc, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, dots);
        if (r.right - r.left > 1)
            Gdi::ForEachPixel(*dc, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, dots);
    }
    return TRUE;
}
