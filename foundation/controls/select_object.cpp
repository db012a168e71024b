/*
 * Selects a GDI object on construction and, if that worked, selects the earlier one back on
 * destruction, else does nothing.
 */
#include "foundation/controls/select_object.h"

#include "platform/gdi/gdi.h"

namespace QVXCtrl::QVXGDI {

SelectObject::SelectObject(HDC dc_, HGDIOBJ object)
{
    if (!dc_ || !object)
        return;
    previous = ::SelectObject(dc_, object);
    if (previous)
        dc = dc_;
}

SelectObject::~SelectObject()
{
    if (dc && previous)
        ::SelectObject(dc, previous);
}

} // namespace QVXCtrl::QVXGDI
