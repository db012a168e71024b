#pragma once
// A memory DC holding a compatible bitmap of a given size.

#include "platform/mfc/dc.h"
#include "platform/mfc/gdi_objects.h"

namespace QVXCtrl::QVXGDI {

class BitmapDC : public CDC {
public:
    // A memory DC compatible with dc (the screen when null) with a bitmap
    // compatible with dc of width x height selected. The bitmap needs dc:
    // without one the memory DC keeps its default 1 x 1 bitmap.
    BitmapDC(CDC* dc, int width, int height);
    // Selects the previous bitmap back, then deletes the bitmap and the DC.
    ~BitmapDC() override;
    BitmapDC(const BitmapDC&) = delete;
    BitmapDC& operator=(const BitmapDC&) = delete;

private:
    CBitmap bitmap;
    CBitmap* oldBitmap = nullptr;
};

} // namespace QVXCtrl::QVXGDI
