// The GDI+ drawing of the text box, the rectangle outline and the image.
// Fonts, brushes and pens are made for each frame.
#include "timeline/effects/video_effect.h"

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/ui/paint.h"

namespace {

// Style colours are drawn opaque.
Gdiplus::Color Opaque(COLORREF colour)
{
    // COLORREF keeps red in its lowest byte while GDI+ keeps blue there, so the channels are
    // passed one by one. RGB(255, 32, 32), stored as 0x002020FF, becomes 0xFFFF2020.
    return Gdiplus::Color(0xFF, GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

} // namespace

void CTextBox::Draw(const CObjectStyleMap& styles, const VIDEOINFOHEADER*, Gdiplus::Graphics* graphics,
                    REFERENCE_TIME t, REFERENCE_TIME)
{
    if (graphics == nullptr || !DrawsAt(t))
        return;
    const CObjectStyle& style = StyleIn(styles);
    // The screen DC is needed only while the font is built from the style's LOGFONT, so it is
    // released at once.
    HDC screen = GetDC(nullptr);
    Gdiplus::Font font(screen, &style.font);
    ReleaseDC(nullptr, screen);
    Gdiplus::SolidBrush brush(Opaque(style.color));
    Gdiplus::StringFormat format(0, 0); // no flags, the neutral language
    // The style's numbers are used directly as GDI+ alignments: 0 near, 1 centre, 2 far.
    format.SetAlignment(static_cast<Gdiplus::StringAlignment>(style.align));
    format.SetLineAlignment(static_cast<Gdiplus::StringAlignment>(style.vertalign));
    Gdiplus::RectF layout;
    ScaledRect(layout.X, layout.Y, layout.Width, layout.Height);
    graphics->DrawString(m_text.GetString(), m_text.GetLength(), &font, layout, &format, &brush);
}

void CRectangle::Draw(const CObjectStyleMap& styles, const VIDEOINFOHEADER*, Gdiplus::Graphics* graphics,
                      REFERENCE_TIME t, REFERENCE_TIME)
{
    if (graphics == nullptr || !DrawsAt(t))
        return;
    const CObjectStyle& style = StyleIn(styles);
    // The graphics object belongs to the caller, so its smoothing mode is put back after the
    // outline.
    const Gdiplus::SmoothingMode smoothing = graphics->GetSmoothingMode();
    graphics->SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    // The pen is centred on the outline: a width of 4 reaches 2 to either side.
    Gdiplus::Pen pen(Opaque(style.bordercolor), static_cast<Gdiplus::REAL>(style.borderwidth));
    pen.SetLineJoin(Gdiplus::LineJoinRound);
    Gdiplus::RectF outline;
    ScaledRect(outline.X, outline.Y, outline.Width, outline.Height);
    graphics->DrawRectangle(&pen, outline);
    graphics->SetSmoothingMode(smoothing);
}

void CImageOverlay::Draw(const CObjectStyleMap& styles, const VIDEOINFOHEADER*, Gdiplus::Graphics* graphics,
                         REFERENCE_TIME t, REFERENCE_TIME)
{
    if (!m_image || graphics == nullptr || !DrawsAt(t))
        return;
    // RotateFlip changes the stored image itself, so it may run only once; repeated, a rotation of
    // 90 would add a quarter turn with each frame. The first draw's style decides, and other
    // angles leave the image as it is.
    if (!m_rotated) {
        switch (StyleIn(styles).rotation) {
        case 90:
            m_image->RotateFlip(Gdiplus::Rotate90FlipNone);
            break;
        case 180:
            m_image->RotateFlip(Gdiplus::Rotate180FlipNone);
            break;
        case 270:
            m_image->RotateFlip(Gdiplus::Rotate270FlipNone);
            break;
        default:
            break;
        }
        m_rotated = TRUE;
    }
    Gdiplus::RectF area;
    // DrawImage stretches the picture to this rectangle, whatever its proportions after the turn.
    ScaledRect(area.X, area.Y, area.Width, area.Height);
    graphics->DrawImage(m_image.get(), area);
}
