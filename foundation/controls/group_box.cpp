/*
 * Paints a titled panel with GDI+ from back to front: background, title band, shadow band, body,
 * then outline and text. Visible siblings are cut out of the clip first, so every later fill
 * leaves them alone. The measured title height decides where the lower bands start and is kept in
 * lastTitleHeight. The static control only forwards its owner-draw request to its area. Fonts and
 * brushes are GDI+ objects made in the constructor, so GDI+ must be running before an area is
 * created and until it is gone.
 */
#include "foundation/controls/group_box.h"

#include "foundation/controls/round_rect_path.h"

#include <vector>

using namespace Gdiplus;

namespace {

// A COLORREF carries no alpha, so 255 is supplied; with 0 the brush would paint nothing.
Color Opaque(COLORREF colour) { return Color(255, GetRValue(colour), GetGValue(colour), GetBValue(colour)); }

// The gradient rectangle is separate from the path, so a gradient may start outside the shape it
// fills, as in the lower title half.
void FillVertical(Graphics& graphics, const GraphicsPath& path, const RectF& gradientRect, ARGB start, ARGB end)
{
    LinearGradientBrush brush(gradientRect, Color(start), Color(end), LinearGradientModeVertical);
    graphics.FillPath(&brush, &path);
}

} // namespace

// Body and background brushes start as Color(0), fully transparent, and paint nothing until the
// caller sets their colours. The text colours are read from the system once, here.
QVXTitledGroupArea::QVXTitledGroupArea(CWnd* ownerWindow)
    : owner(ownerWindow), titleFont(std::make_unique<Font>(L"segoe ui", 10.0f, FontStyleRegular)),
      disabledTextBrush(std::make_unique<SolidBrush>(Opaque(::GetSysColor(COLOR_GRAYTEXT)))),
      textBrush(std::make_unique<SolidBrush>(Opaque(::GetSysColor(COLOR_BTNTEXT)))),
      bodyBrush(std::make_unique<SolidBrush>(Color(0))), backgroundBrush(std::make_unique<SolidBrush>(Color(0)))
{
    // Without the face the title would measure nothing; a sans-serif stands in.
    if (!titleFont->IsAvailable())
        titleFont = std::make_unique<Font>(FontFamily::GenericSansSerif(), 10.0f, FontStyleRegular);
}

QVXTitledGroupArea::~QVXTitledGroupArea() = default;

void QVXTitledGroupArea::SetBodyColor(COLORREF colour) { bodyBrush->SetColor(Opaque(colour)); }

