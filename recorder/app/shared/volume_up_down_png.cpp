/*
 * Paints both speaker icons over a solid background in a memory DC and copies the finished picture
 * to the screen in one step, so no half-drawn state shows.
 */
#include "recorder/app/shared/volume_up_down_png.h"

#include "foundation/controls/bitmap_dc.h"
#include "foundation/controls/bitmap_resource.h"
#include "recorder/app/shared/resources/shared_resources.h"

namespace {

constexpr int kIconSize = 24;

} // namespace

void CVolumeUpDownPng::DrawItem(LPDRAWITEMSTRUCT item)
{
    if (!item || !item->hDC)
        return;
    CDC* target = CDC::FromHandle(item->hDC);
    const CRect client(item->rcItem);
    if (client.Width() <= 0 || client.Height() <= 0)
        return;
    QVXCtrl::QVXGDI::BitmapDC memory(target, client.Width(), client.Height());
    memory.FillSolidRect(0, 0, client.Width(), client.Height(), backgroundColor);
    {
        // The block ends before the BitBlt, so GDI+ has finished writing to the memory DC when GDI
        // copies from it.
        Gdiplus::Graphics g(memory.GetSafeHdc());
        // Loaded on every paint and released after it; a missing one draws nothing.
        QVXCtrl::QVXGDIPlus::BitmapResource down;
        QVXCtrl::QVXGDIPlus::BitmapResource up;
        if (down.LoadPng(IDB_VOLUME_DOWN))
            g.DrawImage(down.bitmap, 0, 0, kIconSize, kIconSize);
        // In a control 200 wide the right icon starts at 200 - 24 = 176.
        if (up.LoadPng(IDB_VOLUME_UP))
            g.DrawImage(up.bitmap, client.Width() - kIconSize, 0, kIconSize, kIconSize);
    }
    target->BitBlt(client.left, client.top, client.Width(), client.Height(), &memory, 0, 0, SRCCOPY);
}
