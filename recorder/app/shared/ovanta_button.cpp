/*
 * Draws a button from one of four images, chosen by its state at paint time. Mouse moves and the
 * leave message keep the hover flag and request a repaint when it changes; DrawItem reads the
 * flag. SizeToImage and ScaleToFit need both an existing window and a loaded normal image, so they
 * come after creation and SetImages; otherwise they leave the size alone.
 */
#include "recorder/app/shared/ovanta_button.h"

#include "foundation/controls/mem_dc.h"
#include "platform/mfc/dc.h"
#include "platform/ui/input.h"

#include <algorithm>

namespace {

// Gives null both for a missing bitmap and for one GDI+ reports as failed, so callers need a
// single test.
Gdiplus::Bitmap* Loaded(const QVXCtrl::QVXGDIPlus::BitmapResource& image)
{
    return image.bitmap && image.bitmap->GetLastStatus() == Gdiplus::Ok ? image.bitmap : nullptr;
}

} // namespace

BEGIN_MESSAGE_MAP(COvantaButton, CButton)
    ON_WM_ERASEBKGND()
    ON_WM_MOUSEMOVE()
    ON_MESSAGE(WM_MOUSELEAVE, &COvantaButton::OnMouseLeaveMessage)
    ON_WM_SETCURSOR()
END_MESSAGE_MAP()

COvantaButton::COvantaButton() : background(Gdiplus::Color(0xFFFFFFFF)), cursor(::LoadCursor(nullptr, IDC_HAND)) {}

// The hand is a shared system cursor: nothing to destroy.
COvantaButton::~COvantaButton() = default;

bool COvantaButton::SetImages(UINT normal, UINT hovered, UINT pressed, UINT disabled)
{
    normalId = normal;
    hoverId = hovered;
    pressedId = pressed;
    disabledId = disabled;
    normalImage.LoadPng(normal);
    hoverImage.LoadPng(hovered);
    pressedImage.LoadPng(pressed);
    return disabledImage.LoadPng(disabled);
}

void COvantaButton::Resize(double width, double height)
{
    // The casts drop fractions: a 33-pixel width at a scale of 1.25 is 41.25 and becomes 41.
    SetWindowPos(nullptr, 0, 0, static_cast<int>(width), static_cast<int>(height),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void COvantaButton::SizeToImage()
{
    Gdiplus::Bitmap* image = Loaded(normalImage);
    if (!GetSafeHwnd() || !image)
        return;
    Resize(image->GetWidth() * dpiScale, image->GetHeight() * dpiScale);
}

void COvantaButton::ScaleToFit()
{
    Gdiplus::Bitmap* image = Loaded(normalImage);
    if (!GetSafeHwnd() || !image || image->GetWidth() == 0 || image->GetHeight() == 0)
        return;
    CRect client;
    GetClientRect(&client);
    const double width = image->GetWidth();
    const double height = image->GetHeight();
    // The smaller ratio keeps both sides inside. A 200 by 100 image in a 150 by 60 client area has
    // ratios 0.75 and 0.6, so the button becomes 120 by 60.
    const double f = std::min(client.Width() / width, client.Height() / height);
    Resize(width * f, height * f);
}

void COvantaButton::DrawItem(LPDRAWITEMSTRUCT item)
{
    if (!item || item->CtlType != ODT_BUTTON || item->hwndItem != m_hWnd || !item->hDC)
        return;
    const CRect rect(item->rcItem);
    if (rect.Width() <= 0 || rect.Height() <= 0)
        return;
    CDC* target = CDC::FromHandle(item->hDC);
    {
        // The enclosing block destroys the graphics object and then the memory DC before the focus
        // rectangle is drawn directly on the target.
        QVXCtrl::CMemDC memory(target, &rect);
        Gdiplus::Graphics g(memory.GetSafeHdc());
        g.FillRectangle(&background, rect.left, rect.top, rect.Width(), rect.Height());
        // The order sets the priority: disabled wins over pressed, and pressed over hover.
        const QVXCtrl::QVXGDIPlus::BitmapResource& shown = (item->itemState & ODS_DISABLED)   ? disabledImage
                                                           : (item->itemState & ODS_SELECTED) ? pressedImage
                                                           : hover                            ? hoverImage
                                                                                              : normalImage;
        // When the chosen image did not load, the button shows just its background; no other image
        // stands in.
        if (Gdiplus::Bitmap* image = Loaded(shown))
            g.DrawImage(image, rect.left, rect.top, rect.Width(), rect.Height());
    }
    if (::GetFocus() == m_hWnd) {
        CRect focus = rect;
        if (!fullFocusRect) {
            focus.left += focusInsetLeft;
            focus.top += focusInsetTop;
            focus.right -= focusInsetRight;
            focus.bottom -= focusInsetBottom;
        }
        // DrawFocusRect inverts pixels, so a second call on the same rectangle would erase it.
        // With the default insets a 100 by 40 button gets it from (4, 4) to (96, 36).
        target->DrawFocusRect(&focus);
    }
}

BOOL COvantaButton::OnEraseBkgnd(CDC*)
{
    // Reports the background as erased, which avoids flicker; DrawItem fills the whole item
    // itself.
    return TRUE;
}

void COvantaButton::OnMouseMove(UINT flags, CPoint point)
{
    if (!hover) {
        hover = true;
        Invalidate(TRUE);
    }
    // A leave request is used up once WM_MOUSELEAVE has been sent, so it is renewed on each move;
    // without it the hover picture would stay on.
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_hWnd, HOVER_DEFAULT};
    ::TrackMouseEvent(&track);
    CButton::OnMouseMove(flags, point);
}

LRESULT COvantaButton::OnMouseLeaveMessage(WPARAM, LPARAM)
{
    if (hover) {
        hover = false;
        Invalidate(TRUE);
    }
    return 0;
}

BOOL COvantaButton::OnSetCursor(CWnd* window, UINT hitTest, UINT message)
{
    if (cursor) {
        ::SetCursor(cursor);
        // TRUE ends the processing; the default handling could put the class cursor back.
        return TRUE;
    }
    return CButton::OnSetCursor(window, hitTest, message);
}