void QVXTitledGroupArea::Paint(HDC dc, const RECT& item)
{
    Graphics graphics(dc);
    // Keep off every visible sibling, whatever its z-order.
    if (owner && owner->GetSafeHwnd()) {
        if (CWnd* parent = owner->GetParent()) {
            for (HWND sibling = ::GetWindow(parent->m_hWnd, GW_CHILD); sibling;
                 sibling = ::GetWindow(sibling, GW_HWNDNEXT)) {
                if (sibling == owner->m_hWnd || !::IsWindowVisible(sibling))
                    continue;
                CRect rect;
                ::GetWindowRect(sibling, &rect);
                // The clip works in the owner's client coordinates, while GetWindowRect answers in
                // screen coordinates.
                owner->ScreenToClient(&rect);
                graphics.ExcludeClip(Rect(rect.left, rect.top, rect.Width(), rect.Height()));
            }
        }
    }
    graphics.FillRectangle(backgroundBrush.get(), static_cast<INT>(item.left), static_cast<INT>(item.top),
                           static_cast<INT>(item.right - item.left), static_cast<INT>(item.bottom - item.top));
    const SmoothingMode savedMode = graphics.GetSmoothingMode();
    graphics.SetSmoothingMode(SmoothingModeAntiAlias);

    const int x = item.left;
    const int y = item.top;
    // One less than the item, because the outline is drawn at x + w and y + h: an item 300 wide
    // gives w = 299, its last column.
    const int w = item.right - item.left - 1;
    const int h = item.bottom - item.top - 1;
    CString text;
    if (owner && owner->GetSafeHwnd())
        owner->GetWindowText(text);
    // An empty text measures nothing (as GDI+ measures it), not a blank line.
    RectF measured;
    if (!text.IsEmpty())
        graphics.MeasureString(text.GetString(), -1, titleFont.get(), PointF(3.0f, static_cast<REAL>(y)), &measured);
    const REAL th = measured.Height;
    const REAL tw = measured.Width;
    // The ten extra pixels end up half above and half below the text, which is centred in the
    // band. An empty text leaves th at 0 and the band at 10.
    const int titleHeight = static_cast<int>(th) + 10;
    lastTitleHeight = titleHeight;

    GraphicsPath path;
    if (singleGradientTitle) {
        QVXCtrl::QVXGDIPlus::AddRoundRectPath(path, x, y, w, titleHeight, cornerRadius, cornerRadius, 0, 0);
        FillVertical(graphics, path, RectF(static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                                           static_cast<REAL>(titleHeight)),
                     titleGradientStart, titleGradientEnd);
    } else {
        // For a title height of 28 the upper half is 15 high and the lower one starts at y + 15,
        // so no gap shows between them.
        const int upper = titleHeight / 2 + 1;
        QVXCtrl::QVXGDIPlus::AddRoundRectPath(path, x, y, w, upper, cornerRadius, cornerRadius, 0, 0);
        FillVertical(graphics, path, RectF(static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                                           static_cast<REAL>(upper)),
                     titleGradientStart, titleGradientEnd);
        const int lowerTop = y + 1 + titleHeight / 2;
        QVXCtrl::QVXGDIPlus::AddRoundRectPath(path, x, lowerTop, w, titleHeight / 2, 0, 0, 0, 0);
        // The gradient starts one pixel above the shape and is one pixel taller, so both end on
        // the same row.
        FillVertical(graphics, path, RectF(static_cast<REAL>(x), static_cast<REAL>(lowerTop - 1),
                                           static_cast<REAL>(w), static_cast<REAL>(titleHeight / 2 + 1)),
                     lowerTitleGradientStart, lowerTitleGradientEnd);
    }

    QVXCtrl::QVXGDIPlus::AddRoundRectPath(path, x, y + titleHeight, w, 5, 0, 0, 0, 0);
    FillVertical(graphics, path, RectF(static_cast<REAL>(x), static_cast<REAL>(y + titleHeight),
                                       static_cast<REAL>(w), 5.0f),
                 shadowGradientStart, shadowGradientEnd);

    // The body takes what title and shadow leave: with h = 199 and a title of 28 it starts at y +
    // 33 and is 166 high, ending at y + 199.
    QVXCtrl::QVXGDIPlus::AddRoundRectPath(path, x, y + titleHeight + 5, w, h - titleHeight - 5, 0, 0, cornerRadius,
                                          cornerRadius);
    graphics.FillPath(bodyBrush.get(), &path);

    // Drawn after all fills, which would otherwise cover the inner part of the outline and the
    // line under the title.
    Pen pen(Color(borderColor), 1.0f);
    QVXCtrl::QVXGDIPlus::AddRoundRectPathXY(path, x, y, w, h, cornerRadius, cornerRadius);
    graphics.DrawPath(&pen, &path);
    graphics.DrawLine(&pen, x, y + titleHeight, x + w, y + titleHeight);

    // An area without a live window counts as enabled and uses the normal text brush.
    const bool enabled = !owner || !owner->GetSafeHwnd() || owner->IsWindowEnabled();
    graphics.DrawString(text.GetString(), -1, titleFont.get(),
                        PointF((w - tw) / 2 + x, (titleHeight - th) / 2 + y),
                        enabled ? textBrush.get() : disabledTextBrush.get());
    graphics.SetSmoothingMode(savedMode);
}

void QVXStaticGroupBox::DrawItem(LPDRAWITEMSTRUCT item) { area.Paint(item->hDC, item->rcItem); }
