/*
 * Paints two kinds of owner-drawn button. The round one shows a checked state with a blue gradient
 * and a short line drawn below it on the parent window; the other is a solid pill with bold white
 * text. SetChecked stores the state and requests a repaint, and DrawItem then passes the state to
 * DrawBody. Both draw the shape first and the caption over it.
 */
#include "recorder/app/shared/owner_drawn_buttons.h"

#include "foundation/controls/mem_dc.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/gdi_objects.h"

namespace {

// The same grey as the round button's default background, used to paint over the connector when
// the button is not checked.
constexpr COLORREF kConnectorHidden = 0xECECEC;
constexpr int kConnectorLength = 8;

Gdiplus::Color Opaque(COLORREF color)
{
    // COLORREF keeps red in its lowest byte and has no alpha, unlike the GDI+ ARGB layout, so the
    // channels are passed one by one.
    return Gdiplus::Color(255, GetRValue(color), GetGValue(color), GetBValue(color));
}

Gdiplus::PointF At(int x, int y) { return Gdiplus::PointF(static_cast<Gdiplus::REAL>(x), static_cast<Gdiplus::REAL>(y)); }

void FillVertical(Gdiplus::Graphics& graphics, int x, int y, int w, int h, Gdiplus::ARGB top, Gdiplus::ARGB bottom)
{
    // Also covers thin slices from DrawBody: at a height of 3, half is 1 and the upper part has
    // height 0. A gradient between two equal points would not give a valid brush.
    if (w <= 0 || h <= 0)
        return;
    Gdiplus::LinearGradientBrush brush(At(x, y), At(x, y + h), Gdiplus::Color(top), Gdiplus::Color(bottom));
    graphics.FillRectangle(&brush, x, y, w, h);
}

} // namespace

CRoundButtonWithGradient::CRoundButtonWithGradient()
    : background(Gdiplus::Color(0xFFECECEC)), borderColor(0xFF878787), checkedBorderColor(0xFF005282)
{
}

void CRoundButtonWithGradient::SetChecked(int value)
{
    // Stored even without a window, so the state can be set before creation; the button's own
    // check state is updated only once a window exists.
    checked = value;
    if (GetSafeHwnd()) {
        Invalidate(TRUE);
        SetCheck(value & 0xFF);
    }
}

