/*
 * Paints one PNG resource, chosen by id, into an owner-drawn static control. SetImage only records
 * the id and asks for a repaint; DrawItem loads the image at each paint and composes it over the
 * background in memory before copying the result.
 */
#include "recorder/app/shared/static_png.h"

#include "foundation/controls/bitmap_dc.h"
#include "foundation/controls/bitmap_resource.h"
#include "platform/ui/sys_colors.h"

CStaticPng::CStaticPng() : backgroundColor(GetSysColor(COLOR_BTNFACE)) {}

void CStaticPng::SetImage(UINT id)
{
    if (id == imageId)
        return;
    imageId = id;
    if (m_hWnd)
        Invalidate(TRUE);
}

void CStaticPng::DrawItem(LPDRAWITEMSTRUCT item)
{
    if (!item || !item->hDC)
        return;
    CDC* target = CDC::FromHandle(item->hDC);
    const CRect client(item->rcItem);
    QVXCtrl::QVXGDI::BitmapDC memory(target, client.Width(), client.Height());
    memory.FillSolidRect(0, 0, client.Width(), client.Height(), backgroundColor);
    QVXCtrl::QVXGDIPlus::BitmapResource image;
    if (imageId && image.LoadPng(imageId)) {
        const int width = static_cast<int>(image.bitmap->GetWidth());
        const int height = static_cast<int>(image.bitmap->GetHeight());
        Gdiplus::Graphics g(memory.GetSafeHdc());
        // A picture larger than the control gets a negative offset and is cropped evenly: 120 in
        // 100 starts at -10.
        g.DrawImage(image.bitmap, (client.Width() - width) / 2, (client.Height() - height) / 2, width, height);
    }
    target->BitBlt(client.left, client.top, client.Width(), client.Height(), &memory, 0, 0, SRCCOPY);
}
