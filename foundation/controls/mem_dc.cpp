/*
 * The constructor sets up a memory DC with its own bitmap or, for a printing target, borrows the
 * target's handles. Callers then draw on the object. The destructor copies the bitmap over or lets
 * the handles go, so the target must outlive the object.
 */
#include "foundation/controls/mem_dc.h"

namespace QVXCtrl {

CMemDC::CMemDC(CDC* target, const RECT* area) : target(target)
{
    if (!target)
        return;
    offScreen = !target->IsPrinting();
    if (area)
        this->area = *area;
    else
        target->GetClipBox(&this->area);

    if (!offScreen) {
        m_bPrinting = target->m_bPrinting;
        m_hDC = target->m_hDC;
        m_hAttribDC = target->m_hAttribDC;
        return;
    }

    CreateCompatibleDC(target);
    // Device units size the bitmap in pixels: 5 x 5 units at two pixels each need 10 x 10.
    target->LPtoDP(&this->area);
    bitmap.CreateCompatibleBitmap(target, this->area.Width(), this->area.Height());
    oldBitmap = SelectObject(&bitmap);
    SetMapMode(target->GetMapMode());
    SetWindowExt(target->GetWindowExt());
    SetViewportExt(target->GetViewportExt());
    target->DPtoLP(&this->area);
    SetWindowOrg(this->area.left, this->area.top);
}

CMemDC::~CMemDC()
{
    if (!target)
        return;
    if (offScreen) {
        target->BitBlt(area.left, area.top, area.Width(), area.Height(), this, area.left, area.top, SRCCOPY);
        // Deselected here because the bitmap member is destroyed before the base class deletes the
        // DC.
        if (oldBitmap)
            SelectObject(oldBitmap);
    } else {
        // Borrowed handles: the target's DC must not be deleted with this one.
        m_hDC = nullptr;
        m_hAttribDC = nullptr;
    }
}

} // namespace QVXCtrl