void CRoundButtonWithGradient::DrawItem(LPDRAWITEMSTRUCT item)
{
    if (!item)
        return;
    CDC* dc = CDC::FromHandle(item->hDC);
    CRect rect(item->rcItem);
    if (item->itemState & ODS_DISABLED)
        dc->DrawFrameControl(&rect, DFC_BUTTON, DFCS_BUTTONPUSH);
    else
        DrawBody(dc, rect, 5, GetChecked() == 1);

    CString text;
    GetWindowText(text);
    // Keeps DrawText from filling a box behind the letters and covering the gradient.
    const int oldMode = dc->SetBkMode(TRANSPARENT);
    dc->DrawText(text, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    dc->SetBkMode(oldMode);

    if (GetFocus() == this) {
        CRect client;
        GetClientRect(&client);
        client.left += 2;
        client.top += 3;
        client.right -= 3;
        client.bottom -= 3;
        CWindowDC windowDc(this);
        windowDc.DrawFocusRect(&client);
    }
}

void CRoundButtonWithGradient::DrawBody(CDC* dc, const CRect& rect, int r, bool isChecked)
{
    const int x = rect.left, y = rect.top, w = rect.Width(), h = rect.Height();
    {
        QVXCtrl::CMemDC memory(dc, &rect);
        Gdiplus::Graphics graphics(memory.GetSafeHdc());
        graphics.FillRectangle(&background, x, y, w, h);

        // The rounded shape is a cross of two rectangles plus a circle in each corner. For 80 by
        // 30 and r = 5, the rectangles are 70 by 30 and 80 by 20, and the circles are 10 across.
        Gdiplus::Region shape(Gdiplus::Rect(x + r, y, w - 2 * r, h));
        shape.Union(Gdiplus::Rect(x, y + r, w, h - 2 * r));
        Gdiplus::GraphicsPath corners;
        corners.AddEllipse(x, y, 2 * r, 2 * r);
        corners.AddEllipse(x + w - 2 * r, y, 2 * r, 2 * r);
        corners.AddEllipse(x, y + h - 2 * r, 2 * r, 2 * r);
        corners.AddEllipse(x + w - 2 * r, y + h - 2 * r, 2 * r, 2 * r);
        shape.Union(&corners);
        graphics.SetClip(&shape);
        if (!isChecked) {
            FillVertical(graphics, x, y, w, h, 0xFFE6E6E6, 0xFFECECEC);
        } else {
            // The halves meet without a gap: at a height of 30 the upper one covers rows 1 to 14
            // and the lower one rows 15 to 29, counted from y.
            const int half = h / 2;
            FillVertical(graphics, x, y + 1, w, half - 1, 0xFFD3EDFC, 0xFFD1E8F5);
            FillVertical(graphics, x, y + half, w, h - half, 0xFFB6DEF5, 0xFF93D1F5);
            Gdiplus::Pen frame(borderColor);
            graphics.DrawRectangle(&frame, x, y, w, h);
        }
        // The clip has hard edges and would cut into the smoothed outline drawn next.
        graphics.ResetClip();

        graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        Gdiplus::GraphicsPath outline;
        const int d = 2 * r;
        // A one-pixel line at x + w would fall just outside the button, so the outline ends one
        // pixel earlier.
        const int right = x + w - 1, bottom = y + h - 1;
        // The arcs run clockwise from the left edge. GDI+ joins each to the next with a straight
        // line, and CloseFigure adds the left side.
        outline.AddArc(x, y, d, d, 180.0f, 90.0f);
        outline.AddArc(right - d, y, d, d, 270.0f, 90.0f);
        outline.AddArc(right - d, bottom - d, d, d, 0.0f, 90.0f);
        outline.AddArc(x, bottom - d, d, d, 90.0f, 90.0f);
        outline.CloseFigure();
        Gdiplus::Pen pen(isChecked ? checkedBorderColor : borderColor);
        graphics.DrawPath(&pen, &outline);
    }

    // The connector below the button's middle, on the parent.
    CWnd* parent = GetParent();
    if (!parent)
        return;
    CRect window;
    GetWindowRect(&window);
    parent->ScreenToClient(&window);
    // The line lies outside the button's own window, so it needs a DC of the parent and the
    // parent's coordinates.
    CClientDC parentDc(parent);
    CPen pen;
    pen.CreatePen(PS_SOLID, 1, isChecked ? RGB(0, 0, 0) : kConnectorHidden);
    CPen* old = parentDc.SelectObject(&pen);
    const int middle = window.left + window.Width() / 2;
    parentDc.MoveTo(middle, window.bottom);
    // LineTo leaves out its end point: with the bottom at 50, rows 50 to 57 are drawn.
    parentDc.LineTo(middle, window.bottom + kConnectorLength);
    // The pen is declared after the DC and destroyed before it, so it must be deselected here; GDI
    // does not delete a selected pen.
    parentDc.SelectObject(old);
}

void CColoredButton::DrawItem(LPDRAWITEMSTRUCT item)
{
    if (!item)
        return;
    CDC* dc = CDC::FromHandle(item->hDC);
    CRect rect(item->rcItem);
    dc->FillSolidRect(&rect, backgroundColor);
    // Only the pressed state changes the colour; a disabled or focused button looks like a normal
    // one.
    const Gdiplus::Color color = Opaque((item->itemState & ODS_SELECTED) ? pressedColor : normalColor);
    const int x = rect.left + 2, y = rect.top + 2, w = rect.Width() - 4, h = rect.Height() - 4;
    if (w > 0 && h > 0) {
        Gdiplus::Graphics graphics(dc->GetSafeHdc());
        graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        Gdiplus::GraphicsPath pill;
        pill.AddArc(x, y, h, h, 90.0f, 180.0f);
        // Each end is a half circle as wide as the pill is high. For a 100 by 24 item, w is 96 and
        // h is 20, so the left circle spans 2 to 22 and the right one 78 to 98.
        pill.AddArc(x + w - h, y, h, h, 270.0f, 180.0f);
        pill.CloseFigure();
        Gdiplus::SolidBrush brush(color);
        graphics.FillPath(&brush, &pill);
    }

    CFont bold;
    LOGFONT logFont{};
    if (CFont* font = GetFont(); font && font->GetLogFont(&logFont)) {
        logFont.lfWeight = FW_BOLD;
        // CreatePointFontIndirect reads the height in tenths of a point, so 100 means 10 points,
        // converted for this DC.
        logFont.lfHeight = 100;
        bold.CreatePointFontIndirect(&logFont, dc);
    } else {
        bold.CreatePointFont(100, L"MS Shell Dlg", dc);
    }
    CFont* old = dc->SelectObject(&bold);
    const int oldMode = dc->SetBkMode(TRANSPARENT);
    const COLORREF oldColor = dc->SetTextColor(RGB(255, 255, 255));
    CString text;
    GetWindowText(text);
    dc->DrawText(text, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    dc->SetTextColor(oldColor);
    dc->SetBkMode(oldMode);
    // The bold font must leave the DC before its destructor runs at the end of the function.
    dc->SelectObject(old);
}
