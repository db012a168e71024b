#pragma once
// Flicker-free painting: a memory DC over an area of a target DC, copied to
// the target when the object is destroyed. A printer DC is drawn on directly.

#include "platform/mfc/dc.h"
#include "platform/mfc/gdi_objects.h"

namespace QVXCtrl {

class CMemDC : public CDC {
public:
    // area null: the target's clip box. The memory DC takes the target's
    // mapping mode and extents, and its window origin is the area's top-left
    // corner, so callers draw with the target's logical coordinates. A null
    // target gives an object that draws nowhere.
    explicit CMemDC(CDC* target, const RECT* area = nullptr);
    // Copies the area to the target (SRCCOPY), unless drawing went there directly.
    ~CMemDC() override;
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

private:
    CBitmap bitmap;                  // the off-screen surface; empty when drawing goes to target
    CBitmap* oldBitmap = nullptr;    // selected into the memory DC before bitmap
    CDC* target = nullptr;           // not owned
    CRect area;                      // target's logical coordinates
    bool offScreen = false;          // false for a printer DC
};

} // namespace QVXCtrl
