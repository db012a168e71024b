/*
 * Paints a static control as a rounded panel with its text and a mirror image, back to front:
 * face, light frame, grey inner panel, two vertical gradients, text, mirror. WM_SETTEXT goes
 * through the message map to the virtual SetText, which stores the string and asks for a repaint.
 * DrawItem later reads that string, the font size and the excluded rectangle, so a change to these
 * fields shows at the next paint.
 */
#include "recorder/app/shared/reflected_text_ctrl.h"

#include "foundation/controls/mem_dc.h"
#include "foundation/controls/round_rect_path.h"
#include "platform/gdi/gdiplus/gdiplus.h"

using namespace Gdiplus;

namespace {

constexpr int kCorner = 15;
constexpr int kMirrorKeepsClearOf = 15;

void FillVertical(Graphics& g, const GraphicsPath& path, int midX, int from, int to, ARGB top, ARGB bottom)
{
    // In a low control the band has no rows left; a gradient needs two distinct end points, so
    // nothing is filled.
    if (to <= from)
        return;
    LinearGradientBrush brush(Point(midX, from), Point(midX, to), Color(top), Color(bottom));
    g.FillPath(&brush, &path);
}

} // namespace

BEGIN_MESSAGE_MAP(CReflectedTextCtrl, CStatic)
    ON_MESSAGE(WM_SETTEXT, &CReflectedTextCtrl::OnSetText)
END_MESSAGE_MAP()

BOOL CReflectedTextCtrl::SetText(WPARAM, LPCTSTR newText)
{
    if (newText)
        text = newText;
    // Before the window exists the text is just stored, and the first paint picks it up.
    if (m_hWnd)
        Invalidate(TRUE);
    return TRUE;
}

LRESULT CReflectedTextCtrl::OnSetText(WPARAM wParam, LPARAM lParam)
{
    // Going through the virtual SetText lets a derived class change what WM_SETTEXT does.
    return SetText(wParam, reinterpret_cast<LPCTSTR>(lParam));
}

void CReflectedTextCtrl::DrawItem(LPDRAWITEMSTRUCT item)
{
    if (!item || !item->hDC)
        return;
    const CRect client(item->rcItem);
    const int W = client.Width();
    const int H = client.Height();
    if (W <= 0 || H <= 0)
        return;
    CDC* target = CDC::FromHandle(item->hDC);
    // Saved so that RestoreDC at the end undoes the exclusion below and the caller gets its
    // clipping back.
    const int savedDc = target->SaveDC();
    if (!::IsRectEmpty(&excludedRect))
        target->ExcludeClipRect(&excludedRect);
    {
        // The inner block ends the life of g and then of memory before RestoreDC runs, so the
        // excluded rectangle still holds while the buffer is finished.
        QVXCtrl::CMemDC memory(target, &client);
        Graphics g(memory.GetSafeHdc());
        const InterpolationMode oldInterpolation = g.GetInterpolationMode();
        const TextRenderingHint oldHint = g.GetTextRenderingHint();
        const SmoothingMode oldSmoothing = g.GetSmoothingMode();
        g.SetInterpolationMode(InterpolationModeHighQuality);
        g.SetTextRenderingHint(TextRenderingHintClearTypeGridFit);

        SolidBrush face{Color(0xFFE8E8E8)};
        g.FillRectangle(&face, 0, 0, W, H);
        g.SetSmoothingMode(SmoothingModeAntiAlias);

        GraphicsPath path;
        QVXCtrl::QVXGDIPlus::AddRoundRectPath(path, 0, 0, W - 1, H - 1, kCorner, kCorner, kCorner, kCorner);
        SolidBrush outer{Color(0xFFFBFBFB)};
        g.FillPath(&outer, &path);
        Pen outline(Color(0xFF888888), 1.0f);
        g.DrawPath(&outline, &path);

        const int innerLeft = 8, innerTop = 10, innerWidth = W - 17, innerHeight = H - 21;
        QVXCtrl::QVXGDIPlus::AddRoundRectPath(path, innerLeft, innerTop, innerWidth, innerHeight, kCorner, kCorner,
                                              kCorner, kCorner);
        SolidBrush inner{Color(0xFF979797)};
        g.FillPath(&inner, &path);

        const int left = innerLeft + 3, top = innerTop + 3;
        const int width = innerWidth - 6, bottom = innerTop + innerHeight - 3;
        // The upper gradient takes 64 percent of the panel. With H = 120, innerHeight is 99 and
        // split is int(93 * 0.64) + 13 = 72, so the upper part covers 13 to 72 and the lower one
        // 71 to 106. The shared row keeps a seam from showing between them.
        const int split = static_cast<int>((innerHeight - 6) * 0.64) + innerTop + 3;
        const int midX = left + width / 2;
        QVXCtrl::QVXGDIPlus::AddRoundRectPath(path, left, top, width, split - top, kCorner, kCorner, 0, 0);
        FillVertical(g, path, midX, top, split, 0xFF6F6F6F, 0xFF343434);
        QVXCtrl::QVXGDIPlus::AddRoundRectPath(path, left, split - 1, width, bottom - (split - 1), 0, 0, kCorner,
                                              kCorner);
        FillVertical(g, path, midX, split - 1, bottom + 1, 0xFF4E4E4E, 0xFF9A9A9A);

        g.SetTextRenderingHint(TextRenderingHintAntiAlias);
        StringFormat format(StringFormat::GenericDefault());
        format.SetAlignment(StringAlignmentCenter);
        format.SetLineAlignment(StringAlignmentCenter);
        const Font font(L"Segoe UI", static_cast<REAL>(fontSize), FontStyleRegular, UnitPoint);
        const RectF layout(0.0f, 0.0f, static_cast<REAL>(W - 1), static_cast<REAL>(H - 1));
        SolidBrush light{Color(0xFFDCDCDC)};
        g.DrawString(text.GetString(), -1, &font, layout, &format, &light);

        // The mirror: upside down below the text, never in the lowest rows.
        const GraphicsState state = g.Save();
        // Set before the transforms, as the rectangle would otherwise be flipped and moved with
        // the text.
        g.SetClip(Rect(0, 0, W - 1, H - kMirrorKeepsClearOf));
        // Prepended transforms apply last to first: y is negated, then shifted. With H = 120 the
        // shift is 176.5, so row 80 lands at 96.5 and the mirror line lies at 88.25.
        g.TranslateTransform(0.0f, static_cast<REAL>((H - 1) * 1.5 - 2), MatrixOrderPrepend);
        g.ScaleTransform(1.0f, -1.0f, MatrixOrderPrepend);
        // The text's own colour at alpha 0x32, 50 of 255, so about a fifth of its strength.
        SolidBrush faint{Color(0x32DCDCDC)};
        g.DrawString(text.GetString(), -1, &font, layout, &format, &faint);
        g.Restore(state);

        g.SetSmoothingMode(oldSmoothing);
        g.SetTextRenderingHint(oldHint);
        g.SetInterpolationMode(oldInterpolation);
    }
    target->RestoreDC(savedDc);
}
