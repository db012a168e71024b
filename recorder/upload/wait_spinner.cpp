/*
 * Paints an animated wheel, with an optional caption, into a static control. The timer handler
 * only advances the picture index and invalidates the window; the paint handler then composes the
 * current picture off screen and copies it over. Nothing here starts the timer, so the wheel
 * stands still until WM_TIMER messages with its id arrive.
 */
#include "recorder/upload/wait_spinner.h"

#include "foundation/controls/bitmap_dc.h"
#include "platform/mfc/message_map.h"
#include "platform/mfc/message_map_wm.h"

#include <algorithm>

BEGIN_MESSAGE_MAP(CWaitSpinner, CStatic)
    ON_WM_TIMER()
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
END_MESSAGE_MAP()

CWaitSpinner::CWaitSpinner()
{
    strip.LoadPng(IDB_WAIT_SPINNER_STRIP);
}

void CWaitSpinner::OnTimer(UINT_PTR id)
{
    if (id != IDT_WAIT_SPINNER)
        return;
    // Wraps from 37 to 0, so the source offset frame * 36 ends at 1332, the last of the 38 cells.
    frame = (frame + 1) % kFrames;
    Invalidate(TRUE);
}

BOOL CWaitSpinner::OnEraseBkgnd(CDC*)
{
    return TRUE; // the paint covers every pixel
}

void CWaitSpinner::OnPaint()
{
    CRect client;
    GetClientRect(&client);
    CPaintDC paint(this);
    // Background, wheel and caption are composed in memory and reach the window in one copy, so no
    // half-drawn frame is seen.
    QVXCtrl::QVXGDI::BitmapDC offScreen(&paint, client.Width(), client.Height());
    DrawFrame(&offScreen, client);
    paint.BitBlt(client.left, client.top, client.Width(), client.Height(), &offScreen, 0, 0, SRCCOPY);
}

void CWaitSpinner::DrawFrame(CDC* dc, CRect rect)
{
    if (!dc)
        return;
    dc->FillSolidRect(&rect, background);
    Gdiplus::Bitmap* pictures = strip.bitmap;
    const int h = pictures ? static_cast<int>(pictures->GetHeight()) : 48;
    int x = rect.left + (rect.right - rect.left - kFrameWidth) / 2;
    // Without a caption a height of 100 gives (100 - 48) / 2 = 26; with one, a height of 140 puts
    // the picture's bottom at the middle: 70 - 48 = 22.
    int y = caption.IsEmpty() ? rect.top + (rect.bottom - h - rect.top) / 2 : rect.top + (rect.bottom - rect.top) / 2 - h;
    // A control 20 wide would give (20 - 36) / 2 = -8; the picture is cut at the right and bottom
    // instead.
    x = std::max(x, 0);
    y = std::max(y, 0);
    Gdiplus::Graphics graphics(dc->GetSafeHdc());
    if (pictures)
        graphics.DrawImage(pictures, Gdiplus::Rect(x, y, kFrameWidth, h), frame * kFrameWidth, 0, kFrameWidth, h,
                           Gdiplus::UnitPixel);
    if (!caption.IsEmpty())
        DrawCaption(graphics, rect, y + h);
}

void CWaitSpinner::DrawCaption(Gdiplus::Graphics& graphics, const CRect& rect, int pictureBottom)
{
    Gdiplus::FontFamily family(fontFamily);
    Gdiplus::Font font(&family, static_cast<Gdiplus::REAL>(fontSize), fontStyle, Gdiplus::UnitPixel);
    Gdiplus::SolidBrush brush(Gdiplus::Color(0xFF000000));
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(Gdiplus::StringAlignmentNear);
    // One font size of space: a picture ending at 70 with a font of 16 puts the text at 86.
    const Gdiplus::REAL top = static_cast<Gdiplus::REAL>(pictureBottom + fontSize);
    const Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(rect.left), top,
                                static_cast<Gdiplus::REAL>(rect.right - rect.left),
                                static_cast<Gdiplus::REAL>(rect.bottom - rect.top - pictureBottom));
    graphics.DrawString(caption, caption.GetLength(), &font, layout, &format, &brush);
}
