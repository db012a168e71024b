/*
 * Pairs a memory DC with its bitmap; the bitmap is deselected before deletion, as GDI cannot
 * delete one still selected.
 */
#include "foundation/controls/bitmap_dc.h"

namespace QVXCtrl::QVXGDI {

BitmapDC::BitmapDC(CDC* dc, int width, int height)
{
    CreateCompatibleDC(dc);
    if (dc && dc->GetSafeHdc() && bitmap.CreateCompatibleBitmap(dc, width, height))
        oldBitmap = SelectObject(&bitmap);
}

BitmapDC::~BitmapDC()
{
    if (oldBitmap)
        SelectObject(oldBitmap);
    bitmap.DeleteObject();
    DeleteDC();
}

} // namespace QVXCtrl::QVXGDI
